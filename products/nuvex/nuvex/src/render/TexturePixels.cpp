/*
 * Converts a FreeImage bitmap into dithered 16-bit pixels that OpenGL ES can take directly.
 * MakeTexturePixels scales the picture, brings it to 24 or 32 bits and passes it to
 * DitherTo16Bits, whose result it returns along with the matching GL format and type. The depth
 * reached before dithering decides the layout: 24 bits give 5-6-5 and 32 bits give 4-4-4-4.
 * Intermediate bitmaps are freed on every return path, and the caller's own bitmap is only read.
 */
#include <FreeImage.h>
#include <GLES/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "nuvex/Image.h"

namespace nuvex {

namespace {

// Lets unique_ptr free bitmaps through FreeImage, which allocated them, on early returns too.
struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using BitmapPtr = std::unique_ptr<FIBITMAP, BitmapDeleter>;

constexpr int kDitherSide = 16;

// Ordered-dither thresholds, each a 16 x 16 permutation of 0 ... 255, indexed
// by ((width - 1 - x) mod 16) + 16 * (y mod 16) with y counted from the
// bottom row. Matrix 0 serves blue and alpha, matrix 1 green, matrix 2 red.
constexpr uint8_t kDither[3][kDitherSide * kDitherSide] = {
    {
        192, 11,  183, 125, 26,  145, 44,  244, 8,   168, 139, 38,  174, 27,  141, 43,  190, 63,  223, 95,
        199, 71,  231, 103, 193, 65,  225, 97,  201, 73,  233, 105, 47,  172, 14,  142, 55,  181, 22,  151,
        49,  175, 16,  144, 57,  184, 24,  153, 239, 111, 207, 79,  248, 119, 215, 87,  241, 113, 209, 81,
        250, 121, 217, 89,  9,   136, 41,  167, 2,   130, 34,  161, 12,  138, 45,  170, 4,   132, 36,  163,
        203, 75,  235, 107, 195, 67,  227, 99,  205, 77,  237, 109, 197, 69,  229, 101, 59,  186, 28,  155,
        51,  177, 18,  147, 61,  188, 30,  157, 53,  179, 20,  149, 252, 123, 219, 91,  243, 115, 211, 83,
        254, 126, 221, 93,  246, 117, 213, 85,  1,   129, 33,  160, 7,   135, 40,  166, 0,   128, 32,  159,
        6,   134, 39,  165, 194, 66,  226, 98,  202, 74,  234, 106, 191, 64,  224, 96,  200, 72,  232, 104,
        50,  176, 17,  146, 58,  185, 25,  154, 48,  173, 15,  143, 56,  182, 23,  152, 242, 114, 210, 82,
        251, 122, 218, 90,  240, 112, 208, 80,  249, 120, 216, 88,  13,  140, 46,  171, 5,   133, 37,  164,
        10,  137, 42,  169, 3,   131, 35,  162, 206, 78,  238, 110, 198, 70,  230, 102, 204, 76,  236, 108,
        196, 68,  228, 100, 62,  189, 31,  158, 54,  180, 21,  150, 60,  187, 29,  156, 52,  178, 19,  148,
        255, 127, 222, 94,  247, 118, 214, 86,  253, 124, 220, 92,  245, 116, 212, 84,
    },
    {
        184, 63,  169, 99,  204, 70,  111, 179, 62,  231, 101, 206, 132, 85,  237, 109, 66,  230, 102, 190,
        58,  224, 94,  198, 68,  233, 104, 188, 56,  222, 92,  196, 178, 20,  149, 42,  172, 14,  143, 50,
        181, 22,  151, 40,  170, 12,  141, 48,  120, 214, 83,  242, 114, 208, 77,  250, 122, 216, 86,  240,
        112, 205, 75,  248, 130, 30,  159, 10,  139, 38,  167, 4,   133, 32,  161, 8,   137, 36,  165, 2,
        60,  226, 96,  202, 73,  238, 108, 194, 64,  228, 98,  200, 71,  235, 106, 192, 174, 16,  145, 54,
        186, 26,  155, 46,  176, 18,  147, 52,  183, 24,  153, 44,  116, 210, 79,  254, 126, 220, 90,  246,
        118, 212, 81,  252, 124, 218, 88,  244, 136, 35,  164, 0,   128, 28,  157, 6,   135, 34,  163, 1,
        129, 29,  158, 7,   69,  234, 105, 189, 57,  223, 93,  197, 67,  232, 103, 191, 59,  225, 95,  199,
        182, 23,  152, 41,  171, 13,  142, 49,  180, 21,  150, 43,  173, 15,  144, 51,  123, 217, 87,  241,
        113, 207, 76,  249, 121, 215, 84,  243, 115, 209, 78,  251, 134, 33,  162, 9,   138, 37,  166, 3,
        131, 31,  160, 11,  140, 39,  168, 5,   65,  229, 100, 201, 72,  236, 107, 193, 61,  227, 97,  203,
        74,  239, 110, 195, 177, 19,  148, 53,  185, 25,  154, 45,  175, 17,  146, 55,  187, 27,  156, 47,
        119, 213, 82,  253, 125, 219, 89,  245, 117, 211, 80,  255, 127, 221, 91,  247,
    },
    {
        23,  233, 121, 159, 89,  149, 46,  82,  157, 122, 24,  150, 52,  226, 61,  143, 224, 97,  200, 71,
        234, 105, 190, 60,  222, 95,  198, 69,  231, 103, 192, 63,  14,  144, 54,  184, 22,  154, 42,  174,
        12,  141, 51,  182, 20,  152, 44,  176, 208, 79,  250, 123, 216, 88,  240, 111, 206, 77,  248, 119,
        214, 86,  242, 113, 40,  172, 4,   133, 34,  166, 8,   137, 38,  170, 2,   131, 32,  164, 10,  139,
        238, 109, 196, 67,  229, 101, 202, 73,  236, 107, 194, 65,  227, 99,  204, 75,  28,  160, 49,  180,
        18,  148, 56,  186, 26,  156, 47,  178, 16,  146, 58,  188, 220, 93,  246, 117, 212, 84,  252, 125,
        218, 91,  244, 115, 210, 81,  254, 127, 30,  162, 6,   135, 36,  168, 1,   130, 31,  163, 7,   136,
        37,  169, 0,   129, 223, 96,  199, 70,  232, 104, 193, 64,  225, 98,  201, 72,  235, 106, 191, 62,
        13,  142, 53,  183, 21,  153, 45,  177, 15,  145, 55,  185, 25,  155, 43,  175, 207, 78,  249, 120,
        215, 87,  243, 114, 209, 80,  251, 124, 217, 90,  241, 112, 39,  171, 3,   132, 33,  165, 11,  140,
        41,  173, 5,   134, 35,  167, 9,   138, 237, 108, 195, 66,  228, 100, 205, 76,  239, 110, 197, 68,
        230, 102, 203, 74,  27,  158, 48,  179, 17,  147, 59,  189, 29,  161, 50,  181, 19,  151, 57,  187,
        219, 92,  245, 116, 211, 83,  255, 128, 221, 94,  247, 118, 213, 85,  253, 126,
    },
};

// FreeImage_Allocate takes masks for three colours only. Alpha gets the low four bits that these
// masks leave free.
constexpr unsigned kRGBA4444Red = 0xF000;
constexpr unsigned kRGBA4444Green = 0x0F00;
constexpr unsigned kRGBA4444Blue = 0x00F0;

// A channel of c with threshold d, cut to `bits` bits.
inline unsigned Dither(unsigned c, unsigned d, int bits) {
    // The number of low bits that are dropped: 4 for a 4-bit channel, 3 for 5 bits, 2 for 6.
    const unsigned shift = 8u - static_cast<unsigned>(bits);
    const unsigned most = (1u << bits) - 1u;
    // The threshold is reduced to the range of the dropped bits, so it can raise the result by one
    // step at most. At 4 bits c = 100 gives 6 with d = 11 (100 + 0) and 7 with d = 192 (100 + 12 =
    // 112); a quarter of the thresholds reach 7, which averages to 100 / 16 = 6.25. The clamp is
    // for bright values: 250 + 12 = 262 would give 16, which needs a fifth bit.
    return std::min(most, (c + (d >> (8u - shift))) >> shift);
}

}  // namespace

FIBITMAP* Image::DitherTo16Bits(FIBITMAP* bitmap) {
    // Image types such as FIT_RGB16 are refused here because the loop below reads one byte per
    // channel.
    if (!bitmap || !FreeImage_HasPixels(bitmap) || FreeImage_GetImageType(bitmap) != FIT_BITMAP)
        return nullptr;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (bpp != 24 && bpp != 32) return nullptr;
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    const bool alpha = bpp == 32;
    BitmapPtr out(alpha ? FreeImage_Allocate(width, height, 16, kRGBA4444Red, kRGBA4444Green, kRGBA4444Blue)
                        : FreeImage_Allocate(width, height, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK,
                                             FI16_565_BLUE_MASK));
    if (!out) return nullptr;
    const int bytes = static_cast<int>(bpp / 8);
    for (int y = 0; y < height; ++y) {
        const BYTE* source = FreeImage_GetScanLine(bitmap, y);
        // The picture's top row (FreeImage's last) becomes the first in memory.
        BYTE* target = FreeImage_GetScanLine(out.get(), height - 1 - y);
        const int thresholdRow = kDitherSide * (y % kDitherSide);
        for (int x = 0; x < width; ++x) {
            const BYTE* pixel = source + x * bytes;
            // Columns count from the right edge: in a picture 20 wide, x = 0 uses column 19 % 16 =
            // 3 and x = 19 uses column 0. x stays below width, so the remainder is not negative
            // and the index stays within 0 ... 255.
            const int at = (width - 1 - x) % kDitherSide + thresholdRow;
            const unsigned d0 = kDither[0][at];
            const unsigned d1 = kDither[1][at];
            const unsigned d2 = kDither[2][at];
            uint16_t packed;
            if (alpha) {
                // With thresholds of 0, red 255, green 128, blue 0 and alpha 255 pack to 0xF80F.
                // Alpha 0 stays 0 and 255 stays 15 under any threshold, so dithering puts no
                // speckles into fully clear or fully opaque areas.
                packed = static_cast<uint16_t>(
                    Dither(pixel[FI_RGBA_RED], d2, 4) << 12 | Dither(pixel[FI_RGBA_GREEN], d1, 4) << 8 |
                    Dither(pixel[FI_RGBA_BLUE], d0, 4) << 4 | Dither(pixel[FI_RGBA_ALPHA], d0, 4));
            } else {
                // Green has six bits and the others five: with thresholds of 0, red 255, green 128
                // and blue 0 give 31, 32 and 0, packed as 0xFC00.
                packed = static_cast<uint16_t>(Dither(pixel[FI_RGBA_RED], d2, 5) << 11 |
                                               Dither(pixel[FI_RGBA_GREEN], d1, 6) << 5 |
                                               Dither(pixel[FI_RGBA_BLUE], d0, 5));
            }
            // The word is stored in the host's byte order, which is how GL reads the packed 16-bit
            // types.
            std::memcpy(target + x * 2, &packed, sizeof packed);
        }
    }
    // Ownership passes to the caller; until here an early exit would have freed the bitmap.
    return out.release();
}

FIBITMAP* Image::MakeTexturePixels(FIBITMAP* bitmap, unsigned* format, unsigned* type) {
    // format and type are written only on success, so after a null return they hold what the
    // caller put there.
    if (!bitmap || !FreeImage_HasPixels(bitmap) || !format || !type) return nullptr;
    const int width = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int height = static_cast<int>(FreeImage_GetHeight(bitmap));
    // The limit comes before the rounding, and each side is treated on its own, so the picture's
    // proportions may change. The texture coordinates 0 ... 1 still span the whole picture.
    const int textureWidth = NextPowerTwo(std::min(width, kMaxTextureSize));
    const int textureHeight = NextPowerTwo(std::min(height, kMaxTextureSize));

    // source follows the latest stage and owns nothing. The smart pointers for the stages live at
    // function scope because source may still point into one of them when the dithering runs.
    FIBITMAP* source = bitmap;
    BitmapPtr scaled;
    if (textureWidth != width || textureHeight != height) {
        scaled.reset(FreeImage_Rescale(bitmap, textureWidth, textureHeight, FILTER_BILINEAR));
        if (!scaled) return nullptr;
        source = scaled.get();
    }
    // Pixel types other than ordinary bitmaps (16 bits a channel, floating
    // point) become ordinary bitmaps first, so that they can be converted.
    BitmapPtr standard;
    if (FreeImage_GetImageType(source) != FIT_BITMAP) {
        // TRUE asks for samples to be scaled linearly into 0 ... 255 instead of being rounded and
        // clamped.
        standard.reset(FreeImage_ConvertToStandardType(source, TRUE));
        if (!standard) return nullptr;
        source = standard.get();
    }
    BitmapPtr converted;
    // Read only now, since the conversion above can change the depth.
    const unsigned bpp = FreeImage_GetBPP(source);
    if (bpp != 24 && bpp != 32) {
        // Bitmaps of lower depth, such as palette images, go to 32 bits only if they carry
        // transparency, and otherwise keep the finer colour steps of 5-6-5. A bitmap already at 32
        // bits skips this test and ends as 4-4-4-4 even when it is fully opaque.
        converted.reset(FreeImage_IsTransparent(source) ? FreeImage_ConvertTo32Bits(source)
                                                        : FreeImage_ConvertTo24Bits(source));
        if (!converted) return nullptr;
        source = converted.get();
    }
    FIBITMAP* pixels = DitherTo16Bits(source);
    if (!pixels) return nullptr;
    // Has to follow the same rule as DitherTo16Bits; a different choice would make GL misread the
    // packed words.
    const bool alpha = FreeImage_GetBPP(source) == 32;
    *format = alpha ? GL_RGBA : GL_RGB;
    *type = alpha ? GL_UNSIGNED_SHORT_4_4_4_4 : GL_UNSIGNED_SHORT_5_6_5;
    return pixels;
}

}  // namespace nuvex
