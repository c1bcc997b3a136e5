// A JPEG's start as the album reads it for a photo's Exif thumbnail and size:
// the walk reads nothing past its bytes and places the thumbnail and the end
// of the scan's header inside them; bytes cut anywhere answer as the whole
// bytes do wherever they tell something; the header up to the first scan
// gives the decoder the size the whole bytes give; and a file, read from its
// start a block at a time (large segments ahead of the rest make it run to
// several blocks), gives the thumbnail and the size of its whole bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/device.h"
#include "platform/imaging_jpeg.h"
#include "platform/imaging_kit.h"

FUZZ_USES_DEVICE()

namespace {

using platform::imaging::ExifFacts;
using platform::imaging::ReadExif;

ExifFacts Walk(const std::string& bytes, size_t size) {
    return ReadExif(reinterpret_cast<const uint8_t*>(bytes.data()), size);
}

bool SameExif(const ExifFacts& a, const ExifFacts& b) {
    return a.exifBlock == b.exifBlock && a.found == b.found && a.orientation == b.orientation &&
           a.thumbnailOffset == b.thumbnailOffset && a.thumbnailLength == b.thumbnailLength;
}

// The size the decoder reads from the bytes' header; 0 x 0 when it cannot.
void HeaderSize(const std::string& bytes, size_t size, unsigned& width, unsigned& height) {
    platform::imaging::JpegHeader header;
    const bool read =
        platform::imaging::ReadJpegHeader(reinterpret_cast<const uint8_t*>(bytes.data()), size, header);
    width = read ? header.width : 0;
    height = read ? header.height : 0;
}

// APP2 segments of 65537 bytes each.
std::string LargeSegments(size_t count) {
    std::string segments;
    for (size_t i = 0; i < count; ++i)
        segments += std::string("\xFF\xE2\xFF\xFF", 4) + std::string(65533, 'p');
    return segments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const size_t largeSegments = provider.ConsumeIntegralInRange<size_t>(0, 2);
    const size_t cutAt = provider.ConsumeIntegral<size_t>();
    const bool segmentsFirst = provider.ConsumeBool();
    std::string bytes = provider.ConsumeRemainingBytesAsString();
    // The large segments go after the start marker, or after the first
    // segment (an Exif block mostly).
    if (largeSegments > 0 && bytes.size() >= 2) {
        size_t at = 2;
        if (!segmentsFirst && bytes.size() >= 6)
            at = std::min(bytes.size(), 4 + (size_t{uint8_t(bytes[4])} << 8 | uint8_t(bytes[5])));
        bytes.insert(at, LargeSegments(largeSegments));
    }

    const ExifFacts whole = Walk(bytes, bytes.size());
    FUZZ_CHECK(whole.orientation >= 1 && whole.orientation <= 8);
    FUZZ_CHECK(whole.thumbnailOffset <= bytes.size() &&
               bytes.size() - whole.thumbnailOffset >= whole.thumbnailLength);
    FUZZ_CHECK(whole.headerLength <= bytes.size());
    FUZZ_CHECK(!(whole.headerLength > 0 && whole.more));
    FUZZ_CHECK(whole.found || (whole.orientation == 1 && whole.thumbnailLength == 0));
    FUZZ_CHECK(!whole.found || whole.exifBlock);
    if (whole.thumbnailLength > 0 && whole.headerLength > 0)
        FUZZ_CHECK(whole.thumbnailOffset + whole.thumbnailLength <= whole.headerLength);

    // Bytes cut short answer as the whole bytes wherever they tell: what
    // reading a file a block at a time relies on.
    for (const size_t cut :
         {cutAt % (bytes.size() + 1), whole.headerLength, whole.headerLength - (whole.headerLength > 0),
          whole.thumbnailOffset + whole.thumbnailLength}) {
        const ExifFacts head = Walk(bytes, cut);
        FUZZ_CHECK(head.headerLength <= cut);
        if (!head.more) FUZZ_CHECK(SameExif(head, whole) && head.headerLength == whole.headerLength);
        if (head.exifBlock) FUZZ_CHECK(SameExif(head, whole));
        if (head.headerLength > 0) FUZZ_CHECK(head.headerLength == whole.headerLength);
        if (cut == bytes.size()) FUZZ_CHECK(SameExif(head, whole) && head.more == whole.more);
    }

    // The decoder reads the same size from the header up to the first scan
    // as from the whole bytes.
    unsigned width = 0, height = 0;
    if (whole.headerLength > 0) {
        unsigned wholeWidth = 0, wholeHeight = 0;
        HeaderSize(bytes, whole.headerLength, width, height);
        HeaderSize(bytes, bytes.size(), wholeWidth, wholeHeight);
        FUZZ_CHECK(width == wholeWidth && height == wholeHeight);
    }

    // The file read from its start a block at a time.
    if (!platform::WriteDeviceFile(u"\\photo.jpg", bytes)) return 0;
    KIT_BUFFER* thumbnail = nullptr;
    int32_t fileWidth = -1, fileHeight = -1;
    const KITRESULT result = kitReadExifThumbnailAndSize(u"\\photo.jpg", &thumbnail, &fileWidth, &fileHeight);
    FUZZ_CHECK(result == (whole.thumbnailLength > 0 ? KIT_OK : KIT_ERR_NOT_FOUND));
    if (thumbnail) {
        FUZZ_CHECK(std::string(reinterpret_cast<char*>(thumbnail->data), thumbnail->size) ==
                   bytes.substr(whole.thumbnailOffset, whole.thumbnailLength));
        // The size is the header's, or 0 x 0 where the decoder cannot read it.
        const bool sized = whole.headerLength > 0 && width > 0 && height > 0 &&
                           uint64_t{width} * height <= uint64_t{64} << 20;
        FUZZ_CHECK(sized ? (fileWidth == int32_t(width) && fileHeight == int32_t(height))
                         : (fileWidth == 0 && fileHeight == 0));
    }
    kitFreeBuffer(thumbnail);
    KIT_EXIF exif = nullptr;
    FUZZ_CHECK((kitReadExif(u"\\photo.jpg", &exif) == KIT_OK) == whole.found);
    int orientation = 0;
    if (exif)
        FUZZ_CHECK(kitExifOrientation(exif, &orientation) == KIT_OK && orientation == whole.orientation);
    kitFreeExif(exif);
    return 0;
}
