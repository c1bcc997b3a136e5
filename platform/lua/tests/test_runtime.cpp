/*
 * Tests the value conversions, the per-state slots, print and fast_compact on real Lua states.
 * Conversions are checked both directly and through the Lua stack, and several tests compare the
 * stack top to prove that a helper leaves nothing behind. The fast_compact tests stop automatic
 * collection, drop a userdata whose collector counts in the registry, and then read that count, so
 * it shows which states were collected. Their order of creating, closing and compacting states is
 * part of what they test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/debug_output.h"
#include "platform/lua_runtime.h"

namespace {

// Lets unique_ptr close a state at the end of its scope, also when an assertion leaves the test
// early.
struct StateCloser {
    void operator()(lua_State* L) const { platform::CloseScriptState(L); }
};
using State = std::unique_ptr<lua_State, StateCloser>;

State NewState() {
    return State(platform::NewScriptState());
}

struct NumberCase {
    double number;
    int32_t word;
};

TEST(LuaRuntime, NumbersReadBackAsWordsModulo2To32) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each number is scaled by 65536, floored and reduced modulo 2^32. For 65537.5 the whole 65536
    // drops out and 1.5 remains, which is 65536 + 32768; for -65535 adding 65536 gives 1, the word
    // 65536.
    const NumberCase cases[] = {
        {1.0, 65536},
        {-1.0, -65536},
        {0.5, 32768},
        {1.0 / 65536, 1},
        {-1.0 / 65536, -1},
        {0.0, 0},
        {-0.0, 0},
        {1.0 / 131072, 0},    // below one step: floor
        {-1.0 / 131072, -1},  // floor, not truncation
        {32767.0, 32767 * 65536},
        {32768.0, INT32_MIN},  // 2^31 wraps to the most negative word
        {-32768.0, INT32_MIN},
        {65536.0, 0},  // 2^32
        {65537.5, 65536 + 32768},
        {-65535.0, 65536},
        {1e300, 0},
        {std::ldexp(1.0, 1020), 0},  // scaling overflows to infinity
        {std::nan(""), 0},
        {inf, 0},
        {-inf, 0},
    };
    State L = NewState();
    for (const auto& c : cases) {
        EXPECT_EQ(platform::DoubleToFixedWord(c.number), c.word) << c.number;
        lua_pushnumber(L.get(), c.number);
        EXPECT_EQ(lua_tofixed(L.get(), -1), c.word) << c.number;
        lua_pop(L.get(), 1);
    }
}

// A whole number reaches scripts as itself while it fits a script number's 16
// integer bits, and as the nearest number that fits beyond them: never
// wrapped, whatever its type.
TEST(LuaRuntime, WholeNumbersBeyondAScriptNumberStopAtTheNearestThatFits) {
    State L = NewState();
    // The generic parameter keeps the argument's own type, so lua_pushwhole is tried with each
    // width and signedness passed below.
    const auto seen = [&](auto whole) {
        lua_pushwhole(L.get(), whole);
        const double number = lua_tonumber(L.get(), -1);
        lua_pop(L.get(), 1);
        return number;
    };
    const std::pair<int64_t, double> signedCases[] = {
        {0, 0},
        {1, 1},
        {-1, -1},
        {32767, 32767},
        {-32768, -32768},
        {32768, 32767},
        {50000, 32767},
        {51000, 32767},
        {65536, 32767},
        {70000, 32767},
        {-32769, -32768},
        {-50000, -32768},
        {INT32_MAX, 32767},
        {INT32_MIN, -32768},
        {INT64_MAX, 32767},
        {INT64_MIN, -32768},
    };
    for (const auto& [whole, number] : signedCases) {
        EXPECT_EQ(seen(whole), number) << whole;
        // Values that fit 32 bits are pushed a second time as int32_t, which must give the same
        // number as the 64-bit push.
        if (whole >= INT32_MIN && whole <= INT32_MAX)
            EXPECT_EQ(seen(static_cast<int32_t>(whole)), number) << whole;
    }
    EXPECT_EQ(seen(uint32_t{50000}), 32767);
    // A conversion to a signed 32-bit value before the clamp would turn this into -1.
    EXPECT_EQ(seen(uint32_t{UINT32_MAX}), 32767);  // not -1
    EXPECT_EQ(seen(uint64_t{UINT64_MAX}), 32767);
    EXPECT_EQ(seen(size_t{32767}), 32767);
    EXPECT_EQ(seen(static_cast<unsigned short>(65535)), 32767);
    EXPECT_EQ(seen(static_cast<short>(-32768)), -32768);
    // The limit is the whole number 32767 with zero fraction bits, not INT32_MAX, which would read
    // as almost 32768.
    static_assert(platform::WholeToFixedWord(50000) == 32767 * 65536);
    static_assert(platform::WholeToFixedWord(-50000) == INT32_MIN);
}

TEST(LuaRuntime, WordsReachScriptsAsExactNumbers) {
    // A double holds any 32-bit word divided by 65536 exactly, so even the extremes must come back
    // unchanged.
    const int32_t words[] = {0, 1, -1, 65536, -65536, 32768, INT32_MAX, INT32_MIN};
    State L = NewState();
    for (int32_t w : words) {
        lua_pushfixed(L.get(), w);
        EXPECT_EQ(lua_tonumber(L.get(), -1), w / 65536.0);
        EXPECT_EQ(lua_tofixed(L.get(), -1), w);
        lua_pop(L.get(), 1);
    }
    ASSERT_EQ(luaL_dostring(L.get(), "return 3 / 2"), 0);
    // 3 / 2 is 1.5, and 1.5 * 65536 is 98304.
    EXPECT_EQ(lua_tofixed(L.get(), -1), 98304);
}

int CheckFixed(lua_State* L) {
    // Returns the sum of raw words as an integer, so a default of 7 shows up as 7 and not as 7 *
    // 65536.
    lua_pushinteger(L, lua_optfixed(L, 2, 7) + lua_checkfixed(L, 1));
    return 1;
}

TEST(LuaRuntime, CheckedReadsRaiseArgumentErrors) {
    State L = NewState();
    lua_register(L.get(), "check", CheckFixed);
    ASSERT_EQ(luaL_dostring(L.get(), "return check(1)"), 0);
    // The missing second argument takes the default word: 65536 for 1.0, plus 7.
    EXPECT_EQ(lua_tointeger(L.get(), -1), 65536 + 7);
    ASSERT_EQ(luaL_dostring(L.get(), "return check(1, 0.5)"), 0);
    EXPECT_EQ(lua_tointeger(L.get(), -1), 65536 + 32768);
    ASSERT_NE(luaL_dostring(L.get(), "return check('x')"), 0);
    EXPECT_NE(std::string(lua_tostring(L.get(), -1)).find("bad argument #1 to 'check'"), std::string::npos);
}

TEST(LuaRuntime, StringsRoundTripAsUtf8InsideLua) {
    // The last text needs a surrogate pair, two units that must become one four-byte UTF-8
    // sequence and return as two units.
    const std::u16string texts[] = {u"", u"plain", u"\u4E2D\u6587\u6587\u672C \u65E5\u672C\u8A9E",
                                    u"\U0001F600 ok"};
    State L = NewState();
    for (const auto& text : texts) {
        lua_pushwstring(L.get(), text.c_str());
        EXPECT_EQ(lua_towstring(L.get(), -1), text);
        lua_pop(L.get(), 1);
    }
    lua_pushwstring(L.get(), u"\u4E2D\u6587");
    EXPECT_EQ(std::string(lua_tostring(L.get(), -1)), "\xE4\xB8\xAD\xE6\x96\x87");
    // Lua counts bytes, not characters: three characters of three bytes each make 9.
    ASSERT_EQ(luaL_dostring(L.get(), "return #('\xE4\xB8\xAD\xE6\x96\x87' .. '\xE6\x96\x87')"), 0);
    EXPECT_EQ(lua_tointeger(L.get(), -1), 9);

    // The explicit length must carry the text past its zero unit, where the null-terminated form
    // would stop after 'a'.
    const char16_t withZero[] = {u'a', u'\0', u'\u4E2D'};
    lua_pushwlstring(L.get(), withZero, 3);
    EXPECT_EQ(lua_towstring(L.get(), -1), std::u16string(withZero, 3));

    lua_pushwstring(L.get(), nullptr);
    EXPECT_TRUE(lua_isnil(L.get(), -1));
    // Nil and tables have no string form for lua_tolstring, so both read as empty text.
    EXPECT_EQ(lua_towstring(L.get(), -1), u"");
    lua_newtable(L.get());
    EXPECT_EQ(lua_towstring(L.get(), -1), u"");
}

TEST(LuaRuntime, UserSlotIsPerStateAndSharedByItsThreads) {
    State a = NewState();
    State b = NewState();
    int first = 0;
    int second = 0;
    EXPECT_EQ(lua_getawesomedata(a.get()), nullptr);
    lua_setawesomedata(a.get(), &first);
    lua_setawesomedata(b.get(), &second);
    EXPECT_EQ(lua_getawesomedata(a.get()), &first);
    EXPECT_EQ(lua_getawesomedata(b.get()), &second);

    lua_State* thread = lua_newthread(a.get());
    EXPECT_EQ(lua_getawesomedata(thread), &first);
    // Clearing through the coroutine must clear the slot for the whole state, because both use one
    // registry.
    lua_setawesomedata(thread, nullptr);
    EXPECT_EQ(lua_getawesomedata(a.get()), nullptr);
    // Just the coroutine pushed by lua_newthread may remain on the stack.
    EXPECT_EQ(lua_gettop(a.get()), 1);
}

// A coroutine is answered with a thread that outlives it: the main thread when
// it is known, else one of the state's own that every later call gets too.
TEST(LuaRuntime, MainThreadOutlivesTheCoroutinesItIsAskedFrom) {
    State tracked = NewState();
    lua_State* co = lua_newthread(tracked.get());
    // NewScriptState already asked from the main thread while tracking the state, so the coroutine
    // gets the stored answer.
    EXPECT_EQ(lua_getmainthread(co), tracked.get());
    EXPECT_EQ(lua_getmainthread(tracked.get()), tracked.get());
    EXPECT_EQ(lua_gettop(co), 0);
    EXPECT_EQ(lua_gettop(tracked.get()), 1);

    // This state was never tracked, and the first question comes from a coroutine. Lua 5.1 cannot
    // name the main thread there, so a new thread must stand in for it.
    lua_State* bare = luaL_newstate();
    lua_State* first = lua_newthread(bare);
    lua_State* stand = lua_getmainthread(first);
    EXPECT_NE(stand, first);
    EXPECT_NE(stand, bare);
    lua_settop(bare, 0);
    lua_gc(bare, LUA_GCCOLLECT, 0);
    EXPECT_EQ(lua_getmainthread(bare), stand);
    EXPECT_EQ(lua_getmainthread(lua_newthread(bare)), stand);
    // Using its stack shows that the thread is still alive after the collection.
    lua_pushinteger(stand, 7);
    EXPECT_EQ(lua_tointeger(stand, -1), 7);
    lua_close(bare);
}

TEST(LuaRuntime, NewStatesOpenTheStandardLibraries) {
    State L = NewState();
    ASSERT_EQ(
        luaL_dostring(L.get(), "return string.format('%d', math.floor(2.5)) .. table.concat({'a','b'})"), 0);
    EXPECT_STREQ(lua_tostring(L.get(), -1), "2ab");
}

TEST(LuaRuntime, PrintWritesItsLineToTheDebugOutput) {
    State L = NewState();
    // The capture has to exist before the script prints.
    platform::DebugCapture capture;
    ASSERT_EQ(luaL_dostring(L.get(), "print('one', 2, nil, true) print() print('\xE4\xB8\xAD')"), 0);
    // Values are joined by tabs and each call ends its own line, so print() alone gives a single
    // newline.
    EXPECT_EQ(capture.Lines(), (std::vector<std::u16string>{u"one\t2\tnil\ttrue\n", u"\n", u"\u4E2D\n"}));
    // A tostring that answers no string is the script's error, as stock print has it.
    EXPECT_NE(luaL_dostring(L.get(), "tostring = function() return {} end print(1)"), 0);
    EXPECT_NE(std::string(lua_tostring(L.get(), -1)).find("'tostring' must return a string to 'print'"),
              std::string::npos);
}

int CountCollections(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "collections");
    // A counter not yet set reads as nil, which lua_tointeger turns into 0, so the first
    // collection stores 1.
    lua_pushinteger(L, lua_tointeger(L, -1) + 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "collections");
    return 0;
}

// Leaves one unreachable userdata whose collector counts in the registry.
void DropCountedGarbage(lua_State* L) {
    lua_newuserdata(L, 1);
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, CountCollections);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    // The pop removes the last reference; the userdata is garbage from here on.
    lua_pop(L, 1);
}

int Collections(lua_State* L) {
    lua_getfield(L, LUA_REGISTRYINDEX, "collections");
    const int n = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return n;
}

TEST(LuaRuntime, CompactCollectsEveryLiveStateAndSkipsClosedOnes) {
    State a = NewState();
    State b = NewState();
    lua_State* closedDirectly = platform::NewScriptState();
    lua_State* stock = luaL_newstate();
    platform::TrackScriptState(stock);
    // Tracking the same state again must add no second entry, or one would be left behind after
    // the close.
    platform::TrackScriptState(stock);
    for (lua_State* L : {a.get(), b.get(), closedDirectly, stock}) {
        // With the collector stopped, a count can come only from an explicit full collection.
        lua_gc(L, LUA_GCSTOP, 0);
        DropCountedGarbage(L);
    }
    // One state closes through Lua directly and one through the platform call. Both must leave the
    // live list, or fast_compact would run on freed states.
    lua_close(closedDirectly);
    platform::CloseScriptState(stock);

    // Created after the closes, this state may get the address of a closed one and must still be
    // collected.
    State c = NewState();
    lua_gc(c.get(), LUA_GCSTOP, 0);
    DropCountedGarbage(c.get());

    fast_compact();
    EXPECT_EQ(Collections(a.get()), 1);
    EXPECT_EQ(Collections(b.get()), 1);
    EXPECT_EQ(Collections(c.get()), 1);
}

TEST(LuaRuntime, CompactLeavesStatesOfOtherThreadsAlone) {
    State mine = NewState();
    lua_gc(mine.get(), LUA_GCSTOP, 0);
    DropCountedGarbage(mine.get());

    // The other thread stays alive throughout, so that its id is not reused.
    lua_State* theirs = nullptr;
    // The promises fix the order: the other thread creates its state, waits while this one
    // compacts, compacts in turn, and closes its state after the last checks.
    std::promise<void> created, compact, compacted, close;
    std::thread other([&] {
        theirs = platform::NewScriptState();
        lua_gc(theirs, LUA_GCSTOP, 0);
        DropCountedGarbage(theirs);
        created.set_value();
        compact.get_future().wait();
        fast_compact();
        compacted.set_value();
        close.get_future().wait();
        lua_close(theirs);
    });
    created.get_future().wait();
    fast_compact();
    EXPECT_EQ(Collections(mine.get()), 1);
    // Reading the other thread's state is possible here because that thread is blocked waiting for
    // compact.
    EXPECT_EQ(Collections(theirs), 0);
    compact.set_value();
    compacted.get_future().wait();
    // The second compaction ran on the other thread, so this count must stay at 1 while theirs
    // rises to 1.
    EXPECT_EQ(Collections(mine.get()), 1);
    EXPECT_EQ(Collections(theirs), 1);
    close.set_value();
    other.join();
}

// Raises from within a collection, which lua_cpcall in fast_compact has to catch.
int FailingCollector(lua_State* L) {
    return luaL_error(L, "collector failed");
}

TEST(LuaRuntime, CompactSurvivesFailingCollectors) {
    State L = NewState();
    lua_newuserdata(L.get(), 1);
    lua_createtable(L.get(), 0, 1);
    lua_pushcfunction(L.get(), FailingCollector);
    lua_setfield(L.get(), -2, "__gc");
    lua_setmetatable(L.get(), -2);
    lua_pop(L.get(), 1);
    const int top = lua_gettop(L.get());
    fast_compact();
    // The caught error leaves a message on the stack, and fast_compact must pop it.
    EXPECT_EQ(lua_gettop(L.get()), top);
}

}  // namespace
