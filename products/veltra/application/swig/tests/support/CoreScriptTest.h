// A Lua state with the engine's module and the core module open, in the
// order the including program chooses (the type merge happens once per
// process, so each order needs a program of its own), and a settings store
// the scripts reach as "store".
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/services/machine_status/Store.h"

namespace test {

using Veltra::swig::CoreBinder;

inline void OpenModules(lua_State* L, bool engineFirst) {
    if (engineFirst) {
        luaopen_nuvex(L);
        OpenCoreScriptModule(L);
    } else {
        OpenCoreScriptModule(L);
        luaopen_nuvex(L);
    }
}

// Sets the global name to a borrowed handle of the object.
template <class T>
void SetGlobalObject(lua_State* L, const char* name, T* object) {
    CoreBinder::Push(L, object);
    lua_setglobal(L, name);
}

class CoreScriptTest : public nuvex::testing::LuaChunks<> {
protected:
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        OpenModules(L, kEngineFirst);
        SetGlobalObject(L, "store", &m_store);
    }
    void TearDown() override {
        lua_close(L);
        L = nullptr;
    }

    static const bool kEngineFirst;
    Veltra::Services::MachineStatus::Store m_store;
};

}  // namespace test
