/*
 * Checks the bridge between a dispatcher and a real window. A post makes the connected slot send a
 * message, the test's loop fetches it, and the window procedure hands it to the dispatcher stored
 * with the window, which takes out one job.
 */
#include <gtest/gtest.h>

#include <thread>

#include "corvane/DispatcherWindow.h"
#include "veltra/testing/Wait.h"

namespace {

LRESULT DispatcherWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    // Null for messages that arrive before WM_CREATE has stored the pointer; those go to the
    // default handling.
    auto* dispatcher = reinterpret_cast<CThreadDispatcher*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
    if (dispatcher && corvane::HandleDispatcherMessage(*dispatcher, message)) return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class DispatcherWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the class is registered once however many tests run in the process.
        static const ATOM registered = [] {
            WNDCLASS cls{};
            cls.lpfnWndProc = DispatcherWindowProc;
            cls.lpszClassName = u"DispatcherTestWindow";
            return RegisterClass(&cls);
        }();
        ASSERT_NE(registered, 0);
        m_hwnd = CreateWindow(u"DispatcherTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              &m_dispatcher);
        ASSERT_NE(m_hwnd, nullptr);
        m_connection = corvane::ConnectDispatcherToWindow(m_dispatcher, m_hwnd);
    }

    void TearDown() override {
        m_connection.disconnect();
        DestroyWindow(m_hwnd);
        MSG msg;
        // Empties the thread's queue so that a leftover message cannot reach the next test's loop.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    CThreadDispatcher m_dispatcher;
    HWND m_hwnd = nullptr;
    boost::signals2::connection m_connection;
};

TEST_F(DispatcherWindow, APostFromAnotherThreadWakesTheLoopAndRunsOnIt) {
    DWORD ranOn = 0;
    std::thread poster([&, self = GetCurrentThreadId()] {
        // Holds the post back until the test thread is blocked in GetMessage, so the post has to
        // wake it.
        EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(self, veltra::testing::kHangBoundMilliseconds));
        m_dispatcher.Post([&ranOn] { ranOn = GetCurrentThreadId(); });
    });
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    poster.join();
    EXPECT_EQ(msg.hwnd, m_hwnd);
    EXPECT_EQ(msg.message, corvane::kRunJobMessage);
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, 0);
    // Fetching the message runs nothing; the job waits for DispatchMessage to call the window
    // procedure.
    EXPECT_EQ(ranOn, 0u);
    DispatchMessage(&msg);
    EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST_F(DispatcherWindow, EveryPostCancelledOrNotIsConsumedByOneMessage) {
    std::string ran;
    m_dispatcher.Post([&ran] { ran += 'A'; });
    // The message for B is already posted when Cancel marks the job, so three messages arrive and
    // the second one only removes B.
    m_dispatcher.Cancel(m_dispatcher.Post([&ran] { ran += 'B'; }));
    m_dispatcher.Post([&ran] { ran += 'C'; });
    int messages = 0;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(msg.message, corvane::kRunJobMessage);
        ++messages;
        DispatchMessage(&msg);
    }
    EXPECT_EQ(messages, 3);
    EXPECT_EQ(ran, "AC");
    EXPECT_TRUE(m_dispatcher.jobs.empty());
}

}  // namespace
