#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/icon_pictures.h"
#include "platform/shell_icons.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/crafted_pictures.h"

namespace {

using namespace platform::testing;

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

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

    std::vector<uint32_t> Pixels() const { return std::vector<uint32_t>(bits, bits + side * side); }

    int side;
    HDC dc;
    HBITMAP bitmap;
    uint32_t* bits = nullptr;
};

// Another process of the device running the icon peer with a command.
class Peer {
public:
    Peer(const std::string& command, const std::string& argument) {
        m_pid = platform::testing::StartOnDeviceRoot(ICON_PEER_PATH, {command, argument}, &m_output);
    }
    ~Peer() { Kill(); }

    pid_t Pid() const { return m_pid; }
    // Its next line of output, without the line's end.
    std::string Line() {
        std::string line;
        char c = 0;
        while (m_output >= 0 && read(m_output, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    // Its exit status, once it has ended by itself.
    int Wait() {
        const int status = platform::testing::WaitForExit(m_pid);
        m_pid = -1;
        return status;
    }
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            platform::testing::WaitForExit(m_pid);
        }
        if (m_output >= 0) close(m_output);
        m_pid = -1;
        m_output = -1;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
};

std::string Number(HICON icon) {
    return std::to_string(reinterpret_cast<uintptr_t>(icon));
}

HICON HandleOf(const std::string& number) {
    return reinterpret_cast<HICON>(static_cast<uintptr_t>(std::strtoul(number.c_str(), nullptr, 10)));
}

// The pixels as the peer prints them.
std::string Hex(const std::vector<uint32_t>& pixels) {
    std::string text;
    char word[16];
    for (uint32_t pixel : pixels) {
        std::snprintf(word, sizeof word, "%08x ", pixel);
        text += word;
    }
    return text;
}

HICON ShellIcon(const char16_t* path) {
    SHFILEINFO info{};
    return SHGetFileInfo(path, 0, &info, sizeof info, SHGFI_ICON) ? info.hIcon : nullptr;
}

// The names in the icon store's folder that end with the suffix.
std::vector<std::string> StoreFiles(const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = opendir(platform::DeviceSystemPath("icons").c_str());
    while (const dirent* entry = dir ? readdir(dir) : nullptr) {
        const std::string name = entry->d_name;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    if (dir) closedir(dir);
    return names;
}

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

// DrawIconMaskAndColor draws what DrawIconEx draws with DI_MASK and with
// DI_NORMAL, whatever the scale and whatever the colour surface held.
TEST(ShellIcons, TheMaskAndTheColoursDrawnAtOnceAreWhatDrawIconExDraws) {
    platform::ScopedDeviceRoot root;
    platform::IconPixels picture = PlainIcon(3, 2, kRed, true);
    picture.pixels[0] = 0x80FFFFFF;
    picture.pixels[3] = 0x7F00FF00;
    HICON icon = platform::CreateStoredIcon(picture);
    ASSERT_NE(icon, nullptr);
    for (const int size : {0, 4, 5}) {
        SCOPED_TRACE(size);
        Surface mask(5), color(5), expectedMask(5), expectedColor(5);
        color.Fill(0xFF336699);
        expectedColor.Fill(0xFF336699);
        ASSERT_TRUE(platform::DrawIconMaskAndColor(icon, size, size, mask.bitmap, color.bitmap));
        ASSERT_TRUE(DrawIconEx(expectedMask.dc, 0, 0, icon, size, size, 0, nullptr, DI_MASK));
        ASSERT_TRUE(DrawIconEx(expectedColor.dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(mask.Pixels(), expectedMask.Pixels());
        EXPECT_EQ(color.Pixels(), expectedColor.Pixels());
    }
    // Each channel (s x alpha + t x (255 - alpha) + 127) / 255, as ever.
    Surface color(5), mask(5);
    color.Fill(0xFF336699);
    ASSERT_TRUE(platform::DrawIconMaskAndColor(icon, 0, 0, mask.bitmap, color.bitmap));
    EXPECT_EQ(color.At(0, 0), 0x0099B3CCu);
    EXPECT_EQ(color.At(0, 1), 0x001AB24Du);
    EXPECT_EQ(color.At(1, 0), 0x00336699u);
    EXPECT_EQ(mask.At(0, 0), 0u);
    EXPECT_EQ(mask.At(0, 1), 0x00FFFFFFu);
    Surface smaller(4);
    EXPECT_FALSE(platform::DrawIconMaskAndColor(icon, 0, 0, smaller.bitmap, color.bitmap));
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(platform::DrawIconMaskAndColor(icon, 0, 0, color.bitmap, color.bitmap));
}

// Handles of two device roots may be the same number: each names its own
// root's icon there.
TEST(ShellIcons, EachDeviceRootKeepsItsOwnIcons) {
    platform::ScopedDeviceRoot first;
    ASSERT_TRUE(WriteIconPicture(u"\\Windows\\calc.png", PlainIcon(2, 2, kRed)));
    HICON red = ShellIcon(u"\\Windows\\calc.exe");
    ASSERT_NE(red, nullptr);
    platform::IconPixels pixels;
    {
        platform::ScopedDeviceRoot second;
        ASSERT_TRUE(WriteIconPicture(u"\\Windows\\calc.png", PlainIcon(2, 2, kBlue)));
        HICON blue = ShellIcon(u"\\Windows\\calc.exe");
        ASSERT_NE(blue, nullptr);
        ASSERT_TRUE(platform::ReadStoredIcon(blue, pixels));
        EXPECT_EQ(pixels.pixels, PlainIcon(2, 2, kBlue).pixels);
        EXPECT_TRUE(DestroyIcon(blue));
    }
    ASSERT_TRUE(platform::ReadStoredIcon(red, pixels));
    EXPECT_EQ(pixels.pixels, PlainIcon(2, 2, kRed).pixels);
    EXPECT_TRUE(DestroyIcon(red));
}

// The picture of "\\Windows\\calc.exe" for the tests across processes: half
// clear, one pixel half transparent.
platform::IconPixels WriteCalcPicture() {
    platform::IconPixels picture = PlainIcon(4, 4, kRed, true);
    picture.pixels[5] = 0x80FFFFFF;
    EXPECT_TRUE(WriteIconPicture(u"\\Windows\\calc.png", picture));
    return picture;
}

// What DrawIconEx draws of the icon on a zeroed surface of its size.
std::vector<uint32_t> DrawnPixels(HICON icon) {
    Surface drawn(4);
    return DrawIconEx(drawn.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL) ? drawn.Pixels()
                                                                         : std::vector<uint32_t>();
}

// A file's icon stays in the process that asked the shell for it until
// another process asks for its handle; from then on it is kept in the store,
// which every process reads, and it draws the same pixels everywhere.
TEST(ShellIcons, AnIconIsKeptWhereEveryProcessCanReadItOnlyOnceAnotherAsksForIt) {
    platform::ScopedDeviceRoot root;
    const platform::IconPixels picture = WriteCalcPicture();
    HICON own = ShellIcon(u"\\Windows\\calc.exe");
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(StoreFiles(".icon").empty());
    const std::vector<uint32_t> expected = DrawnPixels(own);
    ASSERT_FALSE(expected.empty());

    Peer reader("read", Number(own));
    EXPECT_EQ(reader.Line(), Hex(picture.pixels) + "| " + Hex(expected));
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_EQ(StoreFiles(".icon").size(), 1u);
    EXPECT_EQ(DrawnPixels(own), expected);
    EXPECT_TRUE(DestroyIcon(own));
    EXPECT_TRUE(StoreFiles(".icon").empty());
    Peer late("read", Number(own));
    EXPECT_EQ(late.Line(), "none");
}

// This process draws, reads and destroys another's icons. One destroyed
// there, or held by a process that was killed, names nothing; what a process
// still held when it ended normally stays. A process that ends takes its
// socket with it, or the first to find it refused does.
TEST(ShellIcons, AnotherProcesssIconsDrawHereAndOutliveItOnlyWhenItEndsNormally) {
    platform::ScopedDeviceRoot root;
    const platform::IconPixels picture = WriteCalcPicture();
    HICON own = ShellIcon(u"\\Windows\\calc.exe");
    const std::vector<uint32_t> expected = DrawnPixels(own);
    ASSERT_FALSE(expected.empty());
    auto listening = [](pid_t process) {
        const std::vector<std::string> sockets = StoreFiles(".sock");
        return std::find(sockets.begin(), sockets.end(), std::to_string(process) + ".sock") != sockets.end();
    };

    Peer holder("hold", "\\Windows\\calc.exe");
    char kept[16] = {}, destroyed[16] = {}, orphan[16] = {};
    int ended = 0;
    ASSERT_EQ(std::sscanf(holder.Line().c_str(), "%15s %15s %15s %d", kept, destroyed, orphan, &ended), 4);
    ASSERT_EQ(ended, 1);
    EXPECT_NE(HandleOf(kept), own);
    EXPECT_EQ(DrawnPixels(HandleOf(kept)), expected);
    platform::IconPixels pixels;
    ASSERT_TRUE(platform::ReadStoredIcon(HandleOf(kept), pixels));
    EXPECT_EQ(pixels.pixels, picture.pixels);
    EXPECT_TRUE(DrawnPixels(HandleOf(destroyed)).empty());
    EXPECT_TRUE(DestroyIcon(HandleOf(kept)));
    EXPECT_FALSE(DestroyIcon(HandleOf(kept)));
    EXPECT_TRUE(DrawnPixels(HandleOf(kept)).empty());
    const pid_t holdersId = holder.Pid();
    EXPECT_TRUE(listening(holdersId));
    holder.Kill();
    EXPECT_FALSE(platform::ReadStoredIcon(HandleOf(orphan), pixels));
    EXPECT_FALSE(listening(holdersId));

    Peer leaver("leave", "\\Windows\\calc.exe");
    const HICON left = HandleOf(leaver.Line());
    const pid_t leaversId = leaver.Pid();
    ASSERT_EQ(leaver.Wait(), 0);
    EXPECT_FALSE(listening(leaversId));
    ASSERT_TRUE(platform::ReadStoredIcon(left, pixels));
    EXPECT_EQ(pixels.pixels, picture.pixels);
    EXPECT_EQ(DrawnPixels(left), expected);
    EXPECT_TRUE(DestroyIcon(left));
    EXPECT_TRUE(DestroyIcon(own));
}

}  // namespace
