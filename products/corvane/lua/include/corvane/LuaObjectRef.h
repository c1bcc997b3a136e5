// Native holds on Lua values. Each value held from native code has exactly one
// anchor per Lua state, kept in the registry table "__corv_LuaObjectTable";
// the references to it form the anchor's holder list and the last one to go
// frees the value. Closing the state detaches the references that remain, so
// native objects may outlive their state.
#pragma once

#include <atomic>
#include <cstdint>
#include <lua.hpp>
#include <utility>

#include "corvane/ScriptLifeline.h"

namespace corvane {

class LuaObjectRef;

// A Lua full userdata: the registry reference of one held value and the head
// of its holder list. Its collector detaches the holders when the state goes.
struct LuaObjectAnchor {
    lua_State* L;     // the state that owns the value; null once released
    int registryRef;  // luaL_ref of the value; LUA_NOREF once released
    int luaType;      // Lua type of the value when anchored; -1 once released
    LuaObjectRef* firstHolder;

    // Drops the value's table entry and registry reference. Nothing when
    // already released.
    void Release();
};

class LuaObjectTable {
public:
    static constexpr const char* kTableName = "__corv_LuaObjectTable";

    // The one anchor of the value at index, created on first request; null for
    // nil (or no value) and for NaN, which cannot key a table. The anchor
    // names the state of the state record attached to L when there is one,
    // else the state's main thread (lua_getmainthread), so that a value
    // anchored from a coroutine belongs to its main state and outlives the
    // coroutine.
    static LuaObjectAnchor* GetAnchor(lua_State* L, int index);
};

// A counted hold on a Lua value: nil, anchored, or detached (its state closed).
class LuaObjectRef {
public:
    LuaObjectRef();
    explicit LuaObjectRef(LuaObjectAnchor* anchor);
    LuaObjectRef(const LuaObjectRef& other);
    LuaObjectRef& operator=(const LuaObjectRef& other);
    ~LuaObjectRef();

    // Pushes the value on its anchor's state; pushes nothing when the
    // reference is nil, detached or released.
    void Push() const;

    LuaObjectAnchor* GetAnchor() const { return m_anchor; }
    // True while the value is anchored in a live state.
    bool IsValid() const { return m_anchor && m_anchor->L; }
    // The owning state, or null when not valid.
    lua_State* GetState() const { return IsValid() ? m_anchor->L : nullptr; }
    // The value's Lua type, or LUA_TNONE when not valid.
    int GetType() const { return IsValid() ? m_anchor->luaType : LUA_TNONE; }

private:
    friend int CollectLuaObjectAnchor(lua_State* L);

    void Join(LuaObjectAnchor* anchor);
    void Leave();

    LuaObjectRef* m_prev;
    LuaObjectRef* m_next;
    LuaObjectAnchor* m_anchor;
};

// The record the engine attaches to every Lua state it creates (see
// lua_setawesomedata), through which native code calls into Lua.
struct LuaStateData {
    lua_State* L = nullptr;
    // Error function of every protected call; may be null.
    lua_CFunction errorHandler = nullptr;
    // Called after every protected call, successful or not; may be null.
    void (*afterCall)(void*) = nullptr;
    void* afterCallArg = nullptr;

    // The record attached to L, or null.
    static LuaStateData* Get(lua_State* L);

    // Pushes r when it is anchored in this record's state, else nil: always
    // exactly one value when the record has a state.
    void PushRef(const LuaObjectRef& r) const;
    // lua_pcall of the function below the nargs arguments on top, with the
    // record's error function; returns its status (0 without a state). On
    // failure the error value stays on the stack for the caller to drop.
    int PCall(int nargs, int nresults) const;
};

// The push function of the binding layer that made the type records: pushes
// object as a new script object of the given type record; nil and null for a
// null object. The engine's script module installs its own when it opens;
// until one is installed, script objects push as nil.
using SwigPushFunction = void* (*)(lua_State* L, void* object, void* type, int own);
void SetSwigPushFunction(SwigPushFunction push);

// A native object together with its script type, as handed to Lua.
struct SwigScriptObject {
    SwigScriptObject() = default;
    SwigScriptObject(void* type, void* object, int own, ScriptLifelineRef life = {})
        : type(type), object(object), own(own), life(std::move(life)) {}

    void* type = nullptr;    // the binding layer's type record
    void* object = nullptr;  // the native object
    int own = 0;             // non-zero when Lua owns the object
    // Set where the triple is kept (a list of objects): the object's lifeline,
    // through which a handle made from the triple later is stale once the
    // object has gone.
    ScriptLifelineRef life;

    // Pushes nil when there is no type record or no push function. True when
    // the push function took the object (an owned object is then Lua's).
    bool Push(lua_State* L) const;
    // Sets the global name to the object (raw set in the globals table).
    void SetGlobal(lua_State* L, const char16_t* name) const;
};

// Base of native objects that scripts share through an interlocked count: a
// script object holds one reference and gives it back when Lua collects it.
class ScriptOwnedObject {
public:
    virtual ~ScriptOwnedObject() = default;

    int32_t AddRef() { return ++m_refCount; }
    // Deletes the object when the count reaches zero; returns the new count.
    int32_t Release();

protected:
    ScriptOwnedObject() = default;
    ScriptOwnedObject(const ScriptOwnedObject&) : m_refCount(0) {}
    ScriptOwnedObject& operator=(const ScriptOwnedObject&) { return *this; }

private:
    std::atomic<int32_t> m_refCount{0};
};

// The release function handed to the binding layer with a script-owned object:
// 0 for null, else the count after the release.
int32_t ReleaseScriptOwnedObject(ScriptOwnedObject* object);

}  // namespace corvane
