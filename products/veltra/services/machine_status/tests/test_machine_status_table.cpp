/*
 * Pins down the registry layout behind MachineStatus: for each listed member, the root, path,
 * value name, stored form and default. The expected keys stand in a numbered table, and each row
 * passes one member and its key number to a TableCheck, which compares them and remembers which
 * key object it met under which number. That memory lasts across rows, so sharing of key objects
 * is checked over the table as a whole. A second test covers the lifetime of the script lifeline
 * and the need for a UI-thread dispatcher.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "support/StatusFixture.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace {

using Veltra::Services::MachineStatus::MachineStatus;
using Veltra::Services::MachineStatus::RegistryValue;

// Holds the path by pointer only, which suits the string literals used below because they last for
// the whole program.
struct KeyEntry {
    HKEY root;
    const char16_t* path;
};

// Together with HKLM this lets the table name root and path in one short call; the functions only
// build a KeyEntry and open no key.
const KeyEntry HKCU(const char16_t* path) {
    return {HKEY_CURRENT_USER, path};
}
const KeyEntry HKLM(const char16_t* path) {
    return {HKEY_LOCAL_MACHINE, path};
}

// The key table, by number.
const std::map<int, KeyEntry> kKeys = {
    {1, HKCU(u"ControlPanel\\Sounds\\RingTone0")},
    {2, HKCU(u"ControlPanel\\Volume")},
    {3, HKCU(u"ControlPanel\\Profiles")},
    {4, HKLM(u"System\\GDI\\Rotation")},
    {5, HKCU(u"System\\State\\Phone")},
    {6, HKLM(u"System\\State\\Phone")},
    {7, HKLM(u"System\\State\\Hardware")},
    {8, HKLM(u"System\\CurrentControlSet\\Control\\Power\\State")},
    {9, HKLM(u"System\\State\\Battery")},
    {10, HKCU(u"System\\State\\Messages\\TotalEmail\\Unread")},
    {11, HKCU(u"System\\State\\Messages\\SMS\\Unread")},
    {12, HKCU(u"System\\State\\Messages\\MMS\\Unread")},
    {13, HKCU(u"System\\State\\Messages\\VMail\\Total\\Unread")},
    {14, HKCU(u"Software\\Norvale\\VVM")},
    {15, HKCU(u"Software\\Microsoft\\Shell")},
    {16, HKLM(u"System\\State\\DateTime")},
    {17, HKLM(u"nls\\Overrides")},
    {18, HKLM(u"SOFTWARE\\Microsoft\\Clock\\0")},
    {19, HKLM(u"SOFTWARE\\Microsoft\\Clock\\1")},
    {20, HKLM(u"SOFTWARE\\Microsoft\\Clock\\2")},
    {21, HKCU(u"System\\State\\Appointments\\Event")},
    {22, HKCU(u"System\\State\\Appointments\\Current")},
    {23, HKCU(u"System\\State\\Appointments\\Next")},
    {24, HKLM(u"SOFTWARE\\NTQ\\Veltra\\Update")},
    {25, HKLM(u"SOFTWARE\\NTQ\\Veltra\\Update")},
    {26, HKLM(u"SOFTWARE\\NTQ\\Veltra\\Update")},
    {27, HKLM(u"System\\State\\ActiveSync")},
    {28, HKCU(u"Software\\NTQ\\Veltra")},
    {29, HKLM(u"Software\\NTQ\\Veltra")},
    {30, HKCU(u"ControlPanel\\NTQSTK")},
    {31, HKLM(u"Software\\NTQ\\QRV")},
    {32, HKLM(u"Software\\NTQ\\Veltra")},
    {33, HKLM(u"System\\StorageManager\\Profiles\\moviNAND")},
    {34, HKLM(u"SYSTEM\\CurrentControlSet\\Keypad")},
    {35, HKLM(u"Software\\NTQ\\Veltra\\Skyvane")},
    {36, HKLM(u"\\Drivers\\BuiltIn\\Camera")},
    {37, HKLM(u"Software\\OEM\\Keybd")},
    {38, HKLM(u"Software\\NTQ\\Kin5\\Veltra")},
    {39, HKCU(u"System\\State\\Messages\\OtherEmail\\Unread")},
};

// The expected form is spelled out in each row instead of being taken from the member's type, so a
// member whose storage type changes fails against its row.
enum class Stored { Dword, String, Binary };

// Use one object for one MachineStatus: the remembered key objects belong to that table, and a
// second table's keys would be compared with them. The pointers are not owned and are compared by
// address, so the table has to stay alive while rows are being added.
class TableCheck {
public:
    // One row: the member's key, value name, stored form and (for a DWORD)
    // default; every string defaults to empty and every binary to no data.
    template <class TStore, class TValue>
    void Row(const char* member, const RegistryValue<TStore, TValue>& value, int key, const char16_t* name,
             Stored stored, unsigned int defaultNumber = 0) {
        // Adds the member's name to any failure below, which would otherwise point at the same few
        // lines for every row.
        SCOPED_TRACE(member);
        ++m_rows;
        // at() throws for a number that is not in kKeys, so a mistyped key number ends the test
        // instead of passing unnoticed.
        const KeyEntry& entry = kKeys.at(key);
        EXPECT_EQ(value.GetKey()->GetRoot(), entry.root);
        EXPECT_EQ(value.GetKey()->GetPath(), Bstrlib::BString(entry.path));
        EXPECT_EQ(value.GetValueName(), Bstrlib::BString(name));
        // The branches must be chosen at compile time: length() and size exist only on some of the
        // default types, so a plain if would not compile for an unsigned int. Only TStore is
        // examined; how a stored number is turned into TValue is not checked here.
        if constexpr (std::is_same_v<TStore, unsigned int>) {
            EXPECT_EQ(stored, Stored::Dword);
            // defaultNumber counts only in this branch; a number passed with a string or binary
            // row would be ignored.
            EXPECT_EQ(value.GetDefaultValue(), defaultNumber);
        } else if constexpr (std::is_same_v<TStore, Veltra::Services::MachineStatus::string>) {
            EXPECT_EQ(stored, Stored::String);
            EXPECT_EQ(value.GetDefaultValue().length(), 0);
        } else {
            // Any storage type other than the two above ends up here and must have a default with
            // a size member.
            EXPECT_EQ(stored, Stored::Binary);
            EXPECT_EQ(value.GetDefaultValue().size, 0u);
        }
        // Values on one key entry share the key object; entries never do.
        const auto [known, added] = m_keyObjects.emplace(key, value.GetKey().get());
        // emplace keeps the first object seen for a number and returns it on later calls.
        // SystemVolume records the object of key 2; RingVolume, also on key 2, must then show the
        // same address.
        EXPECT_EQ(known->second, value.GetKey().get()) << "key " << key;
        // Runs only for a number's first row, as a repeat would find its own pointer already in
        // the set. Keys 24, 25 and 26 have the same root and path, yet each must bring a new
        // object; a shared one would make insert report false.
        if (added) EXPECT_TRUE(m_distinct.insert(value.GetKey().get()).second) << "key " << key;
    }

    int Rows() const { return m_rows; }
    // Counts the key numbers met so far, not different paths: keys 29 and 32 name the same path
    // and count as two.
    size_t Keys() const { return m_keyObjects.size(); }

private:
    int m_rows = 0;
    // The first key object seen under each key number.
    std::map<int, RegistryKey*> m_keyObjects;
    // The key objects over all numbers, used to notice one that turns up under a second number.
    std::set<RegistryKey*> m_distinct;
};

class MachineStatusTable : public status_testing::StatusTest {};

TEST_F(MachineStatusTable, EveryValueHasItsKeyNameStoredFormAndDefault) {
    // Must outlive the rows, because the TableCheck below holds bare pointers to its key objects.
    MachineStatus s;
    TableCheck t;
    constexpr Stored D = Stored::Dword, S = Stored::String, B = Stored::Binary;
    t.Row("SystemVolume", s.SystemVolume, 2, u"Volume", D);
    t.Row("RingVolume", s.RingVolume, 2, u"Ringer", D);
    t.Row("ScreenVolume", s.ScreenVolume, 2, u"Screen", D);
    t.Row("KeyboardVolume", s.KeyboardVolume, 2, u"Key", D);
    t.Row("EventSoundsOn", s.EventSoundsOn, 2, u"Mute", D);
    t.Row("RingMode", s.RingMode, 1, u"Script", S);
    t.Row("CurrentRingtonePath", s.CurrentRingtonePath, 1, u"Sound", S);
    t.Row("ActiveProfile", s.ActiveProfile, 3, u"ActiveProfile", S);
    t.Row("DisplayRotation", s.DisplayRotation, 4, u"Angle", D);
    t.Row("MissedCalls", s.MissedCalls, 5, u"Missed Call Count", D);
    t.Row("MobileOperator", s.MobileOperator, 6, u"Current Operator Name", S);
    t.Row("SignalStrength", s.SignalStrength, 6, u"Signal Strength Raw", D);
    // Several members read the same Status value on key 6: this one, the two call requests after
    // it, and RoamingStatus and NoServiceStatus near the end. Renaming that value means changing
    // all five rows.
    t.Row("PhoneRadioOn", s.PhoneRadioOn, 6, u"Status", D);
    t.Row("IncomingCallRequest", s.IncomingCallRequest, 6, u"Status", D);
    t.Row("OutgoingCallRequest", s.OutgoingCallRequest, 6, u"Status", D);
    t.Row("AvailableNetwork", s.AvailableNetwork, 6, u"Cellular System Available", D);
    t.Row("ConnectedNetwork", s.ConnectedNetwork, 6, u"Cellular System Available", D);
    t.Row("DataRadioOn", s.DataRadioOn, 6, u"DataServicesDisabled", D);
    t.Row("Cradled", s.Cradled, 7, u"Cradled", D);
    t.Row("CameraPresent", s.CameraPresent, 7, u"Camera", D);
    t.Row("CameraActive", s.CameraActive, 7, u"CameraEnabled", D);
    t.Row("WifiOn", s.WifiOn, 7, u"WiFi", D);
    t.Row("WifiConnected", s.WifiConnected, 7, u"WiFi", D);
    t.Row("BluetoothPresent", s.BluetoothPresent, 7, u"Bluetooth", D);
    t.Row("BluetoothStatus", s.BluetoothStatus, 7, u"Bluetooth", D);
    t.Row("FlightModeOff", s.FlightModeOff, 8, u"Wireless", D);
    // Battery life and charging come from one stored number, so both rows name Main.
    t.Row("BatteryLife", s.BatteryLife, 9, u"Main", D);
    t.Row("BatteryCharging", s.BatteryCharging, 9, u"Main", D);
    t.Row("EmailUnread", s.EmailUnread, 10, u"Count", D);
    t.Row("SMSUnread", s.SMSUnread, 11, u"Count", D);
    t.Row("MMSUnread", s.MMSUnread, 12, u"Count", D);
    t.Row("VoicemailUnread", s.VoicemailUnread, 13, u"Count", D);
    t.Row("NorvaleVoicemailUnread", s.NorvaleVoicemailUnread, 14, u"MessageCount", D);
    t.Row("KeyboardPresent", s.KeyboardPresent, 15, u"HasKeyboard", D);
    t.Row("CurrentTime", s.CurrentTime, 16, u"Time", B);
    t.Row("TimeZone", s.TimeZone, 16, u"Timezone Bias", D);
    t.Row("TwentyFourHourTime", s.TwentyFourHourTime, 17, u"ITime", D);
    // The alarm rows differ only by key: suffix 0, 1 or 2 goes with key 18, 19 or 20, while the
    // value names repeat. A swapped key number is therefore the slip to watch for here.
    t.Row("AlarmOn_0", s.AlarmOn_0, 18, u"AlarmFlags", B);
    t.Row("AlarmOn_1", s.AlarmOn_1, 19, u"AlarmFlags", B);
    t.Row("AlarmOn_2", s.AlarmOn_2, 20, u"AlarmFlags", B);
    t.Row("AlarmTime_0", s.AlarmTime_0, 18, u"AlarmTime", B);
    t.Row("AlarmTime_1", s.AlarmTime_1, 19, u"AlarmTime", B);
    t.Row("AlarmTime_2", s.AlarmTime_2, 20, u"AlarmTime", B);
    t.Row("AlarmDays_0", s.AlarmDays_0, 18, u"AlarmDays", B);
    t.Row("AlarmDays_1", s.AlarmDays_1, 19, u"AlarmDays", B);
    t.Row("AlarmDays_2", s.AlarmDays_2, 20, u"AlarmDays", B);
    t.Row("AllDayAppointmentSubject", s.AllDayAppointmentSubject, 21, u"Subject", S);
    t.Row("AllDayAppointmentLocation", s.AllDayAppointmentLocation, 21, u"Location", S);
    // This value and the one of the same name on key 22 are what the holder's tests write to
    // switch between sound and vibrate.
    t.Row("AllDayAppointmentBusyStatus", s.AllDayAppointmentBusyStatus, 21, u"Busy Status", D);
    t.Row("AllDayAppointmentStartTime", s.AllDayAppointmentStartTime, 21, u"Start Time", B);
    t.Row("CurrentAppointmentSubject", s.CurrentAppointmentSubject, 22, u"Subject", S);
    t.Row("CurrentAppointmentLocation", s.CurrentAppointmentLocation, 22, u"Location", S);
    t.Row("CurrentAppointmentStartTime", s.CurrentAppointmentStartTime, 22, u"Start Time", B);
    t.Row("CurrentAppointmentEndTime", s.CurrentAppointmentEndTime, 22, u"End Time", B);
    t.Row("CurrentAppointmentBusyStatus", s.CurrentAppointmentBusyStatus, 22, u"Busy Status", D);
    t.Row("NextAppointmentSubject", s.NextAppointmentSubject, 23, u"Subject", S);
    t.Row("NextAppointmentLocation", s.NextAppointmentLocation, 23, u"Location", S);
    t.Row("NextAppointmentStartTime", s.NextAppointmentStartTime, 23, u"Start Time", B);
    t.Row("NextAppointmentEndTime", s.NextAppointmentEndTime, 23, u"End Time", B);
    // Key 32 has the same path as key 29 but stands for a separate key object, so using 29 here
    // would fail the sharing check.
    t.Row("VersionNumber", s.VersionNumber, 32, u"Version", S);
    t.Row("UpdateState", s.UpdateState, 24, u"UpdateState", D);
    t.Row("DoNotShowInstallDialogOnLoad", s.DoNotShowInstallDialogOnLoad, 25, u"NoInstallDlgOnLoad", D);
    t.Row("DoNotShowDownloadDialogOnLoad", s.DoNotShowDownloadDialogOnLoad, 26, u"NoDownloadDlgOnLoad", D);
    t.Row("Synchronizing", s.Synchronizing, 27, u"Synchronizing", D);
    t.Row("HomeBackgroundPath", s.HomeBackgroundPath, 28, u"HomeBackgroundPath", S);
    t.Row("CachedBackgroundPath", s.CachedBackgroundPath, 28, u"CachedBackgroundPath", S);
    t.Row("PushMailOn", s.PushMailOn, 28, u"PushMailOn", D);
    t.Row("SyncConfigured", s.SyncConfigured, 28, u"ActiveSyncConfigured", D);
    t.Row("HomeLSKText", s.HomeLSKText, 29, u"HomeLSKText", S);
    t.Row("HomeLSKPath", s.HomeLSKPath, 29, u"HomeLSKPath", S);
    t.Row("HomeLSKArguments", s.HomeLSKArguments, 29, u"HomeLSKArguments", S);
    t.Row("HomeRSKText", s.HomeRSKText, 29, u"HomeRSKText", S);
    t.Row("HomeRSKPath", s.HomeRSKPath, 29, u"HomeRSKPath", S);
    t.Row("HomeRSKArguments", s.HomeRSKArguments, 29, u"HomeRSKArguments", S);
    t.Row("LandscapeMenuLSKText", s.LandscapeMenuLSKText, 29, u"LandscapeMenuLSKText", S);
    t.Row("LandscapeMenuLSKPath", s.LandscapeMenuLSKPath, 29, u"LandscapeMenuLSKPath", S);
    t.Row("LandscapeMenuLSKArguments", s.LandscapeMenuLSKArguments, 29, u"LandscapeMenuLSKArguments", S);
    t.Row("LandscapeMenuRSKText", s.LandscapeMenuRSKText, 29, u"LandscapeMenuRSKText", S);
    t.Row("LandscapeMenuRSKPath", s.LandscapeMenuRSKPath, 29, u"LandscapeMenuRSKPath", S);
    t.Row("LandscapeMenuRSKArguments", s.LandscapeMenuRSKArguments, 29, u"LandscapeMenuRSKArguments", S);
    // Back on key 28 after the rows for key 29: the order of rows does not matter, since objects
    // are looked up by key number.
    t.Row("Locale", s.Locale, 28, u"Locale", S);
    t.Row("DoNotShowWireless", s.DoNotShowWireless, 28, u"DoNotShowWireless", D);
    // The one row with a default other than zero: 0xFF, or 255, is expected when no other default
    // is given.
    t.Row("FadeColor", s.FadeColor, 28, u"FadeColor", D, 0xFF);
    t.Row("Q9Nestzone", s.Q9Nestzone, 31, u"Type", D);
    t.Row("Q9NestzoneString", s.Q9NestzoneString, 31, u"Tag", S);
    t.Row("MirelAndVQTNestzone", s.MirelAndVQTNestzone, 30, u"Enable_IdleModePlugIn", D);
    t.Row("MirelAndVQTNestzoneString", s.MirelAndVQTNestzoneString, 30, u"IdleModeText", S);
    t.Row("MoviNandFolder", s.MoviNandFolder, 33, u"Folder", S);
    t.Row("IsSlideOut", s.IsSlideOut, 34, u"IsSlideOut", D);
    t.Row("SkyvaneBrowser", s.SkyvaneBrowser, 35, u"Browser", S);
    t.Row("SkyvaneUrlPath", s.SkyvaneUrlPath, 35, u"UrlPath", S);
    t.Row("HideInternetBannerUrl", s.HideInternetBannerUrl, 28, u"HideInternetBannerUrl", D);
    t.Row("CameraSensorType", s.CameraSensorType, 36, u"SensorType", D);
    t.Row("NotShowVoicemail", s.NotShowVoicemail, 29, u"NotShowVoicemail", D);
    t.Row("PublicModeSetting", s.PublicModeSetting, 37, u"PublicModeSetting", D);
    t.Row("RoamingStatus", s.RoamingStatus, 6, u"Status", D);
    t.Row("NoServiceStatus", s.NoServiceStatus, 6, u"Status", D);
    t.Row("KinringUnread", s.KinringUnread, 38, u"FlagNotification", D);
    t.Row("IsArcMsgAdded", s.IsArcMsgAdded, 39, u"Text", S);
    // Raise this total with each row added; it catches a row dropped by accident.
    EXPECT_EQ(t.Rows(), 99);
    // Equals the number of entries in kKeys, so each entry is used by at least one row.
    EXPECT_EQ(t.Keys(), 39u);
}

TEST_F(MachineStatusTable, ScriptHandlesGoStaleWithTheTable) {
    auto status = std::make_unique<MachineStatus>();
    // The reference is held apart from the table, so the lifeline can still be asked after the
    // table has been destroyed.
    corvane::ScriptLifelineRef life(status->GetScriptLifeline());
    EXPECT_TRUE(life.Get()->IsAlive());
    // Destroying the table is what ends the lifeline: IsAlive answers true before this line and
    // false after it.
    status.reset();
    EXPECT_FALSE(life.Get()->IsAlive());

    // Without a UI-thread dispatcher no table can be built.
    CThreadDispatcher::UnregisterMain();
    // Comes last because the table built above needed the dispatcher. Any exception derived from
    // std::exception will do; the holder's failure test relies on the same condition to make a
    // handler fail.
    EXPECT_THROW(MachineStatus(), std::exception);
}

}  // namespace
