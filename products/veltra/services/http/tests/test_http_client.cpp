/*
 * Drives the HTTP client end to end against local test servers and checks both sides: what the
 * caller is told and what went over the wire. A test sets routes, Submit or Fetch starts a
 * request, pumping brings its events to a Recorder, and the server's request list shows what was
 * sent. Event 7 ends a request that succeeded, 8 one that failed. Settings and the client's own
 * decisions outlast a request, so tests with several cases reset what could carry over.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "corvane/Log.h"
#include "corvane/RegistryKey.h"
#include "platform/debug_output.h"
#include "platform/wininet.h"
#include "support/HttpTest.h"

namespace test {
namespace {

using veltra::testing::Gzip;
using veltra::testing::RawDeflate;
using veltra::testing::Reply;
using veltra::testing::SampleText;
using veltra::testing::Zlib;

// The full course of a successful request that has a response stream. It is compared as a whole,
// so an event added, dropped or moved breaks the tests that use it. Event 6 is missing when there
// is no stream, and the headers are reported after it.
const std::vector<int> kGetEvents = {1, 3, 4, 5, 6, Recorder::kHeaders, 7};

// Every line the client traces.
class TraceLines : public Veltra::Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int, const Bstrlib::BString&,
               const Bstrlib::BString& text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text += text.ToUtf8() + "\n";
    }
    std::string Text() {
        // Gives back a copy made under the lock, since Write may append from another thread.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text.clear();
    }

private:
    std::mutex m_lock;
    std::string m_text;
};

void SetSetting(const char16_t* name, DWORD value) {
    RegistryKey(HKEY_CURRENT_USER, Bstrlib::BString(u"Software\\NTQ\\Veltra"))
        .WriteDWORD(Bstrlib::BString(name), value);
}

DWORD Setting(const char16_t* name) {
    DWORD value = 99;
    RegistryKey(HKEY_CURRENT_USER, Bstrlib::BString(u"Software\\NTQ\\Veltra"))
        .ReadDWORD(Bstrlib::BString(name), value);
    return value;
}

class HttpClient : public HttpTest {
protected:
    void TraceTo(TraceLines& lines) {
        m_logs.AddListener(&lines, 0, Bstrlib::BString());
        Client().SetTraceSource(m_logs.CreateScopedLog(Bstrlib::BString(u"http")));
    }
    // Submits and waits for the end; the body read into memory.
    std::string Fetch(const RequestInfo& info, Recorder& recorder) {
        auto stream = boost::make_shared<MemoryResponseStream>();
        Submit(info, recorder, stream);
        // A failed request ends as well, so callers have to look at the events to learn how it
        // went. EXPECT is used because ASSERT does not compile in a function that returns a value;
        // after a timeout the body so far is returned.
        EXPECT_TRUE(Pump([&] { return recorder.Ended(); }));
        return Content(*stream);
    }

    HttpTestServer m_server;
    Veltra::Log::LogManager m_logs;
};

TEST_F(HttpClient, AGetReportsEachStageTheHeadersAndTheBody) {
    // The route is /page and the request /page?x=1: the server matches without the query but
    // records the full target.
    m_server.Route(
        "/page", Reply(200, "hello",
                       {{"Content-Type", "text/plain"}, {"Last-Modified", "Tue, 01 Jan 2008 00:00:00 GMT"}}));
    Recorder get;
    EXPECT_EQ(Fetch(Info(m_server.Url("/page?x=1")), get), "hello");
    EXPECT_EQ(get.events, kGetEvents);
    ASSERT_EQ(get.headers.size(), 1u);
    EXPECT_EQ(get.headers[0].statusCode, 200);
    EXPECT_EQ(*get.headers[0].contentLength, 5);
    EXPECT_EQ(*get.headers[0].contentType, u"text/plain");
    EXPECT_FALSE(get.headers[0].eTag);

    // Without a stream only the headers are asked for.
    Recorder headOnly;
    RequestInfo head = Info(m_server.Url("/page"));
    // Code 2 is sent as HEAD. The missing stream, not the method, is what leaves out event 6: a
    // HEAD with a stream still reports it in a later test.
    head.method = 2;
    Submit(head, headOnly, nullptr);
    ASSERT_TRUE(Pump([&] { return headOnly.Ended(); }));
    EXPECT_EQ(headOnly.events, (std::vector<int>{1, 3, 4, 5, Recorder::kHeaders, 7}));

    const std::vector<HttpRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/page?x=1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "NTQ HTTP Service");
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip,deflate");
    EXPECT_FALSE(requests[0].HasHeader("If-Modified-Since"));
    EXPECT_EQ(requests[1].method, "HEAD");
}

TEST_F(HttpClient, MethodsBodiesAndRanges) {
    m_server.Route("/form", Reply(200, "ok"));
    const struct Case {
        // 0 and 1 are sent as GET and POST; 5 has no verb of its own and falls back to GET.
        int32_t method;
        const char16_t* body;
        const char* verb;
        // Bodies go out as UTF-16, low byte first: a=1 becomes six bytes, each character followed
        // by a zero. The length is passed because the constructor would stop at the first zero,
        // and the escape before the 1 has three digits so that it cannot take in the 1.
        std::string sent;
    } methods[] = {
        {1, u"a=1", "POST", std::string("a\0=\0001\0", 6)},
        {1, u"", "POST", ""},
        {0, u"", "GET", ""},
        {5, u"", "GET", ""},
    };
    for (const Case& c : methods) {
        SCOPED_TRACE(c.verb);
        m_server.ClearRequests();
        RequestInfo info = Info(m_server.Url("/form"));
        info.method = c.method;
        info.body = c.body;
        Recorder recorder;
        Fetch(info, recorder);
        ASSERT_EQ(m_server.Requests().size(), 1u);
        EXPECT_EQ(m_server.Requests()[0].method, c.verb);
        EXPECT_EQ(m_server.Requests()[0].body, c.sent);
        EXPECT_FALSE(m_server.Requests()[0].HasHeader("Content-Type"));
    }

    // A range is sent only when it is switched on and a validator is there for If-Range; otherwise
    // both headers are left out. An end of 0 leaves the range open: 500 and 0 give bytes=500-, 500
    // and 999 give bytes=500-999.
    const struct Range {
        uint8_t use;
        uint32_t start;
        uint32_t end;
        const char16_t* validator;
        const char* range;
    } ranges[] = {
        {1, 500, 0, u"\"etag\"", "bytes=500-"},
        {1, 500, 999, u"\"etag\"", "bytes=500-999"},
        {1, 500, 0, u"", ""},
        {0, 500, 0, u"\"etag\"", ""},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.range);
        m_server.ClearRequests();
        RequestInfo info = Info(m_server.Url("/form"));
        info.useRange = r.use;
        info.rangeStart = r.start;
        info.rangeEnd = r.end;
        info.ifRange = r.validator;
        Recorder recorder;
        Fetch(info, recorder);
        ASSERT_EQ(m_server.Requests().size(), 1u);
        EXPECT_EQ(m_server.Requests()[0].Header("Range"), r.range);
        EXPECT_EQ(m_server.Requests()[0].Header("If-Range"), *r.range ? "\"etag\"" : "");
    }
}

TEST_F(HttpClient, OneActiveRequestPerServerTheOthersWaitSilently) {
    HttpResponse slow = Reply(200, "first");
    // Shared by this copy and the one stored in the route, so Release below reaches the answer
    // that the server holds back.
    slow.hold = std::make_shared<veltra::testing::HttpHold>();
    m_server.Route("/slow", slow);
    m_server.Route("/fast", Reply(200, "second"));
    HttpTestServer other;
    other.Route("/other", Reply(200, "elsewhere"));

    Recorder first;
    Recorder second;
    Recorder elsewhere;
    auto firstBody = boost::make_shared<MemoryResponseStream>();
    auto secondBody = boost::make_shared<MemoryResponseStream>();
    Submit(Info("http://localhost:" + std::to_string(m_server.Port()) + "/slow"), first, firstBody);
    // The capitals show that host names are compared without regard to case: this request must
    // queue behind the first.
    Submit(Info("http://LOCALHOST:" + std::to_string(m_server.Port()) + "/fast"), second, secondBody);
    Submit(Info("http://localhost:" + std::to_string(other.Port()) + "/other"), elsewhere);

    // The other port runs at once, while the second request to the first
    // server waits without a word.
    ASSERT_TRUE(Pump([&] { return elsewhere.Ended() && !m_server.Requests().empty(); }));
    EXPECT_EQ(elsewhere.Last(), 7);
    EXPECT_FALSE(first.Ended());
    EXPECT_TRUE(second.events.empty());
    EXPECT_EQ(m_server.Requests().size(), 1u);

    slow.hold->Release();
    ASSERT_TRUE(Pump([&] { return second.Ended(); }));
    EXPECT_EQ(first.events, kGetEvents);
    EXPECT_EQ(second.events, kGetEvents);
    EXPECT_EQ(Content(*firstBody), "first");
    EXPECT_EQ(Content(*secondBody), "second");
}

TEST_F(HttpClient, EncodedBodiesArriveInflated) {
    const std::string text = SampleText(50098);
    auto encoded = [&](const char* encoding, std::string body, bool chunked) {
        HttpResponse response = Reply(200, std::move(body), {{"Content-Encoding", encoding}});
        response.chunked = chunked;
        // When chunked, small pieces cut the compressed data at arbitrary places, so the decoder
        // must carry its state from one to the next.
        response.chunkSize = 1000;
        return response;
    };
    // GZIP in capitals must be recognised too, and the four bytes after the end of the gzip data
    // have to be dropped, neither delivered nor taken as an error.
    const struct Case {
        const char* name;
        HttpResponse response;
        // True only for the body that is called deflate but has no zlib wrapper; the client still
        // decodes it and traces the workaround.
        bool workaround;
    } cases[] = {
        {"gzip", encoded("gzip", Gzip(text), false), false},
        {"GZIP chunked", encoded("GZIP", Gzip(text), true), false},
        {"zlib deflate", encoded("deflate", Zlib(text), false), false},
        {"raw deflate", encoded("deflate", RawDeflate(text), true), true},
        {"gzip with trailing bytes", encoded("gzip", Gzip(text) + "junk", false), false},
    };
    TraceLines lines;
    TraceTo(lines);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.Clear();
        m_server.Route("/body", c.response);
        Recorder recorder;
        EXPECT_EQ(Fetch(Info(m_server.Url("/body")), recorder), text);
        EXPECT_EQ(recorder.events, kGetEvents);
        EXPECT_EQ(lines.Text().find("Working around server bugs in deflate encoding") != std::string::npos,
                  c.workaround);
    }
}

// Answers without a body complete, whatever encoding they name: nothing was cut.
TEST_F(HttpClient, AnswersWithoutABodyThatNameAnEncodingComplete) {
    const std::string stamp = "Tue, 01 Jan 2008 00:00:00 GMT";
    const struct Case {
        const char* name;
        HttpResponse response;
        int32_t method;
        bool conditional;
    } cases[] = {
        {"304 gzip", Reply(304, "", {{"Content-Encoding", "gzip"}}), 1, true},
        {"304 deflate", Reply(304, "", {{"Content-Encoding", "deflate"}}), 1, true},
        {"HEAD gzip", Reply(200, Gzip(SampleText(3000)), {{"Content-Encoding", "gzip"}}), 2, false},
        {"HEAD deflate", Reply(200, Zlib(SampleText(3000)), {{"Content-Encoding", "deflate"}}), 2, false},
        {"204 gzip", Reply(204, "", {{"Content-Encoding", "gzip"}}), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a conditional case a GET without the stamp gets a full answer with a Last-Modified
        // that the client can remember; other requests get the case's answer.
        m_server.Route("/empty", [&](const HttpRequest& request) {
            if (request.method == "GET" && c.conditional && request.Header("If-Modified-Since") != stamp)
                return Reply(200, "first", {{"Last-Modified", stamp}});
            return c.response;
        });
        if (c.conditional) {
            Recorder first;
            ASSERT_EQ(Fetch(Info(m_server.Url("/empty")), first), "first");
        }
        RequestInfo info = Info(m_server.Url("/empty"));
        info.method = c.method;
        info.useLastModifiedCache = c.conditional ? 1 : 0;
        Recorder recorder;
        // The HEAD routes do have a compressed body, but it is not sent in answer to a HEAD. No
        // data at all must count as complete here, although gzip data that stops half way is a
        // failure.
        EXPECT_EQ(Fetch(info, recorder), "");
        EXPECT_EQ(recorder.events, kGetEvents);
        ASSERT_EQ(recorder.headers.size(), 1u);
        EXPECT_EQ(recorder.headers[0].statusCode, c.response.status);
    }
}

TEST_F(HttpClient, BodiesThatEndEarlyOrBreakFailOnce) {
    const std::string text = SampleText(30000);
    const std::string gzip = Gzip(text);
    std::string corrupt = gzip;
    // Spoils 64 bytes in the middle, past the gzip header, so decoding starts well and breaks
    // later. Each byte is i * 37 cut to eight bits: 100 would give 3700 mod 256 = 116. The
    // compressed text must have at least 128 bytes, or the loop would run past its end.
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
        corrupt[i] = static_cast<char>(i * 37);
    HttpResponse dropped = Reply(200, text);
    dropped.dropAfter = text.size() / 2;
    const struct Case {
        const char* name;
        HttpResponse response;
    } cases[] = {
        // Cut at two thirds, with a Content-Length that matches the cut body.
        {"cut gzip", Reply(200, gzip.substr(0, gzip.size() * 2 / 3), {{"Content-Encoding", "gzip"}})},
        {"broken gzip", Reply(200, corrupt, {{"Content-Encoding", "gzip"}})},
        {"dropped connection", dropped},
        {"over the memory cap", Reply(200, std::string(5000001, 'x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.Route("/body", c.response);
        Recorder recorder;
        Fetch(Info(m_server.Url("/body")), recorder);
        // A second failure event could come after the first has ended the wait, so pump a little
        // longer before counting.
        PumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), 8), 1);
        EXPECT_EQ(recorder.Last(), 8);
    }
}

TEST_F(HttpClient, ConditionalFetchesAndTheSettingsThatShapeRequests) {
    const std::string stamp = "Tue, 01 Jan 2008 00:00:00 GMT";
    // Answers 304 only to the exact stamp it gave out, which proves that the client kept the
    // Last-Modified and sent it back unchanged.
    m_server.Route("/file", [&](const HttpRequest& request) {
        if (request.Header("If-Modified-Since") == stamp) return Reply(304, "");
        return Reply(200, "content", {{"Last-Modified", stamp}});
    });
    Recorder fetched;
    EXPECT_EQ(Fetch(Info(m_server.Url("/file")), fetched), "content");
    RequestInfo again = Info(m_server.Url("/file"));
    again.useLastModifiedCache = 1;
    Recorder notModified;
    EXPECT_EQ(Fetch(again, notModified), "");
    EXPECT_EQ(notModified.events, kGetEvents);
    EXPECT_EQ(notModified.headers[0].statusCode, 304);

    const struct Case {
        const char* name;
        std::vector<std::pair<const char16_t*, DWORD>> settings;
        bool gzipAsked;
        const char* version;
        // keepAlive is 1 in every case, yet the HTTP/1.0 request goes out without Connection:
        // Keep-Alive.
        bool keepAlive;
    } cases[] = {
        {"defaults", {}, true, "HTTP/1.1", true},
        {"no gzip", {{u"Weather.HTTPAcceptGZipEncoding", 0}}, false, "HTTP/1.1", true},
        {"version 1.0",
         {{u"Weather.HTTPVerMajor", 1}, {u"Weather.HTTPVerMinor", 0}},
         true,
         "HTTP/1.0",
         false},
        // Only a major version: no version is set.
        {"major only", {{u"Weather.HTTPVerMajor", 1}}, true, "HTTP/1.1", true},
    };
    m_server.Route("/shape", Reply(200, "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, "major only" would still find the minor version 0 of the case before and
        // go out as HTTP/1.0.
        ResetHttpDevice();
        for (const auto& [name, value] : c.settings) SetSetting(name, value);
        m_server.ClearRequests();
        RequestInfo info = Info(m_server.Url("/shape"));
        info.keepAlive = 1;
        Recorder recorder;
        Fetch(info, recorder);
        ASSERT_EQ(m_server.Requests().size(), 1u);
        const HttpRequest sent = m_server.Requests()[0];
        EXPECT_EQ(sent.HasHeader("Accept-Encoding"), c.gzipAsked);
        EXPECT_EQ(sent.version, c.version);
        EXPECT_EQ(sent.Header("Connection") == "Keep-Alive", c.keepAlive);
    }
}

TEST_F(HttpClient, AnUnreachableProxyIsTriedOnceTheOtherWayUnderTheSameId) {
    // The temporary server is gone at the end of this statement, which leaves a port where nothing
    // should be listening.
    const unsigned short closedPort = HttpTestServer().Port();
    const std::string port = std::to_string(closedPort);
    const std::u16string proxy = u"127.0.0.1:" + std::u16string(port.begin(), port.end());
    platform::ConnMgrDestination internet;
    internet.id = IID_DestNetInternet;
    internet.proxies = {{CONNMGR_FLAG_PROXY_HTTP, true, proxy}};
    platform::SetConnMgrDestination(internet);
    m_server.Route("/page", Reply(200, "direct"));

    Recorder recorder;
    const RequestID id = Submit(Info(m_server.Url("/page")), recorder);
    ASSERT_TRUE(Pump([&] { return recorder.Ended(); }));
    EXPECT_EQ(recorder.Last(), 7);
    // The retry is hidden from the caller: no failure event is seen, and all events carry the id
    // that Submit returned.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), 8), 0);
    EXPECT_EQ(std::count(recorder.ids.begin(), recorder.ids.end(), id),
              static_cast<long>(recorder.ids.size()));
    EXPECT_EQ(Setting(u"HTTP.IgnoreProxy"), 1u);

    // A server that cannot be reached either way fails after the one retry,
    // and the failed trial is not written.
    ResetHttpDevice();
    platform::SetConnMgrDestination(internet);
    // The old client has already decided to go without the proxy. The next use makes a new one,
    // which, with the setting cleared, is undecided and tries the proxy first again.
    m_client.reset();
    Recorder unreachable;
    Submit(Info("http://127.0.0.1:" + std::to_string(closedPort) + "/"), unreachable);
    ASSERT_TRUE(Pump([&] { return unreachable.Ended(); }));
    EXPECT_EQ(unreachable.Last(), 8);
    EXPECT_EQ(std::count(unreachable.events.begin(), unreachable.events.end(), 8), 1);
    EXPECT_EQ(Setting(u"HTTP.IgnoreProxy"), 99u);
}

TEST_F(HttpClient, CancelledAndOrphanedRequestsSayNothingMore) {
    HttpResponse slow = Reply(200, "slow");
    // Leaves time to cancel while the answer is pending. The pauses of 400 and 500 ms below
    // outlast it, so a late answer would show.
    slow.delay = std::chrono::milliseconds(300);
    m_server.Route("/slow", slow);
    m_server.Route("/next", Reply(200, "next"));

    Recorder cancelled;
    Recorder next;
    const RequestID id = Submit(Info(m_server.Url("/slow")), cancelled);
    Submit(Info(m_server.Url("/next")), next);
    // Once the server has a request, the cancellation is sure to hit one in progress and not one
    // still to be sent.
    ASSERT_TRUE(Pump([&] { return !m_server.Requests().empty(); }));
    Client().CancelRequest(id);
    const std::vector<int> before = cancelled.events;
    // The request that waited behind it starts.
    ASSERT_TRUE(Pump([&] { return next.Ended(); }));
    EXPECT_EQ(next.events, kGetEvents);
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(cancelled.events, before);
    // Cancelling what has ended, or again, does nothing.
    Client().CancelRequest(id);
    Client().CancelRequest(next.ids.back());

    Recorder orphaned;
    Submit(Info(m_server.Url("/slow")), orphaned);
    ASSERT_TRUE(Pump([&] { return !orphaned.events.empty(); }));
    const std::vector<int> seen = orphaned.events;
    m_client.reset();
    PumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(orphaned.events, seen);
}

TEST_F(HttpClient, CertificatesAreVerified) {
    HttpTestServer secure(HttpTestServer::Mode::Tls);
    secure.Route("/secret", Reply(200, "over tls"));
    Recorder untrusted;
    Fetch(Info(secure.Url("/secret")), untrusted);
    EXPECT_EQ(untrusted.Last(), 8);

    // Client and URL stay the same and only the trusted roots change, so the earlier refusal must
    // not stick.
    platform::AddTrustedRootCertificate(secure.CertificatePem());
    Recorder trusted;
    EXPECT_EQ(Fetch(Info(secure.Url("/secret")), trusted), "over tls");
    EXPECT_EQ(trusted.Last(), 7);
}

TEST_F(HttpClient, CredentialsGoOnlyToTheirServerAndNeverIntoTraces) {
    // Refuses until an Authorization header comes, then echoes it, so the body shows what the
    // client sent.
    auto guarded = [](const HttpRequest& request) {
        if (request.HasHeader("Authorization"))
            return Reply(200, "welcome " + request.Header("Authorization"));
        return Reply(401, "who?", {{"WWW-Authenticate", "Basic realm=\"test\""}});
    };
    m_server.Route("/auth", guarded);
    HttpTestServer elsewhere;
    elsewhere.Route("/auth", guarded);
    m_server.Route("/go", Reply(302, "", {{"Location", elsewhere.Url("/auth")}}));

    TraceLines lines;
    TraceTo(lines);
    platform::DebugCapture debug;
    const std::string credentials = "user:s3cret@127.0.0.1:" + std::to_string(m_server.Port());
    Recorder answered;
    EXPECT_EQ(Fetch(Info("http://" + credentials + "/auth"), answered), "welcome Basic dXNlcjpzM2NyZXQ=");
    EXPECT_EQ(answered.headers[0].statusCode, 200);
    // The first request goes without credentials, the 401 asks for them and the second carries
    // them. The caller is told only of the 200.
    ASSERT_EQ(m_server.Requests().size(), 2u);
    EXPECT_FALSE(m_server.Requests()[0].HasHeader("Authorization"));

    Recorder redirected;
    Fetch(Info("http://" + credentials + "/go"), redirected);
    EXPECT_EQ(redirected.headers[0].statusCode, 401);
    // Proves that the redirect was followed; over an empty list the loop below would check
    // nothing.
    ASSERT_FALSE(elsewhere.Requests().empty());
    for (const HttpRequest& request : elsewhere.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));

    // Shows that URLs do reach the trace, with the user part removed; otherwise the search after
    // it could pass on empty text.
    EXPECT_NE(lines.Text().find("http://127.0.0.1:" + std::to_string(m_server.Port()) + "/auth"),
              std::string::npos);
    EXPECT_EQ(lines.Text().find("s3cret"), std::string::npos);
    EXPECT_EQ(debug.Text().find("s3cret"), std::string::npos);

    // An https URL without a port goes to 443.
    Recorder secure;
    // Whether anything answers there does not matter: the test awaits the end and reads the port
    // from the trace.
    Submit(Info("https://127.0.0.1/none"), secure);
    ASSERT_TRUE(Pump([&] { return secure.Ended(); }));
    EXPECT_NE(lines.Text().find("https://127.0.0.1:443/none"), std::string::npos);
}

}  // namespace
}  // namespace test
