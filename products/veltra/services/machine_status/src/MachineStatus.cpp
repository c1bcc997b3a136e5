/*
 * Turns the raw registry values that describe the phone's state into typed values, and typed
 * values back into raw ones. The constructor opens the keys and binds the public values to a key,
 * a value name and, where the raw form is not enough, a decoder; some also get an encoder or a
 * function that applies a change. Decoders take the raw value, while encoders take the current raw
 * value as well as the new one, so that they can keep bits they do not own. The converters hold no
 * state, but a few look past their argument and ask the platform or a second key.
 */
#include "veltra/services/machine_status/MachineStatus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/sound_settings.h"
#include "platform/sys_color.h"
#include "platform/wireless.h"
#include "veltra/services/machine_status/MachineStatusActions.h"

namespace Veltra::Services::MachineStatus {
namespace {

using Bstrlib::BString;

constexpr unsigned int kVolumeChannel = 0xFFFF;
constexpr unsigned int kEventSoundsBit = 0x4;
constexpr unsigned int kDefaultFadeColor = 0xFF;
constexpr unsigned int kRingsPerInitVolStep = 20;

// The returned pointer owns the key. One key can serve several values, as the volume and phone
// keys do in the constructor.
MachineStatus::KeyPtr Key(HKEY root, const char16_t* path) {
    return MachineStatus::KeyPtr(new RegistryKey(root, BString(path)));
}

// Volumes: percent of the low channel, and both channels from a percent.

unsigned int VolumePercent(const unsigned int& raw) {
    float perUnit;
    const uint32_t bits = 0x37800080;  // the single-precision value nearest 1/65535
    // Copying the bits fixes the exact factor, whatever a division or a decimal literal would
    // round to.
    std::memcpy(&perUnit, &bits, sizeof perUnit);
    const float percent = static_cast<float>(raw & kVolumeChannel) * perUnit * 100.0f;
    return static_cast<unsigned int>(percent);
}

// Writes the same level to both 16-bit halves: 100 gives 0xFFFFFFFF, and 50 gives 32767.5, cut to
// 0x7FFF, hence 0x7FFF7FFF. The current value is not needed, since both channels are replaced.
unsigned int VolumePercentBack(const unsigned int&, const unsigned int& percent) {
    // The cast to int comes before the clamp, so a percent passed in from a negative int ends at 0
    // and not at 100.
    const int clamped = std::clamp(static_cast<int>(percent), 0, 100);
    const auto level =
        static_cast<unsigned int>(static_cast<double>(static_cast<float>(clamped)) * 0.01 * 65535.0);
    return level | level << 16;
}

unsigned int RingVolumePercent(const unsigned int& raw) {
    const unsigned int percent = VolumePercent(raw);
    // A zero percent does not have to mean a raw value of zero: a low channel under one percent,
    // such as 655, is cut to 0 as well and takes the fallback below.
    if (percent != 0) return percent;
    RegistryKey ring(HKEY_CURRENT_USER, BString(u"ControlPanel\\SoundCategories\\Ring"));
    DWORD steps = 0;
    // A missing InitVol counts as no steps, so the result is 0. Otherwise a step is worth 20
    // percent: InitVol 3 gives 60.
    if (!ring.ReadDWORD(BString(u"InitVol"), steps)) steps = 0;
    return steps * kRingsPerInitVolStep;
}

// The lowest bit is tested first and wins, so 0x10003 is Soft. Loud needs both bits of 0x10002
// together; 0x2 or 0x10000 alone falls through to Mute.
VolumeLevel::Value ToVolumeLevel(const unsigned int& raw) {
    if (raw & 0x1) return VolumeLevel::Soft;
    if ((raw & 0x10002) == 0x10002) return VolumeLevel::Loud;
    return VolumeLevel::Mute;
}

// Gives back the raw values that ToVolumeLevel reads as the same level: 0, 1 and 0x10002. A level
// outside these three throws, so nothing undefined is encoded.
unsigned int FromVolumeLevel(const unsigned int&, const VolumeLevel::Value& level) {
    switch (level) {
        case VolumeLevel::Mute:
            return 0;
        case VolumeLevel::Soft:
            return 1;
        case VolumeLevel::Loud:
            return 0x10002;
        default:
            throw std::runtime_error("Unexpected VolumeLevel value");
    }
}

bool EventSoundsBit(const unsigned int& raw) {
    return (raw & kEventSoundsBit) != 0;
}

// Only the event-sounds bit changes: the other bits of "Mute" are the
// system's own.
unsigned int EventSoundsBack(const unsigned int& current, const bool& on) {
    // With a current value of 0x3, on gives 0x7 and off gives 0x3. This is the encoder that
    // depends on being handed the current raw value.
    return on ? current | kEventSoundsBit : current & ~kEventSoundsBit;
}

// Ring scripts, in the order they are compared.
struct RingScript {
    const char16_t* script;
    RingModeType::Value mode;
};
// Used in both directions: ToRingMode searches it by script and FromRingMode by mode. Scripts and
// modes must both stay unique here, or a mode written would read back as another one. None has no
// row, because it stands for a script that is not in the table.
constexpr RingScript kRingScripts[] = {
    {u"v3w3apw3r", RingModeType::VibrateThenRing},
    {u"av0pw3r", RingModeType::VibrateAndRing},
    {u"av3w3r", RingModeType::Vibrate},
    {u"apw3r", RingModeType::Ring},
    {u"c50apw3c150r", RingModeType::IncreasingRing},
    {u"p", RingModeType::RingOnce},
    {u"a", RingModeType::Silent},
};

// The ring script, unless the phone's sound setting vibrates or is silent.
RingModeType::Value ToRingMode(const BString& raw) {
    RingModeType::Value mode = RingModeType::None;
    for (const RingScript& entry : kRingScripts) {
        // The whole script has to match. A script that differs in one step is unknown and leaves
        // the mode at None.
        if (raw == entry.script) {
            mode = entry.mode;
            break;
        }
    }
    SNDFILEINFO setting = {};
    // The system's setting overrides the script: with "apw3r" stored, which means Ring, a vibrate
    // setting still yields Vibrate. When the call fails, or the setting is of another type, the
    // mode found from the script stands.
    if (SUCCEEDED(SndGetSound(SND_EVENT_ALL, &setting))) {
        if (setting.sstType == SND_SOUNDTYPE_VIBRATE) return RingModeType::Vibrate;
        if (setting.sstType == SND_SOUNDTYPE_NONE) return RingModeType::Silent;
    }
    return mode;
}

BString FromRingMode(const BString&, const RingModeType::Value& mode) {
    for (const RingScript& entry : kRingScripts) {
        if (entry.mode == mode) return BString(entry.script);
    }
    // Reached for None as well, so a mode that was read from an unknown script cannot be written
    // back.
    throw std::runtime_error("Unexpected RingModeType value");
}

struct ProfileName {
    const char16_t* name;
    Profile::Value profile;
};
constexpr ProfileName kProfiles[] = {
    {u"Normal", Profile::Normal},
    {u"Silent", Profile::Silent},
    {u"Vibrate", Profile::Vibrate},
    {u"Automatic", Profile::Automatic},
};

Profile::Value ToProfile(const BString& raw) {
    for (const ProfileName& entry : kProfiles) {
        if (raw == entry.name) return entry.profile;
    }
    // A missing or unknown name reads as Normal, so callers get a usable profile in those cases
    // too. FromProfile is strict instead and throws for a profile without a name.
    return Profile::Normal;
}

BString FromProfile(const BString&, const Profile::Value& profile) {
    for (const ProfileName& entry : kProfiles) {
        if (entry.profile == profile) return BString(entry.name);
    }
    throw std::runtime_error("Unexpected Profile value");
}

// Several bits can be set at once, and the first match in the table's order is the answer. For
// example 0x41 has the bits of both HSDPA and GPRS and gives HSDPA. CSD comes last although its
// bit is the highest, so it shows when no other listed bit is set.
NetworkType::Value ToNetworkType(const unsigned int& raw) {
    struct Bit {
        unsigned int mask;
        NetworkType::Value type;
    };
    static constexpr Bit kBits[] = {
        {0x40, NetworkType::HSDPA}, {0x20, NetworkType::EVDV},       {0x10, NetworkType::UMTS},
        {0x8, NetworkType::EDGE},   {0x4, NetworkType::EVDO},        {0x2, NetworkType::RTT},
        {0x1, NetworkType::GPRS},   {0x80000000u, NetworkType::CSD},
    };
    for (const Bit& bit : kBits) {
        if (raw & bit.mask) return bit.type;
    }
    return NetworkType::None;
}

BluetoothConnectionStatus::Value ToBluetoothStatus(const unsigned int& raw) {
    static constexpr BluetoothConnectionStatus::Value kByBits[] = {
        BluetoothConnectionStatus::Off, BluetoothConnectionStatus::Connectable,
        BluetoothConnectionStatus::None, BluetoothConnectionStatus::Discoverable};
    // The mask keeps the index within the four entries whatever the other bits hold. The
    // constructor reads bit 0x8 of the same registry value for BluetoothPresent, so 0xB means
    // present and, by its low bits 3, Discoverable.
    return kByBits[raw & 0x3];
}

// The stored value only reports changes; the state is the platform's.
bool WirelessStateOn(const unsigned int&) {
    DWORD state = 0;
    // A failed query throws rather than passing for either state, so code that reads FlightModeOff
    // has to be ready for an exception.
    if (FAILED(GetWirelessState(&state))) throw std::runtime_error("Failed to get the flight mode state.");
    // True means that wireless is on, which is why the value bound to this decoder is the negative
    // one, FlightModeOff.
    return state != 0;
}

// Takes the time from the clock and ignores the stored bytes.
Time::Time CurrentLocalTime(const BinaryRegistryData&) {
    return Time::Time::GetNow();
}

// Binary values shorter than what is read count as no data.
bool ReadWord(const BinaryRegistryData& raw, int16_t& word) {
    // The size is checked before the copy because empty data may come without a buffer. The copy
    // itself puts no demand on the buffer's alignment.
    if (raw.size < sizeof word) return false;
    std::memcpy(&word, raw.data, sizeof word);
    return true;
}

// The flag is the lowest bit of the first 16-bit word; data too short to hold a word reads as an
// alarm that is off.
bool AlarmFlag(const BinaryRegistryData& raw) {
    int16_t word = 0;
    return ReadWord(raw, word) && (word & 0x1) != 0;
}

// The stored word counts minutes from midnight: 450 gives hour 7 and minute 30. The date fields
// stay zero, so the result is good for its time of day and not as a date. Data that is too short
// gives a default Time.
Time::Time AlarmTime(const BinaryRegistryData& raw) {
    int16_t minutes = 0;
    if (!ReadWord(raw, minutes)) return Time::Time();
    SYSTEMTIME time = {};
    const int hour = minutes / 60;
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minutes - 60 * hour);
    return Time::Time(time);
}

// Hands on the first byte as stored, and 0 when there is no data.
unsigned char AlarmDays(const BinaryRegistryData& raw) {
    return raw.size >= 1 ? raw.data[0] : 0;
}

// The data holds an 8-byte FILETIME, which is converted to local time for display. Shorter data
// gives a default Time, so a missing appointment does not fail.
Time::Time AppointmentTime(const BinaryRegistryData& raw) {
    FILETIME utc = {};
    if (raw.size < sizeof utc) return Time::Time();
    std::memcpy(&utc, raw.data, sizeof utc);
    return Time::Time(utc).ToLocal();
}

// From the calendar's numbering.
BusyStatus::Value ToBusyStatus(const unsigned int& raw) {
    static constexpr BusyStatus::Value kByCalendar[] = {BusyStatus::Free, BusyStatus::Tentative,
                                                        BusyStatus::Busy, BusyStatus::OutOfOffice};
    // The range check comes before the lookup, because the number is from outside and the table
    // has just the entries 0 to 3. From 4 on the status is None.
    return raw < 4 ? kByCalendar[raw] : BusyStatus::None;
}

// 0 stands for the system's window background, decoded as a stored value.
nuvex::Color ToColor(const unsigned int& raw) {
    const unsigned int value = raw ? raw : GetSysColor(COLOR_WINDOW | SYS_COLOR_INDEX_FLAG);
    // The raw layout is alpha, red, green, blue from the top byte down, and the constructor is
    // given red, green, blue, alpha. So 0xFF102030 becomes red 0x10, green 0x20, blue 0x30 and
    // alpha 0xFF.
    return nuvex::Color(static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 24));
}

unsigned int FromColor(const unsigned int&, const nuvex::Color& color) {
    // Inverse of ToColor, except that a color with four zero channels encodes to 0 and then reads
    // as the window background. Alpha is made unsigned before its shift, since a byte promoted to
    // int would run into the sign bit from 0x80 on.
    return color.blue | color.green << 8 | color.red << 16 | static_cast<unsigned int>(color.alpha) << 24;
}

bool ContainsArcMsg(const BString& raw) {
    // The search ignores case and returns a position, so 0, a match at the very start, has to
    // count as found. A negative result means no match.
    return raw.findcaseless(u"ARCMSG") >= 0;
}

// For string values whose stored text is already what callers want.
BString Text(const BString& raw) {
    return raw;
}

bool NonZero(const unsigned int& raw) {
    return raw != 0;
}

// "DataServicesDisabled": data is on while it is 0 or missing.
bool DataServicesOn(const unsigned int& raw) {
    return raw == 0;
}

// Folds any non-zero number to 1, for a value that stays a number instead of becoming a bool.
unsigned int OneWhenNonZero(const unsigned int& raw) {
    return raw != 0 ? 1 : 0;
}

// Used for the battery's packed value: in 0x00500002 the upper half is 80, the battery life, while
// bit 0x2 in the lower half tells that it is charging.
unsigned int UpperHalf(const unsigned int& raw) {
    return raw >> 16;
}

unsigned int OneOrZero(const unsigned int&, const bool& on) {
    return on ? 1 : 0;
}

// The mask is a template argument so that the constructor can pass a plain function address per
// bit. With a mask of several bits, one of them set would be enough.
template <unsigned int Mask>
bool BitSet(const unsigned int& raw) {
    return (raw & Mask) != 0;
}

// Serves bits that mean "off": PhoneRadioOn is true while bit 0x10 of the phone's Status is clear,
// which also holds for a raw value of 0.
template <unsigned int Mask>
bool BitClear(const unsigned int& raw) {
    return (raw & Mask) == 0;
}

}  // namespace

// The class must declare the keys ahead of the values that take them: C++ initializes members in
// declaration order, whatever the order written here. Several values may decode one registry
// entry, so a single change can concern them together. The phone's Status of 0x10000, for
// instance, reads as radio on, incoming call requested, no outgoing call, not roaming and service
// available.
MachineStatus::MachineStatus()
    : m_RingTone0Key(Key(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0")),
      m_VolumeKey(Key(HKEY_CURRENT_USER, u"ControlPanel\\Volume")),
      m_ProfilesKey(Key(HKEY_CURRENT_USER, u"ControlPanel\\Profiles")),
      m_RotationKey(Key(HKEY_LOCAL_MACHINE, u"System\\GDI\\Rotation")),
      m_UserPhoneKey(Key(HKEY_CURRENT_USER, u"System\\State\\Phone")),
      m_PhoneKey(Key(HKEY_LOCAL_MACHINE, u"System\\State\\Phone")),
      m_HardwareKey(Key(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware")),
      m_PowerStateKey(Key(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Power\\State")),
      m_BatteryKey(Key(HKEY_LOCAL_MACHINE, u"System\\State\\Battery")),
      m_EmailUnreadKey(Key(HKEY_CURRENT_USER, u"System\\State\\Messages\\TotalEmail\\Unread")),
      m_SMSUnreadKey(Key(HKEY_CURRENT_USER, u"System\\State\\Messages\\SMS\\Unread")),
      m_MMSUnreadKey(Key(HKEY_CURRENT_USER, u"System\\State\\Messages\\MMS\\Unread")),
      m_VoicemailUnreadKey(Key(HKEY_CURRENT_USER, u"System\\State\\Messages\\VMail\\Total\\Unread")),
      m_NorvaleVoicemailKey(Key(HKEY_CURRENT_USER, u"Software\\Norvale\\VVM")),
      m_ShellKey(Key(HKEY_CURRENT_USER, u"Software\\Microsoft\\Shell")),
      m_DateTimeKey(Key(HKEY_LOCAL_MACHINE, u"System\\State\\DateTime")),
      m_OverridesKey(Key(HKEY_LOCAL_MACHINE, u"nls\\Overrides")),
      m_Clock0Key(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Clock\\0")),
      m_Clock1Key(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Clock\\1")),
      m_Clock2Key(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Clock\\2")),
      m_AllDayAppointmentKey(Key(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Event")),
      m_CurrentAppointmentKey(Key(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Current")),
      m_NextAppointmentKey(Key(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Next")),
      m_UpdateStateKey(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NTQ\\Veltra\\Update")),
      m_InstallDialogKey(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NTQ\\Veltra\\Update")),
      m_DownloadDialogKey(Key(HKEY_LOCAL_MACHINE, u"SOFTWARE\\NTQ\\Veltra\\Update")),
      m_ActiveSyncKey(Key(HKEY_LOCAL_MACHINE, u"System\\State\\ActiveSync")),
      m_UserSettingsKey(Key(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra")),
      m_MachineSettingsKey(Key(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra")),
      m_StkKey(Key(HKEY_CURRENT_USER, u"ControlPanel\\NTQSTK")),
      m_QrvKey(Key(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\QRV")),
      m_VersionKey(Key(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra")),
      m_MoviNandKey(Key(HKEY_LOCAL_MACHINE, u"System\\StorageManager\\Profiles\\moviNAND")),
      m_KeypadKey(Key(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Keypad")),
      m_SkyvaneKey(Key(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra\\Skyvane")),
      m_CameraKey(Key(HKEY_LOCAL_MACHINE, u"\\Drivers\\BuiltIn\\Camera")),
      m_KeyboardKey(Key(HKEY_LOCAL_MACHINE, u"Software\\OEM\\Keybd")),
      m_KinringKey(Key(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Kin5\\Veltra")),
      m_OtherEmailUnreadKey(Key(HKEY_CURRENT_USER, u"System\\State\\Messages\\OtherEmail\\Unread")),
      SystemVolume(m_VolumeKey, BString(u"Volume"), &VolumePercent, &VolumePercentBack, &SetSystemVolume),
      RingVolume(m_VolumeKey, BString(u"Ringer"), &RingVolumePercent, &VolumePercentBack, &SetRingVolume),
      ScreenVolume(m_VolumeKey, BString(u"Screen"), &ToVolumeLevel, &FromVolumeLevel),
      KeyboardVolume(m_VolumeKey, BString(u"Key"), &ToVolumeLevel, &FromVolumeLevel),
      EventSoundsOn(m_VolumeKey, BString(u"Mute"), &EventSoundsBit, &EventSoundsBack, &SetEventSoundsOn),
      RingMode(m_RingTone0Key, BString(u"Script"), BString(), &ToRingMode, &FromRingMode, &SetRingMode),
      CurrentRingtonePath(m_RingTone0Key, BString(u"Sound"), &Text, BString()),
      ActiveProfile(m_ProfilesKey, BString(u"ActiveProfile"), BString(), &ToProfile, &FromProfile,
                    &SetProfile),
      DisplayRotation(m_RotationKey, BString(u"Angle")),
      MissedCalls(m_UserPhoneKey, BString(u"Missed Call Count")),
      MobileOperator(m_PhoneKey, BString(u"Current Operator Name"), &Text, BString()),
      SignalStrength(m_PhoneKey, BString(u"Signal Strength Raw")),
      PhoneRadioOn(m_PhoneKey, BString(u"Status"), &BitClear<0x10>, &SetPhoneRadioOn),
      IncomingCallRequest(m_PhoneKey, BString(u"Status"), &BitSet<0x10000>),
      OutgoingCallRequest(m_PhoneKey, BString(u"Status"), &BitSet<0x20000>),
      AvailableNetwork(m_PhoneKey, BString(u"Cellular System Available"), &ToNetworkType),
      ConnectedNetwork(m_PhoneKey, BString(u"Cellular System Available"), &ToNetworkType),
      DataRadioOn(m_PhoneKey, BString(u"DataServicesDisabled"), &DataServicesOn, &SetDataRadioOn),
      Cradled(m_HardwareKey, BString(u"Cradled"), &NonZero),
      CameraPresent(m_HardwareKey, BString(u"Camera"), &NonZero),
      CameraActive(m_HardwareKey, BString(u"CameraEnabled"), &NonZero),
      WifiOn(m_HardwareKey, BString(u"WiFi"), &BitSet<0x2>, &SetWifiOn),
      WifiConnected(m_HardwareKey, BString(u"WiFi"), &BitSet<0x10>),
      BluetoothPresent(m_HardwareKey, BString(u"Bluetooth"), &BitSet<0x8>),
      BluetoothStatus(m_HardwareKey, BString(u"Bluetooth"), &ToBluetoothStatus, &SetBluetoothMode),
      FlightModeOff(m_PowerStateKey, BString(u"Wireless"), &WirelessStateOn, &SetFlightMode),
      BatteryLife(m_BatteryKey, BString(u"Main"), &UpperHalf),
      BatteryCharging(m_BatteryKey, BString(u"Main"), &BitSet<0x2>),
      EmailUnread(m_EmailUnreadKey, BString(u"Count")),
      SMSUnread(m_SMSUnreadKey, BString(u"Count")),
      MMSUnread(m_MMSUnreadKey, BString(u"Count")),
      VoicemailUnread(m_VoicemailUnreadKey, BString(u"Count")),
      NorvaleVoicemailUnread(m_NorvaleVoicemailKey, BString(u"MessageCount")),
      KeyboardPresent(m_ShellKey, BString(u"HasKeyboard"), &NonZero),
      CurrentTime(m_DateTimeKey, BString(u"Time"), &CurrentLocalTime),
      TimeZone(m_DateTimeKey, BString(u"Timezone Bias")),
      TwentyFourHourTime(m_OverridesKey, BString(u"ITime")),
      AlarmOn_0(m_Clock0Key, BString(u"AlarmFlags"), &AlarmFlag),
      AlarmOn_1(m_Clock1Key, BString(u"AlarmFlags"), &AlarmFlag),
      AlarmOn_2(m_Clock2Key, BString(u"AlarmFlags"), &AlarmFlag),
      AlarmTime_0(m_Clock0Key, BString(u"AlarmTime"), &AlarmTime),
      AlarmTime_1(m_Clock1Key, BString(u"AlarmTime"), &AlarmTime),
      AlarmTime_2(m_Clock2Key, BString(u"AlarmTime"), &AlarmTime),
      AlarmDays_0(m_Clock0Key, BString(u"AlarmDays"), &AlarmDays),
      AlarmDays_1(m_Clock1Key, BString(u"AlarmDays"), &AlarmDays),
      AlarmDays_2(m_Clock2Key, BString(u"AlarmDays"), &AlarmDays),
      AllDayAppointmentSubject(m_AllDayAppointmentKey, BString(u"Subject"), &Text, BString()),
      AllDayAppointmentLocation(m_AllDayAppointmentKey, BString(u"Location"), &Text, BString()),
      AllDayAppointmentBusyStatus(m_AllDayAppointmentKey, BString(u"Busy Status"), &ToBusyStatus),
      AllDayAppointmentStartTime(m_AllDayAppointmentKey, BString(u"Start Time"), &AppointmentTime),
      CurrentAppointmentSubject(m_CurrentAppointmentKey, BString(u"Subject"), &Text, BString()),
      CurrentAppointmentLocation(m_CurrentAppointmentKey, BString(u"Location"), &Text, BString()),
      CurrentAppointmentStartTime(m_CurrentAppointmentKey, BString(u"Start Time"), &AppointmentTime),
      CurrentAppointmentEndTime(m_CurrentAppointmentKey, BString(u"End Time"), &AppointmentTime),
      CurrentAppointmentBusyStatus(m_CurrentAppointmentKey, BString(u"Busy Status"), &ToBusyStatus),
      NextAppointmentSubject(m_NextAppointmentKey, BString(u"Subject"), &Text, BString()),
      NextAppointmentLocation(m_NextAppointmentKey, BString(u"Location"), &Text, BString()),
      NextAppointmentStartTime(m_NextAppointmentKey, BString(u"Start Time"), &AppointmentTime),
      NextAppointmentEndTime(m_NextAppointmentKey, BString(u"End Time"), &AppointmentTime),
      VersionNumber(m_VersionKey, BString(u"Version"), &Text, BString()),
      UpdateState(m_UpdateStateKey, BString(u"UpdateState")),
      DoNotShowInstallDialogOnLoad(m_InstallDialogKey, BString(u"NoInstallDlgOnLoad")),
      DoNotShowDownloadDialogOnLoad(m_DownloadDialogKey, BString(u"NoDownloadDlgOnLoad")),
      Synchronizing(m_ActiveSyncKey, BString(u"Synchronizing"), &NonZero, &SetSynchronizing),
      HomeBackgroundPath(m_UserSettingsKey, BString(u"HomeBackgroundPath"), &Text, BString()),
      CachedBackgroundPath(m_UserSettingsKey, BString(u"CachedBackgroundPath"), BString()),
      PushMailOn(m_UserSettingsKey, BString(u"PushMailOn"), &NonZero, &OneOrZero, &SetPushMailOn),
      SyncConfigured(m_UserSettingsKey, BString(u"ActiveSyncConfigured"), &NonZero),
      HomeLSKText(m_MachineSettingsKey, BString(u"HomeLSKText"), &Text, BString()),
      HomeLSKPath(m_MachineSettingsKey, BString(u"HomeLSKPath"), &Text, BString()),
      HomeLSKArguments(m_MachineSettingsKey, BString(u"HomeLSKArguments"), &Text, BString()),
      HomeRSKText(m_MachineSettingsKey, BString(u"HomeRSKText"), &Text, BString()),
      HomeRSKPath(m_MachineSettingsKey, BString(u"HomeRSKPath"), &Text, BString()),
      HomeRSKArguments(m_MachineSettingsKey, BString(u"HomeRSKArguments"), &Text, BString()),
      LandscapeMenuLSKText(m_MachineSettingsKey, BString(u"LandscapeMenuLSKText"), &Text, BString()),
      LandscapeMenuLSKPath(m_MachineSettingsKey, BString(u"LandscapeMenuLSKPath"), &Text, BString()),
      LandscapeMenuLSKArguments(m_MachineSettingsKey, BString(u"LandscapeMenuLSKArguments"), &Text,
                                BString()),
      LandscapeMenuRSKText(m_MachineSettingsKey, BString(u"LandscapeMenuRSKText"), &Text, BString()),
      LandscapeMenuRSKPath(m_MachineSettingsKey, BString(u"LandscapeMenuRSKPath"), &Text, BString()),
      LandscapeMenuRSKArguments(m_MachineSettingsKey, BString(u"LandscapeMenuRSKArguments"), &Text,
                                BString()),
      Locale(m_UserSettingsKey, BString(u"Locale"), &Text, BString()),
      DoNotShowWireless(m_UserSettingsKey, BString(u"DoNotShowWireless"), &OneWhenNonZero),
      FadeColor(m_UserSettingsKey, BString(u"FadeColor"), &ToColor, &FromColor, kDefaultFadeColor),
      Q9Nestzone(m_QrvKey, BString(u"Type")),
      Q9NestzoneString(m_QrvKey, BString(u"Tag"), &Text, BString()),
      MirelAndVQTNestzone(m_StkKey, BString(u"Enable_IdleModePlugIn")),
      MirelAndVQTNestzoneString(m_StkKey, BString(u"IdleModeText"), &Text, BString()),
      MoviNandFolder(m_MoviNandKey, BString(u"Folder"), &Text, BString()),
      IsSlideOut(m_KeypadKey, BString(u"IsSlideOut")),
      SkyvaneBrowser(m_SkyvaneKey, BString(u"Browser"), &Text, BString()),
      SkyvaneUrlPath(m_SkyvaneKey, BString(u"UrlPath"), &Text, BString()),
      HideInternetBannerUrl(m_UserSettingsKey, BString(u"HideInternetBannerUrl"), &NonZero),
      CameraSensorType(m_CameraKey, BString(u"SensorType")),
      NotShowVoicemail(m_MachineSettingsKey, BString(u"NotShowVoicemail"), &NonZero),
      PublicModeSetting(m_KeyboardKey, BString(u"PublicModeSetting")),
      RoamingStatus(m_PhoneKey, BString(u"Status"), &BitSet<0x200>),
      NoServiceStatus(m_PhoneKey, BString(u"Status"), &BitSet<0x200000>),
      KinringUnread(m_KinringKey, BString(u"FlagNotification")),
      IsArcMsgAdded(m_OtherEmailUnreadKey, BString(u"Text"), &ContainsArcMsg, BString()) {}

// Handles that scripts keep to the values are stale before the values go.
MachineStatus::~MachineStatus() {
    // This body runs before the members are destroyed, so the values still exist while the handles
    // to them are being ended.
    EndScriptLifeline();
}

}  // namespace Veltra::Services::MachineStatus
