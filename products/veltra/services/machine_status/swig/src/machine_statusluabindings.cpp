// The machine_status_svc module's tables and its opener.
#include "MachineStatusModule.h"
#include "corvane/Color.h"
#include "corvane/event.h"
#include "nuvex/ListGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Services::MachineStatus::swig {

// Shared by the classes that have no methods of their own. The single null row is the end mark, so
// a walk over the table stops at once. The extern declaration in the header gives this const array
// external linkage; without it the array would be local to this source file and the other binding
// files would not link.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
// A row is name, getter and setter, so the end mark takes three nulls.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
// Base names and base classes are parallel lists, each ended by a null. A class without a base
// therefore needs this list together with a bases array that holds just a null, as
// EnumerationClass has.
const char* const kNoBaseNames[] = {nullptr};

namespace {

// The enumeration records have neither constructor nor destructor, so scripts cannot make such an
// object; they work with the integers in kConstants. Those numbers are written out there and not
// taken from the C++ enumerators, so a changed enumerator needs the same change in that table. The
// type entries below take only the addresses of these records and so do not depend on the records
// being filled first.
swig_lua_class g_bluetoothClass =
    EnumerationClass<BluetoothConnectionStatus>::Make("BluetoothConnectionStatus");
swig_lua_class g_busyStatusClass = EnumerationClass<BusyStatus>::Make("BusyStatus");
swig_lua_class g_networkTypeClass = EnumerationClass<NetworkType>::Make("NetworkType");
// Profile has no None among its constants, unlike the other five enumerations here: 0 is
// Profile_Normal, so a profile that reads as 0 cannot be told from a missing one by its number.
swig_lua_class g_profileClass = EnumerationClass<Profile>::Make("Profile");
swig_lua_class g_ringModeClass = EnumerationClass<RingModeType>::Make("RingModeType");
swig_lua_class g_volumeLevelClass = EnumerationClass<VolumeLevel>::Make("VolumeLevel");

// The status enumerations, out_param_bool, and the types whose classes come
// from the engine's module (Color, events, list items and generators) and
// the core module (Time) once those are open.
const TypeEntry kPassThroughEntries[] = {
    B::Entry<BluetoothConnectionStatus>("_p_Veltra__Services__BluetoothConnectionStatus",
                                        "Veltra::Services::BluetoothConnectionStatus *", &g_bluetoothClass),
    B::Entry<BusyStatus>("_p_Veltra__Services__BusyStatus", "Veltra::Services::BusyStatus *",
                         &g_busyStatusClass),
    B::Entry<NetworkType>("_p_Veltra__Services__NetworkType", "Veltra::Services::NetworkType *",
                          &g_networkTypeClass),
    B::Entry<Profile>("_p_Veltra__Services__Profile", "Veltra::Services::Profile *", &g_profileClass),
    B::Entry<RingModeType>("_p_Veltra__Services__RingModeType", "Veltra::Services::RingModeType *",
                           &g_ringModeClass),
    B::Entry<VolumeLevel>("_p_Veltra__Services__VolumeLevel", "Veltra::Services::VolumeLevel *",
                          &g_volumeLevelClass),
    nuvex::swig::OutParamBoolClass<MachineStatusModule>::Entry(),
    B::Entry<Time::Time>("_p_Veltra__Services__Time", "Veltra::Services::Time *", nullptr),
    B::Entry<nuvex::Color>("_p_nuvex__Color", "nuvex::Color *", nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

}  // namespace

// The entries carry no closing null row; the length goes with the pointer, and std::size keeps it
// right when a row is added. The definition stands outside the unnamed namespace because the
// header declares it for the other source files.
const TypeTable kPassThroughTypes = {kPassThroughEntries, std::size(kPassThroughEntries)};

namespace {

// One table per binding source file; the module sorts the types by name.
const TypeTable* const kTypeTables[] = {
    &kMachineStatusTypes,          &kRegistryValueTypes, &kRingtoneTypes,
    &kCommunicationsSettingsTypes, &kPassThroughTypes,   nullptr,
};

// This function is listed without the binder's Fn wrapper: it has Lua's own C function signature,
// so it takes its arguments from the stack itself and returns the number of its results. The name
// is the global that scripts call, and the null row ends the list.
const swig_lua_method kFunctions[] = {
    {"MachineStatus_GetPhoneNumber", MachineStatus_GetPhoneNumber},
    {nullptr, nullptr},
};

// Installed in this order. The requirement "ActiveSyncAvailable" (2) has no
// constant.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("NetworkType_None", 0),
    SWIG_Lua_IntConstant("NetworkType_CSD", 1),
    SWIG_Lua_IntConstant("NetworkType_GPRS", 2),
    SWIG_Lua_IntConstant("NetworkType_EDGE", 3),
    SWIG_Lua_IntConstant("NetworkType_RTT", 4),
    SWIG_Lua_IntConstant("NetworkType_EVDO", 5),
    SWIG_Lua_IntConstant("NetworkType_EVDV", 6),
    SWIG_Lua_IntConstant("NetworkType_UMTS", 7),
    SWIG_Lua_IntConstant("NetworkType_HSDPA", 8),
    SWIG_Lua_IntConstant("BluetoothConnectionStatus_None", 0),
    SWIG_Lua_IntConstant("BluetoothConnectionStatus_Off", 1),
    SWIG_Lua_IntConstant("BluetoothConnectionStatus_Connectable", 2),
    SWIG_Lua_IntConstant("BluetoothConnectionStatus_Discoverable", 3),
    SWIG_Lua_IntConstant("VolumeLevel_None", 0),
    SWIG_Lua_IntConstant("VolumeLevel_Mute", 1),
    SWIG_Lua_IntConstant("VolumeLevel_Soft", 2),
    SWIG_Lua_IntConstant("VolumeLevel_Loud", 3),
    SWIG_Lua_IntConstant("RingModeType_None", 0),
    SWIG_Lua_IntConstant("RingModeType_Silent", 1),
    SWIG_Lua_IntConstant("RingModeType_Ring", 2),
    SWIG_Lua_IntConstant("RingModeType_Vibrate", 3),
    SWIG_Lua_IntConstant("RingModeType_VibrateThenRing", 4),
    SWIG_Lua_IntConstant("RingModeType_VibrateAndRing", 5),
    SWIG_Lua_IntConstant("RingModeType_IncreasingRing", 6),
    SWIG_Lua_IntConstant("RingModeType_RingOnce", 7),
    SWIG_Lua_IntConstant("BusyStatus_None", 0),
    SWIG_Lua_IntConstant("BusyStatus_Busy", 1),
    SWIG_Lua_IntConstant("BusyStatus_Free", 2),
    SWIG_Lua_IntConstant("BusyStatus_OutOfOffice", 3),
    SWIG_Lua_IntConstant("BusyStatus_Tentative", 4),
    SWIG_Lua_IntConstant("Profile_Normal", 0),
    SWIG_Lua_IntConstant("Profile_Silent", 1),
    SWIG_Lua_IntConstant("Profile_Vibrate", 2),
    SWIG_Lua_IntConstant("Profile_Automatic", 3),
    SWIG_Lua_IntConstant("SettingType_NONE", 0),
    SWIG_Lua_IntConstant("SettingType_AirplaneMode", 1),
    SWIG_Lua_IntConstant("SettingType_Phone", 2),
    SWIG_Lua_IntConstant("SettingType_Bluetooth", 3),
    SWIG_Lua_IntConstant("SettingType_WiFi", 4),
    SWIG_Lua_IntConstant("SettingType_DataConnections", 5),
    SWIG_Lua_IntConstant("SettingType_MicrosoftPush", 6),
    SWIG_Lua_IntConstant("SettingsRequirements_AirplaneModeOff", 0),
    SWIG_Lua_IntConstant("SettingsRequirements_InternetAccess", 1),
    SWIG_Lua_IntConstant("SettingsRequirements_CellularRadioOn", 3),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

// Joins the three tables, each of which ends in a null or zero row that must stay last when rows
// are added. There is one definition for the whole process, while the opener runs for each Lua
// state, so the states share it and the class records behind it.
nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Services::MachineStatus::swig

// Stands at global scope, where the header declares it, and has the signature of a Lua C function,
// so a state can take it as a module loader. The value returned tells Lua how many results are on
// the stack.
int luaopen_machine_status_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::MachineStatus::swig::g_module);
}
