// Kept apart so that only programs that push script objects need the binding
// layer's push function at link time.
#include "corvane/LuaObjectRef.h"
#include "platform/lua_runtime.h"

namespace corvane {

void SwigScriptObject::Push(lua_State* L) const {
    if (!type) {
        lua_pushnil(L);
        return;
    }
    SwigPushNewObject_nuvex(L, object, type, own);
}

void SwigScriptObject::SetGlobal(lua_State* L, const char16_t* name) const {
    if (!name) return;
    lua_pushwstring(L, name);
    Push(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace corvane
