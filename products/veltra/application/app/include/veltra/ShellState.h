// The process-wide state that the program's entry, the main window procedure
// and the message loop share. All of it belongs to the UI thread, apart from
// the main window handle, which other threads only post to.
#pragma once

#include "platform/system_shell.h"
#include "platform/window.h"

namespace Veltra {

// Window messages of the shell.
inline constexpr UINT kTaskBarUpdate = 1155;
inline constexpr UINT kRunJobMessage = 1026;
// The navigation hardware's messages.
inline constexpr UINT kNavWheel = 1224;
inline constexpr UINT kNavWheelEnd = 1225;
inline constexpr UINT kNavSlide = 1230;
inline constexpr UINT kNavSlideEnd = 1231;
inline constexpr UINT kNavButton = 1232;
inline constexpr UINT kFrameRequest = 1933;
inline constexpr UINT kSimCheckMessage = 1444;
inline constexpr UINT kTestCommandLineChanged = 102036;
inline constexpr UINT kBringToFront = 102037;
inline constexpr UINT kBringToFrontSecondStep = 102038;

// Frame-request flags (wParam of kFrameRequest).
inline constexpr WPARAM kForceNextFrame = 1;
inline constexpr WPARAM kForceBurst = 2;

struct ShellState {
    // Set by the first accepted close and by WM_DESTROY, never cleared: from
    // then on the window answers with default processing, the loop draws
    // nothing and the Application is not made again.
    bool closing = false;
    bool windowActive = false;
    // The device lock was on at an activation: the next WM_NCACTIVATE 1 is
    // taken as an activation.
    bool lockSeen = false;
    // The running one-second activation timer, 0 when none.
    UINT_PTR activationTimer = 0;
    // The last window a bring-to-front asked to close, and how often in a row.
    HWND bringToFrontTarget = nullptr;
    int bringToFrontCount = 0;
    // The first check for the start-up dialer, by tick count.
    bool dialerCheckStarted = false;
    DWORD dialerCheckStart = 0;
    HWND menuBar = nullptr;
    SHACTIVATEINFO activationRecord{sizeof(SHACTIVATEINFO), nullptr, 0, 0, 0, 0};
    // The root movie saw a button down whose up it has not seen yet.
    bool moviePressed = false;
    // A key went to the desktop window; the next frame request brings it up.
    bool desktopKey = false;
    // Accepted close requests that may still close pop-ups first.
    int closeRepeat = 32;
    HWND mainWindow = nullptr;
    // The power-notification registration and its queue (read by the loop).
    HANDLE powerNotification = nullptr;
    HANDLE powerQueue = nullptr;
    // Registered window messages "SHWMAppNotify" and "WMVeltraAppPing".
    UINT appNotifyMessage = 0;
    UINT pingMessage = 0;
    // Runs once, before the first frame the loop draws.
    void (*firstFrameHook)() = nullptr;
    // Runs each time the shell settles: the current page has navigated in
    // completely, and the loop has handled every message that was waiting
    // and then drawn the last frame the engine wanted: input posted to the
    // main window earlier, from this hook or elsewhere on the UI thread, has
    // been handled and drawn by then.
    void (*settledHook)() = nullptr;
};

ShellState& GetShellState();
// Back to the state of a fresh process (tests).
void ResetShellState();

}  // namespace Veltra
