// Temporary script objects. The engine hands them to Lua handlers through the
// protected call of the state's record, which runs the record's after-call
// hook once the handler has returned: each temporary's handle has a lifeline
// of its own, which the hook ends; while temporaries are live, the hook is
// ours and runs the previous one after it. Calls nest: a handler may fire
// another event with temporaries of its own, and a call that ends at the Lua
// call depth of a push (or above) is the one the temporary was pushed for.
#include "nuvex/swig/Temporary.h"

#include <algorithm>
#include <new>
#include <vector>

#include "corvane/LuaObjectRef.h"

namespace nuvex::swig {

namespace {

// Registry key of the state's store of live temporaries.
constexpr const char* kStoreKey = "nuvex_swig_temporaries";

struct Temporary {
    corvane::ScriptLifeline* life;     // the handle's, one reference held here
    int depth;                         // Lua call depth of the record's state at the push
    void (*destroy)(void*) = nullptr;  // a copy made for the call goes with it
    void* object = nullptr;
};

void End(const Temporary& t) {
    t.life->End();
    t.life->Release();
    if (t.destroy) t.destroy(t.object);
}

// One per Lua state, a userdata in the registry.
struct Store {
    std::vector<Temporary> live;
    corvane::LuaStateData* record = nullptr;  // whose hook is ours while set
    void (*previousHook)(void*) = nullptr;
    void* previousArg = nullptr;
};

void AfterCall(void* arg);

int CallDepth(lua_State* L) {
    lua_Debug frame;
    int depth = 0;
    while (lua_getstack(L, depth, &frame)) ++depth;
    return depth;
}

void Unhook(Store& store) {
    corvane::LuaStateData* record = store.record;
    if (!record) return;
    if (record->afterCall == &AfterCall && record->afterCallArg == &store) {
        record->afterCall = store.previousHook;
        record->afterCallArg = store.previousArg;
    }
    store.record = nullptr;
    store.previousHook = nullptr;
    store.previousArg = nullptr;
}

int CollectStore(lua_State* L) {
    auto* store = static_cast<Store*>(lua_touserdata(L, 1));
    // A record that outlives its state must not keep calling into this store.
    if (store->record && corvane::LuaStateData::Get(L) == store->record) Unhook(*store);
    for (const Temporary& t : store->live) End(t);
    store->~Store();
    return 0;
}

Store* GetStore(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, kStoreKey);
    auto* store = static_cast<Store*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (store) return store;
    store = new (lua_newuserdata(L, sizeof(Store))) Store;
    lua_newtable(L);
    lua_pushcfunction(L, CollectStore);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setfield(L, LUA_REGISTRYINDEX, kStoreKey);
    return store;
}

// Ends the temporaries pushed at the depth at which a protected call of the
// record's state has just ended, or deeper.
void AfterCall(void* arg) {
    Store& store = *static_cast<Store*>(arg);
    corvane::LuaStateData* record = store.record;
    void (*previousHook)(void*) = store.previousHook;
    void* previousArg = store.previousArg;
    if (record && record->L) {
        lua_State* L = record->L;
        const int depth = CallDepth(L);
        auto ended = std::stable_partition(store.live.begin(), store.live.end(),
                                           [depth](const Temporary& t) { return t.depth < depth; });
        std::vector<Temporary> gone(ended, store.live.end());
        store.live.erase(ended, store.live.end());
        for (const Temporary& t : gone) End(t);
        if (store.live.empty()) Unhook(store);
    }
    if (previousHook) previousHook(previousArg);
}

}  // namespace

swig_lua_userdata* PushTemporaryObject(lua_State* L, void* ptr, swig_type_info* type,
                                       void (*destroy)(void*)) {
    corvane::LuaStateData* record = corvane::LuaStateData::Get(L);
    if (!ptr || !record || !record->L) return SWIG_Lua_NewPointerObj(L, ptr, type, destroy ? 1 : 0);
    Store* store = GetStore(L);
    swig_lua_userdata* block = SWIG_Lua_NewPointerObj(L, ptr, type, 0);
    corvane::ScriptLifeline* life = corvane::ScriptLifeline::Create(false);
    ShareLifeline(block, life);
    store->live.push_back({life, CallDepth(record->L), destroy, ptr});
    if (!store->record) {
        store->record = record;
        store->previousHook = record->afterCall;
        store->previousArg = record->afterCallArg;
        record->afterCall = &AfterCall;
        record->afterCallArg = store;
    }
    return block;
}

}  // namespace nuvex::swig
