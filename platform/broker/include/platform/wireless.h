// The broker's wireless devices and the wireless (flight-mode) state. The
// devices live in the device root's registry (HKLM "Comm\WirelessDevices", a
// numbered subkey per device), so that every process sees one list. A radio's
// change shows in the state value its kind of device publishes, where
// watchers hear of it: a managed (Wi-Fi) device in HKLM
// "System\State\Hardware" "WiFi" (bit 0x2 on; leaving it off also clears
// bit 0x10, connected), the phone in HKLM "System\State\Phone" "Status"
// (bit 0x10 set while off). The wireless state is HKLM
// "System\CurrentControlSet\Control\Power\State" "Wireless", 1 (radios on)
// when missing.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

enum RADIODEVTYPE : int { POWER_MANAGED = 1, PHONE = 2, BLUETOOTH = 3 };

// Whether a change also becomes the state the device returns to after
// flight mode.
enum SAVEACTION { RADIODEVICES_DONT_SAVE = 0, RADIODEVICES_PRE_SAVE = 1, RADIODEVICES_POST_SAVE = 2 };

// One device of the list: its state (1 on, 0 off) and the state it returns to
// when flight mode ends.
struct RDD {
    LPWSTR pszDeviceName;
    LPWSTR pszDisplayName;
    DWORD dwState;
    DWORD dwDesired;
    RADIODEVTYPE DeviceType;
    RDD* pNext;
};

// A copy of the list in *devices (null for an empty list), which the caller
// frees with FreeDeviceList.
HRESULT GetWirelessDevices(RDD** devices, DWORD flags);
// Changes the radio of the device the record names. HRESULT of
// ERROR_NOT_FOUND when no such device is in the list any more.
HRESULT ChangeRadioState(RDD* device, DWORD state, SAVEACTION save);
HRESULT FreeDeviceList(RDD* devices);

// 0 turns every radio off (flight mode), keeping the state each returns to;
// non-zero turns each back to that state.
HRESULT GetWirelessState(DWORD* state);
HRESULT SetWirelessState(DWORD state);

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

namespace platform {

struct WirelessDevice {
    std::u16string name;
    std::u16string displayName;
    RADIODEVTYPE type = POWER_MANAGED;
    DWORD state = 0;
    DWORD desired = 0;
};

// Replaces the list and publishes each device's state.
void SetWirelessDevices(const std::vector<WirelessDevice>& devices);
std::vector<WirelessDevice> WirelessDevices();
// Every wireless call of this process answers `failure` and changes nothing
// until S_OK is set again.
void SetWirelessFailure(HRESULT failure);

}  // namespace platform
