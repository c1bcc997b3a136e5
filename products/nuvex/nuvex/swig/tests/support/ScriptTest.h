// A fixture with a fresh Lua state and small helpers to run script text.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include "nuvex/testing/LuaChunks.h"

namespace test {

class ScriptTest : public nuvex::testing::LuaChunks<> {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace test
