// Album thumbnails: 200 camera-size JPEGs (2048 x 1536), every other one
// with a 160 x 120 Exif thumbnail, listed in the media list 99 at a time and
// shown by GetThumbnailImage (BM_AlbumThumbnails), beside a bare FreeImage
// decode of the same files rescaled to 256 x 192 (BM_ThumbnailFloor). The
// album's time divided by the floor's is its cost in bare work.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "veltra/services/camera_album/CameraAlbum.h"

namespace {

using Veltra::Services::CameraAlbum::NTQCameraAlbum;

constexpr int kPictures = 200;
constexpr int kCameraWidth = 2048;
constexpr int kCameraHeight = 1536;
constexpr int kListed = 99;

std::string Encode(FIBITMAP* bitmap) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, 90);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    return bytes;
}

// A photograph-like picture: smooth shades with fine detail.
std::string CameraJpeg(int width, int height, int variant) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < width; ++x) {
            line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>((x / 8 + variant * 40) & 0xFF);
            line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>((y / 6 + (x * y) % 7) & 0xFF);
            line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(((x + y) / 10 + (x ^ y) % 5) & 0xFF);
        }
    }
    std::string bytes = Encode(bitmap);
    FreeImage_Unload(bitmap);
    return bytes;
}

void Put(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The JPEG with an Exif block that carries the thumbnail, as cameras write.
std::string WithExifThumbnail(const std::string& jpeg, const std::string& thumbnail) {
    std::string tiff = "II";
    Put(tiff, 42, 2);
    Put(tiff, 8, 4);
    Put(tiff, 0, 2);   // IFD0 without entries
    Put(tiff, 14, 4);  // IFD1
    Put(tiff, 2, 2);
    for (const auto& [tag, value] :
         {std::pair<uint32_t, uint32_t>{0x0201, 14 + 2 + 24 + 4},
          std::pair<uint32_t, uint32_t>{0x0202, static_cast<uint32_t>(thumbnail.size())}}) {
        Put(tiff, tag, 2);
        Put(tiff, 4, 2);
        Put(tiff, 1, 4);
        Put(tiff, value, 4);
    }
    Put(tiff, 0, 4);
    tiff += thumbnail;
    const size_t length = 2 + 6 + tiff.size();
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    return jpeg.substr(0, 2) + segment + std::string("Exif\0\0", 6) + tiff + jpeg.substr(2);
}

struct Fixture {
    Fixture() {
        CThreadDispatcher::RegisterMain(&ui);
        CreateDirectory(u"\\Pictures", nullptr);
        CreateDirectory(u"\\Application Data", nullptr);
        CreateDirectory(u"\\Application Data\\NTQ", nullptr);
        CreateDirectory(u"\\Application Data\\NTQ\\NTQ ALBUM", nullptr);
        const std::string thumbnail = CameraJpeg(160, 120, 0);
        std::vector<std::string> variants;
        for (int v = 0; v < 4; ++v) variants.push_back(CameraJpeg(kCameraWidth, kCameraHeight, v));
        for (int i = 0; i < kPictures; ++i) {
            const std::u16string path = u"\\Pictures\\" + platform::Utf8ToUtf16(std::to_string(i)) + u".jpg";
            const std::string& picture = variants[i % variants.size()];
            platform::WriteDeviceFile(path, i % 2 ? WithExifThumbnail(picture, thumbnail) : picture);
            paths.push_back(path);
            std::string host;
            platform::DevicePathToHost(path, host);
            hosts.push_back(host);
        }
    }

    // Lists the pictures from `first`, at most 99.
    void WriteList(int first) {
        std::u16string text;
        for (int i = first; i < kPictures && i < first + kListed; ++i) text += paths[i] + u"\r\n";
        std::string bytes;
        for (char16_t unit : text) Put(bytes, unit, 2);
        platform::WriteDeviceFile(u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db", bytes);
    }

    platform::ScopedDeviceRoot root;
    CThreadDispatcher ui;
    std::vector<std::u16string> paths;
    std::vector<std::string> hosts;
};

Fixture& TheFixture() {
    static Fixture* fixture = new Fixture;
    return *fixture;
}

void BM_AlbumThumbnails(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    NTQCameraAlbum album;
    for (auto _ : state) {
        for (int first = 0; first < kPictures; first += kListed) {
            fixture.WriteList(first);
            album.GetModule().LoadMediaList();
            const int count = album.GetImageCount();
            for (int i = 0; i < count; ++i) {
                if (album.GetThumbnailImage(i)->GetWidth() != 256) state.SkipWithError("a thumbnail failed");
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_AlbumThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailFloor(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        for (const std::string& host : fixture.hosts) {
            FIBITMAP* picture = FreeImage_Load(FIF_JPEG, host.c_str(), JPEG_DEFAULT);
            FIBITMAP* small = picture ? FreeImage_Rescale(picture, 256, 192, FILTER_BILINEAR) : nullptr;
            if (!small) state.SkipWithError("a decode failed");
            FreeImage_Unload(small);
            FreeImage_Unload(picture);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_ThumbnailFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
