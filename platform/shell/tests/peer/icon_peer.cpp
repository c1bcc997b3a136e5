// A second process for the icon tests (the root comes from
// VELTRA_DEVICE_ROOT). Commands, each answering on one line:
//   read <handle>   the icon's pixels as ReadStoredIcon gives them and as
//                   DrawIconEx draws them on a zeroed surface of its size, in
//                   hexadecimal, or "none"
//   hold <path>     the handles of three icons of the path's file: one kept,
//                   one destroyed, one kept; then waits to be killed
//   leave <path>    the handle of an icon of the path's file; then ends
//                   normally, holding it still
#include <unistd.h>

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

// What DrawIconEx draws of the icon on a zeroed 32-bit surface of its size.
std::vector<uint32_t> Drawn(HICON icon, const platform::IconPixels& own) {
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), own.width, own.height, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
    const DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::memcpy(info.bmiColors, masks, sizeof masks);
    uint32_t* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string command = argv[1];
    if (command == "read") return Read(reinterpret_cast<HICON>(std::strtoul(argv[2], nullptr, 10)));
    if (command == "leave") {
        HICON icon = ShellIcon(argv[2]);
        std::printf("%u\n", Number(icon));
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
