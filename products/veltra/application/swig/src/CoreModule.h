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

// Module functions.
int NumberUtilities_GetDigit(lua_State* L);
int Time_GetMinutesBetweenTheseTwoTimes(lua_State* L);
int Time_GetNow(lua_State* L);
int PhoneMakeCall(lua_State* L);

// Shared by the class records of the module.
extern const swig_lua_attribute kNoAttributes[];
extern const swig_lua_method kNoMethods[];
extern const char* const kNoBaseNames[];

}  // namespace Veltra::swig
