// The shell's notifications (the bubbles of new mail, new messages and the
// like): a program shows one under its class and a number, and any program
// takes it away again. The shown notifications are one list in the device
// root, so every process sees the same ones.
#pragma once

#include <vector>

#include "platform/guid.h"
#include "platform/types.h"

typedef GUID CLSID;

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

struct SHNOTIFICATIONDATA {
    DWORD cbStruct;
    DWORD dwID;
    CLSID clsid;
    LPCWSTR pszTitle;
    LPCWSTR pszHTML;
};

// Shows the notification; one of the same class and number already shown is
// replaced. E_INVALIDARG for a null record.
HRESULT SHNotificationAdd(const SHNOTIFICATIONDATA* notification);
// Takes the notification of that class and number away; HRESULT of
// ERROR_NOT_FOUND when none is shown, E_INVALIDARG for a null class.
HRESULT SHNotificationRemove(const CLSID* clsid, DWORD id);

namespace platform {

struct ShownNotification {
    CLSID clsid;
    DWORD id;
    bool operator==(const ShownNotification& other) const { return clsid == other.clsid && id == other.id; }
};

// The notifications shown now, oldest first.
std::vector<ShownNotification> ShownNotifications();

}  // namespace platform
