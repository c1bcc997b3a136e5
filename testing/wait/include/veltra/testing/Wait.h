// Waiting in tests for what is bound to happen. A test never bets on how fast
// the machine is: it waits for the event itself, and its only bound is one
// that ends a test that hung. Kill tests kill later and later until their
// process has finished by itself, however long the process takes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace veltra::testing {

// How long a test waits for something that must come before it takes the
// code under test as hung: far beyond the slowest run under a sanitizer on a
// loaded machine, and within the test command's time-out of each test.
inline constexpr std::chrono::seconds kHangBound{120};
inline constexpr unsigned kHangBoundMilliseconds = 120000;

// Looks at `done` every `poll` until it holds; false only when it still does
// not hold after `bound`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(1),
                      std::chrono::milliseconds bound = kHangBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// Runs attempt(delay) for later and later delays, from the start of a
// process on, until an attempt answers that its process had finished by
// itself before its kill; answers how many attempts ran, or 0 when the
// delays passed kHangBound with no process finished. Each delay is taken at
// random within its step, and the steps grow with the delays (each a quarter
// of the delay before, `step` at least): kills fall thickly where a process
// starts and a fifth of its run apart at most, and a process that runs ten
// times longer costs some ten kills more, not ten times as many.
inline int KillLaterAndLater(std::chrono::microseconds step, uint32_t seed,
                             const std::function<bool(std::chrono::microseconds delay)>& attempt) {
    std::mt19937 random(seed);
    std::chrono::microseconds from{0};
    for (int attempts = 1;; ++attempts) {
        const std::chrono::microseconds width = std::max(step, from / 4);
        const std::chrono::microseconds delay{
            std::uniform_int_distribution<int64_t>(from.count(), (from + width).count() - 1)(random)};
        if (attempt(delay)) return attempts;
        from += width;
        if (from > kHangBound) return 0;
    }
}

}  // namespace veltra::testing
