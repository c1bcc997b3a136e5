// What the writable machine-status values do on the phone besides writing
// their registry value: each setter gets the new value before the value's
// own write, and a setter that throws leaves that write undone.
#pragma once

#include "corvane/BString.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Services::MachineStatus {

// The wave-out volume of device 0 and "SavedVolume".
void SetSystemVolume(const unsigned int& percent);
// "InitVol" and "SavedRingerVolume"; a ring that can be heard brings the
// profile back to Normal.
void SetRingVolume(const unsigned int& percent);
// Bit 0 of "Options" of the notification classes: set on five of them, or
// cleared on every one.
void SetEventSoundsOn(const bool& on);
// Every ring mode puts the profile back to Normal.
void SetRingMode(const RingModeType::Value& mode);
// The phone's sound setting for all events: none, vibrate or on; Automatic
// leaves it to the profile operations.
void SetProfile(const Profile::Value& profile);
// Throw std::exception with the system's texts when the radio refuses.
void SetPhoneRadioOn(const bool& on);
void SetDataRadioOn(const bool& on);
void SetWifiOn(const bool& on);
void SetFlightMode(const bool& radiosOn);
void SetBluetoothMode(const BluetoothConnectionStatus::Value& status);
void SetSynchronizing(const bool& on);
void SetPushMailOn(const bool& on);

// Changes the radio of every device of the type (1 Wi-Fi, 2 phone) whose
// state differs, or only the one named; the platform's result, negative on
// failure.
HRESULT SetRadioDeviceState(DWORD state, DWORD type, const char16_t* name);
// 1 push mail (items as they arrive), 0 configured without push, -1 not
// configured or not answered.
int QueryPushMailState();
// Writes what QueryPushMailState finds to "PushMailOn" and
// "ActiveSyncConfigured".
void SyncActiveSyncState();

}  // namespace Veltra::Services::MachineStatus
