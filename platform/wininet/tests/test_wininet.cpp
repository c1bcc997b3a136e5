/*
 * Runs the asynchronous WinInet calls against a local HTTP server and checks the data, the error
 * codes and the order of the status notices. Calls start on the test's thread, while Callback
 * records what the layer reports in one global list under g_lock and wakes the waiting helpers. A
 * test opens and sends a request, waits for its completion with Complete, and only then queries
 * headers or reads the body. The fixture keeps the current handles and a position in the list, so
 * that successive completions of one request are told apart.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/wininet.h"
#include "veltra/testing/HttpTestServer.h"
#include "veltra/testing/Wait.h"

namespace {

using veltra::testing::HttpRequest;
using veltra::testing::HttpResponse;
using veltra::testing::HttpTestServer;
using veltra::testing::Reply;

// What the layer's thread reported, by handle.
struct Notice {
    HINTERNET handle;
    DWORD status;
    DWORD error;          // of a 100
    std::u16string text;  // of a 110
};

// Never destroyed: the layer's thread may still report a handle that closes
// while the program exits.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
// Kept in order of arrival and guarded by g_lock. Only SetUp empties it, so the notices of several
// requests within one test pile up, and readers pick theirs by handle.
std::vector<Notice>& g_notices = *new std::vector<Notice>;

// The information is copied into the notice here, because the pointer is only good for the
// duration of the callback.
void Callback(HINTERNET handle, DWORD_PTR, DWORD status, LPVOID information, DWORD length) {
    Notice notice{handle, status, 0, {}};
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && length == sizeof(INTERNET_ASYNC_RESULT))
        notice.error = static_cast<INTERNET_ASYNC_RESULT*>(information)->dwError;
    // The length counts bytes: 40 bytes make 20 characters.
    if (status == INTERNET_STATUS_REDIRECT)
        notice.text.assign(static_cast<const char16_t*>(information), length / sizeof(char16_t));
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_notices.push_back(notice);
    }
    // Notified after the lock is released, so that a woken waiter can take it at once.
    g_changed.notify_all();
}

class WinInet : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> guard(g_lock);
        g_notices.clear();
    }
    void TearDown() override {
        // Children are closed before their parents: request, connection, session. The members keep
        // their old values, so a test that calls this in its middle sets them to null itself.
        for (HINTERNET handle : {m_request, m_connect, m_session})
            if (handle) InternetCloseHandle(handle);
    }

    // Opens a request for the path on the server and sends it.
    void Send(unsigned short port, const char16_t* path, DWORD flags = 0, const char16_t* verb = u"GET",
              const char16_t* proxy = nullptr) {
        m_session = InternetOpenW(u"agent/1", proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                  proxy, nullptr, INTERNET_FLAG_ASYNC);
        ASSERT_NE(m_session, nullptr);
        // Set before the connection and the request are opened, since those handles inherit the
        // callback from their parent when they are created.
        InternetSetStatusCallbackW(m_session, &Callback);
        m_connect = InternetConnectW(m_session, u"127.0.0.1", port, u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
        ASSERT_NE(m_connect, nullptr);
        // The last argument is the context. WinInet makes no callbacks for a context of 0, and
        // Complete would then wait in vain.
        m_request = HttpOpenRequestW(m_connect, verb, path, nullptr, u"", nullptr, flags, 1);
        ASSERT_NE(m_request, nullptr);
        // FALSE with ERROR_IO_PENDING is the good outcome here: the send has started and its
        // result comes with a later notice.
        EXPECT_FALSE(HttpSendRequestW(m_request, nullptr, 0, nullptr, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    }
    // Waits for the next 100 of the request and answers its error.
    DWORD Complete() {
        std::unique_lock<std::mutex> guard(g_lock);
        // The predicate only looks ahead from m_seen and leaves it alone, because it may run many
        // times before the notice is there.
        const bool came = g_changed.wait_for(guard, veltra::testing::kHangBound, [&] {
            for (size_t i = m_seen; i < g_notices.size(); ++i)
                if (g_notices[i].handle == m_request &&
                    g_notices[i].status == INTERNET_STATUS_REQUEST_COMPLETE)
                    return true;
            return false;
        });
        EXPECT_TRUE(came);
        // Consumes the list up to and including the match. With four progress notices and then the
        // completion, m_seen goes from 0 to 5, and the next call can only find a later completion.
        for (; m_seen < g_notices.size(); ++m_seen) {
            const Notice& notice = g_notices[m_seen];
            if (notice.handle == m_request && notice.status == INTERNET_STATUS_REQUEST_COMPLETE)
                return g_notices[m_seen++].error;
        }
        // Reached only when the wait ran out. The value is not 0, so ReadAll stops on it as on any
        // error.
        return 0xFFFFFFFF;
    }
    // Reads the whole body; the error that ended it, 0 at its end.
    DWORD ReadAll(std::string& body) {
        char buffer[576];
        INTERNET_BUFFERSA read{};
        read.dwStructSize = sizeof(read);
        read.lpvBuffer = buffer;
        for (;;) {
            // The field is both input and output: the last read left its byte count there, so the
            // full room has to be stated again before each read.
            read.dwBufferLength = sizeof(buffer);
            // A read that succeeds at once has filled the buffer already; a pending one has done
            // so when Complete answers 0. Both then go on to the same length check.
            if (!InternetReadFileExA(m_request, &read, IRF_ASYNC, 1)) {
                if (GetLastError() != ERROR_IO_PENDING) return GetLastError();
                if (const DWORD error = Complete()) return error;
            }
            if (read.dwBufferLength == 0) return 0;
            // Appended, so the caller keeps what arrived before an error. A body of 100000 bytes
            // takes at least 174 rounds of 576.
            body.append(buffer, read.dwBufferLength);
        }
    }
    // Searches from the start of the list and not from m_seen, so it also finds a notice that
    // Complete has already passed, and it uses none up.
    bool WaitForStatus(HINTERNET handle, DWORD status) {
        std::unique_lock<std::mutex> guard(g_lock);
        return g_changed.wait_for(guard, veltra::testing::kHangBound, [&] {
            for (const Notice& notice : g_notices)
                if (notice.handle == handle && notice.status == status) return true;
            return false;
        });
    }
    // Does not wait: it answers what has been reported so far, so call it after Complete.
    std::vector<std::u16string> RedirectTargets(HINTERNET handle) {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<std::u16string> targets;
        for (const Notice& notice : g_notices)
            if (notice.handle == handle && notice.status == INTERNET_STATUS_REDIRECT)
                targets.push_back(notice.text);
        return targets;
    }
    std::vector<DWORD> Statuses(HINTERNET handle) {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<DWORD> statuses;
        for (const Notice& notice : g_notices)
            if (notice.handle == handle) statuses.push_back(notice.status);
        return statuses;
    }
    std::u16string Query(DWORD level) {
        char16_t text[256];
        // In bytes both ways: 512 go in, and "200" comes back as 6, which makes 3 characters.
        // After a failure the caller can still ask GetLastError for the reason.
        DWORD length = sizeof(text);
        if (!HttpQueryInfoW(m_request, level, text, &length, nullptr)) return u"(absent)";
        return std::u16string(text, length / sizeof(char16_t));
    }

    // Outlives the handles of each test, since TearDown runs before the fixture's members are
    // destroyed.
    HttpTestServer m_server;
    HINTERNET m_session = nullptr;
    HINTERNET m_connect = nullptr;
    HINTERNET m_request = nullptr;
    // Index of the first notice that Complete has not yet consumed.
    size_t m_seen = 0;
};

TEST_F(WinInet, ARequestGoesOutAndItsResponseComesBackAsItArrives) {
    m_server.Route("/page", Reply(200, std::string(100000, 'p'),
                                  {{"ETag", "\"v1\""}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}));
    Send(m_server.Port(), u"/page?q=a b#c");
    // Must come between the send and its completion: headers are refused while the request is
    // under way.
    ASSERT_TRUE(HttpAddRequestHeadersW(m_request, u"X-One: 1\r\nX-Two: 2\r\n", static_cast<DWORD>(-1),
                                       HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE) == FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
    ASSERT_EQ(Complete(), 0u);
    EXPECT_EQ(Query(HTTP_QUERY_STATUS_CODE), u"200");
    EXPECT_EQ(Query(HTTP_QUERY_CONTENT_LENGTH), u"100000");
    EXPECT_EQ(Query(HTTP_QUERY_ETAG), u"\"v1\"");
    // Of two headers with the same name, a query without an index answers the first.
    EXPECT_EQ(Query(HTTP_QUERY_SET_COOKIE), u"a=1");
    EXPECT_EQ(Query(HTTP_QUERY_LAST_MODIFIED), u"(absent)");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_HEADER_NOT_FOUND));
    std::string body;
    EXPECT_EQ(ReadAll(body), 0u);
    EXPECT_EQ(body.size(), 100000u);
    // The space and the '#' arrive escaped, so the '#' does not cut the target off as a fragment.
    EXPECT_EQ(m_server.Requests()[0].target, "/page?q=a%20b%23c");
    EXPECT_EQ(m_server.Requests()[0].Header("User-Agent"), "agent/1");

    const std::vector<DWORD> statuses = Statuses(m_request);
    ASSERT_GE(statuses.size(), 5u);
    // Only the first five are compared, as the reads of the body may add more.
    EXPECT_EQ(std::vector<DWORD>(statuses.begin(), statuses.begin() + 5),
              (std::vector<DWORD>{INTERNET_STATUS_CONNECTING_TO_SERVER, INTERNET_STATUS_CONNECTED_TO_SERVER,
                                  INTERNET_STATUS_SENDING_REQUEST, INTERNET_STATUS_RECEIVING_RESPONSE,
                                  INTERNET_STATUS_REQUEST_COMPLETE}));
    const HINTERNET request = m_request;
    ASSERT_TRUE(InternetCloseHandle(m_request));
    // Cleared so that TearDown does not close the handle a second time; the copy serves only to
    // recognise its notices.
    m_request = nullptr;
    std::unique_lock<std::mutex> guard(g_lock);
    EXPECT_TRUE(g_changed.wait_for(guard, veltra::testing::kHangBound, [&] {
        return !g_notices.empty() && g_notices.back().handle == request &&
               g_notices.back().status == INTERNET_STATUS_HANDLE_CLOSING;
    }));
}

// Opens the handles itself, because Send would send at once and leave no moment for adding
// headers.
TEST_F(WinInet, HeadersAreAddedOrReplacedBeforeSending) {
    m_server.Route("/h", Reply(200, ""));
    m_session = InternetOpenW(u"a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC);
    InternetSetStatusCallbackW(m_session, &Callback);
    m_connect = InternetConnectW(m_session, u"127.0.0.1", m_server.Port(), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 0);
    m_request = HttpOpenRequestW(m_connect, u"GET", u"/h", nullptr, nullptr, nullptr, 0, 1);
    const DWORD both = HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE;
    ASSERT_TRUE(HttpAddRequestHeadersW(m_request, u"X-One: 1\r\nX-Two: 2\r\n", static_cast<DWORD>(-1), both));
    // The length counts characters: these are 10 with the line end. The lower-case name still
    // replaces X-One.
    ASSERT_TRUE(HttpAddRequestHeadersW(m_request, u"x-one: 3\r\n", 10, both));
    // Replacing with an empty value removes the header.
    ASSERT_TRUE(HttpAddRequestHeadersW(m_request, u"X-Two:\r\n", static_cast<DWORD>(-1), both));
    HttpSendRequestW(m_request, nullptr, 0, nullptr, 0);
    ASSERT_EQ(Complete(), 0u);
    const HttpRequest sent = m_server.Requests()[0];
    EXPECT_EQ(sent.Header("X-One"), "3");
    EXPECT_FALSE(sent.HasHeader("X-Two"));

    // A server name that carries a path or a '#' is refused when the connection is opened.
    EXPECT_EQ(
        InternetConnectW(m_session, u"evil.host/path#", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
}

TEST_F(WinInet, FailuresCarryThePlatformsCodes) {
    // Never answered: a time-out is reached however slowly it is counted.
    HttpResponse slow = Reply(200, "late");
    slow.hold = std::make_shared<veltra::testing::HttpHold>();
    m_server.Route("/slow", slow);
    HttpResponse cut = Reply(200, std::string(50000, 'c'));
    cut.dropAfter = 20000;
    m_server.Route("/cut", cut);
    m_server.Route("/ftp", Reply(302, "", {{"Location", "ftp://127.0.0.1/file"}}));
    // The temporary server is gone at the end of this statement, which leaves a port where nothing
    // listens any more.
    const unsigned short closed = HttpTestServer().Port();
    HttpTestServer secure(HttpTestServer::Mode::Tls);
    secure.Route("/s", Reply(200, "secret"));
    const std::string closedProxy = "127.0.0.1:" + std::to_string(closed);
    // Has to outlive the table below, which keeps a pointer to its characters.
    const std::u16string proxy(closedProxy.begin(), closedProxy.end());

    // Before the headers: the 100 carries the error.
    const struct Case {
        const char* name;
        unsigned short port;
        const char16_t* path;
        DWORD flags;
        const char16_t* proxy;
        // In milliseconds; 0 leaves the option unset.
        DWORD timeout;
        DWORD error;
    } cases[] = {
        {"nobody listens", closed, u"/", 0, nullptr, 0, ERROR_INTERNET_CANNOT_CONNECT},
        {"the proxy does not answer", m_server.Port(), u"/slow", 0, proxy.c_str(), 0,
         ERROR_INTERNET_CANNOT_CONNECT},
        {"nothing comes in time", m_server.Port(), u"/slow", 0, nullptr, 300, ERROR_INTERNET_TIMEOUT},
        {"a redirect to ftp", m_server.Port(), u"/ftp", 0, nullptr, 0, ERROR_HTTP_REDIRECT_FAILED},
        {"an untrusted certificate", secure.Port(), u"/s", INTERNET_FLAG_SECURE, nullptr, 0,
         ERROR_INTERNET_INVALID_CA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        m_request = m_connect = m_session = nullptr;
        Send(c.port, c.path, c.flags, u"GET", c.proxy);
        // Set after the send, so the limit has to reach a request that is already waiting for its
        // response.
        if (c.timeout) {
            ASSERT_TRUE(InternetSetOptionW(m_request, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT,
                                           const_cast<DWORD*>(&c.timeout), sizeof(DWORD)));
        }
        EXPECT_EQ(Complete(), c.error);
    }

    // After the headers: the read that finds the body cut fails.
    TearDown();
    m_request = m_connect = m_session = nullptr;
    Send(m_server.Port(), u"/cut");
    // The headers arrive whole, so the send completes with 0 and the cut shows only in the reads.
    ASSERT_EQ(Complete(), 0u);
    std::string body;
    EXPECT_EQ(ReadAll(body), static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));
    EXPECT_EQ(body.size(), 20000u);

    // The device's own roots are trusted.
    TearDown();
    m_request = m_connect = m_session = nullptr;
    platform::AddTrustedRootCertificate(secure.CertificatePem());
    Send(secure.Port(), u"/s", INTERNET_FLAG_SECURE);
    ASSERT_EQ(Complete(), 0u);
    // ReadAll appends: without this the 20000 bytes of the cut body would stand before "secret".
    body.clear();
    EXPECT_EQ(ReadAll(body), 0u);
    EXPECT_EQ(body, "secret");
    platform::ClearTrustedRootCertificates();
}

TEST_F(WinInet, RedirectsAreReportedAndABodyNeverFollowsOneToAnotherServer) {
    HttpTestServer other;
    other.Route("/end", Reply(200, "end"));
    m_server.Route("/first", Reply(302, "", {{"Location", "/second"}}));
    m_server.Route("/second", Reply(301, "", {{"Location", other.Url("/end")}}));
    m_server.Route("/away", Reply(307, "", {{"Location", other.Url("/end")}}));
    auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };

    Send(m_server.Port(), u"/first");
    ASSERT_EQ(Complete(), 0u);
    // The first Location is relative, yet the notice carries the full address.
    EXPECT_EQ(RedirectTargets(m_request),
              (std::vector<std::u16string>{wide(m_server.Url("/second")), wide(other.Url("/end"))}));
    std::string body;
    EXPECT_EQ(ReadAll(body), 0u);
    EXPECT_EQ(body, "end");
    // Without the keep-connection flag the connection closes after the transfer.
    EXPECT_TRUE(WaitForStatus(m_request, INTERNET_STATUS_CONNECTION_CLOSED));
    const std::vector<DWORD> statuses = Statuses(m_request);
    // The wait above makes sure that the closing pair has been recorded before the end of the list
    // is looked at.
    EXPECT_EQ(std::vector<DWORD>(statuses.end() - 2, statuses.end()),
              (std::vector<DWORD>{INTERNET_STATUS_CLOSING_CONNECTION, INTERNET_STATUS_CONNECTION_CLOSED}));

    // A 307 would post the body to the other server: refused, and the
    // request may be sent again.
    TearDown();
    m_request = m_connect = m_session = nullptr;
    // Drops the GET that the first half sent to "/end", so that the check for no requests below
    // counts only the POSTs.
    other.ClearRequests();
    Send(m_server.Port(), u"/away", 0, u"POST");
    EXPECT_EQ(Complete(), static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
    EXPECT_TRUE(RedirectTargets(m_request).empty());
    EXPECT_FALSE(HttpSendRequestW(m_request, nullptr, 0, const_cast<char*>("a=1"), 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    EXPECT_EQ(Complete(), static_cast<DWORD>(ERROR_HTTP_REDIRECT_FAILED));
    EXPECT_TRUE(other.Requests().empty());
    // One each for "/first" and "/second" and two for "/away"; index 3 is the second POST, the one
    // with a body.
    ASSERT_EQ(m_server.Requests().size(), 4u);
    EXPECT_EQ(m_server.Requests()[3].body, "a=1");
}

}  // namespace
