// Temporary script objects: handed to a handler for one call, stale after it,
// also when calls nest, while the state record's own after-call hook keeps
// running. Beside them, copies a handler owns and may keep.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corvane/Vector3.h"
#include "corvane/event.h"
#include "nuvex/Input.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/OutParam.h"
#include "nuvex/swig/OwnedCopyArg.h"
#include "nuvex/swig/Temporary.h"
#include "platform/lua_runtime.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

// Fires native events into Lua handlers and checks which of the objects handed over still work
// once the handler has returned. SetUp installs a state record with a counting hook and stores the
// type of a script-made Vector3 in this global, which each push of a StackVector reads, so SetUp
// must run before an event fires. Fire keeps its vector on its own stack and passes only the
// address on. Handlers start nested firings through fireInner and fireFlag, which reach the
// running test through s_fixture.
swig_type_info* g_vector3Type = nullptr;

// A native event argument that lives on the firing code's stack.
struct StackVector {
    nuvex::Vector3* value;
};

}  // namespace
}  // namespace test

template <>
struct corvane::LuaEventArg<test::StackVector> {
    // Hands over the address in v, not a copy, so the script object is good only while the firing
    // code's vector exists.
    static void Push(const LuaStateData& d, test::StackVector v) {
        nuvex::swig::PushTemporaryObject(d.L, v.value, test::g_vector3Type);
    }
};

// Selected by the pointer argument type alone: an event declared with const Vector3* gives
// handlers a copy, while one declared with StackVector gives them a temporary.
template <>
struct corvane::LuaEventArg<const nuvex::Vector3*> : nuvex::swig::OwnedCopyArg<nuvex::Vector3> {};

namespace test {
namespace {

using VectorEvent = corvane::event<void(StackVector)>;

class TemporaryObjectsTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
        m_record.L = L;
        // The hook and its argument are set before the first handler runs, so the tests can check
        // that temporaries run this hook and put it back.
        m_record.afterCall = &CountAfterCall;
        m_record.afterCallArg = &m_afterCalls;
        lua_setawesomedata(L, &m_record);
        lua_getglobal(L, "Vector3");
        lua_call(L, 0, 1);
        // The type is read while the Vector3 is still on the stack; after the pop nothing would
        // keep that object from being collected.
        g_vector3Type = nuvex::swig::ToUserdata(L, -1)->type;
        lua_pop(L, 1);
        s_fixture = this;
        lua_register(L, "fireInner", &FireInner);
        lua_register(L, "fireFlag", &FireFlag);
    }

    // s_fixture is cleared only after the base teardown, so the registered functions have a
    // fixture until that has finished.
    void TearDown() override {
        ScriptTest::TearDown();
        s_fixture = nullptr;
    }

    static void CountAfterCall(void* count) { ++*static_cast<int*>(count); }

    // Fires the event with a vector that exists only during the firing.
    void Fire(VectorEvent& event, int x) {
        // Coordinates carry 16 fraction bits: x = 7 is stored as 458752, and the script reads 7.
        nuvex::Vector3 value(x << 16, 0, 0);
        event.Fire(StackVector{&value});
    }

    void Connect(VectorEvent& event, const char* function) {
        lua_getglobal(L, function);
        // The reference is taken while the function is still on top of the stack at -1, so the pop
        // must come after it.
        event.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
        lua_pop(L, 1);
    }

    // Lua: fireInner() fires the inner event from inside a handler.
    static int FireInner(lua_State*) {
        s_fixture->Fire(s_fixture->m_inner, 2);
        return 0;
    }

    // Lua: fireFlag() fires an event whose handlers get an out-parameter.
    static int FireFlag(lua_State*) {
        bool handled = false;
        // The out-parameter writes straight into the local, which is why handled is read only
        // after Fire has returned.
        const out_param<bool> flag(&handled);
        s_fixture->m_flagEvent.Fire(flag);
        lua_pushboolean(s_fixture->L, handled);
        return 1;
    }

    corvane::LuaStateData m_record;
    int m_afterCalls = 0;
    VectorEvent m_outer;
    VectorEvent m_inner;
    corvane::event<void(out_param<bool>)> m_flagEvent;
    static inline TemporaryObjectsTest* s_fixture = nullptr;
};

TEST_F(TemporaryObjectsTest, AKeptObjectIsStaleOnceItsCallHasReturned) {
    Ok("function handler(v) seen = v.x; kept = v end");
    Connect(m_outer, "handler");
    Fire(m_outer, 7);
    EXPECT_EQ(Eval("seen"), "7");
    EXPECT_EQ(Eval("swig_type(kept)"), "nuvex::Vector3 *");
    EXPECT_EQ(Run("return kept.x"), "Invalid argument 1");
    EXPECT_EQ(Run("kept:SetX(3)"), "Invalid argument 1");
    // The record's own hook ran and is back in place.
    EXPECT_EQ(m_afterCalls, 1);
    EXPECT_EQ(m_record.afterCall, &CountAfterCall);
    EXPECT_EQ(m_record.afterCallArg, &m_afterCalls);
}

TEST_F(TemporaryObjectsTest, NestedCallsEndOnlyTheirOwnObjects) {
    // The outer vector holds 5 and the inner one 2. Reading v.x after both nested firings shows
    // that their end left the outer object usable, while innerKept is already stale inside the
    // outer handler.
    Ok("function inner(v) innerKept = v; innerSeen = v.x end\n"
       "function outer(v)\n"
       "  outerKept = v\n"
       "  fireInner()\n"
       "  fireFlag()\n"
       "  outerAfterInner = v.x\n"
       "  innerAfterInner = pcall(function() return innerKept.x end)\n"
       "end");
    // The flag event needs a handler, or fireFlag would push no out-parameter and the nesting
    // would go untested.
    Ok("function noop() end");
    lua_getglobal(L, "noop");
    m_flagEvent.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
    lua_pop(L, 1);
    Connect(m_inner, "inner");
    Connect(m_outer, "outer");
    Fire(m_outer, 5);
    EXPECT_EQ(Eval("innerSeen"), "2");
    EXPECT_EQ(Eval("outerAfterInner"), "5");
    EXPECT_EQ(Eval("innerAfterInner"), "false");
    EXPECT_EQ(Run("return outerKept.x"), "Invalid argument 1");
    EXPECT_EQ(m_record.afterCall, &CountAfterCall);
}

TEST_F(TemporaryObjectsTest, EachHandlerGetsItsOwnObject) {
    // The second handler runs while Fire's vector still exists, so a stale kept[1] shows that an
    // object ends with its own handler call and not with the whole firing.
    Ok("kept = {}\n"
       "function first(v) kept[1] = v end\n"
       "function second(v) kept[2] = v; firstStale = not pcall(function() return kept[1].x end) end");
    Connect(m_outer, "first");
    Connect(m_outer, "second");
    Fire(m_outer, 1);
    EXPECT_EQ(Eval("firstStale"), "true");
    EXPECT_EQ(Run("return kept[2].x"), "Invalid argument 1");
}

TEST_F(TemporaryObjectsTest, AKeptOutParameterIsStaleAfterItsCall) {
    Ok("function setter(flag) flag.value = true; keptFlag = flag end");
    lua_getglobal(L, "setter");
    m_flagEvent.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
    lua_pop(L, 1);
    // The true set by the handler comes back through the native local, so the flag did work during
    // the call.
    EXPECT_EQ(Eval("fireFlag()"), "true");
    EXPECT_EQ(Run("keptFlag.value = false"), "Invalid argument 1");
    EXPECT_EQ(Run("return keptFlag:get()"), "Invalid argument 1");
}

TEST_F(TemporaryObjectsTest, AnOwnedCopyOutlivesTheNativeValueAndNullIsNil) {
    Ok("function keep(v) kept = v; wasNil = v == nil end");
    corvane::event<void(const nuvex::Vector3*)> event;
    lua_getglobal(L, "keep");
    event.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
    lua_pop(L, 1);
    {
        // The value is destroyed at the end of this block, so the later read of 6 can only come
        // from the copy.
        const auto value = std::make_unique<nuvex::Vector3>(6 << 16, 0, 0);
        event.Fire(value.get());
    }
    EXPECT_EQ(Eval("kept.x"), "6");
    Ok("kept:SetX(2)");
    EXPECT_EQ(Eval("kept.x"), "2");
    event.Fire(nullptr);
    EXPECT_EQ(Eval("wasNil"), "true");
}

TEST_F(TemporaryObjectsTest, WithoutAStateRecordTheObjectIsAnOrdinaryBorrowedOne) {
    // With no record there is no after-call hook to end the object, so it stays readable for as
    // long as the local vector exists.
    lua_setawesomedata(L, nullptr);
    nuvex::Vector3 value(4 << 16, 0, 0);
    nuvex::swig::PushTemporaryObject(L, &value, g_vector3Type);
    lua_setglobal(L, "plain");
    EXPECT_EQ(Eval("plain.x"), "4");
}

}  // namespace
}  // namespace test
