// What the source files of the core script module share. Each wrap_ file
// binds one class or a few small ones and offers a table of its types; the
// module gathers the tables, its functions and its constants in
// OpenCoreScriptModule.cpp.
//
// Adding a class: write wrap_<Class>.cpp with its class record, its wrappers
// over CoreBinder and a TypeTable k<Class>Types, declare the table and any
// module function below, and add them (and constants) to the lists in
// OpenCoreScriptModule.cpp and the file to CMakeLists.txt. A type that the
// module only passes through gets an entry without a class; its class comes
// from the module that defines it once both are open.
#pragma once

#include <type_traits>

#include "corvane/event.h"
#include "veltra/CoreScriptModule.h"

namespace Veltra::swig {

using Bstrlib::BString;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;
using B = CoreBinder;

extern const TypeTable kPassThroughTypes;
extern const TypeTable kUtilityTypes;
extern const TypeTable kTimerTypes;
extern const TypeTable kTimeTypes;
extern const TypeTable kStoreTypes;
extern const TypeTable kNavigatorTypes;
extern const TypeTable kXmlTypes;
extern const TypeTable kApplicationTypes;
extern const TypeTable kHttpFileDownloaderTypes;

// Classes whose types the Application's table lists with its own.
extern swig_lua_class g_softkeyClass;
extern swig_lua_class g_luaFunctionClass;

// Module functions.
int NumberUtilities_GetDigit(lua_State* L);
int Time_GetMinutesBetweenTheseTwoTimes(lua_State* L);
int Time_GetNow(lua_State* L);
int Application_Instance(lua_State* L);
int XmlDocument_Create(lua_State* L);
int XmlDocument_ToLuaTable(lua_State* L);
int PhoneMakeCall(lua_State* L);

// The getter of a script-event attribute of class C: the event's ILuaEvent
// face (the engine module's class once both modules are open), pushed as a
// dependent part of the object so that a kept event keeps the object's
// handle. Event is an event member or an accessor returning the face; nil
// when there is none.
template <class C, auto Event>
int GetEventAttribute(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        C* self = nuvex::swig::detail::ReadSelf<CoreModule, C>(L, failed);
        if (failed) return 0;
        corvane::detail::ILuaEvent* event = nullptr;
        if constexpr (std::is_member_object_pointer_v<decltype(Event)>) {
            event = &(self->*Event);
        } else {
            event = (self->*Event)();
        }
        if (!event) {
            lua_pushnil(L);
            return 1;
        }
        SWIG_Lua_NewDepPointerObj(L, event, B::TypeOf<corvane::detail::ILuaEvent>());
        return 1;
    });
}

// A script function that native code holds, as a script reads it back: an
// owned handle of type "LuaFunction *" holding a copy of the reference. The
// script can neither call nor inspect it, only hand it back where a function
// is taken.
struct LuaFunction {
    corvane::LuaObjectRef function;
};
int PushLuaFunction(lua_State* L, const corvane::LuaObjectRef& function);

// An argument that names a script function: the value at its position,
// taken unchecked, except that a LuaFunction handle gives back the function
// it holds.
struct FunctionArg {
    corvane::LuaObjectRef function;
};
corvane::LuaObjectRef ReadFunctionArg(lua_State* L, int pos);

// Shared by the class records of the module.
extern const swig_lua_attribute kNoAttributes[];
extern const swig_lua_method kNoMethods[];
extern const char* const kNoBaseNames[];

// The record of a class that only names a type, such as an enumeration whose
// values are the module's constants.
template <class T>
struct EnumerationClass {
    static inline swig_lua_class* bases[] = {nullptr};
    static swig_lua_class Make(const char* name) {
        return {name, B::Slot<T>, nullptr, nullptr, kNoMethods, kNoAttributes, bases, kNoBaseNames, nullptr};
    }
};

}  // namespace Veltra::swig

template <>
struct nuvex::swig::Arg<Veltra::swig::CoreModule, Veltra::swig::FunctionArg> {
    using Stored = Veltra::swig::FunctionArg;
    static constexpr int width = 1;
    static Stored Read(lua_State* L, int pos, int* = nullptr) {
        return {Veltra::swig::ReadFunctionArg(L, pos)};
    }
    static const Stored& Get(const Stored& s) { return s; }
    static bool Matches(lua_State*, int) { return true; }
};
