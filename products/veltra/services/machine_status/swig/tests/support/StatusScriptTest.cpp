/*
 * Readies the Lua state for status scripts and helps tests change the registry. SetUp builds on
 * the core fixture and preloads the module before requiring it. DeliverChanges first waits for the
 * notifications, then runs the jobs they queued on the UI dispatcher.
 */
#include "StatusScriptTest.h"

#include "veltra/ScriptModules.h"
#include "veltra/services/machine_status/MachineStatusScriptModule.h"

namespace status_script {

StatusScriptTest::~StatusScriptTest() {
    CThreadDispatcher::UnregisterMain();
}

void StatusScriptTest::SetUp() {
    CoreScriptTest::SetUp();
    Veltra::AddPackagePreload(L, "machine_status_svc", luaopen_machine_status_svc);
    Ok("require 'machine_status_svc'");
}

void StatusScriptTest::DeliverChanges() {
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    m_ui.RunAll();
}

void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    ASSERT_EQ(RegistrySetDWORD(root, path, name, value), S_OK);
}

DWORD GetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD missing) {
    DWORD value = 0;
    return SUCCEEDED(RegistryGetDWORD(root, path, name, &value)) ? value : missing;
}

}  // namespace status_script
