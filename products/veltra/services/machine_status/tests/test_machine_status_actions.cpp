/*
 * Drives the setters and queries of MachineStatus that reach beyond one registry value, and checks
 * what arrives at the simulated devices, radios, mail settings, clock and phone line. A test
 * usually puts the platform into a known state, acts through the status table, then reads the
 * platform or registry directly, so that a wrong setter cannot be hidden by a getter with the same
 * mistake. Failure switches are global to the platform, hence tests turn them off again before
 * checks that need working calls. Later steps in a test often build on the state left by earlier
 * ones, so their order matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/activesync.h"
#include "platform/locale.h"
#include "platform/radio.h"
#include "platform/ras.h"
#include "platform/sound_settings.h"
#include "platform/tapi.h"
#include "platform/waveout.h"
#include "platform/wireless.h"
#include "support/StatusFixture.h"
#include "veltra/services/machine_status/MachineStatus.h"
#include "veltra/services/machine_status/MachineStatusActions.h"
#include "veltra/testing/Wait.h"

namespace {

using namespace status_testing;
using Veltra::Services::MachineStatus::BluetoothConnectionStatus;
using Veltra::Services::MachineStatus::MachineStatus;
using Veltra::Services::MachineStatus::Profile;
using Veltra::Services::MachineStatus::RingModeType;
using Veltra::Services::Time::Time;

constexpr char16_t kOverrides[] = u"ControlPanel\\Notifications\\ShellOverrides";
constexpr char16_t kNotifications[] = u"ControlPanel\\Notifications";
constexpr char16_t kDefaultWifi[] = u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\TNETWLN1";

// The null handle asks for the device's overall volume; the two 16-bit halves of the result are
// the left and right channels.
DWORD WaveVolume() {
    DWORD volume = 0;
    EXPECT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
    return volume;
}

class Actions : public StatusTest {
protected:
    MachineStatus m_status;
};

TEST_F(Actions, VolumesReachTheWaveOutDeviceAndTheSavedLevels) {
    struct Row {
        unsigned int percent;
        DWORD wave;
        DWORD saved;
    };
    // The wave level is the percentage of 0xFFFF without its fraction, put in both halves: 1% is
    // 655.35, hence 0x028F twice. The saved level is one hex digit repeated eight times: 50% of 15
    // is 7.5, hence 7. At 1% the digit is 1 and not 0, and 200 is treated as 100.
    for (const Row& row : {Row{0, 0, 0}, Row{1, 0x028F028F, 0x11111111}, Row{50, 0x7FFF7FFF, 0x77777777},
                           Row{200, 0xFFFFFFFF, 0xFFFFFFFF}}) {
        m_status.SystemVolume.SetValue(row.percent);
        EXPECT_EQ(WaveVolume(), row.wave) << row.percent;
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kOverrides, u"SavedVolume"), row.saved) << row.percent;
    }

    // A ring that can be heard takes the phone off vibrate; silence does not.
    struct Ring {
        unsigned int percent;
        DWORD steps;
        DWORD saved;
        SND_SOUNDTYPE mode;
    };
    // A step is a full 20%: 39 gives 1 step and 40 gives 2. The saved digit is finer, since 39% of
    // 15 is 5.85, hence 5, and 40% is 6.
    for (const Ring& row :
         {Ring{0, 0, 0, SND_SOUNDTYPE_VIBRATE}, Ring{39, 1, 0x55555555, SND_SOUNDTYPE_ON},
          Ring{40, 2, 0x66666666, SND_SOUNDTYPE_ON}, Ring{100, 5, 0xFFFFFFFF, SND_SOUNDTYPE_ON}}) {
        // Set again for each row, because the row before may have switched the phone to sound.
        SetSoundMode(SND_SOUNDTYPE_VIBRATE);
        m_status.RingVolume.SetValue(row.percent);
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, u"ControlPanel\\SoundCategories\\Ring", u"InitVol"), row.steps);
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kOverrides, u"SavedRingerVolume"), row.saved) << row.percent;
        EXPECT_EQ(SoundMode(), row.mode) << row.percent;
    }
    // Still the full level left by the 200% row, so ring volumes do not touch the wave-out device.
    EXPECT_EQ(WaveVolume(), 0xFFFFFFFFu);
}

// Bit 0 of a class's "Options" carries its sound. Switching on sets it for five known classes;
// switching off clears it in every class key found under Notifications, so the two directions are
// not mirror images.
TEST_F(Actions, EventSoundsSetFiveClassesAndClearEveryOne) {
    const std::u16string five[] = {
        u"{F55615D6-D29E-4db8-8C75-98125D1A7253}", u"{DDBD3B44-80B0-4b24-9DC4-839FEA6E559E}",
        u"{A877D661-239C-47a7-9304-0D347F580408}", u"{A877D65B-239C-47a7-9304-0D347F580408}",
        u"{15F11F90-8A5F-454c-89FC-BA9B7AAB0CAD}"};
    const auto path = [](const std::u16string& name) {
        return std::u16string(kNotifications) + u"\\" + name;
    };
    // Three starting points: a class outside the five with the bit clear, one of the five with the
    // bit already set beside 0x8, and a class with no "Options" at all.
    SetDword(HKEY_CURRENT_USER, path(u"Other").c_str(), u"Options", 0x8);
    SetDword(HKEY_CURRENT_USER, path(five[0]).c_str(), u"Options", 0x9);
    SetText(HKEY_CURRENT_USER, path(u"NoOptions").c_str(), u"Wave", u"x.wav");

    m_status.EventSoundsOn.SetValue(true);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(five[0]).c_str(), u"Options"), 0x9u);
    // These four had no "Options" before; the setter creates it with just the sound bit.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(five[i]).c_str(), u"Options"), 0x1u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(u"Other").c_str(), u"Options"), 0x8u);
    // The marker shows that switching on did not create the value in a class outside the five.
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(u"NoOptions").c_str(), u"Options"), 0xDEADBEEFu);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Mute"), 0x4u);

    // The bit is set by hand here, so that the switch-off has something to clear outside the five:
    // 0x9 becomes 0x8.
    SetDword(HKEY_CURRENT_USER, path(u"Other").c_str(), u"Options", 0x9);
    m_status.EventSoundsOn.SetValue(false);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(five[0]).c_str(), u"Options"), 0x8u);
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(five[i]).c_str(), u"Options"), 0x0u);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(u"Other").c_str(), u"Options"), 0x8u);
    // Switching off writes a 0 even where no "Options" existed.
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, path(u"NoOptions").c_str(), u"Options"), 0x0u);
}

TEST_F(Actions, ProfileAndRingModeSetTheSoundSetting) {
    struct Row {
        Profile::Value profile;
        SND_SOUNDTYPE mode;
        const char16_t* stored;
    };
    SetSoundMode(SND_SOUNDTYPE_NONE);
    // The order of the rows matters. Automatic leaves the sound setting as it is, so its expected
    // vibrate is what the Vibrate row left behind.
    for (const Row& row : {Row{Profile::Vibrate, SND_SOUNDTYPE_VIBRATE, u"Vibrate"},
                           Row{Profile::Automatic, SND_SOUNDTYPE_VIBRATE, u"Automatic"},
                           Row{Profile::Silent, SND_SOUNDTYPE_NONE, u"Silent"},
                           Row{Profile::Normal, SND_SOUNDTYPE_ON, u"Normal"}}) {
        m_status.ActiveProfile.SetValue(row.profile);
        EXPECT_EQ(SoundMode(), row.mode) << row.profile;
        EXPECT_EQ(GetText(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile"), row.stored);
    }

    // Any ring mode brings the sound back before the ring script is written;
    // while vibrating, the mode still reads Vibrate by the override.
    SetSoundMode(SND_SOUNDTYPE_VIBRATE);
    m_status.RingMode.SetValue(RingModeType::Vibrate);
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_ON);
    EXPECT_EQ(GetText(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Script"), u"av3w3r");

    // A sound setting that cannot be read is left alone.
    SetSoundMode(SND_SOUNDTYPE_VIBRATE);
    platform::SetSoundSettingReadFails(true);
    m_status.ActiveProfile.SetValue(Profile::Silent);
    // Reads have to work again before SoundMode, which itself expects its read of the setting to
    // succeed.
    platform::SetSoundSettingReadFails(false);
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_VIBRATE);
}

TEST_F(Actions, RadiosChangeOnlyTheNamedDevicesAndReportFailures) {
    SetDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", 0);
    // Two power-managed devices and a phone, so that a switch reaching too many devices shows in
    // the state of its neighbour. The last two numbers are states, and both Wi-Fi devices begin
    // switched off.
    platform::SetWirelessDevices({{u"Other WLAN", u"", POWER_MANAGED, 0, 0},
                                  {kDefaultWifi, u"Wi-Fi", POWER_MANAGED, 0, 0},
                                  {u"Cell", u"Phone", PHONE, 1, 1}});
    // With no "DeviceName" stored, the device with the default name is switched and the other
    // stays off.
    m_status.WifiOn.SetValue(true);
    std::vector<platform::WirelessDevice> devices = platform::WirelessDevices();
    EXPECT_EQ(devices[0].state, 0u);
    EXPECT_EQ(devices[1].state, 1u);
    EXPECT_TRUE(m_status.WifiOn.GetValue());

    // The name is looked up when the setter runs: storing it now redirects the next call of the
    // same table.
    SetText(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Linkdeck\\WLAN", u"DeviceName", u"Other WLAN");
    m_status.WifiOn.SetValue(true);
    devices = platform::WirelessDevices();
    EXPECT_EQ(devices[0].state, 1u);
    // Still on from the first call.
    EXPECT_EQ(devices[1].state, 1u);

    m_status.PhoneRadioOn.SetValue(false);
    EXPECT_FALSE(m_status.PhoneRadioOn.GetValue());
    // The property is the negation of flight mode, so false enters it. That takes Wi-Fi down as
    // well, and leaving it brings Wi-Fi back.
    m_status.FlightModeOff.SetValue(false);
    EXPECT_FALSE(m_status.FlightModeOff.GetValue());
    EXPECT_FALSE(m_status.WifiOn.GetValue());
    m_status.FlightModeOff.SetValue(true);
    EXPECT_TRUE(m_status.WifiOn.GetValue());

    platform::SetWirelessFailure(E_FAIL);
    EXPECT_EQ(Thrown([&] { m_status.WifiOn.SetValue(false); }), "Failed to turn the wifi radio off.");
    EXPECT_EQ(Thrown([&] { m_status.PhoneRadioOn.SetValue(true); }), "Failed to turn the phone radio off.");
    EXPECT_EQ(Thrown([&] { m_status.FlightModeOff.SetValue(false); }),
              "Failed to enter or leave fight mode.");
    platform::SetWirelessFailure(S_OK);
    // The refused calls above changed nothing: flight mode is still off and Wi-Fi still on.
    EXPECT_TRUE(m_status.FlightModeOff.GetValue());
    EXPECT_TRUE(m_status.WifiOn.GetValue());
}

TEST_F(Actions, BluetoothAndSynchronisationShowInTheirStateValues) {
    m_status.BluetoothStatus.SetValue(BluetoothConnectionStatus::Discoverable);
    EXPECT_EQ(m_status.BluetoothStatus.GetValue(), BluetoothConnectionStatus::Discoverable);
    // None is no state the radio can be put into; writing it switches the radio off, and it reads
    // back as Off.
    m_status.BluetoothStatus.SetValue(BluetoothConnectionStatus::None);
    EXPECT_EQ(m_status.BluetoothStatus.GetValue(), BluetoothConnectionStatus::Off);
    m_status.Synchronizing.SetValue(true);
    EXPECT_TRUE(m_status.Synchronizing.GetValue());
    m_status.Synchronizing.SetValue(false);
    EXPECT_FALSE(m_status.Synchronizing.GetValue());
}

TEST_F(Actions, DataRadioRoundTrip) {
    // One cellular connection and one VPN. Switching data off hangs up the first and must leave
    // the second.
    platform::SetRasConnections(
        {{u"Internet", RASDT_Modem, u"Cellular Line"}, {u"Office", RASDT_Vpn, u"VPN"}});
    m_status.DataRadioOn.SetValue(false);
    EXPECT_FALSE(m_status.DataRadioOn.GetValue());
    ASSERT_EQ(platform::RasConnections().size(), 1u);
    EXPECT_EQ(platform::RasConnections()[0].entryName, u"Office");

    platform::SetRasConnections({{u"Internet", RASDT_Modem, u"Cellular Line"}});
    m_status.DataRadioOn.SetValue(true);
    EXPECT_TRUE(m_status.DataRadioOn.GetValue());
    // Switching data on does not hang up the connection that exists.
    EXPECT_EQ(platform::RasConnections().size(), 1u);
    const std::vector<BYTE> on{0x39, 0x05, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(platform::RadioDevSpecificCommands().back(), on);

    // A radio without the command counts as done; any other refusal throws.
    platform::SetRadioDevSpecificResult(E_NOTIMPL);
    EXPECT_EQ(Thrown([&] { m_status.DataRadioOn.SetValue(false); }), "");
    platform::SetRadioDevSpecificResult(E_FAIL);
    EXPECT_EQ(Thrown([&] { m_status.DataRadioOn.SetValue(true); }), "Failed to turn the data radio off.");
    platform::SetRadioDevSpecificResult(S_OK);
    // With no radio to talk to, the setter throws the same text as for a refused command.
    platform::SetRadioAvailable(false);
    EXPECT_EQ(Thrown([&] { m_status.DataRadioOn.SetValue(false); }), "Failed to turn the data radio off.");
    // The refused switch-off left data on.
    EXPECT_TRUE(m_status.DataRadioOn.GetValue());
}

TEST_F(Actions, PushMailDocumentsAndTheirAnswers) {
    m_status.PushMailOn.SetValue(true);
    // The whole document is compared, tabs and line ends included, so a change of layout fails
    // here too. On is written as -1 for both frequencies and off as 0.
    EXPECT_EQ(platform::ConfigXmlDocuments().back(),
              u"<wap-provisioningdoc>\n"
              u"\t<characteristic type=\"Sync\">\n"
              u"\t\t<characteristic type=\"Settings\">\n"
              u"\t\t\t<parm name=\"PeakFrequency\" value=\"-1\"/>\n"
              u"\t\t\t<parm name=\"OffPeakFrequency\" value=\"-1\"/>\n"
              u"\t\t</characteristic>\n"
              u"\t</characteristic>\n"
              u"</wap-provisioningdoc>\n");
    EXPECT_TRUE(m_status.PushMailOn.GetValue());
    m_status.PushMailOn.SetValue(false);
    EXPECT_NE(platform::ConfigXmlDocuments().back().find(u"\"PeakFrequency\" value=\"0\""),
              std::u16string::npos);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"PushMailOn"), 0u);

    const auto settings = [](const char16_t* peak, const char16_t* offPeak) {
        SetText(HKEY_LOCAL_MACHINE, u"Comm\\Provisioning\\Sync\\Settings", u"PeakFrequency", peak);
        SetText(HKEY_LOCAL_MACHINE, u"Comm\\Provisioning\\Sync\\Settings", u"OffPeakFrequency", offPeak);
    };
    // -1 means that no state could be determined, as opposed to 0 for off and 1 for on.
    EXPECT_EQ(Veltra::Services::MachineStatus::QueryPushMailState(), -1);  // no server
    SetText(HKEY_LOCAL_MACHINE, u"Comm\\Provisioning\\Sync\\Connection", u"Server", u"mail.example.com");
    struct Row {
        const char16_t* peak;
        const char16_t* offPeak;
        int state;
    };
    // One frequency of -1 is enough for on, whichever of the two it is; 5 and 10 are ordinary
    // values and give off.
    for (const Row& row : {Row{u"-1", u"0", 1}, Row{u"5", u"-1", 1}, Row{u"5", u"10", 0}}) {
        settings(row.peak, row.offPeak);
        EXPECT_EQ(Veltra::Services::MachineStatus::QueryPushMailState(), row.state)
            << std::u16string(row.peak).size();
    }
    // Stored as on while "PushMailOn" is still 0 from the switch-off above, so the true read below
    // must come from SyncActiveSyncState.
    settings(u"5", u"-1");
    Veltra::Services::MachineStatus::SyncActiveSyncState();
    EXPECT_TRUE(m_status.PushMailOn.GetValue());
    EXPECT_TRUE(m_status.SyncConfigured.GetValue());

    platform::SetConfigXmlFailure(E_FAIL);
    // The server is still stored; the failing configuration call alone makes the state unknown.
    EXPECT_EQ(Veltra::Services::MachineStatus::QueryPushMailState(), -1);
    m_status.ForceRegistrySync();
    // The forced sync may finish after the call returns, so the test waits for its effect. The
    // unknown state ends up as false in both values.
    veltra::testing::WaitUntil([&] { return !m_status.SyncConfigured.GetValue(); },
                               std::chrono::milliseconds(5));
    EXPECT_FALSE(m_status.SyncConfigured.GetValue());
    EXPECT_FALSE(m_status.PushMailOn.GetValue());
}

// A UTC wall clock at the day and minute given.
FILETIME At(int dayOfMonth, int hour, int minute) {
    // The day of the week is left 0 because SystemTimeToFileTime ignores that field.
    SYSTEMTIME time = {
        2024, 3, 0, static_cast<WORD>(dayOfMonth), static_cast<WORD>(hour), static_cast<WORD>(minute), 0, 0};
    FILETIME fileTime = {};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime));
    return fileTime;
}

TEST_F(Actions, NextAlarmWithinADay) {
    // With local time equal to UTC, the alarm minutes can be compared directly with the clock
    // given to At.
    platform::SetTimeZone("UTC0");
    constexpr int kMonday = 4;  // 4 March 2024
    // Stores flags and time as two bytes, low byte first: 450 minutes is 0x01C2, written as C2 01.
    // All three values are rewritten for an alarm, so nothing of the previous row remains.
    const auto alarm = [](int index, bool on, int minutes, BYTE days) {
        const std::u16string key = u"SOFTWARE\\Microsoft\\Clock\\" + std::u16string(1, u'0' + index);
        SetBinary(HKEY_LOCAL_MACHINE, key.c_str(), u"AlarmFlags", {static_cast<BYTE>(on), 0});
        SetBinary(HKEY_LOCAL_MACHINE, key.c_str(), u"AlarmTime",
                  {static_cast<BYTE>(minutes), static_cast<BYTE>(minutes >> 8)});
        SetBinary(HKEY_LOCAL_MACHINE, key.c_str(), u"AlarmDays", {days});
    };
    // One bit stands for a weekday, starting with Monday at bit 0.
    constexpr BYTE kMon = 0x1, kTue = 0x2;
    struct Row {
        const char* what;
        int day, hour, minute;
        bool on[3];
        int minutes[3];
        BYTE days[3];
        int expected;  // minutes after midnight, -1 for none
    };
    // An alarm of today counts from the current minute on, one of tomorrow just when its minute is
    // before now. At 7:31, minute 451, today's 450 has passed, tomorrow's 360 is within a day and
    // tomorrow's 480 is not.
    const Row rows[] = {
        {"the alarm of this minute", kMonday, 7, 30, {true, false, false}, {450, 0, 0}, {kMon, 0, 0}, 450},
        {"passed: tomorrow's earlier one",
         kMonday,
         7,
         31,
         {true, true, true},
         {450, 360, 480},
         {kMon, kTue, kTue},
         360},
        {"tomorrow later than now is too far",
         kMonday,
         7,
         31,
         {true, false, true},
         {450, 0, 480},
         {kMon, 0, kTue},
         -1},
        {"days 0 never ring", kMonday, 7, 0, {true, true, false}, {450, 400, 0}, {0, 0, 0}, -1},
        {"every alarm off", kMonday, 7, 0, {false, false, false}, {450, 450, 450}, {kMon, kMon, kMon}, -1},
        {"the earliest of today's",
         kMonday,
         6,
         0,
         {true, true, true},
         {500, 420, 600},
         {kMon, kMon | kTue, kMon},
         420},
        {"Sunday into Monday", kMonday - 1, 23, 0, {true, false, false}, {300, 0, 0}, {kMon, 0, 0}, 300},
    };
    platform::TestWallClock clock(At(kMonday, 7, 30));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (int i = 0; i < 3; ++i) alarm(i, row.on[i], row.minutes[i], row.days[i]);
        clock.Set(At(row.day, row.hour, row.minute));
        MachineStatus status;
        // A recognisable year: when no alarm is found, the caller's time must come back unchanged.
        SYSTEMTIME untouched = {1999, 1, 0, 1, 1, 1, 1, 1};
        Time next(untouched);
        const bool found = status.GetNextAlarm(next);
        EXPECT_EQ(found, row.expected >= 0);
        const SYSTEMTIME& got = next.GetSystemTime();
        if (found) {
            EXPECT_EQ(got.wHour * 60 + got.wMinute, row.expected);
            // The result carries a time of day without a date. The fields are unsigned, so the sum
            // is 0 only if each of them is.
            EXPECT_EQ(got.wYear + got.wMonth + got.wDay + got.wSecond, 0);
        } else {
            EXPECT_EQ(got.wYear, 1999);
        }
    }
    // The zone outlives the test and the fixture's destructor does not reset it.
    platform::SetTimeZone(nullptr);
}

TEST_F(Actions, CurrentAppointmentExpiry) {
    platform::TestWallClock clock(At(4, 12, 0));
    // Stores the file time cut to the given number of bytes, to make an incomplete value.
    const auto end = [](const FILETIME& time, size_t bytes) {
        std::vector<BYTE> data(sizeof time);
        std::memcpy(data.data(), &time, sizeof time);
        data.resize(bytes);
        SetBinary(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Current", u"End Time", data);
    };
    // With no end time stored there is no appointment to expire.
    EXPECT_FALSE(m_status.IsCurrentAppointmentExpired());
    end(At(4, 11, 59), 8);
    EXPECT_TRUE(m_status.IsCurrentAppointmentExpired());
    end(At(4, 12, 1), 8);
    EXPECT_FALSE(m_status.IsCurrentAppointmentExpired());
    // The same past time that counted as expired above, but half its bytes are missing, so it is
    // not used.
    end(At(4, 11, 59), 4);
    EXPECT_FALSE(m_status.IsCurrentAppointmentExpired());
}

TEST_F(Actions, PhoneNumberOfTheCellularLine) {
    EXPECT_EQ(MachineStatus::GetPhoneNumber(), Bstrlib::BString());
    // The second name merely begins with the expected one; the name has to match as a whole.
    platform::SetLineDevices({{u"Modem Line", u"1"}, {u"Cellular Line (2)", u"2"}});
    EXPECT_EQ(MachineStatus::GetPhoneNumber(), Bstrlib::BString());
    // A long name makes the first capability record too small.
    platform::SetLineDevices({{std::u16string(300, u'x'), u"1"}, {u"Cellular Line", u"+15551234567"}});
    EXPECT_EQ(MachineStatus::GetPhoneNumber(), Bstrlib::BString(u"+15551234567"));
    // Each lookup must close the line application it opened, including those that found no number.
    EXPECT_EQ(platform::OpenLineApps(), 0u);
}

}  // namespace
