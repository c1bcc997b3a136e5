// The HTTP tests' world: a fresh device root, the UI thread's dispatcher that
// the test drains itself, a client with short waits, and recorders of what a
// request reports.
#pragma once

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/connmgr.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "platform/wininet.h"
#include "veltra/services/http/ResponseStreams.h"
#include "veltra/services/http/WinInetHTTPClient.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/HttpTestServer.h"
#include "veltra/testing/Wait.h"

namespace test {

using namespace Veltra::Services;
using namespace Veltra::Services::HTTP;
using veltra::testing::HttpRequest;
using veltra::testing::HttpResponse;
using veltra::testing::HttpTestServer;

// Short enough that a destination that never answers fails a test quickly.
inline const ConnectionWaits kFastWaits{200, 3000};

// What one request reported, in order: its statuses, and -1 where its
// headers came.
struct Recorder {
    static constexpr int kHeaders = -1;

    std::vector<int> events;
    std::vector<ResponseHeaders> headers;
    std::vector<RequestID> ids;

    StatusCallback Status() {
        return [this](RequestID id, Status::Value status) {
            events.push_back(status);
            ids.push_back(id);
        };
    }
    HeadersCallback Headers() {
        return [this](RequestID, ResponseHeaders received) {
            events.push_back(kHeaders);
            headers.push_back(received);
        };
    }
    bool Ended() const { return !events.empty() && events.back() >= 7; }
    int Last() const { return events.empty() ? -100 : events.back(); }
};

// Back to a device without HTTP settings, trusted roots or connection
// manager configuration. The test program's device root stays: windows of
// the process are published under it for other processes to find.
inline void ResetHttpDevice() {
    platform::ResetConnMgr();
    platform::ClearConnMgrCalls();
    platform::ClearTrustedRootCertificates();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    for (const char16_t* name :
         {u"HTTP.IgnoreProxy", u"HTTP.OverrideFlags", u"Weather.HTTPVerMajor", u"Weather.HTTPVerMinor",
          u"Weather.HTTPAcceptGZipEncoding", u"AllowLocalHostProxy"})
        RegDeleteValue(key, name);
    RegCloseKey(key);
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetHttpDevice();
        CThreadDispatcher::RegisterMain(&m_ui);
    }
    void TearDown() override {
        m_client.reset();
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    // Runs the UI thread's jobs until the condition holds (false after the
    // time-out).
    bool Pump(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = veltra::testing::kHangBound) {
        return veltra::testing::PumpUntil(m_ui, done, timeout);
    }
    // Runs the jobs that come within the time.
    void PumpFor(std::chrono::milliseconds time) {
        Pump([] { return false; }, time);
    }

    WinInetHTTPClient& Client() {
        if (!m_client) m_client.reset(new WinInetHTTPClient(kFastWaits));
        return *m_client;
    }

    static RequestInfo Info(const std::string& url) {
        RequestInfo info;
        info.url = corvane::WebURL(Bstrlib::BString::__UTF8ToBString(url.c_str()));
        return info;
    }

    RequestID Submit(const RequestInfo& info, Recorder& recorder,
                     boost::shared_ptr<IResponseStream> stream = boost::make_shared<MemoryResponseStream>()) {
        return Client().SubmitRequest(info, recorder.Status(), recorder.Headers(), stream, 2);
    }

    static std::string Content(const MemoryResponseStream& stream) {
        return std::string(stream.GetBuffer(), stream.GetSize());
    }

    CThreadDispatcher m_ui;
    boost::intrusive_ptr<WinInetHTTPClient> m_client;
};

}  // namespace test
