// Test support for the camera album: the file and image service's fixture
// (a fresh device root, the test thread as the UI thread, a service host),
// the album's folders, JPEGs made at test time with Exif data spliced in,
// media lists and what a thumbnail BMP holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/crafted_pictures.h"
#include "support/io_test.h"

namespace album_test {

inline constexpr char16_t kPictures[] = u"\\My Documents\\My Pictures";

// A JPEG of the size: the top half red, the bottom half blue; with `noise`
// every pixel differs (so that the file is large).
std::string MakeJpeg(int width, int height, bool noise = false);
// A JPEG of one colour.
std::string MakeSolidJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue);
// The JPEG with an Exif block after its start (the orientation, a thumbnail).
using platform::testing::WithExif;
// APP2 segments of `bytes` bytes in all (at least 4), as a large colour
// profile or further metadata take in a camera's JPEG.
std::string LargeSegments(size_t bytes);
void WriteFile(std::u16string_view path, const std::string& bytes);
// UTF-16LE bytes of the text, as the media list holds them.
std::string Utf16Le(std::u16string_view text);
void WriteMediaList(std::u16string_view text);

// A 16-bit BMP file as the album builds them.
struct Bmp {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> pixels;  // top row first
    uint16_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// False when the bytes are not such a file.
bool ReadBmp(const std::vector<uint8_t>& file, Bmp& bmp);

// Red, green and blue of a 5-6-5 pixel, each 0 to 255.
struct Colour {
    int r, g, b;
};
Colour Split565(uint16_t pixel);
bool IsRed(uint16_t pixel);
bool IsBlue(uint16_t pixel);

class AlbumTest : public io_test::IoTest {
protected:
    void SetUp() override;
};

}  // namespace album_test
