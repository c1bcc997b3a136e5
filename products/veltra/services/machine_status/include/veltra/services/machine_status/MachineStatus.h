// MachineStatus: the phone's status values and some of the shell's own
// registry settings, as one table of 99 typed, registry-backed values that
// share 39 keys. Building it reads nothing and watches nothing; every read
// goes to the registry, and a value watches its entry from the first handler
// of its OnValueChanged. Script handles to its values go stale with it.
#pragma once

#include <boost/shared_ptr.hpp>

#include "corvane/Color.h"
#include "corvane/ScriptLifeline.h"
#include "veltra/services/machine_status/RegistryValue.h"
#include "veltra/services/time/Time.h"

namespace Veltra::Services::MachineStatus {

// Each enumeration takes any int, so that a value from outside that names no
// member is refused by the way back rather than being undefined.
struct VolumeLevel {
    enum Value : int { None = 0, Mute = 1, Soft = 2, Loud = 3 };
};

struct RingModeType {
    enum Value : int {
        None = 0,
        Silent = 1,
        Ring = 2,
        Vibrate = 3,
        VibrateThenRing = 4,
        VibrateAndRing = 5,
        IncreasingRing = 6,
        RingOnce = 7,
    };
};

struct Profile {
    enum Value : int { Normal = 0, Silent = 1, Vibrate = 2, Automatic = 3 };
};

struct NetworkType {
    enum Value : int {
        None = 0,
        CSD = 1,
        GPRS = 2,
        EDGE = 3,
        RTT = 4,
        EVDO = 5,
        EVDV = 6,
        UMTS = 7,
        HSDPA = 8
    };
};

struct BusyStatus {
    enum Value : int { None = 0, Busy = 1, Free = 2, OutOfOffice = 3, Tentative = 4 };
};

struct BluetoothConnectionStatus {
    enum Value : int { None = 0, Off = 1, Connectable = 2, Discoverable = 3 };
};

class MachineStatus : public corvane::ScriptTracked {
public:
    typedef boost::shared_ptr<RegistryKey> KeyPtr;
    typedef RegistryValue<unsigned int> NumberValue;
    typedef RegistryValue<unsigned int, bool> FlagValue;
    typedef RegistryValue<unsigned int, VolumeLevel::Value> VolumeLevelValue;
    typedef RegistryValue<unsigned int, NetworkType::Value> NetworkTypeValue;
    typedef RegistryValue<unsigned int, BusyStatus::Value> BusyStatusValue;
    typedef RegistryValue<unsigned int, BluetoothConnectionStatus::Value> BluetoothValue;
    typedef RegistryValue<unsigned int, nuvex::Color> ColorValue;
    typedef RegistryValue<Veltra::Services::MachineStatus::string> TextValue;
    typedef RegistryValue<Veltra::Services::MachineStatus::string, RingModeType::Value> RingModeValue;
    typedef RegistryValue<Veltra::Services::MachineStatus::string, Profile::Value> ProfileValue;
    typedef RegistryValue<Veltra::Services::MachineStatus::string, bool> TextFlagValue;
    typedef RegistryValue<BinaryRegistryData, Time::Time> TimeValue;
    typedef RegistryValue<BinaryRegistryData, bool> BinaryFlagValue;
    typedef RegistryValue<BinaryRegistryData, unsigned char> DaysValue;

    // Throws std::exception when no UI-thread dispatcher is registered.
    MachineStatus();
    virtual ~MachineStatus();
    MachineStatus(const MachineStatus&) = delete;
    MachineStatus& operator=(const MachineStatus&) = delete;

    // The profile follows the phone's sound setting: none makes it Silent;
    // unless it is Automatic, vibrate makes it Vibrate and on makes it Normal.
    static void ApplySoundSettingToProfile();
    // An Automatic profile follows the calendar: vibrate while the current or
    // else the all-day appointment is busy or tentative, otherwise on.
    static void ApplyProfileToSoundSetting();
    // The earliest enabled alarm within the coming 24 hours, into `next`;
    // false, leaving `next` alone, when there is none.
    bool GetNextAlarm(Time::Time& next);
    // Whether the current appointment's end time has passed; false without one.
    bool IsCurrentAppointmentExpired();
    // Refreshes "PushMailOn" and "ActiveSyncConfigured" from the sync
    // settings on a thread of its own, since the query can take long.
    void ForceRegistrySync();
    // The phone's own number, from the line named "Cellular Line"; empty
    // when there is none.
    static Bstrlib::BString GetPhoneNumber();

private:
    KeyPtr m_RingTone0Key;
    KeyPtr m_VolumeKey;
    KeyPtr m_ProfilesKey;
    KeyPtr m_RotationKey;
    KeyPtr m_UserPhoneKey;
    KeyPtr m_PhoneKey;
    KeyPtr m_HardwareKey;
    KeyPtr m_PowerStateKey;
    KeyPtr m_BatteryKey;
    KeyPtr m_EmailUnreadKey;
    KeyPtr m_SMSUnreadKey;
    KeyPtr m_MMSUnreadKey;
    KeyPtr m_VoicemailUnreadKey;
    KeyPtr m_NorvaleVoicemailKey;
    KeyPtr m_ShellKey;
    KeyPtr m_DateTimeKey;
    KeyPtr m_OverridesKey;
    KeyPtr m_Clock0Key;
    KeyPtr m_Clock1Key;
    KeyPtr m_Clock2Key;
    KeyPtr m_AllDayAppointmentKey;
    KeyPtr m_CurrentAppointmentKey;
    KeyPtr m_NextAppointmentKey;
    KeyPtr m_UpdateStateKey;
    KeyPtr m_InstallDialogKey;
    KeyPtr m_DownloadDialogKey;
    KeyPtr m_ActiveSyncKey;
    KeyPtr m_UserSettingsKey;
    KeyPtr m_MachineSettingsKey;
    KeyPtr m_StkKey;
    KeyPtr m_QrvKey;
    KeyPtr m_VersionKey;
    KeyPtr m_MoviNandKey;
    KeyPtr m_KeypadKey;
    KeyPtr m_SkyvaneKey;
    KeyPtr m_CameraKey;
    KeyPtr m_KeyboardKey;
    KeyPtr m_KinringKey;
    KeyPtr m_OtherEmailUnreadKey;

public:
    NumberValue SystemVolume;
    NumberValue RingVolume;
    VolumeLevelValue ScreenVolume;
    VolumeLevelValue KeyboardVolume;
    FlagValue EventSoundsOn;
    RingModeValue RingMode;
    TextValue CurrentRingtonePath;
    ProfileValue ActiveProfile;
    NumberValue DisplayRotation;
    NumberValue MissedCalls;
    TextValue MobileOperator;
    NumberValue SignalStrength;
    FlagValue PhoneRadioOn;
    FlagValue IncomingCallRequest;
    FlagValue OutgoingCallRequest;
    NetworkTypeValue AvailableNetwork;
    NetworkTypeValue ConnectedNetwork;
    FlagValue DataRadioOn;
    FlagValue Cradled;
    FlagValue CameraPresent;
    FlagValue CameraActive;
    FlagValue WifiOn;
    FlagValue WifiConnected;
    FlagValue BluetoothPresent;
    BluetoothValue BluetoothStatus;
    FlagValue FlightModeOff;
    NumberValue BatteryLife;
    FlagValue BatteryCharging;
    NumberValue EmailUnread;
    NumberValue SMSUnread;
    NumberValue MMSUnread;
    NumberValue VoicemailUnread;
    NumberValue NorvaleVoicemailUnread;
    FlagValue KeyboardPresent;
    TimeValue CurrentTime;
    NumberValue TimeZone;
    NumberValue TwentyFourHourTime;
    BinaryFlagValue AlarmOn_0;
    BinaryFlagValue AlarmOn_1;
    BinaryFlagValue AlarmOn_2;
    TimeValue AlarmTime_0;
    TimeValue AlarmTime_1;
    TimeValue AlarmTime_2;
    DaysValue AlarmDays_0;
    DaysValue AlarmDays_1;
    DaysValue AlarmDays_2;
    TextValue AllDayAppointmentSubject;
    TextValue AllDayAppointmentLocation;
    BusyStatusValue AllDayAppointmentBusyStatus;
    TimeValue AllDayAppointmentStartTime;
    TextValue CurrentAppointmentSubject;
    TextValue CurrentAppointmentLocation;
    TimeValue CurrentAppointmentStartTime;
    TimeValue CurrentAppointmentEndTime;
    BusyStatusValue CurrentAppointmentBusyStatus;
    TextValue NextAppointmentSubject;
    TextValue NextAppointmentLocation;
    TimeValue NextAppointmentStartTime;
    TimeValue NextAppointmentEndTime;
    TextValue VersionNumber;
    NumberValue UpdateState;
    NumberValue DoNotShowInstallDialogOnLoad;
    NumberValue DoNotShowDownloadDialogOnLoad;
    FlagValue Synchronizing;
    TextValue HomeBackgroundPath;
    TextValue CachedBackgroundPath;
    FlagValue PushMailOn;
    FlagValue SyncConfigured;
    TextValue HomeLSKText;
    TextValue HomeLSKPath;
    TextValue HomeLSKArguments;
    TextValue HomeRSKText;
    TextValue HomeRSKPath;
    TextValue HomeRSKArguments;
    TextValue LandscapeMenuLSKText;
    TextValue LandscapeMenuLSKPath;
    TextValue LandscapeMenuLSKArguments;
    TextValue LandscapeMenuRSKText;
    TextValue LandscapeMenuRSKPath;
    TextValue LandscapeMenuRSKArguments;
    TextValue Locale;
    NumberValue DoNotShowWireless;
    ColorValue FadeColor;
    NumberValue Q9Nestzone;
    TextValue Q9NestzoneString;
    NumberValue MirelAndVQTNestzone;
    TextValue MirelAndVQTNestzoneString;
    TextValue MoviNandFolder;
    NumberValue IsSlideOut;
    TextValue SkyvaneBrowser;
    TextValue SkyvaneUrlPath;
    FlagValue HideInternetBannerUrl;
    NumberValue CameraSensorType;
    FlagValue NotShowVoicemail;
    NumberValue PublicModeSetting;
    FlagValue RoamingStatus;
    FlagValue NoServiceStatus;
    NumberValue KinringUnread;
    TextFlagValue IsArcMsgAdded;
};

}  // namespace Veltra::Services::MachineStatus
