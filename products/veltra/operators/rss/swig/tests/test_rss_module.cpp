// The RSSReader_svc module as the home screen's scripts use it.
#include <gtest/gtest.h>

#include <memory>

#include "nuvex/swig/Runtime.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "support/StatusScriptTest.h"
#include "veltra/ScriptModules.h"
#include "veltra/operators/rss/RSSReader.h"
#include "veltra/operators/rss/RSSReaderScriptModule.h"

const bool test::CoreScriptTest::kEngineFirst = true;

namespace {

using status_script::SetDword;

constexpr const char16_t* kSettingsKey = u"Software\\NTQ\\Tickwise";

class TickerScript : public status_script::StatusScriptTest {
protected:
    void SetUp() override {
        StatusScriptTest::SetUp();
        // The preload has to be registered before the require below, which finds the module's
        // opener there and not in a library file.
        Veltra::AddPackagePreload(L, "RSSReader_svc", luaopen_RSSReader_svc);
        Ok("require 'RSSReader_svc'");
    }
};

TEST_F(TickerScript, EveryTickerHasTheSameFace) {
    // The value is 2 and not 1, so reading true below also shows that the number is turned into a
    // boolean.
    SetDword(HKEY_CURRENT_USER, kSettingsKey, u"EnableOnHomeScreen", 2);
    for (const char* cls : {"RSSReader_API_KXTC", "RSSReader_API_PLQ", "RSSReader_Registry"}) {
        Ok(std::string("t = ") + cls + "()");
        EXPECT_EQ(Eval("t.EnableRSS.Value"), "true") << cls;
        EXPECT_EQ(Eval("swig_type(t.onMessageInfoChange)"), "corvane::detail::ILuaEvent *") << cls;
        EXPECT_EQ(Run("t.EnableRSS = 1"), "Attempt to set immutable variable: EnableRSS") << cls;
        EXPECT_EQ(Run("t.onMessageInfoChange = nil"),
                  "Attempt to set immutable variable: onMessageInfoChange")
            << cls;
        // The dot call passes nil where t:Start() would pass the ticker, so the wrapper has to
        // refuse its first argument.
        EXPECT_EQ(Run("t.Start(nil)"), "Invalid argument 1") << cls;
        Ok("t:Stop() t = nil");
    }
    EXPECT_EQ(Eval("RSSInfo"), "nil");
}

TEST_F(TickerScript, HandlersGetTheItemWhichGoesWithItsTicker) {
    // The trailing space matters: the item's description is Title and Description joined with
    // nothing between them.
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, kSettingsKey, u"Title", u"Storm "), S_OK);
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, kSettingsKey, u"Description", u"warning"), S_OK);
    Ok("t = RSSReader_Registry() t.onMessageInfoChange:connect(function(info) got = info end) "
       "assert(t:Init()) t:Start()");
    // Init ran before Start, so it read the item without raising the event. The change of Id is
    // what brings the item to the handler and sets got.
    SetDword(HKEY_CURRENT_USER, kSettingsKey, u"Id", 1);
    DeliverChanges();
    EXPECT_EQ(Eval("got.strDescription"), "Storm warning");
    EXPECT_EQ(Eval("swig_type(got)"), "NTQ::Services::RSSReader::RSSInfo *");
    // The speed is a whole number, so 2.75 is stored as 2 and the joined text becomes 2Mine.
    Ok("got.nScrollSpeed = 2.75 got.strTitle = 'Mine'");
    EXPECT_EQ(Eval("got.nScrollSpeed .. got.strTitle"), "2Mine");

    // The item keeps its ticker while a script holds it.
    Ok("t = nil");
    // Without a forced collection the ticker could still be alive merely because Lua had not freed
    // it yet.
    Collect();
    EXPECT_EQ(Eval("got.strDescription"), "Storm warning");
}

// Once native code has destroyed a ticker, its item is stale and never read.
TEST_F(TickerScript, AnItemOutlivesItsTickerOnlyAsAStaleHandle) {
    using Ticker = Veltra::Operators::RSS::RSSReaderBase<Veltra::Operators::RSS::RSSReader_Registry>;
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, kSettingsKey, u"Title", u"Storm"), S_OK);
    auto native = std::make_unique<Ticker>();
    swig_module_info* module = SWIG_Lua_GetModule(L);
    swig_type_info* type = SWIG_TypeQueryModule(
        module, module,
        "NTQ::Services::RSSReader::RSSReaderBase< NTQ::Services::RSSReader::RSSReader_Registry > *");
    ASSERT_NE(type, nullptr);
    // The last 0 leaves ownership with the unique_ptr; if Lua owned the ticker too, it would be
    // deleted twice.
    SWIG_Lua_NewPointerObj(L, native.get(), type, 0);
    lua_setglobal(L, "t");
    Ok("t.onMessageInfoChange:connect(function(info) got = info end) enabled = t.EnableRSS");
    // Started first, the ticker raises its event from within Init, so got is set without a change
    // of Id.
    native->Start();
    ASSERT_TRUE(native->Init());
    EXPECT_EQ(Eval("got.strDescription"), "Storm");
    native.reset();
    EXPECT_EQ(Run("return got.strTitle"), "Invalid argument 1");
    EXPECT_EQ(Run("got.IsRed = 1"), "Invalid argument 1");
    EXPECT_EQ(Run("return enabled.Value"), "Invalid argument 1");
}

}  // namespace
