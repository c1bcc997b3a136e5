/*
 * Drives the dashel_bootstrap_svc module from Lua chunks, as a script would use it. The fixture
 * builds a state, registers the script modules and requires this one; the tests then check the
 * globals and a fresh service, and run one exchange against a local HTTP server. Events arrive
 * through m_ui, so a test that waits for one has to pump that dispatcher.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/radio.h"
#include "veltra/ScriptModules.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/HttpTestServer.h"
#include "veltra/testing/Wait.h"

namespace {

using veltra::testing::Reply;

// A Lua state as the shell makes them, with dashel_bootstrap_svc required, on
// a phone without the radio library.
class DashelModule : public nuvex::testing::LuaChunks<> {
protected:
    // The dispatcher is registered before a script can create a service, and the engine's module
    // is opened before the require, since this module uses its event class.
    void SetUp() override {
        platform::SetRadioLibraryPresent(false);
        CThreadDispatcher::RegisterMain(&m_ui);
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        Ok("name = require 'dashel_bootstrap_svc'");
    }
    // Closing the state collects the services still held by scripts. Jobs left in the queue are
    // then run while the dispatcher is still registered.
    void TearDown() override {
        lua_close(L);
        L = nullptr;
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    CThreadDispatcher m_ui;
};

TEST_F(DashelModule, OpensTheClassAndTheStatusConstantsIntoTheGlobals) {
    EXPECT_EQ(Eval("name"), "dashel_bootstrap_svc");
    for (const char* name : {"CDashelBootstrap", "swig_type", "swig_equals", "swig_disown"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "function") << name;
    const char* const names[] = {"Idle",     "Connecting",      "Connected",   "SendingRequest",
                                 "Redirect", "ReceiveResponse", "Closed",      "Unknown",
                                 "Error",    "Completed",       "Disconnected"};
    // The position in names is the expected value, so reordering the enumeration fails here.
    for (int value = 0; value < 11; ++value)
        EXPECT_EQ(Eval(std::string("DashelBootstrapStatus_") + names[value]), std::to_string(value)) << value;

    Ok("service = CDashelBootstrap(nil)");
    // The path passes through two levels of escapes: four backslashes in C++ are two in the Lua
    // source and one in the string, giving \nowhere.txt. No such file exists, which counts as out
    // of date.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"service:GetStatus()", "0"},
        {"service:GetMEID()", ""},
        {"service:GetMSISDN()", ""},
        {"service:GetNAI()", ""},
        {"service:GetRedirectURL()", ":80/"},
        {"service:IsOnline()", "false"},
        {"service:IsUpdated('\\\\nowhere.txt')", "true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
    // Called with a dot, so nil takes the place of the service as argument 1.
    EXPECT_EQ(Run("service.GetStatus(nil)"), "Invalid argument 1");
    EXPECT_EQ(Run("CDashelBootstrap(service)"), "Invalid argument 1");
    EXPECT_NE(Run("service.OnStatus = nil").find("immutable"), std::string::npos);
}

TEST_F(DashelModule, HandlersHearTheExchangeAndEventsGoWithTheirService) {
    veltra::testing::HttpTestServer server;
    server.Route("/register", Reply(500, "no"));
    // The time-out is deliberately fractional: the binding has to accept a Lua number that is not
    // whole.
    Ok("statuses = '' completion = nil "
       "service = CDashelBootstrap(nil) "
       "service.OnStatus:connect(function(s) statuses = statuses .. s .. ',' end) "
       "service.OnCompletion:connect(function(text) completion = text end) "
       "service:SetTimeout(5000.7) "
       "service:Start('" +
       server.Url("/register") + "')");
    ASSERT_TRUE(veltra::testing::PumpUntil(
        m_ui, [&] { return Eval("completion") != "nil"; }, veltra::testing::kHangBound));
    // A 500 still completes with "Closed". The error shows only as status 8 on the way, and the
    // stored status ends at 9, Completed.
    EXPECT_EQ(Eval("completion"), "Closed");
    EXPECT_NE(Eval("statuses").find("8,"), std::string::npos) << Eval("statuses");
    EXPECT_EQ(Eval("service:GetStatus()"), "9");
    EXPECT_EQ(server.Requests()[0].body, "MEID=&MSISDN=&NAI=");

    // A handle to an event kept after its service was collected is refused.
    Ok("event = service.OnCompletion service = nil");
    // The event handle does not keep its service alive, so the collection destroys the service
    // while the script still holds the handle.
    Collect();
    EXPECT_EQ(Run("event:connect(function() end)"), "Invalid argument 1");
}

}  // namespace
