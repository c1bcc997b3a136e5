/*
 * Checks how a property is moved by an interpolation that is armed with Interpolate and then
 * advanced by updates. In the fixture tests the property sits in a list, Step plays the owner's
 * part, and the values announced and the callbacks run land in m_log, so that one comparison
 * proves both content and order. The callbacks are Lua functions which reach the log through the
 * global note, and their errors are counted in a Lua global. The last tests use properties without
 * a list and cover direct updates, change events and copies.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "corvane/LuaObjectRef.h"
#include "corvane/NameHash.h"
#include "nuvex/Property.h"
#include "platform/lua_runtime.h"

namespace {

using corvane::fixed;
using corvane::LuaObjectRef;
using nuvex::Interpolate;

fixed Whole(int n) {
    return corvane::FixedFromInt(n);
}

// A property registered in a list, as an owner has it, with its change
// events and completion callbacks written to one log in the order they came,
// and a Lua state whose record reports script errors.
class InterpolationTest : public testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        m_record.L = L;
        m_record.errorHandler = &OnScriptError;
        // The record hangs on the state, which is how the error handler set above is found when a
        // callback fails.
        lua_setawesomedata(L, &m_record);
        // Note is a plain C function, so the fixture travels with it as an upvalue.
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, &Note, 1);
        lua_setglobal(L, "note");
        m_list.Add(NameHash(u"Opacity"), &m_opacity);
        m_opacity.GetChangeEvent().Connect(this, &InterpolationTest::OnChange);
    }

    void TearDown() override { lua_close(L); }

    // The value of a Lua expression, held from native code.
    LuaObjectRef Hold(const char* expression) {
        // The prefix turns an expression into a chunk that leaves its value on top of the stack.
        const std::string chunk = std::string("return ") + expression;
        EXPECT_EQ(luaL_dostring(L, chunk.c_str()), 0) << lua_tostring(L, -1);
        // The anchor must be taken while the value is still on the stack, before the pop below
        // drops it.
        LuaObjectRef ref(corvane::LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        return ref;
    }

    // One frame of the owner: the movie clears the request flag first.
    void Step(int frame = 1) {
        // A request left from the previous step would hide that an ended run asks for no further
        // update.
        m_context.m_bUpdateRequested = false;
        m_list.Update(m_context, frame);
    }

    // Raw() has 16 fraction bits, so a raw 1638400 is logged as "change 25.000000".
    void OnChange(fixed value) { m_log.push_back("change " + std::to_string(value.Raw() / 65536.0)); }

    static int Note(lua_State* state) {
        auto* self = static_cast<InterpolationTest*>(lua_touserdata(state, lua_upvalueindex(1)));
        // A missing or nil argument is logged as "callback nil".
        self->m_log.push_back(std::string("callback ") + luaL_optstring(state, 1, "nil"));
        return 0;
    }

    // Counts the error in the Lua global "errors". The global is nil at first, which lua_tonumber
    // reads as 0, so the first error stores 1. The final pop removes the old count, which leaves
    // on top the value that was there on entry, and that is what gets returned.
    static int OnScriptError(lua_State* state) {
        lua_getglobal(state, "errors");
        lua_pushnumber(state, lua_tonumber(state, -1) + 1);
        lua_setglobal(state, "errors");
        lua_pop(state, 1);
        return 1;
    }

    // Without an error the global is still nil and the count reads as 0.
    int ScriptErrors() {
        lua_getglobal(L, "errors");
        const int count = static_cast<int>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        return count;
    }

    lua_State* L = nullptr;
    corvane::LuaStateData m_record;
    nuvex::UpdateContext m_context;
    // Members are destroyed in reverse order, so the property below goes before the list that
    // points to it.
    nuvex::PropertyList m_list;
    nuvex::FixedProperty m_opacity;
    std::vector<std::string> m_log;
};

// A duration of 4 takes six updates: five show 0, 25, 50, 75 and 100, and the sixth ends the run.
// The end value is therefore announced twice, with the callback between the two.
TEST_F(InterpolationTest, RunsEveryFrameOfItsDurationThenCallsBackBeforeTheLastChange) {
    m_opacity.Interpolate(Whole(0), Whole(100), 4, 0, Interpolate::Linear, Hold("function(a) note(a) end"),
                          Hold("'done'"));
    EXPECT_EQ(m_list.GetAnimatedCount(), 1);
    EXPECT_TRUE(m_log.empty());  // nothing moves before the next update

    for (int frame = 0; frame <= 4; ++frame) {
        Step();
        EXPECT_TRUE(m_context.IsUpdateRequested());
        EXPECT_EQ(m_opacity.Get(), Whole(frame * 25));
    }
    // Reaching the end value does not end the run: it stays counted until the next update.
    EXPECT_EQ(m_list.GetAnimatedCount(), 1);
    EXPECT_NE(m_opacity.GetInterpolation(), nullptr);

    Step();
    EXPECT_FALSE(m_context.IsUpdateRequested());
    EXPECT_EQ(m_opacity.GetInterpolation(), nullptr);
    EXPECT_FALSE(m_opacity.IsCounted());
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
    EXPECT_EQ(m_log, (std::vector<std::string>{"change 0.000000", "change 25.000000", "change 50.000000",
                                               "change 75.000000", "change 100.000000", "callback done",
                                               "change 100.000000"}));

    Step();
    EXPECT_EQ(m_log.size(), 7u);  // the owner's count is 0: nothing is visited
}

// With a delay of 3 the first two updates leave the value at 7 and the third already shows the
// start value 10. The fourth is halfway through the duration of 2, at 15.
TEST_F(InterpolationTest, DelayHoldsTheValueThenTheRunStarts) {
    m_opacity.Set(Whole(7));
    // Setting 7 was announced too; the log is emptied so that it can show the delay to be silent.
    m_log.clear();
    m_opacity.Interpolate(Whole(10), Whole(20), 2, 3, Interpolate::Linear);
    for (int update = 0; update < 2; ++update) {
        Step();
        EXPECT_TRUE(m_context.IsUpdateRequested());
        EXPECT_EQ(m_opacity.Get(), Whole(7));
    }
    EXPECT_TRUE(m_log.empty());
    Step();
    EXPECT_EQ(m_opacity.Get(), Whole(10));
    Step();
    EXPECT_EQ(m_opacity.Get(), Whole(15));
}

// The start value 10 is never shown: the first update calls back, announces 20 and drops the
// count.
TEST_F(InterpolationTest, ZeroDurationEndsAtTheNextUpdate) {
    m_opacity.Interpolate(Whole(10), Whole(20), 0, 0, Interpolate::EaseInQuad,
                          Hold("function(a) note(a) end"));
    Step();
    EXPECT_EQ(m_opacity.Get(), Whole(20));
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
    EXPECT_FALSE(m_context.IsUpdateRequested());
    EXPECT_EQ(m_log, (std::vector<std::string>{"callback nil", "change 20.000000"}));
}

// The second call replaces a run that has not been updated yet. The count stays at 1 because the
// property was already counted, and the three steps show 50, then 60, then the end of the run.
TEST_F(InterpolationTest, RestartingCountsOnceAndDropsTheFirstCallback) {
    m_opacity.Interpolate(Whole(0), Whole(10), 1, 0, 0, Hold("function() note('first') end"));
    m_opacity.Interpolate(Whole(50), Whole(60), 1, 0, 0, Hold("function() note('second') end"));
    EXPECT_EQ(m_list.GetAnimatedCount(), 1);
    Step();
    Step();
    Step();
    EXPECT_EQ(m_log, (std::vector<std::string>{"change 50.000000", "change 60.000000", "callback second",
                                               "change 60.000000"}));
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
}

TEST_F(InterpolationTest, ClearingStopsWhereTheRunIsWithoutCallingBack) {
    m_opacity.Interpolate(Whole(0), Whole(100), 4, 0, 0, Hold("function() note('never') end"));
    Step();
    Step();
    m_opacity.ClearInterpolate();
    EXPECT_EQ(m_opacity.Get(), Whole(25));
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
    EXPECT_FALSE(m_opacity.IsCounted());
    // A run still going would log 50 here.
    Step();
    EXPECT_EQ(m_log, (std::vector<std::string>{"change 0.000000", "change 25.000000"}));

    // Clearing again, or without a run, leaves the count alone.
    m_opacity.ClearInterpolate();
    EXPECT_EQ(m_list.GetAnimatedCount(), 0);
}

TEST_F(InterpolationTest, CurveShapesTheRun) {
    // The numbers keep the curve whole: 16 * (frame / 4)^2 is the frame squared, so frame 3 gives
    // 9.
    m_opacity.Interpolate(Whole(0), Whole(16), 4, 0, Interpolate::EaseInQuad);
    std::vector<int> values;
    for (int frame = 0; frame <= 4; ++frame) {
        Step();
        values.push_back(m_opacity.Get().Raw() >> 16);
    }
    EXPECT_EQ(values, (std::vector<int>{0, 1, 4, 9, 16}));
}

// An error in the callback must neither leave anything on the Lua stack nor keep the run from
// announcing its end value.
TEST_F(InterpolationTest, FailingCallbackIsReportedAndTheValueStillEnds) {
    const int top = lua_gettop(L);
    m_opacity.Interpolate(Whole(1), Whole(2), 0, 0, 0, Hold("function() error('boom') end"));
    Step();
    EXPECT_EQ(ScriptErrors(), 1);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(m_opacity.Get(), Whole(2));
    EXPECT_EQ(m_log, (std::vector<std::string>{"change 2.000000"}));
}

// A string in place of the callback is passed over without a script error, and the run ends as
// usual.
TEST_F(InterpolationTest, CallbackThatIsNotAFunctionIsNotCalled) {
    m_opacity.Interpolate(Whole(1), Whole(2), 0, 0, 0, Hold("'not a function'"), Hold("3"));
    Step();
    EXPECT_EQ(ScriptErrors(), 0);
    EXPECT_EQ(m_log, (std::vector<std::string>{"change 2.000000"}));
}

// The callback calls Interpolate on the property whose run is just ending. Ending the old run must
// not wipe out the new one, so the property is still counted after the step.
TEST_F(InterpolationTest, CallbackMayStartTheNextRun) {
    lua_pushlightuserdata(L, &m_opacity);
    lua_setglobal(L, "opacity");
    // A lambda used as a Lua C function cannot capture, so the property is fetched from a global.
    lua_pushcfunction(L, [](lua_State* state) {
        lua_getglobal(state, "opacity");
        auto* property = static_cast<nuvex::FixedProperty*>(lua_touserdata(state, -1));
        property->Interpolate(Whole(2), Whole(4), 2, 0, 0);
        return 0;
    });
    lua_setglobal(L, "restart");
    m_opacity.Interpolate(Whole(1), Whole(2), 0, 0, 0, Hold("function() restart() end"));
    Step();
    // This is the end value of the first run; the new one moves with the next two steps, to 2 and
    // then 3.
    EXPECT_EQ(m_opacity.Get(), Whole(2));
    EXPECT_TRUE(m_opacity.IsCounted());
    EXPECT_EQ(m_list.GetAnimatedCount(), 1);
    Step();
    Step();
    EXPECT_EQ(m_opacity.Get(), Whole(3));
}

// Updates are called directly here, and the property counts itself as running even without a list.
// The four updates give (0, 8), (2, 4), (4, 0) and the end of the run.
TEST(PropertyTest, StandaloneRunNeedsNoOwner) {
    nuvex::Vector2Property position;
    nuvex::UpdateContext context;
    position.Interpolate(nuvex::Vector2(Whole(0), Whole(8)), nuvex::Vector2(Whole(4), Whole(0)), 2, 0, 0);
    EXPECT_TRUE(position.IsCounted());
    position.Update(context, 1);
    position.Update(context, 1);
    EXPECT_EQ(position.Get(), nuvex::Vector2(Whole(2), Whole(4)));
    position.Update(context, 1);
    position.Update(context, 1);
    EXPECT_EQ(position.Get(), nuvex::Vector2(Whole(4), Whole(0)));
    EXPECT_FALSE(position.IsCounted());
}

TEST(PropertyTest, SetAnnouncesOnlyChangesAndSetAndFireAlways) {
    nuvex::StringProperty name;
    std::vector<Bstrlib::BString> seen;
    struct Listener {
        std::vector<Bstrlib::BString>* seen;
        void On(Bstrlib::BString value) { seen->push_back(value); }
    } listener{&seen};
    name.GetChangeEvent().Connect(&listener, &Listener::On);

    name.Set(u"a");
    name.Set(u"a");
    name.SetAndFire(u"a");
    nuvex::StringProperty other(u"b");
    name.Assign(other);
    name.Assign(other);
    // Five calls give three events: the repeated Set and the repeated Assign find the value
    // unchanged. The assertion also guards the indexing below.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[0] == u"a");
    EXPECT_TRUE(seen[1] == u"a");
    EXPECT_TRUE(seen[2] == u"b");

    // A copy has the value but none of the handlers.
    nuvex::StringProperty copy(name);
    EXPECT_TRUE(copy.Get() == u"b");
    copy.Set(u"c");
    EXPECT_EQ(seen.size(), 3u);
}

TEST(PropertyTest, IntCopyWithAnAmountIsTheNextIdentifier) {
    nuvex::IntProperty id(41);
    nuvex::IntProperty next(id, 1);
    EXPECT_EQ(next.Get(), 42);
    EXPECT_EQ(id.Get(), 41);
    nuvex::IntProperty last(2147483647);
    // Adding 1 to the largest int wraps to the smallest. That is written as a subtraction because
    // 2147483648 does not fit an int literal.
    EXPECT_EQ(nuvex::IntProperty(last, 1).Get(), -2147483647 - 1);
}

}  // namespace
