/*
 * Builds small pictures and hand-made JPEG headers in memory and checks what the kit's functions
 * make of them. The Exif tests first run ReadExif on bare byte strings, then write whole files
 * under a device root and hold the kit's answers against ReadExif on the full bytes and
 * FreeImage's own header read. Another Exif test counts the bytes read, so that a long header
 * cannot make the kit read a whole file. The session tests open a picture from memory, set mode,
 * rotation and crop, render into a caller's buffer and look at single pixels; these settings stay
 * in the session from one render to the next, so the order of steps matters.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/imaging_kit.h"
#include "platform/testing/ReadCalls.h"

namespace {

using platform::imaging::ExifFacts;
using platform::imaging::ReadExif;

// A picture of the size in the format, red above the middle and blue below.
std::string Encoded(int width, int height, FREE_IMAGE_FORMAT format) {
    // JPEG and PNG are both saved from this 24-bit bitmap, three bytes a pixel, which is why the
    // loop steps by x * 3.
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        // FreeImage keeps its rows bottom-up, so row y counted from the top is scan line height -
        // 1 - y. Without the flip, red would end up below and the render tests would see the
        // halves swapped.
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            line[x * 3 + FI_RGBA_RED] = y < height / 2 ? 255 : 0;
            line[x * 3 + FI_RGBA_GREEN] = 0;
            line[x * 3 + FI_RGBA_BLUE] = y < height / 2 ? 0 : 255;
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, bitmap, memory, 0);
    BYTE* data = nullptr;
    DWORD size = 0;
    // The pointer got here belongs to the memory stream, so the bytes are copied into the string
    // before FreeImage_CloseMemory frees them.
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

std::string Png(int width, int height) {
    return Encoded(width, height, FIF_PNG);
}

std::string Segment(uint8_t marker, const std::string& body) {
    // A JPEG segment's length counts its own two bytes but not the marker: a body of 5 bytes gives
    // 00 07 and 9 bytes in all. The field has 16 bits, so a body may be at most 65533 bytes.
    const size_t length = 2 + body.size();
    return std::string("\xFF", 1) + char(marker) + char(length >> 8) + char(length & 0xFF) + body;
}

std::string ExifSegment(const std::string& tiff) {
    // The explicit 6 keeps the two zero bytes that a plain literal would lose. Offsets inside the
    // TIFF data count from after these 6 bytes, so TIFF offset 56 lies 66 bytes into the segment,
    // marker and length included.
    return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

std::string Exif(const std::string& tiff) {
    // The scan marker at the end has no length after it, so a walk over these bytes finds the Exif
    // block but runs out before the scan header's end. The cases built with this expect
    // headerLength 0 and more set.
    return std::string("\xFF\xD8", 2) + ExifSegment(tiff) + std::string("\xFF\xDA", 2);
}

// APP2 segments of `bytes` bytes in all, as a large colour profile or
// further metadata take before a camera's frame header.
std::string LargeSegments(size_t bytes) {
    std::string segments;
    for (size_t left = bytes; left > 0;) {
        // A segment takes at most 65537 bytes: two for the marker and 65535 for what the length
        // counts. 150000 thus becomes two full segments and one of 18926. The last remainder must
        // be at least 4, or size - 4 below would wrap.
        const size_t size = std::min<size_t>(left, 65535 + 2);
        // The filling is a lowercase letter, picked by the bytes so far, so no FF inside a body
        // can look like a marker.
        segments += Segment(0xE2, std::string(size - 4, static_cast<char>('a' + segments.size() % 26)));
        left -= size;
    }
    return segments;
}

// Little-endian: orientation 6, a thumbnail of 4 bytes at TIFF offset 56.
const std::string kLittleTiff =
    std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 14) +
    std::string("\x1A\0\0\0", 4) + std::string("\x02\0", 2) +
    std::string("\x01\x02\x04\0\x01\0\0\0\x38\0\0\0", 12) +
    std::string("\x02\x02\x04\0\x01\0\0\0\x04\0\0\0", 12) + std::string("\0\0\0\0", 4) + "THMB";

TEST(KitExif, OrientationAndThumbnailAreReadWithinTheBytes) {
    // The offsets in this block follow from its layout: the first directory is at 8, its one entry
    // ends at 22, and the link there (1A) leads to 26. The second directory has two entries and
    // its own link, which ends at 56 (38 hex), where THMB starts. The cuts below at 16 bytes and
    // at the last 2 rely on this.
    const std::string& little = kLittleTiff;
    // A two-byte value stands at the front of its four-byte field, so orientation 3 is 00 03 00 00
    // in big-endian order. The data ends right after the entry, without a link to a second
    // directory.
    const std::string big =
        std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 14);
    const std::string soi("\xFF\xD8", 2);
    const std::string scanHeader = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
    // The table segment between the Exif block and the scan makes the walk step over something it
    // has no use for. Dropping the last 5 bytes cuts into the 10-byte scan header, and keeping
    // only 30 cuts into the Exif block, which ends at 72.
    const std::string header = soi + ExifSegment(little) + Segment(0xDB, "table") + scanHeader;
    const struct {
        const char* name;
        std::string bytes;
        // Tells whether a block counts, not whether it is whole: a directory cut off at 16 bytes
        // is still found, with orientation left at 1, while a TIFF part of 4 bytes is not, and the
        // good block after it is not taken in its place.
        bool found;
        int orientation;
        size_t thumbnailLength;
        // How far the walk came: the end of the scan's header, or the bytes
        // ending before it.
        size_t headerLength;
        // Set where the bytes ran out before the walk was settled, so a caller with a longer file
        // should read on. It is clear once the scan header is passed, and also where the walk
        // stops for good, as at bytes that are no JPEG or at the picture's end marker.
        bool more;
    } cases[] = {
        {"little-endian with a thumbnail", Exif(little), true, 6, 4, 0, true},
        {"big-endian", Exif(big), true, 3, 0, 0, true},
        {"the thumbnail cut short", Exif(little.substr(0, little.size() - 2)), true, 6, 0, 0, true},
        {"the IFD cut short", Exif(little.substr(0, 16)), true, 1, 0, 0, true},
        {"no Exif block", std::string("\xFF\xD8\xFF\xDA\0\0", 6), false, 1, 0, 0, false},
        {"not a JPEG", "GIF89a", false, 1, 0, 0, false},
        {"up to the scan's data", header + "scan data", true, 6, 4, header.size(), false},
        {"fill bytes and a restart marker before the scan",
         soi + ExifSegment(little) + std::string("\xFF\xFF\xFF\xD0", 4) + scanHeader, true, 6, 4,
         soi.size() + ExifSegment(little).size() + 4 + scanHeader.size(), false},
        {"the end inside a segment after the Exif block", header.substr(0, header.size() - 5), true, 6, 4, 0,
         true},
        {"the end inside the Exif block", header.substr(0, 30), false, 1, 0, 0, true},
        {"the first of two Exif blocks counts", soi + ExifSegment("II*\0") + ExifSegment(little) + scanHeader,
         false, 1, 0,
         soi.size() + ExifSegment("II*\0").size() + ExifSegment(little).size() + scanHeader.size(), false},
        {"stray bytes after a segment, which the decoder passes over",
         soi + ExifSegment(little) + "junk" + scanHeader, true, 6, 4,
         soi.size() + ExifSegment(little).size() + 4 + scanHeader.size(), false},
        {"reserved markers, which the decoder passes over as markers without a length",
         soi + std::string("\xFF\xF0\xFF\xE1\x00\x02", 6) + ExifSegment(little) + "\xFF\x02" + scanHeader,
         true, 6, 4, soi.size() + 6 + ExifSegment(little).size() + 2 + scanHeader.size(), false},
        {"stray bytes to the end", soi + ExifSegment(little) + "junk", true, 6, 4, 0, true},
        {"the picture's end before a scan", soi + ExifSegment(little) + "\xFF\xD9", true, 6, 4, 0, false},
        {"a length below its own two bytes, read on after",
         soi + std::string("\xFF\xE2\x00\x01", 4) + scanHeader, false, 1, 0,
         soi.size() + 4 + scanHeader.size(), false},
        {"a length below its own two bytes, refused", soi + std::string("\xFF\xDB\x00\x01", 4) + scanHeader,
         false, 1, 0, 0, false},
        {"only the start marker", soi, false, 1, 0, 0, true},
        {"empty", "", false, 1, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExifFacts facts = ReadExif(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(facts.found, c.found);
        EXPECT_EQ(facts.orientation, c.orientation);
        EXPECT_EQ(facts.thumbnailLength, c.thumbnailLength);
        // The offset counts from the start of the JPEG, not of the TIFF data: in the first case it
        // is 2 + 4 + 6 + 56 = 68. It is looked at only where there is a length.
        if (facts.thumbnailLength) {
            EXPECT_EQ(c.bytes.substr(facts.thumbnailOffset, 4), "THMB");
        }
        EXPECT_EQ(facts.headerLength, c.headerLength);
        EXPECT_EQ(facts.more, c.more);
    }
}

// The thumbnail and the picture's size that the kit reads from a file's
// start: the same as its whole bytes give, wherever the Exif block and the
// frame header lie (in the first block read or past it) and wherever the
// file ends.
TEST(KitExif, AFileStartGivesTheThumbnailAndSizeOfTheWholeFile) {
    platform::ScopedDeviceRoot root;
    const std::string picture = Encoded(300, 200, FIF_JPEG);
    // The start marker is split off because the extra segments have to go between it and the rest
    // of the picture.
    const std::string soi = picture.substr(0, 2);
    const std::string exif = ExifSegment(kLittleTiff);
    // More than two blocks of 64 KB (131072 bytes), so whatever follows this lies in the third
    // block.
    const std::string large = LargeSegments(150000);
    const std::string first = soi + exif + picture.substr(2);
    const std::string between = soi + exif + large + picture.substr(2);
    const std::string before = soi + large + exif + picture.substr(2);
    // The cuts are made from this size: one file ends exactly at the first block's end, another a
    // single byte into the third, both still inside the large segments.
    const size_t block = 64 * 1024;
    const struct {
        const char* name;
        std::string bytes;
        bool thumbnail;
        // False where the file ends before the frame header. The thumbnail is then still given
        // with KIT_OK, and the size comes back as 0 x 0.
        bool sized;
    } cases[] = {
        {"both in the first block", first, true, true},
        {"a reserved marker before the frame header", soi + exif + "\xFF\xF0" + picture.substr(2), true,
         true},
        {"a large segment between the Exif block and the frame header", between, true, true},
        {"a large segment before the Exif block", before, true, true},
        {"the file ends inside the picture's data", between.substr(0, between.size() - 500), true, true},
        {"the file ends inside the large segment", between.substr(0, 2 * block + 1), true, false},
        {"the file ends with the first block", between.substr(0, block), true, false},
        {"the file ends inside the Exif block", before.substr(0, large.size() + 20), false, false},
        {"no Exif block", picture, false, false},
        {"the Exif block without a thumbnail",
         soi + ExifSegment(kLittleTiff.substr(0, 30)) + picture.substr(2), false, false},
        {"not a JPEG", Encoded(30, 20, FIF_PNG), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\photo.jpg", c.bytes));
        KIT_BUFFER* thumbnail = nullptr;
        // Starting from -1 shows that the kit itself writes the 0 expected where it finds no size
        // or no thumbnail.
        int32_t width = -1, height = -1;
        const KITRESULT result = kitReadExifThumbnailAndSize(u"\\photo.jpg", &thumbnail, &width, &height);
        // What the whole bytes give: the thumbnail where the Exif block
        // places it, the size the decoder reads from the header.
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        const ExifFacts whole = ReadExif(bytes, c.bytes.size());
        FIMEMORY* memory =
            FreeImage_OpenMemory(const_cast<uint8_t*>(bytes), static_cast<DWORD>(c.bytes.size()));
        // Only the header is loaded, so a file cut inside the picture's data still has its size
        // here. A file cut before the frame header gives null, taken as 0 x 0.
        FIBITMAP* header = FreeImage_LoadFromMemory(FIF_JPEG, memory, FIF_LOAD_NOPIXELS);
        const int32_t wholeWidth = header ? static_cast<int32_t>(FreeImage_GetWidth(header)) : 0;
        const int32_t wholeHeight = header ? static_cast<int32_t>(FreeImage_GetHeight(header)) : 0;
        FreeImage_Unload(header);
        FreeImage_CloseMemory(memory);

        ASSERT_EQ(result, c.thumbnail ? KIT_OK : KIT_ERR_NOT_FOUND);
        // Ties the table to ReadExif as well, so a case whose bytes are not built as its name says
        // fails here instead of passing by agreement.
        ASSERT_EQ(whole.thumbnailLength != 0, c.thumbnail);
        if (c.thumbnail) {
            ASSERT_NE(thumbnail, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(thumbnail->data), thumbnail->size),
                      c.bytes.substr(whole.thumbnailOffset, whole.thumbnailLength));
            EXPECT_EQ(width, wholeWidth);
            EXPECT_EQ(height, wholeHeight);
            // The kit and FreeImage could agree on a wrong size; this holds both to the 300 x 200
            // that was encoded.
            EXPECT_EQ(width, c.sized ? 300 : 0);
            EXPECT_EQ(height, c.sized ? 200 : 0);
        } else {
            EXPECT_EQ(thumbnail, nullptr);
            // Without a thumbnail no size is given either, even for the case without an Exif
            // block, whose frame header is readable.
            EXPECT_EQ(width, 0);
        }
        kitFreeBuffer(thumbnail);

        // The orientation too, and the thumbnail alone.
        KIT_EXIF facts = nullptr;
        // Found is not the same as having a thumbnail: the block cut to 30 bytes keeps its whole
        // first directory, so its orientation is read while the thumbnail calls give
        // KIT_ERR_NOT_FOUND.
        ASSERT_EQ(kitReadExif(u"\\photo.jpg", &facts) == KIT_OK, whole.found);
        int orientation = 0;
        if (facts) {
            ASSERT_EQ(kitExifOrientation(facts, &orientation), KIT_OK);
            EXPECT_EQ(orientation, whole.orientation);
        }
        kitFreeExif(facts);
        // After a success above, thumbnail still points to the freed buffer until this call sets
        // it. A different result here has to leave the test, as ASSERT does, or the next line
        // would free that buffer twice.
        ASSERT_EQ(kitReadExifThumbnail(u"\\photo.jpg", &thumbnail), result);
        kitFreeBuffer(thumbnail);
    }
    KIT_BUFFER* thumbnail = nullptr;
    // A file that is not there gives KIT_ERR_FILE, apart from the KIT_ERR_NOT_FOUND of a file
    // without a thumbnail. The size pointers are null here.
    EXPECT_EQ(kitReadExifThumbnailAndSize(u"\\missing.jpg", &thumbnail, nullptr, nullptr), KIT_ERR_FILE);
}

// A start that reaches no scan is read no further than its first megabyte,
// however far its segments go: what lies beyond is not looked for.
TEST(KitExif, AStartThatReachesNoScanIsReadToItsFirstMegabyte) {
    platform::ScopedDeviceRoot root;
    const std::string picture = Encoded(300, 200, FIF_JPEG);
    const std::string soi = picture.substr(0, 2);
    const std::string exif = ExifSegment(kLittleTiff);
    // The first megabyte, beside the device layer's own small reads.
    const uint64_t most = 1024 * 1024 + 4096;
    // The megabyte is 1048576 bytes, so 1100000 bytes of segments push the Exif block just past
    // it. In the last case the block comes first and only the frame header is out of reach, so the
    // thumbnail is given without a size.
    const struct {
        const char* name;
        std::string bytes;
        bool thumbnail;
    } cases[] = {
        {"segments without end", soi + LargeSegments(8 << 20), false},
        {"the Exif block past the first megabyte", soi + LargeSegments(1100000) + exif + picture.substr(2),
         false},
        {"the frame header past the first megabyte", soi + exif + LargeSegments(2 << 20) + picture.substr(2),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\photo.jpg", c.bytes));
        // The counter keeps running, so only differences mean anything. It is taken after the file
        // is written, which keeps the writing out of the sum.
        uint64_t before = platform::testing::ReadBytes();
        KIT_BUFFER* thumbnail = nullptr;
        int32_t width = -1, height = -1;
        EXPECT_EQ(kitReadExifThumbnailAndSize(u"\\photo.jpg", &thumbnail, &width, &height),
                  c.thumbnail ? KIT_OK : KIT_ERR_NOT_FOUND);
        EXPECT_LE(platform::testing::ReadBytes() - before, most);
        // The thumbnail without the picture's size, as for a file that ends
        // there.
        EXPECT_EQ(thumbnail != nullptr, c.thumbnail);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
        kitFreeBuffer(thumbnail);

        // Taken afresh, so that this call is held to the same limit by itself.
        before = platform::testing::ReadBytes();
        KIT_EXIF facts = nullptr;
        // The thumbnail column serves for the block as a whole here, because the one Exif block in
        // these files always has a thumbnail.
        EXPECT_EQ(kitReadExif(u"\\photo.jpg", &facts), c.thumbnail ? KIT_OK : KIT_ERR_NOT_FOUND);
        EXPECT_LE(platform::testing::ReadBytes() - before, most);
        kitFreeExif(facts);
    }
}

// Opens a 40 x 20 PNG, red above and blue below, as a session for each test and closes it
// afterwards. RenderRed draws with whatever settings the session has at that moment, so a test
// changes the session and calls it again to see the effect.
class KitSession : public ::testing::Test {
protected:
    void SetUp() override {
        m_png = Png(40, 20);
        KIT_BUFFER buffer{static_cast<uint32_t>(m_png.size()), reinterpret_cast<uint8_t*>(m_png.data())};
        ASSERT_EQ(kitOpenFromMemory(&buffer, KIT_FORMAT_PNG, &m_session), KIT_OK);
    }
    void TearDown() override { kitDestroySession(m_session); }

    // Renders into a 20 x 20 target of 32-bit pixels; the red byte of each.
    std::vector<uint8_t> RenderRed() {
        // The filling 0x55 is neither 0 nor 255, so a pixel the render leaves untouched passes for
        // neither black nor red.
        std::vector<uint8_t> pixels(20 * 20 * 4, 0x55);
        KIT_BUFFER buffer{static_cast<uint32_t>(pixels.size()), pixels.data()};
        const KIT_BITMAP target{&buffer, 20, 20, 80, KIT_COLOR_ARGB8888};
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to
        // return one.
        EXPECT_EQ(kitRender(m_session, &target, KIT_RENDER_SCALED), KIT_OK);
        std::vector<uint8_t> red;
        // A pixel's bytes lie as blue, green, red, alpha, the little-endian order of ARGB, so red
        // is the third.
        for (size_t i = 0; i < pixels.size(); i += 4) red.push_back(pixels[i + 2]);
        return red;
    }

    // A member, so that the bytes last as long as the session opened from them; the KIT_BUFFER
    // that describes them ends with SetUp.
    std::string m_png;
    // Null from the start, because TearDown also runs when the open in SetUp fails.
    KIT_SESSION m_session = nullptr;
};

TEST_F(KitSession, CropsTurnsAndFitsIntoTheTarget) {
    int32_t width = 0, height = 0;
    ASSERT_EQ(kitGetSize(m_session, &width, &height), KIT_OK);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 20);

    // Fitted: 20 x 10 in the middle rows, black above and below.
    std::vector<uint8_t> red = RenderRed();
    // The index is row * 20 + column. At half size the picture fills rows 5 to 14, red to row 9
    // and blue from row 10, so rows 2 and 17 are border.
    EXPECT_EQ(red[2 * 20 + 10], 0);
    EXPECT_EQ(red[6 * 20 + 10], 255);
    EXPECT_EQ(red[13 * 20 + 10], 0);  // blue half
    EXPECT_EQ(red[17 * 20 + 10], 0);

    // Stretched over the whole target.
    ASSERT_EQ(kitSetRenderMode(m_session, KIT_RENDER_MODE_STRETCH), KIT_OK);
    red = RenderRed();
    // Row 1 was black border when fitted; stretched, the picture's top reaches it.
    EXPECT_EQ(red[1 * 20 + 10], 255);

    // A quarter turn clockwise puts the red top on the right; crops are of
    // the turned picture.
    ASSERT_EQ(kitSetRotation(m_session, KIT_ROTATE_90), KIT_ERR_STATE);
    // A rotation is taken only between begin and end, which is why the call just above fails with
    // KIT_ERR_STATE. The refused value 7 does not end this state: the valid one after it is
    // accepted.
    ASSERT_EQ(kitBeginRotation(m_session), KIT_OK);
    ASSERT_EQ(kitSetRotation(m_session, 7), KIT_ERR_ARGUMENT);
    ASSERT_EQ(kitSetRotation(m_session, KIT_ROTATE_90), KIT_OK);
    ASSERT_EQ(kitEndRotation(m_session), KIT_OK);
    // The turned picture is 20 wide and 40 high, so the size that was the whole picture before the
    // turn is now too wide.
    EXPECT_EQ(kitCrop(m_session, 0, 0, 40, 20), KIT_ERR_RANGE);
    ASSERT_EQ(kitCrop(m_session, 10, 0, 10, 40), KIT_OK);  // the red half
    red = RenderRed();
    // The stretch mode set earlier still holds, so the 10 x 40 crop covers the whole target and
    // both edge columns are red. Without the crop, column 2 would show the blue left half.
    EXPECT_EQ(red[10 * 20 + 2], 255);
    EXPECT_EQ(red[10 * 20 + 17], 255);
}

TEST_F(KitSession, BadCropsAndTargetsAreRefused) {
    // Each crop breaks one bound by one against the 40 x 20 picture: a side of 9 where 10 is the
    // least, 31 + 10 = 41 across, a start at -1, and 11 + 10 = 21 down.
    const struct {
        int32_t x, y, width, height;
    } crops[] = {{0, 0, 9, 10}, {0, 0, 10, 9}, {31, 0, 10, 10}, {-1, 0, 10, 10}, {0, 11, 10, 10}};
    for (const auto& c : crops)
        EXPECT_EQ(kitCrop(m_session, c.x, c.y, c.width, c.height), KIT_ERR_RANGE) << c.x;

    std::vector<uint8_t> pixels(16);
    KIT_BUFFER buffer{static_cast<uint32_t>(pixels.size()), pixels.data()};
    const KIT_BITMAP small{&buffer, 4, 4, 8, KIT_COLOR_RGB565};  // needs 32 bytes
    EXPECT_EQ(kitRender(m_session, &small, KIT_RENDER_SCALED), KIT_ERR_ARGUMENT);
    // Two rows of 4 bytes fit into the 16, so the buffer's size is not what is refused here.
    const KIT_BITMAP odd{&buffer, 2, 2, 4, 24};
    EXPECT_EQ(kitRender(m_session, &odd, KIT_RENDER_SCALED), KIT_ERR_ARGUMENT);

    int format = 0;
    // The ending is matched whatever its case. This test writes no such file, so the answer comes
    // from the name alone.
    EXPECT_EQ(kitFormatFromFileName(u"\\a.JPEG", &format), KIT_OK);
    EXPECT_EQ(format, KIT_FORMAT_JPEG);
    EXPECT_EQ(kitFormatFromFileName(u"\\a.mp4", &format), KIT_ERR_FORMAT);
    KIT_BUFFER* data = nullptr;
    EXPECT_EQ(kitReadPrivateData(u"\\a.jpg", &data), KIT_ERR_NOT_FOUND);
    KIT_BUFFER junk{4, pixels.data()};
    KIT_SESSION none = nullptr;
    // Bytes that are no PNG fail at the open, so a caller learns of them before any render.
    EXPECT_EQ(kitOpenFromMemory(&junk, KIT_FORMAT_PNG, &none), KIT_ERR_DECODE);
}

TEST(KitRaw, SixteenBitPixelsScaleAsTheyAre) {
    std::vector<uint8_t> source(4 * 4 * 2);
    for (size_t i = 0; i < source.size(); i += 2) source[i + 1] = 0xF8;  // 0xF800, red
    KIT_BUFFER sourceBuffer{static_cast<uint32_t>(source.size()), source.data()};
    const KIT_BITMAP raw{&sourceBuffer, 4, 4, 8, KIT_COLOR_RGB565};
    KIT_SESSION session = nullptr;
    ASSERT_EQ(kitOpenRawBitmap(&raw, &session), KIT_OK);
    // Starts as zeros, so a pixel that is never written fails the comparison below. The target is
    // square like the source, so fitting leaves no border.
    std::vector<uint8_t> pixels(8 * 8 * 2);
    KIT_BUFFER buffer{static_cast<uint32_t>(pixels.size()), pixels.data()};
    const KIT_BITMAP target{&buffer, 8, 8, 16, KIT_COLOR_RGB565};
    ASSERT_EQ(kitRender(session, &target, KIT_RENDER_SCALED), KIT_OK);
    // The low byte comes first: 00 | F8 << 8 is F800. The source has one colour throughout, so
    // blending neighbours cannot change it, and the exact match shows any loss on the way through
    // another format.
    for (size_t i = 0; i < pixels.size(); i += 2) ASSERT_EQ(pixels[i] | pixels[i + 1] << 8, 0xF800) << i;
    kitDestroySession(session);
}

}  // namespace
