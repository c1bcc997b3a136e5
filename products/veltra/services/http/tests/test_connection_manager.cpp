/*
 * Checks how connections are chosen, reported and retried on a simulated device: which
 * destinations are tried, which proxies are accepted, which status messages are believed and how a
 * trial of the opposite proxy choice ends. A test sets destinations and URL rules, Connect creates
 * a connection that records its reports, Settled pumps until the last report is final, and then
 * the logged calls, the proxy or the registry setting are compared. Destinations, call log and
 * registry live outside the managers, so they have to be set before connecting.
 */
#include <gtest/gtest.h>

#include <thread>

#include "corvane/RegistryKey.h"
#include "platform/connmgr.h"
#include "platform/testing/DeviceProcess.h"
#include "support/HttpTest.h"
#include "veltra/services/http/ConnectionManager.h"
#include "veltra/services/machine_status/Store.h"

namespace test {
namespace {

// A connection and every report it made.
struct Watched {
    boost::intrusive_ptr<IConnection> connection;
    // Shared with the callback, which holds its own reference, so the vector stays valid when this
    // struct is copied or destroyed before the last report.
    std::shared_ptr<std::vector<int>> reports = std::make_shared<std::vector<int>>();
};

class ConnectionManagerTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        m_manager = std::make_unique<ConnectionManager>(kFastWaits);
    }
    void TearDown() override {
        m_manager.reset();
        HttpTest::TearDown();
    }

    Watched Connect(const char16_t* url) {
        Watched watched;
        watched.connection = m_manager->CreateConnection(url);
        auto reports = watched.reports;
        watched.connection->AddStatusCallback(
            [reports](ConnectionStatus::Value status) { reports->push_back(status); });
        return watched;
    }
    // Looks at the last report only: {Connecting} goes on pumping, {Connecting, Connected} ends
    // it. The vector has no lock, so the callbacks and this check have to run on the same thread.
    bool Settled(const Watched& watched) {
        return Pump([&] {
            return !watched.reports->empty() && (watched.reports->back() == ConnectionStatus::Connected ||
                                                 watched.reports->back() == ConnectionStatus::Disconnected);
        });
    }
    // Picks the attempts out of the call log in order, repeats included. lastFlags is overwritten
    // at each one and ends with those of the last attempt; without an attempt it keeps the
    // caller's value.
    std::vector<GUID> Establishes(DWORD* lastFlags = nullptr) {
        std::vector<GUID> destinations;
        for (const platform::ConnMgrCall& call : platform::ConnMgrCalls()) {
            if (call.kind != platform::ConnMgrCall::Kind::Establish) continue;
            destinations.push_back(call.destination);
            if (lastFlags) *lastFlags = call.flags;
        }
        return destinations;
    }
    static std::u16string Proxy(IConnection& connection) {
        corvane::optional<Bstrlib::BString> proxy;
        connection.GetProxy(proxy);
        return proxy ? std::u16string(proxy->View()) : u"(none)";
    }
    static DWORD IgnoreProxy() {
        // These tests do not write 99, so reading it back means that the setting is missing and
        // the variable was left alone.
        DWORD value = 99;
        RegistryKey(HKEY_CURRENT_USER, Bstrlib::BString(u"Software\\NTQ\\Veltra"))
            .ReadDWORD(Bstrlib::BString(u"HTTP.IgnoreProxy"), value);
        return value;
    }

    std::unique_ptr<ConnectionManager> m_manager;
};

platform::ConnMgrDestination Destination(const GUID& id, DWORD status,
                                         std::vector<platform::ConnMgrProxy> proxies = {}) {
    platform::ConnMgrDestination destination;
    destination.id = id;
    destination.status = status;
    destination.proxies = std::move(proxies);
    return destination;
}

TEST_F(ConnectionManagerTest, TriesTheUrlsDestinationThenTheStandardOnesInOrder) {
    const struct Case {
        const char* name;
        GUID rule;  // where "example.corp" maps
        bool corpConnects;
        bool internetConnects;
        // With a pass-through the mapping is not used: the corporate destination would connect,
        // yet the Internet one is the only attempt.
        bool passThrough;
        // In the last case the URL maps to the Internet destination, which fails and is then tried
        // again as the first of the four standard ones. What has been tried is not skipped, which
        // makes five attempts.
        std::vector<GUID> tried;
        ConnectionStatus::Value outcome;
    } cases[] = {
        {"the URL's own destination",
         IID_DestNetCorp,
         true,
         true,
         false,
         {IID_DestNetCorp},
         ConnectionStatus::Connected},
        {"the next one when it fails",
         IID_DestNetCorp,
         false,
         true,
         false,
         {IID_DestNetCorp, IID_DestNetInternet},
         ConnectionStatus::Connected},
        {"a URL that cannot be mapped",
         GUID_NULL,
         true,
         true,
         false,
         {IID_DestNetInternet},
         ConnectionStatus::Connected},
        {"a desktop pass-through",
         IID_DestNetCorp,
         true,
         true,
         true,
         {IID_DestNetInternet},
         ConnectionStatus::Connected},
        {"none connects",
         IID_DestNetInternet,
         false,
         false,
         false,
         {IID_DestNetInternet, IID_DestNetInternet, IID_DestNetCorp, IID_DestNetWAP, IID_DestNetSecureWAP},
         ConnectionStatus::Disconnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first call drops the rules and destinations of the previous case, the second its
        // logged attempts, which Establishes would count again.
        platform::ResetConnMgr();
        platform::ClearConnMgrCalls();
        platform::AddConnMgrUrlRule(u"example.corp", c.rule);
        platform::SetConnMgrDestination(Destination(
            IID_DestNetCorp, c.corpConnects ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_CONNECTIONFAILED));
        platform::SetConnMgrDestination(
            Destination(IID_DestNetInternet,
                        c.internetConnects ? CONNMGR_STATUS_CONNECTED : CONNMGR_STATUS_NOPATHTODESTINATION));
        platform::SetConnMgrDesktopPassThrough(c.passThrough);

        Watched watched = Connect(u"http://www.example.corp/page");
        ASSERT_TRUE(Settled(watched));
        EXPECT_EQ(Establishes(), c.tried);
        // Failed attempts on the way are not reported: one failure and then a success still gives
        // Connecting, Connected, and five failures give a single Disconnected.
        const std::vector<int> expected =
            c.outcome == ConnectionStatus::Connected
                ? std::vector<int>{ConnectionStatus::Connecting, ConnectionStatus::Connected}
                : std::vector<int>{ConnectionStatus::Disconnected};
        EXPECT_EQ(*watched.reports, expected);
    }
}

TEST_F(ConnectionManagerTest, ASocksProxyOnThePhoneIsRefusedUnlessAllowed) {
    using platform::ConnMgrProxy;
    const ConnMgrProxy localSocks{CONNMGR_FLAG_PROXY_SOCKS5, true, u"127.0.0.1:1080"};
    const struct Case {
        const char* name;
        std::vector<ConnMgrProxy> proxies;
        int allowLocal;
        // Two attempts mark a refusal, one an acceptance. After a refusal the last flags are
        // CONNMGR_FLAG_PROXY_HTTP; otherwise they are those of the ordinary first request.
        size_t establishes;
        DWORD lastFlags;
        std::u16string proxy;
    } cases[] = {
        {"local SOCKS: asked again for HTTP proxies", {localSocks}, 0, 2, CONNMGR_FLAG_PROXY_HTTP, u"(none)"},
        {"local SOCKS, then an HTTP proxy",
         {localSocks, {CONNMGR_FLAG_PROXY_HTTP, true, u"proxy.net:8080"}},
         0,
         2,
         CONNMGR_FLAG_PROXY_HTTP,
         u"proxy.net:8080"},
        {"local SOCKS allowed", {localSocks}, 1, 1, 13, u"socks5://127.0.0.1:1080"},
        {"SOCKS 4 on localhost", {{CONNMGR_FLAG_PROXY_SOCKS4, true, u"localhost:1080"}}, 0, 2, 1, u"(none)"},
        {"remote SOCKS",
         {{CONNMGR_FLAG_PROXY_SOCKS4, true, u"10.0.0.1:1080"}},
         0,
         1,
         13,
         u"socks4://10.0.0.1:1080"},
        {"HTTP proxy on localhost",
         {{CONNMGR_FLAG_PROXY_HTTP, true, u"localhost:8080"}},
         0,
         1,
         13,
         u"localhost:8080"},
        {"a disabled proxy", {{CONNMGR_FLAG_PROXY_HTTP, false, u"proxy.net:8080"}}, 0, 1, 13, u"(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ResetConnMgr();
        platform::ClearConnMgrCalls();
        platform::SetConnMgrDestination(
            Destination(IID_DestNetInternet, CONNMGR_STATUS_CONNECTED, c.proxies));
        // Written in each case, 0 included, so that the case that allows local proxies does not
        // affect those after it.
        MachineStatus::PersistantStorageProvider().SetIntValue(Bstrlib::BString(u"AllowLocalHostProxy"),
                                                               c.allowLocal);

        Watched watched = Connect(u"http://www.example.com/");
        ASSERT_TRUE(Settled(watched));
        DWORD flags = 0;
        EXPECT_EQ(Establishes(&flags).size(), c.establishes);
        EXPECT_EQ(flags, c.lastFlags);
        EXPECT_EQ(Proxy(*watched.connection), c.proxy);
    }
}

TEST_F(ConnectionManagerTest, TheStatusWindowMapsOnlyThisProcesssMessages) {
    Watched watched = Connect(u"http://www.example.com/");
    ASSERT_TRUE(Settled(watched));
    const HWND window = m_manager->GetStatusWindow();
    ASSERT_NE(window, nullptr);
    const struct Case {
        WPARAM code;
        int report;  // -1: none
    } cases[] = {
        {CONNMGR_STATUS_CONNECTED, ConnectionStatus::Connected},
        {CONNMGR_STATUS_SUSPENDED, ConnectionStatus::Waiting},
        {CONNMGR_STATUS_WAITINGFORPATH, ConnectionStatus::Waiting},
        {CONNMGR_STATUS_WAITINGFORPHONE, ConnectionStatus::Waiting},
        {CONNMGR_STATUS_CONNECTIONFAILED, ConnectionStatus::Disconnected},
        {CONNMGR_STATUS_DISCONNECTED, ConnectionStatus::Disconnected},
        {CONNMGR_STATUS_WAITINGCONNECTION, ConnectionStatus::Connecting},
        {CONNMGR_STATUS_UNKNOWN, -1},
    };
    // The first connection of a fresh manager answers to id 1, so no other may be created before
    // it.
    const LPARAM id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        watched.reports->clear();
        ASSERT_TRUE(PostMessage(window, ConnectionManager::kStatusMessage, c.code, id));
        // Another connection's id reaches nobody here.
        ASSERT_TRUE(PostMessage(window, ConnectionManager::kStatusMessage, CONNMGR_STATUS_CONNECTED, id + 7));
        // The status thread's report comes when it comes; then a while for
        // what must not.
        if (c.report >= 0) ASSERT_TRUE(Pump([&] { return !watched.reports->empty(); }));
        PumpFor(std::chrono::milliseconds(100));
        // The comparison is exact: had the message for id 8 been heard too, a second entry,
        // Connected, would stand here.
        EXPECT_EQ(*watched.reports, c.report < 0 ? std::vector<int>{} : std::vector<int>{c.report});
    }

    // Any process of the device finds the window, and is not heard.
    watched.reports->clear();
    const pid_t peer =
        platform::testing::StartOnDeviceRoot(CONNECTION_STATUS_PEER, {"0x21", std::to_string(id)}, nullptr);
    ASSERT_GT(peer, 0);
    // The exit code has to be 0, or the silence checked below could merely mean that the peer had
    // failed early.
    EXPECT_EQ(platform::testing::WaitForExit(peer), 0);
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(watched.reports->empty());
}

// A trial opens when TryAlternatePath says yes and is decided by the first result of a connection
// created during it. Success writes HTTP.IgnoreProxy and keeps the answer true, even for a
// connection that was told no before; failure turns the answer to false.
TEST_F(ConnectionManagerTest, ATrialOfTheOppositeProxyChoiceIsDecidedOnce) {
    platform::SetConnMgrDestination(Destination(IID_DestNetCorp, CONNMGR_STATUS_CONNECTED));
    platform::AddConnMgrUrlRule(u"direct.example", IID_DestNetCorp);
    platform::SetConnMgrDestination(Destination(IID_DestNetInternet, CONNMGR_STATUS_CONNECTED,
                                                {{CONNMGR_FLAG_PROXY_HTTP, true, u"proxy:3128"}}));

    // Without a proxy there is nothing to try.
    Watched direct = Connect(u"http://direct.example/");
    ASSERT_TRUE(Settled(direct));
    EXPECT_FALSE(m_manager->TryAlternatePath(direct.connection));

    Watched proxied = Connect(u"http://www.example.com/");
    ASSERT_TRUE(Settled(proxied));
    EXPECT_EQ(Proxy(*proxied.connection), u"proxy:3128");
    EXPECT_TRUE(m_manager->TryAlternatePath(proxied.connection));
    // Connections of the trial go direct; a result of another connection decides nothing.
    Watched trial = Connect(u"http://www.example.com/");
    ASSERT_TRUE(Settled(trial));
    EXPECT_EQ(Proxy(*trial.connection), u"(none)");
    // This connection was created before the trial began, so its success decides nothing: the
    // setting is still missing and the trial stays open.
    m_manager->ReportConnectionResult(proxied.connection, true);
    EXPECT_EQ(IgnoreProxy(), 99u);
    EXPECT_TRUE(m_manager->TryAlternatePath(proxied.connection));

    m_manager->ReportConnectionResult(trial.connection, true);
    EXPECT_EQ(IgnoreProxy(), 1u);
    // Decided for good: later connections read the setting, and the answer stays.
    EXPECT_TRUE(m_manager->TryAlternatePath(direct.connection));
    Watched later = Connect(u"http://www.example.com/");
    ASSERT_TRUE(Settled(later));
    EXPECT_EQ(Proxy(*later.connection), u"(none)");

    // A failed trial is decided as well.
    ConnectionManager second(kFastWaits);
    auto failed = second.CreateConnection(u"http://www.example.com/");
    bool connected = false;
    failed->AddStatusCallback(
        [&](ConnectionStatus::Value status) { connected = status == ConnectionStatus::Connected; });
    ASSERT_TRUE(Pump([&] { return connected; }));
    // The first manager left 1 here. Back at 0, the setting shows at the end whether a failed
    // trial changes it.
    RegistryKey(HKEY_CURRENT_USER, Bstrlib::BString(u"Software\\NTQ\\Veltra"))
        .WriteDWORD(Bstrlib::BString(u"HTTP.IgnoreProxy"), 0);
    EXPECT_TRUE(second.TryAlternatePath(failed));
    auto failedTrial = second.CreateConnection(u"http://www.example.com/");
    // Reported without waiting for the connection to settle: being created during the trial is
    // what ties it to the trial.
    second.ReportConnectionResult(failedTrial, false);
    EXPECT_FALSE(second.TryAlternatePath(failed));
    EXPECT_EQ(IgnoreProxy(), 0u);
}

TEST_F(ConnectionManagerTest, AManagerThatGoesHearsNothingMore) {
    platform::ConnMgrDestination slow = Destination(IID_DestNetInternet, CONNMGR_STATUS_CONNECTED);
    // Keeps the attempt running past the reset below. The 600 ms of pumping then cover its end at
    // about 300 ms, when a report would have come.
    slow.delayMs = 300;
    platform::SetConnMgrDestination(slow);
    Watched watched = Connect(u"http://www.example.com/");
    // The attempt runs on; its reports are dropped, and the status thread ends.
    m_manager.reset();
    PumpFor(std::chrono::milliseconds(600));
    EXPECT_TRUE(watched.reports->empty());

    // Another thread can wait for a connection's outcome.
    m_manager = std::make_unique<ConnectionManager>(kFastWaits);
    ConnectionManager second(kFastWaits);
    EXPECT_NE(second.GetStatusWindow(), nullptr);
    Watched waited = Connect(u"http://www.example.com/");
    int result = -1;
    std::thread waiter([&] { result = waited.connection->WaitForResult(); });
    // This thread goes on pumping while the other one blocks, and joins once the outcome is there.
    // result is a plain int and may be read only after the join, which orders the two threads.
    ASSERT_TRUE(Settled(waited));
    waiter.join();
    EXPECT_EQ(result, ConnectionStatus::Connected);
}

}  // namespace
}  // namespace test
