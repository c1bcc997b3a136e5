// A Lua state as the shell's root movie makes it (the engine's and the core
// module open) with "machine_status_svc" required, on a fresh device root
// with a UI-thread dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvane/ThreadDispatcher.h"
#include "platform/broker.h"
#include "platform/device.h"
#include "support/CoreScriptTest.h"

namespace status_script {

class StatusScriptTest : public test::CoreScriptTest {
protected:
    StatusScriptTest() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~StatusScriptTest() override;

    void SetUp() override;

    // Runs the UI-thread jobs of every registry change reported so far.
    void DeliverChanges();

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
};

void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value);
// The stored DWORD, or `missing` when it cannot be read.
DWORD GetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD missing = 0xDEADBEEF);

}  // namespace status_script
