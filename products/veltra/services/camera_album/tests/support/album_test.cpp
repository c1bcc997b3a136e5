/*
 * Makes the inputs the album tests feed in and reads back the thumbnails they get. Pictures are
 * painted pixel by pixel, encoded as JPEG and returned as byte strings, so a test can splice or
 * cut them before writing them to the device. In the other direction a BMP's bytes become 5-6-5
 * pixels, which are judged red or blue with some tolerance. The fixture's set-up makes the folders
 * the tests write into.
 */
#include "support/album_test.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>

#include "platform/device.h"
#include "support/render_test.h"

namespace album_test {

namespace {

std::string Encode(int width, int height, const std::function<render_test::Rgba(int, int)>& paint) {
    FIBITMAP* bitmap = render_test::MakeBitmap(width, height, 24, paint);
    const std::string bytes = render_test::Encode(bitmap, FIF_JPEG, 95);
    FreeImage_Unload(bitmap);
    return bytes;
}

void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace

std::string MakeJpeg(int width, int height, bool noise) {
    return Encode(width, height, [&](int x, int y) {
        if (noise) {
            // The colour depends on the coordinates alone, so each run makes the same picture, yet
            // it varies enough that JPEG compresses it poorly.
            const uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
            return render_test::Rgba{static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                                     static_cast<uint8_t>(h >> 16), 255};
        }
        return y < height / 2 ? render_test::Rgba{255, 0, 0, 255} : render_test::Rgba{0, 0, 255, 255};
    });
}

std::string MakeSolidJpeg(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    return Encode(width, height, [&](int, int) { return render_test::Rgba{red, green, blue, 255}; });
}

std::string LargeSegments(size_t bytes) {
    std::string segments;
    for (size_t left = bytes; left > 0;) {
        // A segment's length counts its own two bytes, at most 65535; the
        // last one keeps at least its marker and length.
        size_t size = std::min<size_t>(left, 2 + 65535);
        // A rest of 1 to 3 bytes could not hold a marker and a length, so this segment gives up 4.
        // With 65538 left, size drops from 65537 to 65533 and the last segment gets 5 bytes.
        if (left - size > 0 && left - size < 4) size -= 4;
        const size_t length = size - 2;
        segments += "\xFF\xE2";
        segments += static_cast<char>(length >> 8);
        segments += static_cast<char>(length & 0xFF);
        segments.append(length - 2, static_cast<char>('a' + segments.size() % 26));
        left -= size;
    }
    return segments;
}

void WriteFile(std::u16string_view path, const std::string& bytes) {
    ASSERT_TRUE(platform::WriteDeviceFile(path, bytes));
}

std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) Put16(bytes, unit);
    return bytes;
}

void WriteMediaList(std::u16string_view text) {
    WriteFile(u"\\Application Data\\NTQ\\NTQ ALBUM\\PZ_MediaList.db", Utf16Le(text));
}

bool ReadBmp(const std::vector<uint8_t>& file, Bmp& bmp) {
    if (file.size() < 66 || file[0] != 'B' || file[1] != 'M') return false;
    const auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
    };
    bmp.width = static_cast<int>(u32(18));
    bmp.height = static_cast<int>(u32(22));
    const size_t rowBytes = static_cast<size_t>(bmp.width) * 2;
    // 66 is 14 bytes of file header, 40 of info header and 12 of colour masks. The exact match
    // keeps the row reads below inside the file; it also refuses rows padded to four bytes.
    if (file.size() != 66 + rowBytes * bmp.height) return false;
    bmp.pixels.resize(static_cast<size_t>(bmp.width) * bmp.height);
    for (int y = 0; y < bmp.height; ++y) {
        // Rows stand bottom-up.
        const uint8_t* row = file.data() + 66 + (bmp.height - 1 - y) * rowBytes;
        for (int x = 0; x < bmp.width; ++x)
            bmp.pixels[static_cast<size_t>(y) * bmp.width + x] =
                static_cast<uint16_t>(row[x * 2] | row[x * 2 + 1] << 8);
    }
    return true;
}

Colour Split565(uint16_t pixel) {
    return {(pixel >> 11) * 255 / 31, ((pixel >> 5) & 0x3F) * 255 / 63, (pixel & 0x1F) * 255 / 31};
}

bool IsRed(uint16_t pixel) {
    const Colour c = Split565(pixel);
    // The limits leave room for JPEG loss and 5-6-5 rounding: red needs at least 25 of 31, as 25 *
    // 255 / 31 is 205.
    return c.r > 200 && c.g < 60 && c.b < 60;
}

bool IsBlue(uint16_t pixel) {
    const Colour c = Split565(pixel);
    return c.b > 200 && c.r < 60 && c.g < 60;
}

void AlbumTest::SetUp() {
    IoTest::SetUp();
    // Parents come before their children, as CreateDirectory makes one level at a time.
    for (const char16_t* folder : {u"\\My Documents", kPictures, u"\\Application Data",
                                   u"\\Application Data\\NTQ", u"\\Application Data\\NTQ\\NTQ ALBUM"})
        ASSERT_TRUE(CreateDirectory(folder, nullptr));
}

}  // namespace album_test
