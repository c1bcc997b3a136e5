// A binding layer's push function, as far as these tests need it, installed
// when the test program starts: a userdata holding the triple, with the
// metatable registered under the type record's name when there is one.
#include "support/swig_push.h"

#include "corvane/LuaObjectRef.h"

namespace {

void* PushForTests(lua_State* L, void* object, void* type, int own) {
    if (!object) {
        lua_pushnil(L);
        return nullptr;
    }
    auto* pushed = static_cast<test::PushedObject*>(lua_newuserdata(L, sizeof(test::PushedObject)));
    *pushed = {type, object, own};
    luaL_getmetatable(L, static_cast<const char*>(type));
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
    return pushed;
}

[[maybe_unused]] const bool g_bInstalled = (corvane::SetSwigPushFunction(&PushForTests), true);

}  // namespace
