#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "veltra/testing/Wait.h"

namespace {

constexpr auto kPatience = veltra::testing::kHangBound;

// Each job is posted the moment the previous one has run, while the worker is
// still finishing its pass over the table: the moment a wait that does not
// look at the table first misses the notification.
TEST(WorkerThread, PostsMadeWhileItRunsJobsAreNotMissed) {
    CWorkerThread worker;
    worker.Start();
    for (int i = 0; i < 3000; ++i) {
        std::promise<void> ran;
        std::future<void> done = ran.get_future();
        worker.Post([&ran] { ran.set_value(); });
        ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready) << "job " << i << " never ran";
    }
}

TEST(WorkerThread, RunsEveryJobPostedFromSeveralThreadsOnItsOwnThread) {
    constexpr int kPosters = 4;
    constexpr int kJobsEach = 2500;
    std::atomic<int> ran{0};
    std::atomic<bool> wrongThread{false};
    std::promise<std::thread::id> workerId;
    std::shared_future<std::thread::id> workerThread = workerId.get_future().share();

    CWorkerThread worker;
    worker.Start();
    worker.Start();  // a second start keeps the one thread
    worker.Post([&workerId] { workerId.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(workerThread.wait_for(kPatience), std::future_status::ready);

    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < kJobsEach; ++i) {
                worker.Post([&] {
                    if (std::this_thread::get_id() != workerThread.get()) wrongThread = true;
                    ran.fetch_add(1);
                });
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (ran.load() < kPosters * kJobsEach && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(ran.load(), kPosters * kJobsEach);
    EXPECT_FALSE(wrongThread.load());
}

TEST(WorkerThread, DestructionStopsTheThreadAndDropsWaitingJobs) {
    auto payload = std::make_shared<int>(0);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread releaser;
    {
        CWorkerThread worker;
        worker.Start();
        worker.Post([&entered, released] {
            entered.set_value();
            released.wait();
        });
        entered.get_future().wait();
        worker.Post([payload] { ++*payload; });
        // The running job is released from another thread: the destructor
        // waits for it however late the release comes.
        releaser = std::thread([&release] { release.set_value(); });
    }
    releaser.join();
    // The worker stopped after the running job; the waiting one may have run
    // in that pass or been dropped, but it is gone either way.
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(WorkerThread, ANeverStartedWorkerIsDestroyedCleanly) {
    CWorkerThread worker;
    worker.Post([] {});
}

}  // namespace
