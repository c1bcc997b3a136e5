/*
 * Checks how native references and Lua values keep or let go of each other: one anchor per value,
 * release by the last holder, owners that outlive coroutines, and states that close while
 * references remain. Most tests anchor a value, change its holders, then look in the object table
 * and the registry for what is still held. The later ones cover the record's protected call and
 * the pushing and counting of native objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/LuaObjectRef.h"
#include "platform/lua_runtime.h"
#include "support/swig_push.h"

namespace {

using corvane::LuaObjectAnchor;
using corvane::LuaObjectRef;
using corvane::LuaObjectTable;
using corvane::LuaStateData;

class LuaReferences : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) lua_close(L);
    }

    // Anchors the value a chunk returns.
    LuaObjectAnchor* AnchorOf(const char* source) {
        // No holder joins here, so nothing releases the anchor; the object table keeps it, and the
        // pointer stays usable after the value is popped.
        EXPECT_EQ(luaL_dostring(L, source), 0);
        LuaObjectAnchor* anchor = LuaObjectTable::GetAnchor(L, -1);
        lua_pop(L, 1);
        return anchor;
    }

    // The anchor that the object table holds for the global's value (nil when
    // there is none).
    bool TableHoldsGlobal(const char* name) {
        lua_getfield(L, LUA_REGISTRYINDEX, LuaObjectTable::kTableName);
        lua_getglobal(L, name);
        lua_rawget(L, -2);
        const bool held = !lua_isnil(L, -1);
        lua_pop(L, 2);
        return held;
    }

    // Tells whether the slot still has a value, which shows whether the anchor's reference has
    // been freed.
    bool RegistryHolds(int ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        const bool held = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return held;
    }

    lua_State* L = nullptr;
};

TEST_F(LuaReferences, OneAnchorPerValue) {
    ASSERT_EQ(luaL_dostring(L, "t = {} f = function() end"), 0);
    LuaObjectAnchor* table = AnchorOf("return t");
    EXPECT_EQ(AnchorOf("return t"), table);
    EXPECT_NE(AnchorOf("return {}"), table);
    // Equal strings and equal numbers are the same table key, so 3 / 2 finds the anchor made for
    // 1.5. The number 1 and the string '1' are different keys.
    EXPECT_EQ(AnchorOf("return 'same ' .. 'text'"), AnchorOf("return 'same text'"));
    EXPECT_EQ(AnchorOf("return 1.5"), AnchorOf("return 3 / 2"));
    EXPECT_NE(AnchorOf("return 1"), AnchorOf("return '1'"));
    EXPECT_EQ(table->luaType, LUA_TTABLE);
    EXPECT_EQ(table->L, L);
    EXPECT_EQ(AnchorOf("return f")->luaType, LUA_TFUNCTION);

    EXPECT_EQ(AnchorOf("return nil"), nullptr);
    EXPECT_EQ(AnchorOf("return 0/0"), nullptr);
    // The stack is empty, so index 5 names no value, which is treated like nil.
    EXPECT_EQ(LuaObjectTable::GetAnchor(L, 5), nullptr);
    LuaObjectRef none(AnchorOf("return nil"));
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.GetType(), LUA_TNONE);
    // An invalid reference pushes nothing at all, not even nil, so the stack stays empty.
    none.Push();
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaReferences, PushGivesBackTheValue) {
    ASSERT_EQ(luaL_dostring(L, "t = { name = 'held' }"), 0);
    lua_getglobal(L, "t");
    LuaObjectRef ref(LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);
    // With the global gone and a full collection done, only the reference keeps the table alive.
    ASSERT_EQ(luaL_dostring(L, "t = nil collectgarbage()"), 0);
    ref.Push();
    ASSERT_EQ(lua_gettop(L), 1);
    lua_getfield(L, -1, "name");
    EXPECT_STREQ(lua_tostring(L, -1), "held");
}

TEST_F(LuaReferences, LastHolderReleasesTheValue) {
    ASSERT_EQ(luaL_dostring(L, "v = {}"), 0);
    lua_getglobal(L, "v");
    LuaObjectAnchor* anchor = LuaObjectTable::GetAnchor(L, -1);
    lua_pop(L, 1);
    // Copied now, because releasing the anchor resets its registryRef.
    const int ref = anchor->registryRef;
    auto first = std::make_unique<LuaObjectRef>(anchor);
    auto second = std::make_unique<LuaObjectRef>(*first);
    auto third = std::make_unique<LuaObjectRef>(anchor);

    *second = *second;
    second.reset();
    first.reset();
    EXPECT_TRUE(TableHoldsGlobal("v"));
    EXPECT_TRUE(RegistryHolds(ref));
    // The third holder joined last, so it was at the front and is now the only one left.
    EXPECT_EQ(anchor->firstHolder, third.get());

    third.reset();
    EXPECT_FALSE(TableHoldsGlobal("v"));
    EXPECT_FALSE(RegistryHolds(ref));

    lua_getglobal(L, "v");
    // The object table forgot the value at the release, so this makes a new anchor that has an
    // owner again.
    LuaObjectAnchor* again = LuaObjectTable::GetAnchor(L, -1);
    lua_pop(L, 1);
    EXPECT_NE(again->L, nullptr);
    EXPECT_TRUE(TableHoldsGlobal("v"));
    LuaObjectRef holder(again);
}

// A copy joins in front of the holders, and holders leave from any place in
// the list without losing the others.
TEST_F(LuaReferences, HoldersJoinInFrontAndLeaveInAnyOrder) {
    ASSERT_EQ(luaL_dostring(L, "v = {}"), 0);
    lua_getglobal(L, "v");
    LuaObjectAnchor* anchor = LuaObjectTable::GetAnchor(L, -1);
    lua_pop(L, 1);
    const int ref = anchor->registryRef;
    std::vector<std::unique_ptr<LuaObjectRef>> holders;
    holders.push_back(std::make_unique<LuaObjectRef>(anchor));
    for (int i = 0; i < 6; ++i) {
        // Each copy is taken from the oldest holder, which sits at the end of the list, yet joins
        // at the front. The list then reads 6, 5, 4, 3, 2, 1, 0.
        holders.push_back(std::make_unique<LuaObjectRef>(*holders.front()));
        EXPECT_EQ(anchor->firstHolder, holders.back().get());
    }
    // The order covers each position: 3 leaves from the middle, 6 from the front and 0 from the
    // end. After that 1 is last, 5 is first and 2 is last, which leaves 4 alone.
    for (const size_t index : {3u, 6u, 0u, 1u, 5u, 2u}) {
        holders[index].reset();
        EXPECT_TRUE(RegistryHolds(ref)) << index;
    }
    EXPECT_EQ(anchor->firstHolder, holders[4].get());
    // The copy joins before the old holder leaves, so the anchor is never without a holder and is
    // not released in between.
    LuaObjectRef last(*holders[4]);
    holders[4].reset();
    EXPECT_EQ(anchor->firstHolder, &last);
    last = LuaObjectRef();
    EXPECT_FALSE(RegistryHolds(ref));
    EXPECT_FALSE(TableHoldsGlobal("v"));
}

TEST_F(LuaReferences, AssignmentMovesBetweenAnchors) {
    ASSERT_EQ(luaL_dostring(L, "a = {} b = {}"), 0);
    lua_getglobal(L, "a");
    LuaObjectRef refA(LuaObjectTable::GetAnchor(L, -1));
    lua_getglobal(L, "b");
    LuaObjectRef refB(LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 2);

    LuaObjectRef copy(refA);
    copy = copy;
    EXPECT_EQ(copy.GetAnchor(), refA.GetAnchor());
    // refA leaves the anchor of "a", but the copy still holds it. Only when the copy is emptied
    // does the entry go.
    refA = refB;
    EXPECT_TRUE(TableHoldsGlobal("a"));
    copy = LuaObjectRef();
    EXPECT_FALSE(TableHoldsGlobal("a"));
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(refA.GetAnchor(), refB.GetAnchor());
}

TEST_F(LuaReferences, AnchorsFromCoroutinesBelongToTheRecordedState) {
    LuaStateData record;
    record.L = L;
    lua_setawesomedata(L, &record);
    lua_State* thread = lua_newthread(L);
    lua_newtable(thread);
    LuaObjectRef ref(LuaObjectTable::GetAnchor(thread, -1));
    EXPECT_EQ(ref.GetState(), L);
    // Takes the thread off the stack, so the collection below can free it. The anchor names the
    // recorded state, and Push therefore works on that state's stack.
    lua_pop(L, 1);
    ASSERT_EQ(luaL_dostring(L, "collectgarbage()"), 0);
    ref.Push();
    EXPECT_TRUE(lua_istable(L, -1));
}

// Holds every argument it is called with, from whatever thread calls it.
std::vector<LuaObjectRef> g_held;
int Hold(lua_State* L) {
    g_held.emplace_back(LuaObjectTable::GetAnchor(L, 1));
    return 0;
}

// Without a record the anchor names the main thread (or the thread that
// stands in for it), so releasing the value after the coroutine that made it
// was collected reads no freed thread. The state's own main thread may be
// unknown: a bare state is first seen from the coroutine.
TEST_F(LuaReferences, AnchorsFromCoroutinesOutliveTheCoroutine) {
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    // The same steps run on the fixture's state and on a bare one. The script holds the global
    // "kept" first and a fresh table second, so g_held[0] can be compared with the global.
    for (lua_State* state : {L, bare}) {
        lua_register(state, "hold", Hold);
        ASSERT_EQ(luaL_dostring(state,
                                "kept = {} co = coroutine.create(function() hold(kept) hold({}) end) "
                                "assert(coroutine.resume(co)) co = nil collectgarbage()"),
                  0)
            << lua_tostring(state, -1);
        ASSERT_EQ(g_held.size(), 2u);
        EXPECT_EQ(g_held[0].GetState(), lua_getmainthread(state));
        EXPECT_EQ(g_held[1].GetState(), lua_getmainthread(state));
        // Push writes to the stack of the anchor's owner, so the comparison and the pops use that
        // thread and not the loop's state.
        lua_State* const home = g_held[0].GetState();
        g_held[0].Push();
        lua_getglobal(home, "kept");
        EXPECT_TRUE(lua_rawequal(home, -1, -2));
        lua_pop(home, 2);

        const int ref = g_held[0].GetAnchor()->registryRef;
        // Releases both values while the state is open but the coroutine is gone; it goes through
        // the owner thread.
        g_held.clear();
        lua_rawgeti(state, LUA_REGISTRYINDEX, ref);
        EXPECT_TRUE(lua_isnil(state, -1));
        lua_pop(state, 1);
    }
    EXPECT_EQ(lua_getmainthread(L), L);
    lua_close(bare);
}

TEST_F(LuaReferences, ReferencesOutliveTheirState) {
    lua_State* other = platform::NewScriptState();
    LuaStateData otherRecord;
    otherRecord.L = other;
    lua_newtable(L);
    auto ref = std::make_unique<LuaObjectRef>(LuaObjectTable::GetAnchor(L, -1));
    LuaObjectRef copy(*ref);
    lua_pop(L, 1);

    // Closing the state collects the anchor, whose collector detaches both holders. From here on
    // they must not reach into the closed state.
    lua_close(L);
    L = nullptr;
    EXPECT_FALSE(ref->IsValid());
    EXPECT_EQ(ref->GetAnchor(), nullptr);
    EXPECT_EQ(copy.GetState(), nullptr);
    ref->Push();
    // The other state's record still pushes exactly one value, nil, for a detached reference.
    otherRecord.PushRef(*ref);
    EXPECT_EQ(lua_gettop(other), 1);
    EXPECT_TRUE(lua_isnil(other, -1));
    LuaObjectRef fromDetached(copy);
    EXPECT_FALSE(fromDetached.IsValid());
    // The holder has no anchor left, so its destruction touches no Lua memory.
    ref.reset();
    lua_close(other);
}

// A native object that holds references and that Lua owns: closing the state
// destroys it in its collector, before or after the anchors' collectors ran.
struct Holder {
    LuaObjectRef own;
    LuaObjectRef shared;
};

// Each userdata stores a pointer to its native object, and this frees it. Both references then
// leave their anchors, unless those were collected first.
int CollectHolder(lua_State* L) {
    delete *static_cast<Holder**>(lua_touserdata(L, 1));
    return 0;
}

TEST_F(LuaReferences, NativeHoldersDestroyedWhileTheStateCloses) {
    ASSERT_EQ(luaL_dostring(L, "shared = {}"), 0);
    lua_getglobal(L, "shared");
    LuaObjectRef survivor(LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);
    // Each holder has a table of its own and shares one with the survivor, so the close meets both
    // last holders and holders among many.
    for (int i = 0; i < 20; ++i) {
        auto* holder = new Holder;
        lua_newtable(L);
        holder->own = LuaObjectRef(LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        holder->shared = survivor;
        *static_cast<Holder**>(lua_newuserdata(L, sizeof(Holder*))) = holder;
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, CollectHolder);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        // The registry keeps the userdata reachable, so they are collected by the close and not
        // earlier.
        lua_rawseti(L, LUA_REGISTRYINDEX, 1000 + i);
    }
    lua_close(L);
    L = nullptr;
    EXPECT_FALSE(survivor.IsValid());
}

TEST_F(LuaReferences, PushRefPushesNilForOtherStates) {
    lua_State* other = platform::NewScriptState();
    lua_newtable(other);
    LuaObjectRef foreign(LuaObjectTable::GetAnchor(other, -1));
    lua_pop(other, 1);
    lua_pushstring(L, "mine");
    LuaObjectRef mine(LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);

    LuaStateData record;
    record.L = L;
    // Both the foreign and the empty reference give nil, so each call still adds one value and the
    // three results sit at 1, 2 and 3.
    record.PushRef(foreign);
    record.PushRef(LuaObjectRef());
    record.PushRef(mine);
    ASSERT_EQ(lua_gettop(L), 3);
    EXPECT_TRUE(lua_isnil(L, 1));
    EXPECT_TRUE(lua_isnil(L, 2));
    EXPECT_STREQ(lua_tostring(L, 3), "mine");
    LuaStateData empty;
    // A record without a state has no stack to push to, so the count stays at 3.
    empty.PushRef(mine);
    EXPECT_EQ(lua_gettop(L), 3);
    lua_close(other);
}

struct CallLog {
    int afterCalls = 0;
};

void CountAfterCall(void* arg) {
    ++static_cast<CallLog*>(arg)->afterCalls;
}

int PrefixError(lua_State* L) {
    lua_pushfstring(L, "handled: %s", lua_tostring(L, -1));
    return 1;
}

TEST_F(LuaReferences, PCallRunsTheHookAfterSuccessAndFailure) {
    CallLog log;
    LuaStateData record{L, PrefixError, CountAfterCall, &log};
    ASSERT_EQ(luaL_dostring(L, "function add(a, b) return a + b end function fail() error('broken', 0) end"),
              0);
    // A value under the call shows that PCall takes off only what belongs to it.
    lua_pushstring(L, "below");

    lua_getglobal(L, "add");
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    EXPECT_EQ(record.PCall(2, 1), 0);
    EXPECT_EQ(log.afterCalls, 1);
    // The function and its arguments are replaced by one result above "below"; a handler left
    // behind would make it three.
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_EQ(lua_tonumber(L, -1), 3);
    lua_pop(L, 1);

    lua_getglobal(L, "fail");
    EXPECT_EQ(record.PCall(0, 0), LUA_ERRRUN);
    EXPECT_EQ(log.afterCalls, 2);
    ASSERT_EQ(lua_gettop(L), 2);
    EXPECT_STREQ(lua_tostring(L, -1), "handled: broken");
    EXPECT_STREQ(lua_tostring(L, 1), "below");
    lua_pop(L, 1);

    LuaStateData plain{L, nullptr, CountAfterCall, &log};
    // Without a message handler the text arrives as it was raised.
    lua_getglobal(L, "fail");
    EXPECT_EQ(plain.PCall(0, 0), LUA_ERRRUN);
    EXPECT_EQ(log.afterCalls, 3);
    EXPECT_STREQ(lua_tostring(L, -1), "broken");

    LuaStateData stateless;
    stateless.afterCall = CountAfterCall;
    stateless.afterCallArg = &log;
    // With no state nothing is called: the result is 0 and the hook does not run, so the counter
    // stays at 3.
    EXPECT_EQ(stateless.PCall(0, 0), 0);
    EXPECT_EQ(log.afterCalls, 3);
}

TEST_F(LuaReferences, ScriptObjectsPushThroughTheBindingLayer) {
    int object = 0;
    // The tests' push function reads the type record as a metatable name, so one string serves as
    // both. The metatable's "name" field lets the script below show which one the object got.
    static const char kType[] = "TestType";
    luaL_newmetatable(L, kType);
    lua_pushstring(L, kType);
    lua_setfield(L, -2, "name");
    lua_pop(L, 1);

    corvane::SwigScriptObject none;
    none.Push(L);
    EXPECT_TRUE(lua_isnil(L, -1));
    corvane::SwigScriptObject script{const_cast<char*>(kType), &object, 1};
    script.Push(L);
    const auto* pushed = static_cast<test::PushedObject*>(lua_touserdata(L, -1));
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->object, &object);
    EXPECT_EQ(pushed->own, 1);
    // Removes the nil of the empty object and the pushed userdata.
    lua_pop(L, 2);

    // The name is given as UTF-16, and the script finds the global under the same two characters
    // in UTF-8.
    script.SetGlobal(L, u"\u7269\u4EF6");
    ASSERT_EQ(luaL_dostring(L, "return getmetatable(_G['\xE7\x89\xA9\xE4\xBB\xB6']).name"), 0);
    EXPECT_STREQ(lua_tostring(L, -1), kType);
}

struct Counted : corvane::ScriptOwnedObject {
    explicit Counted(bool* deleted) : m_deleted(deleted) {}
    // Sets the flag so that the test sees the deletion without reading the object afterwards.
    ~Counted() override { *m_deleted = true; }
    bool* m_deleted;
};

TEST_F(LuaReferences, ScriptOwnedObjectsGoWithTheirLastReference) {
    // Releasing null is allowed and reports 0.
    EXPECT_EQ(corvane::ReleaseScriptOwnedObject(nullptr), 0);
    bool deleted = false;
    auto* object = new Counted(&deleted);
    object->AddRef();
    // A new object starts without references, so two AddRef calls give 2. The releases then return
    // 1 and 0, and the second one deletes it.
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(corvane::ReleaseScriptOwnedObject(object), 1);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(corvane::ReleaseScriptOwnedObject(object), 0);
    EXPECT_TRUE(deleted);
}

}  // namespace
