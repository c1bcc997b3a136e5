// The bootstrap's tests' world: a device without connection manager
// configuration, trusted roots or radio library, the UI thread's dispatcher
// that the test drains itself, and recorders of what a request or a service
// reports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/connmgr.h"
#include "platform/radio.h"
#include "platform/registry.h"
#include "platform/wininet.h"
#include "veltra/operators/dashel/DashelBootstrap.h"
#include "veltra/operators/dashel/DashelHTTPClient.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/HttpTestServer.h"
#include "veltra/testing/Wait.h"

namespace dashel_test {

using namespace Veltra::Services;
using namespace Veltra::Operators::Dashel;
using namespace Veltra::Services::HTTP;
using veltra::testing::HttpRequest;
using veltra::testing::HttpResponse;
using veltra::testing::HttpTestServer;
using veltra::testing::Reply;

// What one request reported: each status with its request and information
// text, and -1 where its headers came.
struct Reports {
    static constexpr int kHeaders = -1;

    std::vector<int> statuses;
    std::vector<RequestID> ids;
    std::vector<std::u16string> texts;
    std::vector<ResponseHeaders> headers;

    DashelStatusCallback Status() {
        return [this](RequestID id, DashelHTTPStatus::Value status,
                      const boost::shared_array<BYTE>& information, DWORD length) {
            statuses.push_back(status);
            ids.push_back(id);
            texts.push_back(information ? std::u16string(reinterpret_cast<const char16_t*>(information.get()),
                                                         length / sizeof(char16_t))
                                        : std::u16string());
        };
    }
    HeadersCallback Headers() {
        return [this](RequestID, ResponseHeaders received) {
            statuses.push_back(kHeaders);
            headers.push_back(received);
        };
    }
    bool Ended() const { return !statuses.empty() && (statuses.back() == 7 || statuses.back() == 8); }
};

class DashelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ResetConnMgr();
        platform::ClearConnMgrCalls();
        platform::ClearTrustedRootCertificates();
        platform::SetRadioLibraryPresent(false);
        CThreadDispatcher::RegisterMain(&m_ui);
    }
    void TearDown() override {
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    // Runs the UI thread's jobs until the condition holds (false after the
    // time-out).
    bool Pump(const std::function<bool()>& done,
              std::chrono::milliseconds timeout = veltra::testing::kHangBound) {
        return veltra::testing::PumpUntil(m_ui, done, timeout);
    }
    void PumpFor(std::chrono::milliseconds time) {
        Pump([] { return false; }, time);
    }

    static RequestInfo Info(const std::string& url, int method = 0) {
        RequestInfo info;
        info.method = method;
        info.url = corvane::WebURL(Bstrlib::BString::__UTF8ToBString(url.c_str()));
        return info;
    }

    static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    CThreadDispatcher m_ui;
};

}  // namespace dashel_test
