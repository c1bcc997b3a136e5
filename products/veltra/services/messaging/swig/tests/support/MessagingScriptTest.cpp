/*
 * Builds and dismantles the world in which the messaging module's script tests run. SetUp creates
 * the simulated message stores, registers the UI thread's dispatcher and the service host, and
 * then prepares the Lua state; TearDown goes the other way, with script objects released first.
 * Received and Sent put SMS texts into the simulated store, and RunUntil drives the clock, window
 * messages and queued jobs until a script sees their effect.
 */
#include "support/MessagingScriptTest.h"

#include <chrono>
#include <thread>

#include "nuvex/swig/Runtime.h"
#include "veltra/CoreScriptModule.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/messaging/MessagingScriptModule.h"
#include "veltra/testing/Wait.h"

namespace messaging_script {

void MessagingScriptTest::SetUp() {
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS", u"SMS"));
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
    CThreadDispatcher::RegisterMain(&m_ui);
    Veltra::Services::Host::ServiceHost::Set(&m_serviceHost);
    ListWorld::SetUp();
    OpenCoreScriptModule(L);
    Veltra::swig::CoreBinder::Push(L, m_log.Log().get());
    lua_setglobal(L, "log");
    corvane::SwigScriptObject{nuvex::Movie::s_pvSwigType, GetMovie(), 0}.SetGlobal(L, u"movie");
    // The opener is only registered here; it runs when a test calls require. lua_setfield takes
    // the function off the stack, and the final pop removes preload and package.
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "preload");
    lua_pushcfunction(L, luaopen_messaging_svc);
    lua_setfield(L, -2, "messaging_svc");
    lua_pop(L, 2);
}

void MessagingScriptTest::TearDown() {
    // TearDown also runs after a failed assertion in SetUp, when there may be no Lua state yet.
    if (L) {
        // Script objects have to go while the dispatcher and the service host are still
        // registered. Setting existing fields to nil during pairs is allowed in Lua.
        Ok("for k, v in pairs(_G) do if type(v) == 'userdata' and k ~= 'log' and k ~= 'movie' then _G[k] = "
           "nil end end");
        Collect();
    }
    ListWorld::TearDown();
    Veltra::Services::Contacts::PoomDatabase::Destroy();
    Veltra::Services::Host::ServiceHost::Set(nullptr);
    CThreadDispatcher::UnregisterMain();
}

FILETIME MessagingScriptTest::Minute(int minute) {
    // A FILETIME counts steps of 100 ns, so a minute is 60 * 10,000,000 = 600,000,000 of them.
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

std::string MessagingScriptTest::Received(const char16_t* from, const char16_t* text, int minute) {
    platform::mapi::IncomingMessage message;
    message.messageClass = u"IPM.SMStext";
    message.senderName = from;
    message.senderAddress = from;
    message.subject = text;
    message.deliveryTime = Minute(minute);
    return platform::mapi::DeliverMessage(u"SMS", message, platform::mapi::FolderKind::Inbox);
}

std::string MessagingScriptTest::Sent(const char16_t* to, const char16_t* text, int minute) {
    platform::mapi::IncomingMessage message;
    message.messageClass = u"IPM.SMStext";
    message.senderName = u"Me";
    message.subject = text;
    message.deliveryTime = Minute(minute);
    message.recipients = {{MAPI_TO, to, to, u"SMS"}};
    return platform::mapi::DeliverMessage(u"SMS", message, platform::mapi::FolderKind::SentItems);
}

bool MessagingScriptTest::RunUntil(const std::string& expression) {
    const auto end = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
    for (;;) {
        m_clock.Advance(100);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        m_ui.RunAll();
        // Compares the text of the result, so the expression must yield a boolean. It is evaluated
        // before the time check, hence at least once.
        if (Eval(expression) == "true") return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace messaging_script
