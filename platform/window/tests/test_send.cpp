/*
 * Checks SendMessage between threads of one process: the procedure runs on the thread that owns
 * the window while the sender waits for its result. A waiting sender must go on serving calls sent
 * to its own windows, or two threads that call each other would block for good. The other tests
 * cover the ways a wait ends without an answer, by timeout or by the end of the owner thread, and
 * the copying of WM_COPYDATA. Windows are made and destroyed on their owner's thread, which a
 * LoopThread does through Run().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "window_test_util.h"

using namespace window_test;

namespace {

// Two private messages: kAdd is the call under test, and kAsk is the question that its handler
// sends back in the nested test.
constexpr UINT kAdd = WM_USER + 10;
constexpr UINT kAsk = WM_USER + 11;

// Answers kAdd with wParam + lParam and records the thread it ran on.
bool Adder(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message != kAdd) return false;
    *result = static_cast<LRESULT>(wParam) + lParam;
    return true;
}

TEST(Send, OnTheWindowsOwnThreadCallsTheProcedureDirectly) {
    Recorder recorder;
    recorder.handler = Adder;
    HWND hwnd = MakeWindow(&recorder);
    PostMessage(hwnd, WM_USER, 0, 0);  // a posted message does not get in the way
    EXPECT_EQ(SendMessage(hwnd, kAdd, 2, 3), 5);
    ASSERT_EQ(recorder.Take(kAdd).size(), 1u);
    // The earlier post is still waiting: a direct send neither delivers nor removes queued
    // messages.
    EXPECT_TRUE(recorder.Take(WM_USER).empty());
    DestroyWindow(hwnd);
    MSG msg;
    // Empties the queue for the next test on this thread. Nothing is dispatched, as the window is
    // already gone.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(Send, FromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
    LoopThread owner;
    Recorder recorder;
    recorder.handler = Adder;
    HWND hwnd = nullptr;
    // A window belongs to the thread that creates it, so it has to be made inside the loop's
    // thread.
    owner.Run([&] { hwnd = MakeWindow(&recorder); });
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), owner.Id());

    EXPECT_EQ(SendMessage(hwnd, kAdd, 40, 2), 42);
    auto received = recorder.Take(kAdd);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].thread, owner.Id());
    owner.Run([&] { DestroyWindow(hwnd); });
}

TEST(Send, NestedSendBackToTheWaitingSenderIsServed) {
    LoopThread owner;
    Recorder local;
    HWND localWindow = MakeWindow(&local);
    // Runs on this thread while it is itself waiting in SendMessage for the owner.
    local.handler = [](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message != kAsk) return false;
        *result = static_cast<LRESULT>(wParam) * 10;
        return true;
    };
    Recorder remote;
    // The owner answers kAdd by asking the waiting sender's window first.
    remote.handler = [localWindow](HWND, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (message != kAdd) return false;
        *result = SendMessage(localWindow, kAsk, wParam, 0) + 1;
        return true;
    };
    HWND remoteWindow = nullptr;
    owner.Run([&] { remoteWindow = MakeWindow(&remote); });

    // The owner asks back with 4, gets 4 * 10 = 40 and adds 1.
    EXPECT_EQ(SendMessage(remoteWindow, kAdd, 4, 0), 41);
    auto asked = local.Take(kAsk);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].thread, GetCurrentThreadId());
    owner.Run([&] { DestroyWindow(remoteWindow); });
    DestroyWindow(localWindow);
}

TEST(Send, TwoThreadsSendingToEachOtherAtOnceBothComplete) {
    Recorder first;
    Recorder second;
    first.handler = Adder;
    second.handler = Adder;
    HWND firstWindow = nullptr;
    HWND secondWindow = nullptr;
    // Counts two stages: 2 means that both windows exist, 4 that both threads have finished
    // sending.
    std::atomic<int> ready{0};
    LRESULT firstResult = 0;
    LRESULT secondResult = 0;
    // Each thread sends to the other's window while the other is also sending.
    auto body = [&](Recorder* own, HWND* ownWindow, HWND* peerWindow, LRESULT* result, WPARAM value) {
        *ownWindow = MakeWindow(own);
        // Raised only after the handle was stored, so the other thread reads a finished handle
        // once it sees the count of 2.
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) *result += SendMessage(*peerWindow, kAdd, value, 0);
        ready.fetch_add(1);
        // Keep serving until the peer is done too.
        MSG msg;
        while (ready.load() < 4) PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
        // Must wait for the count of 4: if the window went earlier, the peer's remaining sends
        // would fail and its sum would fall short.
        DestroyWindow(*ownWindow);
    };
    std::thread a(body, &first, &firstWindow, &secondWindow, &firstResult, 1);
    std::thread b(body, &second, &secondWindow, &firstWindow, &secondResult, 2);
    a.join();
    b.join();
    // 50 calls that each return the value sent: 50 * 1 here and 50 * 2 for the other thread.
    EXPECT_EQ(firstResult, 50);
    EXPECT_EQ(secondResult, 100);
}

TEST(Send, TimeoutWithdrawsTheCallWhenTheOwnerDoesNotAnswer) {
    Recorder recorder;
    recorder.handler = Adder;
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> release{false};
    // Owns the window but does not read its queue until released, so the call below has to run
    // into its limit.
    std::thread busy([&] {
        hwnd = MakeWindow(&recorder);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        DestroyWindow(hwnd);
    });
    while (!hwnd.load()) std::this_thread::yield();

    DWORD_PTR result = 99;
    EXPECT_FALSE(SendMessageTimeout(hwnd, kAdd, 1, 1, SMTO_NORMAL, 30, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(result, 0u);
    // The owner starts to read its queue only now, after the sender has given up; a call not
    // withdrawn would be delivered at this point.
    release = true;
    busy.join();
    // The procedure must not run for a sender that no longer waits.
    EXPECT_TRUE(recorder.Take(kAdd).empty());
}

TEST(Send, SenderIsReleasedWhenTheOwnerThreadEnds) {
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> quit{false};
    std::thread owner([&] {
        hwnd = MakeWindow(nullptr);
        while (!quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!hwnd.load()) std::this_thread::yield();
    // Lets the owner end only once this thread is blocked in SendMessage, so the call is surely
    // pending when its receiver disappears.
    std::thread ender([&quit, self = GetCurrentThreadId()] {
        EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(self, kWaitLimitMs));
        quit = true;
    });
    // Has no time limit of its own, so it returns only if the end of the owner thread releases it.
    EXPECT_EQ(SendMessage(hwnd, kAdd, 1, 1), 0);
    owner.join();
    ender.join();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Send, CopyDataArrivesAsACopyOnTheOwnersThread) {
    LoopThread owner;
    Recorder recorder;
    std::u16string seen;
    recorder.handler = [&seen](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT* result) {
        if (message != WM_COPYDATA) return false;
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // cbData counts bytes and includes the terminator: 14 bytes are 7 characters, less one
        // makes the 6 of the text.
        seen.assign(static_cast<const char16_t*>(data->lpData), data->cbData / sizeof(char16_t) - 1);
        *result = static_cast<LRESULT>(data->dwData);
        return true;
    };
    HWND hwnd = nullptr;
    owner.Run([&] { hwnd = MakeWindow(&recorder); });
    const char16_t text[] = u"--home";
    COPYDATASTRUCT data{1, sizeof text, const_cast<char16_t*>(text)};
    EXPECT_EQ(SendMessage(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
    EXPECT_EQ(seen, u"--home");
    auto received = recorder.Take(WM_COPYDATA);
    ASSERT_EQ(received.size(), 1u);
    // Only the addresses are compared. A different one shows that the receiver was handed a copy
    // and not the sender's structure, even within one process.
    EXPECT_NE(received[0].lParam, reinterpret_cast<LPARAM>(&data));
    owner.Run([&] { DestroyWindow(hwnd); });
}

TEST(Send, MessagesToAMissingWindowReturnZero) {
    HWND hwnd = MakeWindow(nullptr);
    DestroyWindow(hwnd);
    EXPECT_EQ(SendMessage(hwnd, kAdd, 1, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

}  // namespace
