// A Lua state as the shell makes them (the engine's module, the core module
// and the service modules' preload rows) with "weather_svc" required, the
// store and a log as the globals "store" and "log", the program's catalogue
// of cities open, and the weather services pointed at a feed server. The
// test runs the UI thread's jobs itself.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <lua.hpp>
#include <string>

#include "corvane/PathUtils.h"
#include "corvane/ThreadDispatcher.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/device.h"
#include "support/FeedFixtures.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/ScriptModules.h"
#include "veltra/services/weather/CitiesDatabase.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/Wait.h"

namespace weather_test {

class WeatherScriptTest : public nuvex::testing::LuaChunks<> {
protected:
    static void SetUpTestSuite() {
        std::ifstream in(VELTRA_CITIES_CATALOGUE, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << VELTRA_CITIES_CATALOGUE;
        const Bstrlib::BString path = Veltra::Services::Weather::CitiesDatabase::GetPath();
        ASSERT_TRUE(CreateDirectoryRecursive(path));
        ASSERT_TRUE(platform::WriteDeviceFile(path.View(), bytes));
        Veltra::Services::Weather::CitiesDatabase().Open();
    }

    void SetUp() override {
        CThreadDispatcher::RegisterMain(&m_ui);
        TheLog().lines.clear();
        UseFeed(m_feed.Template());
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        Veltra::swig::CoreBinder::Push(L, &TheStore());
        lua_setglobal(L, "store");
        Veltra::swig::CoreBinder::Push(L, TheLog().Log().get());
        lua_setglobal(L, "log");
        Ok("weather_svc_name = require 'weather_svc'");
    }

    void TearDown() override {
        lua_close(L);
        L = nullptr;
        UseFeed("");
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    // Runs the UI thread's jobs until the Lua expression is true.
    bool PumpUntil(const std::string& condition) {
        return veltra::testing::PumpUntil(
            m_ui, [&] { return Eval(condition) == "true"; }, veltra::testing::kHangBound);
    }
    // Runs the jobs that come within the time.
    void PumpFor(std::chrono::milliseconds time) {
        veltra::testing::PumpUntil(
            m_ui, [] { return false; }, time);
    }

    CThreadDispatcher m_ui;
    FeedServer m_feed;
};

}  // namespace weather_test
