/*
 * Checks how MachineStatus turns stored registry data into typed values and back, mostly by
 * writing a raw value, reading the property, then setting it and looking at the raw value again.
 * The tables hold boundary cases: rounding, several bits set at once, unknown names, missing
 * values and binary data that is too short. Getters fall back to a default for odd data, while
 * setters throw for a value without a stored form and leave the old one in place. Ring mode and
 * flight mode also depend on platform state outside the registry.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/sound_settings.h"
#include "platform/sys_color.h"
#include "platform/wireless.h"
#include "support/StatusFixture.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace {

using namespace status_testing;
using Bstrlib::BString;
using Veltra::Services::MachineStatus::BluetoothConnectionStatus;
using Veltra::Services::MachineStatus::BusyStatus;
using Veltra::Services::MachineStatus::MachineStatus;
using Veltra::Services::MachineStatus::NetworkType;
using Veltra::Services::MachineStatus::Profile;
using Veltra::Services::MachineStatus::RingModeType;
using Veltra::Services::MachineStatus::VolumeLevel;
using Veltra::Services::Time::Time;

constexpr char16_t kVolume[] = u"ControlPanel\\Volume";
constexpr char16_t kPhone[] = u"System\\State\\Phone";
constexpr char16_t kUser[] = u"Software\\NTQ\\Veltra";
constexpr char16_t kClock0[] = u"SOFTWARE\\Microsoft\\Clock\\0";
constexpr char16_t kCurrent[] = u"System\\State\\Appointments\\Current";

// Low byte first, the order in which the alarm values are stored: 450 becomes C2 01.
std::vector<BYTE> Word(uint16_t word) {
    return {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8)};
}

struct Clock {
    int hour, minute, second;
    int year, month, day;
};

Clock ClockOf(const Time& time) {
    const SYSTEMTIME& t = time.GetSystemTime();
    return {t.wHour, t.wMinute, t.wSecond, t.wYear, t.wMonth, t.wDay};
}

// Comparing the bytes works because Clock is six ints with no padding between them.
bool operator==(const Clock& a, const Clock& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A key that failed to open is not tried again by reads, so a value read
// while its key was missing is read from a table of its own.
class Conversions : public StatusTest {
protected:
    MachineStatus m_status;
};

// Builds a table, reads once and destroys it, so its failed open does not stay behind in m_status.
// The result is returned by value and does not refer to the dead table.
template <class Read>
auto ReadMissing(Read read) {
    MachineStatus status;
    return read(status);
}

TEST_F(Conversions, VolumePercentAndItsWayBack) {
    struct Read {
        DWORD stored;
        unsigned int percent;
    };
    // The low 16 bits count, as a percentage of 0xFFFF without its fraction: 0x7FFF is just under
    // 50 and gives 49, 0x8000 just over and gives 50. 0xFFFF0000 has an empty low half, hence 0.
    for (const Read& row : {Read{0xFFFF, 100}, Read{0x7FFF, 49}, Read{0x8000, 50}, Read{0xFFFF0000, 0}}) {
        SetDword(HKEY_CURRENT_USER, kVolume, u"Volume", row.stored);
        EXPECT_EQ(m_status.SystemVolume.GetValue(), row.percent) << std::hex << row.stored;
    }
    // 50 stores a level that reads back 49; stored levels depend on it.
    struct Write {
        int percent;
        DWORD stored;
        unsigned int readBack;
    };
    // 20% is exactly 0x3333 and survives the round trip. 1% is stored as 655, which is 0.9995% on
    // the way back and reads 0.
    for (const Write& row : {Write{50, 0x7FFF7FFF, 49}, Write{1, 0x028F028F, 0}, Write{20, 0x33333333, 20},
                             Write{150, 0xFFFFFFFF, 100}, Write{-5, 0, 0}}) {
        // -5 becomes a huge unsigned number here, yet it must end at 0 and not at the 100% limit
        // that 150 meets.
        m_status.SystemVolume.SetValue(static_cast<unsigned int>(row.percent));
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kVolume, u"Volume"), row.stored) << row.percent;
        EXPECT_EQ(m_status.SystemVolume.GetValue(), row.readBack) << row.percent;
    }
}

TEST_F(Conversions, RingVolumeFallsBackToTheInitialVolumeSteps) {
    // A step is worth 20%, so 3 steps read as 60 while "Ringer" is 0. A non-zero "Ringer" takes
    // precedence over the steps.
    SetDword(HKEY_CURRENT_USER, u"ControlPanel\\SoundCategories\\Ring", u"InitVol", 3);
    SetDword(HKEY_CURRENT_USER, kVolume, u"Ringer", 0);
    EXPECT_EQ(m_status.RingVolume.GetValue(), 60u);
    SetDword(HKEY_CURRENT_USER, kVolume, u"Ringer", 0xFFFF);
    EXPECT_EQ(m_status.RingVolume.GetValue(), 100u);
}

TEST_F(Conversions, VolumeLevelsAndEventSounds) {
    struct Read {
        DWORD stored;
        VolumeLevel::Value level;
    };
    // Bit 0 is looked at first and gives Soft, even with bit 16 set as in 0x10003. Without it, bit
    // 16 gives Loud; 0x2 alone is Mute.
    for (const Read& row :
         {Read{0, VolumeLevel::Mute}, Read{1, VolumeLevel::Soft}, Read{0x10003, VolumeLevel::Soft},
          Read{0x10002, VolumeLevel::Loud}, Read{0x2, VolumeLevel::Mute}}) {
        SetDword(HKEY_CURRENT_USER, kVolume, u"Screen", row.stored);
        EXPECT_EQ(m_status.ScreenVolume.GetValue(), row.level) << std::hex << row.stored;
    }
    // The old 0x7 has a bit that Loud lacks. It must be gone afterwards: a level replaces the
    // whole value, unlike the single bit changed in "Mute" below.
    SetDword(HKEY_CURRENT_USER, kVolume, u"Key", 0x7);
    m_status.KeyboardVolume.SetValue(VolumeLevel::Loud);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kVolume, u"Key"), 0x10002u);
    EXPECT_EQ(Thrown([&] { m_status.KeyboardVolume.SetValue(VolumeLevel::None); }),
              "Unexpected VolumeLevel value");
    // The level was refused before anything was written.
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kVolume, u"Key"), 0x10002u);

    // Only the event-sounds bit of "Mute" changes; the system's others stay.
    struct Write {
        DWORD stored;
        bool on;
        DWORD result;
    };
    // The bit is 0x4: clearing it turns 0xF into 0xB, setting it turns 0x1 into 0x5, and 0x3 has
    // nothing to clear.
    for (const Write& row : {Write{0xF, false, 0xB}, Write{0x1, true, 0x5}, Write{0x3, false, 0x3}}) {
        SetDword(HKEY_CURRENT_USER, kVolume, u"Mute", row.stored);
        EXPECT_EQ(m_status.EventSoundsOn.GetValue(), (row.stored & 0x4) != 0);
        m_status.EventSoundsOn.SetValue(row.on);
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kVolume, u"Mute"), row.result) << std::hex << row.stored;
    }
}

TEST_F(Conversions, RingModeFollowsTheScriptUnlessTheSoundSettingOverrides) {
    struct Read {
        const char16_t* script;
        RingModeType::Value mode;
    };
    // The first script ends in "apw3r", which alone means Ring, so finding that part is not enough
    // to decide the mode. Case matters: "APW3R" is unknown and gives None, as does an empty
    // script.
    const Read rows[] = {
        {u"v3w3apw3r", RingModeType::VibrateThenRing},
        {u"av0pw3r", RingModeType::VibrateAndRing},
        {u"av3w3r", RingModeType::Vibrate},
        {u"apw3r", RingModeType::Ring},
        {u"c50apw3c150r", RingModeType::IncreasingRing},
        {u"p", RingModeType::RingOnce},
        {u"a", RingModeType::Silent},
        {u"APW3R", RingModeType::None},
        {u"", RingModeType::None},
    };
    for (const Read& row : rows) {
        SetText(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script", row.script);
        EXPECT_EQ(m_status.RingMode.GetValue(), row.mode);
    }
    // The script is empty after the last row, so Vibrate and Silent can come only from the sound
    // setting.
    SetSoundMode(SND_SOUNDTYPE_VIBRATE);
    EXPECT_EQ(m_status.RingMode.GetValue(), RingModeType::Vibrate);
    SetSoundMode(SND_SOUNDTYPE_NONE);
    EXPECT_EQ(m_status.RingMode.GetValue(), RingModeType::Silent);
    // A sound file plays the ring script as it stands.
    SetText(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script", u"apw3r");
    SetSoundMode(SND_SOUNDTYPE_FILE, u"\\Windows\\Rings\\Bells.wav");
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_FILE);
    EXPECT_EQ(m_status.RingMode.GetValue(), RingModeType::Ring);
    SetText(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script", u"");
    // When the setting cannot be read, the mode is taken from the script alone, which is empty
    // again and gives None.
    platform::SetSoundSettingReadFails(true);
    EXPECT_EQ(m_status.RingMode.GetValue(), RingModeType::None);
    platform::SetSoundSettingReadFails(false);

    m_status.RingMode.SetValue(RingModeType::IncreasingRing);
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script"), u"c50apw3c150r");
    EXPECT_EQ(Thrown([&] { m_status.RingMode.SetValue(RingModeType::None); }),
              "Unexpected RingModeType value");
    // None has no script, so the setter throws and the earlier script stays.
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script"), u"c50apw3c150r");
}

TEST_F(Conversions, ProfileNamesCompareExactly) {
    // Without a stored name the profile is Normal.
    EXPECT_EQ(ReadMissing([](MachineStatus& s) { return s.ActiveProfile.GetValue(); }), Profile::Normal);
    struct Read {
        const char16_t* name;
        Profile::Value profile;
    };
    // "automatic" in lower case is not recognised and ends as Normal, like other unknown names.
    for (const Read& row : {Read{u"Silent", Profile::Silent}, Read{u"Vibrate", Profile::Vibrate},
                            Read{u"Automatic", Profile::Automatic}, Read{u"automatic", Profile::Normal},
                            Read{u"Normal", Profile::Normal}}) {
        SetText(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile", row.name);
        EXPECT_EQ(m_status.ActiveProfile.GetValue(), row.profile);
    }
    EXPECT_NE(Thrown([&] { m_status.ActiveProfile.SetValue(static_cast<Profile::Value>(9)); }), "");
    // The name from the last row is still there: the refused value was not written.
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile"), u"Normal");
}

TEST_F(Conversions, NetworkBluetoothBusyAndBitValues) {
    struct Network {
        DWORD stored;
        NetworkType::Value type;
    };
    // One network is picked when several bits are set: 0x41 gives HSDPA, though its lowest bit is
    // the one that means GPRS in the next row. The top bit gives CSD on its own but yields to
    // GPRS.
    for (const Network& row : {Network{0x41, NetworkType::HSDPA}, Network{0x80000001, NetworkType::GPRS},
                               Network{0x80000000, NetworkType::CSD}, Network{0x0C, NetworkType::EDGE},
                               Network{0, NetworkType::None}}) {
        SetDword(HKEY_LOCAL_MACHINE, kPhone, u"Cellular System Available", row.stored);
        EXPECT_EQ(m_status.AvailableNetwork.GetValue(), row.type) << std::hex << row.stored;
        EXPECT_EQ(m_status.ConnectedNetwork.GetValue(), row.type);
    }
    struct Bluetooth {
        DWORD stored;
        BluetoothConnectionStatus::Value status;
    };
    // 0x8 says that the hardware is present; without it the status is None whatever else is set,
    // as for 2. With it, 0x2 gives Discoverable and is tried before 0x1, so 0xB is Discoverable
    // and 0x9 Connectable. 0x8 alone is Off.
    for (const Bluetooth& row : {Bluetooth{2, BluetoothConnectionStatus::None},
                                 Bluetooth{0xB, BluetoothConnectionStatus::Discoverable},
                                 Bluetooth{0x9, BluetoothConnectionStatus::Connectable},
                                 Bluetooth{0x8, BluetoothConnectionStatus::Off}}) {
        SetDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Bluetooth", row.stored);
        EXPECT_EQ(m_status.BluetoothStatus.GetValue(), row.status) << row.stored;
        EXPECT_EQ(m_status.BluetoothPresent.GetValue(), (row.stored & 0x8) != 0);
    }
    struct Busy {
        DWORD stored;
        BusyStatus::Value status;
    };
    // 0 to 3 are the known states; 4 lies outside them and reads as None.
    for (const Busy& row :
         {Busy{0, BusyStatus::Free}, Busy{1, BusyStatus::Tentative}, Busy{2, BusyStatus::Busy},
          Busy{3, BusyStatus::OutOfOffice}, Busy{4, BusyStatus::None}}) {
        SetDword(HKEY_CURRENT_USER, kCurrent, u"Busy Status", row.stored);
        EXPECT_EQ(m_status.CurrentAppointmentBusyStatus.GetValue(), row.status) << row.stored;
    }

    // One DWORD feeds all the phone properties below. Bit 0x10 means that the radio is off, so its
    // presence reads as false.
    SetDword(HKEY_LOCAL_MACHINE, kPhone, u"Status", 0x10);
    EXPECT_FALSE(m_status.PhoneRadioOn.GetValue());
    // 0x10 is absent here, so the radio is on, and the bits that are set make the other four flags
    // true.
    SetDword(HKEY_LOCAL_MACHINE, kPhone, u"Status", 0x230200);
    EXPECT_TRUE(m_status.PhoneRadioOn.GetValue());
    EXPECT_TRUE(m_status.RoamingStatus.GetValue());
    EXPECT_TRUE(m_status.NoServiceStatus.GetValue());
    EXPECT_TRUE(m_status.IncomingCallRequest.GetValue());
    EXPECT_TRUE(m_status.OutgoingCallRequest.GetValue());
    // Two numbers share the value: the high half 0x64 is a charge of 100%, the low half 2 says
    // that the battery is charging.
    SetDword(HKEY_LOCAL_MACHINE, u"System\\State\\Battery", u"Main", 0x00640002);
    EXPECT_EQ(m_status.BatteryLife.GetValue(), 100u);
    EXPECT_TRUE(m_status.BatteryCharging.GetValue());
    SetDword(HKEY_CURRENT_USER, kUser, u"DoNotShowWireless", 5);
    EXPECT_EQ(m_status.DoNotShowWireless.GetValue(), 1u);
}

TEST_F(Conversions, DataServicesDisabledReadsAsDataOff) {
    EXPECT_TRUE(ReadMissing([](MachineStatus& s) { return s.DataRadioOn.GetValue(); }));  // data on
    // The stored flag has the opposite sense of the property: 1 disables data and reads as false.
    SetDword(HKEY_LOCAL_MACHINE, kPhone, u"DataServicesDisabled", 1);
    EXPECT_FALSE(m_status.DataRadioOn.GetValue());
    SetDword(HKEY_LOCAL_MACHINE, kPhone, u"DataServicesDisabled", 0);
    EXPECT_TRUE(m_status.DataRadioOn.GetValue());
}

TEST_F(Conversions, FlightModeIsThePlatformsWirelessState) {
    EXPECT_TRUE(m_status.FlightModeOff.GetValue());
    // Changed directly on the platform, past the table, so the next read must ask the platform and
    // not a remembered value.
    ASSERT_EQ(SetWirelessState(0), S_OK);
    EXPECT_FALSE(m_status.FlightModeOff.GetValue());
    platform::SetWirelessFailure(E_FAIL);
    EXPECT_EQ(Thrown([&] { m_status.FlightModeOff.GetValue(); }), "Failed to get the flight mode state.");
}

TEST_F(Conversions, AlarmWordsReadNothingPastTheirData) {
    struct Row {
        const char* what;
        std::vector<BYTE> flags, time, days;
        bool on;
        int hour, minute;
        unsigned char dayBits;
    };
    // 450 minutes is 7 * 60 + 30. Bit 0 of the flags decides, so 0x0002 is off. Flags and time
    // need two bytes: a lone 0x01 does not switch the alarm on, and a lone 0x05 gives 0:00. The
    // days need one byte and ignore a second.
    const Row rows[] = {
        {"07:30 on", Word(0x0001), Word(450), {0x03}, true, 7, 30, 0x03},
        {"flag in bit 1 only", Word(0x0002), Word(450), {0x7F, 0x00}, false, 7, 30, 0x7F},
        {"one byte each", {0x01}, {0x05}, {0x10}, false, 0, 0, 0x10},
        {"no data", {}, {}, {}, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An unrelated value makes sure that the key exists, since opening it below must succeed
        // even when a row stores nothing.
        ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kClock0, u"Other", 0), S_OK);
        for (const char16_t* name : {u"AlarmFlags", u"AlarmTime", u"AlarmDays"}) {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kClock0, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            // The result is not checked: on the first row there may be nothing to delete. Without
            // the deletion, an empty column would read the previous row's data.
            RegDeleteValue(key, name);
            RegCloseKey(key);
        }
        if (!row.flags.empty()) SetBinary(HKEY_LOCAL_MACHINE, kClock0, u"AlarmFlags", row.flags);
        if (!row.time.empty()) SetBinary(HKEY_LOCAL_MACHINE, kClock0, u"AlarmTime", row.time);
        if (!row.days.empty()) SetBinary(HKEY_LOCAL_MACHINE, kClock0, u"AlarmDays", row.days);
        EXPECT_EQ(m_status.AlarmOn_0.GetValue(), row.on);
        // Hour and minute are filled in; seconds and date stay 0.
        EXPECT_EQ(ClockOf(m_status.AlarmTime_0.GetValue()), (Clock{row.hour, row.minute, 0, 0, 0, 0}));
        EXPECT_EQ(m_status.AlarmDays_0.GetValue(), row.dayBits);
    }
}

TEST_F(Conversions, AppointmentTimesAreLocalFromTheirFileTimes) {
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC, so 12:00 UTC is
    // expected as 13:00.
    platform::SetTimeZone("CET-1");
    // 2024-03-04 12:00:00 UTC.
    const ULONGLONG units = 133540272000000000ULL;
    std::vector<BYTE> fileTime(8);
    std::memcpy(fileTime.data(), &units, 8);
    fileTime.push_back(0xAA);  // longer than a file time: the first 8 bytes count
    SetBinary(HKEY_CURRENT_USER, kCurrent, u"Start Time", fileTime);
    // Four bytes are too few for a file time. The result is an invalid time, the same as for the
    // next appointment, which was not stored.
    SetBinary(HKEY_CURRENT_USER, kCurrent, u"End Time", {0x01, 0x02, 0x03, 0x04});
    EXPECT_EQ(ClockOf(m_status.CurrentAppointmentStartTime.GetValue()), (Clock{13, 0, 0, 2024, 3, 4}));
    EXPECT_FALSE(m_status.CurrentAppointmentEndTime.GetValue().IsValid());
    EXPECT_FALSE(m_status.NextAppointmentStartTime.GetValue().IsValid());
    platform::SetTimeZone(nullptr);
}

TEST_F(Conversions, FadeColorChannelsTheSystemColourAndTheWayBack) {
    EXPECT_EQ(ReadMissing([](MachineStatus& s) { return s.FadeColor.GetValue(); }),
              nuvex::Color(0, 0, 255, 0));
    // From the top byte down the value holds alpha, red, green and blue, while Color takes alpha
    // last: 80 FF 80 00 becomes (255, 128, 0, 128).
    SetDword(HKEY_CURRENT_USER, kUser, u"FadeColor", 0x80FF8000);
    EXPECT_EQ(m_status.FadeColor.GetValue(), nuvex::Color(255, 128, 0, 128));
    const int window = COLOR_WINDOW;
    const COLORREF colour = 0x00102030;
    ASSERT_TRUE(SetSysColors(1, &window, &colour));
    // A stored 0 stands for the system's window colour, not for transparent black.
    SetDword(HKEY_CURRENT_USER, kUser, u"FadeColor", 0);
    EXPECT_EQ(m_status.FadeColor.GetValue(), nuvex::Color(0x10, 0x20, 0x30, 0));
    m_status.FadeColor.SetValue(nuvex::Color(1, 2, 3, 4));
    // Alpha 4 returns to the top byte, followed by 01, 02 and 03.
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kUser, u"FadeColor"), 0x04010203u);
}

TEST_F(Conversions, ArcMessageMarkerInAnyCase) {
    EXPECT_FALSE(ReadMissing([](MachineStatus& s) { return s.IsArcMsgAdded.GetValue(); }));
    struct Row {
        const char16_t* text;
        bool added;
    };
    // The marker may stand anywhere in the text and in any case, but must be complete: "ARCMS"
    // lacks its last letter.
    for (const Row& row :
         {Row{u"new arcMsg here", true}, Row{u"ARCMSG", true}, Row{u"ARCMS", false}, Row{u"", false}}) {
        SetText(HKEY_CURRENT_USER, u"System\\State\\Messages\\OtherEmail\\Unread", u"Text", row.text);
        EXPECT_EQ(m_status.IsArcMsgAdded.GetValue(), row.added);
    }
}

}  // namespace
