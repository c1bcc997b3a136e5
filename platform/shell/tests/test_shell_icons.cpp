#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/icon_pictures.h"
#include "platform/shell_icons.h"
#include "platform/testing/crafted_pictures.h"

namespace {

using namespace platform::testing;

constexpr uint32_t kRed = 0xFFFF0000;

// A bottom-up 32-bit DIB section with the colour masks, selected into a
// memory context.
struct Surface {
    explicit Surface(int side) : side(side) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), side, side, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
        const DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
        std::memcpy(info.bmiColors, masks, sizeof masks);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        SelectObject(dc, bitmap);
    }
    ~Surface() {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // Row y counted from the top.
    uint32_t At(int x, int y) const { return bits[(side - 1 - y) * side + x]; }
    void Fill(uint32_t value) { std::fill(bits, bits + side * side, value); }

    int side;
    HDC dc;
    HBITMAP bitmap;
    uint32_t* bits = nullptr;
};

TEST(ShellIcons, AFileShowsThePictureBesideItAndAShortcutItsTargets) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(WriteIconPicture(u"\\Windows\\calc.png", PlainIcon(2, 2, kRed)));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Calc.lnk", "\"\\Windows\\calc.exe\" -x"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Start Menu\\Other.lnk", "\\Windows\\other.exe"));
    ASSERT_TRUE(WriteIconPicture(u"\\Windows\\Start Menu\\Other.png", PlainIcon(2, 2, kRed)));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\broken.png", "not a picture"));
    const struct {
        const char16_t* path;
        bool icon;
    } cases[] = {
        {u"\\Windows\\calc.exe", true},
        {u"\\Windows\\calc", true},
        {u"\\Windows\\Start Menu\\Calc.lnk", true},
        // A shortcut's icon is its target's, never the picture beside it.
        {u"\\Windows\\Start Menu\\Other.lnk", false},
        {u"\\Windows\\none.exe", false},
        {u"\\Windows\\broken.exe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        SHFILEINFO info{};
        const DWORD_PTR found = SHGetFileInfo(c.path, 0, &info, sizeof info, SHGFI_ICON);
        EXPECT_EQ(found != 0, c.icon);
        EXPECT_EQ(info.hIcon != nullptr, c.icon);
        platform::IconPixels pixels;
        if (c.icon) {
            ASSERT_TRUE(platform::ReadStoredIcon(info.hIcon, pixels));
            EXPECT_EQ(pixels.pixels, PlainIcon(2, 2, kRed).pixels);
            EXPECT_TRUE(DestroyIcon(info.hIcon));
        }
    }
    SHFILEINFO info{};
    EXPECT_EQ(SHGetFileInfo(u"\\Windows\\calc.exe", 0, &info, sizeof info, SHGFI_ICON | 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A JPEG picture gives the icon FreeImage's loader made of it, and none of
// its Exif blocks reaches a decoder: FreeImage's own Exif reader reads these
// out of bounds. The formats whose FreeImage loaders hand such a block to it
// give no icon.
TEST(ShellIcons, APicturesExifBlocksReachNoDecoder) {
    platform::ScopedDeviceRoot root;
    const std::string plain = PlainJpeg(6, 4);
    const platform::IconPixels expected = DecodedByFreeImage(plain);
    ASSERT_EQ(expected.pixels.size(), 6u * 4u);
    const std::string thumbnail = PlainJpeg(4, 3);
    const std::string poisoned = WrappingThumbnailSegment();
    struct Case {
        std::string name;
        std::string bytes;
        bool shown;
    };
    std::vector<Case> cases = {
        {"plain", plain, true},
        {"a thumbnail past the end of the address space", WithSegments(plain, poisoned), true},
        {"a good Exif block and a poisoned second one",
         WithSegments(plain, ExifThumbnailSegment(kExifThumbnailAt, static_cast<uint32_t>(thumbnail.size()),
                                                  thumbnail) +
                                 poisoned),
         true},
    };
    for (CraftedFile& file : CraftedContainers()) cases.push_back({file.name, std::move(file.bytes), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\app.png", c.bytes));
        SHFILEINFO info{};
        const bool shown = SHGetFileInfo(u"\\Windows\\app.exe", 0, &info, sizeof info, SHGFI_ICON) != 0;
        ASSERT_EQ(shown, c.shown);
        if (!shown) continue;
        platform::IconPixels pixels;
        ASSERT_TRUE(platform::ReadStoredIcon(info.hIcon, pixels));
        EXPECT_EQ(pixels.width, 6);
        EXPECT_EQ(pixels.height, 4);
        EXPECT_EQ(pixels.pixels, expected.pixels);
        EXPECT_TRUE(DestroyIcon(info.hIcon));
    }
}

TEST(ShellIcons, DrawsTheMaskTheColoursAndBlendsScaled) {
    platform::ScopedDeviceRoot root;
    platform::IconPixels picture = PlainIcon(2, 2, kRed, true);
    picture.pixels[0] = 0x80FFFFFF;  // half-transparent white, top left
    HICON icon = platform::CreateStoredIcon(picture);
    ASSERT_NE(icon, nullptr);
    Surface surface(4);

    ASSERT_TRUE(DrawIconEx(surface.dc, 0, 0, icon, 4, 4, 0, nullptr, DI_MASK));
    EXPECT_EQ(surface.At(0, 0), 0u);
    EXPECT_EQ(surface.At(1, 3), 0u);
    EXPECT_EQ(surface.At(2, 0), 0x00FFFFFFu);
    EXPECT_EQ(surface.At(3, 3), 0x00FFFFFFu);

    surface.Fill(0xFF000000);
    ASSERT_TRUE(DrawIconEx(surface.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_EQ(surface.At(0, 0), 0x00808080u);  // blended over black
    EXPECT_EQ(surface.At(0, 1), 0x00FF0000u);
    EXPECT_EQ(surface.At(1, 1), 0u);           // transparent: what was there, top byte cleared
    EXPECT_EQ(surface.At(2, 2), 0xFF000000u);  // outside the icon's own size

    // Clipped at the edges; an unknown icon or a context without a bitmap draws nothing.
    EXPECT_TRUE(DrawIconEx(surface.dc, 3, 3, icon, 4, 4, 0, nullptr, DI_NORMAL));
    HDC bare = CreateCompatibleDC(nullptr);
    EXPECT_FALSE(DrawIconEx(bare, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    DeleteDC(bare);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DrawIconEx(surface.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 64);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 64);
}

}  // namespace
