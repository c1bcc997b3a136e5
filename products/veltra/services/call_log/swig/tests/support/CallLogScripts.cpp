/*
 * Gives each script test a Lua state of its own over an emptied call log and closes it afterwards.
 * The engine's and the core module are opened directly, while the service modules are preloaded
 * and then required, as a script would load them.
 */
#include "support/CallLogScripts.h"

#include "nuvex/swig/EngineModule.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/ScriptModules.h"
#include "veltra/services/call_log/CallLogScriptModule.h"
#include "veltra/services/contacts/ContactsScriptModule.h"

namespace call_log_test {

void CallLogScripts::SetUp() {
    CallLogTest::SetUp();
    L = luaL_newstate();
    luaL_openlibs(L);
    luaopen_nuvex(L);
    OpenCoreScriptModule(L);
    Veltra::AddPackagePreload(L, "call_log_database_svc", luaopen_call_log_database_svc);
    if (kWithContacts) Veltra::AddPackagePreload(L, "contacts_database_svc", luaopen_contacts_database_svc);
    Ok("require 'call_log_database_svc'");
    if (kWithContacts) Ok("require 'contacts_database_svc'");
}

void CallLogScripts::TearDown() {
    lua_close(L);
    L = nullptr;
}

bool CallLogScripts::Raises(const std::string& code, const std::string& text) const {
    // The text may stand anywhere in the error, so position prefixes do no harm.
    const std::string error = Run(code);
    EXPECT_NE(error.find(text), std::string::npos) << "in: " << code << "\nraised: " << error;
    return error.find(text) != std::string::npos;
}

}  // namespace call_log_test
