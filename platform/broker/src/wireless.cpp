/*
 * Keeps a list of radio devices in the registry and lets callers read it, switch one radio, or
 * switch them all together. The registry holds the list, so a change reads it afresh, alters the
 * entries in memory and writes them back by index. Writing an entry also updates the status bits
 * that show the state of its kind of radio. One mutex covers list access and the failure code,
 * which, while set, makes the query and switch functions return it before they touch the registry.
 */
#include "platform/wireless.h"

#include <cstdio>
#include <mutex>

#include "platform/broker.h"

namespace {

constexpr char16_t kDevicesKey[] = u"Comm\\WirelessDevices";
constexpr char16_t kHardwareKey[] = u"System\\State\\Hardware";
constexpr char16_t kPhoneKey[] = u"System\\State\\Phone";
constexpr char16_t kPowerStateKey[] = u"System\\CurrentControlSet\\Control\\Power\\State";
constexpr DWORD kWifiOn = 0x2;
constexpr DWORD kWifiConnected = 0x10;
constexpr DWORD kPhoneRadioOff = 0x10;
constexpr size_t kTextUnits = 260;

// Guards g_failure and keeps a read of the list and the writes that follow it together. The
// helpers below don't lock, because their callers already hold it and it isn't recursive.
std::mutex g_mutex;
HRESULT g_failure = S_OK;

// Pads the index to at least three digits: 7 gives Comm\WirelessDevices\007.
std::u16string DeviceKey(size_t index) {
    char number[16];
    std::snprintf(number, sizeof number, "%03zu", index);
    std::u16string key = kDevicesKey;
    key += u'\\';
    for (const char* c = number; *c; ++c) key += static_cast<char16_t>(*c);
    return key;
}

// A failed read of whatever cause gives the fallback, so callers can't tell it from a stored value
// equal to it.
DWORD ReadDword(const char16_t* key, const char16_t* name, DWORD missing) {
    DWORD value = missing;
    return SUCCEEDED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, key, name, &value)) ? value : missing;
}

// A failed read looks the same as an empty text, which ReadDevices takes as the end of the list
// when it reads a name.
std::u16string ReadText(const std::u16string& key, const char16_t* name) {
    char16_t text[kTextUnits] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, key.c_str(), name, text, kTextUnits))) return u"";
    return text;
}

// The devices in list order; the caller holds g_mutex.
std::vector<platform::WirelessDevice> ReadDevices() {
    std::vector<platform::WirelessDevice> devices;
    for (size_t index = 0;; ++index) {
        const std::u16string key = DeviceKey(index);
        platform::WirelessDevice device;
        device.name = ReadText(key, u"Name");
        // Indexes must run from 0 without a gap, as entries behind the first unnamed one are not
        // seen.
        if (device.name.empty()) break;
        device.displayName = ReadText(key, u"DisplayName");
        device.type = static_cast<RADIODEVTYPE>(ReadDword(key.c_str(), u"Type", POWER_MANAGED));
        device.state = ReadDword(key.c_str(), u"State", 0);
        device.desired = ReadDword(key.c_str(), u"Desired", 0);
        devices.push_back(std::move(device));
    }
    return devices;
}

// Clears before it sets and keeps the other bits: 0x13 with 0x12 cleared and nothing set becomes
// 0x01. A missing value counts as 0.
void ChangeBits(const char16_t* key, const char16_t* name, DWORD clear, DWORD set) {
    const DWORD current = ReadDword(key, name, 0);
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, key, name, (current & ~clear) | set);
}

// Shows a device's state in the state value of its kind.
void Publish(const platform::WirelessDevice& device) {
    if (device.type == POWER_MANAGED) {
        if (device.state) {
            ChangeBits(kHardwareKey, u"WiFi", 0, kWifiOn);
        } else {
            // A radio that is off can't stay connected, so both bits go; switching on leaves the
            // connected bit as it was.
            ChangeBits(kHardwareKey, u"WiFi", kWifiOn | kWifiConnected, 0);
        }
    } else if (device.type == PHONE) {
        // This bit has the opposite sense: it is set while the radio is off.
        ChangeBits(kPhoneKey, u"Status", device.state ? kPhoneRadioOff : 0,
                   device.state ? 0 : kPhoneRadioOff);
    }
}

void WriteDevice(size_t index, const platform::WirelessDevice& device) {
    const std::u16string key = DeviceKey(index);
    RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"Name", device.name.c_str());
    RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayName", device.displayName.c_str());
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), u"Type", device.type);
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), u"State", device.state);
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), u"Desired", device.desired);
    Publish(device);
}

// The caller owns the new[] array; FreeDeviceList gives it back with delete[].
LPWSTR CopyText(const std::u16string& text) {
    auto* copy = new char16_t[text.size() + 1];
    text.copy(copy, text.size());
    // std::u16string::copy adds no terminator.
    copy[text.size()] = 0;
    return copy;
}

}  // namespace

// The caller gets a list of its own, to be released with FreeDeviceList. No devices means S_OK
// with a null list.
HRESULT GetWirelessDevices(RDD** devices, DWORD) {
    if (!devices) return E_POINTER;
    *devices = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FAILED(g_failure)) return g_failure;
    // Points at the link to fill next, first the caller's pointer and then the last node's pNext,
    // which keeps list order without a special first case.
    RDD** next = devices;
    for (const platform::WirelessDevice& device : ReadDevices()) {
        *next = new RDD{CopyText(device.name), CopyText(device.displayName),
                        device.state,          device.desired,
                        device.type,           nullptr};
        next = &(*next)->pNext;
    }
    return S_OK;
}

HRESULT ChangeRadioState(RDD* device, DWORD state, SAVEACTION save) {
    if (!device || !device->pszDeviceName) return E_POINTER;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FAILED(g_failure)) return g_failure;
    std::vector<platform::WirelessDevice> devices = ReadDevices();
    for (size_t index = 0; index < devices.size(); ++index) {
        platform::WirelessDevice& current = devices[index];
        if (current.name != device->pszDeviceName) continue;
        current.state = state ? 1 : 0;
        // SetWirelessState brings radios back to `desired`, so an unsaved change lasts only until
        // it next runs.
        if (save != RADIODEVICES_DONT_SAVE) current.desired = current.state;
        WriteDevice(index, current);
        // Only the caller's node is refreshed; other lists fetched earlier keep their old values.
        device->dwState = current.state;
        device->dwDesired = current.desired;
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT FreeDeviceList(RDD* devices) {
    while (devices) {
        // The link has to be read before its node is deleted.
        RDD* next = devices->pNext;
        delete[] devices->pszDeviceName;
        delete[] devices->pszDisplayName;
        delete devices;
        devices = next;
    }
    return S_OK;
}

HRESULT GetWirelessState(DWORD* state) {
    if (!state) return E_POINTER;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FAILED(g_failure)) return g_failure;
    *state = ReadDword(kPowerStateKey, u"Wireless", 1);
    return S_OK;
}

// Switching off leaves `desired` alone, so switching on can restore it: radios with desired 1 and
// 0 both go to 0, then back to 1 and 0.
HRESULT SetWirelessState(DWORD state) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FAILED(g_failure)) return g_failure;
    std::vector<platform::WirelessDevice> devices = ReadDevices();
    for (size_t index = 0; index < devices.size(); ++index) {
        devices[index].state = state ? devices[index].desired : 0;
        WriteDevice(index, devices[index]);
    }
    return RegistrySetDWORD(HKEY_LOCAL_MACHINE, kPowerStateKey, u"Wireless", state ? 1 : 0);
}

namespace platform {

// The old list is deleted first because ReadDevices reads on to the first unnamed index: after
// three devices, writing one would leave 001 and 002 in the list.
void SetWirelessDevices(const std::vector<WirelessDevice>& devices) {
    std::lock_guard<std::mutex> lock(g_mutex);
    HKEY root = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Comm", 0, KEY_ALL_ACCESS, &root) == ERROR_SUCCESS) {
        RegDeleteKey(root, u"WirelessDevices");
        RegCloseKey(root);
    }
    for (size_t index = 0; index < devices.size(); ++index) WriteDevice(index, devices[index]);
}

std::vector<WirelessDevice> WirelessDevices() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return ReadDevices();
}

// Stays in force until a success code such as S_OK replaces it.
void SetWirelessFailure(HRESULT failure) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failure = failure;
}

}  // namespace platform
