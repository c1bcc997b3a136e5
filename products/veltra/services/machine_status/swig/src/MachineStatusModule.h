// What the source files of the machine_status_svc module share: the module's
// tag and binder, each file's table of types, and the result form of the
// counted collections the services hand out.
#pragma once

#include "corvane/event.h"
#include "nuvex/swig/Binder.h"
#include "veltra/services/machine_status/CommunicationsSettings.h"
#include "veltra/services/machine_status/MachineStatusScriptModule.h"
#include "veltra/services/machine_status/Ringtones.h"

namespace Veltra::Services::MachineStatus::swig {

// The module's tag: its type records are nuvex::swig::Type<MachineStatusModule, T>.
struct MachineStatusModule;
using B = nuvex::swig::Binder<MachineStatusModule>;
using nuvex::swig::Dependent;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;

extern const TypeTable kMachineStatusTypes;
extern const TypeTable kRegistryValueTypes;
extern const TypeTable kRingtoneTypes;
extern const TypeTable kCommunicationsSettingsTypes;
extern const TypeTable kPassThroughTypes;

int MachineStatus_GetPhoneNumber(lua_State* L);

extern const swig_lua_method kNoMethods[];
extern const swig_lua_attribute kNoAttributes[];
extern const char* const kNoBaseNames[];

// A counted object that a service made with one reference for its caller:
// that reference passes to the script, which releases it when collected.
template <class T>
struct Adopted {
    T* ptr;
};

// The record of a class that only names a type, an enumeration whose values
// are the module's constants.
// Pushes a borrowed handle to an item that carries a lifeline; nil for none.
template <class T>
void PushItem(lua_State* L, const T* item) {
    if (!item || !B::TypeOf<T>()) {
        lua_pushnil(L);
        return;
    }
    T* object = const_cast<T*>(item);
    nuvex::swig::PushKeptObject(L, object, B::TypeOf<T>(), object->GetScriptLifeline());
}

template <class T>
struct EnumerationClass {
    static inline swig_lua_class* bases[] = {nullptr};
    static swig_lua_class Make(const char* name) {
        return {name, B::Slot<T>, nullptr, nullptr, kNoMethods, kNoAttributes, bases, kNoBaseNames, nullptr};
    }
};

}  // namespace Veltra::Services::MachineStatus::swig

template <class T>
struct nuvex::swig::Result<Veltra::Services::MachineStatus::swig::MachineStatusModule,
                           Veltra::Services::MachineStatus::swig::Adopted<T>> {
    static int Push(lua_State* L, Veltra::Services::MachineStatus::swig::Adopted<T> value) {
        if (!value.ptr) {
            lua_pushnil(L);
            return 1;
        }
        corvane::ScriptOwnedObject* counted = value.ptr;
        SWIG_Lua_NewPointerObj(L, value.ptr,
                               Type<Veltra::Services::MachineStatus::swig::MachineStatusModule, T>::record, 1,
                               detail::ReleaseCounted, counted);
        return 1;
    }
};

// How a list's item reaches a Lua handler of its generator's events: a
// borrowed handle that goes stale with the item; nil without one.
template <>
struct corvane::LuaEventArg<const Veltra::Services::MachineStatus::Ringtones::RingTone*> {
    static void Push(const LuaStateData& d,
                     const Veltra::Services::MachineStatus::Ringtones::RingTone* value);
};
template <>
struct corvane::LuaEventArg<const Veltra::Services::MachineStatus::CommunicationsSettings::SettingsItem*> {
    static void Push(const LuaStateData& d,
                     const Veltra::Services::MachineStatus::CommunicationsSettings::SettingsItem* value);
};
