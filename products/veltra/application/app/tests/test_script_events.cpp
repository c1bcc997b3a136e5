// What Lua handlers of the shell's events receive, in a Lua state of the
// loaded root package (which has the engine's script classes).
#include <gtest/gtest.h>

#include <string>

#include "corvane/event.h"
#include "nuvex/MovieClip.h"
#include "support/AppFixture.h"
#include "veltra/Navigation.h"

namespace Veltra::testing {
namespace {

using corvane::LuaObjectRef;
using corvane::LuaObjectTable;

// Fires shell events from C++ into Lua handlers and compares what the handlers saw, written out as
// text, with the expected text. SetUp launches the Application on two written packages, takes the
// Lua state of the movie's active scene and defines the handlers there, so nothing can run Lua
// before it. Receive connects one handler at a time, fires the event and reads the handler's
// result through Got. The handlers and Got share the Lua global "got", which Got clears so that
// one result cannot pass for the next.
class ScriptEventsTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        ASSERT_TRUE(WriteRootPackage(u"\\Windows\\ui\\Pages.nx"));
        ASSERT_TRUE(
            WriteUtf16File(u"\\Windows\\veltra.xml", ConfigurationText("ui\\Root.nx", "ui\\Pages.nx")));
        App().Launch();
        App().UpdateAndRender(true);
        L = App().GetMovie()->GetActiveScene()->GetLuaState();
        ASSERT_NE(L, nullptr);
        // Numbers and booleans are described by value and everything else by type name, so 3 and
        // true give "3,true" while an object gives "userdata". select('#', ...) also counts nil
        // arguments, which a table length could lose.
        Run(R"(
            function describe(...)
              local t = {}
              for i = 1, select('#', ...) do
                local v = select(i, ...)
                t[#t + 1] = (type(v) == 'number' or type(v) == 'boolean') and tostring(v) or type(v)
              end
              return table.concat(t, ',')
            end
            function plain(...) got = describe(...) end
            self_value = {}
            function with_self(self, ...) got = (self == self_value and 'self;' or 'other;') .. describe(...) end
        )");
    }

    // A failed assertion returns only from Run, not from the test that called it. The failing
    // chunk leaves its message on top of the Lua stack, where the output takes it from.
    void Run(const char* source) { ASSERT_EQ(luaL_dostring(L, source), 0) << lua_tostring(L, -1); }
    LuaObjectRef Global(const char* name) {
        lua_getglobal(L, name);
        LuaObjectRef ref(LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        return ref;
    }
    // "(none)" means that no handler ran, which differs from "", the result of a handler called
    // without arguments. The text is copied before the pop, after which Lua may free the string.
    std::string Got() {
        lua_getglobal(L, "got");
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(none)";
        lua_pop(L, 1);
        Run("got = nil");
        return text;
    }
    // Fires through a plain and a self handler, each alone.
    template <class Event, class... A>
    std::pair<std::string, std::string> Receive(Event& e, A... args) {
        // The plain handler is disconnected before the second one is connected, as both write the
        // same global and would overwrite each other's result.
        e.connect(Global("plain"));
        e.Fire(args...);
        e.disconnect(Global("plain"));
        const std::string plain = Got();
        e.connect(Global("with_self"), Global("self_value"));
        e.Fire(args...);
        e.disconnect(Global("with_self"), Global("self_value"));
        return {plain, Got()};
    }

    lua_State* L = nullptr;
};

void Claim(bool* handled) {
    *handled = true;
}
void ClaimButton(unsigned int, bool* handled) {
    *handled = true;
}

TEST_F(ScriptEventsTest, HandlersReceiveTheArgumentsInTheirScriptForm) {
    Navigation* nav = App().GetNavigation();
    EXPECT_EQ(Receive(nav->OnTitleChanged), std::make_pair(std::string(""), std::string("self;")));
    EXPECT_EQ(Receive(nav->OnNavigate, 7u), std::make_pair(std::string("7"), std::string("self;7")));

    bool flag = false;
    corvane::event<void(bool*)> swipe;
    // The handler gets the value behind the pointer, not the pointer itself, which describe would
    // show as a type name.
    EXPECT_EQ(Receive(swipe, &flag).first, "false");
    // A native handler that claims the swipe comes first: scripts see true,
    // and cannot change it.
    swipe.Connect(&Claim);
    EXPECT_EQ(Receive(swipe, &flag), std::make_pair(std::string("true"), std::string("self;true")));

    corvane::event<void(unsigned int, bool*)> button;
    // Claim left the flag true; without the reset, "3,true" would not prove that ClaimButton ran
    // before the script.
    flag = false;
    button.Connect(&ClaimButton);
    EXPECT_EQ(Receive(button, 3u, &flag).first, "3,true");

    corvane::event<void(int, int, int)> swipeComplete;
    EXPECT_EQ(Receive(swipeComplete, -1, 2, 300).second, "self;-1,2,300");

    bool handled = false;
    {
        // Wrapped in out_param, the flag reaches the script as an object it can write to, unlike
        // the bare bool pointers above.
        const out_param<bool> slot(&handled);
        EXPECT_EQ(Receive(nav->OnNavigateHome, slot).first, "userdata");
    }
}

TEST_F(ScriptEventsTest, TheHomeFlagIsSetThroughItsObjectAndUnusableOnceKept) {
    Navigation* nav = App().GetNavigation();
    // The Lua text holds two statements: the first keeps the object in a global beyond the call,
    // the second claims the event.
    Run("function claim(h) kept = h h.value = true end");
    nav->OnNavigateHome.connect(Global("claim"));
    Request* before = nav->GetCurrentRequest();
    nav->NavigateHome();
    EXPECT_EQ(nav->GetCurrentRequest(), before);  // claimed: nothing happened
    // Reading the kept object after the event has ended must raise a Lua error. The message stays
    // on the stack for the next check and is popped after it.
    EXPECT_NE(luaL_dostring(L, "return kept.value"), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("Invalid argument 1"), std::string::npos);
    lua_pop(L, 1);
    EXPECT_NE(luaL_dostring(L, "kept.value = false"), 0);
    lua_pop(L, 1);
}

}  // namespace
}  // namespace Veltra::testing
