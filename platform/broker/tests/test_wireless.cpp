/*
 * Checks the wireless calls against two simulated radios, one Wi-Fi and one phone, set up afresh
 * before each test in a device root of its own. The tests switch radios one at a time or all at
 * once, then compare the device list with the registry values that mirror it. Each list entry
 * carries a current and a desired state, and what the tests pin down is which calls move both and
 * which move the current one alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/wireless.h"

namespace {

// Starts from 0xDEAD, which no test expects, so a read that stores nothing shows up as a mismatch.
DWORD Read(const char16_t* key, const char16_t* name) {
    DWORD value = 0xDEAD;
    RegistryGetDWORD(HKEY_LOCAL_MACHINE, key, name, &value);
    return value;
}

struct Listed {
    std::u16string name;
    DWORD state;
    DWORD desired;
    RADIODEVTYPE type;
    bool operator==(const Listed&) const = default;
};

// Copies the list into values that compare with ==, so the names stay usable once the list is
// freed. It uses EXPECT because gtest's ASSERT macros need a function that returns void.
std::vector<Listed> List() {
    std::vector<Listed> listed;
    RDD* devices = nullptr;
    EXPECT_EQ(GetWirelessDevices(&devices, 0), S_OK);
    for (RDD* device = devices; device; device = device->pNext)
        listed.push_back({device->pszDeviceName, device->dwState, device->dwDesired, device->DeviceType});
    EXPECT_EQ(FreeDeviceList(devices), S_OK);
    return listed;
}

class Wireless : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", 0x13), S_OK);
        ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Status", 0x200), S_OK);
        platform::SetWirelessDevices(
            {{u"WLAN1", u"Wi-Fi", POWER_MANAGED, 1, 1}, {u"Cell", u"Phone", PHONE, 1, 1}});
    }
    // Clears an injected failure even when a test stops early at an ASSERT, so it can't reach the
    // next test.
    void TearDown() override { platform::SetWirelessFailure(S_OK); }

    platform::ScopedDeviceRoot m_root;
};

TEST_F(Wireless, RadioChangesShowInTheStateValuesAndAreHeard) {
    std::atomic<int> heard{0};
    HREGNOTIFY watch = nullptr;
    ASSERT_EQ(RegistryNotifyCallback(
                  HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi",
                  [](HREGNOTIFY, DWORD_PTR counter, const BYTE*, UINT) {
                      ++*reinterpret_cast<std::atomic<int>*>(counter);
                  },
                  reinterpret_cast<DWORD_PTR>(&heard), nullptr, &watch),
              S_OK);
    EXPECT_EQ(List(), (std::vector<Listed>{{u"WLAN1", 1, 1, POWER_MANAGED}, {u"Cell", 1, 1, PHONE}}));

    RDD* devices = nullptr;
    ASSERT_EQ(GetWirelessDevices(&devices, 0), S_OK);
    // RADIODEVICES_PRE_SAVE also stores the new state as the desired one, while
    // RADIODEVICES_DONT_SAVE leaves that alone: the list below shows 0, 0 for WLAN1 but 0, 1 for
    // Cell.
    EXPECT_EQ(ChangeRadioState(devices, 0, RADIODEVICES_PRE_SAVE), S_OK);
    EXPECT_EQ(ChangeRadioState(devices->pNext, 0, RADIODEVICES_DONT_SAVE), S_OK);
    FreeDeviceList(devices);
    // 0x13 loses bits 0x10 and 0x2, which leaves 0x1.
    EXPECT_EQ(Read(u"System\\State\\Hardware", u"WiFi"), 0x1u);  // off and no longer connected
    EXPECT_EQ(Read(u"System\\State\\Phone", u"Status"), 0x210u);
    EXPECT_EQ(List(), (std::vector<Listed>{{u"WLAN1", 0, 0, POWER_MANAGED}, {u"Cell", 0, 1, PHONE}}));
    // The callback may still be on its way, so the count is read only after this wait.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    EXPECT_EQ(heard, 1);
    RegistryCloseNotification(watch);

    RDD gone{const_cast<char16_t*>(u"Gone"), nullptr, 0, 0, POWER_MANAGED, nullptr};
    EXPECT_EQ(ChangeRadioState(&gone, 1, RADIODEVICES_PRE_SAVE), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(Wireless, FlightModeTurnsEveryRadioOffAndBackToItsSavedState) {
    DWORD state = 0;
    ASSERT_EQ(GetWirelessState(&state), S_OK);
    EXPECT_EQ(state, 1u);  // radios on until told otherwise

    ASSERT_EQ(SetWirelessState(0), S_OK);
    ASSERT_EQ(GetWirelessState(&state), S_OK);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(Read(u"System\\CurrentControlSet\\Control\\Power\\State", u"Wireless"), 0u);
    // The desired states stay 1, which is what lets SetWirelessState(1) bring both radios back.
    EXPECT_EQ(List(), (std::vector<Listed>{{u"WLAN1", 0, 1, POWER_MANAGED}, {u"Cell", 0, 1, PHONE}}));
    EXPECT_EQ(Read(u"System\\State\\Phone", u"Status"), 0x210u);

    ASSERT_EQ(SetWirelessState(1), S_OK);
    EXPECT_EQ(List(), (std::vector<Listed>{{u"WLAN1", 1, 1, POWER_MANAGED}, {u"Cell", 1, 1, PHONE}}));
    // Bit 0x2 returns with the radio but 0x10 does not, so the value is 0x3 and not the 0x13 it
    // started from.
    EXPECT_EQ(Read(u"System\\State\\Hardware", u"WiFi"), 0x3u);
    EXPECT_EQ(Read(u"System\\State\\Phone", u"Status"), 0x200u);
}

TEST_F(Wireless, AnInjectedFailureChangesNothing) {
    platform::SetWirelessFailure(E_FAIL);
    // A non-null start value proves that the failing call itself sets the pointer to null.
    RDD* devices = reinterpret_cast<RDD*>(1);
    EXPECT_EQ(GetWirelessDevices(&devices, 0), E_FAIL);
    EXPECT_EQ(devices, nullptr);
    DWORD state = 7;
    EXPECT_EQ(GetWirelessState(&state), E_FAIL);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(SetWirelessState(0), E_FAIL);
    platform::SetWirelessFailure(S_OK);
    ASSERT_EQ(GetWirelessState(&state), S_OK);
    // Still 1, so the failed SetWirelessState(0) took no effect.
    EXPECT_EQ(state, 1u);
}

}  // namespace
