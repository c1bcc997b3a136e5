// The call log in a Lua state that has not loaded the contacts module.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "nuvex/swig/EngineModule.h"
#include "support/CallLogScripts.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/services/call_log/CallLogScriptModule.h"
#include "veltra/services/contacts/ContactsScriptModule.h"

namespace call_log_test {

// With false, SetUp neither preloads nor requires the contacts module, so the fixture's state
// knows the call log only.
const bool CallLogScripts::kWithContacts = false;

namespace {

std::set<std::string> Globals(lua_State* L) {
    std::set<std::string> names;
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1)) {
        // The key's type is tested first because lua_tostring turns a number key into a string in
        // place, which would confuse the next lua_next. The loop pops the value alone and leaves
        // the key for that call.
        if (lua_type(L, -2) == LUA_TSTRING) names.insert(lua_tostring(L, -2));
    }
    lua_pop(L, 1);
    return names;
}

TEST_F(CallLogScripts, RequireAddsTheConstructorsAndTheConstantsOnly) {
    // A state opened like the fixture's but without the call log; what the fixture's has beyond it
    // is what require added.
    lua_State* shell = luaL_newstate();
    luaL_openlibs(shell);
    luaopen_nuvex(shell);
    OpenCoreScriptModule(shell);
    const std::set<std::string> before = Globals(shell);
    lua_close(shell);
    const std::set<std::string> after = Globals(L);
    std::set<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    // Dropped so that the comparison holds whether or not the state has a global of this name.
    added.erase("_LOADED");
    EXPECT_EQ(added, (std::set<std::string>{"CallLogDatabase", "CallLogWhereCondition",
                                            "LibraryGeneratorCallLogContact", "CallLogWhereCondition_All",
                                            "CallLogWhereCondition_Missed", "CallLogWhereCondition_Incoming",
                                            "CallLogWhereCondition_Outgoing"}));
    Ok("assert(CallLogWhereCondition_Outgoing == 3 and CallLogWhereCondition_Missed == 1)");
    Ok("assert(require('call_log_database_svc') == 'call_log_database_svc')");
}

TEST_F(CallLogScripts, AContactIsAnObjectWithoutMethodsWithoutTheContactsModule) {
    contacts_test::AddContact({{contacts_test::ContactPropertyID::MobileTelephoneNumber, u"555 0100"}});
    Record(IOM_OUTGOING, At(5), At(9), u"555 0100");
    // "contact" is global so that a later chunk can reach it; "call" may go with its chunk.
    const char* const kContact =
        "local call = CallLogDatabase():Select(nil, nil):GetItem(0) contact = "
        "call:GetPoomContact():GetValue()";
    // Another state of the process loaded the contacts module: its contacts
    // have their methods, and this state's still have none.
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    luaopen_nuvex(other);
    OpenCoreScriptModule(other);
    luaopen_contacts_database_svc(other);
    luaopen_call_log_database_svc(other);
    // On failure luaL_dostring leaves the error message on top of the stack, where the assertion
    // reads it.
    ASSERT_EQ(luaL_dostring(other, kContact), 0) << lua_tostring(other, -1);
    ASSERT_EQ(luaL_dostring(other, "return contact:GetMobileTelephoneNumber():GetValue()"), 0)
        << lua_tostring(other, -1);
    // The string belongs to the Lua state, so it is compared before the state is closed.
    EXPECT_STREQ(lua_tostring(other, -1), "555 0100");
    lua_close(other);

    Ok(kContact);
    Ok("assert(type(contact) == 'userdata')");
    // Only the start of Lua's own message is matched, so the wording after it may vary.
    EXPECT_TRUE(Raises("contact:GetFirstName()", "attempt to"));
}

}  // namespace
}  // namespace call_log_test
