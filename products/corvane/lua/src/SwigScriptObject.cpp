/*
 * Pushes native objects to Lua through a shared, replaceable push function; without a type or
 * function, the result is nil.
 */
#include <atomic>

#include "corvane/LuaObjectRef.h"
#include "platform/lua_runtime.h"

namespace corvane {

namespace {

std::atomic<SwigPushFunction> g_SwigPush{nullptr};

}  // namespace

void SetSwigPushFunction(SwigPushFunction push) {
    g_SwigPush.store(push);
}

bool SwigScriptObject::Push(lua_State* L) const {
    const SwigPushFunction push = g_SwigPush.load();
    if (!type || !push) {
        lua_pushnil(L);
        return false;
    }
    return push(L, object, type, own) != nullptr;
}

void SwigScriptObject::SetGlobal(lua_State* L, const char16_t* name) const {
    if (!name) return;
    // The key goes below the value, as lua_rawset expects.
    lua_pushwstring(L, name);
    Push(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace corvane
