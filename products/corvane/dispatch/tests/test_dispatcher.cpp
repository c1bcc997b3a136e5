/*
 * Drives dispatchers without a worker thread: jobs are posted and then drained by hand with
 * RunPending or RunAll, so what ran can be checked after each step. The fixture's jobs append one
 * letter to a shared string, which records both which jobs ran and their order. The later tests
 * use dispatchers of their own to check destruction and the main registration. That registration
 * is shared by the whole process, so the tests using it leave it empty when they finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "corvane/ThreadDispatcher.h"
#include "veltra/testing/Wait.h"

namespace {

class Dispatcher : public ::testing::Test {
protected:
    boost::function<void()> Record(char name) {
        return [this, name] { m_ran += name; };
    }

    // Destroyed after m_ran, since members go in reverse order. Jobs still pending then are
    // discarded without being called, so their captured pointer to the fixture is not followed.
    CThreadDispatcher m_dispatcher;
    std::string m_ran;
};

TEST_F(Dispatcher, JobsRunOneAtATimeInPostingOrder) {
    m_dispatcher.Post(Record('A'));
    m_dispatcher.Post(Record('B'));
    m_dispatcher.Post(Record('C'));
    m_dispatcher.RunPending();
    EXPECT_EQ(m_ran, "A");
    m_dispatcher.RunPending();
    m_dispatcher.RunPending();
    EXPECT_EQ(m_ran, "ABC");
    EXPECT_TRUE(m_dispatcher.jobs.empty());
}

TEST_F(Dispatcher, ACancelledJobKeepsItsTurnAndRunsNothing) {
    m_dispatcher.Post(Record('A'));
    const JobId b = m_dispatcher.Post(Record('B'));
    m_dispatcher.Post(Record('C'));
    m_dispatcher.Cancel(b);
    m_dispatcher.RunPending();
    EXPECT_EQ(m_ran, "A");
    m_dispatcher.RunPending();
    EXPECT_EQ(m_ran, "A");
    // Cancel only clears the job's active flag, so B stayed in the table until the second
    // RunPending took it out uncalled. Only C is left here.
    EXPECT_EQ(m_dispatcher.jobs.size(), 1u);
    m_dispatcher.RunPending();
    EXPECT_EQ(m_ran, "AC");
}

TEST_F(Dispatcher, OneCancelDropsEveryJobOfAReservedIdentifier) {
    const JobId owner = m_dispatcher.ReserveJobId();
    const JobId other = m_dispatcher.ReserveJobId();
    EXPECT_NE(owner, other);
    m_dispatcher.Post(owner, Record('A'));
    m_dispatcher.Post(other, Record('B'));
    m_dispatcher.Post(owner, Record('C'));
    // The table holds identifiers 0, 1, 0 at this point; cancelling 0 marks A and C, and RunAll
    // then drops both and runs B.
    m_dispatcher.Cancel(owner);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_ran, "B");
}

TEST_F(Dispatcher, AJobPostedByAJobRunsAfterThoseAlreadyWaiting) {
    m_dispatcher.Post([this] {
        m_ran += 'A';
        // Runs while B and C are still waiting, so D is appended behind them, and the same RunAll
        // goes on to it because it stops only at an empty table.
        m_dispatcher.Post(Record('D'));
    });
    m_dispatcher.Post(Record('B'));
    m_dispatcher.Post(Record('C'));
    m_dispatcher.RunAll();
    EXPECT_EQ(m_ran, "ABCD");
}

TEST_F(Dispatcher, RunningAnEmptyDispatcherDoesNothing) {
    m_dispatcher.RunPending();
    m_dispatcher.RunAll();
    EXPECT_EQ(m_ran, "");
}

TEST_F(Dispatcher, IdentifiersComeFromOneCounterAndEveryPostSignals) {
    int signalled = 0;
    m_dispatcher.jobPosted.connect([&signalled] { ++signalled; });
    const JobId first = m_dispatcher.Post(Record('A'));
    const JobId reserved = m_dispatcher.ReserveJobId();
    m_dispatcher.Post(reserved, Record('B'));
    const JobId third = m_dispatcher.Post(Record('C'));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(reserved, 1u);
    // Reserving moved the counter from 1 to 2, while posting under the reserved identifier left it
    // alone. The reservation emits no signal, hence three signals for three posts.
    EXPECT_EQ(third, 2u);
    EXPECT_EQ(signalled, 3);
}

// A slot that calls back into the dispatcher: it finds the queue lock free
// (checked without blocking, so a held lock fails instead of hanging), then
// reserves, posts, cancels and runs jobs.
TEST_F(Dispatcher, ASlotMayCallBackIntoTheDispatcher) {
    int signalled = 0;
    m_dispatcher.jobPosted.connect([this, &signalled] {
        ++signalled;
        ASSERT_TRUE(m_dispatcher.queueLock.try_lock()) << "the slot was called under the queue lock";
        m_dispatcher.queueLock.unlock();
        // The post below emits the signal again from inside this slot; returning here ends that
        // recursion after one level.
        if (signalled > 1) return;
        const JobId reserved = m_dispatcher.ReserveJobId();
        m_dispatcher.Post(reserved, Record('X'));
        m_dispatcher.Cancel(reserved);
        // Runs A, the oldest job, not the cancelled X. X waits until the final RunAll, which drops
        // it and runs B; the three signals come from A, X and B.
        m_dispatcher.RunPending();
    });
    m_dispatcher.Post(Record('A'));
    m_dispatcher.Post(Record('B'));
    m_dispatcher.RunAll();
    EXPECT_EQ(signalled, 3);
    EXPECT_EQ(m_ran, "AB");
    EXPECT_TRUE(m_dispatcher.jobs.empty());
}

TEST_F(Dispatcher, AThrowingJobPropagatesAndIsGone) {
    m_dispatcher.Post([] { throw std::runtime_error("job failed"); });
    m_dispatcher.Post(Record('B'));
    // The job is removed from the table before it is called, so the exception leaves only B behind
    // and the next RunPending reaches it.
    EXPECT_THROW(m_dispatcher.RunPending(), std::runtime_error);
    m_dispatcher.RunPending();
    EXPECT_EQ(m_ran, "B");
}

TEST(DispatcherLifetime, DestructionDropsUnrunJobsWithTheirCallables) {
    auto payload = std::make_shared<int>(0);
    {
        CThreadDispatcher dispatcher;
        dispatcher.Post([payload] { ++*payload; });
        // One owner is the local pointer, the other the copy captured by the job in the table.
        EXPECT_EQ(payload.use_count(), 2);
    }
    EXPECT_EQ(payload.use_count(), 1);
    EXPECT_EQ(*payload, 0);
}

TEST(MainDispatcher, RegistrationKeepsTheFirstAndGetMainThrowsWithoutOne) {
    EXPECT_EQ(CThreadDispatcher::FindMain(), nullptr);
    EXPECT_THROW(CThreadDispatcher::GetMain(), std::exception);

    CThreadDispatcher first;
    CThreadDispatcher second;
    CThreadDispatcher::RegisterMain(nullptr);
    EXPECT_EQ(CThreadDispatcher::FindMain(), nullptr);
    CThreadDispatcher::RegisterMain(&first);
    CThreadDispatcher::RegisterMain(&second);
    // Registration uses emplace, which leaves an existing entry in place, so the second dispatcher
    // is ignored.
    EXPECT_EQ(CThreadDispatcher::GetMain(), &first);

    CThreadDispatcher::UnregisterMain();
    EXPECT_EQ(CThreadDispatcher::FindMain(), nullptr);
    EXPECT_THROW(CThreadDispatcher::GetMain(), std::exception);
    CThreadDispatcher::UnregisterMain();
}

// Another thread keeps posting to the main dispatcher while the main thread
// registers, unregisters and destroys one dispatcher after another: every
// post lands in a live dispatcher or reports that there is none.
TEST(MainDispatcher, PostsFromAnotherThreadNeverOutliveTheDispatcher) {
    EXPECT_FALSE(CThreadDispatcher::PostToMain(0, [] {}));
    std::atomic<bool> stop{false};
    std::atomic<int> landed{0};
    std::thread poster([&] {
        while (!stop) {
            if (CThreadDispatcher::PostToMain(0, [] {})) ++landed;
        }
    });
    // Rounds go on until posts have landed, however seldom the poster runs.
    const auto bound = std::chrono::steady_clock::now() + veltra::testing::kHangBound;
    for (int round = 0; round < 200 || (landed == 0 && std::chrono::steady_clock::now() < bound); ++round) {
        auto dispatcher = std::make_unique<CThreadDispatcher>();
        // A slow slot keeps each post underway for a while.
        dispatcher->jobPosted.connect([] { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
        CThreadDispatcher::RegisterMain(dispatcher.get());
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Returns only once no PostToMain is underway. Without that wait, the reset below could
        // destroy the signal while the poster is still inside the slow slot.
        CThreadDispatcher::UnregisterMain();
        dispatcher.reset();
    }
    stop = true;
    poster.join();
    EXPECT_GT(landed.load(), 0);
}

}  // namespace
