#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <typeinfo>

#include "nuvex/Debug.h"
#include "nuvex/LuaBind.h"

namespace nuvex {

namespace {

const char* Text(const char* text) {
    return text ? text : "(null)";
}

bool IsOutOfMemoryMessage(const char* message) {
    constexpr std::string_view kOutOfMemory = "not enough memory";
    if (!message) return false;
    const std::string_view text(message);
    if (text.size() != kOutOfMemory.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != kOutOfMemory[i]) return false;
    }
    return true;
}

// True while Lua runs LuaError as the message handler of a protected call:
// then the function at level 0 of the call stack is LuaError itself.
bool RunningAsMessageHandler(lua_State* L) {
    lua_Debug frame;
    if (!lua_getstack(L, 0, &frame) || !lua_getinfo(L, "f", &frame)) return false;
    const bool handler = lua_tocfunction(L, -1) == &LuaError;
    lua_pop(L, 1);
    return handler;
}

void TraceCallStack(lua_State* L) {
    lua_Debug frame;
    if (lua_getstack(L, 1, &frame) && lua_getinfo(L, "Sln", &frame)) {
        Debug::Trace("line #%d ", frame.currentline);
        Debug::Trace("at %s %s %s\n", Text(frame.what), Text(frame.namewhat), Text(frame.name));
        Debug::Trace("Lua stack dump:\n");
    }
    for (int level = 0; lua_getstack(L, level, &frame); ++level) {
        if (!lua_getinfo(L, "Sl", &frame)) break;
        Debug::Trace("\t %s (%s) at %d \n", frame.short_src, Text(frame.what), frame.currentline);
    }
}

}  // namespace

int LuaError(lua_State* L) {
    if (!L) return 0;
    const bool handler = RunningAsMessageHandler(L);
    const char* message = lua_gettop(L) > 0 ? lua_tostring(L, -1) : nullptr;
    if (IsOutOfMemoryMessage(message)) {
        if (handler) return 1;
        lua_pop(L, 1);
        throw std::bad_alloc();
    }
    Debug::Trace("\n**Lua Error****************************\n");
    Debug::Trace("Error in lua code: %s\n", Text(message));
    // The handler's result is the message; a direct caller is done with it.
    if (!handler && lua_gettop(L) > 0) lua_pop(L, 1);
    TraceCallStack(L);
    Debug::Trace("***************************************\n");
    return 1;
}

int CheckLuaResult(lua_State* L, int status) {
    if (status == 0 || !L) return status;
    const bool outOfMemory = status == LUA_ERRMEM || (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TSTRING &&
                                                      IsOutOfMemoryMessage(lua_tostring(L, -1)));
    if (!outOfMemory) return status;
    if (lua_gettop(L) > 0) lua_pop(L, 1);
    throw std::bad_alloc();
}

bool IsScriptRuntimeUnwinding() {
    // The C++ build of the script runtime raises its errors by throwing a
    // pointer to its private jump record; only the type's name is public.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type && std::strcmp(type->name(), "P11lua_longjmp") == 0;
}

namespace detail {

void CopyErrorText(char* buffer, size_t size, const char* text) {
    if (!text) text = "";
    const size_t length = std::min(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

void RaiseGuardedError(lua_State* L, int failed, const char* text) {
    if (failed) {
        lua_pushfstring(L, "Invalid argument %d", failed);
    } else {
        lua_pushstring(L, text);
    }
    lua_error(L);
    __builtin_unreachable();
}

void CheckStackBalance(lua_State* L, int top, int results) {
    const int now = lua_gettop(L);
    if (now == top + results) return;
    std::fprintf(stderr, "script stack out of balance: %d values below, %d results, %d on the stack\n", top,
                 results, now);
    Debug::AssertFailure(u"lua_gettop(L) == top + results", u"nuvex\\LuaBind", __LINE__);
    std::abort();
}

}  // namespace detail

}  // namespace nuvex
