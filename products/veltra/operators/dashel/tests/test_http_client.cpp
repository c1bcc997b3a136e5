/*
 * Runs CDashelHTTPClient against local test servers and checks the order of its status reports,
 * the headers it hands over and the bytes that reach the response stream. A test submits requests
 * through the fixture, pumps until its Reports object has seen the end, then compares what the
 * reports and the servers recorded. In these expectations a final 7 stands for a finished request
 * and a final 8 for a failed one. The client is made on first use, which lets a test set up the
 * platform before its first request.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "support/DashelTest.h"
#include "veltra/services/http/ResponseStreams.h"

namespace dashel_test {
namespace {

using veltra::testing::Gzip;
using veltra::testing::SampleText;
using veltra::testing::Zlib;

// Short enough that a destination that never answers fails a test quickly.
const ConnectionWaits kFastWaits{200, 3000};

// Each test gets its own server and its own client. Further servers are locals of the test body,
// so they are gone before TearDown drops the client.
class DashelClient : public DashelTest {
protected:
    void TearDown() override {
        // The client is released while the base fixture is still set up; anything it does on its
        // way out still finds that environment.
        m_client.reset();
        DashelTest::TearDown();
    }

    // Made lazily: the proxy test must register its destination before the client exists. After
    // m_client.reset() another call here would build a new client.
    CDashelHTTPClient& Client() {
        if (!m_client) m_client.reset(new CDashelHTTPClient(kFastWaits));
        return *m_client;
    }

    // The default stream is evaluated anew at each call, so two requests never write into the same
    // buffer.
    RequestID Submit(const RequestInfo& info, Reports& reports, int timeoutMs = -1,
                     boost::shared_ptr<IResponseStream> stream = boost::make_shared<MemoryResponseStream>()) {
        return Client().SubmitRequest(timeoutMs, info, reports.Status(), reports.Headers(), stream);
    }

    // Submits and waits for the end; the body as the stream got it.
    std::string Fetch(const RequestInfo& info, Reports& reports) {
        // Kept here as well as handed to the request, since the body is read after the request has
        // ended.
        auto stream = boost::make_shared<MemoryResponseStream>();
        Submit(info, reports, -1, stream);
        // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
        // wait the body received so far is still returned.
        EXPECT_TRUE(Pump([&] { return reports.Ended(); }));
        // Built with an explicit length: a body passed on in compressed form may contain zero
        // bytes.
        return std::string(stream->GetBuffer(), stream->GetSize());
    }

    HttpTestServer m_server;
    boost::intrusive_ptr<CDashelHTTPClient> m_client;
};

TEST_F(DashelClient, AGetReportsEveryStepAndTheBodyGoesToTheStream) {
    m_server.Route("/page", Reply(200, "hello", {{"ETag", "\"e1\""}}));
    Reports reports;
    EXPECT_EQ(Fetch(Info(m_server.Url("/page?q=1")), reports), "hello");
    // The headers' report is kept in the same list under kHeaders, so this one comparison also
    // fixes its place, after 6 and before 7.
    EXPECT_EQ(reports.statuses, (std::vector<int>{1, 3, 4, 5, 6, Reports::kHeaders, 7}));
    // ASSERT, as the next lines index the first entry.
    ASSERT_EQ(reports.headers.size(), 1u);
    EXPECT_EQ(reports.headers[0].statusCode, 200);
    EXPECT_EQ(*reports.headers[0].eTag, Bstrlib::BString(u"\"e1\""));
    EXPECT_EQ(m_server.Requests()[0].target, "/page?q=1");
    EXPECT_EQ(m_server.Requests()[0].Header("User-Agent"), "NTQ HTTP Service");
    // A request that has ended no longer counts as listed.
    EXPECT_EQ(Client().GetRequestCount(), 0u);
}

TEST_F(DashelClient, APostSendsTheBodyInTheCodePageAndTheLayerCountsIt) {
    m_server.Route("/form", Reply(200, "ok"));
    RequestInfo info = Info(m_server.Url("/form"), 1);
    // One byte per accented letter in the code page makes four bytes, 61 3D E9 FC; UTF-8 would
    // need six. The Content-Length expected below is this 4, not the caller's 99.
    info.body = Bstrlib::BString(u"a=\u00e9\u00fc");
    // A length counted in UTF-16 units, wrong for the bytes sent.
    info.extraHeaders = {Bstrlib::BString(u"Content-Length: 99\r\n"), Bstrlib::BString(u"X-Extra: 1\r\n")};
    info.agent = Bstrlib::BString(u"Mozilla/4.0");
    Reports reports;
    Fetch(info, reports);
    ASSERT_EQ(m_server.Requests().size(), 1u);
    const HttpRequest sent = m_server.Requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "a=\xe9\xfc");
    EXPECT_EQ(sent.Header("Content-Length"), "4");
    EXPECT_EQ(sent.Header("X-Extra"), "1");
    EXPECT_EQ(sent.Header("User-Agent"), "Mozilla/4.0");
}

TEST_F(DashelClient, BodiesAreInflatedOnlyWhenGzipOrZlib) {
    const std::string text = SampleText(60000);
    std::string corrupt = Gzip(text);
    // XOR with 0x55 changes a byte whatever its value, so the middle of the compressed data is
    // certain to differ.
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0x55;
    // Half of the gzip data: the stream stops before its closing checksum and length.
    const std::string truncated = Gzip(text).substr(0, Gzip(text).size() / 2);
    // The encoding name is matched without regard to case. "deflate" is not inflated, so the
    // stream is expected to hold the zlib bytes exactly as sent.
    const struct Case {
        const char* encoding;
        std::string body;
        std::string expected;  // the stream's bytes
        int last;
    } cases[] = {
        {"gzip", Gzip(text), text, 7}, {"GZip", Gzip(text), text, 7},          {"zlib", Zlib(text), text, 7},
        {"ZLIB", Zlib(text), text, 7}, {"deflate", Zlib(text), Zlib(text), 7}, {"gzip", corrupt, "", 8},
        {"gzip", truncated, "", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.body.size()));
        m_server.Route("/body", Reply(200, c.body, {{"Content-Encoding", c.encoding}}));
        Reports reports;
        const std::string got = Fetch(Info(m_server.Url("/body")), reports);
        EXPECT_EQ(reports.statuses.back(), c.last);
        // The failing rows are judged by their last status alone; what reached the stream by then
        // is not compared. EXPECT_TRUE with the size keeps a 60000-character text out of the
        // failure message.
        if (c.last == 7) EXPECT_TRUE(got == c.expected) << got.size();
    }
}

TEST_F(DashelClient, ARedirectReportsItsTargetAndTheRequestEndsThere) {
    HttpTestServer other;
    other.Route("/end", Reply(200, "there"));
    // The target is on a second server, so following it means a new connection to another port.
    m_server.Route("/start", Reply(302, "", {{"Location", other.Url("/end")}}));
    Reports reports;
    EXPECT_EQ(Fetch(Info(m_server.Url("/start")), reports), "there");
    const auto redirect = std::find(reports.statuses.begin(), reports.statuses.end(), 11);
    ASSERT_NE(redirect, reports.statuses.end());
    // texts runs parallel to statuses, so the position of the 11 also finds the text reported with
    // it.
    EXPECT_EQ(reports.texts[redirect - reports.statuses.begin()], Wide(other.Url("/end")));
    EXPECT_EQ(reports.statuses.back(), 7);
}

TEST_F(DashelClient, ASecondRequestToTheSameServerWaitsForTheFirst) {
    HttpResponse slow = Reply(200, "first");
    // The hold is shared, so releasing it through this local also frees the routed response.
    slow.hold = std::make_shared<veltra::testing::HttpHold>();
    m_server.Route("/slow", slow);
    // The one ahead of the cancelled one never answers.
    HttpResponse held = Reply(200, "never");
    held.hold = std::make_shared<veltra::testing::HttpHold>();
    m_server.Route("/held", held);
    m_server.Route("/quick", Reply(200, "second"));
    HttpTestServer other;
    other.Route("/quick", Reply(200, "elsewhere"));

    Reports first, second, elsewhere;
    Submit(Info(m_server.Url("/slow")), first);
    Submit(Info(m_server.Url("/quick")), second);
    Submit(Info(other.Url("/quick")), elsewhere);
    // The request to the other server must finish while the first is still held, which shows that
    // the queue is kept per server.
    ASSERT_TRUE(Pump([&] { return elsewhere.Ended(); }));
    EXPECT_FALSE(first.Ended());
    // A waiting request has not even reported its 1.
    EXPECT_TRUE(second.statuses.empty());
    slow.hold->Release();
    ASSERT_TRUE(Pump([&] { return second.Ended(); }));
    EXPECT_TRUE(first.Ended());
    EXPECT_EQ(second.statuses.front(), 1);
    EXPECT_EQ(second.statuses.back(), 7);

    // Cancelling the one ahead lets the next one go; the cancelled one
    // reports nothing more.
    Reports cancelled, next;
    const RequestID ahead = Submit(Info(m_server.Url("/held")), cancelled);
    Submit(Info(m_server.Url("/quick")), next);
    // Waits until the request is under way, so that the cancel hits an active request and not a
    // queued one.
    ASSERT_TRUE(Pump([&] { return !cancelled.statuses.empty(); }));
    Client().CancelRequest(ahead);
    const std::vector<int> seen = cancelled.statuses;
    ASSERT_TRUE(Pump([&] { return next.Ended(); }));
    EXPECT_EQ(next.statuses.back(), 7);
    // The absence of a report can only be shown by waiting; 600 ms of pumping gives a late one
    // time to appear.
    PumpFor(std::chrono::milliseconds(600));
    EXPECT_EQ(cancelled.statuses, seen);
}

TEST_F(DashelClient, ARefusedConnectionTakesTheAlternatePathOnceWithAFourSecondTimeOut) {
    // The temporary server is destroyed at the end of this statement, which leaves a port number
    // that nothing listens on.
    const unsigned short closed = HttpTestServer().Port();
    platform::ConnMgrDestination internet;
    internet.id = IID_DestNetInternet;
    const std::string proxy = "127.0.0.1:" + std::to_string(closed);
    internet.proxies.push_back({CONNMGR_FLAG_PROXY_HTTP, true, Wide(proxy)});
    platform::SetConnMgrDestination(internet);
    // Through the proxy nothing connects; directly the server does not
    // answer before the alternate path's time-out, however long that takes.
    HttpResponse late = Reply(200, "late");
    late.hold = std::make_shared<veltra::testing::HttpHold>();
    m_server.Route("/late", late);

    Reports reports;
    const RequestID id = Submit(Info(m_server.Url("/late")), reports);
    ASSERT_TRUE(Pump([&] { return reports.Ended(); }));
    // 8, not an answer's 7: the alternate path gave up at its time-out.
    EXPECT_EQ(reports.statuses.back(), 8);
    // Status 1 appears once for the try through the proxy and once for the alternate path. Both
    // run under the id that Submit returned.
    EXPECT_EQ(std::count(reports.statuses.begin(), reports.statuses.end(), 1), 2);
    for (RequestID reported : reports.ids) EXPECT_EQ(reported, id);
    ASSERT_TRUE(m_server.WaitForRequests(1, veltra::testing::kHangBound));

    // Nothing connects at all: an error, never an endless retry.
    Reports refused;
    // The URL itself names the closed port, so the direct path is refused just like the proxy.
    Submit(Info("http://" + proxy + "/"), refused);
    ASSERT_TRUE(Pump([&] { return refused.Ended(); }));
    EXPECT_EQ(refused.statuses.back(), 8);
}

TEST_F(DashelClient, CertificatesAreCheckedAndTheURLsPortIsUsed) {
    HttpTestServer secure(HttpTestServer::Mode::Tls);
    secure.Route("/s", Reply(200, "secret"));
    // An unknown authority: an error, and the request never reaches the server.
    Reports untrusted;
    Fetch(Info(secure.Url("/s")), untrusted);
    EXPECT_EQ(untrusted.statuses.back(), 8);
    // No request recorded means the handshake was given up before any HTTP data was sent.
    EXPECT_TRUE(secure.Requests().empty());

    // Trusted, at the explicit port of the URL.
    platform::AddTrustedRootCertificate(secure.CertificatePem());
    Reports trusted;
    // The same client as above: a root added after its first request is taken into account.
    EXPECT_EQ(Fetch(Info(secure.Url("/s")), trusted), "secret");
    EXPECT_EQ(trusted.statuses.back(), 7);
}

TEST_F(DashelClient, DestructionCancelsEveryListedRequestWithoutAReport) {
    HttpResponse slow = Reply(200, "never read");
    // Longer than it takes to start the requests, so both active ones are still waiting for their
    // answer when the client goes.
    slow.delay = std::chrono::milliseconds(500);
    m_server.Route("/slow", slow);
    HttpTestServer other;
    other.Route("/slow", slow);
    Reports first, queued, elsewhere;
    Submit(Info(m_server.Url("/slow")), first);
    Submit(Info(m_server.Url("/slow")), queued);
    Submit(Info(other.Url("/slow")), elsewhere);
    // Only the two active requests are awaited; the queued one sits behind the first on the same
    // server and would not report yet.
    ASSERT_TRUE(Pump([&] { return !first.statuses.empty() && !elsewhere.statuses.empty(); }));
    const size_t reported = first.statuses.size() + queued.statuses.size() + elsewhere.statuses.size();
    m_client.reset();
    // 900 ms outlasts the 500 ms delay, so answers to requests that were still alive would show up
    // in the sum.
    PumpFor(std::chrono::milliseconds(900));
    EXPECT_EQ(first.statuses.size() + queued.statuses.size() + elsewhere.statuses.size(), reported);
}

}  // namespace
}  // namespace dashel_test
