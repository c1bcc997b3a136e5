// The phone's other programs for the shell-location tests, driven by their
// arguments; each appends what it receives to a record file, one line each.
//   album <record> [--hang]
//       shows the album's window, prints "ready" and takes command lines by
//       WM_COPYDATA ("copydata <wParam> <dwData> <cbData> <text>"); with
//       --hang it never reads its queue. Runs until the test ends it.
//   browser <record> <file>
//       prints "ready", shows the browser's window once the file is there and
//       ends after its first WM_COMMAND ("command <wParam> <lParam>"). Runs
//       until then or until the test ends it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/utf.h"
#include "platform/window.h"

namespace {

std::string g_record;

void Record(const std::string& line) {
    std::ofstream out(g_record, std::ios::app);
    out << line << '\n';
}

LRESULT AlbumProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        std::u16string text;
        const auto* units = static_cast<const char16_t*>(copy->lpData);
        for (DWORD i = 0; units && i < copy->cbData / sizeof(char16_t) && units[i]; ++i) text += units[i];
        Record("copydata " + std::to_string(wParam) + " " + std::to_string(copy->dwData) + " " +
               std::to_string(copy->cbData) + " " + platform::Utf16ToUtf8(text));
        return TRUE;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT BrowserProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        Record("command " + std::to_string(wParam) + " " + std::to_string(lParam));
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

HWND Show(const char16_t* className, const char16_t* title, WNDPROC proc) {
    WNDCLASS cls{};
    cls.lpfnWndProc = proc;
    cls.lpszClassName = className;
    if (!RegisterClass(&cls)) return nullptr;
    return CreateWindow(className, title, WS_VISIBLE, 0, 0, 480, 536, nullptr, nullptr, nullptr, nullptr);
}

void RunLoop() {
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
}

int Album(int argc, char** argv) {
    const bool hang = argc == 4 && std::string(argv[3]) == "--hang";
    if (!Show(u"NTQAlbumClass", u"Album", AlbumProc)) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    if (hang) {
        for (;;) pause();
    }
    RunLoop();
    return 0;
}

int Browser(char** argv) {
    std::printf("ready\n");
    std::fflush(stdout);
    struct stat st {};
    while (stat(argv[3], &st) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!Show(u"IExplore", u"Internet Explorer", BrowserProc)) return 2;
    RunLoop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    g_record = argv[2];
    const std::string command = argv[1];
    if (command == "album") return Album(argc, argv);
    if (command == "browser" && argc == 4) return Browser(argv);
    return 2;
}
