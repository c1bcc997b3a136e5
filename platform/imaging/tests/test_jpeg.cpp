// JPEG pictures read by the JPEG library alone: ordinary pictures give the
// header and the bitmaps at every scale that FreeImage's own loader gives, and
// Exif blocks that FreeImage's metadata reader reads out of bounds reach no
// decoder through the imaging factory or the kit.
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
        FIBITMAP* header = LoadByFreeImage(c.bytes, FIF_LOAD_NOPIXELS);
        ASSERT_NE(header, nullptr);
        JpegHeader ours;
        ASSERT_TRUE(ReadJpegHeader(Bytes(c.bytes), c.bytes.size(), ours));
        EXPECT_EQ(ours.width, FreeImage_GetWidth(header));
        EXPECT_EQ(ours.height, FreeImage_GetHeight(header));
        EXPECT_EQ(ours.bitsPerPixel, FreeImage_GetBPP(header));
        EXPECT_EQ(ours.dotsPerMeterX, FreeImage_GetDotsPerMeterX(header));
        EXPECT_EQ(ours.dotsPerMeterY, FreeImage_GetDotsPerMeterY(header));
        const unsigned longer = std::max(ours.width, ours.height);
        FreeImage_Unload(header);
        // Every scale, and the sides at which the next one is taken.
        for (const unsigned side : {0u, longer, longer - 1, longer / 2, longer / 2 + 1, longer / 4,
                                    longer / 8, longer / 8 - 1, 1u}) {
            SCOPED_TRACE(side);
            FIBITMAP* decoded = DecodeJpeg(Bytes(c.bytes), c.bytes.size(), side, kMaxPixels);
            FIBITMAP* theirs = LoadByFreeImage(c.bytes, static_cast<int>(side << 16));
            ExpectSameBitmap(decoded, theirs);
            FreeImage_Unload(decoded);
            FreeImage_Unload(theirs);
        }
    }
}

TEST(Jpeg, WhatHoldsNoPictureIsRefused) {
    const std::string picture = Encode(64, 48, Encoding{});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a JPEG", "GIF89a"},
        {"only the start marker", picture.substr(0, 2)},
        {"cut short before the frame header", picture.substr(0, 40)},
        {"the picture's end before a scan", picture.substr(0, 2) + std::string("\xFF\xD9", 2)},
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
