/*
 * Checks the message queue of a single thread: the order in which messages come out, the filters
 * of PeekMessage, waking a blocked GetMessage, and what happens once a window or thread is gone.
 * The Queue fixture gives each of its tests one window with a Recorder and an empty queue, and
 * empties the queue again afterwards, since tests on the same thread share it. Tests that need a
 * second thread wait until the reader is really blocked before they post, so that the waking
 * itself is tested.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "window_test_util.h"

using namespace window_test;

namespace {

// The recorder is a member of the fixture and the window is destroyed in TearDown, so the window
// never outlives the recorder it reports to.
class Queue : public ::testing::Test {
protected:
    void SetUp() override {
        m_hwnd = MakeWindow(&m_recorder);
        ASSERT_NE(m_hwnd, nullptr);
        // Removes what creating the window left in the queue, so that tests can count messages
        // exactly.
        Drain();
    }
    void TearDown() override {
        // A test may have destroyed the window already.
        if (IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
        Drain();
    }

    // Reads everything waiting, leaving WM_PAINT to the procedure, which validates.
    std::vector<UINT> Drain() {
        std::vector<UINT> seen;
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            seen.push_back(msg.message);
            // The quit message belongs to no window, so there is nothing to dispatch.
            if (msg.message == WM_QUIT) continue;
            // Needed for more than delivery: a paint message comes back until the window is
            // validated, so without dispatching the loop would not end.
            DispatchMessage(&msg);
        }
        return seen;
    }

    Recorder m_recorder;
    HWND m_hwnd = nullptr;
};

TEST_F(Queue, PostedMessagesComeFirstInOrderThenQuitThenPaintThenTimer) {
    // Time moves only by Advance(), which makes the 10 millisecond timer due without sleeping.
    platform::TestClock clock;
    UINT_PTR timer = SetTimer(m_hwnd, 1, 10, nullptr);
    ASSERT_NE(timer, 0u);
    clock.Advance(10);
    // Timer, paint and quit are raised before the posted messages, so the expected order cannot
    // come from the order of the calls.
    InvalidateRect(m_hwnd, nullptr, TRUE);
    PostQuitMessage(3);
    PostMessage(m_hwnd, WM_USER + 1, 0, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 0, 0);
    PostMessage(m_hwnd, WM_USER + 3, 0, 0);

    MSG msg;
    std::vector<UINT> order;
    // The limit of six keeps a message that comes again and again from turning a failure into an
    // endless loop.
    for (int i = 0; i < 6 && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        order.push_back(msg.message);
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(msg.wParam, 3u);
        } else {
            DispatchMessage(&msg);
        }
    }
    // The thread message has no window but keeps its place between the two window messages.
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_QUIT, WM_PAINT, WM_TIMER}));
    KillTimer(m_hwnd, 1);
}

TEST_F(Queue, GetMessageReturnsZeroOnQuitOnlyAfterThePostedMessages) {
    PostMessage(m_hwnd, WM_USER, 0, 0);
    // Requested between the two posts, yet it has to wait until the second one was read.
    PostQuitMessage(7);
    PostMessage(m_hwnd, WM_USER + 1, 0, 0);
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    // Reading the quit message uses it up; it is not reported twice.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Queue, PeekMessageNeverBlocksAndHonoursRemoveAndFilters) {
    MSG msg;
    // Nothing will ever come: a peek that blocked would never return.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

    // The wParam values 1, 2 and 3 number the messages, so each read below shows which one it got.
    PostMessage(m_hwnd, WM_USER, 1, 0);
    PostThreadMessage(GetCurrentThreadId(), WM_APP, 2, 0);
    PostMessage(m_hwnd, WM_APP + 1, 3, 0);

    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    // Only looked at, not removed: message 1 is read again as the last one.
    EXPECT_EQ(msg.wParam, 1u);
    // The range skips message 1, although it is older, and leaves it in the queue.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_APP, WM_APP + 1, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(msg.hwnd, nullptr);
    // (HWND)-1 asks for thread messages only.
    EXPECT_FALSE(PeekMessage(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
    ASSERT_TRUE(PeekMessage(&msg, m_hwnd, WM_APP, 0xFFFF, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    ASSERT_TRUE(PeekMessage(&msg, m_hwnd, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Queue, PostFromAnotherThreadWakesGetMessage) {
    // The thread id is taken while the capture is made, on the reading thread; inside the body the
    // call would give the poster's id.
    std::thread poster([hwnd = m_hwnd, self = GetCurrentThreadId()] {
        // Without this the message could already be queued when GetMessage starts, and nothing
        // would need waking.
        EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(self, kWaitLimitMs));
        PostMessage(hwnd, WM_USER + 5, 42, 0);
    });
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    poster.join();
    EXPECT_EQ(msg.hwnd, m_hwnd);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(msg.wParam, 42u);
}

TEST_F(Queue, ThreadMessageFromAnotherThreadWakesGetMessage) {
    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] {
        EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(self, kWaitLimitMs));
        PostThreadMessage(self, WM_USER + 6, 0, 9);
    });
    MSG msg;
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), TRUE);
    poster.join();
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.lParam, 9);
}

// Code that runs on a thread after its queue ended (a thread-local made
// before the queue, or the main thread's static destructors) finds an empty
// queue and can post nothing to the gone one.
TEST(EndedQueue, IsEmptyForCodeThatRunsAfterIt) {
    struct PeeksWhenDestroyed {
        BOOL* result = nullptr;
        ~PeeksWhenDestroyed() {
            MSG msg;
            *result = PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE);
        }
    };
    // Starts as TRUE so that FALSE proves that the destructor ran and stored its result.
    BOOL peeked = TRUE;
    DWORD id = 0;
    std::thread worker([&] {
        // Thread-locals are destroyed in reverse order of their construction. This one is made
        // before the first queue call, so its destructor runs after the queue has ended.
        thread_local PeeksWhenDestroyed late;
        late.result = &peeked;
        id = GetCurrentThreadId();
        MSG msg;
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue comes after `late`
        // Left unread on purpose: a late peek that still reached the old queue would find this
        // message and return TRUE.
        ASSERT_TRUE(PostThreadMessage(id, WM_USER + 7, 0, 0));
    });
    worker.join();
    EXPECT_FALSE(peeked);
    EXPECT_FALSE(PostThreadMessage(id, WM_USER + 8, 0, 0));
}

TEST(WaitingForMessages, IsReportedOnlyWhileTheThreadWaits) {
    LoopThread loop;
    EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(loop.Id(), kWaitLimitMs));
    // Running work, the loop's thread does not wait.
    loop.Run([&loop] { EXPECT_FALSE(platform::WaitUntilThreadWaitsForMessages(loop.Id(), 20)); });
    EXPECT_TRUE(platform::WaitUntilThreadWaitsForMessages(loop.Id(), kWaitLimitMs));
    // The id is kept because it is needed after the loop has stopped.
    const DWORD ended = loop.Id();
    loop.Stop();
    EXPECT_FALSE(platform::WaitUntilThreadWaitsForMessages(ended, 20));
}

TEST_F(Queue, PaintStaysPendingUntilTheWindowIsValidated) {
    m_recorder.handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        *result = 0;
        return message == WM_PAINT;  // answered without validating
    };
    InvalidateRect(m_hwnd, nullptr, TRUE);
    // The second call adds no second paint message: a window has one pending paint, however often
    // it is invalidated.
    InvalidateRect(m_hwnd, nullptr, TRUE);
    MSG msg;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
        DispatchMessage(&msg);
    }
    m_recorder.handler = nullptr;  // the default procedure validates
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessage(&msg);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    // Two paints answered without validating plus the one that validated make three.
    EXPECT_EQ(m_recorder.Take(WM_PAINT).size(), 3u);
}

TEST_F(Queue, TranslateMessageMakesTheCharacterTheNextMessage) {
    PostMessage(m_hwnd, WM_KEYDOWN, 'Q', 0);
    // Queued before the key is translated, so the character has to overtake it to be the next
    // message.
    PostMessage(m_hwnd, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_TRUE(TranslateMessage(&msg));
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_CHAR));
    // The key code is the capital letter, but without Shift the character is the small one.
    EXPECT_EQ(msg.wParam, static_cast<WPARAM>('q'));
    EXPECT_EQ(msg.hwnd, m_hwnd);
    ASSERT_TRUE(GetMessage(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    EXPECT_FALSE(TranslateMessage(&msg));
}

TEST_F(Queue, PostingToMissingTargetsFails) {
    HWND gone = MakeWindow(nullptr);
    DestroyWindow(gone);
    EXPECT_FALSE(PostMessage(gone, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    MSG msg;
    // The error value is -1, which counts as true in a plain loop condition; loops have to test
    // for > 0, as the peer program does.
    EXPECT_EQ(GetMessage(&msg, gone, 0, 0), -1);
}

TEST_F(Queue, DispatchingAMessageForAGoneWindowDoesNothing) {
    Recorder other;
    HWND hwnd = MakeWindow(&other);
    // The message is still in the queue when its window is destroyed, and is read below with a
    // handle that no longer names a window.
    PostMessage(hwnd, WM_USER, 0, 0);
    DestroyWindow(hwnd);
    // Forgets the messages of creation and destruction, so that whatever is recorded later comes
    // from the dispatch.
    other.Clear();
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessage(&msg), 0);
    EXPECT_TRUE(other.Messages().empty());
}

}  // namespace
