#include "veltra/MainWindow.h"

#include <unistd.h>

#include "corvane/CloseMarkers.h"
#include "corvane/RegistryKey.h"
#include "platform/fast_alloc.h"
#include "platform/registry.h"
#include "veltra/Application.h"
#include "veltra/ShellState.h"

namespace Veltra {
namespace {

using Bstrlib::BString;

CommandLineHandler g_CommandLineHandler;
// The last value of the watched test command line that was run.
BString g_LastTestCommandLine;

// The longest watched test command line, in characters.
constexpr DWORD kTestCommandLineUnits = 100000;

void MainLog(int level, const BString& text) {
    if (Application* app = Application::Existing())
        app->GetScopedLog(u"veltramain")->BeginMessage(level)->Stream() << text;
}

void RunCommandLine(const BString& line, bool own) {
    MainLog(0, BString(u"Command line: ") + line);
    if (g_CommandLineHandler) g_CommandLineHandler(line, own);
}

// A WM_COPYDATA line, taken only from a sender of this user.
void OnCopyData(LPARAM lParam) {
    const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!record || !record->lpData) return;
    DWORD process = 0, user = 0;
    platform::GetMessageSender(&process, &user);
    if (user != static_cast<DWORD>(getuid())) {
        MainLog(3, u"A command line from another user was refused");
        return;
    }
    const auto* text = static_cast<const char16_t*>(record->lpData);
    const size_t units = record->cbData / sizeof(char16_t);
    size_t length = 0;
    while (length < units && text[length] != 0) ++length;
    RunCommandLine(BString(text, static_cast<int>(length)), process == GetCurrentProcessId());
}

void OnTestCommandLineChanged() {
    std::u16string buffer(kTestCommandLineUnits, u'\0');
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
    DWORD type = REG_NONE, size = kTestCommandLineUnits * sizeof(char16_t);
    const LONG result = RegQueryValueEx(key, u"VeltraTestCommandLine", nullptr, &type,
                                        reinterpret_cast<BYTE*>(buffer.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return;
    const BString line(buffer.c_str());
    if (line.length() == 0 || line == g_LastTestCommandLine) return;
    g_LastTestCommandLine = line;
    RunCommandLine(line, true);
}

bool IsAncestor(HWND ancestor, HWND window) {
    for (HWND up = window ? GetParent(window) : nullptr; up; up = GetParent(up))
        if (up == ancestor) return true;
    return false;
}

// Asks a pop-up above the shell to close.
void CloseWindowAbove(HWND window) {
    PostMessage(window, WM_CLOSE, 0, 0);
}

// A close carrying both markers: pop-ups above the shell are asked to close
// first, and the request comes back until none is left.
LRESULT OnClose(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
    if (static_cast<uint32_t>(wParam) != markers.wParam || static_cast<uint32_t>(lParam) != markers.lParam) {
        MainLog(1, u"A close request without the markers was ignored");
        return 0;
    }
    ShellState& state = GetShellState();
    state.closing = true;
    if (state.closeRepeat-- <= 0) {
        MainLog(3,
                u"close all child windows to bring Veltra to the front failed.( get WM_CLOSE > 32 times )\n");
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    RegistryKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NTQ\\keyvane").WriteDWORD(u"BioToShowMenu", 0);
    const HWND active = GetForegroundWindow();
    if (!IsAncestor(hwnd, active)) return DefWindowProc(hwnd, message, wParam, lParam);
    for (HWND window = active; window && window != hwnd; window = GetParent(window)) CloseWindowAbove(window);
    PostMessage(hwnd, WM_CLOSE, wParam, lParam);
    return 0;
}

bool IsArrowEnterOrSpace(WPARAM key) {
    return key == VK_RETURN || key == VK_SPACE || (key >= 0x25 && key <= 0x28);
}

LRESULT OnKey(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Application* app = Application::Existing();
    const bool repeated = (lParam & (1 << 30)) != 0;
    if (message == WM_KEYDOWN && repeated) return DefWindowProc(hwnd, message, wParam, lParam);
    if (!IsArrowEnterOrSpace(wParam)) return DefWindowProc(hwnd, message, wParam, lParam);
    if (app && app->IsInputEnabled()) {
        if (app->ProcessKey(message == WM_KEYDOWN ? 1 : 2, static_cast<unsigned>(wParam))) return 0;
        ForwardKeyToDesktop(message, wParam, lParam);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT OnChar(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WPARAM code = wParam;
    if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
    if ((lParam & (1 << 30)) != 0 || IsArrowEnterOrSpace(code))
        return DefWindowProc(hwnd, message, wParam, lParam);
    Application* app = Application::Existing();
    if (app && app->IsInputEnabled()) {
        app->ProcessKey(1, static_cast<unsigned>(code));
        if (app->ProcessKey(2, static_cast<unsigned>(code))) return 0;
        ForwardKeyToDesktop(message, code, lParam);
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT OnMouse(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Application* app = Application::Existing();
    if (app && app->IsInputEnabled() && app->GetMovie() &&
        app->GetMovie()->ProcessMouseEvent(static_cast<nuvex::MouseEvent::Value>(message),
                                           static_cast<int16_t>(LOWORD(lParam)),
                                           static_cast<int16_t>(HIWORD(lParam))))
        return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The common end of the procedure: a close asked for by the command line ends
// the loop.
LRESULT Finish(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool handled) {
    Application* app = Application::Existing();
    if (app && app->IsCloseRequested() && !GetShellState().closing) PostQuitMessage(0);
    return handled ? 0 : DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

void SetCommandLineHandler(CommandLineHandler handler) {
    g_CommandLineHandler = std::move(handler);
    g_LastTestCommandLine = BString();
}

void ForwardKeyToDesktop(UINT, WPARAM code, LPARAM lParam) {
    const bool taken = (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                       (code >= 0x60 && code <= 0x69) || code == '*' || code == '#' || code == ' ';
    if (!taken) return;
    if (HWND desktop = FindWindow(u"DesktopExplorerWindow", nullptr)) {
        PostMessage(desktop, WM_CHAR, code, lParam);
        GetShellState().desktopKey = true;
    }
}

bool HandleShellWindowMessages(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    ShellState& state = GetShellState();
    switch (message) {
        case WM_CREATE:
            // The menu bar and the system shell's activation record have no
            // counterpart here.
            return true;
        case WM_ACTIVATE: {
            const bool active = LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) != 1;
            state.windowActive = active;
            if (state.closing) return true;
            if (Application* app = Application::Existing()) app->SetVisibility(active);
            return true;
        }
        default:
            return false;
    }
}

LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (HandleShellWindowMessages(hwnd, message, wParam, lParam)) return 0;
    ShellState& state = GetShellState();
    // Messages that do their work even while closing.
    switch (message) {
        case WM_CLOSE:
            return OnClose(hwnd, message, wParam, lParam);
        case WM_DESTROY:
            Application::DestroyInstance();
            state.closing = true;
            PostQuitMessage(0);
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_COPYDATA:
            if (!state.closing) OnCopyData(lParam);
            return 0;
        case kTestCommandLineChanged:
            if (!state.closing) OnTestCommandLineChanged();
            return 0;
        case WM_HIBERNATE:
            fast_compact();
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_ERASEBKGND:
            return 1;
        default:
            break;
    }
    if (state.closing) return DefWindowProc(hwnd, message, wParam, lParam);
    Application* app = Application::Existing();
    switch (message) {
        case WM_MOVE:
        case WM_SIZE:
            if (app) app->UpdateWindowSize();
            return Finish(hwnd, message, wParam, lParam, false);
        case WM_PAINT:
            ValidateRect(hwnd, nullptr);
            MainLog(0, u"Got WM_PAINT message!");
            PostMessage(hwnd, kFrameRequest, kForceNextFrame, 0);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
            return OnKey(hwnd, message, wParam, lParam);
        case WM_CHAR:
            return OnChar(hwnd, message, wParam, lParam);
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
            return OnMouse(hwnd, message, wParam, lParam);
        case kRunJobMessage:
            if (app) app->GetDispatcher().RunPending();
            return 0;
        default:
            return Finish(hwnd, message, wParam, lParam, false);
    }
}

}  // namespace Veltra
