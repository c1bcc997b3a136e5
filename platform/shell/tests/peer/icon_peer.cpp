// A second process for the icon tests (the root comes from
// VELTRA_DEVICE_ROOT). Commands, each answering on one line:
//   read <handle>   the icon's pixels as ReadStoredIcon gives them and as
//                   DrawIconEx draws them on a zeroed surface of its size, in
//                   hexadecimal, or "none"
//   hold <path>     the handles of three icons of the path's file: one kept,
//                   one destroyed, one kept; then waits to be killed
//   leave <path>    the handle of the last of 100 icons of the path's file;
//                   then ends normally, holding them all still
//   damaged <handle> whether ReadStoredIcon reads the icon, DrawIconEx draws
//                   it and DrawIconMaskAndColor draws it (1 or 0 each), and by
//                   how many kilobytes they raised the process's peak
//                   resident size
//   cut <path>      the handles of the first and the last of 301 icons of the
//                   path's file; then, once sent SIGUSR1, for each of the two
//                   whether ReadStoredIcon, DrawIconEx, DrawIconMaskAndColor
//                   and DestroyIcon take it (1 or 0 each, a line each); then
//                   ends normally
//   destroy <from>-<to>  "go", then at once destroys the icons of the handles from
//                   `from` to `to` in turn (down when `to` is the lower) and
//                   prints whether each DestroyIcon succeeded (a 1 or a 0
//                   each, the lowest handle's first)
//   make <path>     the handle of an icon of the path's file, 0 for none; then
//                   ends normally
//   end <handle>    what DestroyIcon answers for the handle: 1, or 0 and the
//                   error
//   ends <path>     the handle of an icon of the path's file; then, each time
//                   it is sent SIGUSR1, what DestroyIcon answers for it (as
//                   `end` prints it), until it is destroyed; then ends normally
//   exit <path>     the handle of an icon of the path's file, destroyed at
//                   once; then, once sent SIGUSR1, ends normally, and prints
//                   "ended" once the icon store has let go of its block
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/shell_icons.h"
#include "platform/utf.h"

namespace {

unsigned Number(HICON icon) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(icon));
}

HICON ShellIcon(const char* path) {
    SHFILEINFO info{};
    return SHGetFileInfo(platform::Utf8ToUtf16(path).c_str(), 0, &info, sizeof info, SHGFI_ICON) ? info.hIcon
                                                                                                 : nullptr;
}

void Print(const std::vector<uint32_t>& pixels) {
    for (uint32_t pixel : pixels) std::printf("%08x ", pixel);
}

// A zeroed bottom-up 32-bit DIB section with the colour masks.
HBITMAP Section(int width, int height, uint32_t** bits) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
    const DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::memcpy(info.bmiColors, masks, sizeof masks);
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(bits), nullptr, 0);
}

// What DrawIconEx draws of the icon on a zeroed 32-bit surface of its size.
std::vector<uint32_t> Drawn(HICON icon, const platform::IconPixels& own) {
    HDC dc = CreateCompatibleDC(nullptr);
    uint32_t* bits = nullptr;
    HBITMAP bitmap = Section(own.width, own.height, &bits);
    SelectObject(dc, bitmap);
    std::vector<uint32_t> pixels;
    if (DrawIconEx(dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL))
        pixels.assign(bits, bits + static_cast<size_t>(own.width) * own.height);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return pixels;
}

int Read(HICON icon) {
    platform::IconPixels pixels;
    if (!platform::ReadStoredIcon(icon, pixels)) {
        std::printf("none\n");
        return 0;
    }
    Print(pixels.pixels);
    std::printf("| ");
    Print(Drawn(icon, pixels));
    std::printf("\n");
    return 0;
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Whether ReadStoredIcon reads the icon, DrawIconEx draws it and
// DrawIconMaskAndColor draws it, printed as "1 0 1 " say.
void PrintTaken(HICON icon) {
    platform::IconPixels sized{1, 1, {0}};
    platform::IconPixels pixels;
    const bool read = platform::ReadStoredIcon(icon, pixels);
    const bool drawn = !Drawn(icon, sized).empty();
    uint32_t* bits = nullptr;
    HBITMAP mask = Section(1, 1, &bits);
    HBITMAP color = Section(1, 1, &bits);
    const bool both = platform::DrawIconMaskAndColor(icon, 1, 1, mask, color);
    DeleteObject(mask);
    DeleteObject(color);
    std::printf("%d %d %d ", read ? 1 : 0, drawn ? 1 : 0, both ? 1 : 0);
}

int Damaged(HICON icon) {
    const long before = PeakKilobytes();
    PrintTaken(icon);
    std::printf("%ld\n", PeakKilobytes() - before);
    return 0;
}

// What DestroyIcon answers for the icon, printed as "1" or "0 <error>".
bool PrintDestroyed(HICON icon) {
    const BOOL destroyed = DestroyIcon(icon);
    if (destroyed) {
        std::printf("1\n");
    } else {
        std::printf("0 %u\n", static_cast<unsigned>(GetLastError()));
    }
    std::fflush(stdout);
    return destroyed;
}

// Blocks SIGUSR1, so that one sent early waits for sigwait.
sigset_t UserSignal() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int Cut(const char* path) {
    const sigset_t signals = UserSignal();
    constexpr int kIcons = 301;
    HICON icons[kIcons] = {};
    for (HICON& icon : icons) icon = ShellIcon(path);
    std::printf("%u %u\n", Number(icons[0]), Number(icons[kIcons - 1]));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    for (HICON icon : {icons[0], icons[kIcons - 1]}) {
        PrintTaken(icon);
        std::printf("%d\n", DestroyIcon(icon) ? 1 : 0);
    }
    std::fflush(stdout);
    return 0;
}

int Ends(const char* path) {
    const sigset_t signals = UserSignal();
    HICON icon = ShellIcon(path);
    std::printf("%u\n", Number(icon));
    std::fflush(stdout);
    if (!icon) return 1;
    for (;;) {
        int signal = 0;
        sigwait(&signals, &signal);
        if (PrintDestroyed(icon)) return 0;
    }
}

void PrintEnded() {
    std::printf("ended\n");
    std::fflush(stdout);
}

int Exit(const char* path) {
    // Exit handlers run last registered first: this one runs after the one
    // the icon store registers with its first icon.
    std::atexit(&PrintEnded);
    const sigset_t signals = UserSignal();
    HICON icon = ShellIcon(path);
    const bool destroyed = DestroyIcon(icon);
    std::printf("%u\n", destroyed ? Number(icon) : 0u);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    return destroyed ? 0 : 1;
}

int Destroy(unsigned from, unsigned to) {
    const unsigned lowest = std::min(from, to);
    std::string taken(std::max(from, to) - lowest + 1, '0');
    // A handle that names no icon readies what the first destroy would.
    DestroyIcon(reinterpret_cast<HICON>(uintptr_t{UINT32_MAX}));
    std::printf("go\n");
    std::fflush(stdout);
    for (unsigned id = from;; id = from < to ? id + 1 : id - 1) {
        if (DestroyIcon(reinterpret_cast<HICON>(uintptr_t{id}))) taken[id - lowest] = '1';
        if (id == to) break;
    }
    std::printf("%s\n", taken.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string command = argv[1];
    if (command == "read") return Read(reinterpret_cast<HICON>(std::strtoul(argv[2], nullptr, 10)));
    if (command == "damaged") return Damaged(reinterpret_cast<HICON>(std::strtoul(argv[2], nullptr, 10)));
    if (command == "cut") return Cut(argv[2]);
    if (command == "ends") return Ends(argv[2]);
    if (command == "exit") return Exit(argv[2]);
    if (command == "end") {
        PrintDestroyed(reinterpret_cast<HICON>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (command == "make") {
        std::printf("%u\n", Number(ShellIcon(argv[2])));
        std::fflush(stdout);
        return 0;
    }
    if (command == "destroy") {
        char* rest = nullptr;
        const unsigned long from = std::strtoul(argv[2], &rest, 10);
        if (*rest != '-') return 2;
        return Destroy(static_cast<unsigned>(from),
                       static_cast<unsigned>(std::strtoul(rest + 1, nullptr, 10)));
    }
    if (command == "leave") {
        HICON icon = nullptr;
        for (int i = 0; i < 100; ++i) icon = ShellIcon(argv[2]);
        std::printf("%u\n", Number(icon));
        std::fflush(stdout);
        return icon ? 0 : 1;
    }
    if (command != "hold") return 2;
    HICON kept = ShellIcon(argv[2]);
    HICON destroyed = ShellIcon(argv[2]);
    const bool ended = DestroyIcon(destroyed);
    HICON orphan = ShellIcon(argv[2]);
    std::printf("%u %u %u %d\n", Number(kept), Number(destroyed), Number(orphan), ended ? 1 : 0);
    std::fflush(stdout);
    for (;;) pause();
}
