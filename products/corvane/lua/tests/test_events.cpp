/*
 * Drives events with script and native handlers and checks which ones run, in what order, and what
 * the count callback hears. Script handlers append words to a Lua table that Log reads and
 * empties, so each expectation covers only what happened since the previous one. Expose gives
 * scripts a way to change an event from inside its own handlers, which is how changes during a
 * firing are tested. The last tests close states under connected handlers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "corvane/event.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

namespace {

using corvane::event;
using corvane::LuaObjectRef;
using corvane::LuaObjectTable;
using corvane::LuaStateData;

// A state with a record whose error function logs, and a global "log" table
// that the script handlers append to.
class ScriptEvents : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
        // Anchors take their owner from this record, so it is attached before the first value is
        // anchored. Its hook counts protected calls in m_afterCalls.
        m_record = LuaStateData{L, LogError, CountAfterCall, &m_afterCalls};
        lua_setawesomedata(L, &m_record);
        ASSERT_EQ(luaL_dostring(L, "log = {} function note(text) log[#log + 1] = text end"), 0);
    }
    void TearDown() override {
        // A test that closes the state itself sets L to null, which keeps it from being closed
        // twice.
        if (L) lua_close(L);
    }

    void Run(const char* source) { ASSERT_EQ(luaL_dostring(L, source), 0) << lua_tostring(L, -1); }

    // An undefined global is nil, for which GetAnchor returns null, so the result is an invalid
    // reference. Otherwise the anchor's registry reference keeps the value after the pop.
    LuaObjectRef Global(const char* name) {
        lua_getglobal(L, name);
        LuaObjectRef ref(LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        return ref;
    }

    std::string Log() {
        Run("return table.concat(log, ' ')");
        // Copied before the pop, since Lua may collect the string once it has left the stack.
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        Run("log = {}");
        return text;
    }

    // Runs as the message handler, with the error message at index 1. The nested call leaves the
    // message on top again, so returning 1 hands it on unchanged.
    static int LogError(lua_State* L) {
        lua_getglobal(L, "note");
        lua_pushfstring(L, "error(%s)", lua_tostring(L, 1));
        lua_call(L, 1, 0);
        return 1;
    }
    static void CountAfterCall(void* count) { ++*static_cast<int*>(count); }

    lua_State* L = nullptr;
    LuaStateData m_record;
    int m_afterCalls = 0;
};

// Lets a script handler reach the event it is connected to.
template <class Event>
void Expose(lua_State* L, const char* name, Event* e) {
    // Light userdata owns nothing, so the event has to exist whenever the script calls the
    // function. The "destroy" operation deletes it and suits only events made with new.
    lua_pushlightuserdata(L, e);
    lua_pushcclosure(
        L,
        [](lua_State* L) -> int {
            auto* e = static_cast<Event*>(lua_touserdata(L, lua_upvalueindex(1)));
            const std::string op = lua_tostring(L, 1);
            // Operations such as "fire" pass no second argument; GetAnchor then sees no value and
            // the reference stays empty. This local holder leaves on return, so a connected
            // handler needs a reference of its own.
            LuaObjectRef function(LuaObjectTable::GetAnchor(L, 2));
            if (op == "connect")
                e->connect(function);
            else if (op == "disconnect")
                e->disconnect(function);
            else if (op == "fire")
                e->Fire();
            else if (op == "clear")
                e->DeleteHandlers();
            else if (op == "destroy")
                delete e;
            return 0;
        },
        1);
    lua_setglobal(L, name);
}

// Both lookups of f reach the same anchor, so the second connect finds an equal handler. It is
// refused without a word to the count callback, and one firing makes one protected call.
TEST_F(ScriptEvents, ConnectingTheSameFunctionTwiceKeepsOneHandler) {
    event<void()> e;
    std::vector<int> counts;
    e.ConnectionCountCallback = [&](int count) { counts.push_back(count); };
    Run("function f() note('f') end");
    e.connect(Global("f"));
    e.connect(Global("f"));
    e.Fire();
    EXPECT_EQ(Log(), "f");
    EXPECT_EQ(counts, std::vector<int>{1});
    EXPECT_EQ(m_afterCalls, 1);
}

// A handler is told apart by its function and its self together. The third connect repeats the
// first pair and is dropped, and disconnecting f without a self matches neither handler, so both
// still run.
TEST_F(ScriptEvents, SelfMakesADistinctHandler) {
    event<void(unsigned int)> e;
    Run("function f(self, n) note(self.name .. n) end a = { name = 'a' } b = { name = 'b' }");
    e.connect(Global("f"), Global("a"));
    e.connect(Global("f"), Global("b"));
    e.connect(Global("f"), Global("a"));
    e.disconnect(Global("f"));
    e.Fire(3);
    EXPECT_EQ(Log(), "a3 b3");
    e.disconnect(Global("f"), Global("a"));
    e.Fire(70000);  // beyond a script number: the nearest that fits
    EXPECT_EQ(Log(), "b32767");
}

// A table, a string, nil and an empty reference are all refused, and a refusal leaves the count
// callback silent. Disconnecting values that were never connected has to be harmless as well.
TEST_F(ScriptEvents, OnlyFunctionsConnect) {
    event<void()> e;
    std::vector<int> counts;
    e.ConnectionCountCallback = [&](int count) { counts.push_back(count); };
    Run("t = {} s = 'text'");
    e.connect(Global("t"));
    e.connect(Global("s"));
    e.connect(Global("undefined"));
    e.connect(LuaObjectRef());
    EXPECT_FALSE(e.HasHandlers());
    EXPECT_TRUE(counts.empty());
    e.disconnect(Global("t"));
    e.disconnect(LuaObjectRef());
}

struct Recorder {
    std::vector<std::string>* log;
    void First(const char16_t* text) { log->push_back("first:" + platform::Utf16ToUtf8(text)); }
    void Second(const char16_t* text) { log->push_back("second"); }
};

// A free function has no object to carry the log, so it finds it here. The pointer is set before
// the event fires and refers to a local of the test.
std::vector<std::string>* g_freeLog = nullptr;
void FreeHandler(const char16_t*) {
    g_freeLog->push_back("free");
}

// Native handlers write to the vector and the script handler to the Lua log, so the vector shows
// the order of the native ones. Text passed as UTF-16 reaches both sides as the same UTF-8 bytes.
TEST_F(ScriptEvents, HandlersRunInConnectionOrder) {
    event<void(const char16_t*)> e;
    std::vector<std::string> log;
    g_freeLog = &log;
    Recorder recorder{&log};
    Run("function f(text) note(text) end");
    EXPECT_TRUE(e.Connect(&recorder, &Recorder::First));
    e.connect(Global("f"));
    EXPECT_TRUE(e.Connect(FreeHandler));
    EXPECT_TRUE(e.Connect(&recorder, &Recorder::Second));
    EXPECT_FALSE(e.Connect(&recorder, &Recorder::First));
    EXPECT_FALSE(e.Connect(FreeHandler));
    e.Fire(u"\u4E2D\u6587");
    EXPECT_EQ(log, (std::vector<std::string>{"first:\xE4\xB8\xAD\xE6\x96\x87", "free", "second"}));
    EXPECT_EQ(Log(), "\xE4\xB8\xAD\xE6\x96\x87");

    e.Disconnect(&recorder, &Recorder::First);
    e.Disconnect(FreeHandler);
    log.clear();
    e.Fire(u"x");
    EXPECT_EQ(log, std::vector<std::string>{"second"});
}

TEST_F(ScriptEvents, ObjectAndStringArguments) {
    event<void(LuaObjectRef, Bstrlib::BString, bool, int)> e;
    Run("function f(context, text, flag, n) note(context.name .. ' ' .. text .. ' ' .. tostring(flag) .. ' ' "
        ".. n) "
        "end ctx = { name = 'ctx' }");
    e.connect(Global("f"));
    e.Fire(Global("ctx"), Bstrlib::BString(u"\u4F60\u597D"), true, -2);
    EXPECT_EQ(Log(), "ctx \xE4\xBD\xA0\xE5\xA5\xBD true -2");
}

TEST_F(ScriptEvents, FailingHandlersDoNotStopTheOthers) {
    event<void()> e;
    // Level 0 keeps Lua from putting a source position before the message, so the log holds
    // exactly "bad".
    Run("function bad() error('bad', 0) end function good() note('good') end");
    e.connect(Global("bad"));
    e.connect(Global("good"));
    const int top = lua_gettop(L);
    e.Fire();
    e.Fire();
    // Two firings with one failing handler each must leave no error message on the stack. The hook
    // runs after failures too, which makes two handlers times two firings, four calls.
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Log(), "error(bad) good error(bad) good");
    EXPECT_EQ(m_afterCalls, 4);
}

TEST_F(ScriptEvents, HandlersDisconnectedWhileFiring) {
    auto e = std::make_unique<event<void()>>();
    Expose(L, "ev", e.get());
    Run("function self_removing() note('self') ev('disconnect', self_removing) end "
        "function remover() note('remover') ev('disconnect', later) end "
        "function later() note('later') end "
        "function stays() note('stays') end");
    for (const char* name : {"self_removing", "remover", "later", "stays"}) e->connect(Global(name));
    e->Fire();
    // The handler that removes itself still finishes its call. "later" is marked before its turn
    // comes, so it is skipped although it stays in the list until the firing ends.
    EXPECT_EQ(Log(), "self remover stays");
    e->Fire();
    EXPECT_EQ(Log(), "remover stays");

    // Connected again while marked during the same firing: accepted, and it
    // runs in that firing.
    Run("function again() note('again') "
        "  if not reconnected then reconnected = true ev('disconnect', again) ev('connect', again) end end");
    e->connect(Global("again"));
    e->Fire();
    // The disconnected handler is no longer found as active, so the new one is no duplicate. It is
    // appended at the end, where the running firing still reaches it: "again" is logged twice, and
    // once in the next firing.
    EXPECT_EQ(Log(), "remover stays again again");
    e->Fire();
    EXPECT_EQ(Log(), "remover stays again");
}

// The count leaves out handlers disconnected during a firing, and is told
// again once the firing has removed them; a firing that removes nothing, and
// an inner firing, tell nothing.
TEST_F(ScriptEvents, CountsOnlyActiveHandlersAndTellsRemovalsAfterFiring) {
    event<void()> e;
    std::vector<int> counts;
    e.ConnectionCountCallback = [&](int count) { counts.push_back(count); };
    Expose(L, "ev", &e);
    Run("function leaver() ev('disconnect', leaver) ev('disconnect', other) ev('connect', late) "
        "  ev('fire') end "
        "function other() end function late() end");
    e.connect(Global("leaver"));
    e.connect(Global("other"));
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
    counts.clear();
    e.Fire();
    // The two disconnects bring the count from 2 to 0, and connecting "late" tells 1 at once. The
    // inner firing runs only "late" and tells nothing. When the outer firing has removed the two
    // marked handlers it tells 1 again.
    EXPECT_EQ(counts, (std::vector<int>{1, 1}));
    counts.clear();
    e.Fire();
    EXPECT_TRUE(counts.empty());
    e.connect(Global("other"));
    EXPECT_EQ(counts, std::vector<int>{2});
}

TEST_F(ScriptEvents, HandlersConnectedWhileFiringRunInThatFiring) {
    event<void()> e;
    Expose(L, "ev", &e);
    Run("function adder() note('adder') ev('connect', added) end function added() note('added') end");
    e.connect(Global("adder"));
    e.Fire();
    EXPECT_EQ(Log(), "adder added");
    e.Fire();
    // In the second firing "added" is already connected, so the connect is refused and it runs
    // once, not twice.
    EXPECT_EQ(Log(), "adder added");
}

TEST_F(ScriptEvents, FiringAgainFromAHandler) {
    event<void()> e;
    Expose(L, "ev", &e);
    Run("depth = 0 "
        "function outer() depth = depth + 1 note('outer' .. depth) "
        "  if depth == 1 then ev('fire') ev('disconnect', inner) end end "
        "function inner() note('inner' .. depth) end");
    e.connect(Global("outer"));
    e.connect(Global("inner"));
    e.Fire();
    // The inner firing runs both handlers at depth 2, then the handler at depth 1 disconnects
    // "inner". The outer firing finds it marked and skips it.
    EXPECT_EQ(Log(), "outer1 outer2 inner2");
    EXPECT_FALSE(e.IsFiring());
    // From 5 the handler counts to 6, so the branch for depth 1 is not taken and nothing fires
    // again.
    Run("depth = 5");
    e.Fire();
    EXPECT_EQ(Log(), "outer6");
}

TEST_F(ScriptEvents, ClearingWhileFiring) {
    event<void()> e;
    Expose(L, "ev", &e);
    Run("function clearer() note('clearer') ev('clear') ev('connect', fresh) end "
        "function cleared() note('cleared') end function fresh() note('fresh') end");
    e.connect(Global("clearer"));
    e.connect(Global("cleared"));
    e.Fire();
    // Clearing marks the two handlers connected so far, the running one included. "fresh" is
    // connected afterwards, so it is active and gets its turn in the same firing.
    EXPECT_EQ(Log(), "clearer fresh");
    e.Fire();
    EXPECT_EQ(Log(), "fresh");
}

// Destroying a firing event marks its handlers and leaves the list to the firing, which deletes it
// at the end. The running handler returns normally and those after it are not called.
TEST_F(ScriptEvents, DestroyingWhileFiring) {
    auto* e = new event<void()>;
    Expose(L, "ev", e);
    Run("function destroyer() note('destroyer') ev('destroy') end function after() note('after') end "
        "function never() note('never') end");
    e->connect(Global("after"));
    e->connect(Global("destroyer"));
    e->connect(Global("never"));
    e->Fire();
    EXPECT_EQ(Log(), "after destroyer");

    auto* nested = new event<void()>;
    Expose(L, "ev", nested);
    Run("n = 0 function twice() n = n + 1 note('twice' .. n) if n == 1 then ev('fire') else ev('destroy') "
        "end end");
    nested->connect(Global("twice"));
    nested->connect(Global("after"));
    // The second call destroys the event two firings deep. Both loops have to stop, so "after"
    // never runs, and only the outer firing may delete the list.
    nested->Fire();
    EXPECT_EQ(Log(), "twice1 twice2");
}

struct Thrower {
    void Throw() { throw std::runtime_error("native"); }
};

TEST_F(ScriptEvents, NativeExceptionsLeaveTheEventUsable) {
    event<void()> e;
    Thrower thrower;
    Run("function f() note('f') end");
    e.Connect(&thrower, &Thrower::Throw);
    e.connect(Global("f"));
    // The exception leaves Fire before f has its turn, so the single "f" below comes from the
    // second firing. Unwinding must lower the firing depth, or later disconnects would only mark
    // handlers.
    EXPECT_THROW(e.Fire(), std::runtime_error);
    EXPECT_FALSE(e.IsFiring());
    e.Disconnect(&thrower, &Thrower::Throw);
    e.Fire();
    EXPECT_EQ(Log(), "f");
}

TEST_F(ScriptEvents, CloneCopiesHandlersButNotTheCountCallback) {
    event<void()> e;
    int calls = 0;
    e.ConnectionCountCallback = [&](int) { ++calls; };
    Run("function a() note('a') end function b() note('b') end");
    e.connect(Global("a"));
    e.connect(Global("b"));
    std::unique_ptr<event<void()>> copy(static_cast<event<void()>*>(e.Clone()));
    copy->Fire();
    EXPECT_EQ(Log(), "a b");
    // Connecting to the original raised the counter, so it is reset to catch calls made through
    // the copy alone.
    calls = 0;
    // The copy already has this handler and refuses it. Disconnecting and connecting again moves
    // it to the end, which turns the order into "b a".
    copy->connect(Global("a"));
    copy->disconnect(Global("a"));
    copy->connect(Global("a"));
    EXPECT_EQ(calls, 0);
    copy->Fire();
    EXPECT_EQ(Log(), "b a");

    // An event connected to another runs its own handlers in the other's turn.
    event<void()> outer;
    // The outer event takes ownership of the copy, hence the release.
    EXPECT_TRUE(outer.Connect(copy.release()));
    outer.Fire();
    EXPECT_EQ(Log(), "b a");
}

// Handlers go with the state their functions live in: closing it removes
// them from every event they were connected to (copies included), also from
// an event that is firing, where a later handler of the closed state is not
// called; handlers of other states stay, and events destroyed before the
// state closes are not reached.
TEST_F(ScriptEvents, HandlersGoWhenTheirStateCloses) {
    lua_State* other = platform::NewScriptState();
    ASSERT_NE(other, nullptr);
    LuaStateData otherRecord{other, nullptr, nullptr, nullptr};
    lua_setawesomedata(other, &otherRecord);
    int otherCalls = 0;
    lua_pushlightuserdata(other, &otherCalls);
    lua_pushcclosure(
        other,
        [](lua_State* L) -> int {
            ++*static_cast<int*>(lua_touserdata(L, lua_upvalueindex(1)));
            return 0;
        },
        1);
    lua_setglobal(other, "g");
    lua_getglobal(other, "g");
    LuaObjectRef g(LuaObjectTable::GetAnchor(other, -1));
    lua_pop(other, 1);

    event<void(int)> e;
    std::vector<int> counts;
    e.ConnectionCountCallback = [&counts](int n) { counts.push_back(n); };
    // The address of the variable is passed, not the state, so the closure can set it to null.
    // Later calls of f then close nothing.
    lua_pushlightuserdata(L, &other);
    lua_pushcclosure(
        L,
        [](lua_State* L) -> int {
            auto** state = static_cast<lua_State**>(lua_touserdata(L, lua_upvalueindex(1)));
            if (*state) lua_close(*state);
            *state = nullptr;
            return 0;
        },
        1);
    lua_setglobal(L, "closeOther");
    Run("function f(n) note('f' .. n) closeOther() end");
    e.connect(Global("f"));
    e.connect(g);
    auto copy = std::unique_ptr<event<void(int)>::handler>(e.Clone());
    auto* gone = new event<void(int)>;
    gone->connect(g);
    delete gone;
    // Drops the test's own reference, leaving g to the handlers.
    g = LuaObjectRef();
    counts.clear();

    // f closes the other state in the middle of the firing. Its handler is marked and g is not
    // called; the count, now 1, is told once the firing has removed it.
    e.Fire(1);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(otherCalls, 0);
    EXPECT_EQ(Log(), "f1");
    EXPECT_TRUE(e.HasHandlers());
    EXPECT_EQ(counts, std::vector<int>{1});
    e.Fire(2);
    EXPECT_EQ(Log(), "f2");
    auto& copied = static_cast<event<void(int)>&>(*copy);
    EXPECT_TRUE(copied.HasHandlers());

    // The fixture's state closes too: nothing is left, nothing runs.
    lua_close(L);
    L = nullptr;
    EXPECT_FALSE(e.HasHandlers());
    EXPECT_FALSE(copied.HasHandlers());
    e.Fire(3);
    copied.Fire(3);
    // Closing the fixture's state removes f from the event, which adds the 0. The copy has no
    // callback of its own and adds nothing.
    EXPECT_EQ(counts, (std::vector<int>{1, 0}));
}

// A handler connected inside a coroutine of a state without a record runs
// after the coroutine was collected, and still goes when the state closes.
TEST(ScriptEventsWithoutRecord, HandlersConnectedInACoroutineOutliveIt) {
    // With no record attached, GetAnchor falls back to the main thread as owner, so the function
    // can still be called when the coroutine has been collected.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    event<void()> e;
    Expose(L, "e", &e);
    ASSERT_EQ(luaL_dostring(L,
                            "seen = 0 co = coroutine.create(function() "
                            "e('connect', function() seen = seen + 1 end) end) "
                            "assert(coroutine.resume(co)) co = nil collectgarbage()"),
              0)
        << lua_tostring(L, -1);
    e.Fire();
    ASSERT_EQ(luaL_dostring(L, "return seen"), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 1);
    lua_close(L);
    EXPECT_FALSE(e.HasHandlers());
}

}  // namespace
