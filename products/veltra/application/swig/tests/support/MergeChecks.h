// Checks that the engine's module and the core module share one type table,
// whichever a state opens first. The including program defines
// CoreScriptTest::kEngineFirst.
#pragma once

#include "corvane/event.h"
#include "nuvex/swig/OutParam.h"
#include "support/CoreScriptTest.h"

namespace test {
namespace {

class ModuleMerge : public CoreScriptTest {};

TEST_F(ModuleMerge, SharedTypesHaveOneRecordAndTheEngineClasses) {
    EXPECT_EQ(CoreBinder::TypeOf<out_param<bool>>(), out_param<bool>::s_pvSwigType);
    EXPECT_EQ(CoreBinder::TypeOf<corvane::detail::ILuaEvent>(), nuvex::swig::g_pvLuaEventSwigType);
    // The event a core method hands out is the engine's class.
    Ok("e = store:GetValueChangedEvent(Lifetime_Application, 'volume')");
    EXPECT_EQ(Eval("getmetatable(e)['.type']"), "ILuaEvent");
}

TEST_F(ModuleMerge, EventsFromCoreObjectsAcceptConnect) {
    Ok("seen = 0 "
       "store:GetValueChangedEvent(Lifetime_Application, 'volume'):connect(function() seen = seen + 1 end) "
       "store:SetIntValue(Lifetime_Application, 'volume', 7)");
    EXPECT_EQ(Eval("seen"), "1");
    Ok("t = timer(1) t.OnElapsed:connect(function() end) t:Stop()");
}

TEST_F(ModuleMerge, OutParamBoolAnswersThroughEitherModulesClass) {
    corvane::event<void(out_param<bool>)> ask;
    // Whichever module opened last gave the shared type its class; a nil
    // object is refused.
    Ok("function answer(p) p.value = true kept = p ok, err = pcall(p.get, nil) end");
    lua_getglobal(L, "answer");
    ask.connect(corvane::LuaObjectRef(corvane::LuaObjectTable::GetAnchor(L, -1)));
    lua_pop(L, 1);
    bool handled = false;
    ask.Fire(out_param<bool>(&handled));
    EXPECT_TRUE(handled);
    EXPECT_EQ(Eval("err"), "Invalid argument 1");
    EXPECT_EQ(Run("kept:set(false)"), "Invalid argument 1");
}

TEST_F(ModuleMerge, AnotherStateInTheOtherOrderSharesTheRecords) {
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    OpenModules(other, !kEngineFirst);
    SetGlobalObject(other, "store", &m_store);
    EXPECT_EQ(nuvex::testing::RunChunk(other,
                                       "store:GetValueChangedEvent(Lifetime_Application, 'x'):connect(print) "
                                       "assert(getmetatable(Time())['.type'] == 'Time')"),
              "");
    lua_close(other);
}

}  // namespace
}  // namespace test
