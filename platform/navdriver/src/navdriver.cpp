/*
 * Keeps one process-wide record of the window that opened the driver and its mode, and turns
 * hardware reports into messages posted to that window. Each report packs its values, asks
 * Receiver whether the mode lets it through, and hands the resulting window to Post. The same
 * mutex guards each access to the record.
 */
#include "platform/navdriver.h"

#include <mutex>

namespace {

// The lock covers window and mode together. A null window means closed.
struct Driver {
    std::mutex lock;
    HWND window = nullptr;
    DWORD mode = 0;
};

Driver& TheDriver() {
    static Driver driver;
    return driver;
}

// The window to report to when the mode has every bit of `needed` on.
HWND Receiver(DWORD needed) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    // NTQNAV_MODE_ON is tested apart from needed, so passing 0 asks for that bit alone. Mode 0x60
    // passes a needed 0x40 but not 0x80.
    if (!d.window || (d.mode & NTQNAV_MODE_ON) == 0 || (d.mode & needed) != needed) return nullptr;
    return d.window;
}

bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null is stopped here because PostMessage with a null window would post to the calling
    // thread's queue.
    return window && PostMessage(window, message, wParam, lParam) != FALSE;
}

}  // namespace

BOOL NTQNavOpen(HWND hwnd, DWORD flags) {
    // Checked before the record is touched, so a failed open leaves the earlier window and mode in
    // force.
    if (!hwnd || !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    d.window = hwnd;
    d.mode = NTQNAV_MODE_ON;
    return TRUE;
}

DWORD NTQNavGetMode(HWND hwnd) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    // A closed driver has a null window, which a null hwnd would equal; the first test rules that
    // out.
    if (!hwnd || hwnd != d.window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return d.mode;
}

BOOL NTQNavSetMode(HWND hwnd, DWORD mode) {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    if (!hwnd || hwnd != d.window) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The mode is stored whole. Without NTQNAV_MODE_ON the reports stop, but the window still owns
    // the driver and can set the bit again.
    d.mode = mode;
    return TRUE;
}

namespace platform {

bool NavHardwareWheel(bool clockwise, BYTE speed, BYTE startPosition, BYTE currentPosition,
                      WORD totalMovement, bool end) {
    const DWORD direction = clockwise ? NTQNAV_WHEEL_CLOCKWISE : NTQNAV_WHEEL_COUNTERCLOCKWISE;
    const WPARAM wParam = (direction << 8) | speed;
    // The total is widened to DWORD before the shift so that 0xFFFF does not overflow a signed
    // int. Total 18, current 3 and start 4 give 0x00120304.
    const LPARAM lParam = static_cast<LPARAM>((static_cast<DWORD>(totalMovement) << 16) |
                                              (static_cast<DWORD>(currentPosition) << 8) | startPosition);
    return Post(Receiver(NTQNAV_MODE_WHEEL), end ? WM_NTQNAV_WHEEL_END : WM_NTQNAV_WHEEL, wParam, lParam);
}

bool NavHardwareSlide(DWORD direction) {
    const bool vertical = direction == NTQNAV_SLIDE_UP || direction == NTQNAV_SLIDE_DOWN;
    const bool horizontal = direction == NTQNAV_SLIDE_LEFT || direction == NTQNAV_SLIDE_RIGHT;
    // Values such as 1 or 3 are refused before the mode is looked at.
    if (!vertical && !horizontal) return false;
    const DWORD needed = vertical ? NTQNAV_MODE_VERTICAL_SLIDE : NTQNAV_MODE_HORIZONTAL_SLIDE;
    return Post(Receiver(needed), WM_NTQNAV_SLIDE, (direction & 0xFF) << 8, 0);
}

// A slide's end is reported whatever the mode is now, so that a window that
// saw the slide also sees it end.
bool NavHardwareSlideEnd() {
    // Zero drops the slide bits from the test; the driver must still be open and have
    // NTQNAV_MODE_ON set.
    return Post(Receiver(0), WM_NTQNAV_SLIDE_END, 0, 0);
}

bool NavHardwareButton(bool down, DWORD code) {
    return Post(Receiver(0), WM_NTQNAV_BUTTON, down ? 1 : 2, static_cast<LPARAM>(code));
}

HWND NavDriverWindow() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.window;
}

// Asks for no window, unlike NTQNavGetMode, and leaves the last error alone.
DWORD NavDriverMode() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    return d.mode;
}

void NavDriverReset() {
    Driver& d = TheDriver();
    std::lock_guard<std::mutex> hold(d.lock);
    d.window = nullptr;
    d.mode = 0;
}

}  // namespace platform
