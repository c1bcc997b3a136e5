#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/gdi.h"
#include "platform/icon_pictures.h"
#include "platform/shell_icons.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/crafted_pictures.h"
#include "veltra/testing/Wait.h"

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

    // Its next line of output, without the line's end; what came of it when
    // none came within the bound that ends a hung test.
    std::string Line() {
        std::string line;
        char c = 0;
        pollfd output{m_output, POLLIN, 0};
        while (m_output >= 0 &&
               poll(&output, 1, static_cast<int>(veltra::testing::kHangBoundMilliseconds)) == 1 &&
               read(m_output, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Stops it (SIGSTOP); true once it is stopped.
    bool Stop() {
        int status = 0;
        return kill(m_pid, SIGSTOP) == 0 && waitpid(m_pid, &status, WUNTRACED) == m_pid && WIFSTOPPED(status);
    }
    void Send(int signal) { kill(m_pid, signal); }
    // Whether it is stopped still: it has neither gone on nor ended.
    bool Stopped() {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(m_pid), &info, WCONTINUED | WEXITED | WNOHANG | WNOWAIT) ==
                   0 &&
               info.si_pid == 0;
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
        if (name != "." && name != ".." && name.size() > suffix.size() &&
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
    // So for a row of every kind of alpha, four opaque and four clear ones
    // together too, over a surface of many colours.
    constexpr uint32_t kAlphas[] = {0,   1,   2, 127, 128, 129, 200, 254, 255, 255,
                                    255, 255, 0, 0,   0,   0,   64,  255, 0,   77};
    constexpr int kRow = static_cast<int>(std::size(kAlphas));
    platform::IconPixels row = PlainIcon(kRow, 1, kRed);
    for (int i = 0; i < kRow; ++i) row.pixels[i] = kAlphas[i] << 24 | (i * 0x2F1D0Bu & 0x00FFFFFFu);
    HICON wide = platform::CreateStoredIcon(row);
    ASSERT_NE(wide, nullptr);
    Surface under(kRow), drawn(kRow), both(kRow), bothMask(kRow);
    for (int i = 0; i < kRow; ++i)
        under.bits[(kRow - 1) * kRow + i] = 0xFF000000u | (i * 0x0B3D61u & 0x00FFFFFFu);
    std::copy(under.bits, under.bits + kRow * kRow, drawn.bits);
    std::copy(under.bits, under.bits + kRow * kRow, both.bits);
    ASSERT_TRUE(DrawIconEx(drawn.dc, 0, 0, wide, 0, 0, 0, nullptr, DI_NORMAL));
    ASSERT_TRUE(platform::DrawIconMaskAndColor(wide, 0, 0, bothMask.bitmap, both.bitmap));
    for (int i = 0; i < kRow; ++i) {
        SCOPED_TRACE(i);
        uint32_t expected = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t a = kAlphas[i];
            const uint32_t channel =
                ((row.pixels[i] >> shift & 0xFF) * a + (under.At(i, 0) >> shift & 0xFF) * (255 - a) + 127) /
                255;
            expected |= channel << shift;
        }
        EXPECT_EQ(drawn.At(i, 0), expected);
        EXPECT_EQ(both.At(i, 0), expected);
        EXPECT_EQ(bothMask.At(i, 0), kAlphas[i] < 128 ? 0x00FFFFFFu : 0u);
    }
    EXPECT_TRUE(DestroyIcon(wide));
    Surface smaller(4);
    EXPECT_FALSE(platform::DrawIconMaskAndColor(icon, 0, 0, smaller.bitmap, color.bitmap));
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(platform::DrawIconMaskAndColor(icon, 0, 0, color.bitmap, color.bitmap));
}

// A picture larger than a system icon gives the icon DrawIconEx draws of it
// at the system icon's size (nearest pixel: column x width / 64), and no
// larger icon is made.
TEST(ShellIcons, APictureLargerThanASystemIconGivesItsIconAtTheIconsSize) {
    platform::ScopedDeviceRoot root;
    platform::IconPixels picture = PlainIcon(100, 70, kRed);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = 0xFF000000u | static_cast<uint32_t>(i);
    ASSERT_TRUE(WriteIconPicture(u"\\Windows\\big.png", picture));
    HICON icon = ShellIcon(u"\\Windows\\big.exe");
    ASSERT_NE(icon, nullptr);
    platform::IconPixels pixels;
    ASSERT_TRUE(platform::ReadStoredIcon(icon, pixels));
    ASSERT_EQ(pixels.width, 64);
    ASSERT_EQ(pixels.height, 64);
    Surface drawn(64);
    ASSERT_TRUE(DrawIconEx(drawn.dc, 0, 0, icon, 64, 64, 0, nullptr, DI_NORMAL));
    int wrong = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint32_t expected = picture.pixels[static_cast<size_t>(y * 70 / 64 * 100 + x * 100 / 64)];
            wrong += pixels.pixels[static_cast<size_t>(y * 64 + x)] != expected;
            wrong += drawn.At(x, y) != (expected & 0x00FFFFFFu);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(DestroyIcon(icon));

    EXPECT_EQ(platform::CreateStoredIcon(PlainIcon(65, 1, kRed)), nullptr);
    EXPECT_EQ(platform::CreateStoredIcon(PlainIcon(1, 65, kRed)), nullptr);
    HICON largest = platform::CreateStoredIcon(PlainIcon(64, 64, kRed));
    ASSERT_NE(largest, nullptr);
    EXPECT_TRUE(DestroyIcon(largest));
}

// Icons are kept 1,024 to a file: once every icon of a block is destroyed,
// nothing of it is left in the store.
TEST(ShellIcons, DestroyedIconsLeaveNoFileBehind) {
    platform::ScopedDeviceRoot root;
    std::vector<HICON> icons;
    for (int i = 0; i < 3000; ++i) icons.push_back(platform::CreateStoredIcon(PlainIcon(2, 2, kRed)));
    ASSERT_EQ(std::count(icons.begin(), icons.end(), nullptr), 0);
    const size_t files = StoreFiles("").size();
    EXPECT_LE(files, 4u);
    for (HICON icon : icons) EXPECT_TRUE(DestroyIcon(icon));
    // The counter, and the block this process goes on filling.
    EXPECT_EQ(StoreFiles("").size(), 2u);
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

// Calc's picture on the device, an icon of it made here, and what that
// icon draws.
struct CalcIcon {
    CalcIcon()
        : picture(WriteCalcPicture()), own(ShellIcon(u"\\Windows\\calc.exe")), drawn(DrawnPixels(own)) {}
    // The pixels and the drawing as the icon peer prints them.
    std::string Printed() const { return Hex(picture.pixels) + "| " + Hex(drawn); }

    const platform::IconPixels picture;
    const HICON own;
    const std::vector<uint32_t> drawn;
};

// The icon peer holding calc's icons, and the handles it printed: one kept,
// one destroyed there, one kept.
struct HeldIcons {
    HeldIcons() : holder("hold", "\\Windows\\calc.exe") {
        unsigned numbers[3] = {};
        int ended = 0;
        whole = std::sscanf(holder.Line().c_str(), "%u %u %u %d", &numbers[0], &numbers[1], &numbers[2],
                            &ended) == 4 &&
                ended == 1;
        kept = reinterpret_cast<HICON>(uintptr_t{numbers[0]});
        destroyed = reinterpret_cast<HICON>(uintptr_t{numbers[1]});
        orphan = reinterpret_cast<HICON>(uintptr_t{numbers[2]});
    }

    Peer holder;
    bool whole = false;
    HICON kept = nullptr;
    HICON destroyed = nullptr;
    HICON orphan = nullptr;
};

// A file's icon is every process's from the moment it is made: another
// process reads and draws the same pixels without this one doing anything for
// it, and nothing of it is left once it is destroyed. Icons are kept without a
// file of their own, and a store emptied meanwhile is made anew.
TEST(ShellIcons, AnIconIsEveryProcesssFromTheMomentItIsMade) {
    platform::ScopedDeviceRoot root;
    const CalcIcon calc;
    ASSERT_FALSE(calc.drawn.empty());
    const size_t files = StoreFiles("").size();
    std::vector<HICON> more;
    for (int i = 0; i < 20; ++i) more.push_back(ShellIcon(u"\\Windows\\calc.exe"));
    EXPECT_EQ(StoreFiles("").size(), files);

    Peer reader("read", Number(calc.own));
    EXPECT_EQ(reader.Line(), calc.Printed());
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_EQ(DrawnPixels(calc.own), calc.drawn);
    EXPECT_TRUE(DestroyIcon(calc.own));
    // A later icon may take a destroyed one's place.
    const platform::IconPixels blue = PlainIcon(4, 4, kBlue);
    HICON later = platform::CreateStoredIcon(blue);
    Peer late("read", Number(calc.own));
    EXPECT_EQ(late.Line(), "none");
    Peer laterReader("read", Number(later));
    EXPECT_EQ(laterReader.Line(), Hex(blue.pixels) + "| " + Hex(DrawnPixels(later)));
    EXPECT_TRUE(DestroyIcon(later));
    for (HICON icon : more) EXPECT_TRUE(DestroyIcon(icon));

    // So is one made here after the store was emptied.
    std::filesystem::remove_all(platform::DeviceSystemPath("icons"));
    HICON anew = ShellIcon(u"\\Windows\\calc.exe");
    Peer again("read", Number(anew));
    EXPECT_EQ(again.Line(), calc.Printed());
    EXPECT_TRUE(DestroyIcon(anew));
}

// This process draws, reads and destroys another's icons, and they outlive it
// however it ends, killed before anyone asked for them or ended normally, as
// the build before kept every icon until DestroyIcon.
TEST(ShellIcons, AnotherProcesssIconsDrawHereAndOutliveItHoweverItEnds) {
    platform::ScopedDeviceRoot root;
    const CalcIcon calc;
    ASSERT_FALSE(calc.drawn.empty());
    HeldIcons held;
    ASSERT_TRUE(held.whole);
    EXPECT_NE(held.kept, calc.own);
    held.holder.Kill();
    platform::IconPixels pixels;
    for (HICON icon : {held.kept, held.orphan}) {
        ASSERT_TRUE(platform::ReadStoredIcon(icon, pixels));
        EXPECT_EQ(pixels.width, calc.picture.width);
        EXPECT_EQ(pixels.height, calc.picture.height);
        EXPECT_EQ(pixels.pixels, calc.picture.pixels);
        EXPECT_EQ(DrawnPixels(icon), calc.drawn);
    }
    EXPECT_TRUE(DrawnPixels(held.destroyed).empty());
    EXPECT_FALSE(DestroyIcon(held.destroyed));
    EXPECT_TRUE(DestroyIcon(held.kept));
    EXPECT_FALSE(DestroyIcon(held.kept));
    EXPECT_TRUE(DrawnPixels(held.kept).empty());
    EXPECT_FALSE(platform::ReadStoredIcon(held.kept, pixels));
    Peer late("read", Number(held.orphan));
    EXPECT_EQ(late.Line(), calc.Printed());
    EXPECT_TRUE(DestroyIcon(held.orphan));

    Peer leaver("leave", "\\Windows\\calc.exe");
    const HICON left = HandleOf(leaver.Line());
    ASSERT_EQ(leaver.Wait(), 0);
    ASSERT_TRUE(platform::ReadStoredIcon(left, pixels));
    EXPECT_EQ(pixels.pixels, calc.picture.pixels);
    EXPECT_EQ(DrawnPixels(left), calc.drawn);
    EXPECT_TRUE(DestroyIcon(left));
    EXPECT_TRUE(DestroyIcon(calc.own));
}

// A stopped maker costs a reader nothing: while it stays stopped another
// process reads and draws its icons, and so does this one.
TEST(ShellIcons, AStoppedMakersIconsAreReadWithoutIt) {
    platform::ScopedDeviceRoot root;
    const CalcIcon calc;
    ASSERT_FALSE(calc.drawn.empty());
    HeldIcons held;
    ASSERT_TRUE(held.whole);
    ASSERT_TRUE(held.holder.Stop());

    Peer reader("read", Number(held.kept));
    EXPECT_EQ(reader.Line(), calc.Printed());
    EXPECT_EQ(reader.Wait(), 0);
    platform::IconPixels pixels;
    ASSERT_TRUE(platform::ReadStoredIcon(held.orphan, pixels));
    EXPECT_EQ(pixels.pixels, calc.picture.pixels);
    EXPECT_EQ(DrawnPixels(held.orphan), calc.drawn);
    EXPECT_TRUE(DestroyIcon(held.orphan));
    EXPECT_TRUE(held.holder.Stopped());
    EXPECT_TRUE(DestroyIcon(calc.own));
}

// A maker that ends while another process asks for its icon: the answer is
// the icon, every time.
TEST(ShellIcons, AnIconIsReadWholeWhileItsMakerEnds) {
    platform::ScopedDeviceRoot root;
    const platform::IconPixels picture = WriteCalcPicture();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        Peer leaver("leave", "\\Windows\\calc.exe");
        const HICON left = HandleOf(leaver.Line());
        platform::IconPixels pixels;
        EXPECT_TRUE(platform::ReadStoredIcon(left, pixels));
        EXPECT_EQ(pixels.pixels, picture.pixels);
        EXPECT_EQ(leaver.Wait(), 0);
        EXPECT_TRUE(DestroyIcon(left));
    }
}

// Of two processes destroying one icon at once, the icon's maker and
// another, only one succeeds, and every icon is destroyed by one of them:
// from the same moment on, the other process destroys the maker's icons from
// the last on and the maker from the first on, until each has tried them
// all, so that the two meet at an icon in each round.
TEST(ShellIcons, OfTwoProcessesDestroyingAnIconAtOnceOneSucceeds) {
    platform::ScopedDeviceRoot root;
    WriteCalcPicture();
    // The icons of every round in the block the maker fills.
    constexpr int kRounds = 50;
    constexpr int kIcons = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<HICON> icons;
        for (int i = 0; i < kIcons; ++i) icons.push_back(ShellIcon(u"\\Windows\\calc.exe"));
        ASSERT_EQ(Number(icons.back()), std::to_string(std::stoul(Number(icons.front())) + kIcons - 1));
        Peer other("destroy", Number(icons.back()) + "-" + Number(icons.front()));
        ASSERT_EQ(other.Line(), "go");
        std::string mine;
        for (HICON icon : icons) mine += DestroyIcon(icon) ? '1' : '0';
        const std::string theirs = other.Line();
        ASSERT_EQ(theirs.size(), mine.size());
        for (size_t i = 0; i < mine.size(); ++i) EXPECT_NE(mine[i], theirs[i]) << "icon " << i;
        EXPECT_EQ(other.Wait(), 0);
    }
}

// An icon file as the build before wrote them (its size as two 32-bit words,
// then the pixels) under the id, with the counter of ids past it.
void WriteOldIconFile(uint32_t id, uint32_t width, uint32_t height, size_t pixels) {
    const std::string folder = platform::DeviceSystemPath("icons");
    mkdir(folder.c_str(), 0700);
    std::string bytes(8 + pixels * 4, '\x7f');
    std::memcpy(&bytes[0], &width, 4);
    std::memcpy(&bytes[4], &height, 4);
    std::ofstream(folder + "/" + std::to_string(id) + ".icon", std::ios::binary) << bytes;
    uint32_t last = 0;
    std::ifstream(folder + "/next", std::ios::binary).read(reinterpret_cast<char*>(&last), sizeof last);
    last = std::max(last, id);
    std::ofstream(folder + "/next", std::ios::binary)
        .write(reinterpret_cast<const char*>(&last), sizeof last);
}

// Icon data that claims more pixels than it holds, or an icon larger than the
// system's icons, is refused before anything is allocated for its pixels, by
// ReadStoredIcon, DrawIconEx and DrawIconMaskAndColor in another process: no
// more than 64 MB of memory is touched on the way.
TEST(ShellIcons, DamagedIconDataIsRefusedBeforeItsPixelsAreAllocated) {
    platform::ScopedDeviceRoot root;
    const struct {
        const char* name;
        uint32_t width, height;
        size_t pixels;
        bool read;
    } cases[] = {
        {"16 bytes claiming 32,768 x 32,768", 32768, 32768, 2, false},
        {"2 x 2 claimed, 3 pixels held", 2, 2, 3, false},
        {"65 x 1, whole", 65, 1, 65, false},
        {"1 x 65, whole", 1, 65, 65, false},
        {"64 x 64, whole", 64, 64, 64 * 64, true},
        {"2 x 2, whole", 2, 2, 4, true},
    };
    constexpr long kLimitKilobytes = 64 * 1024;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t id = static_cast<uint32_t>(&c - cases) + 1;
        WriteOldIconFile(id, c.width, c.height, c.pixels);
        Peer reader("damaged", std::to_string(id));
        int read = -1, drawn = -1, both = -1;
        long grown = -1;
        ASSERT_EQ(std::sscanf(reader.Line().c_str(), "%d %d %d %ld", &read, &drawn, &both, &grown), 4);
        EXPECT_EQ(read, c.read ? 1 : 0);
        EXPECT_EQ(drawn, c.read ? 1 : 0);
        EXPECT_EQ(both, c.read ? 1 : 0);
        EXPECT_LT(grown, kLimitKilobytes);
    }

    // An icon made here whose pixels were cut short: the store's one file
    // beside the counter and the old icon files.
    const CalcIcon calc;
    ASSERT_NE(calc.own, nullptr);
    const std::vector<std::string> old = StoreFiles(".icon");
    std::vector<std::string> made;
    for (const std::string& name : StoreFiles("")) {
        if (name != "next" && std::find(old.begin(), old.end(), name) == old.end()) made.push_back(name);
    }
    ASSERT_EQ(made.size(), 1u);
    const std::string file = platform::DeviceSystemPath("icons") + "/" + made[0];
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    ASSERT_EQ(truncate(file.c_str(), info.st_size - 4), 0);
    Peer reader("damaged", Number(calc.own));
    EXPECT_EQ(reader.Line().substr(0, 6), "0 0 0 ");
    EXPECT_TRUE(DestroyIcon(calc.own));
}

// The file of the block that holds the icon: the store names it by the
// block's first id, 1,024 ids a block.
std::string BlockFileOf(HICON icon) {
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(icon));
    return platform::DeviceSystemPath("icons") + "/" + std::to_string((id - 1) / 1024 * 1024 + 1) + ".icons";
}

// Runs body(report) in a child process whose icon store lies on a small file
// system of its own (a tmpfs in a mount namespace of the child's own), filled
// up once `before` has run there. The child's first report is 0, or the
// error number that kept it from making such a file system; `ended` tells
// whether it ended normally.
std::vector<int64_t> OnAFullDisk(const std::function<void()>& before,
                                 const std::function<void(const ChildProcess::Report&)>& body, bool* ended) {
    const std::string store = platform::DeviceSystemPath("icons");
    std::filesystem::create_directories(store);
    ChildProcess child([&](const ChildProcess::Report& report) {
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream out(file);
            out << text;
            return static_cast<bool>(out.flush());
        };
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/uid_map", "0 " + uid + " 1") || !put("/proc/self/gid_map", "0 " + gid + " 1") ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", store.c_str(), "tmpfs", 0, "size=64k") != 0) {
            report(errno ? errno : EINVAL);
            return;
        }
        before();
        struct statvfs disk {};
        const int filler = open((store + "/filler").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        int failed = statvfs(store.c_str(), &disk) != 0 || filler < 0 ? errno : 0;
        if (!failed && disk.f_bavail > 0)
            failed = posix_fallocate(filler, 0, static_cast<off_t>(disk.f_bavail * disk.f_frsize));
        if (filler >= 0) close(filler);
        report(failed);
        if (!failed) body(report);
    });
    return child.Wait(ended);
}

// On a full disk every call that makes an icon answers null (and the shell's
// file icon none) and the process goes on, whether the store was empty or
// held an icon already. An icon made there is read and destroyed whole.
TEST(ShellIcons, AFullDiskMakesNoIconAndEndsNoProcess) {
    platform::ScopedDeviceRoot root;
    const platform::IconPixels dot = PlainIcon(1, 1, kRed);
    ASSERT_TRUE(WriteIconPicture(u"\\Windows\\calc.png", dot));
    constexpr int kCalls = 1100;
    const struct {
        const char* name;
        bool made;
    } cases[] = {{"an empty store", false}, {"a store holding an icon", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ended = false;
        const std::vector<int64_t> reports = OnAFullDisk(
            [&] {
                if (c.made) platform::CreateStoredIcon(dot);
            },
            [&](const ChildProcess::Report& report) {
                std::vector<HICON> made;
                int refused = 0;
                for (int i = 0; i < kCalls; ++i) {
                    const HICON icon =
                        i % 2 ? platform::CreateStoredIcon(dot) : ShellIcon(u"\\Windows\\calc.exe");
                    if (icon)
                        made.push_back(icon);
                    else
                        ++refused;
                }
                int whole = 0;
                for (HICON icon : made) {
                    platform::IconPixels pixels;
                    whole += platform::ReadStoredIcon(icon, pixels) && pixels.pixels == dot.pixels &&
                             DestroyIcon(icon);
                }
                report(refused);
                report(static_cast<int64_t>(made.size()) - whole);
            },
            &ended);
        ASSERT_FALSE(reports.empty());
        if (reports[0] != 0)
            GTEST_SKIP() << "no small file system of its own here: "
                         << std::strerror(static_cast<int>(reports[0]));
        EXPECT_TRUE(ended);
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[2], 0);  // made, but not read or destroyed whole
        if (c.made) {
            EXPECT_GT(reports[1], 0);
        } else {
            EXPECT_EQ(reports[1], kCalls);
        }
    }
}

// Another process cuts the block file of a process's icons short, to nothing
// or within its index: that process reads, draws and destroys them as
// damaged icons, not found, and ends normally, and so does its exit.
TEST(ShellIcons, ABlockFileCutShortIsDamageAndEndsNoProcess) {
    platform::ScopedDeviceRoot root;
    WriteCalcPicture();
    for (const off_t cut : {0, 4096}) {
        SCOPED_TRACE(cut);
        Peer maker("cut", "\\Windows\\calc.exe");
        unsigned first = 0, last = 0;
        ASSERT_EQ(std::sscanf(maker.Line().c_str(), "%u %u", &first, &last), 2);
        ASSERT_EQ(last - first, 300u);
        const std::string block = BlockFileOf(HandleOf(std::to_string(first)));
        ASSERT_EQ(truncate(block.c_str(), cut), 0);
        maker.Send(SIGUSR1);
        const std::string firstTaken = maker.Line();
        EXPECT_EQ(maker.Line(), "0 0 0 0");  // the icon past the cut
        if (cut == 0) {
            EXPECT_EQ(firstTaken, "0 0 0 0");
        }
        EXPECT_EQ(maker.Wait(), 0);
        platform::IconPixels pixels;
        EXPECT_FALSE(platform::ReadStoredIcon(HandleOf(std::to_string(last)), pixels));
    }
}

// A FIFO, a device or a folder at an icon's file's name, the block's or an
// old icon's, is no icon: refused at once, never waited on, and left there.
TEST(ShellIcons, OnlyARegularFileIsAnIconsFile) {
    platform::ScopedDeviceRoot root;
    const std::string store = platform::DeviceSystemPath("icons");
    std::filesystem::create_directories(store);
    const struct {
        const char* name;
        uint32_t id;
        const char* file;
        mode_t type;
    } cases[] = {
        {"a FIFO at a block's name", 5000, "4097.icons", S_IFIFO},
        {"a FIFO at an old icon's name", 6000, "6000.icon", S_IFIFO},
        {"a folder at a block's name", 7000, "6145.icons", S_IFDIR},
        {"a folder at an old icon's name", 8000, "8000.icon", S_IFDIR},
        {"a device at a block's name", 9000, "8193.icons", S_IFCHR},
        {"a device at an old icon's name", 10000, "10000.icon", S_IFCHR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = store + "/" + c.file;
        const int made = c.type == S_IFDIR
                             ? mkdir(path.c_str(), 0700)
                             : mknod(path.c_str(), c.type | 0600, c.type == S_IFCHR ? makedev(1, 3) : 0);
        if (made != 0 && c.type == S_IFCHR) continue;  // no devices made here
        ASSERT_EQ(made, 0);
        Peer reader("damaged", std::to_string(c.id));
        EXPECT_EQ(reader.Line().substr(0, 6), "0 0 0 ");
        EXPECT_FALSE(DestroyIcon(HandleOf(std::to_string(c.id))));
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
    }
}

// A maker killed holds its block no more: the block's file goes with the
// last of its icons, destroyed by another process, as it goes with the last
// icon of a maker that ended normally; and with none left, it goes when
// another process takes a block.
TEST(ShellIcons, AKilledMakersBlockGoesWithItsLastIcon) {
    platform::ScopedDeviceRoot root;
    WriteCalcPicture();
    HeldIcons held;
    ASSERT_TRUE(held.whole);
    const std::string block = BlockFileOf(held.kept);
    ASSERT_EQ(BlockFileOf(held.orphan), block);
    held.holder.Kill();
    EXPECT_TRUE(DestroyIcon(held.kept));
    EXPECT_TRUE(std::filesystem::exists(block));
    EXPECT_TRUE(DestroyIcon(held.orphan));
    EXPECT_FALSE(std::filesystem::exists(block));

    Peer leaver("leave", "\\Windows\\calc.exe");
    const unsigned last = std::strtoul(leaver.Line().c_str(), nullptr, 10);
    ASSERT_EQ(leaver.Wait(), 0);
    const std::string left = BlockFileOf(HandleOf(std::to_string(last)));
    for (unsigned id = last - 99; id <= last; ++id) EXPECT_TRUE(DestroyIcon(HandleOf(std::to_string(id))));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(StoreFiles(".icons").size(), 0u);

    // A maker whose icons were all destroyed while it lived keeps its block,
    // where it may add more; killed then, it leaves the block to the next
    // process that takes one.
    HeldIcons emptied;
    ASSERT_TRUE(emptied.whole);
    const std::string kept = BlockFileOf(emptied.kept);
    EXPECT_TRUE(DestroyIcon(emptied.kept));
    EXPECT_TRUE(DestroyIcon(emptied.orphan));
    EXPECT_TRUE(std::filesystem::exists(kept));
    emptied.holder.Kill();
    const HICON mine = platform::CreateStoredIcon(PlainIcon(2, 2, kRed));
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(std::filesystem::exists(kept));
    EXPECT_TRUE(DestroyIcon(mine));
}

// One of the icon store's locks held by another process of the device while
// it changes the store, and kept (the process stopped there by a debugger,
// say): here an open file description of this process's own holds it, as
// that process's would. A block file's index lock is a write lock of its byte
// at 2^32 + 1, past any byte the file holds; the counter of ids ("next" in
// the store's folder) is locked whole with flock.
class HeldLock {
public:
    enum Kind { kIndex, kCounter };

    HeldLock(const std::string& file, Kind kind)
        : m_fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd < 0) return;
        if (kind == kCounter) {
            m_held = flock(m_fd, LOCK_EX | LOCK_NB) == 0;
            return;
        }
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = (off_t{1} << 32) + 1;
        range.l_len = 1;
        m_held = fcntl(m_fd, F_OFD_SETLK, &range) == 0;
    }
    ~HeldLock() { LetGo(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool Held() const { return m_held; }
    void LetGo() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        m_held = false;
    }

private:
    int m_fd;
    bool m_held = false;
};

// While another process holds the index of an icon's block for longer than
// the store waits (2 seconds, as for a store in use), DestroyIcon answers
// FALSE with ERROR_LOCK_VIOLATION, whether the icon is the destroying
// process's own or another's; the icon stays, read by every process, and once
// the index is let go DestroyIcon ends it.
TEST(ShellIcons, ADestroyWhileAnotherProcessHoldsTheIndexIsRefusedAndTheIconStays) {
    platform::ScopedDeviceRoot root;
    const platform::IconPixels picture = WriteCalcPicture();
    const struct {
        const char* name;
        bool byItsMaker;
    } cases[] = {
        {"its maker destroying it", true},
        {"another process destroying it", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Peer> maker;
        HICON icon = nullptr;
        if (c.byItsMaker) {
            maker.emplace("ends", "\\Windows\\calc.exe");
            icon = HandleOf(maker->Line());
        } else {
            icon = ShellIcon(u"\\Windows\\calc.exe");
        }
        ASSERT_NE(icon, nullptr);
        // What DestroyIcon answers there, as the icon peer prints it.
        const auto destroy = [&] {
            if (c.byItsMaker) {
                maker->Send(SIGUSR1);
                return maker->Line();
            }
            Peer other("end", Number(icon));
            return other.Line();
        };
        HeldLock index(BlockFileOf(icon), HeldLock::kIndex);
        ASSERT_TRUE(index.Held());
        ASSERT_EQ(destroy(), "0 " + std::to_string(ERROR_LOCK_VIOLATION));
        platform::IconPixels pixels;
        ASSERT_TRUE(platform::ReadStoredIcon(icon, pixels));
        EXPECT_EQ(pixels.pixels, picture.pixels);
        Peer reader("read", Number(icon));
        EXPECT_EQ(reader.Line().substr(0, Hex(picture.pixels).size()), Hex(picture.pixels));
        index.LetGo();
        EXPECT_EQ(destroy(), "1");
        EXPECT_FALSE(platform::ReadStoredIcon(icon, pixels));
    }
}

// While another process holds the counter of ids for longer than the store
// waits, an add that must take a block of ids answers null, and its process
// goes on; once the counter is let go, an add takes its block.
TEST(ShellIcons, AnAddWhileAnotherProcessHoldsTheCounterAnswersNull) {
    platform::ScopedDeviceRoot root;
    WriteCalcPicture();
    const std::string store = platform::DeviceSystemPath("icons");
    std::filesystem::create_directories(store);
    HeldLock counter(store + "/next", HeldLock::kCounter);
    ASSERT_TRUE(counter.Held());
    Peer refused("make", "\\Windows\\calc.exe");
    ASSERT_EQ(refused.Line(), "0");
    EXPECT_EQ(refused.Wait(), 0);
    EXPECT_EQ(StoreFiles(".icons").size(), 0u);
    counter.LetGo();
    Peer maker("make", "\\Windows\\calc.exe");
    const HICON made = HandleOf(maker.Line());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(DestroyIcon(made));
}

// A block without a maker and without an icon whose index another process
// holds is left to a later maker: its maker, ending normally meanwhile, ends
// all the same; an add that takes a block passes it by; the first add after
// the index is let go removes it.
TEST(ShellIcons, ABlockWhoseIndexIsHeldIsLeftToALaterMaker) {
    platform::ScopedDeviceRoot root;
    WriteCalcPicture();
    const struct {
        const char* name;
        bool killed;
    } cases[] = {
        {"its maker ending normally while the index is held", false},
        {"its maker killed after its icons were destroyed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string block;
        std::optional<HeldLock> index;
        if (c.killed) {
            HeldIcons emptied;
            ASSERT_TRUE(emptied.whole);
            block = BlockFileOf(emptied.kept);
            EXPECT_TRUE(DestroyIcon(emptied.kept));
            EXPECT_TRUE(DestroyIcon(emptied.orphan));
            emptied.holder.Kill();
            index.emplace(block, HeldLock::kIndex);
        } else {
            Peer ender("exit", "\\Windows\\calc.exe");
            const HICON emptied = HandleOf(ender.Line());
            ASSERT_NE(emptied, nullptr);
            block = BlockFileOf(emptied);
            index.emplace(block, HeldLock::kIndex);
            ASSERT_TRUE(index->Held());
            ender.Send(SIGUSR1);
            ASSERT_EQ(ender.Line(), "ended");
            EXPECT_EQ(ender.Wait(), 0);
        }
        ASSERT_TRUE(index->Held());
        EXPECT_TRUE(std::filesystem::exists(block));

        Peer passing("make", "\\Windows\\calc.exe");
        const HICON passed = HandleOf(passing.Line());
        ASSERT_NE(passed, nullptr);
        EXPECT_NE(BlockFileOf(passed), block);
        EXPECT_TRUE(std::filesystem::exists(block));

        index->LetGo();
        Peer later("make", "\\Windows\\calc.exe");
        const HICON last = HandleOf(later.Line());
        ASSERT_NE(last, nullptr);
        EXPECT_FALSE(std::filesystem::exists(block));
        EXPECT_TRUE(DestroyIcon(passed));
        EXPECT_TRUE(DestroyIcon(last));
    }
}

}  // namespace
