/*
 * Exercises the connection manager through its public calls: mapping URLs to destinations, opening
 * and releasing connections, asking for a proxy, and reading status records and the ready event.
 * Each test first sets up state with the platform:: functions, such as rules, destinations or
 * links, then calls the API and checks what comes back. That state is reached through free
 * functions rather than fixture members, so it must be set before the call that depends on it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/connmgr.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace {

class ConnMgr : public ::testing::Test {
protected:
    // The call's result is not passed on, so a test sees the mapping only through the GUID, which
    // starts as all zeros.
    static GUID Map(const char16_t* url) {
        GUID destination{};
        ConnMgrMapURL(url, &destination, nullptr);
        return destination;
    }
    static HRESULT Establish(const GUID& destination, DWORD flags, DWORD timeoutMs, HANDLE* connection,
                             DWORD* status) {
        CONNMGR_CONNECTIONINFO info{};
        info.cbSize = sizeof(info);
        // Marks guidDestNet as the member that carries the request; the members not set here stay
        // zero from the initializer.
        info.dwParams = CONNMGR_PARAM_GUIDDESTNET;
        info.dwFlags = flags;
        info.guidDestNet = destination;
        return ConnMgrEstablishConnectionSync(&info, connection, timeoutMs, status);
    }

    // googletest builds a new fixture for each test, so every test gets its own root, made before
    // its body runs and destroyed after it.
    platform::ScopedDeviceRoot m_root;
};

TEST_F(ConnMgr, MapsUrlsByTheirHostsRules) {
    platform::AddConnMgrUrlRule(u"corp.example", IID_DestNetCorp);
    platform::AddConnMgrUrlRule(u"unmapped.example", GUID_NULL);
    const struct Case {
        const char16_t* url;
        GUID destination;
    } cases[] = {
        {u"http://www.example.com/x", IID_DestNetInternet},
        {u"http://user:pw@WWW.CORP.EXAMPLE:8080/x", IID_DestNetCorp},
        {u"http://corp.example/", IID_DestNetCorp},
        {u"http://notcorp.example/", IID_DestNetInternet},
        {u"http://a.unmapped.example/", GUID_NULL},
        {u"", GUID_NULL},
    };
    for (const Case& c : cases) EXPECT_TRUE(Map(c.url) == c.destination) << platform::Utf16ToUtf8(c.url);
}

TEST_F(ConnMgr, EstablishingGivesTheDestinationsOutcomeAndRecordsTheCalls) {
    platform::ConnMgrDestination corp;
    corp.id = IID_DestNetCorp;
    // The order matters: when a request allows both kinds, the first check below expects the
    // SOCKS5 entry, which is listed first.
    corp.proxies = {{CONNMGR_FLAG_PROXY_SOCKS5, true, u"127.0.0.1:1080"},
                    {CONNMGR_FLAG_PROXY_HTTP, true, u"p:80"}};
    platform::SetConnMgrDestination(corp);
    platform::ConnMgrDestination slow;
    slow.id = IID_DestNetWAP;
    // With an endless delay, only the caller's time-out can end the attempt.
    slow.delayMs = INFINITE;
    platform::SetConnMgrDestination(slow);

    HANDLE connection = nullptr;
    DWORD status = 0;
    ASSERT_EQ(Establish(IID_DestNetCorp, CONNMGR_FLAG_PROXY_SOCKS5 | CONNMGR_FLAG_PROXY_HTTP, 1000,
                        &connection, &status),
              S_OK);
    EXPECT_EQ(status, CONNMGR_STATUS_CONNECTED);
    PROXY_CONFIG proxy{};
    ASSERT_EQ(ConnMgrProviderMessage(connection, &IID_ConnPrv_IProxyExtension, nullptr, 0, 0,
                                     reinterpret_cast<BYTE*>(&proxy), sizeof(proxy)),
              S_OK);
    EXPECT_EQ(proxy.dwType, CONNMGR_FLAG_PROXY_SOCKS5);
    EXPECT_EQ(std::u16string(proxy.szProxyServer), u"127.0.0.1:1080");

    HANDLE httpOnly = nullptr;
    // The same destination with only the HTTP flag must skip the SOCKS5 entry and give p:80. The
    // proxy struct is reused, so this also shows that the earlier server name is overwritten.
    ASSERT_EQ(Establish(IID_DestNetCorp, CONNMGR_FLAG_PROXY_HTTP, 1000, &httpOnly, &status), S_OK);
    ASSERT_EQ(ConnMgrProviderMessage(httpOnly, &IID_ConnPrv_IProxyExtension, nullptr, 0, 0,
                                     reinterpret_cast<BYTE*>(&proxy), sizeof(proxy)),
              S_OK);
    EXPECT_EQ(std::u16string(proxy.szProxyServer), u"p:80");

    // The Internet connects without a proxy; unknown destinations have no path;
    // one that never answers waits out the time-out.
    HANDLE direct = nullptr;
    ASSERT_EQ(Establish(IID_DestNetInternet, 13, 1000, &direct, &status), S_OK);
    EXPECT_EQ(ConnMgrProviderMessage(direct, &IID_ConnPrv_IProxyExtension, nullptr, 0, 0,
                                     reinterpret_cast<BYTE*>(&proxy), sizeof(proxy)),
              E_FAIL);
    HANDLE none = nullptr;
    EXPECT_EQ(Establish(IID_DestNetSecureWAP, 13, 1000, &none, &status), E_FAIL);
    // A failed attempt replaces the null handle with INVALID_HANDLE_VALUE and still fills in the
    // status.
    EXPECT_EQ(none, INVALID_HANDLE_VALUE);
    EXPECT_EQ(status, CONNMGR_STATUS_NOPATHTODESTINATION);
    // The steady clock is immune to changes of the system time. Only a lower bound is checked, so
    // a slow machine cannot fail the test.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Establish(IID_DestNetWAP, 13, 100, &none, &status), E_FAIL);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(status, CONNMGR_STATUS_WAITINGCONNECTION);

    for (HANDLE open : {connection, httpOnly, direct}) EXPECT_EQ(ConnMgrReleaseConnection(open, 1), S_OK);
    // The loop above has already released this handle, so a second release is refused.
    EXPECT_EQ(ConnMgrReleaseConnection(direct, 1), E_INVALIDARG);
    const std::vector<platform::ConnMgrCall> calls = platform::ConnMgrCalls();
    // Five attempts, including the two that failed, plus three releases make 8. Neither the proxy
    // queries nor the refused release is recorded. Attempts take indexes 0 to 4, so calls[4] is
    // the timed-out one and calls[5] the first release.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].kind, platform::ConnMgrCall::Kind::Establish);
    EXPECT_EQ(calls[0].flags, CONNMGR_FLAG_PROXY_SOCKS5 | CONNMGR_FLAG_PROXY_HTTP);
    EXPECT_TRUE(calls[4].destination == IID_DestNetWAP);
    EXPECT_EQ(calls[4].status, CONNMGR_STATUS_WAITINGCONNECTION);
    EXPECT_EQ(calls[5].kind, platform::ConnMgrCall::Kind::Release);
    EXPECT_EQ(calls[5].flags, 1u);
}

TEST_F(ConnMgr, ReportsThePassThroughAndWaitsForTheApi) {
    // Collects the types of the records that have an address list, following pNext through the
    // buffer. Only the types are copied out, because the records live in the local buffer. A
    // failed query gives an empty vector, just like a list without addresses.
    auto records = [] {
        std::vector<DWORD> types;
        BYTE buffer[4096];
        DWORD size = sizeof(buffer);
        auto* first = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(buffer);
        if (ConnMgrQueryDetailedStatus(first, &size) != S_OK) return types;
        for (auto* record = first; record; record = record->pNext) {
            if (record->pIPAddr) types.push_back(record->dwType);
        }
        return types;
    };
    EXPECT_TRUE(records().empty());
    platform::SetConnMgrDesktopPassThrough(true);
    EXPECT_EQ(records(), std::vector<DWORD>{CM_CONNTYPE_PC});
    // Links that are up; one without an address yet has no address list.
    platform::SetConnMgrLinks({{CM_CONNTYPE_NIC, true}, {CM_CONNTYPE_BLUETOOTH, false}});
    // The links add to the pass-through set earlier instead of replacing it, and Bluetooth drops
    // out because its record has no address list.
    EXPECT_EQ(records(), (std::vector<DWORD>{CM_CONNTYPE_PC, CM_CONNTYPE_NIC}));

    const HANDLE ready = ConnMgrApiReadyEvent();
    EXPECT_EQ(platform::WaitForConnMgrEvent(ready, 0), WAIT_OBJECT_0);
    platform::SetConnMgrApiReady(false);
    EXPECT_EQ(platform::WaitForConnMgrEvent(ready, 50), WAIT_TIMEOUT);
    // The reset must signal the handle obtained before it, so a waiter need not fetch a new event.
    platform::ResetConnMgr();
    EXPECT_EQ(platform::WaitForConnMgrEvent(ready, 50), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(ready));
}

}  // namespace
