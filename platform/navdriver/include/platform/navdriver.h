// The navigation hardware's driver. One window opens it and receives what
// the hardware reports as posted messages: wheel steps, slides and button
// presses. The mode chosen with NTQNavSetMode decides which of them the
// driver reports; the driver keeps it until it is set again or the driver is
// opened by another window.
#pragma once

#include "platform/types.h"
#include "platform/window.h"

// Messages the driver posts to its window.
#define WM_NTQNAV_WHEEL 1224  // wParam: direction << 8 | speed; lParam: total << 16 | current << 8 | start
#define WM_NTQNAV_WHEEL_END 1225  // as WM_NTQNAV_WHEEL
#define WM_NTQNAV_SLIDE 1230      // wParam: direction << 8
#define WM_NTQNAV_SLIDE_END 1231
#define WM_NTQNAV_BUTTON 1232  // wParam: 1 down, 2 up; lParam: the button code

// Mode bits: the driver reports only while NTQNAV_MODE_ON is set; slides and
// wheel steps only while their own bit is set too. Buttons need no bit of
// their own.
#define NTQNAV_MODE_WHEEL 0x04u
#define NTQNAV_MODE_ON 0x20u
#define NTQNAV_MODE_VERTICAL_SLIDE 0x40u
#define NTQNAV_MODE_HORIZONTAL_SLIDE 0x80u

// Wheel directions (bits 8 to 15 of the wheel messages' wParam).
#define NTQNAV_WHEEL_CLOCKWISE 0x08u
#define NTQNAV_WHEEL_COUNTERCLOCKWISE 0x09u

// Slide directions (bits 8 to 15 of WM_NTQNAV_SLIDE's wParam).
#define NTQNAV_SLIDE_RIGHT 0u
#define NTQNAV_SLIDE_DOWN 2u
#define NTQNAV_SLIDE_LEFT 4u
#define NTQNAV_SLIDE_UP 6u

// Opens the driver for the window, which from now on receives its messages;
// the mode starts at NTQNAV_MODE_ON. FALSE with ERROR_INVALID_WINDOW_HANDLE
// for a window that does not exist.
BOOL NTQNavOpen(HWND hwnd, DWORD flags);
// The mode in force. 0 with ERROR_INVALID_HANDLE when hwnd did not open the
// driver.
DWORD NTQNavGetMode(HWND hwnd);
// FALSE with ERROR_INVALID_HANDLE when hwnd did not open the driver; the mode
// then stays as it was.
BOOL NTQNavSetMode(HWND hwnd, DWORD mode);

namespace platform {

// The hardware's side, for tests and simulators. Each posts the driver's
// message to the window that opened it and answers true, or answers false
// when the driver is not open or its mode leaves the report out.
bool NavHardwareWheel(bool clockwise, BYTE speed, BYTE startPosition, BYTE currentPosition,
                      WORD totalMovement, bool end);
bool NavHardwareSlide(DWORD direction);
bool NavHardwareSlideEnd();
bool NavHardwareButton(bool down, DWORD code);

// What the driver holds: the window that opened it (null when closed) and the
// mode.
HWND NavDriverWindow();
DWORD NavDriverMode();
// Closes the driver and forgets its mode.
void NavDriverReset();

}  // namespace platform
