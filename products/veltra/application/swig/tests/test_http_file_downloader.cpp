/*
 * Downloads files from a local HTTP server through the script class and checks what its completion
 * event reports. A script makes a downloader, connects Record to OnCompletion and starts it. The
 * outcome arrives as a job for the UI thread, which the test runs by pumping m_ui, so a handler
 * gets its turn only while a test pumps. Record notes the sender, status, context and the target
 * file's content at that moment, and the tests then read those notes back from Lua.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "support/CoreScriptTest.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/HttpTestServer.h"
#include "veltra/testing/Wait.h"

// The fixture leaves this definition to the test source, so a source that defines it too has to go
// into another program.
const bool test::CoreScriptTest::kEngineFirst = true;

namespace test {
namespace {

using veltra::testing::HttpRequest;
using veltra::testing::HttpResponse;
using veltra::testing::HttpTestServer;
using veltra::testing::Reply;

// ReadDevice(path): the device file's content, nil when it cannot be read.
int ReadDevice(lua_State* L) {
    std::string bytes;
    // Returning 0 gives the script no value, which turns into nil where the result is stored in a
    // table field.
    if (!platform::ReadDeviceFile(platform::Utf8ToUtf16(luaL_checkstring(L, 1)), bytes)) return 0;
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

// Downloads from scripts, with the UI thread's jobs run by the test.
class HttpFileDownloaderBindings : public CoreScriptTest {
protected:
    // The dispatcher is registered as the UI thread's before the state and its modules are set up,
    // so that it is in place for whatever they start.
    void SetUp() override {
        CThreadDispatcher::RegisterMain(&m_ui);
        CoreScriptTest::SetUp();
        lua_register(L, "ReadDevice", &ReadDevice);
        Ok("results = {} "
           "function Record(sender, status, context) "
           "  results[#results + 1] = { sender = sender, status = status, context = context, "
           "                            file = ReadDevice('\\\\Temp\\\\file.txt') } "
           "end");
        // Besides being there before the downloads write to \Temp, this file serves as the
        // existing file source that RefusesWhatItCannotFetchOrWrite tries.
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Temp\\placeholder", ""));
    }
    // The reverse of SetUp. The state goes first, then the jobs still queued are run, and the
    // dispatcher is unregistered last so that it is still known while they run.
    void TearDown() override {
        CoreScriptTest::TearDown();
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    // Runs UI jobs until the condition holds or the time is up, and tells which. With a condition
    // that stays false it is a wait of fixed length during which late reports can still arrive.
    bool Pump(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = veltra::testing::kHangBound) {
        return veltra::testing::PumpUntil(m_ui, done, timeout);
    }
    // Compares for equality, so a report too many makes this time out as surely as one too few.
    bool Reports(int count) {
        return Pump([&] { return Eval("#results") == std::to_string(count); });
    }
    // A downloader named `name` from the server's path into \Temp\file.txt.
    void Make(const std::string& name, const std::string& path, const std::string& extra = "") {
        // The extra text goes inside the constructor call and has to bring its own leading comma,
        // as in ", 'ctx'".
        Ok(name + " = HttpFileDownloader(WebURL('" + m_server.Url(path) +
           "'), URL('file://\\\\Temp\\\\file.txt')" + extra + ") " + name + ".OnCompletion:connect(Record)");
    }

    CThreadDispatcher m_ui;
    HttpTestServer m_server;
};

TEST_F(HttpFileDownloaderBindings, ReportsTheWholeFileNotModifiedAndFailures) {
    const std::string stamp = "Wed, 02 Jan 2008 10:00:00 GMT";
    m_server.Route("/report.txt", [&](const HttpRequest& request) {
        // The 304 names the resource's encoding, as servers do; it has no body all the same.
        if (request.Header("If-Modified-Since") == stamp)
            return Reply(304, "", {{"Content-Encoding", "gzip"}});
        // The same stamp goes out as Last-Modified and is compared with what comes back, so a 304
        // is sent only to a client that returned it exactly.
        return Reply(200, std::string(40000, 'r'), {{"Last-Modified", stamp}});
    });
    Make("d", "/report.txt", ", 'ctx'");
    // The request's ID is a typed userdata. Its type name lists two spellings joined by a bar.
    EXPECT_EQ(Eval("swig_type(d:GetRequestID())"), "unsigned __int64 *|Veltra::Services::HTTP::RequestID *");
    Ok("d:StartDownload()");
    ASSERT_TRUE(Reports(1));
    // The whole file was there when the handlers ran.
    EXPECT_EQ(Eval("results[1].sender == d"), "true");
    EXPECT_EQ(Eval("results[1].status"), "0");
    EXPECT_EQ(Eval("results[1].status == FileDownloadStatus_Success"), "true");
    EXPECT_EQ(Eval("results[1].context"), "ctx");
    EXPECT_EQ(Eval("#results[1].file"), "40000");

    // Fetched before in this run: the server answers 304 and the file stays.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Temp\\file.txt", "edited here"));
    // A new downloader for the same address. It still gets a 304, so the stamp is remembered
    // outside the downloader that first fetched the file.
    Make("again", "/report.txt");
    EXPECT_EQ(Eval("again.OnlyDownloadIfModified"), "false");
    Ok("again.OnlyDownloadIfModified = true");
    EXPECT_EQ(Eval("again:GetOnlyDownloadIfModified()"), "true");
    Ok("again:StartDownload()");
    ASSERT_TRUE(Reports(2));
    EXPECT_EQ(Eval("results[2].status"), "2");
    EXPECT_EQ(Eval("results[2].context"), "nil");
    // The local edit is still there: the check rests on the stamp and not on the file's content.
    EXPECT_EQ(Eval("results[2].file"), "edited here");

    // A missing page fails and leaves the file too; two starts report once.
    Make("missing", "/missing.txt");
    Ok("missing:StartDownload() missing:StartDownload()");
    ASSERT_TRUE(Reports(3));
    EXPECT_EQ(Eval("results[3].status"), "1");
    EXPECT_EQ(Eval("results[3].file"), "edited here");
    // A second report from the double start might come late, so pumping goes on for another 300 ms
    // before counting again.
    Pump([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(Eval("#results"), "3");

    // Only the target is left in the folder: the downloads' own files are gone.
    WIN32_FIND_DATA found;
    const HANDLE find = FindFirstFile(u"\\Temp\\*.part", &found);
    // An invalid handle means that nothing matched. The search is closed only if it did find
    // something.
    EXPECT_EQ(find, INVALID_HANDLE_VALUE);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(HttpFileDownloaderBindings, RefusesWhatItCannotFetchOrWrite) {
    m_server.Route("/ok.txt", Reply(200, "ok"));
    // A null source stands for a good address on the test server, so that in those rows the target
    // alone is at fault.
    const struct Case {
        const char* source;
        const char* target;
    } cases[] = {
        {"WebURL('file://\\\\Temp\\\\placeholder')", "URL('file://\\\\Temp\\\\file.txt')"},
        {"WebURL('ftp://127.0.0.1/ok.txt')", "URL('file://\\\\Temp\\\\file.txt')"},
        {nullptr, "URL('file://\\\\No Such Folder\\\\file.txt')"},
        {nullptr, "URL('relative.txt')"},
        {nullptr, "WebURL('http://127.0.0.1/elsewhere.txt')"},
    };
    int expected = 0;
    for (const Case& c : cases) {
        const std::string source = c.source ? c.source : "WebURL('" + m_server.Url("/ok.txt") + "')";
        SCOPED_TRACE(source + " into " + c.target);
        Ok("d = HttpFileDownloader(" + source + ", " + c.target +
           ") d.OnCompletion:connect(Record) d:StartDownload()");
        // Results pile up over the cases, hence the growing count. A refusal arrives through
        // OnCompletion with status 1, as other failures do, and is not raised as a Lua error.
        ASSERT_TRUE(Reports(++expected));
        EXPECT_EQ(Eval("results[#results].status"), "1");
    }
    // Even the rows with a good source sent no request, so the target is checked before the server
    // is contacted.
    EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(HttpFileDownloaderBindings, ADownloaderThatGoesReportsNothing) {
    HttpResponse slow = Reply(200, "late");
    slow.delay = std::chrono::milliseconds(300);
    m_server.Route("/slow.txt", slow);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Temp\\file.txt", "before"));
    Make("d", "/slow.txt");
    Ok("d:StartDownload()");
    // Waits until the server has the request, so that the downloader is dropped in the middle of
    // its work and not before it began.
    ASSERT_TRUE(Pump([&] { return !m_server.Requests().empty(); }));
    Ok("d = nil");
    Collect();
    // Twice the server's delay of 300 ms, which leaves time for the reply to come in and for a
    // wrong report to show.
    Pump([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(Eval("#results"), "0");
    EXPECT_EQ(Eval("ReadDevice('\\\\Temp\\\\file.txt')"), "before");

    // A kept event keeps its downloader, which still reports.
    Make("kept", "/slow.txt");
    // Only the event is held by name here. Collecting must not take the downloader away, because
    // the event keeps it alive.
    Ok("event = kept.OnCompletion kept:StartDownload() kept = nil");
    Collect();
    ASSERT_TRUE(Reports(1));
    EXPECT_EQ(Eval("results[1].status"), "0");
    // The sender is still usable after its report, and stopping a finished download raises no
    // error.
    Ok("results[1].sender:StopDownload() event:disconnect(Record)");
}

TEST_F(HttpFileDownloaderBindings, ScriptSurface) {
    Ok("w = WebURL('http://user:pw@example.com:8080/a/b.txt') "
       "d = HttpFileDownloader(w, URL('file://\\\\Temp\\\\x.txt'))");
    EXPECT_EQ(Eval("d:GetContext()"), "nil");
    // The context may be any Lua value. A table comes back with its fields.
    Ok("d.Context = { n = 5 }");
    EXPECT_EQ(Eval("d:GetContext().n"), "5");
    EXPECT_EQ(Eval("d:GetWebURL():ToString()"), "http://user:pw@example.com:8080/a/b.txt");
    // The file scheme is dropped, which leaves the device path.
    EXPECT_EQ(Eval("d:GetFileURL():ToString()"), "\\Temp\\x.txt");
    EXPECT_EQ(Eval("FileDownloadStatus_NotModified"), "2");
    EXPECT_EQ(Eval("FileDownloadStatus"), "nil");
    // A WebURL is a URL, so it names a target too (which is then refused).
    Ok("HttpFileDownloader(w, w, 1)");
    EXPECT_EQ(Run("d.OnCompletion = nil"), "Attempt to set immutable variable: OnCompletion");
    // Two or three arguments are accepted, so this tries one and four.
    for (const char* call : {"HttpFileDownloader(w)", "HttpFileDownloader(w, w, 1, 2)"})
        EXPECT_EQ(Run(call), "No matching function for overloaded 'new_HttpFileDownloader'") << call;
    // The reverse does not hold: a plain URL is not a WebURL and is refused as a source.
    EXPECT_EQ(Run("HttpFileDownloader(URL('x'), w)"), "Invalid argument 1");
    EXPECT_EQ(Run("HttpFileDownloader(w, 5)"), "Invalid argument 2");
    EXPECT_EQ(Run("d.StartDownload(Time())"), "Invalid argument 1");
}

}  // namespace
}  // namespace test
