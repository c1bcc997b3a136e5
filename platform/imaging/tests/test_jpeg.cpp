// JPEG pictures read by the JPEG library alone: ordinary pictures give the
// header and the bitmaps at every scale that FreeImage's own loader gives,
// damaged ones show as FreeImage's loader showed them or, where it showed
// nothing, as far as their data is sound, and Exif blocks that FreeImage's
// metadata reader reads out of bounds reach no decoder through the imaging
// factory or the kit.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/device.h"
#include "platform/imaging.h"
#include "platform/imaging_jpeg.h"
#include "platform/imaging_kit.h"
#include "platform/testing/crafted_pictures.h"

namespace {

using platform::imaging::DecodeJpeg;
using platform::imaging::JpegHeader;
using platform::imaging::ReadExif;
using platform::imaging::ReadJpegHeader;
using namespace platform::testing;

constexpr uint64_t kMaxPixels = uint64_t{64} << 20;

struct Encoding {
    J_COLOR_SPACE space = JCS_RGB;
    bool fullColour = false;  // no subsampling of the colour
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    bool jfif = true;
    UINT8 densityUnit = 1;
};

int Components(J_COLOR_SPACE space) {
    return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// A picture of fine detail and smooth shades, encoded by the JPEG library.
std::string Encode(int width, int height, const Encoding& encoding) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = Components(encoding.space);
    info.in_color_space = encoding.space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 85, TRUE);
    if (encoding.fullColour) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (encoding.progressive) jpeg_simple_progression(&info);
    info.arith_code = encoding.arithmetic;
    info.restart_in_rows = encoding.restartRows;
    info.write_JFIF_header = encoding.jfif && encoding.space != JCS_CMYK;
    info.density_unit = encoding.densityUnit;
    info.X_density = 120;
    info.Y_density = 240;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width) * static_cast<size_t>(info.input_components));
    for (int y = 0; y < height; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>((i / 3 + static_cast<size_t>(y) * 2 + (i * y) % 23) & 0xFF);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    jpeg_destroy_compress(&info);
    return bytes;
}

FIBITMAP* LoadByFreeImage(const std::string& bytes, int flags) {
    FIMEMORY* memory =
        FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), bytes.size());
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, flags);
    FreeImage_CloseMemory(memory);
    return bitmap;
}

const uint8_t* Bytes(const std::string& bytes) {
    return reinterpret_cast<const uint8_t*>(bytes.data());
}

void ExpectSameBitmap(FIBITMAP* ours, FIBITMAP* theirs) {
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    ASSERT_EQ(FreeImage_GetWidth(ours), FreeImage_GetWidth(theirs));
    ASSERT_EQ(FreeImage_GetHeight(ours), FreeImage_GetHeight(theirs));
    ASSERT_EQ(FreeImage_GetBPP(ours), FreeImage_GetBPP(theirs));
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(ours), FreeImage_GetDotsPerMeterX(theirs));
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(ours), FreeImage_GetDotsPerMeterY(theirs));
    const unsigned bytes = FreeImage_GetLine(ours);
    int rows = 0;
    for (unsigned y = 0; y < FreeImage_GetHeight(ours); ++y)
        rows += std::memcmp(FreeImage_GetScanLine(ours, y), FreeImage_GetScanLine(theirs, y), bytes) != 0;
    EXPECT_EQ(rows, 0) << "rows that differ";
    if (FreeImage_GetBPP(ours) == 8) {
        EXPECT_EQ(
            std::memcmp(FreeImage_GetPalette(ours), FreeImage_GetPalette(theirs), 256 * sizeof(RGBQUAD)), 0);
    }
}

// Our header read of `bytes` against FreeImage's; `longer`, when given, is
// set to the picture's longer side.
void ExpectHeaderAsFreeImage(const std::string& bytes, unsigned* longer = nullptr) {
    FIBITMAP* header = LoadByFreeImage(bytes, FIF_LOAD_NOPIXELS);
    ASSERT_NE(header, nullptr);
    JpegHeader ours;
    const bool read = ReadJpegHeader(Bytes(bytes), bytes.size(), ours);
    EXPECT_TRUE(read);
    if (read) {
        EXPECT_EQ(ours.width, FreeImage_GetWidth(header));
        EXPECT_EQ(ours.height, FreeImage_GetHeight(header));
        EXPECT_EQ(ours.bitsPerPixel, FreeImage_GetBPP(header));
        EXPECT_EQ(ours.dotsPerMeterX, FreeImage_GetDotsPerMeterX(header));
        EXPECT_EQ(ours.dotsPerMeterY, FreeImage_GetDotsPerMeterY(header));
        if (longer) *longer = std::max(ours.width, ours.height);
    }
    FreeImage_Unload(header);
    ASSERT_TRUE(read);
}

// Our decode of `bytes` to fit `side` (0, whole) against FreeImage's.
void ExpectDecodedAsFreeImage(const std::string& bytes, unsigned side) {
    FIBITMAP* decoded = DecodeJpeg(Bytes(bytes), bytes.size(), side, kMaxPixels);
    FIBITMAP* theirs = LoadByFreeImage(bytes, static_cast<int>(side << 16));
    ExpectSameBitmap(decoded, theirs);
    FreeImage_Unload(decoded);
    FreeImage_Unload(theirs);
}

TEST(Jpeg, OrdinaryPicturesDecodeAsFreeImageDecodesThem) {
    const std::string saved = PlainJpeg(301, 203);
    Encoding fullColour;
    fullColour.fullColour = true;
    Encoding progressive;
    progressive.progressive = true;
    Encoding arithmetic;
    arithmetic.arithmetic = true;
    Encoding restarts;
    restarts.restartRows = 1;
    Encoding grey;
    grey.space = JCS_GRAYSCALE;
    Encoding cmyk;
    cmyk.space = JCS_CMYK;
    Encoding perCentimetre;
    perCentimetre.densityUnit = 2;
    Encoding noJfif;
    noJfif.jfif = false;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"saved by FreeImage", saved},
        {"saved by FreeImage, progressive", PlainJpeg(301, 203, JPEG_PROGRESSIVE)},
        {"colour not subsampled", Encode(257, 190, fullColour)},
        {"progressive", Encode(257, 190, progressive)},
        {"arithmetic coding", Encode(257, 190, arithmetic)},
        {"restart markers", Encode(257, 190, restarts)},
        {"grey", Encode(257, 190, grey)},
        {"CMYK", Encode(190, 257, cmyk)},
        {"resolution per centimetre", Encode(64, 48, perCentimetre)},
        {"no JFIF segment", Encode(64, 48, noJfif)},
        {"cut short in its data", saved.substr(0, saved.size() * 2 / 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned longer = 0;
        ASSERT_NO_FATAL_FAILURE(ExpectHeaderAsFreeImage(c.bytes, &longer));
        // Every scale, and the sides at which the next one is taken.
        for (const unsigned side : {0u, longer, longer - 1, longer / 2, longer / 2 + 1, longer / 4,
                                    longer / 8, longer / 8 - 1, 1u}) {
            SCOPED_TRACE(side);
            ExpectDecodedAsFreeImage(c.bytes, side);
        }
    }
}

// The bytes with the one at `offset` from the first `marker` set to `value`.
std::string WithByte(std::string jpeg, const char* marker, size_t offset, uint8_t value) {
    jpeg[jpeg.find(marker) + offset] = static_cast<char>(value);
    return jpeg;
}

// What holds no picture is refused by the header read and the decode alike,
// also where the header's fault shows only when the decode starts.
TEST(Jpeg, WhatHoldsNoPictureIsRefused) {
    const std::string picture = Encode(64, 48, Encoding{});
    Encoding progressive;
    progressive.progressive = true;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a JPEG", "GIF89a"},
        {"only the start marker", picture.substr(0, 2)},
        {"cut short before the frame header", picture.substr(0, 40)},
        {"the picture's end before a scan", picture.substr(0, 2) + std::string("\xFF\xD9", 2)},
        // The first component's table, after the frame header's length,
        // precision, size, count, and the component's number and sampling.
        {"a quantization table that is never defined", WithByte(picture, "\xFF\xC0", 12, 3)},
        // The first scan's last coefficient, after its length, count and
        // three components: a first scan of DC coefficients has none else.
        {"a progressive first scan of DC and AC coefficients",
         WithByte(Encode(64, 48, progressive), "\xFF\xDA", 12, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegHeader header;
        EXPECT_FALSE(ReadJpegHeader(Bytes(c.bytes), c.bytes.size(), header));
        EXPECT_EQ(DecodeJpeg(Bytes(c.bytes), c.bytes.size(), 0, kMaxPixels), nullptr);
    }
    // More pixels than the caller takes.
    EXPECT_EQ(DecodeJpeg(Bytes(picture), picture.size(), 0, 64 * 48 - 1), nullptr);
}

// Where the `scan`th scan's data begins (the first is 1).
size_t ScanData(const std::string& jpeg, int scan) {
    size_t at = ReadExif(Bytes(jpeg), jpeg.size()).headerLength;
    // In a scan's data an FF is followed by 00 or a marker.
    for (int found = 1; found < scan && at != std::string::npos; ++found) {
        at = jpeg.find("\xFF\xDA", at);
        if (at != std::string::npos) at += 2 + (uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]));
    }
    return at;
}

// A byte after an FF 00 in a scan's data, set to every other value, makes a
// marker there: the decoder goes on past the reserved ones as FreeImage's
// loader let it; the others it cannot go past (a second frame or start, a
// table or scan header of the data's bytes) show the picture as the bytes cut
// short before the damage do, where FreeImage's loader showed nothing. The
// header reads, and the picture decodes at its size, for every value.
TEST(Jpeg, AByteDamagedInAScanShowsAsFreeImageShowedIt) {
    Encoding progressive;
    progressive.progressive = true;
    Encoding restarts;
    restarts.restartRows = 1;
    const struct {
        const char* name;
        std::string bytes;
        int scan;
    } cases[] = {
        {"one scan", Encode(320, 240, Encoding{}), 1},
        {"one scan with restart markers", Encode(320, 240, restarts), 1},
        {"the fourth scan of a progressive picture", Encode(320, 240, progressive), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t scan = ScanData(c.bytes, c.scan);
        ASSERT_NE(scan, std::string::npos);
        // An FF 00 halfway through the data from there.
        const size_t ff = c.bytes.find(std::string("\xFF\0", 2), scan + (c.bytes.size() - scan) / 2);
        ASSERT_NE(ff, std::string::npos);
        int shownByFreeImage = 0;
        for (int value = 0x01; value <= 0xFE; ++value) {
            SCOPED_TRACE(value);
            std::string damaged = c.bytes;
            damaged[ff + 1] = static_cast<char>(value);
            JpegHeader header;
            ASSERT_TRUE(ReadJpegHeader(Bytes(damaged), damaged.size(), header));
            EXPECT_EQ(header.width, 320u);
            EXPECT_EQ(header.height, 240u);
            FIBITMAP* theirs = LoadByFreeImage(damaged, 0);
            shownByFreeImage += theirs != nullptr;
            if (!theirs) theirs = LoadByFreeImage(damaged.substr(0, ff), 0);
            FIBITMAP* decoded = DecodeJpeg(Bytes(damaged), damaged.size(), 0, kMaxPixels);
            ExpectSameBitmap(decoded, theirs);
            FreeImage_Unload(decoded);
            FreeImage_Unload(theirs);
        }
        // FreeImage's loader showed most of them: all but some twenty.
        EXPECT_GT(shownByFreeImage, 200);
    }
}

// A bit flipped anywhere in the scans' data (a worn card, a bad copy) leaves
// a picture of its size, the one FreeImage's loader showed where it showed
// one: the header reads, and so does the picture.
TEST(Jpeg, AFlippedBitInTheDataShowsThePicture) {
    Encoding progressive;
    progressive.progressive = true;
    for (const std::string& picture : {Encode(320, 240, Encoding{}), Encode(320, 240, progressive)}) {
        const size_t data = ScanData(picture, 1);
        ASSERT_NE(data, std::string::npos);
        for (size_t at = data; at < picture.size() - 2; at += (picture.size() - data) / 24) {
            for (int bit = 0; bit < 8; ++bit) {
                SCOPED_TRACE(testing::Message() << "byte " << at << ", bit " << bit);
                std::string damaged = picture;
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
                JpegHeader header;
                ASSERT_TRUE(ReadJpegHeader(Bytes(damaged), damaged.size(), header));
                FIBITMAP* decoded = DecodeJpeg(Bytes(damaged), damaged.size(), 0, kMaxPixels);
                ASSERT_NE(decoded, nullptr);
                EXPECT_EQ(FreeImage_GetWidth(decoded), 320u);
                EXPECT_EQ(FreeImage_GetHeight(decoded), 240u);
                if (FIBITMAP* theirs = LoadByFreeImage(damaged, 0)) {
                    ExpectSameBitmap(decoded, theirs);
                    FreeImage_Unload(theirs);
                }
                FreeImage_Unload(decoded);
            }
        }
    }
}

// Reserved markers (JPGn, RESn, DHP, EXP) in the header, with a length or
// without one, are passed over as FreeImage's loader let the decoder pass
// over them: the header reads, and the picture decodes, as FreeImage's do.
TEST(Jpeg, ReservedMarkersInTheHeaderArePassedOver) {
    const std::string picture = Encode(257, 190, Encoding{});
    const size_t scanHeader = picture.find("\xFF\xDA");
    ASSERT_NE(scanHeader, std::string::npos);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"FF F0 with a length", WithSegments(picture, std::string("\xFF\xF0\x00\x06JPG0", 8))},
        {"FF 02 with a length", WithSegments(picture, std::string("\xFF\x02\x00\x04\x01\x02", 6))},
        {"FF FD without a length", WithSegments(picture, "\xFF\xFD")},
        {"FF DE and FF DF",
         WithSegments(picture, std::string("\xFF\xDE\x00\x04\x00\x00\xFF\xDF\x00\x02", 10))},
        {"FF BF just before the scan",
         picture.substr(0, scanHeader) + std::string("\xFF\xBF\x00\x03\x10", 5) + picture.substr(scanHeader)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(ExpectHeaderAsFreeImage(c.bytes));
        ExpectDecodedAsFreeImage(c.bytes, 0);
    }
}

// A picture of more than 500 scans is refused whole, not shown as far as its
// first 500 go: each scan makes the decoder go over the picture again.
TEST(Jpeg, MoreThan500ScansAreRefused) {
    Encoding progressive;
    progressive.progressive = true;
    const std::string picture = Encode(64, 48, progressive);
    const size_t lastScan = picture.rfind("\xFF\xDA");
    const size_t end = picture.size() - 2;
    ASSERT_EQ(picture.substr(end), "\xFF\xD9");
    const std::string scan = picture.substr(lastScan, end - lastScan);
    auto repeated = [&](int times) {
        std::string bytes = picture.substr(0, end);
        for (int i = 0; i < times; ++i) bytes += scan;
        return bytes + picture.substr(end);
    };
    const std::string many = repeated(400);
    FIBITMAP* decoded = DecodeJpeg(Bytes(many), many.size(), 0, kMaxPixels);
    EXPECT_NE(decoded, nullptr);
    FreeImage_Unload(decoded);
    const std::string tooMany = repeated(500);
    FIBITMAP* refused = DecodeJpeg(Bytes(tooMany), tooMany.size(), 0, kMaxPixels);
    EXPECT_EQ(refused, nullptr);
    FreeImage_Unload(refused);
}

// Exif blocks that FreeImage's metadata reader reads out of bounds.
TEST(Jpeg, CraftedExifBlocksReachNoDecoder) {
    platform::ScopedDeviceRoot root;
    const std::string picture = PlainJpeg(1500, 2000);
    const std::string thumbnail = PlainJpeg(120, 160);
    const std::string poisoned = WrappingThumbnailSegment();
    const std::string poisonedThumbnail = WithSegments(thumbnail, poisoned);
    const struct {
        const char* name;
        std::string bytes;
        // What the Exif block gives: the thumbnail, and the size read with it.
        const std::string* thumbnail;
    } cases[] = {
        {"a thumbnail past the end of the address space", WithSegments(picture, poisoned), nullptr},
        {"a good Exif block and a poisoned second one",
         WithSegments(picture, ExifThumbnailSegment(kExifThumbnailAt, static_cast<uint32_t>(thumbnail.size()),
                                                    thumbnail) +
                                   poisoned),
         &thumbnail},
        {"a thumbnail with a poisoned Exif block of its own",
         WithSegments(picture,
                      ExifThumbnailSegment(kExifThumbnailAt, static_cast<uint32_t>(poisonedThumbnail.size()),
                                           poisonedThumbnail)),
         &poisonedThumbnail},
    };
    platform::ComPtr<IImagingFactory> factory;
    ASSERT_EQ(CoCreateInstance(CLSID_ImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IImagingFactory,
                               factory.OutVoid()),
              S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The factory: the header, a thumbnail, the whole picture.
        platform::ComPtr<IImage> image;
        ASSERT_EQ(factory->CreateImageFromBuffer(c.bytes.data(), static_cast<UINT>(c.bytes.size()),
                                                 BufferDisposalFlagNone, image.Out()),
                  S_OK);
        ImageInfo info{};
        ASSERT_EQ(image->GetImageInfo(&info), S_OK);
        EXPECT_EQ(info.Width, 1500u);
        EXPECT_EQ(info.Height, 2000u);
        platform::ComPtr<IImage> small;
        EXPECT_EQ(image->GetThumbnail(150, 200, small.Out()), S_OK);
        platform::ComPtr<IBitmapImage> whole;
        EXPECT_EQ(factory->CreateBitmapFromImage(image.Get(), 1500, 2000, PixelFormatDontCare,
                                                 InterpolationHintDefault, whole.Out()),
                  S_OK);

        // The kit: the file's Exif thumbnail with the size from its head,
        // and the picture opened and rendered.
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\photo.jpg", c.bytes));
        KIT_BUFFER* exifThumbnail = nullptr;
        int32_t width = -1, height = -1;
        ASSERT_EQ(kitReadExifThumbnailAndSize(u"\\photo.jpg", &exifThumbnail, &width, &height),
                  c.thumbnail ? KIT_OK : KIT_ERR_NOT_FOUND);
        if (c.thumbnail) {
            ASSERT_EQ(std::string(reinterpret_cast<char*>(exifThumbnail->data), exifThumbnail->size),
                      *c.thumbnail);
            EXPECT_EQ(width, 1500);
            EXPECT_EQ(height, 2000);
            KIT_SESSION session = nullptr;
            ASSERT_EQ(kitOpenFromMemory(exifThumbnail, KIT_FORMAT_JPEG, &session), KIT_OK);
            ASSERT_EQ(kitGetSize(session, &width, &height), KIT_OK);
            EXPECT_EQ(width, 120);
            EXPECT_EQ(height, 160);
            kitDestroySession(session);
        }
        kitFreeBuffer(exifThumbnail);
        KIT_SESSION session = nullptr;
        ASSERT_EQ(kitOpenFile(u"\\photo.jpg", KIT_FORMAT_JPEG, &session), KIT_OK);
        ASSERT_EQ(kitGetSize(session, &width, &height), KIT_OK);
        EXPECT_EQ(width, 1500);
        EXPECT_EQ(height, 2000);
        std::vector<uint8_t> pixels(96 * 128 * 2);
        KIT_BUFFER target{static_cast<uint32_t>(pixels.size()), pixels.data()};
        const KIT_BITMAP bitmap{&target, 96, 128, 96 * 2, KIT_COLOR_RGB565};
        EXPECT_EQ(kitRender(session, &bitmap, KIT_RENDER_SCALED), KIT_OK);
        kitDestroySession(session);
    }
}

}  // namespace
