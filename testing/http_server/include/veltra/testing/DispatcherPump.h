// Runs a dispatcher's jobs on the calling thread until a condition holds, for
// tests and benchmarks that stand in for the UI thread while other threads
// post to it.
#pragma once

#include <chrono>
#include <functional>

#include "corvane/ThreadDispatcher.h"

namespace veltra::testing {

// False when the condition did not hold within the time.
inline bool PumpUntil(CThreadDispatcher& dispatcher, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        dispatcher.RunAll();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        boost::unique_lock<boost::mutex> lock(dispatcher.queueLock);
        if (dispatcher.jobs.empty()) dispatcher.wake.timed_wait(lock, boost::posix_time::milliseconds(1));
    }
}

}  // namespace veltra::testing
