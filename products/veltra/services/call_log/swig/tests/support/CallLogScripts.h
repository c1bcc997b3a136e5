// A Lua state as the shell's root movie makes it (the engine's and the core
// module open, the service modules preloaded) over the call-log tests'
// ground; "call_log_database_svc" is required, and "contacts_database_svc" too
// unless the program leaves the contacts module out.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "nuvex/testing/LuaChunks.h"
#include "support/CallLogTest.h"

namespace call_log_test {

class CallLogScripts : public nuvex::testing::LuaChunks<CallLogTest> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Whether running the code fails with an error containing the text.
    bool Raises(const std::string& code, const std::string& text) const;

    static const bool kWithContacts;
};

}  // namespace call_log_test
