#include <FreeImage.h>
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <memory>

#include "nuvex/Image.h"
#include "support/render_test.h"

using namespace render_test;
using nuvex::Image;

namespace {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

Rgba Solid(int, int) {
    return {200, 100, 50, 255};
}

TEST(TextureRules, NextPowerTwo) {
    const struct {
        int n, expected;
    } cases[] = {{1, 1}, {2, 2}, {3, 4}, {5, 8}, {300, 512}, {511, 512}, {512, 512}, {513, 1024}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(Image::NextPowerTwo(c.n), c.expected) << c.n;
}

// Sides become powers of two, at most 512; depth and transparency pick the format.
TEST(TextureRules, TexturePixelsSizeAndFormat) {
    const struct {
        const char* name;
        int width, height, bpp;
        bool transparent;
        int textureWidth, textureHeight;
        unsigned format, type;
    } cases[] = {
        {"300x200 24-bit", 300, 200, 24, false, 512, 256, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
        {"1000x800 is scaled down", 1000, 800, 24, false, 512, 512, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
        {"powers of two stay", 64, 16, 24, false, 64, 16, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
        {"one pixel", 1, 1, 24, false, 1, 1, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
        {"32-bit", 30, 20, 32, true, 32, 32, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
        {"8-bit paletted", 16, 16, 8, false, 16, 16, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},
        {"8-bit paletted with transparency", 16, 16, 8, true, 16, 16, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap source(FreeImage_Allocate(c.width, c.height, c.bpp));
        ASSERT_TRUE(source);
        if (c.bpp == 8) {
            RGBQUAD* palette = FreeImage_GetPalette(source.get());
            for (int i = 0; i < 256; ++i) palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(255 - i), 0};
            if (c.transparent) {
                BYTE table[256];
                for (int i = 0; i < 256; ++i) table[i] = i == 0 ? 0 : 255;
                FreeImage_SetTransparencyTable(source.get(), table, 256);
            }
        }
        unsigned format = 0, type = 0;
        Bitmap pixels(Image::MakeTexturePixels(source.get(), &format, &type));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(FreeImage_GetWidth(pixels.get()), unsigned(c.textureWidth));
        EXPECT_EQ(FreeImage_GetHeight(pixels.get()), unsigned(c.textureHeight));
        EXPECT_EQ(FreeImage_GetBPP(pixels.get()), 16u);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(type, c.type);
    }
}

TEST(TextureRules, NoPixelsNoTexturePixels) {
    unsigned format = 0, type = 0;
    EXPECT_EQ(Image::MakeTexturePixels(nullptr, &format, &type), nullptr);
    Bitmap picture(MakeBitmap(8, 8, 24, Solid));
    std::string png = EncodePng(picture.get());
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(png.data()), DWORD(png.size()));
    Bitmap header(FreeImage_LoadFromMemory(FIF_PNG, memory, FIF_LOAD_NOPIXELS));
    FreeImage_CloseMemory(memory);
    ASSERT_TRUE(header);
    EXPECT_EQ(Image::MakeTexturePixels(header.get(), &format, &type), nullptr);
    Bitmap grey(FreeImage_AllocateT(FIT_UINT16, 8, 8));
    EXPECT_EQ(Image::DitherTo16Bits(grey.get()), nullptr) << "only 24 and 32 bits are dithered directly";
    Bitmap converted(Image::MakeTexturePixels(grey.get(), &format, &type));
    EXPECT_TRUE(converted) << "16 bits a channel become an ordinary bitmap first";
}

// Full and empty channels stay exact whatever the threshold; 565 packs red
// high, 4444 packs red high and alpha low.
TEST(TextureRules, ChannelPacking) {
    const struct {
        Rgba colour;
        int bpp;
        uint16_t expected;
    } cases[] = {
        {{255, 0, 0, 255}, 24, 0xF800},     {{0, 255, 0, 255}, 24, 0x07E0}, {{0, 0, 255, 255}, 24, 0x001F},
        {{255, 255, 255, 255}, 24, 0xFFFF}, {{0, 0, 0, 255}, 24, 0x0000},   {{255, 0, 0, 0}, 32, 0xF000},
        {{0, 255, 0, 0}, 32, 0x0F00},       {{0, 0, 255, 0}, 32, 0x00F0},   {{0, 0, 0, 255}, 32, 0x000F},
        {{255, 255, 255, 255}, 32, 0xFFFF}, {{0, 0, 0, 0}, 32, 0x0000},
    };
    for (const auto& c : cases) {
        Bitmap source(MakeBitmap(16, 16, c.bpp, [&](int, int) { return c.colour; }));
        Bitmap pixels(Image::DitherTo16Bits(source.get()));
        ASSERT_TRUE(pixels);
        for (int row = 0; row < 16; ++row)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(WordAt(pixels.get(), x, row), c.expected) << c.colour;
    }
}

// The thresholds of the bottom source row are the matrices' first rows, read
// from the right: value = min(max, (c + D / step) >> shift).
TEST(TextureRules, OrderedDither) {
    constexpr int D0[16] = {192, 11, 183, 125, 26, 145, 44, 244, 8, 168, 139, 38, 174, 27, 141, 43};
    constexpr int D1[16] = {184, 63, 169, 99, 204, 70, 111, 179, 62, 231, 101, 206, 132, 85, 237, 109};
    constexpr int D2[16] = {23, 233, 121, 159, 89, 149, 46, 82, 157, 122, 24, 150, 52, 226, 61, 143};
    const Rgba colour{100, 130, 61, 200};
    for (int bpp : {24, 32}) {
        Bitmap source(MakeBitmap(16, 2, bpp, [&](int, int) { return colour; }));
        Bitmap pixels(Image::DitherTo16Bits(source.get()));
        ASSERT_TRUE(pixels);
        for (int x = 0; x < 16; ++x) {
            const int at = 15 - x;
            // The bottom source row is the picture's last: the last row in memory.
            const uint16_t word = WordAt(pixels.get(), x, 1);
            uint16_t expected;
            if (bpp == 24) {
                expected = uint16_t(std::min(31, (colour.r + D2[at] / 32) >> 3) << 11 |
                                    std::min(63, (colour.g + D1[at] / 64) >> 2) << 5 |
                                    std::min(31, (colour.b + D0[at] / 32) >> 3));
            } else {
                expected = uint16_t(std::min(15, (colour.r + D2[at] / 16) >> 4) << 12 |
                                    std::min(15, (colour.g + D1[at] / 16) >> 4) << 8 |
                                    std::min(15, (colour.b + D0[at] / 16) >> 4) << 4 |
                                    std::min(15, (colour.a + D0[at] / 16) >> 4));
            }
            EXPECT_EQ(word, expected) << bpp << " bits, column " << x;
        }
    }
}

TEST(TextureRules, TopRowFirstInMemory) {
    Bitmap source(MakeBitmap(4, 4, 24, [](int, int y) {
        return y == 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    }));
    Bitmap pixels(Image::DitherTo16Bits(source.get()));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(WordAt(pixels.get(), 0, 0), 0xF800);
    EXPECT_EQ(WordAt(pixels.get(), 0, 1), 0x001F);
    EXPECT_EQ(WordAt(pixels.get(), 0, 3), 0x001F);
}

}  // namespace
