// A Lua state as a page's scene makes it (the engine's module, then the core
// module) with "messaging_svc" required, over a fresh device root with the
// stores "SMS" and "Work", the UI thread's dispatcher, a contact database
// and the log "Messaging" as the global `log`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "support/ListHost.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/testing/RecordingLog.h"

namespace messaging_script {

class TestHost : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return reinterpret_cast<HWND>(uintptr_t{0x4d41}); }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const Bstrlib::BString&) override {
        return nullptr;
    }
};

class MessagingScriptTest : public nuvex::testing::ListWorld {
protected:
    void SetUp() override;
    void TearDown() override;

    // Times in whole minutes after a fixed day.
    static FILETIME Minute(int minute);
    // A text into the inbox of "SMS" from the number, or into its Sent
    // Items to it.
    static std::string Received(const char16_t* from, const char16_t* text, int minute);
    static std::string Sent(const char16_t* to, const char16_t* text, int minute);

    // Runs the UI thread's jobs and timers until the Lua expression is true
    // (false after 5 s).
    bool RunUntil(const std::string& expression);

    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
    TestHost m_serviceHost;
    veltra::testing::RecordingLog m_log{u"Messaging"};
};

}  // namespace messaging_script
