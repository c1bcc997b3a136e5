// The desktop hook library `VeltraDesktop`: loaded into the process that owns
// the system desktop window, it subclasses that window so that each time the
// desktop is activated the shell is asked to come to the front (and show its
// home page) and the taskbar is told to update.
#include <atomic>

#include "platform/window.h"
#include "veltra/today/ShellControl.h"

namespace {

constexpr char16_t kDesktopWindowClass[] = u"DesktopExplorerWindow";
constexpr char16_t kTaskBarWindowClass[] = u"HHTaskBar";
constexpr UINT kTaskBarUpdateMessage = 1155;

// The desktop window and its procedure before the subclass. Initialize may run
// on another thread than the desktop's, which runs DesktopWndProc.
std::atomic<HWND> g_DesktopWindow{nullptr};
std::atomic<WNDPROC> g_PreviousProc{nullptr};

void PostIfFound(const char16_t* windowClass, UINT message) {
    if (HWND window = FindWindow(windowClass, nullptr)) PostMessage(window, message, 0, 0);
}

}  // namespace

// Passes every message on unchanged; an activation also tells the shell and
// the taskbar.
LRESULT DesktopWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result =
        g_PreviousProc ? CallWindowProc(g_PreviousProc, window, message, wParam, lParam) : 0;
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
        PostIfFound(Veltra::Today::kShellWindowClass, Veltra::Today::kBringToFrontMessage);
        PostIfFound(kTaskBarWindowClass, kTaskBarUpdateMessage);
    }
    return result;
}

extern "C" {

// 1 when the desktop window is subclassed (now or before), 0 when there is no
// desktop window yet.
__attribute__((visibility("default"))) int Initialize() {
    if (g_DesktopWindow) return 1;
    HWND desktop = FindWindow(kDesktopWindowClass, nullptr);
    // A desktop window of another process cannot be subclassed from here.
    const auto own = desktop ? reinterpret_cast<WNDPROC>(GetWindowLongPtr(desktop, GWL_WNDPROC)) : nullptr;
    if (!own) return 0;
    // Known before the subclass is in place, so that no message the desktop
    // gets meanwhile misses its own procedure.
    g_PreviousProc = own;
    SetWindowLongPtr(desktop, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&DesktopWndProc));
    g_DesktopWindow = desktop;
    return 1;
}

// 1 when the desktop window's own procedure was put back. The desktop window
// stays known, so a later Initialize does not subclass it again.
__attribute__((visibility("default"))) int Cleanup() {
    const WNDPROC previous = g_PreviousProc.exchange(nullptr);
    if (!previous) return 0;
    SetWindowLongPtr(g_DesktopWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    return 1;
}

}  // extern "C"
