// The album's animated-GIF check, as the media list is built: 200 GIFs of
// 200 bytes and 200 GIFs of 2 MB, every one with its second frame near its
// start (BM_AlbumGifCheck/<bytes>), beside a bare stdio read of each file's
// head up to the end of its second frame (BM_GifHeadFloor/<bytes>). The
// check's time divided by the floor's is its cost in bare work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/utf.h"
#include "veltra/services/camera_album/AlbumItems.h"

namespace {

constexpr int kGifs = 200;
constexpr size_t kSmallGif = 200;
constexpr size_t kLargeGif = 2 * 1024 * 1024;
// The picture data of each of the two frames at the start of a large GIF.
constexpr size_t kHeadFrameData = 4000;
constexpr size_t kTailFrameData = 60000;

const std::string kHeader("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13);
const std::string kPalette("\0\0\0\xFF\xFF\xFF", 6);

// A frame after its control block, with `dataBytes` of picture data in
// sub-blocks of 255.
std::string Frame(size_t dataBytes) {
    std::string frame("\x21\xF9\x04\x00\x0A\x00\x00\x00\x2C\0\0\0\0\x10\0\x10\0\0\x02", 19);
    for (size_t left = dataBytes; left > 0;) {
        const size_t length = std::min<size_t>(left, 255);
        frame += static_cast<char>(length);
        frame.append(length, static_cast<char>(0x44 + left % 7));
        left -= length;
    }
    return frame + '\0';
}

// GIFs of about `bytes` bytes and the length of their head, up to the end
// of the second frame.
struct Gifs {
    explicit Gifs(size_t bytes) {
        // Two frames of 69 bytes of data make a GIF of 200 bytes.
        const size_t headData = bytes <= kSmallGif ? 69 : kHeadFrameData;
        std::string gif = kHeader + kPalette + Frame(headData) + Frame(headData);
        head = gif.size();
        // Further frames fill it up to the trailer, each with at most
        // 20 + data + data / 255 + 1 bytes.
        while (bytes - gif.size() > 1 + 20 + 256) {
            const size_t room = bytes - gif.size() - 1 - 20;
            gif += Frame(std::min(kTailFrameData, room - room / 256 - 1));
        }
        gif += '\x3B';
        size = gif.size();
        const std::u16string folder =
            u"\\My Documents\\My Pictures\\" + platform::Utf8ToUtf16(std::to_string(bytes));
        for (int i = 0; i < kGifs; ++i) {
            const std::u16string path = folder + u"\\" + platform::Utf8ToUtf16(std::to_string(i)) + u".gif";
            platform::WriteDeviceFile(path, gif);
            paths.push_back(path);
            std::string host;
            platform::DevicePathToHost(path, host);
            hosts.push_back(host);
        }
    }

    size_t head = 0;
    size_t size = 0;
    std::vector<std::u16string> paths;
    std::vector<std::string> hosts;
};

// The files of both sizes, made once and removed with the device root at
// exit. They reach the disk before any case runs, so that no case shares the
// machine with their write-back.
const Gifs& TheGifs(size_t bytes) {
    static platform::ScopedDeviceRoot root;
    static const std::map<size_t, Gifs> made = [] {
        std::map<size_t, Gifs> gifs;
        for (size_t size : {kSmallGif, kLargeGif}) gifs.try_emplace(size, size);
        sync();
        return gifs;
    }();
    return made.at(bytes);
}

void BM_AlbumGifCheck(benchmark::State& state) {
    const Gifs& gifs = TheGifs(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (const std::u16string& path : gifs.paths) {
            if (!Veltra::Services::CameraAlbum::IsAnimatedGif(path.c_str()))
                state.SkipWithError("not animated");
        }
    }
    state.counters["file_bytes"] = static_cast<double>(gifs.size);
    state.SetItemsProcessed(state.iterations() * kGifs);
}
BENCHMARK(BM_AlbumGifCheck)->Arg(kSmallGif)->Arg(kLargeGif)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GifHeadFloor(benchmark::State& state) {
    const Gifs& gifs = TheGifs(static_cast<size_t>(state.range(0)));
    std::vector<char> head(gifs.head);
    for (auto _ : state) {
        for (const std::string& host : gifs.hosts) {
            FILE* file = std::fopen(host.c_str(), "rb");
            if (!file || std::fread(head.data(), 1, head.size(), file) != head.size())
                state.SkipWithError("a head could not be read");
            if (file) std::fclose(file);
        }
    }
    state.counters["head_bytes"] = static_cast<double>(gifs.head);
    state.SetItemsProcessed(state.iterations() * kGifs);
}
BENCHMARK(BM_GifHeadFloor)->Arg(kSmallGif)->Arg(kLargeGif)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
