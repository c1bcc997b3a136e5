// Class metatables and their metamethods, and the helper globals. A state pays
// only for the classes its scripts touch: a metatable is made when the first
// object of its class is pushed, and its member tables when a member of one of
// its objects is first looked up or assigned.
#include <cstring>
#include <utility>

#include "RuntimeInternal.h"

namespace nuvex::swig {

namespace {

constexpr const char* kGetTable = ".get";
constexpr const char* kSetTable = ".set";
constexpr const char* kMethodTable = ".fn";

// Upvalues of the "__index" closure: the member tables once built, and the
// class the metatable was made for.
constexpr int kIndexGetUpvalue = 1;
constexpr int kIndexMethodUpvalue = 2;
constexpr int kIndexClassUpvalue = 3;
// Upvalues of the "__newindex" closure.
constexpr int kNewIndexSetUpvalue = 1;
constexpr int kNewIndexClassUpvalue = 2;

void RawSetFunction(lua_State* L, int table, const char* name, lua_CFunction function) {
    lua_pushstring(L, name);
    lua_pushcfunction(L, function);
    lua_rawset(L, table);
}

// Bases first, so that the class's own members replace inherited ones. A base
// whose module opened after the class's own is looked up again here, so that
// the first state to open the modules in that order sees inherited members too.
void AddClassDetails(lua_State* L, int get, int set, int methods, const swig_lua_class* cls) {
    if (cls->bases && cls->base_names) {
        for (size_t i = 0; cls->base_names[i]; ++i) {
            if (!cls->bases[i]) {
                swig_module_info* chain = SWIG_Lua_GetModule(L);
                swig_type_info* base =
                    chain ? SWIG_TypeQueryModule(chain, chain, cls->base_names[i]) : nullptr;
                if (base && base->clientdata) cls->bases[i] = base->clientdata;
            }
            if (cls->bases[i]) AddClassDetails(L, get, set, methods, cls->bases[i]);
        }
    }
    if (cls->attributes) {
        for (const swig_lua_attribute* a = cls->attributes; a->name; ++a) {
            if (a->getmethod) RawSetFunction(L, get, a->name, a->getmethod);
            if (a->setmethod) RawSetFunction(L, set, a->name, a->setmethod);
        }
    }
    if (cls->methods) {
        for (const swig_lua_method* m = cls->methods; m->name; ++m)
            RawSetFunction(L, methods, m->name, m->func);
    }
}

void NewMemberTable(lua_State* L, int metatable, const char* name) {
    lua_newtable(L);
    lua_pushstring(L, name);
    lua_pushvalue(L, -2);
    lua_rawset(L, metatable);
}

void BuildMemberTables(lua_State* L, int metatable, const swig_lua_class* cls) {
    NewMemberTable(L, metatable, kGetTable);
    NewMemberTable(L, metatable, kSetTable);
    NewMemberTable(L, metatable, kMethodTable);
    const int methods = lua_gettop(L);
    if (cls) AddClassDetails(L, methods - 2, methods - 1, methods, cls);
    // Methods named like metamethods ("__getitem", "__tostring") also work as
    // metamethods.
    lua_pushnil(L);
    while (lua_next(L, methods)) {
        const char* name = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : nullptr;
        if (name && name[0] == '_' && name[1] == '_') {
            lua_pushvalue(L, -2);
            lua_insert(L, -2);
            lua_rawset(L, metatable);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 3);
}

// Pushes the metatable's member table name, building all three on first need
// from the class of the object at index 1 (or the metatable's own class).
bool PushMemberTable(lua_State* L, const char* name, int classUpvalue) {
    if (!lua_getmetatable(L, 1)) {
        ReportAssertFailure(u"lua_isuserdata(L,1)", __LINE__);
        return false;
    }
    const int metatable = lua_gettop(L);
    lua_pushstring(L, name);
    lua_rawget(L, metatable);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        swig_lua_userdata* block = ToUserdata(L, 1);
        const swig_lua_class* cls =
            block && block->type && block->type->clientdata
                ? block->type->clientdata
                : static_cast<const swig_lua_class*>(lua_touserdata(L, lua_upvalueindex(classUpvalue)));
        BuildMemberTables(L, metatable, cls);
        lua_pushstring(L, name);
        lua_rawget(L, metatable);
    }
    if (!lua_istable(L, -1)) {
        ReportAssertFailure(u"lua_istable(L,-1)", __LINE__);
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, metatable);
    return true;
}

bool CacheMemberTable(lua_State* L, const char* name, int upvalue, int classUpvalue) {
    if (!PushMemberTable(L, name, classUpvalue)) return false;
    lua_replace(L, lua_upvalueindex(upvalue));
    return true;
}

// Looks up a C function in the object's metatable; null when there is none.
lua_CFunction MetatableFunction(lua_State* L, const char* name) {
    if (!lua_getmetatable(L, 1)) return nullptr;
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 2);
    return function;
}

// "__index" (object, key): attributes, then methods, then "__getitem"; nil
// for a name the class does not have. Getters and item readers are called
// straight from here with the stack they would have been called with.
int ClassGet(lua_State* L) {
    if (!lua_istable(L, lua_upvalueindex(kIndexGetUpvalue))) {
        if (!CacheMemberTable(L, kGetTable, kIndexGetUpvalue, kIndexClassUpvalue) ||
            !CacheMemberTable(L, kMethodTable, kIndexMethodUpvalue, kIndexClassUpvalue)) {
            return 0;
        }
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(kIndexGetUpvalue));
    if (lua_CFunction getter = lua_tocfunction(L, -1)) {
        lua_settop(L, 1);
        return getter(L);
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(kIndexMethodUpvalue));
    if (lua_iscfunction(L, -1)) return 1;
    lua_pop(L, 1);
    if (lua_CFunction getItem = MetatableFunction(L, "__getitem")) return getItem(L);
    return 0;
}

// "__newindex" (object, key, value): attributes, then "__setitem"; assigning a
// name the class does not have is an error whose value is nil.
int ClassSet(lua_State* L) {
    lua_settop(L, 3);
    if (!lua_istable(L, lua_upvalueindex(kNewIndexSetUpvalue)) &&
        !CacheMemberTable(L, kSetTable, kNewIndexSetUpvalue, kNewIndexClassUpvalue)) {
        return 0;
    }
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(kNewIndexSetUpvalue));
    if (lua_CFunction setter = lua_tocfunction(L, -1)) {
        if (setter == SWIG_Lua_set_immutable) {
            lua_pushfstring(L, "Attempt to set immutable variable: %s", lua_tostring(L, 2));
            lua_error(L);
        }
        lua_settop(L, 3);
        lua_remove(L, 2);
        setter(L);
        return 0;
    }
    lua_pop(L, 1);
    if (lua_CFunction setItem = MetatableFunction(L, "__setitem")) {
        setItem(L);
        return 0;
    }
    lua_pushnil(L);
    return lua_error(L);
}

void RunRelease(swig_lua_userdata* block) {
    try {
        if (block->release) {
            block->release(block->releaseArg);
        } else if (swig_lua_class* cls = block->type ? block->type->clientdata : nullptr;
                   cls && cls->destructor) {
            cls->destructor(block->ptr);
        }
    } catch (...) {
        if (IsScriptRuntimeUnwinding()) throw;
        ReportAssertFailure(u"a native destructor threw during collection", __LINE__);
    }
}

// "__gc": a dependent lets go of its owner; an owned object is released once.
int ClassDestruct(lua_State* L) {
    swig_lua_userdata* block = ToUserdata(L, 1);
    if (!block) {
        ReportAssertFailure(u"lua_isuserdata(L,1)", __LINE__);
        return 0;
    }
    if (block->owner) {
        luaL_unref(L, LUA_REGISTRYINDEX, block->ownerRef);
        block->owner = nullptr;
        block->ownerRef = LUA_NOREF;
    }
    if (corvane::ScriptLifeline* life = std::exchange(block->life, nullptr)) {
        // The last handle to an object that belongs to the scripts, and that
        // no parent holds, destroys it.
        try {
            life->ReleaseHandle();
        } catch (...) {
            if (IsScriptRuntimeUnwinding()) {
                life->Release();
                throw;
            }
            ReportAssertFailure(u"a native destructor threw during collection", __LINE__);
        }
        life->Release();
    }
    if (!block->own) return 0;
    block->own = 0;
    RunRelease(block);
    return 0;
}

// The identity swig_equals compares: the wrapped pointer of our userdata, the
// block itself of any other.
const void* Identity(lua_State* L, int index) {
    if (swig_lua_userdata* block = ToUserdata(L, index)) return block->ptr;
    return lua_touserdata(L, index);
}

int ClassEquals(lua_State* L) {
    lua_pushboolean(L, Identity(L, 1) == Identity(L, 2));
    return 1;
}

int HelperType(lua_State* L) {
    const int type = lua_type(L, 1);
    if (type == LUA_TUSERDATA || type == LUA_TLIGHTUSERDATA) {
        swig_lua_userdata* block = ToUserdata(L, 1);
        lua_pushstring(
            L, block && block->type && block->type->str ? block->type->str : "userdata (unknown type)");
    } else {
        lua_pushstring(L, lua_typename(L, type));
    }
    return 1;
}

int HelperEquals(lua_State* L) {
    if (!lua_isuserdata(L, 1) || !lua_isuserdata(L, 2)) return 0;
    return ClassEquals(L);
}

int HelperDisown(lua_State* L) {
    Disown(ToUserdata(L, 1));
    return 0;
}

void CreateMetatable(lua_State* L, swig_lua_class* cls) {
    lua_newtable(L);
    const int metatable = lua_gettop(L);
    lua_pushstring(L, ".type");
    lua_pushstring(L, cls->name);
    lua_rawset(L, metatable);
    lua_pushstring(L, "__index");
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, ClassGet, 3);
    lua_rawset(L, metatable);
    lua_pushstring(L, "__newindex");
    lua_pushnil(L);
    lua_pushlightuserdata(L, cls);
    lua_pushcclosure(L, ClassSet, 2);
    lua_rawset(L, metatable);
    // Each metatable gets closures of its own: the script runtime uses "__eq"
    // only when both operands carry the same one, so objects of different
    // classes never compare equal with the operator.
    RawSetFunction(L, metatable, "__gc", ClassDestruct);
    RawSetFunction(L, metatable, "__eq", ClassEquals);
}

}  // namespace

void PushClassMetatable(lua_State* L, swig_lua_class* cls) {
    // The class record keys a cache of the metatable, which spares the two
    // string lookups on every push.
    lua_pushlightuserdata(L, cls);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);

    lua_pushstring(L, kMetatablesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushstring(L, kMetatablesKey);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushstring(L, cls->name);
    lua_rawget(L, -2);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        CreateMetatable(L, cls);
        lua_pushstring(L, cls->name);
        lua_pushvalue(L, -2);
        lua_rawset(L, -4);
    }
    lua_remove(L, -2);
    lua_pushlightuserdata(L, cls);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

namespace {

// Registry key of the state's table from type record to class.
const char g_stateClassesKey = 0;

void PushStateClasses(lua_State* L) {
    lua_pushlightuserdata(L, const_cast<char*>(&g_stateClassesKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<char*>(&g_stateClassesKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

swig_lua_class* StateClass(lua_State* L, swig_type_info* type) {
    PushStateClasses(L);
    lua_pushlightuserdata(L, type);
    lua_rawget(L, -2);
    auto* cls = static_cast<swig_lua_class*>(lua_touserdata(L, -1));
    lua_pop(L, 2);
    return cls;
}

void SetStateClass(lua_State* L, swig_type_info* type, swig_lua_class* cls) {
    PushStateClasses(L);
    lua_pushlightuserdata(L, type);
    lua_pushlightuserdata(L, cls);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    // The metatable kept for the type's objects is chosen again on the next push.
    lua_pushlightuserdata(L, type);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

bool PushTypeMetatable(lua_State* L, swig_type_info* type) {
    if (!type) return false;
    // The type record keys the choice, so a push costs one lookup. A type
    // without any class is not remembered: another state may give it one,
    // and its objects then need a metatable that lets them go.
    lua_pushlightuserdata(L, type);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return true;
    lua_pop(L, 1);
    if (swig_lua_class* cls = StateClass(L, type)) {
        PushClassMetatable(L, cls);
    } else if (type->clientdata) {
        PushPartMetatable(L);
    } else {
        return false;
    }
    lua_pushlightuserdata(L, type);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return true;
}

void PushPartMetatable(lua_State* L) {
    static const char key = 0;
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    RawSetFunction(L, lua_gettop(L), "__gc", ClassDestruct);
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void SetHelperGlobals(lua_State* L) {
    const int globals = lua_gettop(L);
    RawSetFunction(L, globals, "swig_type", HelperType);
    RawSetFunction(L, globals, "swig_equals", HelperEquals);
    RawSetFunction(L, globals, "swig_disown", HelperDisown);
}

}  // namespace nuvex::swig
