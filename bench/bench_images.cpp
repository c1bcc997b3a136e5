// Pictures through the file and image service: 200 camera-size JPEGs
// (2048 x 1536) loaded by the queued loader (two workers, each picture fitted
// into 512 x 512 through the Imaging factory) beside a bare FreeImage decode
// of the same files at the same scale on two threads (BM_LoadFloor); and the
// same files written again as 256-pixel JPEGs by ResizeImage, one after the
// other, beside a bare FreeImage decode, rescale and save (BM_ResizeFloor).
// Each case's time divided by its floor's is the service's cost in bare work.
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "veltra/services/io/imageloader.h"

namespace {

using Veltra::Services::IO::AsyncImageFactoryLoader;
using Veltra::Services::IO::AsyncImageLoader;
using Veltra::Services::IO::AsyncTask;

// Measures loading and shrinking of JPEG files through the service's loaders, each beside the same
// job done with FreeImage calls alone. All four benchmarks share one Fixture, built on first use,
// which writes the pictures and keeps each one's device path for the service and host path for
// FreeImage. The service's cases start work, then pump the UI dispatcher through RunUntil until a
// Counter connected to OnComplete has seen enough completions. The floors call FreeImage directly
// and need no pumping.
constexpr int kPictures = 200;
constexpr int kCameraWidth = 2048;
constexpr int kCameraHeight = 1536;
constexpr int kLoadSide = 512;
constexpr int kResizeSide = 256;
constexpr int kJpegQuality = 100;  // AsyncImageFactoryLoader's own

// A photograph-like picture: smooth shades with fine detail, one of a few.
std::string CameraJpeg(int variant) {
    // 24-bit pixels, three bytes each, hence the x * 3 below. The sums can pass 255 and are masked
    // to wrap: in variant 3, x = 2047 gives red 255 + 120 = 375, stored as 119. The variants
    // differ only in red, shifted by 40 each.
    FIBITMAP* bitmap = FreeImage_Allocate(kCameraWidth, kCameraHeight, 24);
    for (int y = 0; y < kCameraHeight; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < kCameraWidth; ++x) {
            line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>((x / 8 + variant * 40) & 0xFF);
            line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>((y / 6 + (x * y) % 7) & 0xFF);
            line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(((x + y) / 10 + (x ^ y) % 5) & 0xFF);
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_JPEG, bitmap, memory, 90);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    // The acquired pointer refers to the memory stream's own buffer, so the bytes must be copied
    // before FreeImage_CloseMemory releases it.
    std::string bytes(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

std::u16string Numbered(const char16_t* prefix, int number) {
    return prefix + platform::Utf8ToUtf16(std::to_string(number)) + u".jpg";
}

// The device root with the pictures, and the benchmark's thread as the UI
// thread.
struct Fixture {
    Fixture() {
        CThreadDispatcher::RegisterMain(&ui);
        std::vector<std::string> variants;
        for (int v = 0; v < 4; ++v) variants.push_back(CameraJpeg(v));
        // Only four pictures are encoded, and the files take them in turn: photo0, photo4 and
        // photo8 hold the same bytes under different names.
        for (int i = 0; i < kPictures; ++i) {
            const std::u16string path = Numbered(u"\\Camera\\photo", i);
            if (!platform::WriteDeviceFile(path, variants[i % variants.size()])) std::abort();
            std::string host;
            platform::DevicePathToHost(path, host);
            paths.push_back(path);
            hosts.push_back(host);
        }
    }

    // Runs the UI thread's jobs until done answers true.
    template <class Done>
    void RunUntil(Done done) {
        // The condition is tested before the first RunAll, so one already met returns at once. The
        // sleep keeps this thread from spinning while workers decode, at the price of noticing a
        // completion up to about 200 microseconds late.
        while (!done()) {
            ui.RunAll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    platform::ScopedDeviceRoot root;
    CThreadDispatcher ui;
    std::vector<std::u16string> paths;
    std::vector<std::string> hosts;
};

Fixture& TheFixture() {
    static Fixture* fixture = new Fixture;  // the loaders' queue outlives it
    return *fixture;
}

// Tallies completions for RunUntil. Failures count in done as well, so a wait for a number of
// completions also ends when some fail, and failed is checked afterwards. The plain ints rely on
// OnComplete being raised on the thread that pumps the dispatcher.
struct Counter {
    void OnComplete(AsyncTask*, bool success) {
        ++done;
        if (!success) ++failed;
    }
    int done = 0;
    int failed = 0;
};

void BM_QueuedLoader(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    for (auto _ : state) {
        Counter counter;
        std::vector<boost::intrusive_ptr<AsyncImageLoader>> loaders;
        for (const std::u16string& path : fixture.paths) {
            boost::intrusive_ptr<AsyncImageLoader> loader(new AsyncImageLoader);
            // Connected before the load begins, so that no completion can be missed. The counter
            // is declared ahead of the loaders and therefore outlives the references held in the
            // vector.
            loader->OnComplete.Connect(&counter, &Counter::OnComplete);
            if (!loader->BeginLoadFile(path.c_str())) state.SkipWithError("a load was refused");
            loaders.push_back(loader);
        }
        fixture.RunUntil([&] { return counter.done == kPictures; });
        // A 2048 x 1536 picture fitted into 512 x 512 becomes 512 x 384, so the width must equal
        // kLoadSide. Only the first picture's size is checked; the others count through failed.
        if (counter.failed || loaders.front()->GetImage()->GetWidth() != kLoadSide)
            state.SkipWithError("a load failed");
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
// Real time is used because the decoding happens on other threads, whose work the calling thread's
// CPU time would not show.
BENCHMARK(BM_QueuedLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a worker does, bare: the picture decoded at the scale that still
// covers 512 pixels, fitted into 512 x 512, in 32 bits.
bool LoadBare(const std::string& host) {
    // For JPEG, FreeImage takes a wanted size from the upper 16 bits of the flags and lets the
    // decoder shrink by 2, 4 or 8. Here 2048 / 512 = 4, so the picture arrives as 512 x 384
    // without a full-size decode.
    FIBITMAP* decoded = FreeImage_Load(FIF_JPEG, host.c_str(), kLoadSide << 16);
    if (!decoded) return false;
    const unsigned width = FreeImage_GetWidth(decoded);
    const unsigned height = FreeImage_GetHeight(decoded);
    // The smaller ratio keeps the whole picture inside the square: for 512 x 384 the ratios are 1
    // and about 1.33, so the scale is 1.
    const double scale =
        std::min(static_cast<double>(kLoadSide) / width, static_cast<double>(kLoadSide) / height);
    FIBITMAP* fitted = FreeImage_Rescale(decoded, static_cast<int>(width * scale),
                                         static_cast<int>(height * scale), FILTER_BILINEAR);
    FIBITMAP* pixels = FreeImage_ConvertTo32Bits(fitted);
    const bool ok = pixels && FreeImage_GetWidth(pixels) == kLoadSide;
    FreeImage_Unload(pixels);
    FreeImage_Unload(fitted);
    FreeImage_Unload(decoded);
    return ok;
}

void BM_LoadFloor(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    for (auto _ : state) {
        bool ok[2] = {true, true};
        std::thread workers[2];
        for (int w = 0; w < 2; ++w) {
            workers[w] = std::thread([&, w] {
                // Worker 0 takes the even indexes and worker 1 the odd ones, 100 pictures each.
                // Each writes only its own ok element, read after the joins, so no lock is needed.
                // LoadBare stands before the && so that an earlier failure does not skip the
                // remaining decodes.
                for (size_t i = w; i < fixture.hosts.size(); i += 2)
                    ok[w] = LoadBare(fixture.hosts[i]) && ok[w];
            });
        }
        for (std::thread& worker : workers) worker.join();
        if (!ok[0] || !ok[1]) state.SkipWithError("a load failed");
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeImage(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    boost::intrusive_ptr<AsyncImageFactoryLoader> task(new AsyncImageFactoryLoader);
    Counter counter;
    task->OnComplete.Connect(&counter, &Counter::OnComplete);
    CreateDirectory(u"\\Thumbs", nullptr);
    for (auto _ : state) {
        // Assigned in place, because the task's OnComplete stays connected to this same object
        // across iterations.
        counter = {};
        for (int i = 0; i < kPictures; ++i) {
            const std::u16string target = Numbered(u"\\Thumbs\\small", i);
            if (!task->ResizeImage(fixture.paths[i].c_str(), target.c_str(),
                                   Veltra::Services::IO::EncoderType_JPEG, kResizeSide, kResizeSide, true,
                                   false))
                state.SkipWithError("a resize was refused");
            // One task serves every resize, so the next must wait for the last: after i = 2 is
            // started, done has to reach 3.
            fixture.RunUntil([&] { return counter.done == i + 1; });
        }
        if (counter.failed) state.SkipWithError("a resize failed");
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_ResizeImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeFloor(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    std::string folder;
    platform::DevicePathToHost(u"\\Floor", folder);
    // Writing a file makes the folder exist on the host, as with the Camera pictures;
    // FreeImage_Save does not create folders.
    platform::WriteDeviceFile(u"\\Floor\\keep", "");
    for (auto _ : state) {
        for (size_t i = 0; i < fixture.hosts.size(); ++i) {
            // 2048 / 256 = 8, so the decoder itself shrinks to 256 x 192, the size the rescale
            // asks for: 256 * 3 / 4 = 192 keeps the 4:3 shape.
            FIBITMAP* decoded = FreeImage_Load(FIF_JPEG, fixture.hosts[i].c_str(), kResizeSide << 16);
            FIBITMAP* scaled = FreeImage_Rescale(decoded, kResizeSide, kResizeSide * 3 / 4, FILTER_BILINEAR);
            const std::string target = folder + "/small" + std::to_string(i) + ".jpg";
            if (!FreeImage_Save(FIF_JPEG, scaled, target.c_str(), kJpegQuality))
                state.SkipWithError("a save failed");
            FreeImage_Unload(scaled);
            FreeImage_Unload(decoded);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_ResizeFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
