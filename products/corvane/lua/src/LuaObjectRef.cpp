/*
 * Keeps Lua values alive for native code. GetAnchor turns a stack value into one userdata anchor
 * per distinct value, held by the object table, while a registry reference holds the value itself.
 * Each valid LuaObjectRef links itself into its anchor's list. When the last holder leaves,
 * Release drops both entries; when Lua collects an anchor first, its collector detaches the
 * holders, which then count as invalid.
 */
#include "corvane/LuaObjectRef.h"

#include <cmath>
#include <new>

#include "platform/lua_runtime.h"

namespace corvane {

namespace {

constexpr const char* kAnchorMetatable = "corvane.LuaObjectAnchor";

// Pushes the object table, creating it when create is set; pushes nil when it
// is missing and create is not set.
void PushObjectTable(lua_State* L, bool create) {
    lua_getfield(L, LUA_REGISTRYINDEX, LuaObjectTable::kTableName);
    if (lua_istable(L, -1) || !create) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, LuaObjectTable::kTableName);
}

}  // namespace

int CollectLuaObjectAnchor(lua_State* L) {
    auto* anchor = static_cast<LuaObjectAnchor*>(lua_touserdata(L, 1));
    LuaObjectRef* holder = anchor->firstHolder;
    while (holder) {
        // The link is read before it is cleared. With a null anchor, a holder destroyed later
        // returns early from Leave and never touches the freed userdata.
        LuaObjectRef* next = holder->m_next;
        holder->m_anchor = nullptr;
        holder->m_prev = nullptr;
        holder->m_next = nullptr;
        holder = next;
    }
    anchor->firstHolder = nullptr;
    return 0;
}

void LuaObjectAnchor::Release() {
    if (!L) return;
    // The fields are copied before they are cleared, because the steps below still need the state
    // and the reference.
    lua_State* const state = L;
    const int ref = registryRef;
    L = nullptr;
    registryRef = LUA_NOREF;
    luaType = -1;

    PushObjectTable(state, false);
    if (lua_istable(state, -1)) {
        // The value is its own key in the table, so it is fetched through the reference before
        // that is freed.
        lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
        lua_pushnil(state);
        lua_rawset(state, -3);
    }
    lua_pop(state, 1);
    luaL_unref(state, LUA_REGISTRYINDEX, ref);
}

LuaObjectAnchor* LuaObjectTable::GetAnchor(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type == LUA_TNONE || type == LUA_TNIL) return nullptr;
    // NaN cannot be a table key; storing it would raise a Lua error.
    if (type == LUA_TNUMBER && std::isnan(lua_tonumber(L, index))) return nullptr;
    // The pushes below would shift a relative index: with three values on the stack, -1 becomes 3.
    // Pseudo-indices stay as they are.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;

    PushObjectTable(L, true);
    const int table = lua_gettop(L);
    lua_pushvalue(L, index);
    lua_rawget(L, table);
    if (lua_type(L, -1) == LUA_TUSERDATA) {
        auto* anchor = static_cast<LuaObjectAnchor*>(lua_touserdata(L, -1));
        lua_settop(L, table - 1);
        return anchor;
    }
    lua_pop(L, 1);

    // Never the coroutine the call came from: it may be collected while the
    // value is still held, and releasing the value uses the owner.
    const LuaStateData* record = LuaStateData::Get(L);
    lua_State* const owner = record && record->L ? record->L : lua_getmainthread(L);
    lua_pushvalue(L, index);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    auto* anchor =
        new (lua_newuserdata(L, sizeof(LuaObjectAnchor))) LuaObjectAnchor{owner, ref, type, nullptr};
    if (luaL_newmetatable(L, kAnchorMetatable)) {
        lua_pushcfunction(L, CollectLuaObjectAnchor);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    // lua_rawset wants the key below the value, so the copy is moved under the anchor.
    lua_pushvalue(L, index);
    lua_insert(L, -2);
    lua_rawset(L, table);
    lua_settop(L, table - 1);
    return anchor;
}

LuaObjectRef::LuaObjectRef() : m_prev(nullptr), m_next(nullptr), m_anchor(nullptr) {}

LuaObjectRef::LuaObjectRef(LuaObjectAnchor* anchor) : LuaObjectRef() {
    Join(anchor);
}

LuaObjectRef::LuaObjectRef(const LuaObjectRef& other) : LuaObjectRef() {
    Join(other.m_anchor);
}

LuaObjectRef& LuaObjectRef::operator=(const LuaObjectRef& other) {
    // Without this check, a sole holder assigned to itself would release its anchor and come back
    // empty.
    if (this == &other || m_anchor == other.m_anchor) return *this;
    Leave();
    Join(other.m_anchor);
    return *this;
}

LuaObjectRef::~LuaObjectRef() {
    Leave();
}

// Holders are never walked in order, so a new one goes in front: copying a
// reference costs the same however many holders it has.
void LuaObjectRef::Join(LuaObjectAnchor* anchor) {
    m_anchor = anchor;
    if (!anchor) return;
    m_next = anchor->firstHolder;
    if (m_next) m_next->m_prev = this;
    anchor->firstHolder = this;
}

void LuaObjectRef::Leave() {
    LuaObjectAnchor* const anchor = m_anchor;
    if (!anchor) return;
    if (m_prev)
        m_prev->m_next = m_next;
    else
        anchor->firstHolder = m_next;
    if (m_next) m_next->m_prev = m_prev;
    m_prev = nullptr;
    m_next = nullptr;
    m_anchor = nullptr;
    // Runs after the unlinking, so an empty list means this was the last holder.
    if (!anchor->firstHolder) anchor->Release();
}

void LuaObjectRef::Push() const {
    if (!IsValid()) return;
    lua_rawgeti(m_anchor->L, LUA_REGISTRYINDEX, m_anchor->registryRef);
}

LuaStateData* LuaStateData::Get(lua_State* L) {
    return static_cast<LuaStateData*>(lua_getawesomedata(L));
}

void LuaStateData::PushRef(const LuaObjectRef& r) const {
    if (!L) return;
    if (r.GetState() == L)
        r.Push();
    else
        lua_pushnil(L);
}

int LuaStateData::PCall(int nargs, int nresults) const {
    if (!L) return 0;
    int handlerIndex = 0;
    if (errorHandler) {
        // The handler takes the function's slot: with four values and two arguments that is slot
        // 2, and the function moves up to 3.
        handlerIndex = lua_gettop(L) - nargs;
        lua_pushcfunction(L, errorHandler);
        lua_insert(L, handlerIndex);
    }
    const int status = lua_pcall(L, nargs, nresults, handlerIndex);
    if (handlerIndex) lua_remove(L, handlerIndex);
    if (afterCall) afterCall(afterCallArg);
    return status;
}

int32_t ScriptOwnedObject::Release() {
    // The count is kept in a local because the object may be gone when it is returned.
    const int32_t count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

int32_t ReleaseScriptOwnedObject(ScriptOwnedObject* object) {
    return object ? object->Release() : 0;
}

}  // namespace corvane
