/*
 * Translates device settings into platform calls and registry writes, and reads back alarms,
 * appointments, push mail state and the phone's own number. Sound state runs both ways:
 * ApplySoundSettingToProfile copies the all-events sound setting into ActiveProfile, while
 * ApplyProfileToSoundSetting derives the sound setting from appointments under the Automatic
 * profile. The phone, data, wifi and flight mode setters throw std::runtime_error when the
 * platform reports failure. Registry reads that fail fall back to a default.
 */
#include "veltra/services/machine_status/MachineStatusActions.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/activesync.h"
#include "platform/bluetooth.h"
#include "platform/debug_output.h"
#include "platform/radio.h"
#include "platform/ras.h"
#include "platform/sound_settings.h"
#include "platform/tapi.h"
#include "platform/waveout.h"
#include "platform/wireless.h"

namespace Veltra::Services::MachineStatus {
namespace {

using Bstrlib::BString;

constexpr char16_t kShellOverridesKey[] = u"ControlPanel\\Notifications\\ShellOverrides";
constexpr char16_t kRingCategoryKey[] = u"ControlPanel\\SoundCategories\\Ring";
constexpr char16_t kNotificationsKey[] = u"ControlPanel\\Notifications";
constexpr char16_t kUserSettingsKey[] = u"Software\\NTQ\\Veltra";
constexpr char16_t kDefaultWifiDevice[] = u"{98C5250D-C29A-4985-AE5F-AFE5367E5006}\\TNETWLN1";
constexpr DWORD kWifiDevice = 1;
constexpr DWORD kPhoneDevice = 2;
constexpr DWORD kSaveState = 1;
constexpr DWORD kDataServicesCommand = 1337;
constexpr DWORD kRadioPort = 1;
constexpr DWORD kRadioNotifications = 0x80FF0000u;
constexpr size_t kRasConnections = 10;
constexpr DWORD kTelephonyVersion = 0x00020000;
// Size of the first attempt in ReadCaps; a longer answer costs a second call.
constexpr DWORD kCapabilitiesRecord = 512;
constexpr size_t kMaxNumberUnits = 4096;
// Registry key names have at most 255 characters, so a name and its terminator fit.
constexpr size_t kSubkeyNameUnits = 256;

// The notification classes whose sounds come back with the event sounds.
constexpr const char16_t* kEventSoundClasses[] = {
    u"ControlPanel\\Notifications\\{F55615D6-D29E-4db8-8C75-98125D1A7253}",
    u"ControlPanel\\Notifications\\{DDBD3B44-80B0-4b24-9DC4-839FEA6E559E}",
    u"ControlPanel\\Notifications\\{A877D661-239C-47a7-9304-0D347F580408}",
    u"ControlPanel\\Notifications\\{A877D65B-239C-47a7-9304-0D347F580408}",
    u"ControlPanel\\Notifications\\{15F11F90-8A5F-454c-89FC-BA9B7AAB0CAD}",
};

// The cast comes before the clamp, so a negative number passed as unsigned ends at 0: 4294967295
// is -1 as an int.
int ClampPercent(unsigned int percent) {
    return std::clamp(static_cast<int>(percent), 0, 100);
}

// The saved level of a volume, 0 to 15, in all eight nibbles.
DWORD SavedLevel(int percent) {
    // The factor is slightly above 0.15, so exact products do not truncate one step too low: 20
    // gives 3.0003 and so 3, 100 gives 15.
    int level = static_cast<int>(static_cast<double>(percent) * 0.15001500150015);
    // 1 to 6 percent would truncate to 0; they are raised to 1 so that only a true 0 is saved as
    // silence.
    if (level == 0 && percent != 0) level = 1;
    // Multiplying copies the nibble into all eight places: 50 percent is level 7 and gives
    // 0x77777777. The cap at 15 keeps one nibble from carrying into the next.
    return static_cast<DWORD>(std::min(level, 15)) * 0x11111111u;
}

// A missing value and a failed read both come back as 0, so callers cannot tell them from a stored
// 0.
DWORD ReadDword(HKEY root, const char16_t* path, const char16_t* name) {
    RegistryKey key(root, BString(path));
    DWORD value = 0;
    return key.ReadDWORD(BString(name), value) ? value : 0;
}

void WriteDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    RegistryKey key(root, BString(path));
    key.WriteDWORD(BString(name), value);
}

// Read, modify, write: the other option bits survive, so 0x6 becomes 0x7 when on and 0x7 becomes
// 0x6 when off. An absent value counts as 0.
void SetOptionsBit(const std::u16string& path, bool on) {
    const DWORD options = ReadDword(HKEY_CURRENT_USER, path.c_str(), u"Options");
    WriteDword(HKEY_CURRENT_USER, path.c_str(), u"Options", on ? options | 0x1 : options & ~0x1u);
}

// On failure `type` keeps what the caller put there, so the result must be checked before it is
// used.
bool ReadSoundSetting(SND_SOUNDTYPE& type) {
    SNDFILEINFO setting = {};
    if (FAILED(SndGetSound(SND_EVENT_ALL, &setting))) return false;
    type = setting.sstType;
    return true;
}

// The setting for all events becomes `wanted` unless it is so already or
// cannot be read.
void ApplySoundType(SND_SOUNDTYPE wanted) {
    SND_SOUNDTYPE current = SND_SOUNDTYPE_ON;
    if (!ReadSoundSetting(current) || current == wanted) return;
    SNDFILEINFO setting = {};
    setting.sstType = wanted;
    SndSetSound(SND_EVENT_ALL, &setting, FALSE);
}

void HangUpModemConnections() {
    RASCONN connections[kRasConnections] = {};
    // RAS reads the structure size from the first element only, to learn which layout the caller
    // expects.
    connections[0].dwSize = sizeof(RASCONN);
    DWORD size = sizeof connections, count = 0;
    if (RasEnumConnections(connections, &size, &count) != ERROR_SUCCESS) return;
    for (DWORD index = 0; index < count && index < kRasConnections; ++index) {
        RASCONNSTATUS status = {};
        status.dwSize = sizeof status;
        // A connection whose status cannot be read is left up, and the loop goes on to the next.
        if (RasGetConnectStatus(connections[index].hrasconn, &status) != ERROR_SUCCESS) continue;
        if (std::u16string_view(status.szDeviceType).find(RASDT_Modem) != std::u16string_view::npos)
            RasHangUp(connections[index].hrasconn);
    }
}

// Whatever the radio reports through these two callbacks is dropped; SendDataServicesCommand
// judges by return values alone.
void IgnoreRadioResult(DWORD, HRESULT, const void*, DWORD, DWORD) {}
void IgnoreRadioNotification(DWORD, const void*, DWORD, DWORD) {}

// Sends the data-services command; the radio's own result, or the open's.
HRESULT SendDataServicesCommand(bool disabled) {
    HRIL ril = nullptr;
    const HRESULT opened = RIL_Initialize(kRadioPort, &IgnoreRadioResult, &IgnoreRadioNotification,
                                          kRadioNotifications, 0, &ril);
    if (FAILED(opened)) return opened;
    // The second word means "disabled", the reverse of the `on` that SetDataRadioOn takes, which
    // is why that caller negates it.
    const DWORD command[2] = {kDataServicesCommand, disabled ? 1u : 0u};
    const HRESULT sent = RIL_DevSpecific(ril, reinterpret_cast<const BYTE*>(command), sizeof command);
    // The handle is released whether or not the command went through, so the result has to be kept
    // in `sent` first.
    RIL_Deinitialize(ril);
    return sent;
}

// Peak and off-peak times get the same frequency. The -1 written for on is the value
// QueryPushMailState looks for.
std::u16string PushMailDocument(bool on) {
    const std::u16string frequency = on ? u"-1" : u"0";
    return u"<wap-provisioningdoc>\n"
           u"\t<characteristic type=\"Sync\">\n"
           u"\t\t<characteristic type=\"Settings\">\n"
           u"\t\t\t<parm name=\"PeakFrequency\" value=\"" +
           frequency +
           u"\"/>\n"
           u"\t\t\t<parm name=\"OffPeakFrequency\" value=\"" +
           frequency +
           u"\"/>\n"
           u"\t\t</characteristic>\n"
           u"\t</characteristic>\n"
           u"</wap-provisioningdoc>\n";
}

// Server is asked for along with the frequencies because an empty value in the answer is what
// makes QueryPushMailState report -1.
constexpr char16_t kPushMailQuery[] =
    u"<wap-provisioningdoc>\n"
    u"\t<characteristic type=\"Sync\">\n"
    u"\t\t<characteristic type=\"Connection\">\n"
    u"\t\t\t<parm-query name=\"Server\"/>\n"
    u"\t\t</characteristic>\n"
    u"\t\t<characteristic type=\"Settings\">\n"
    u"\t\t\t<parm-query name=\"PeakFrequency\"/>\n"
    u"\t\t\t<parm-query name=\"OffPeakFrequency\"/>\n"
    u"\t\t</characteristic>\n"
    u"\t</characteristic>\n"
    u"</wap-provisioningdoc>\n";

// A record of `size` bytes with its total size set, as the telephony calls
// take them.
template <class Caps>
std::vector<DWORD> CapsRecord(DWORD size) {
    // DWORD elements give the structure its alignment, and the byte count is rounded up to whole
    // elements: 513 bytes take 129. The record is never smaller than Caps, so its fixed fields can
    // be read whatever `size` is.
    std::vector<DWORD> record((std::max<size_t>(size, sizeof(Caps)) + sizeof(DWORD) - 1) / sizeof(DWORD));
    reinterpret_cast<Caps*>(record.data())->dwTotalSize = size;
    return record;
}

// Reads capabilities, once more into a record of the size the first read
// asked for; false when a read fails.
template <class Caps, class Read>
bool ReadCaps(std::vector<DWORD>& record, Read read) {
    record = CapsRecord<Caps>(kCapabilitiesRecord);
    if (read(reinterpret_cast<Caps*>(record.data())) != 0) return false;
    // A telephony call can succeed with a record that is too small; it then fills in what fits and
    // states the full size here. Success alone therefore does not mean the text is present.
    const DWORD needed = reinterpret_cast<Caps*>(record.data())->dwNeededSize;
    if (needed <= kCapabilitiesRecord) return true;
    // This replaces the buffer, so pointers into the old record are no longer valid; `read` is
    // handed a new one below.
    record = CapsRecord<Caps>(needed);
    return read(reinterpret_cast<Caps*>(record.data())) == 0;
}

// The text a record holds at offset, size bytes long; empty when that lies
// outside what the record says it used.
template <class Caps>
std::u16string CapsText(const std::vector<DWORD>& record, DWORD offset, DWORD size) {
    const auto* caps = reinterpret_cast<const Caps*>(record.data());
    const size_t bytes = record.size() * sizeof(DWORD);
    // The order matters: `offset` is checked first so that the subtraction cannot wrap, and the
    // sum is formed only once both are known to fit. With 512 bytes, offset 500 and size 20 fail
    // because only 12 bytes remain.
    if (size == 0 || offset > bytes || size > bytes - offset || offset + size > caps->dwUsedSize) return u"";
    // An odd last byte is dropped by the division.
    std::u16string text(size / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), reinterpret_cast<const BYTE*>(record.data()) + offset,
                text.size() * sizeof(char16_t));
    // The view ends at the first zero character, which cuts off the terminator and anything behind
    // it before the length cap applies.
    text.resize(std::min(std::u16string_view(text.c_str()).size(), kMaxNumberUnits));
    return text;
}

// The device whose line is named "Cellular Line", or -1.
long FindCellularLine(HLINEAPP app, DWORD devices) {
    for (DWORD device = 0; device < devices; ++device) {
        DWORD version = 0;
        LINEEXTENSIONID extension = {};
        // Passing the same version as lower and upper bound accepts exactly 2.0. A device that
        // cannot speak it, or whose capabilities cannot be read, is skipped without ending the
        // search.
        if (lineNegotiateAPIVersion(app, device, kTelephonyVersion, kTelephonyVersion, &version,
                                    &extension) != 0)
            continue;
        std::vector<DWORD> record;
        if (!ReadCaps<LINEDEVCAPS>(
                record, [&](LINEDEVCAPS* caps) { return lineGetDevCaps(app, device, version, 0, caps); }))
            continue;
        const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(record.data());
        if (CapsText<LINEDEVCAPS>(record, caps->dwLineNameOffset, caps->dwLineNameSize) == u"Cellular Line")
            return static_cast<long>(device);
    }
    // Device numbers start at 0, so -1 cannot be mistaken for one.
    return -1;
}

}  // namespace

void SetSystemVolume(const unsigned int& percent) {
    const int clamped = ClampPercent(percent);
    // Scales to 16 bits with truncation: 50 percent gives 32767, 100 percent gives 65535.
    const auto level = static_cast<DWORD>(static_cast<double>(static_cast<float>(clamped)) * 0.01 * 65535.0);
    // waveOutSetVolume takes the left channel in the low word and the right in the high word; both
    // get the same level.
    waveOutSetVolume(nullptr, level | level << 16);
    WriteDword(HKEY_CURRENT_USER, kShellOverridesKey, u"SavedVolume", SavedLevel(clamped));
}

void SetRingVolume(const unsigned int& percent) {
    const int clamped = ClampPercent(percent);
    // Ring volume has steps 0 to 5. Plain division would make 1 to 19 percent silent, so
    // everything from 1 to 39 is step 1; 40 gives 2 and 100 gives 5.
    const int steps = clamped == 0 ? 0 : clamped < 40 ? 1 : clamped / 20;
    WriteDword(HKEY_CURRENT_USER, kRingCategoryKey, u"InitVol", static_cast<DWORD>(steps));
    WriteDword(HKEY_CURRENT_USER, kShellOverridesKey, u"SavedRingerVolume", SavedLevel(clamped));
    // An audible ring volume also switches the sound setting to on, ending silent or vibrate.
    // Volume 0 leaves that setting as it is.
    if (clamped != 0) SetProfile(Profile::Normal);
}

// On and off are not mirror images: off clears the bit in every direct subkey of the notifications
// key, on sets it only in the listed classes. Other classes stay off after an off and on.
void SetEventSoundsOn(const bool& on) {
    if (on) {
        for (const char16_t* path : kEventSoundClasses) SetOptionsBit(path, true);
        return;
    }
    HKEY notifications = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kNotificationsKey, 0, KEY_READ, &notifications) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 0;
    if (RegQueryInfoKey(notifications, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        for (DWORD index = 0; index < subkeys; ++index) {
            char16_t name[kSubkeyNameUnits] = {};
            // RegEnumKeyEx overwrites this with the length of the name, so it must be reset to the
            // buffer size on each round.
            DWORD length = kSubkeyNameUnits;
            if (RegEnumKeyEx(notifications, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                continue;
            // Only values inside the subkey are written, so the subkey indexes this loop counts
            // through do not shift.
            SetOptionsBit(std::u16string(kNotificationsKey) + u"\\" + name, false);
        }
    }
    RegCloseKey(notifications);
}

void SetRingMode(const RingModeType::Value&) {
    SetProfile(Profile::Normal);
}

void SetProfile(const Profile::Value& profile) {
    // Automatic has no fixed sound type; ApplyProfileToSoundSetting picks it from the
    // appointments. For other profiles only the sound setting changes here, ActiveProfile is not
    // written.
    if (profile == Profile::Automatic) return;
    ApplySoundType(profile == Profile::Silent    ? SND_SOUNDTYPE_NONE
                   : profile == Profile::Vibrate ? SND_SOUNDTYPE_VIBRATE
                                                 : SND_SOUNDTYPE_ON);
}

// Changes devices of one type that are not yet in the wanted state; a null `name` matches all of
// that type. With nothing to change, the success of GetWirelessDevices is returned, so an absent
// device is not an error.
HRESULT SetRadioDeviceState(DWORD state, DWORD type, const char16_t* name) {
    RDD* devices = nullptr;
    HRESULT result = GetWirelessDevices(&devices, 0);
    if (FAILED(result)) return result;
    for (RDD* device = devices; device; device = device->pNext) {
        if (static_cast<DWORD>(device->DeviceType) != type || device->dwState == state) continue;
        if (!name || std::u16string_view(device->pszDeviceName) == name)
            result = ChangeRadioState(device, state, static_cast<SAVEACTION>(kSaveState));
    }
    // The loop follows pNext inside this list, so it can be freed only afterwards.
    FreeDeviceList(devices);
    return result;
}

void SetPhoneRadioOn(const bool& on) {
    if (FAILED(SetRadioDeviceState(on ? 1 : 0, kPhoneDevice, nullptr)))
        throw std::runtime_error("Failed to turn the phone radio off.");
}

// Off hangs up the modem's dial-up connections and disables the data
// services; on enables them again and leaves every connection alone.
void SetDataRadioOn(const bool& on) {
    if (!on) HangUpModemConnections();
    const HRESULT result = SendDataServicesCommand(!on);
    // E_NOTIMPL is accepted, so a radio driver without this command does not make the switch fail.
    if (FAILED(result) && result != E_NOTIMPL) throw std::runtime_error("Failed to turn the data radio off.");
}

void SetWifiOn(const bool& on) {
    RegistryKey wlan(HKEY_LOCAL_MACHINE, BString(u"Software\\NTQ\\Linkdeck\\WLAN"));
    BString name;
    // A missing, unreadable or empty name falls back to the default adapter.
    if (!wlan.ReadString(BString(u"DeviceName"), name) || name.length() == 0)
        name = BString(kDefaultWifiDevice);
    // The copy supplies a terminated string, and as a temporary it lives until the call has
    // returned.
    if (FAILED(SetRadioDeviceState(on ? 1 : 0, kWifiDevice, std::u16string(name.View()).c_str())))
        throw std::runtime_error("Failed to turn the wifi radio off.");
}

// The argument is the state of the radios, not of flight mode: true turns them on and so leaves
// flight mode.
void SetFlightMode(const bool& radiosOn) {
    if (FAILED(SetWirelessState(radiosOn ? 1 : 0)))
        throw std::runtime_error("Failed to enter or leave fight mode.");
}

// Any status other than Connectable or Discoverable powers Bluetooth off.
void SetBluetoothMode(const BluetoothConnectionStatus::Value& status) {
    BthSetMode(status == BluetoothConnectionStatus::Connectable    ? BTH_CONNECTABLE
               : status == BluetoothConnectionStatus::Discoverable ? BTH_DISCOVERABLE
                                                                   : BTH_POWER_OFF);
}

void SetSynchronizing(const bool& on) {
    if (on) {
        ActiveSyncStart();
    } else {
        ActiveSyncStop();
    }
}

void SetPushMailOn(const bool& on) {
    LPWSTR result = nullptr;
    DMProcessConfigXML(PushMailDocument(on).c_str(), CFGFLAG_PROCESS, &result);
    // DMProcessConfigXML allocates the answer and leaves it to the caller to free, even when, as
    // here, nobody reads it. Deleting null is harmless.
    delete[] result;
}

// Returns 1 when push mail is on, 0 when it is set up but off, and -1 when the query fails or some
// queried value is empty.
int QueryPushMailState() {
    LPWSTR result = nullptr;
    const HRESULT processed = DMProcessConfigXML(kPushMailQuery, CFGFLAG_PROCESS, &result);
    // Takes ownership before the first return, so every path frees the answer.
    const std::unique_ptr<char16_t[]> owned(result);
    if (FAILED(processed) || !result) return -1;
    const std::u16string_view answer(result);
    // This test must come before the frequency test: an empty server name yields -1 even if a
    // frequency is -1.
    if (answer.find(u"\"\"") != std::u16string_view::npos) return -1;
    // The opening quote keeps the first pattern from matching inside "OffPeakFrequency". One of
    // the two frequencies at -1 is enough.
    if (answer.find(u"\"PeakFrequency\" value=\"-1\"") != std::u16string_view::npos ||
        answer.find(u"\"OffPeakFrequency\" value=\"-1\"") != std::u16string_view::npos)
        return 1;
    return 0;
}

// State 1 writes 1 and 1, state 0 writes 0 and 1, and state -1 writes 0 to both values.
void SyncActiveSyncState() {
    const int state = QueryPushMailState();
    WriteDword(HKEY_CURRENT_USER, kUserSettingsKey, u"PushMailOn", state == 1 ? 1 : 0);
    WriteDword(HKEY_CURRENT_USER, kUserSettingsKey, u"ActiveSyncConfigured", state >= 0 ? 1 : 0);
}

void MachineStatus::MachineStatus::ApplySoundSettingToProfile() {
    MachineStatus status;
    const Profile::Value profile = status.ActiveProfile.GetValue();
    SND_SOUNDTYPE type = SND_SOUNDTYPE_ON;
    if (!ReadSoundSetting(type)) return;
    // Silence overrides every profile, Automatic included.
    if (type == SND_SOUNDTYPE_NONE) {
        if (profile != Profile::Silent) status.ActiveProfile.SetValue(Profile::Silent);
        return;
    }
    // Under Automatic, vibrate and on are the results ApplyProfileToSoundSetting produces itself;
    // copying them back would replace Automatic with a fixed profile.
    if (profile == Profile::Automatic) return;
    if (type == SND_SOUNDTYPE_VIBRATE && profile != Profile::Vibrate) {
        status.ActiveProfile.SetValue(Profile::Vibrate);
    } else if (type == SND_SOUNDTYPE_ON && profile != Profile::Normal) {
        status.ActiveProfile.SetValue(Profile::Normal);
    }
}

void MachineStatus::MachineStatus::ApplyProfileToSoundSetting() {
    MachineStatus status;
    if (status.ActiveProfile.GetValue() != Profile::Automatic) return;
    const auto busy = [](BusyStatus::Value value) {
        return value == BusyStatus::Busy || value == BusyStatus::Tentative;
    };
    // One Busy or Tentative appointment, current or all-day, is enough to vibrate; any other
    // status means sound on.
    const bool vibrate = busy(status.CurrentAppointmentBusyStatus.GetValue()) ||
                         busy(status.AllDayAppointmentBusyStatus.GetValue());
    ApplySoundType(vibrate ? SND_SOUNDTYPE_VIBRATE : SND_SOUNDTYPE_ON);
}

// Looks ahead 24 hours at most. Alarms still due today win; otherwise tomorrow's count if they are
// no later than the present minute. At 22:00 a 07:00 alarm set for tomorrow is found, one at 23:00
// tomorrow is not. `next` is left unchanged when the result is false.
bool MachineStatus::GetNextAlarm(Time::Time& next) {
    const Time::Time now = Time::Time::GetNow();
    const int day = now.GetSystemTime().wDayOfWeek;
    if (day > 6) throw std::runtime_error("Unexpected day of week.");
    // Monday is 0x1 and Sunday 0x40; the clock counts from Sunday.
    const unsigned char today = static_cast<unsigned char>(1u << ((day + 6) % 7));
    // The clock's day number already equals tomorrow's bit position: Wednesday's 3 gives 0x8,
    // Thursday.
    const unsigned char tomorrow = static_cast<unsigned char>(1u << (day % 7));

    struct AlarmEntry {
        Time::Time time;
        unsigned char days;
    };
    struct AlarmSource {
        BinaryFlagValue* on;
        TimeValue* time;
        DaysValue* days;
    };
    const AlarmSource sources[] = {
        {&AlarmOn_0, &AlarmTime_0, &AlarmDays_0},
        {&AlarmOn_1, &AlarmTime_1, &AlarmDays_1},
        {&AlarmOn_2, &AlarmTime_2, &AlarmDays_2},
    };
    std::vector<AlarmEntry> alarms;
    for (const AlarmSource& source : sources) {
        if (source.on->GetValue()) alarms.push_back({source.time->GetValue(), source.days->GetValue()});
    }

    // Seconds are ignored, so an alarm set for the current minute still counts as due today.
    const auto minuteOfDay = [](const Time::Time& time) { return time.GetHour() * 60 + time.GetMinute(); };
    const int nowMinute = minuteOfDay(now);
    const bool todayPending = std::any_of(alarms.begin(), alarms.end(), [&](const AlarmEntry& alarm) {
        return (alarm.days & today) && minuteOfDay(alarm.time) >= nowMinute;
    });
    const AlarmEntry* best = nullptr;
    for (const AlarmEntry& alarm : alarms) {
        const int minute = minuteOfDay(alarm.time);
        const bool candidate = todayPending ? (alarm.days & today) && minute >= nowMinute
                                            : (alarm.days & tomorrow) && minute <= nowMinute;
        // With equal times the later entry in `sources` wins. `best` points into `alarms`, which
        // must not grow from here on.
        if (candidate && (!best || minute <= minuteOfDay(best->time))) best = &alarm;
    }
    if (!best) return false;
    next = best->time;
    return true;
}

// Reports false whenever the end time is absent or cannot be read; an end equal to the present
// time is not expired either.
bool MachineStatus::IsCurrentAppointmentExpired() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Current", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE, size = 0;
    std::vector<BYTE> data;
    // The first query has no buffer and only learns the size; the second fetches the bytes.
    if (RegQueryValueEx(key, u"End Time", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        data.resize(size);
        if (RegQueryValueEx(key, u"End Time", nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            data.clear();
        // The value may have become shorter between the two queries; only the bytes really
        // delivered are kept.
        data.resize(std::min<size_t>(data.size(), size));
    }
    RegCloseKey(key);
    // Shorter than a file time: no end time.
    FILETIME end = {};
    if (data.size() < sizeof end) return false;
    std::memcpy(&end, data.data(), sizeof end);
    SYSTEMTIME utc = {};
    GetSystemTime(&utc);
    FILETIME now = {};
    if (!SystemTimeToFileTime(&utc, &now)) return false;
    // A FILETIME comes in two halves; joined into one 64-bit number they compare in a single step.
    const auto units = [](const FILETIME& time) {
        return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    };
    return units(end) < units(now);
}

void MachineStatus::ForceRegistrySync() {
    // The lambda captures nothing, so the detached thread does not depend on this object's
    // lifetime. The caller does not wait and learns of no failure.
    std::thread([] {
        pthread_setname_np(pthread_self(), "RegistrySync");
        // An exception leaving a thread function ends the process through std::terminate, so
        // errors are logged here instead.
        try {
            SyncActiveSyncState();
        } catch (const std::exception& error) {
            OutputDebugStringA(
                (std::string("MachineStatus: registry sync failed: ") + error.what() + "\n").c_str());
        }
    }).detach();
}

BString MachineStatus::MachineStatus::GetPhoneNumber() {
    HLINEAPP app = nullptr;
    DWORD devices = 0, version = kTelephonyVersion;
    LINEINITIALIZEEXPARAMS params = {};
    params.dwTotalSize = sizeof params;
    // The event option lets the callback argument be null, since no notifications are delivered
    // through a function.
    params.dwOptions = LINEINITIALIZEEXOPTION_USEEVENT;
    if (lineInitializeEx(&app, nullptr, nullptr, u"ExTapi_Lib", &devices, &version, &params) != 0)
        return BString();
    std::u16string number;
    const long device = FindCellularLine(app, devices);
    std::vector<DWORD> record;
    // The device test comes first, so -1 never reaches the cast to DWORD. Only address 0 of the
    // line is asked.
    if (device >= 0 && ReadCaps<LINEADDRESSCAPS>(record, [&](LINEADDRESSCAPS* caps) {
            return lineGetAddressCaps(app, static_cast<DWORD>(device), 0, kTelephonyVersion, 0, caps);
        })) {
        const auto* caps = reinterpret_cast<const LINEADDRESSCAPS*>(record.data());
        number = CapsText<LINEADDRESSCAPS>(record, caps->dwAddressOffset, caps->dwAddressSize);
    }
    // Every path past a successful lineInitializeEx arrives here; when no line or number was
    // found, `number` is still empty.
    lineShutdown(app);
    return BString(number.c_str(), static_cast<int>(number.size()));
}

}  // namespace Veltra::Services::MachineStatus
