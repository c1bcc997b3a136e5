// JPEG pictures with Exif blocks through every call that decodes them: the
// header-only read and the whole decode, at each scale, by the JPEG reader
// itself, the imaging factory, the imaging kit and the loader of the engine's
// images and the shell's icons, and the same for the Exif thumbnail the
// project's Exif reader finds. The first byte says what the rest is: a whole
// file (bit 0 clear), or the TIFF block of an Exif segment put into a small
// picture (bit 0 set), after a good Exif block with a thumbnail (bit 1),
// twice (bit 2). The sizes agree wherever they are read: the header's, the
// decoded bitmaps', the factory's, the kit's and the loader's; and a picture
// whose header reads decodes, however damaged its data.
#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/imaging.h"
#include "platform/imaging_jpeg.h"
#include "platform/imaging_kit.h"
#include "platform/imaging_pictures.h"
#include "platform/testing/crafted_pictures.h"

namespace {

using platform::imaging::DecodeJpeg;
using platform::imaging::JpegHeader;
using platform::imaging::ReadJpegHeader;

// The most bytes of a TIFF block that an Exif segment holds.
constexpr size_t kMostExifBytes = 65535 - 2 - 6;

// Pictures larger than this are only read to their header: decoding one of
// 64 million pixels from a few bytes is slow, not wrong.
constexpr uint64_t kMostDecoded = uint64_t{1} << 20;

IImagingFactory* Factory() {
    static IImagingFactory* factory = [] {
        IImagingFactory* made = nullptr;
        CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                         reinterpret_cast<void**>(&made));
        return made;
    }();
    return factory;
}

unsigned Scaled(unsigned side, unsigned denominator) {
    return (side + denominator - 1) / denominator;
}

// Every way of decoding the bytes of a JPEG; their sizes agree with the
// header's. Bytes of other formats are left to those formats' targets.
void DecodeEveryWay(const std::string& bytes) {
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xD8') return;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    JpegHeader header;
    const bool read = ReadJpegHeader(data, bytes.size(), header);
    if (read)
        FUZZ_CHECK(header.width > 0 && header.height > 0 &&
                   (header.bitsPerPixel == 8 || header.bitsPerPixel == 24));
    const bool small = read && uint64_t{header.width} * header.height <= kMostDecoded;

    // The factory reads the header alone, and decodes on demand.
    IImage* image = nullptr;
    const HRESULT created = Factory()->CreateImageFromBuffer(bytes.data(), static_cast<UINT>(bytes.size()),
                                                             BufferDisposalFlagNone, &image);
    FUZZ_CHECK(SUCCEEDED(created) ==
               (read && uint64_t{header.width} * header.height <= platform::imaging::kMaxPixels));
    if (SUCCEEDED(created)) {
        ImageInfo info{};
        FUZZ_CHECK(image->GetImageInfo(&info) == S_OK && info.Width == header.width &&
                   info.Height == header.height);
    }
    if (image) {
        if (small) {
            IImage* thumbnail = nullptr;
            if (SUCCEEDED(image->GetThumbnail(17, 9, &thumbnail))) thumbnail->Release();
        }
        image->Release();
    }
    if (!read) return;

    // The kit reads the header when it opens, and decodes when it renders.
    KIT_BUFFER buffer{static_cast<uint32_t>(bytes.size()), const_cast<uint8_t*>(data)};
    KIT_SESSION session = nullptr;
    const KITRESULT opened = kitOpenFromMemory(&buffer, KIT_FORMAT_JPEG, &session);
    FUZZ_CHECK((opened == KIT_OK) == SUCCEEDED(created));
    if (opened == KIT_OK) {
        int32_t width = 0, height = 0;
        FUZZ_CHECK(kitGetSize(session, &width, &height) == KIT_OK && uint32_t(width) == header.width &&
                   uint32_t(height) == header.height);
        if (small) {
            std::vector<uint8_t> pixels(24 * 16 * 2);
            KIT_BUFFER target{static_cast<uint32_t>(pixels.size()), pixels.data()};
            const KIT_BITMAP bitmap{&target, 24, 16, 48, KIT_COLOR_RGB565};
            kitRender(session, &bitmap, KIT_RENDER_SCALED);
        }
        kitDestroySession(session);
    }
    if (!small) return;

    // The whole decode at each of the decoder's scales: a picture whose
    // header reads is shown, damaged or not, unless it has more than 500
    // scans (of which there are no more than FF DA markers).
    const unsigned longer = std::max(header.width, header.height);
    size_t scans = 0;
    for (size_t at = bytes.find("\xFF\xDA"); at != std::string::npos; at = bytes.find("\xFF\xDA", at + 2))
        ++scans;
    for (const unsigned denominator : {1u, 2u, 4u, 8u}) {
        FIBITMAP* decoded = DecodeJpeg(data, bytes.size(), denominator == 1 ? 0 : longer / denominator,
                                       platform::imaging::kMaxPixels);
        FUZZ_CHECK(decoded || scans > 500);
        if (!decoded) continue;
        FUZZ_CHECK(FreeImage_GetBPP(decoded) == header.bitsPerPixel);
        // A longer side below the denominator asks for no scale at all.
        const unsigned used = longer / denominator == 0 ? 1 : denominator;
        FUZZ_CHECK(FreeImage_GetWidth(decoded) == Scaled(header.width, used));
        FUZZ_CHECK(FreeImage_GetHeight(decoded) == Scaled(header.height, used));
        FreeImage_Unload(decoded);
    }
    // The engine's images and the shell's icons, at the picture's own size.
    FIBITMAP* loaded = platform::imaging::LoadPicture(data, bytes.size(), FIF_UNKNOWN);
    FUZZ_CHECK(loaded || scans > 500);
    if (loaded) {
        FUZZ_CHECK(FreeImage_GetWidth(loaded) == header.width &&
                   FreeImage_GetHeight(loaded) == header.height);
        FreeImage_Unload(loaded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using namespace platform::testing;
    static const std::string picture = PlainJpeg(48, 32);
    static const std::string thumbnail = PlainJpeg(16, 12);
    const uint8_t mode = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 1) {
        // As much of the block as one segment holds.
        const std::string block = ExifSegment(bytes.substr(0, kMostExifBytes));
        std::string segments =
            (mode & 2)
                ? ExifThumbnailSegment(kExifThumbnailAt, static_cast<uint32_t>(thumbnail.size()), thumbnail)
                : "";
        segments += block;
        if (mode & 4) segments += block;
        bytes = WithSegments(picture, segments);
    }
    DecodeEveryWay(bytes);
    // The Exif thumbnail the album would draw, as the project's reader finds it.
    const platform::imaging::ExifFacts facts =
        platform::imaging::ReadExif(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (facts.thumbnailLength > 0) DecodeEveryWay(bytes.substr(facts.thumbnailOffset, facts.thumbnailLength));
    return 0;
}
