// The shell's core script module: the application-wide script API that every
// Lua state of the shell gets straight into its globals (no module table). It
// is a module of the engine's binding runtime, so engine objects and shell
// objects meet in one type table whichever module a state opens first.
#pragma once

#include <lua.hpp>

#include "nuvex/swig/Binder.h"

namespace Veltra::swig {

// The module's tag: its type records are nuvex::swig::Type<CoreModule, T>.
// Native code of the shell pushes its objects through CoreBinder (Push,
// TypeOf), so that they reach scripts with the module's script classes.
struct CoreModule;
using CoreBinder = nuvex::swig::Binder<CoreModule>;

}  // namespace Veltra::swig

// Opens the module on the state: links it into the state's type chain (its
// types merge with the other modules' on the first open in the process) and
// registers its functions, class constructors and constants as globals.
// Cannot fail; returns 1.
int OpenCoreScriptModule(lua_State* L);
