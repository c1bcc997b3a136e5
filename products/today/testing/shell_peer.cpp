// A stand-in for the shell in the companions' tests and benchmark, started
// through the launch table (so it reports the device path it was started as).
// It opens a window of class "Veltra" at once and writes each message a
// companion sends it to a log, one line each: "close accepted", "close
// refused" or "close ignored" for WM_CLOSE, "message N" for the others.
//   --log FILE        the log (host path); none: no log
//   --no-window       opens no window; exits after --exit-after
//   --ignore-close    stays open on every close request
//   --exit-after MS   exits after that long (default: never on its own)
//   --window-on FILE  opens its window only once the file (host path) is
//                     there, as a shell slow to start
//   --class NAME      the window's class in place of "Veltra", for another
//                     program in front
// A close request is accepted when it carries the close markers, as the
// shell's own.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "corvane/CloseMarkers.h"
#include "platform/window.h"

namespace {

std::string g_LogPath;
bool g_IgnoreClose = false;

void Note(const std::string& line) {
    if (g_LogPath.empty()) return;
    std::ofstream log(g_LogPath, std::ios::app);
    log << line << '\n';
}

LRESULT ShellProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
            const bool marked = wParam == markers.wParam && static_cast<uint32_t>(lParam) == markers.lParam;
            if (g_IgnoreClose) {
                Note("close ignored");
            } else if (!marked) {
                Note("close refused");
            } else {
                Note("close accepted");
                DestroyWindow(window);
                PostQuitMessage(0);
            }
            return 0;
        }
        case WM_CREATE:
        case WM_DESTROY:
        case WM_PAINT:
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_NCACTIVATE:
            return DefWindowProc(window, message, wParam, lParam);
        default:
            if (message >= WM_USER) Note("message " + std::to_string(message));
            return DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool openWindow = true;
    long exitAfterMs = -1;
    std::string windowOn;
    std::u16string className = u"Veltra";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            g_LogPath = argv[++i];
        } else if (std::strcmp(argv[i], "--no-window") == 0) {
            openWindow = false;
        } else if (std::strcmp(argv[i], "--ignore-close") == 0) {
            g_IgnoreClose = true;
        } else if (std::strcmp(argv[i], "--exit-after") == 0 && i + 1 < argc) {
            exitAfterMs = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--window-on") == 0 && i + 1 < argc) {
            windowOn = argv[++i];
        } else if (std::strcmp(argv[i], "--class") == 0 && i + 1 < argc) {
            const char* name = argv[++i];
            className.assign(name, name + std::strlen(name));
        }
    }
    Note("started");
    if (!openWindow) {
        std::this_thread::sleep_for(std::chrono::milliseconds(exitAfterMs < 0 ? 60000 : exitAfterMs));
        return 0;
    }
    struct stat st {};
    while (!windowOn.empty() && stat(windowOn.c_str(), &st) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = &ShellProc;
    windowClass.lpszClassName = className.c_str();
    RegisterClass(&windowClass);
    HWND window = CreateWindowEx(0, className.c_str(), className.c_str(), WS_VISIBLE, 0, 52, 480, 536,
                                 nullptr, nullptr, nullptr, nullptr);
    if (!window) return 1;
    if (exitAfterMs >= 0)
        SetTimer(nullptr, 0, static_cast<UINT>(exitAfterMs),
                 [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    return 0;
}
