#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "ThreadActivity.h"

namespace {

// Blocks the calling thread that many times.
void Block(int times) {
    for (int i = 0; i < times; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Uses the CPU for that long.
void Spin(double seconds) {
    const double end = bench::ThreadCpuSeconds() + seconds;
    volatile unsigned sink = 0;
    while (bench::ThreadCpuSeconds() < end) sink = sink + 1;
}

// A thread that had blocked many times before the span opened and ends
// inside it: what it did between its readings counts, and the others' counts
// are not made smaller by what it takes with it.
TEST(ThreadActivity, AThreadThatEndsInsideTheSpanKeepsWhatItDidThere) {
    std::promise<void> before, go, during, end;
    std::thread worker([&] {
        Block(300);
        before.set_value();
        go.get_future().wait();
        Block(100);
        Spin(0.1);
        during.set_value();
        end.get_future().wait();
    });
    before.get_future().wait();
    bench::ThreadActivity activity(getpid());
    activity.Read();
    go.set_value();
    during.get_future().wait();
    activity.Read();
    end.set_value();
    worker.join();
    activity.Read();

    const bench::ThreadActivity::Totals totals = activity.Total();
    EXPECT_GE(totals.wakeups, 100);
    EXPECT_GT(totals.cpuSeconds, 0);
    EXPECT_EQ(totals.ended, 1);
}

// A thread that starts inside the span is counted from its start, so its
// wakeups before the first reading that saw it count too.
TEST(ThreadActivity, AThreadThatStartsInsideTheSpanIsCountedFromItsStart) {
    bench::ThreadActivity activity(getpid());
    activity.Read();
    std::promise<void> blocked, done;
    std::thread worker([&] {
        Block(100);
        blocked.set_value();
        done.get_future().wait();
    });
    blocked.get_future().wait();
    activity.Read();
    const bench::ThreadActivity::Totals totals = activity.Total();
    done.set_value();
    worker.join();

    EXPECT_GE(totals.wakeups, 100);
    EXPECT_EQ(totals.ended, 0);
}

}  // namespace
