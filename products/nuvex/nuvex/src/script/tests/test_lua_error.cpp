/*
 * Checks how failed script calls are reported and how running out of memory becomes
 * std::bad_alloc. Most tests make a script fail under lua_pcall, with nuvex::LuaError either as
 * the message handler or called afterwards, then compare the traces, the message and the stack
 * height. CheckLuaResult comes after the protected call has returned, because that is where the
 * exception may be thrown. The last test builds its own state with a limited allocator to reach a
 * real memory failure.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "nuvex/LuaBind.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"
#include "trace_capture.h"

namespace {

const char kFailingScript[] =
    "local function inner()\n"
    "  error('boom')\n"
    "end\n"
    "function outer() inner() end\n"
    "outer()\n";

class LuaError : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { platform::CloseScriptState(L); }

    // Runs the chunk through lua_pcall with LuaError as its message handler,
    // as the engine's protected calls do; the handler is removed afterwards.
    int CallWithHandler(const char* source) {
        EXPECT_EQ(luaL_loadbuffer(L, source, std::char_traits<char>::length(source), "=demo"), 0);
        const int function = lua_gettop(L);
        lua_pushcfunction(L, &nuvex::LuaError);
        // Moves the handler below the chunk, so it takes the index the chunk had. lua_pcall
        // consumes the chunk, and removing that index afterwards leaves just the error message, or
        // nothing on success.
        lua_insert(L, function);
        const int status = lua_pcall(L, 0, 0, function);
        lua_remove(L, function);
        return status;
    }

    lua_State* L = nullptr;
};

}  // namespace

TEST_F(LuaError, AsMessageHandlerItTracesTheStackAndHandsBackTheMessage) {
    TraceCapture traces;
    EXPECT_EQ(CallWithHandler(kFailingScript), LUA_ERRRUN);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_STREQ(lua_tostring(L, -1), "demo:2: boom");
    // The two C entries are the handler itself and the error function, which called it. C
    // functions have no line, hence -1.
    const std::vector<std::u16string> expected = {
        u"\n**Lua Error****************************\n",
        u"Error in lua code: demo:2: boom\n",
        u"line #-1 ",
        u"at C global error\n",
        u"Lua stack dump:\n",
        u"\t [C] (C) at -1 \n",
        u"\t [C] (C) at -1 \n",
        u"\t demo (Lua) at 2 \n",
        u"\t demo (Lua) at 4 \n",
        u"\t demo (main) at 5 \n",
        u"***************************************\n",
    };
    EXPECT_EQ(traces.Texts(), expected);
}

TEST_F(LuaError, RuntimeErrorsInLuaCodeNameTheirLine) {
    TraceCapture traces;
    EXPECT_EQ(CallWithHandler("local t = nil\nlocal x = 1\nreturn t.field\n"), LUA_ERRRUN);
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[1], u"Error in lua code: demo:3: attempt to index local 't' (a nil value)\n");
    EXPECT_EQ(texts[2], u"line #3 ");
    // The main chunk was not called by a name, so its name prints as (null).
    EXPECT_EQ(texts[3], u"at main  (null)\n");
}

TEST_F(LuaError, CalledDirectlyAfterAFailedCallItPopsTheMessage) {
    ASSERT_EQ(luaL_loadbuffer(L, kFailingScript, sizeof(kFailingScript) - 1, "=demo"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    TraceCapture traces;
    EXPECT_EQ(nuvex::LuaError(L), 1);
    EXPECT_EQ(lua_gettop(L), 0);
    // No stack dump here: the failed call's frames were gone before LuaError ran.
    EXPECT_EQ(traces.Texts(), (std::vector<std::u16string>{u"\n**Lua Error****************************\n",
                                                           u"Error in lua code: demo:2: boom\n",
                                                           u"***************************************\n"}));
    EXPECT_EQ(nuvex::LuaError(nullptr), 0);
}

TEST_F(LuaError, AnErrorValueThatIsNoTextIsHandedBackUnchanged) {
    TraceCapture traces;
    // The table has no text to trace, hence (null), but the caller must still receive the table
    // itself.
    EXPECT_EQ(CallWithHandler("error({code = 7})"), LUA_ERRRUN);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_getfield(L, -1, "code");
    EXPECT_EQ(lua_tointeger(L, -1), 7);
    ASSERT_GE(traces.Texts().size(), 2u);
    EXPECT_EQ(traces.Texts()[1], u"Error in lua code: (null)\n");
}

TEST_F(LuaError, OutOfMemoryMessageBecomesBadAllocAfterTheCall) {
    TraceCapture traces;
    // Level 0 keeps Lua from putting a position before the message; with one, the text would no
    // longer equal the out-of-memory message. The status is still LUA_ERRRUN, so it is the text
    // that decides.
    const int status = CallWithHandler("error('Not Enough Memory', 0)");
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(traces.Texts().empty());
    EXPECT_THROW(nuvex::CheckLuaResult(L, status), std::bad_alloc);
    EXPECT_EQ(lua_gettop(L), 0);

    ASSERT_EQ(luaL_loadstring(L, "error('NOT ENOUGH MEMORY', 0)"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_THROW(nuvex::LuaError(L), std::bad_alloc);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_TRUE(traces.Texts().empty());
}

TEST_F(LuaError, CheckLuaResultPassesOtherOutcomesThrough) {
    EXPECT_EQ(nuvex::CheckLuaResult(L, 0), 0);
    // The whole message is compared, not its beginning: this longer text is an ordinary error and
    // stays on the stack.
    ASSERT_EQ(luaL_loadstring(L, "error('not enough memory here', 0)"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_EQ(nuvex::CheckLuaResult(L, LUA_ERRRUN), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(L, -1), "not enough memory here");
    EXPECT_EQ(nuvex::CheckLuaResult(L, LUA_ERRSYNTAX), LUA_ERRSYNTAX);
    EXPECT_EQ(lua_gettop(L), 1);
}

TEST(LuaErrorMemory, ExhaustedStateBecomesBadAlloc) {
    struct Budget {
        size_t used = 0;
        // Zero means no limit, which lets the state and its libraries be set up first.
        size_t limit = 0;
    } budget;
    const lua_Alloc allocate = [](void* ud, void* block, size_t oldSize, size_t newSize) -> void* {
        auto* b = static_cast<Budget*>(ud);
        if (newSize == 0) {
            std::free(block);
            b->used -= oldSize;
            return nullptr;
        }
        // Only growth can be refused, and only the added bytes count. On refusal the old block
        // stays valid, as Lua requires.
        if (b->limit != 0 && newSize > oldSize && b->used + (newSize - oldSize) > b->limit) return nullptr;
        void* grown = std::realloc(block, newSize);
        if (grown) b->used = b->used - oldSize + newSize;
        return grown;
    };
    lua_State* L = lua_newstate(allocate, &budget);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 1e7 do t[i] = tostring(i) end"), 0);
    // Leaves 256 KB beyond what is in use now, far less than the loop's ten million strings need,
    // so the failure falls inside the protected call.
    budget.limit = budget.used + 256 * 1024;
    const int status = lua_pcall(L, 0, 0, 0);
    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_THROW(nuvex::CheckLuaResult(L, status), std::bad_alloc);
    EXPECT_EQ(lua_gettop(L), 0);
    budget.limit = 0;
    lua_close(L);
}
