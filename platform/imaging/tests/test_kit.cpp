#include <FreeImage.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/imaging_kit.h"

namespace {

using platform::imaging::ExifFacts;
using platform::imaging::ReadExif;

// A PNG of the size, red above the middle and blue below.
std::string Png(int width, int height) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            line[x * 3 + FI_RGBA_RED] = y < height / 2 ? 255 : 0;
            line[x * 3 + FI_RGBA_GREEN] = 0;
            line[x * 3 + FI_RGBA_BLUE] = y < height / 2 ? 0 : 255;
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, 0);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::string bytes(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return bytes;
}

std::string Exif(const std::string& tiff) {
    const size_t length = 2 + 6 + tiff.size();
    return std::string("\xFF\xD8\xFF\xE1", 4) + char(length >> 8) + char(length & 0xFF) +
           std::string("Exif\0\0", 6) + tiff + std::string("\xFF\xDA", 2);
}

TEST(KitExif, OrientationAndThumbnailAreReadWithinTheBytes) {
    // Little-endian: orientation 6, a thumbnail of 4 bytes at TIFF offset 56.
    const std::string little =
        std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 14) +
        std::string("\x1A\0\0\0", 4) + std::string("\x02\0", 2) +
        std::string("\x01\x02\x04\0\x01\0\0\0\x38\0\0\0", 12) +
        std::string("\x02\x02\x04\0\x01\0\0\0\x04\0\0\0", 12) + std::string("\0\0\0\0", 4) + "THMB";
    const std::string big =
        std::string("MM\0*\0\0\0\x08", 8) + std::string("\0\x01\x01\x12\0\x03\0\0\0\x01\0\x03\0\0", 14);
    const struct {
        const char* name;
        std::string bytes;
        bool found;
        int orientation;
        size_t thumbnailLength;
    } cases[] = {
        {"little-endian with a thumbnail", Exif(little), true, 6, 4},
        {"big-endian", Exif(big), true, 3, 0},
        {"the thumbnail cut short", Exif(little.substr(0, little.size() - 2)), true, 6, 0},
        {"the IFD cut short", Exif(little.substr(0, 16)), true, 1, 0},
        {"no Exif block", std::string("\xFF\xD8\xFF\xDA\0\0", 6), false, 1, 0},
        {"not a JPEG", "GIF89a", false, 1, 0},
    };
    for (const auto& c : cases) {
        const ExifFacts facts = ReadExif(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(facts.found, c.found) << c.name;
        EXPECT_EQ(facts.orientation, c.orientation) << c.name;
        EXPECT_EQ(facts.thumbnailLength, c.thumbnailLength) << c.name;
        if (facts.thumbnailLength) EXPECT_EQ(c.bytes.substr(facts.thumbnailOffset, 4), "THMB") << c.name;
    }
}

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
        std::vector<uint8_t> pixels(20 * 20 * 4, 0x55);
        KIT_BUFFER buffer{static_cast<uint32_t>(pixels.size()), pixels.data()};
        const KIT_BITMAP target{&buffer, 20, 20, 80, KIT_COLOR_ARGB8888};
        EXPECT_EQ(kitRender(m_session, &target, KIT_RENDER_SCALED), KIT_OK);
        std::vector<uint8_t> red;
        for (size_t i = 0; i < pixels.size(); i += 4) red.push_back(pixels[i + 2]);
        return red;
    }

    std::string m_png;
    KIT_SESSION m_session = nullptr;
};

TEST_F(KitSession, CropsTurnsAndFitsIntoTheTarget) {
    int32_t width = 0, height = 0;
    ASSERT_EQ(kitGetSize(m_session, &width, &height), KIT_OK);
    EXPECT_EQ(width, 40);
    EXPECT_EQ(height, 20);

    // Fitted: 20 x 10 in the middle rows, black above and below.
    std::vector<uint8_t> red = RenderRed();
    EXPECT_EQ(red[2 * 20 + 10], 0);
    EXPECT_EQ(red[6 * 20 + 10], 255);
    EXPECT_EQ(red[13 * 20 + 10], 0);  // blue half
    EXPECT_EQ(red[17 * 20 + 10], 0);

    // Stretched over the whole target.
    ASSERT_EQ(kitSetRenderMode(m_session, KIT_RENDER_MODE_STRETCH), KIT_OK);
    red = RenderRed();
    EXPECT_EQ(red[1 * 20 + 10], 255);

    // A quarter turn clockwise puts the red top on the right; crops are of
    // the turned picture.
    ASSERT_EQ(kitSetRotation(m_session, KIT_ROTATE_90), KIT_ERR_STATE);
    ASSERT_EQ(kitBeginRotation(m_session), KIT_OK);
    ASSERT_EQ(kitSetRotation(m_session, 7), KIT_ERR_ARGUMENT);
    ASSERT_EQ(kitSetRotation(m_session, KIT_ROTATE_90), KIT_OK);
    ASSERT_EQ(kitEndRotation(m_session), KIT_OK);
    EXPECT_EQ(kitCrop(m_session, 0, 0, 40, 20), KIT_ERR_RANGE);
    ASSERT_EQ(kitCrop(m_session, 10, 0, 10, 40), KIT_OK);  // the red half
    red = RenderRed();
    EXPECT_EQ(red[10 * 20 + 2], 255);
    EXPECT_EQ(red[10 * 20 + 17], 255);
}

TEST_F(KitSession, BadCropsAndTargetsAreRefused) {
    const struct {
        int32_t x, y, width, height;
    } crops[] = {{0, 0, 9, 10}, {0, 0, 10, 9}, {31, 0, 10, 10}, {-1, 0, 10, 10}, {0, 11, 10, 10}};
    for (const auto& c : crops)
        EXPECT_EQ(kitCrop(m_session, c.x, c.y, c.width, c.height), KIT_ERR_RANGE) << c.x;

    std::vector<uint8_t> pixels(16);
    KIT_BUFFER buffer{static_cast<uint32_t>(pixels.size()), pixels.data()};
    const KIT_BITMAP small{&buffer, 4, 4, 8, KIT_COLOR_RGB565};  // needs 32 bytes
    EXPECT_EQ(kitRender(m_session, &small, KIT_RENDER_SCALED), KIT_ERR_ARGUMENT);
    const KIT_BITMAP odd{&buffer, 2, 2, 4, 24};
    EXPECT_EQ(kitRender(m_session, &odd, KIT_RENDER_SCALED), KIT_ERR_ARGUMENT);

    int format = 0;
    EXPECT_EQ(kitFormatFromFileName(u"\\a.JPEG", &format), KIT_OK);
    EXPECT_EQ(format, KIT_FORMAT_JPEG);
    EXPECT_EQ(kitFormatFromFileName(u"\\a.mp4", &format), KIT_ERR_FORMAT);
    KIT_BUFFER* data = nullptr;
    EXPECT_EQ(kitReadPrivateData(u"\\a.jpg", &data), KIT_ERR_NOT_FOUND);
    KIT_BUFFER junk{4, pixels.data()};
    KIT_SESSION none = nullptr;
    EXPECT_EQ(kitOpenFromMemory(&junk, KIT_FORMAT_PNG, &none), KIT_ERR_DECODE);
}

TEST(KitRaw, SixteenBitPixelsScaleAsTheyAre) {
    std::vector<uint8_t> source(4 * 4 * 2);
    for (size_t i = 0; i < source.size(); i += 2) source[i + 1] = 0xF8;  // 0xF800, red
    KIT_BUFFER sourceBuffer{static_cast<uint32_t>(source.size()), source.data()};
    const KIT_BITMAP raw{&sourceBuffer, 4, 4, 8, KIT_COLOR_RGB565};
    KIT_SESSION session = nullptr;
    ASSERT_EQ(kitOpenRawBitmap(&raw, &session), KIT_OK);
    std::vector<uint8_t> pixels(8 * 8 * 2);
    KIT_BUFFER buffer{static_cast<uint32_t>(pixels.size()), pixels.data()};
    const KIT_BITMAP target{&buffer, 8, 8, 16, KIT_COLOR_RGB565};
    ASSERT_EQ(kitRender(session, &target, KIT_RENDER_SCALED), KIT_OK);
    for (size_t i = 0; i < pixels.size(); i += 2) ASSERT_EQ(pixels[i] | pixels[i + 1] << 8, 0xF800) << i;
    kitDestroySession(session);
}

}  // namespace
