// Album thumbnails: 200 camera-size JPEGs (2048 x 1536), every other one
// with a 160 x 120 Exif thumbnail, listed in the media list 99 at a time and
// shown by GetThumbnailImage (BM_AlbumThumbnails), beside a bare FreeImage
// decode of the same files rescaled to 256 x 192 (BM_ThumbnailFloor). The
// album's time divided by the floor's is its cost in bare work.
//
// And what a screen of them reads: 40 photos with a 160 x 120 Exif thumbnail,
// of about 20 KB, 1.5 MB and 3.5 MB (the argument, in KB), shown by
// GetThumbnailImage (BM_ExifThumbnailBytes/<KB>), beside FreeImage reading
// the first 128 KB of each, the Exif thumbnail decoded and the picture's size
// taken from the frame header in them (BM_ExifThumbnailBytesFloor/<KB>). The
// counter "read_MB" is what the process read for the 40 (/proc/self/io);
// the album's bytes divided by the floor's are its cost in reading.
//
// The counter "faults" of each case is the page faults of an iteration, which
// the heap's handling of the large short-lived buffers (decoded pictures,
// their rescaled copies, the thumbnails' bitmaps) decides.
//
// The process sets its heap as the shell sets its own at start
// (platform::KeepHeapForRendering).
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/testing/ReadCalls.h"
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

// A photograph-like picture: smooth shades with fine detail, and with
// `grain` a sensor's noise of up to that much in each colour (which makes the
// file as large as a camera's of the size).
std::string CameraJpeg(int width, int height, int variant, int grain = 0) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t hash =
                static_cast<uint32_t>(x) * 2654435761u ^ (static_cast<uint32_t>(y) * 40503u + 12345u);
            const int noise = static_cast<int>((hash >> 13) % static_cast<uint32_t>(2 * grain + 1)) - grain;
            const auto shade = [noise](int value) {
                return static_cast<BYTE>(std::clamp(value + noise, 0, 255));
            };
            line[x * 3 + FI_RGBA_RED] = shade((x / 8 + variant * 40) & 0xFF);
            line[x * 3 + FI_RGBA_GREEN] = shade((y / 6 + (x * y) % 7) & 0xFF);
            line[x * 3 + FI_RGBA_BLUE] = shade(((x + y) / 10 + (x ^ y) % 5) & 0xFF);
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

// The device root with the album's folders, and the UI thread's dispatcher;
// the root and the photos in it are removed at exit.
struct Device {
    Device() {
        platform::KeepHeapForRendering();
        CThreadDispatcher::RegisterMain(&ui);
        CreateDirectory(u"\\Pictures", nullptr);
        CreateDirectory(u"\\Application Data", nullptr);
        CreateDirectory(u"\\Application Data\\NTQ", nullptr);
        CreateDirectory(u"\\Application Data\\NTQ\\NTQ ALBUM", nullptr);
    }

    platform::ScopedDeviceRoot root;
    CThreadDispatcher ui;
};

Device& TheDevice() {
    static Device device;
    return device;
}

struct Fixture {
    Fixture() {
        TheDevice();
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

    std::vector<std::u16string> paths;
    std::vector<std::string> hosts;
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

uint64_t PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_minflt + usage.ru_majflt);
}

void ReportFaults(benchmark::State& state, uint64_t faults) {
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

void BM_AlbumThumbnails(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    NTQCameraAlbum album;
    const uint64_t faults = PageFaults();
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
    ReportFaults(state, PageFaults() - faults);
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_AlbumThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailFloor(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    const uint64_t faults = PageFaults();
    for (auto _ : state) {
        for (const std::string& host : fixture.hosts) {
            FIBITMAP* picture = FreeImage_Load(FIF_JPEG, host.c_str(), JPEG_DEFAULT);
            FIBITMAP* small = picture ? FreeImage_Rescale(picture, 256, 192, FILTER_BILINEAR) : nullptr;
            if (!small) state.SkipWithError("a decode failed");
            FreeImage_Unload(small);
            FreeImage_Unload(picture);
        }
    }
    ReportFaults(state, PageFaults() - faults);
    state.SetItemsProcessed(state.iterations() * kPictures);
}
BENCHMARK(BM_ThumbnailFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- bytes read for Exif thumbnails ----

constexpr int kScreenPhotos = 40;
constexpr size_t kFloorHead = 128 * 1024;

// 40 photos of about `kilobytes` KB, each with a 160 x 120 Exif thumbnail.
struct Photos {
    explicit Photos(int kilobytes) {
        // Sizes and grain that give photos of about 20 KB, 1.5 MB and 3.5 MB.
        static const struct {
            int kilobytes, width, height, grain;
        } kSizes[] = {{20, 560, 420, 0}, {1500, 2592, 1944, 10}, {3500, 3264, 2448, 24}};
        const auto* size = std::find_if(std::begin(kSizes), std::end(kSizes),
                                        [&](const auto& s) { return s.kilobytes == kilobytes; });
        const std::string photo =
            WithExifThumbnail(CameraJpeg(size->width, size->height, 1, size->grain), CameraJpeg(160, 120, 0));
        bytes = photo.size();
        const std::u16string folder = u"\\Pictures\\" + platform::Utf8ToUtf16(std::to_string(kilobytes));
        CreateDirectory(folder.c_str(), nullptr);
        for (int i = 0; i < kScreenPhotos; ++i) {
            const std::u16string path = folder + u"\\" + platform::Utf8ToUtf16(std::to_string(i)) + u".jpg";
            platform::WriteDeviceFile(path, photo);
            paths.push_back(path);
            std::string host;
            platform::DevicePathToHost(path, host);
            hosts.push_back(host);
        }
        // The files reach the disk before any case runs.
        sync();
    }

    size_t bytes = 0;
    std::vector<std::u16string> paths;
    std::vector<std::string> hosts;
};

Photos& ThePhotos(int kilobytes) {
    TheDevice();
    static std::map<int, std::unique_ptr<Photos>> photos;
    auto& made = photos[kilobytes];
    if (!made) made = std::make_unique<Photos>(kilobytes);
    return *made;
}

void ReportBytes(benchmark::State& state, const Photos& photos, uint64_t bytes, uint64_t faults) {
    state.counters["read_MB"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kAvgIterations);
    ReportFaults(state, faults);
    state.counters["photo_MB"] = static_cast<double>(photos.bytes) / 1e6;
    state.SetItemsProcessed(state.iterations() * kScreenPhotos);
}

void BM_ExifThumbnailBytes(benchmark::State& state) {
    Photos& photos = ThePhotos(static_cast<int>(state.range(0)));
    std::u16string list;
    for (const std::u16string& path : photos.paths) list += path + u"\r\n";
    std::string bytes;
    for (char16_t unit : list) Put(bytes, unit, 2);
    platform::WriteDeviceFile(u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db", bytes);
    NTQCameraAlbum album;
    album.GetModule().LoadMediaList();
    if (album.GetImageCount() != kScreenPhotos) state.SkipWithError("the list was not read");
    uint64_t read = 0;
    uint64_t faults = 0;
    for (auto _ : state) {
        const uint64_t before = platform::testing::ReadBytes();
        const uint64_t faultsBefore = PageFaults();
        for (int i = 0; i < kScreenPhotos; ++i) {
            if (album.GetThumbnailImage(i)->GetWidth() != 256 || album.GetActualWidth() <= 160)
                state.SkipWithError("a thumbnail or its size failed");
        }
        faults += PageFaults() - faultsBefore;
        read += platform::testing::ReadBytes() - before;
    }
    ReportBytes(state, photos, read, faults);
}
BENCHMARK(BM_ExifThumbnailBytes)->Arg(20)->Arg(1500)->Arg(3500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExifThumbnailBytesFloor(benchmark::State& state) {
    Photos& photos = ThePhotos(static_cast<int>(state.range(0)));
    std::vector<BYTE> head(kFloorHead);
    uint64_t read = 0;
    uint64_t faults = 0;
    for (auto _ : state) {
        const uint64_t before = platform::testing::ReadBytes();
        const uint64_t faultsBefore = PageFaults();
        for (const std::string& host : photos.hosts) {
            const int file = open(host.c_str(), O_RDONLY);
            const ssize_t got = file >= 0 ? ::read(file, head.data(), head.size()) : -1;
            if (file >= 0) close(file);
            FIMEMORY* memory =
                FreeImage_OpenMemory(head.data(), static_cast<DWORD>(std::max<ssize_t>(got, 0)));
            FIBITMAP* header = FreeImage_LoadFromMemory(FIF_JPEG, memory, FIF_LOAD_NOPIXELS);
            FIBITMAP* thumbnail = header ? FreeImage_GetThumbnail(header) : nullptr;
            if (!thumbnail || FreeImage_GetWidth(header) <= 160)
                state.SkipWithError("a thumbnail or its size failed");
            FreeImage_Unload(header);
            FreeImage_CloseMemory(memory);
        }
        faults += PageFaults() - faultsBefore;
        read += platform::testing::ReadBytes() - before;
    }
    ReportBytes(state, photos, read, faults);
}
BENCHMARK(BM_ExifThumbnailBytesFloor)
    ->Arg(20)
    ->Arg(1500)
    ->Arg(3500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
