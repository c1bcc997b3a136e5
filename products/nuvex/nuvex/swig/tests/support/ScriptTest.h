// A fixture with a fresh Lua state and small helpers to run script text.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

namespace test {

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the chunk in a protected call: "" on success, else the error value
    // as text ("<nil>" when the error value is nil).
    std::string Run(const std::string& code);
    // Runs the chunk and expects it to succeed.
    void Ok(const std::string& code);
    // The value of one expression, as Lua's tostring writes it.
    std::string Eval(const std::string& expression);
    // Two full collections: a dependent's owner goes in the second.
    void Collect();

    lua_State* L = nullptr;
};

}  // namespace test
