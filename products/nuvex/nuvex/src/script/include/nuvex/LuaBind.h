// Script loading and error reporting shared by the engine and the shell:
// LuaLoadFile compiles script files (read from storage once per process),
// LuaError reports a failed protected call with a stack dump, and
// CheckLuaResult turns a script's out-of-memory failure into std::bad_alloc.
//
// GuardedCall is the one error funnel of native code that scripts call: the
// binding layer's wrappers and the engine's own script functions run their
// bodies inside it.
#pragma once

#include <cstddef>
#include <exception>
#include <lua.hpp>
#include <type_traits>

namespace nuvex {

// Compiles the script file at the device path: a precompiled chunk (the wide
// signature 1B 00 4C 00 75 00 61 00) or UTF-16 text after the mark FF FE.
// True with the chunk pushed as a function; false with nothing pushed, after
// tracing why. Every file read stays cached for the life of the process,
// keyed by its case-folded path, so a later load in any letter case compiles
// the bytes read the first time. Never throws; UI thread only.
bool LuaLoadFile(lua_State* L, const char16_t* path);

// Traces the error on top of the stack and the script's call stack. It
// serves two callers:
//  - as the message handler of lua_pcall it hands the message back as its
//    result and returns 1, leaving the stack as Lua expects;
//  - called directly after a failed call, it pops the message and returns 1.
// An out-of-memory message ("not enough memory", any letter case) is not
// traced: as a message handler it is handed back for CheckLuaResult, and a
// direct call pops it and throws std::bad_alloc. A null state returns 0.
int LuaError(lua_State* L);

// To be called on the status of lua_pcall (or a load) once it has returned:
// for LUA_ERRMEM or an error whose message is "not enough memory" (any letter
// case) it pops the message and throws std::bad_alloc; otherwise it returns
// the status and leaves the stack alone.
int CheckLuaResult(lua_State* L, int status);

// Inside a catch block: true when the exception in flight is the script
// runtime's own error unwinding, which must pass through untouched.
bool IsScriptRuntimeUnwinding();

namespace detail {

constexpr size_t kErrorTextSize = 1024;
// Copies an exception's text for raising after its catch block is left.
void CopyErrorText(char* buffer, size_t size, const char* text);
// Raises "Invalid argument <failed>" when failed is set, else text.
[[noreturn]] void RaiseGuardedError(lua_State* L, int failed, const char* text);
// The stack-balance check of builds that run the tests: a function called
// from a script leaves exactly its results above its arguments. A function
// that does not is a fault of the program: it is reported and the process
// stops.
void CheckStackBalance(lua_State* L, int top, int results);

}  // namespace detail

// Runs body, a function called from a script, so that no native exception
// crosses a script frame: a native exception becomes a script error raised
// after the catch block is left (so every destructor of the call has run), and
// so does an argument that did not convert, which a body taking an int&
// reports by its position ("Invalid argument %d"); the script runtime's own
// error unwinding passes through untouched. Returns the body's result count.
template <class Body>
int GuardedCall(lua_State* L, Body&& body) {
    char text[detail::kErrorTextSize];
    int failed = 0;
#if NUVEX_SCRIPT_STACK_CHECKS
    const int top = lua_gettop(L);
#endif
    try {
        int results = 0;
        if constexpr (std::is_invocable_v<Body, int&>) {
            results = body(failed);
        } else {
            results = body();
        }
        if (!failed) {
#if NUVEX_SCRIPT_STACK_CHECKS
            detail::CheckStackBalance(L, top, results);
#endif
            return results;
        }
    } catch (const std::exception& e) {
        detail::CopyErrorText(text, sizeof text, e.what());
    } catch (...) {
        if (IsScriptRuntimeUnwinding()) throw;
        detail::CopyErrorText(text, sizeof text, "unknown native exception");
    }
    detail::RaiseGuardedError(L, failed, text);
}

}  // namespace nuvex
