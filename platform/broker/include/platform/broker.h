// The state and notification broker's registry functions: reads and writes of
// one DWORD or string value, and watches on one value that report every write
// changing it, made by any process of the system. Reports come from one
// broker thread, in the order in which the writes were committed.
#pragma once

#include "platform/registry.h"
#include "platform/window.h"

typedef struct HREGNOTIFY__* HREGNOTIFY;

// Conditions on the new value are not offered: watches take a null condition
// and report every change.
struct NOTIFICATIONCONDITION;

// Called on the broker thread with the registration, the user value given at
// registration and the value's new data (null and 0 when it was deleted).
typedef void (*REGISTRYNOTIFYCALLBACK)(HREGNOTIFY notification, DWORD_PTR userData, const BYTE* data,
                                       UINT size);

#ifndef ERROR_DATATYPE_MISMATCH
#define ERROR_DATATYPE_MISMATCH 1629L
#endif

// Watches the value `valueName` of root\subKey; the key need not exist yet.
// Without a value name (null) the watch covers every value of the key and of
// the keys below it, and reports carry no data. A
// report covers the writes committed after the registration. The handle is
// stored in *notification before the first report can arrive.
HRESULT RegistryNotifyCallback(HKEY root, LPCWSTR subKey, LPCWSTR valueName, REGISTRYNOTIFYCALLBACK callback,
                               DWORD_PTR userData, NOTIFICATIONCONDITION* condition,
                               HREGNOTIFY* notification);
// As RegistryNotifyCallback, but each report posts `message` to the window,
// with the new value in wParam when it is a DWORD (else 0) and the user value
// in lParam.
HRESULT RegistryNotifyWindow(HKEY root, LPCWSTR subKey, LPCWSTR valueName, HWND window, UINT message,
                             DWORD_PTR userData, NOTIFICATIONCONDITION* condition, HREGNOTIFY* notification);
// Ends a watch: no report starts after it, and a callback of it that is
// running on the broker thread has finished when this returns (unless the
// callback itself closes its watch).
HRESULT RegistryCloseNotification(HREGNOTIFY notification);

// A null subkey is the root itself. Reads fail with ERROR_DATATYPE_MISMATCH
// for a value of another type; a string read needs room for the terminator.
HRESULT RegistryGetDWORD(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD* data);
HRESULT RegistryGetString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPWSTR data, UINT units);
// Writes create the key when it is missing.
HRESULT RegistrySetDWORD(HKEY root, LPCWSTR subKey, LPCWSTR valueName, DWORD data);
HRESULT RegistrySetString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, LPCWSTR data);

namespace platform {

// For tests: waits until the broker has made every report for the writes
// committed before the call, by any process; false after `timeout`
// milliseconds, by default only when the broker hung. Returns at once on the
// broker thread.
bool WaitForRegistryNotifications(DWORD timeout = 120000);

namespace testing {

// For tests of retries: the next `count` calls of RegistryNotifyCallback in
// this process fail with E_FAIL and register nothing.
void FailNextRegistryNotifyCallbacks(int count);

namespace detail {
// Used by RegistryNotifyCallback: true, counting it, while failures are due.
bool TakeRegistrationFailure();
}  // namespace detail

}  // namespace testing

}  // namespace platform
