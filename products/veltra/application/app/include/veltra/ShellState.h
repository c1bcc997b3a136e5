// The process-wide state that the program's entry, the main window procedure
// and the message loop share. All of it belongs to the UI thread, apart from
// the main window handle, which other threads only post to.
#pragma once

#include "platform/window.h"

namespace Veltra {

// Window messages of the shell.
inline constexpr UINT kRunJobMessage = 1026;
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
    // A key went to the desktop window; the next frame request brings it up.
    bool desktopKey = false;
    // Accepted close requests that may still close pop-ups first.
    int closeRepeat = 32;
    HWND mainWindow = nullptr;
    // The power-notification registration and its queue (read by the loop).
    HANDLE powerNotification = nullptr;
    HANDLE powerQueue = nullptr;
    // Crash dumps are written ("EnableCrashDumps").
    bool crashDumps = false;
    // Registered window messages "SHWMAppNotify" and "WMVeltraAppPing".
    UINT appNotifyMessage = 0;
    UINT pingMessage = 0;
    // Runs once, before the first frame the loop draws.
    void (*firstFrameHook)() = nullptr;
};

ShellState& GetShellState();
// Back to the state of a fresh process (tests).
void ResetShellState();

}  // namespace Veltra
