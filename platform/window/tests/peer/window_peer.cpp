// A second process for the window tests, driven by its arguments:
//   serve <class> <title> [--image <device path>] [--child <class>]... [--hang]
//       makes a visible top-level window (and child windows), prints "ready"
//       and runs its message loop until the window is closed or its input
//       ends; with --hang it never reads its queue.
//   send <class> <title> <text>
//       finds the window, posts it WM_USER + 2 and sends it the text by
//       WM_COPYDATA (tag 7); exits 0 when the window answered 42, 3 when there
//       is no such window.
//   register <name>...
//       prints the registered message number of each name, one a line.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/utf.h"
#include "platform/window.h"

namespace {

constexpr UINT kDouble = WM_USER + 1;

LRESULT PeerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kDouble:
            return static_cast<LRESULT>(wParam * 2 + static_cast<WPARAM>(lParam));
        case WM_DESTROY:
            if (!GetParent(hwnd)) PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

std::u16string Wide(const char* text) {
    return platform::Utf8ToUtf16(text);
}

bool Register(const std::u16string& name) {
    WNDCLASS cls{};
    cls.lpfnWndProc = PeerProc;
    cls.lpszClassName = name.c_str();
    return RegisterClass(&cls) != 0;
}

int Serve(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::u16string className = Wide(argv[2]);
    const std::u16string title = Wide(argv[3]);
    std::vector<std::u16string> children;
    bool hang = false;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--image" && i + 1 < argc) {
            platform::SetModuleFileName(Wide(argv[++i]));
        } else if (option == "--child" && i + 1 < argc) {
            children.push_back(Wide(argv[++i]));
        } else if (option == "--hang") {
            hang = true;
        } else {
            return 2;
        }
    }
    if (!Register(className)) return 2;
    HWND main = CreateWindow(className.c_str(), title.c_str(), WS_VISIBLE, 0, 52, 480, 536, nullptr, nullptr,
                             nullptr, nullptr);
    if (!main) return 2;
    for (const std::u16string& child : children) {
        Register(child);
        if (!CreateWindow(child.c_str(), u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, main, nullptr, nullptr,
                          nullptr))
            return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (hang) {
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    }
    // The test ends the process by closing its input when it does not close
    // the window itself.
    std::thread([main] {
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        PostMessage(main, WM_CLOSE, 0, 0);
    }).detach();
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return 0;
}

int Send(int argc, char** argv) {
    if (argc != 5) return 2;
    HWND target = FindWindow(Wide(argv[2]).c_str(), Wide(argv[3]).c_str());
    if (!target) return 3;
    if (!PostMessage(target, WM_USER + 2, 0, 0)) return 5;
    COPYDATASTRUCT copy{7, static_cast<DWORD>(std::strlen(argv[4])), argv[4]};
    return SendMessage(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)) == 42 ? 0 : 4;
}

int RegisterNames(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) std::printf("%u\n", RegisterWindowMessage(Wide(argv[i]).c_str()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "serve") return Serve(argc, argv);
    if (command == "send") return Send(argc, argv);
    if (command == "register") return RegisterNames(argc, argv);
    return 2;
}
