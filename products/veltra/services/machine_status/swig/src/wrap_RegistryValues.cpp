// The fifteen registry-value classes of the module, one per RegistryValue
// instantiation that scripts reach.
#include "MachineStatusModule.h"
#include "veltra/services/machine_status/RegistryValueClass.h"

namespace Veltra::Services::MachineStatus::swig {

namespace {

// Fixes the module argument, so that the aliases below differ only in the registry value they
// wrap. The Class(...) called on those aliases further down is a static function of
// RegistryValueClass, not this template.
template <class V>
using Class = RegistryValueClass<MachineStatusModule, V>;

using UnsignedInt = Class<RegistryValue<unsigned int>>;
using UnsignedIntBool = Class<RegistryValue<unsigned int, bool>>;
using UnsignedIntInt = Class<RegistryValue<unsigned int, int>>;
using UnsignedIntNetworkType = Class<RegistryValue<unsigned int, NetworkType::Value>>;
using UnsignedIntBluetooth = Class<RegistryValue<unsigned int, BluetoothConnectionStatus::Value>>;
using UnsignedIntBusyStatus = Class<RegistryValue<unsigned int, BusyStatus::Value>>;
using UnsignedIntVolumeLevel = Class<RegistryValue<unsigned int, VolumeLevel::Value>>;
using UnsignedIntColor = Class<RegistryValue<unsigned int, nuvex::Color>>;
using String = Class<RegistryValue<Veltra::Services::MachineStatus::string>>;
using StringBool = Class<RegistryValue<Veltra::Services::MachineStatus::string, bool>>;
using StringRingMode = Class<RegistryValue<Veltra::Services::MachineStatus::string, RingModeType::Value>>;
using StringProfile = Class<RegistryValue<Veltra::Services::MachineStatus::string, Profile::Value>>;
using BinaryTime = Class<RegistryValue<BinaryRegistryData, Time::Time>>;
using BinaryBool = Class<RegistryValue<BinaryRegistryData, bool>>;
using BinaryUnsignedChar = Class<RegistryValue<BinaryRegistryData, unsigned char>>;

// The records are globals because the entries below keep their addresses. Each script name is
// spelled out by hand in lower case, and nothing ties it to the C++ type on the same line.
swig_lua_class g_unsignedInt = UnsignedInt::Class("registryvalue_unsignedint");
swig_lua_class g_unsignedIntBool = UnsignedIntBool::Class("registryvalue_unsignedint_bool");
swig_lua_class g_unsignedIntInt = UnsignedIntInt::Class("registryvalue_unsignedint_int");
// The trailing "_value" stands for the nested type: NetworkType::Value becomes
// "networktype_value".
swig_lua_class g_unsignedIntNetworkType =
    UnsignedIntNetworkType::Class("registryvalue_unsignedint_networktype_value");
swig_lua_class g_unsignedIntBluetooth =
    UnsignedIntBluetooth::Class("registryvalue_unsignedint_bluetoothconnectionstatus_value");
swig_lua_class g_unsignedIntBusyStatus =
    UnsignedIntBusyStatus::Class("registryvalue_unsignedint_busystatus_value");
swig_lua_class g_unsignedIntVolumeLevel =
    UnsignedIntVolumeLevel::Class("registryvalue_unsignedint_volumelevel_value");
// Departs from the pattern: the name leaves out the stored type, where the other unsigned int
// classes would lead one to expect "registryvalue_unsignedint_color".
swig_lua_class g_unsignedIntColor = UnsignedIntColor::Class("registryvalue_color");
// The string meant here is the one of the MachineStatus namespace, which the alias above spells
// out in full.
swig_lua_class g_string = String::Class("registryvalue_string");
swig_lua_class g_stringBool = StringBool::Class("registryvalue_string_bool");
swig_lua_class g_stringRingMode = StringRingMode::Class("registryvalue_string_ringmodetype_value");
swig_lua_class g_stringProfile = StringProfile::Class("registryvalue_string_profile_value");
// Time::Time gives just "time" here, with the repeated part dropped.
swig_lua_class g_binaryTime = BinaryTime::Class("registryvalue_binaryregistrydata_time");
swig_lua_class g_binaryBool = BinaryBool::Class("registryvalue_binaryregistrydata_bool");
swig_lua_class g_binaryUnsignedChar =
    BinaryUnsignedChar::Class("registryvalue_binaryregistrydata_unsignedchar");

// The names SWIG knows the types by are not passed here, so RegistryValueClass supplies them. All
// records share the type swig_lua_class, so pairing an alias with the wrong record compiles and
// gives scripts the wrong class. A new value type needs an alias, a record and a row here.
const TypeEntry kEntries[] = {
    UnsignedInt::Entry(&g_unsignedInt),
    UnsignedIntBool::Entry(&g_unsignedIntBool),
    UnsignedIntInt::Entry(&g_unsignedIntInt),
    UnsignedIntNetworkType::Entry(&g_unsignedIntNetworkType),
    UnsignedIntBluetooth::Entry(&g_unsignedIntBluetooth),
    UnsignedIntBusyStatus::Entry(&g_unsignedIntBusyStatus),
    UnsignedIntVolumeLevel::Entry(&g_unsignedIntVolumeLevel),
    UnsignedIntColor::Entry(&g_unsignedIntColor),
    String::Entry(&g_string),
    StringBool::Entry(&g_stringBool),
    StringRingMode::Entry(&g_stringRingMode),
    StringProfile::Entry(&g_stringProfile),
    BinaryTime::Entry(&g_binaryTime),
    BinaryBool::Entry(&g_binaryBool),
    BinaryUnsignedChar::Entry(&g_binaryUnsignedChar),
};

}  // namespace

// The count is taken from the array, so a row added above is published without a change here.
const TypeTable kRegistryValueTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::MachineStatus::swig
