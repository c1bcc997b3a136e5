/*
 * Drives thread and window timers from a test clock, so that ticks fall due at exact millisecond
 * counts. Advancing the clock makes a timer due; Pump then removes the waiting messages, notes the
 * WM_TIMER identifiers and dispatches them. For thread timers the dispatch ends in OnTimer, which
 * adds to a global list that the fixture empties before each test; for window timers it ends in
 * the window procedure and its Recorder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "window_test_util.h"

using namespace window_test;

namespace {

// Global because a timer procedure is a plain function that gets no pointer to the fixture.
std::vector<UINT_PTR> g_fired;

void OnTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD) {
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
    g_fired.push_back(id);
}

void Unexpected(HWND, UINT, UINT_PTR, DWORD) {
    ADD_FAILURE() << "a procedure that no timer owns was called";
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override { g_fired.clear(); }

    // Dispatches what is waiting and returns the WM_TIMER identifiers seen.
    std::vector<UINT_PTR> Pump() {
        std::vector<UINT_PTR> ticks;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER) ticks.push_back(msg.wParam);
            DispatchMessage(&msg);
        }
        return ticks;
    }

    platform::TestClock m_clock;
};

TEST_F(Timers, ThreadTimerRunsItsProcedureFromTheMessageLoop) {
    const UINT_PTR id = SetTimer(nullptr, 0, 100, OnTimer);
    ASSERT_NE(id, 0u);
    m_clock.Advance(99);
    EXPECT_TRUE(Pump().empty());
    m_clock.Advance(1);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.wParam, id);
    // Taking the message off the queue does not run the procedure; only the dispatch below does.
    EXPECT_TRUE(g_fired.empty());
    DispatchMessage(&msg);
    EXPECT_EQ(g_fired, std::vector<UINT_PTR>{id});
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Timers, ThreadTimersGetDistinctNewIdentifiers) {
    const UINT_PTR a = SetTimer(nullptr, 0, 50, OnTimer);
    const UINT_PTR b = SetTimer(nullptr, 12345, 50, OnTimer);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    // Setting an existing one again restarts it under the same identifier.
    m_clock.Advance(40);
    // Restarted at 40 ms, this timer is next due at 90, while the other stays due at 50. The
    // advance to 50 therefore yields only b, and the one to 90 only a, since b is not due again
    // until 100.
    EXPECT_EQ(SetTimer(nullptr, a, 50, OnTimer), a);
    m_clock.Advance(10);
    EXPECT_EQ(Pump(), std::vector<UINT_PTR>{b});
    m_clock.Advance(40);
    EXPECT_EQ(Pump(), std::vector<UINT_PTR>{a});
    KillTimer(nullptr, a);
    KillTimer(nullptr, b);
}

TEST_F(Timers, WindowTimerKeepsTheCallersIdentifierAndReachesTheProcedure) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder);
    EXPECT_EQ(SetTimer(hwnd, 7, 50, nullptr), 7u);
    m_clock.Advance(50);
    EXPECT_EQ(Pump(), std::vector<UINT_PTR>{7});
    auto ticks = recorder.Take(WM_TIMER);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].wParam, 7u);
    DestroyWindow(hwnd);
    // Destroying the window removed its timer, so no tick comes and there is nothing left to kill.
    m_clock.Advance(50);
    EXPECT_TRUE(Pump().empty());
    EXPECT_FALSE(KillTimer(hwnd, 7));
}

TEST_F(Timers, AWindowTimerSetWithoutAnIdentifierIsTickedAndKilledByTheOneReturned) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder);
    const UINT_PTR id = SetTimer(hwnd, 0, 50, nullptr);
    ASSERT_NE(id, 0u);
    m_clock.Advance(50);
    EXPECT_EQ(Pump(), std::vector<UINT_PTR>{id});
    EXPECT_TRUE(KillTimer(hwnd, id));
    m_clock.Advance(100);
    EXPECT_TRUE(Pump().empty());
    DestroyWindow(hwnd);
}

TEST_F(Timers, TicksDoNotPileUpWhileTheThreadIsBusy) {
    const UINT_PTR id = SetTimer(nullptr, 0, 100, OnTimer);
    // Ten periods pass unserved, yet one tick is waiting. The next comes 100 ms after that, not at
    // once to catch up.
    m_clock.Advance(1000);
    EXPECT_EQ(Pump(), std::vector<UINT_PTR>{id});
    m_clock.Advance(99);
    EXPECT_TRUE(Pump().empty());
    m_clock.Advance(1);
    EXPECT_EQ(Pump(), std::vector<UINT_PTR>{id});
    KillTimer(nullptr, id);
}

TEST_F(Timers, KillStopsTicksEvenOneThatIsAlreadyDue) {
    const UINT_PTR id = SetTimer(nullptr, 0, 100, OnTimer);
    m_clock.Advance(150);
    // The tick fell due at 100 ms but has not been fetched by 150, so the kill must withdraw it
    // too.
    EXPECT_TRUE(KillTimer(nullptr, id));
    m_clock.Advance(500);
    EXPECT_TRUE(Pump().empty());
    EXPECT_TRUE(g_fired.empty());
    EXPECT_FALSE(KillTimer(nullptr, id));
}

TEST_F(Timers, WaitingGetMessageWakesWhenAnotherThreadAdvancesTheClock) {
    const UINT_PTR id = SetTimer(nullptr, 0, 1000, OnTimer);
    // The capture initialiser runs on the test's thread, so self names the thread that will wait.
    // The clock moves only once that thread is blocked in GetMessage; otherwise the tick could be
    // due beforehand and no wake-up would be tested.
    std::thread advancer([this, self = GetCurrentThreadId()] {
        EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(self, kWaitLimitMs));
        m_clock.Advance(1000);
    });
    MSG msg;
    ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    advancer.join();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, id);
    KillTimer(nullptr, id);
}

TEST_F(Timers, AWindowTimerCanOnlyBeSetByTheWindowsThread) {
    LoopThread owner;
    HWND hwnd = nullptr;
    owner.Run([&] { hwnd = MakeWindow(nullptr); });
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    owner.Run([&] { DestroyWindow(hwnd); });
}

TEST_F(Timers, APostedTimerMessageCannotNameAnArbitraryProcedure) {
    Recorder recorder;
    HWND hwnd = MakeWindow(&recorder);
    // The lParam of WM_TIMER is where a timer's procedure travels. No timer registered this one,
    // so the dispatch must pass the message to the window procedure, which records it once, and
    // not call the address.
    PostMessage(hwnd, WM_TIMER, 3, reinterpret_cast<LPARAM>(&Unexpected));
    Pump();
    EXPECT_EQ(recorder.Take(WM_TIMER).size(), 1u);
    DestroyWindow(hwnd);
}

}  // namespace
