// The display's settings: its orientation, which a program asks for and
// changes, and which a test turns as a user turning the phone would. The
// display has no other mode to change here.
#pragma once

#include "platform/types.h"
#include "platform/window.h"

struct DEVMODE {
    WCHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayOrientation;
    DWORD dmDisplayQueryOrientation;
};
typedef DEVMODE* LPDEVMODE;

#define DM_DISPLAYORIENTATION 0x00800000u
#define DM_DISPLAYQUERYORIENTATION 0x01000000u

#define DMDO_0 0u
#define DMDO_90 1u
#define DMDO_180 2u
#define DMDO_270 4u

#define CDS_TEST 0x00000002u
#define CDS_RESET 0x40000000u

#define DISP_CHANGE_SUCCESSFUL 0L
#define DISP_CHANGE_FAILED (-1L)
#define DISP_CHANGE_BADMODE (-2L)
#define DISP_CHANGE_BADFLAGS (-4L)
#define DISP_CHANGE_BADPARAM (-5L)

// With CDS_TEST: DM_DISPLAYORIENTATION reads the orientation into the record,
// DM_DISPLAYQUERYORIENTATION the orientations the display can take.
// Otherwise DM_DISPLAYORIENTATION turns the display (one of the DMDO_
// values, else DISP_CHANGE_BADMODE). The device name must be null.
LONG ChangeDisplaySettingsEx(LPCWSTR deviceName, LPDEVMODE mode, HWND window, DWORD flags, LPVOID param);

namespace platform {

DWORD DisplayOrientation();
// Turns the display as a user would (a DMDO_ value).
void SetDisplayOrientation(DWORD orientation);
// While refused, every call answers DISP_CHANGE_FAILED.
void SetDisplaySettingsRefused(bool refused);

}  // namespace platform
