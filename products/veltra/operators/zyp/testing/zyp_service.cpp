// The operator's widget service as tests run it: a program of its own owning
// the windows "ZypServiceDll" and "ZypService" and the shared blocks
// "WIDGETDATA" and "ICONDATA".
//   zyp_service <folder>
// Each message either window receives is appended to <folder>/record as
// "<class> <message> <wParam> <lParam>". On the widget list request (WM_USER
// + 100 to "ZypServiceDll") it copies <folder>/widgets.bin (at most 5000
// bytes, the rest zero) into "WIDGETDATA"; on an icon request (WM_USER + 101)
// it fills "ICONDATA" with <folder>/icon-<id>.png as 64 x 64 pixels of 32
// bits, top row first (zeros without the file). Prints "ready" once its
// windows exist and runs until the test ends it.
#include <FreeImage.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/window.h"

namespace {

constexpr size_t kWidgetDataSize = 5000;
constexpr int kSide = 64;
constexpr size_t kIconDataSize = kSide * kSide * 4;

std::string g_folder;
uint8_t* g_widgets = nullptr;
uint8_t* g_icon = nullptr;

void Record(const char* windowClass, UINT message, WPARAM wParam, LPARAM lParam) {
    std::ofstream out(g_folder + "/record", std::ios::app);
    out << windowClass << ' ' << message << ' ' << wParam << ' ' << lParam << '\n';
}

void FillWidgets() {
    std::memset(g_widgets, 0, kWidgetDataSize);
    std::ifstream in(g_folder + "/widgets.bin", std::ios::binary);
    in.read(reinterpret_cast<char*>(g_widgets), kWidgetDataSize);
}

void FillIcon(WPARAM id) {
    std::memset(g_icon, 0, kIconDataSize);
    const std::string path = g_folder + "/icon-" + std::to_string(id) + ".png";
    FIBITMAP* loaded = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    if (!loaded) return;
    FIBITMAP* wide = FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    if (!wide) return;
    FIBITMAP* sized = wide;
    if (FreeImage_GetWidth(wide) != kSide || FreeImage_GetHeight(wide) != kSide) {
        sized = FreeImage_Rescale(wide, kSide, kSide, FILTER_BOX);
        FreeImage_Unload(wide);
        if (!sized) return;
    }
    // FreeImage keeps the bottom row first; the block holds the top row first.
    for (int row = 0; row < kSide; ++row)
        std::memcpy(g_icon + row * kSide * 4, FreeImage_GetScanLine(sized, kSide - 1 - row), kSide * 4);
    FreeImage_Unload(sized);
}

LRESULT DllProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) {
        Record("ZypServiceDll", message, wParam, lParam);
        if (message == WM_USER + 100) FillWidgets();
        if (message == WM_USER + 101) FillIcon(wParam);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT ServiceProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) {
        Record("ZypService", message, wParam, lParam);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

bool Show(const char16_t* className, WNDPROC proc) {
    WNDCLASS cls{};
    cls.lpfnWndProc = proc;
    cls.lpszClassName = className;
    if (!RegisterClass(&cls)) return false;
    return CreateWindow(className, className, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr) != nullptr;
}

uint8_t* MapBlock(const char16_t* name, size_t size) {
    HANDLE mapping =
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name);
    if (!mapping) return nullptr;
    return static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    g_folder = argv[1];
    FreeImage_Initialise(FALSE);
    g_widgets = MapBlock(u"WIDGETDATA", kWidgetDataSize);
    g_icon = MapBlock(u"ICONDATA", kIconDataSize);
    if (!g_widgets || !g_icon) return 3;
    if (!Show(u"ZypServiceDll", DllProc) || !Show(u"ZypService", ServiceProc)) return 4;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    return 0;
}
