// The script class of one RegistryValue instantiation, for any module that
// hands such values to scripts: GetValue, SetValue and GetExists, the
// properties Value, Exists and OnValueChanged, and the type names under which
// every module knows the instantiation, so that the classes of modules opened
// side by side merge into one.
#pragma once

#include "corvane/Color.h"
#include "corvane/event.h"
#include "nuvex/swig/Binder.h"
#include "veltra/services/machine_status/MachineStatus.h"

namespace Veltra::Services::MachineStatus::swig {

// The mangled and readable type names of RegistryValue<TStore, TValue>.
template <class V>
struct RegistryValueTypeName;

// The scripts know the types by their first names, whatever the C++ names
// are now: the readable pair is given as the scripts spell it.
#define VELTRA_REGISTRY_VALUE_TYPE_NAME(store, value, mangled, readable)                              \
    template <>                                                                                       \
    struct RegistryValueTypeName<RegistryValue<store, value>> {                                       \
        static constexpr const char* kMangled = "_p_Veltra__Services__RegistryValueT_" mangled "_t";  \
        static constexpr const char* kReadable = "Veltra::Services::RegistryValue< " readable " > *"; \
    }

VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, unsigned int, "unsigned_int_unsigned_int",
                                "unsigned int,unsigned int");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, bool, "unsigned_int_bool", "unsigned int,bool");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, int, "unsigned_int_int", "unsigned int,int");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, Veltra::Services::MachineStatus::string,
                                "unsigned_int_Veltra__string", "unsigned int,Veltra::string");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, Veltra::Services::MachineStatus::NetworkType::Value,
                                "unsigned_int_Veltra__Services__NetworkType__Value",
                                "unsigned int,Veltra::Services::NetworkType::Value");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int,
                                Veltra::Services::MachineStatus::BluetoothConnectionStatus::Value,
                                "unsigned_int_Veltra__Services__BluetoothConnectionStatus__Value",
                                "unsigned int,Veltra::Services::BluetoothConnectionStatus::Value");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, Veltra::Services::MachineStatus::BusyStatus::Value,
                                "unsigned_int_Veltra__Services__BusyStatus__Value",
                                "unsigned int,Veltra::Services::BusyStatus::Value");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, Veltra::Services::MachineStatus::VolumeLevel::Value,
                                "unsigned_int_Veltra__Services__VolumeLevel__Value",
                                "unsigned int,Veltra::Services::VolumeLevel::Value");
VELTRA_REGISTRY_VALUE_TYPE_NAME(unsigned int, nuvex::Color, "unsigned_int_nuvex__Color",
                                "unsigned int,nuvex::Color");
VELTRA_REGISTRY_VALUE_TYPE_NAME(Veltra::Services::MachineStatus::string,
                                Veltra::Services::MachineStatus::string, "Veltra__string_Veltra__string",
                                "Veltra::string,Veltra::string");
VELTRA_REGISTRY_VALUE_TYPE_NAME(Veltra::Services::MachineStatus::string, bool, "Veltra__string_bool",
                                "Veltra::string,bool");
VELTRA_REGISTRY_VALUE_TYPE_NAME(Veltra::Services::MachineStatus::string,
                                Veltra::Services::MachineStatus::RingModeType::Value,
                                "Veltra__string_Veltra__Services__RingModeType__Value",
                                "Veltra::string,Veltra::Services::RingModeType::Value");
VELTRA_REGISTRY_VALUE_TYPE_NAME(Veltra::Services::MachineStatus::string,
                                Veltra::Services::MachineStatus::Profile::Value,
                                "Veltra__string_Veltra__Services__Profile__Value",
                                "Veltra::string,Veltra::Services::Profile::Value");
VELTRA_REGISTRY_VALUE_TYPE_NAME(BinaryRegistryData, Veltra::Services::Time::Time,
                                "BinaryRegistryData_Veltra__Services__Time",
                                "BinaryRegistryData,Veltra::Services::Time");
VELTRA_REGISTRY_VALUE_TYPE_NAME(BinaryRegistryData, bool, "BinaryRegistryData_bool",
                                "BinaryRegistryData,bool");
VELTRA_REGISTRY_VALUE_TYPE_NAME(BinaryRegistryData, unsigned char, "BinaryRegistryData_unsigned_char",
                                "BinaryRegistryData,unsigned char");

#undef VELTRA_REGISTRY_VALUE_TYPE_NAME

// The class of values of type V in module M. Values reach scripts as parts of
// the objects that hold them (Dependent<V>), which they keep alive; a value a
// script owns is destroyed when collected. Reads and writes go to the
// registry at the call; a conversion or setter that throws raises its text.
template <class M, class V>
struct RegistryValueClass {
    using B = nuvex::swig::Binder<M>;
    using Value = std::remove_cvref_t<decltype(std::declval<const V&>().GetValue())>;

    static Value GetValue(const V& value) { return value.GetValue(); }
    static void SetValue(V& value, Value newValue) { value.SetValue(newValue); }
    static bool GetExists(const V& value) { return value.GetExists(); }
    // The change event, as the face scripts connect to.
    static nuvex::swig::Dependent<corvane::detail::ILuaEvent> GetOnValueChanged(V& value) {
        return {&value.OnValueChanged};
    }

    static constexpr swig_lua_method kMethods[] = {
        {"GetValue", B::template Fn<&GetValue>},
        {"SetValue", B::template Fn<&SetValue>},
        {"GetExists", B::template Fn<&GetExists>},
        {nullptr, nullptr},
    };
    static constexpr swig_lua_attribute kAttributes[] = {
        {"Value", B::template Fn<&GetValue>, B::template Fn<&SetValue>},
        {"Exists", B::template Fn<&GetExists>, SWIG_Lua_set_immutable},
        {"OnValueChanged", B::template Fn<&GetOnValueChanged>, SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };
    static constexpr const char* kBaseNames[] = {nullptr};
    static inline swig_lua_class* s_bases[] = {nullptr};

    // The class record under the script name the module gives it.
    static swig_lua_class Class(const char* name) {
        return {name,    B::template Slot<V>, nullptr, B::template Delete<V>, kMethods, kAttributes,
                s_bases, kBaseNames,          nullptr};
    }
    static constexpr nuvex::swig::TypeEntry Entry(swig_lua_class* cls) {
        return B::template Entry<V>(RegistryValueTypeName<V>::kMangled, RegistryValueTypeName<V>::kReadable,
                                    cls);
    }
};

}  // namespace Veltra::Services::MachineStatus::swig
