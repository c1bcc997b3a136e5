// The program `Veltra`. With an X11 display it opens the shell's window there;
// without one it plays the home screen headless for a few seconds, taps its
// tile and presses Enter on the way, and writes PNG pictures of the frames it
// read back, naming the folder they are in. With "--keep-running" (taken by
// the program, not passed on as part of its command line) a headless run
// plays no demo and goes on until it is closed, as the companions' tests need.
#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane/CloseMarkers.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "veltra/Application.h"
#include "veltra/ProgramEntry.h"
#include "veltra/ScriptModules.h"
#include "veltra/ShellState.h"

namespace {

constexpr char kKeepRunningSwitch[] = "--keep-running";

// The headless run: what happens at which tick of its timer.
constexpr UINT kTickMs = 500;
constexpr int kTapTick = 2;
constexpr int kEnterTick = 4;
constexpr int kLastTick = 6;
// Where the sample's tile lies in the window.
constexpr int kTileX = 240;
constexpr int kTileY = 268;

std::filesystem::path g_CaptureFolder;
int g_Tick = 0;
int g_Pictures = 0;

bool WritePicture(const std::filesystem::path& file) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!platform::GetFrameSize(&width, &height) || !platform::ReadFramePixels(0, 0, width, height, rgba))
        return false;
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    if (!bitmap) return false;
    for (int y = 0; y < height; ++y) {
        // Rows come top first; FreeImage keeps the bottom row first.
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            row[x * 3 + FI_RGBA_RED] = p[0];
            row[x * 3 + FI_RGBA_GREEN] = p[1];
            row[x * 3 + FI_RGBA_BLUE] = p[2];
        }
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, file.string().c_str(), PNG_DEFAULT) != FALSE;
    FreeImage_Unload(bitmap);
    return saved;
}

void OnHeadlessTick(HWND, UINT, UINT_PTR, DWORD) {
    HWND shell = Veltra::GetShellState().mainWindow;
    if (!shell) return;
    ++g_Tick;
    if (g_Tick % 2 == 1) {
        const std::filesystem::path file =
            g_CaptureFolder / ("frame-" + std::to_string(++g_Pictures) + ".png");
        if (WritePicture(file)) std::printf("Veltra: wrote %s\n", file.string().c_str());
    }
    if (g_Tick == kTapTick) {
        PostMessage(shell, WM_LBUTTONDOWN, 1, MAKELPARAM(kTileX, kTileY));
        PostMessage(shell, WM_LBUTTONUP, 0, MAKELPARAM(kTileX, kTileY));
    } else if (g_Tick == kEnterTick) {
        PostMessage(shell, WM_KEYDOWN, VK_RETURN, 1);
        PostMessage(shell, WM_KEYUP, VK_RETURN, 1);
    } else if (g_Tick >= kLastTick) {
        const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
        PostMessage(shell, WM_CLOSE, markers.wParam, markers.lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::KeepHeapForRendering();
    Veltra::Application::SetScriptStateHook(&Veltra::RegisterShellScriptState);
    std::u16string line;
    bool keepRunning = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == kKeepRunningSwitch) {
            keepRunning = true;
            continue;
        }
        if (!line.empty()) line += u' ';
        line += platform::Utf8ToUtf16(argv[i]);
    }
    if (!platform::HasX11Display() && !keepRunning) {
        const char* folder = std::getenv("VELTRA_CAPTURE_DIR");
        g_CaptureFolder = folder ? std::filesystem::path(folder)
                                 : std::filesystem::path(platform::DeviceRoot()).parent_path() / "frames";
        std::error_code ec;
        std::filesystem::create_directories(g_CaptureFolder, ec);
        // The pictures are taken from the first frame on (only the first
        // instance draws).
        Veltra::GetShellState().firstFrameHook = [] {
            std::printf("Veltra: no display; playing headless and writing frames to %s\n",
                        g_CaptureFolder.string().c_str());
            SetTimer(nullptr, 0, kTickMs, &OnHeadlessTick);
        };
    }
    return Veltra::WinMain(nullptr, nullptr, line.data(), SW_SHOW);
}
