// Script handles never dangle: a native object that goes turns every handle to
// it stale, and a stale handle raises "Invalid argument N" where it is used.
// Ownership: a parent owns a child while it holds it, a script-made object that
// no parent holds is the scripts', and the last of their handles frees it.
// AddressSanitizer reports any read of a freed object, LeakSanitizer any object
// left to nobody.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <string>

#include "nuvex/LuaBind.h"
#include "nuvex/swig/EngineModule.h"
#include "support/LoadedMovie.h"
#include "support/ScriptTest.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator reports what it holds (its runtime exports it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace test {
namespace {

// Bytes the program holds on the heap now.
size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Runs round once to settle what the state keeps anyway, then twice more: the
// heap may not grow by more than a small part of one leaked node per round.
template <class Round>
void ExpectNoGrowth(Round round) {
    constexpr size_t kAllowedGrowth = 64 * 1024;
    round();
    const size_t before = LiveHeapBytes();
    round();
    round();
    EXPECT_LT(LiveHeapBytes(), before + kAllowedGrowth);
}

struct Use {
    const char* code;
    const char* error;
};

class FreeLifetimes : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }
};

TEST_F(FreeLifetimes, ADetachedChildIsTheScriptsAgainAndGoesWhenDropped) {
    Ok("parent = Node()");
    ExpectNoGrowth([this] {
        Ok("for i = 1, 200 do c = Node(); parent:Attach(c); parent:Detach(c); c = nil end");
        Collect();
    });

    // Still held by the script, the detached child is usable and may join
    // another parent, which then keeps it after the script let go.
    Ok("c = Node(); parent:Attach(c); parent:Detach(c); c.Opacity.value = 7");
    EXPECT_EQ(Eval("c.Opacity.value .. ' ' .. tostring(c._parent)"), "7 nil");
    Ok("other = Node(); other:Attach(c); c = nil");
    Collect();
    EXPECT_EQ(Eval("other.Nodes[0].Opacity.value"), "7");

    // Any handle keeps it: one read from the parent's list outlives the first.
    Ok("c = other.Nodes[0]; other:Detach(c); again = swig_type(c); kept = c; c = nil");
    Collect();
    EXPECT_EQ(Eval("kept.Opacity.value"), "7");
    Ok("kept = nil");
    Collect();
}

TEST_F(FreeLifetimes, AParentTakesItsChildrenAlongAndTheirHandlesGoStale) {
    Ok("child = Node(); pos = child.Position; press = child.onPress; behaviour = Behavior()\n"
       "do local p = Node(); p:Attach(child); child:Attach(behaviour) end");
    Collect();
    const Use uses[] = {
        {"print(child._parent)", "Invalid argument 1"},
        {"return child.Position", "Invalid argument 1"},
        {"child.Opacity = Node().Opacity", "Invalid argument 1"},
        {"return pos.x", "Invalid argument 1"},
        {"press:connect(print)", "Invalid argument 1"},
        {"return child.onRelease", "Invalid argument 1"},
        {"child:Attach(Node())", "Invalid argument 1"},
        {"Node():Attach(child)", "Invalid argument 2"},
        {"return behaviour.InFrame", "Invalid argument 1"},
    };
    for (const Use& use : uses) EXPECT_EQ(Run(use.code), use.error) << use.code;
    // What needs no object still works on a stale handle.
    EXPECT_EQ(Eval("swig_type(child) .. ' ' .. tostring(child == child)"), "nuvex::Node * true");
    Ok("child, pos, press, behaviour = nil, nil, nil, nil");
    Collect();
}

TEST_F(FreeLifetimes, AListOfChildrenKeptByTheScriptGoesStaleWithThem) {
    Ok("p = Node(); p:Attach(Node()); p:Attach(Group()); nodes = p.Nodes; p = nil");
    Collect();
    EXPECT_EQ(Eval("nodes:size() .. ' ' .. swig_type(nodes[1])"), "2 nuvex::Group *");
    EXPECT_EQ(Run("return nodes[0].Position"), "Invalid argument 1");
    EXPECT_EQ(Run("Node():Attach(nodes[1])"), "Invalid argument 2");
}

#if NUVEX_SCRIPT_STACK_CHECKS
int LeavesAnExtraValue(lua_State* L) {
    return nuvex::GuardedCall(L, [L] {
        lua_pushnil(L);
        lua_pushnil(L);
        return 1;
    });
}

TEST_F(FreeLifetimes, AFunctionThatLeavesTheStackOutOfBalanceStopsTheProgram) {
    lua_register(L, "unbalanced", LeavesAnExtraValue);
    EXPECT_DEATH(Run("unbalanced(1)"), "script stack out of balance");
}
#endif

class MovieLifetimes : public LoadedMovie {};

TEST_F(MovieLifetimes, AListThatMakesAndRemovesAThousandRowsKeepsNothing) {
    Ok("list = Group(); _root:Attach(list)\n"
       "function fill() for i = 1, 1000 do local row = Group(); row.Opacity.value = i % 100; "
       "list:Attach(row) end end\n"
       "function empty() local rows = list.Nodes; for i = 0, rows:size() - 1 do list:Detach(rows[i]) end "
       "end");
    ExpectNoGrowth([this] {
        Ok("fill()");
        Frame();
        EXPECT_EQ(Eval("list.Nodes:size()"), "1000");
        Ok("empty()");
        Frame();
        Collect();
    });
    EXPECT_EQ(Eval("list.Nodes:size()"), "0");
}

// A row that leaves while the list walks its rows leaves when the walk ends;
// the collector cannot take it meanwhile, and takes it afterwards.
TEST_F(MovieLifetimes, RowsThatLeaveDuringTheListsUpdateGoOnceItIsOver) {
    Ok("list = Group(); _root:Attach(list)\n"
       "for i = 1, 3 do\n"
       "  local row = Group()\n"
       "  row.onUpdate:connect(function(self) list:Detach(self); collectgarbage(); collectgarbage() end)\n"
       "  list:Attach(row)\n"
       "end");
    Frame();
    Collect();
    EXPECT_EQ(Eval("list.Nodes:size()"), "0");
    Frame();
}

TEST_F(MovieLifetimes, HandlesKeptAcrossAClipsUnloadGoStale) {
    Ok("clip = MovieClip(); _root:Attach(clip); row = Group(); clip:Attach(row)\n"
       "kept, keptPos, keptLoad = row, row.Position, row.onLoad; row = nil");
    Frame();
    // Removed, the clip is the script's again; dropped, it goes with its row.
    Ok("_root:Detach(clip); clip = nil");
    Collect();
    const Use uses[] = {
        {"return kept.Position", "Invalid argument 1"},
        {"return keptPos.x", "Invalid argument 1"},
        {"keptLoad:connect(print)", "Invalid argument 1"},
        {"_root:Attach(kept)", "Invalid argument 2"},
    };
    for (const Use& use : uses) EXPECT_EQ(Run(use.code), use.error) << use.code;
    Frame();
}

TEST_F(MovieLifetimes, HandlesKeptInAnotherStateGoStaleWhenTheMovieEnds) {
    lua_State* outside = luaL_newstate();
    luaL_openlibs(outside);
    luaopen_nuvex(outside);
    GetScene()->GetScriptObject().SetGlobal(outside, u"scene");
    m_movie->GetMouse()->CreateScriptObject().SetGlobal(outside, u"mouse");
    m_movie->GetKeyboard()->CreateScriptObject().SetGlobal(outside, u"keyboard");
    m_movie->GetSelection()->CreateScriptObject().SetGlobal(outside, u"selection");
    ASSERT_EQ(
        nuvex::testing::RunChunk(outside,
                                 "movie = scene:GetMovie(); ns = scene.Namespace; box = ns:FindName('box')\n"
                                 "pos = box.Position; load = box.onLoad; nodes = scene.Nodes\n"
                                 "down = keyboard.onKeyDown; assert(mouse.x == 0)"),
        "");
    m_movie.reset();
    const Use uses[] = {
        {"scene:GetMovie()", "Invalid argument 1"},
        {"movie:UpdateReset()", "Invalid argument 1"},
        {"ns:FindName('box')", "Invalid argument 1"},
        {"return box.Position", "Invalid argument 1"},
        {"return pos.x", "Invalid argument 1"},
        {"load:connect(print)", "Invalid argument 1"},
        {"return nodes[0].Position", "Invalid argument 1"},
        {"return mouse.x", "Invalid argument 1"},
        {"down:connect(print)", "Invalid argument 1"},
        {"selection:GetFocus()", "Invalid argument 1"},
    };
    for (const Use& use : uses) EXPECT_EQ(nuvex::testing::RunChunk(outside, use.code), use.error) << use.code;
    lua_close(outside);
}

}  // namespace
}  // namespace test
