/*
 * Runs Lua chunks in the states of a root movie and checks what scripts see of the Application:
 * its global, the service modules, the store and the window's visibility. SetUp installs a state
 * hook before it creates the movie; the hook opens the modules and records each new state, and the
 * tests then run chunks in the first state or in all of them. RunChunk answers an empty string on
 * success and the error text otherwise, which is why most expectations compare with "". Globals
 * set by one chunk are still there for the next chunk in the same state.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>

#include "nuvex/Movie.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "support/AppFixture.h"
#include "veltra/Application.h"
#include "veltra/ScriptModules.h"

namespace {

using nuvex::testing::RunChunk;
using Veltra::Application;

// The root movie's states, registered the way the program registers them.
class ApplicationBindings : public Veltra::testing::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(Veltra::testing::WriteRootPackage(u"\\Windows\\ui\\Root.nx"));
        // The hook captures nothing and finds this fixture's list through the static pointer, so
        // the pointer must be set before CreateMovie makes the first state.
        s_states = &m_states;
        // Without a stage the movie has no platform to open the engine's
        // module: the hook opens it first, as the platform would.
        Application::SetScriptStateHook([](lua_State* L) {
            // Opening the module may leave values on the stack; restoring the top hands the state
            // on as it came.
            const int top = lua_gettop(L);
            luaopen_nuvex(L);
            lua_settop(L, top);
            Veltra::RegisterShellScriptState(L);
            s_states->push_back(L);
        });
        ASSERT_TRUE(App().CreateMovie(corvane::URL(u"ui\\Root.nx"), false, m_movie));
        // With no state recorded, front() would be undefined and the loops over m_states would
        // pass without checking anything.
        ASSERT_FALSE(m_states.empty());
    }
    void TearDown() override {
        // Lets the movie go before the base fixture shuts down; as a plain member it would
        // otherwise live until the fixture itself is destroyed.
        m_movie.reset();
        AppTest::TearDown();
    }

    std::shared_ptr<nuvex::Movie> m_movie;
    std::vector<lua_State*> m_states;
    static inline std::vector<lua_State*>* s_states = nullptr;
};

TEST_F(ApplicationBindings, EveryStateHasTheModuleAndItsOwnApplicationGlobal) {
    for (lua_State* L : m_states) {
        // Each chunk ends by dropping its global and collecting, so every later state also proves
        // that the collection in an earlier one did not destroy the shared Application.
        EXPECT_EQ(RunChunk(L,
                           "assert(Lifetime_Permanent == 1 and type(NumberUtilities_GetDigit) == 'function' "
                           "and type(XmlDocument_Create) == 'function' and NavigatorMode_Wheel == 4) "
                           "assert(swig_type(_application) == 'Veltra::Application *') "
                           "assert(_application == Application_Instance() and "
                           "       Application_Instance() == Application_Instance()) "
                           "_application = nil collectgarbage() collectgarbage()"),
                  "");
    }
    // Collecting the globals left the Application alive and reachable.
    ASSERT_TRUE(Application::HasInstance());
    // The loop cleared _application in this state, so the object has to be reached through
    // Application_Instance().
    EXPECT_EQ(RunChunk(m_states.front(), "assert(Application_Instance():GetVisibility() == false)"), "");
}

// The service modules are preload rows: every state of the root movie opens
// each by name.
TEST_F(ApplicationBindings, RequireFindsTheServiceModules) {
    // The first assertion shows that the class is absent until require opens the module; require
    // itself returns the module's name.
    EXPECT_EQ(RunChunk(m_states.front(),
                       "assert(AccuWeather == nil) "
                       "assert(require 'weather_svc' == 'weather_svc') "
                       "assert(type(AccuWeather) == 'function' and Condition_Fog == 11)"),
              "");
    // The loop stops at a null name, so an empty table would let it pass without a single check.
    ASSERT_NE(Veltra::kServiceModules[0].name, nullptr);
    for (lua_State* L : m_states)
        for (const Veltra::ServiceModule* module = Veltra::kServiceModules; module->name; ++module)
            EXPECT_EQ(RunChunk(L, std::string("assert(require('") + module->name + "') ~= nil)"), "")
                << module->name;
}

TEST_F(ApplicationBindings, StoreIsReadOnlyAndCounted) {
    lua_State* L = m_states.front();
    // The text is written through the Store attribute and read through GetStore(), which shows
    // that both handles lead to one store. An integer never set reads as 0.
    EXPECT_EQ(
        RunChunk(L,
                 "s = _application.Store assert(s:GetIntValue(Lifetime_Application, 'unset') == 0) "
                 "s:SetStringValue(Lifetime_Application, 'who', 'ana') "
                 "assert(_application:GetStore():GetStringValue(Lifetime_Application, 'who') == 'ana')"),
        "");
    EXPECT_NE(RunChunk(L, "_application.Store = 1").find("Attempt to set immutable variable: Store"),
              std::string::npos);
    EXPECT_EQ(RunChunk(L,
                       "log = _application:GetScopedLog('pages') assert(swig_type(log) ~= nil) "
                       "log = nil s = nil collectgarbage()"),
              "");
    // Called with a dot, the method takes nil as its object, which counts as argument 1.
    EXPECT_EQ(RunChunk(L, "_application.GetStore(nil)"), "Invalid argument 1");
    EXPECT_EQ(RunChunk(L, "_application.GetScopedLog(_application)"), "");  // nil category reads ""
}

TEST_F(ApplicationBindings, VisibilityMinimisesOrShowsTheWindow) {
    lua_State* L = m_states.front();
    EXPECT_EQ(RunChunk(L, "_application.Visibility = false"), "");
    EXPECT_TRUE(IsIconic(m_hWnd));
    EXPECT_EQ(RunChunk(L, "_application:SetVisibility(true)"), "");
    EXPECT_FALSE(IsIconic(m_hWnd));
    EXPECT_EQ(GetForegroundWindow(), m_hWnd);
    EXPECT_EQ(RunChunk(L, "n = 0 _application.OnVisibilityChanged:connect(function() n = n + 1 end)"), "");
    // The window is already shown at this point, yet the call still fires the event, and exactly
    // once: n goes from 0 to 1.
    App().SetVisibility(true);
    EXPECT_EQ(RunChunk(L, "assert(n == 1)"), "");
}

}  // namespace
