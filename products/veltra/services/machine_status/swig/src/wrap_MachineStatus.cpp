// Script class MachineStatus: a status table of the script's own, whose 99
// read-only properties hand out its values as parts of it, and the status
// operations that compute rather than read one value.
#include "MachineStatusModule.h"
#include "platform/debug_output.h"
#include "platform/locale.h"
#include "platform/notification.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Services::MachineStatus::swig {

using Bstrlib::BString;

namespace {

// The new-mail and new-SMS notifications of the messaging program.
constexpr CLSID kEmailNotification = {
    0xA877D65A, 0x239C, 0x47A7, {0x93, 0x04, 0x0D, 0x34, 0x7F, 0x58, 0x04, 0x08}};
// This differs from the mail id in the last digit of its first field alone, 0xA877D65B against
// 0xA877D65A, so a slip between the two still compiles and removes the other program's
// notification.
constexpr CLSID kSmsNotification = {
    0xA877D65B, 0x239C, 0x47A7, {0x93, 0x04, 0x0D, 0x34, 0x7F, 0x58, 0x04, 0x08}};

// Removes the notification with id 0 of the given class. A failing HRESULT is reduced to false for
// the caller, and only the debug output receives the text that tells which removal failed.
bool RemoveNotification(const CLSID& clsid, const char16_t* failure) {
    if (SUCCEEDED(SHNotificationRemove(&clsid, 0))) return true;
    OutputDebugString(failure);
    return false;
}

// The unnamed parameter takes the script's own object, so that this free function can stand in
// kMethods beside true members and be called with the same colon syntax. The status itself plays
// no part in the removal.
bool RemoveMailNotification(MachineStatus&) {
    return RemoveNotification(kEmailNotification, u"ERROR: SHNotificationRemove - emailNotify");
}

bool RemoveSMSNotification(MachineStatus&) {
    return RemoveNotification(kSmsNotification, u"ERROR: SHNotificationRemove - smsNotify");
}

// Writes the clock's current time back to it. Both calls work in UTC, so no time zone or daylight
// conversion can shift the value; pairing one of them with a local-time call would move the clock
// by the zone's offset. GetSystemTime reports no failure, so the result is that of the write
// alone.
bool SetSystemTimeByCurrentSystemTime(MachineStatus&) {
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    return SetSystemTime(&now) != FALSE;
}

// Goes through the class and not through an object, which is why it is missing from kMethods and
// reaches scripts by the free function MachineStatus_GetPhoneNumber below.
BString GetPhoneNumber() {
    return MachineStatus::MachineStatus::GetPhoneNumber();
}

// A property: the member value, a part of the status that it keeps alive.
template <auto Member>
auto Property(MachineStatus& status) {
    // The decltype of `status.*Member` is a reference, which has to be stripped to name the
    // member's own type. The pointer leads into the status object itself, not to a copy, so it is
    // good only while that object lives; Dependent carries that tie, and a script may write
    // MachineStatus().WifiOn and keep just the value.
    return Dependent<std::remove_reference_t<decltype(status.*Member)>>{&(status.*Member)};
}

// Free functions taking the status and member functions can be mixed here, because B::Fn wraps
// both. SWIG walks the table up to the row with a null name, so that row must stay last.
const swig_lua_method kMethods[] = {
    {"GetNextAlarm", B::Fn<&MachineStatus::GetNextAlarm>},
    {"RemoveMailNotification", B::Fn<&RemoveMailNotification>},
    {"RemoveSMSNotification", B::Fn<&RemoveSMSNotification>},
    {"SetSystemTimeByCurrentSystemTime", B::Fn<&SetSystemTimeByCurrentSystemTime>},
    {"IsCurrentAppointmentExpired", B::Fn<&MachineStatus::IsCurrentAppointmentExpired>},
    {"ForceRegistrySync", B::Fn<&MachineStatus::ForceRegistrySync>},
    {nullptr, nullptr},
};

// One token gives both the script name and the member. VELTRA_STATUS_PROPERTY(WifiOn) becomes
// {"WifiOn", B::Fn<&Property<&MachineStatus::WifiOn>>, SWIG_Lua_set_immutable}, so renaming a C++
// member also renames the property that scripts use.
#define VELTRA_STATUS_PROPERTY(name) \
    { #name, B::Fn < &Property < &MachineStatus::name>>, SWIG_Lua_set_immutable }

// Immutable applies to the property slot: assigning to status.WifiOn raises an error. What the
// getter returns is an object with members of its own, read as status.WifiOn.Value.
const swig_lua_attribute kAttributes[] = {
    VELTRA_STATUS_PROPERTY(SystemVolume),
    VELTRA_STATUS_PROPERTY(RingVolume),
    VELTRA_STATUS_PROPERTY(ScreenVolume),
    VELTRA_STATUS_PROPERTY(KeyboardVolume),
    VELTRA_STATUS_PROPERTY(EventSoundsOn),
    VELTRA_STATUS_PROPERTY(RingMode),
    VELTRA_STATUS_PROPERTY(CurrentRingtonePath),
    VELTRA_STATUS_PROPERTY(ActiveProfile),
    VELTRA_STATUS_PROPERTY(DisplayRotation),
    VELTRA_STATUS_PROPERTY(MissedCalls),
    VELTRA_STATUS_PROPERTY(MobileOperator),
    VELTRA_STATUS_PROPERTY(SignalStrength),
    VELTRA_STATUS_PROPERTY(PhoneRadioOn),
    VELTRA_STATUS_PROPERTY(IncomingCallRequest),
    VELTRA_STATUS_PROPERTY(OutgoingCallRequest),
    VELTRA_STATUS_PROPERTY(AvailableNetwork),
    VELTRA_STATUS_PROPERTY(ConnectedNetwork),
    VELTRA_STATUS_PROPERTY(DataRadioOn),
    VELTRA_STATUS_PROPERTY(Cradled),
    VELTRA_STATUS_PROPERTY(CameraPresent),
    VELTRA_STATUS_PROPERTY(CameraActive),
    VELTRA_STATUS_PROPERTY(WifiOn),
    VELTRA_STATUS_PROPERTY(WifiConnected),
    VELTRA_STATUS_PROPERTY(BluetoothPresent),
    VELTRA_STATUS_PROPERTY(BluetoothStatus),
    VELTRA_STATUS_PROPERTY(FlightModeOff),
    VELTRA_STATUS_PROPERTY(BatteryLife),
    VELTRA_STATUS_PROPERTY(BatteryCharging),
    VELTRA_STATUS_PROPERTY(EmailUnread),
    VELTRA_STATUS_PROPERTY(SMSUnread),
    VELTRA_STATUS_PROPERTY(MMSUnread),
    VELTRA_STATUS_PROPERTY(VoicemailUnread),
    VELTRA_STATUS_PROPERTY(NorvaleVoicemailUnread),
    VELTRA_STATUS_PROPERTY(KeyboardPresent),
    VELTRA_STATUS_PROPERTY(CurrentTime),
    VELTRA_STATUS_PROPERTY(TimeZone),
    VELTRA_STATUS_PROPERTY(TwentyFourHourTime),
    VELTRA_STATUS_PROPERTY(AlarmOn_0),
    VELTRA_STATUS_PROPERTY(AlarmOn_1),
    VELTRA_STATUS_PROPERTY(AlarmOn_2),
    VELTRA_STATUS_PROPERTY(AlarmTime_0),
    VELTRA_STATUS_PROPERTY(AlarmTime_1),
    VELTRA_STATUS_PROPERTY(AlarmTime_2),
    VELTRA_STATUS_PROPERTY(AlarmDays_0),
    VELTRA_STATUS_PROPERTY(AlarmDays_1),
    VELTRA_STATUS_PROPERTY(AlarmDays_2),
    VELTRA_STATUS_PROPERTY(AllDayAppointmentSubject),
    VELTRA_STATUS_PROPERTY(AllDayAppointmentLocation),
    VELTRA_STATUS_PROPERTY(AllDayAppointmentBusyStatus),
    VELTRA_STATUS_PROPERTY(AllDayAppointmentStartTime),
    VELTRA_STATUS_PROPERTY(CurrentAppointmentSubject),
    VELTRA_STATUS_PROPERTY(CurrentAppointmentLocation),
    VELTRA_STATUS_PROPERTY(CurrentAppointmentStartTime),
    VELTRA_STATUS_PROPERTY(CurrentAppointmentEndTime),
    VELTRA_STATUS_PROPERTY(CurrentAppointmentBusyStatus),
    VELTRA_STATUS_PROPERTY(NextAppointmentSubject),
    VELTRA_STATUS_PROPERTY(NextAppointmentLocation),
    VELTRA_STATUS_PROPERTY(NextAppointmentStartTime),
    VELTRA_STATUS_PROPERTY(NextAppointmentEndTime),
    VELTRA_STATUS_PROPERTY(VersionNumber),
    VELTRA_STATUS_PROPERTY(UpdateState),
    VELTRA_STATUS_PROPERTY(DoNotShowInstallDialogOnLoad),
    VELTRA_STATUS_PROPERTY(DoNotShowDownloadDialogOnLoad),
    VELTRA_STATUS_PROPERTY(Synchronizing),
    VELTRA_STATUS_PROPERTY(Locale),
    VELTRA_STATUS_PROPERTY(DoNotShowWireless),
    VELTRA_STATUS_PROPERTY(PushMailOn),
    VELTRA_STATUS_PROPERTY(SyncConfigured),
    VELTRA_STATUS_PROPERTY(HomeBackgroundPath),
    VELTRA_STATUS_PROPERTY(CachedBackgroundPath),
    VELTRA_STATUS_PROPERTY(FadeColor),
    VELTRA_STATUS_PROPERTY(HomeLSKText),
    VELTRA_STATUS_PROPERTY(HomeLSKPath),
    VELTRA_STATUS_PROPERTY(HomeLSKArguments),
    VELTRA_STATUS_PROPERTY(HomeRSKText),
    VELTRA_STATUS_PROPERTY(HomeRSKPath),
    VELTRA_STATUS_PROPERTY(HomeRSKArguments),
    VELTRA_STATUS_PROPERTY(LandscapeMenuLSKText),
    VELTRA_STATUS_PROPERTY(LandscapeMenuLSKPath),
    VELTRA_STATUS_PROPERTY(LandscapeMenuLSKArguments),
    VELTRA_STATUS_PROPERTY(LandscapeMenuRSKText),
    VELTRA_STATUS_PROPERTY(LandscapeMenuRSKPath),
    VELTRA_STATUS_PROPERTY(LandscapeMenuRSKArguments),
    VELTRA_STATUS_PROPERTY(Q9Nestzone),
    VELTRA_STATUS_PROPERTY(Q9NestzoneString),
    VELTRA_STATUS_PROPERTY(MirelAndVQTNestzone),
    VELTRA_STATUS_PROPERTY(MirelAndVQTNestzoneString),
    VELTRA_STATUS_PROPERTY(MoviNandFolder),
    VELTRA_STATUS_PROPERTY(IsSlideOut),
    VELTRA_STATUS_PROPERTY(CameraSensorType),
    VELTRA_STATUS_PROPERTY(SkyvaneBrowser),
    VELTRA_STATUS_PROPERTY(SkyvaneUrlPath),
    VELTRA_STATUS_PROPERTY(HideInternetBannerUrl),
    VELTRA_STATUS_PROPERTY(NotShowVoicemail),
    VELTRA_STATUS_PROPERTY(PublicModeSetting),
    VELTRA_STATUS_PROPERTY(RoamingStatus),
    VELTRA_STATUS_PROPERTY(NoServiceStatus),
    VELTRA_STATUS_PROPERTY(KinringUnread),
    VELTRA_STATUS_PROPERTY(IsArcMsgAdded),
    {nullptr, nullptr, nullptr},
};

#undef VELTRA_STATUS_PROPERTY

// The 100 is 99 properties plus the null row that ends the table. Whoever adds or removes a
// property must change the number too, or the build stops here.
static_assert(std::size(kAttributes) == 100, "one property per status value");

// A null first element means that the class has no bases.
swig_lua_class* g_bases[] = {nullptr};
void* g_pvSwigType = nullptr;
// Arguments to the constructor are ignored.
swig_lua_class g_machineStatusClass = {
    "MachineStatus",
    B::Slot<MachineStatus>,
    B::Ctor<MachineStatus>,
    B::Delete<MachineStatus>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &g_pvSwigType,
};

// Both strings name the type one level shorter than C++ does, where the class sits inside a
// namespace that is also called MachineStatus. They are text to the compiler, so it cannot catch a
// misspelling.
const TypeEntry kEntries[] = {
    B::Entry<MachineStatus>("_p_Veltra__Services__MachineStatus", "Veltra::Services::MachineStatus *",
                            &g_machineStatusClass),
};

}  // namespace

// Stands outside the unnamed namespace, so that it has external linkage and can be registered from
// another source file.
int MachineStatus_GetPhoneNumber(lua_State* L) {
    return B::Fn<&GetPhoneNumber>(L);
}

// The entries have no closing null row, unlike the method and attribute tables, so their count
// travels with them. A const at namespace scope is visible to other source files only if it was
// declared extern beforehand.
const TypeTable kMachineStatusTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::MachineStatus::swig
