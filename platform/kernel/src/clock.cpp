/*
 * Tick count and performance counter both derive from one nanosecond reading: the host's monotonic
 * clock plus an offset, or a stored value while a test clock is active. Readers use only atomics;
 * the mutex orders the start and end of test clocks. Each start, move or end of the frozen time is
 * followed by a call to the registered listener, on the thread that caused it.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1000000;
// Must match kPerformanceFrequency: 1,000 ns a count makes 1,000,000 counts a second.
constexpr int64_t kNanosecondsPerCount = 1000;
constexpr LONGLONG kPerformanceFrequency = 1000000;

int64_t HostMonotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The test clock state. `offset` keeps the real clock from running backwards
// after a test clock that was advanced past real time ends.
struct ClockState {
    std::mutex mutex;
    std::atomic<bool> frozen{false};
    std::atomic<int64_t> frozenNow{0};
    std::atomic<int64_t> offset{0};
    std::atomic<void (*)()> listener{nullptr};
};

ClockState& State() {
    static ClockState* state = new ClockState;  // outlives static destructors
    return *state;
}

void TellListener() {
    if (void (*listener)() = State().listener.load(std::memory_order_acquire)) listener();
}

}  // namespace

namespace platform {

int64_t MonotonicNanoseconds() {
    ClockState& s = State();
    if (s.frozen.load(std::memory_order_acquire)) return s.frozenNow.load(std::memory_order_acquire);
    return HostMonotonic() + s.offset.load(std::memory_order_relaxed);
}

bool IsTestClockActive() {
    return State().frozen.load(std::memory_order_acquire);
}

void SetTestClockListener(void (*listener)()) {
    State().listener.store(listener, std::memory_order_release);
}

TestClock::TestClock() {
    ClockState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        m_wasActive = s.frozen.load();
        // A nested clock changes nothing here or in its destructor, so the outer clock keeps
        // whatever time the inner one reached.
        if (m_wasActive) return;
        // The time is stored before the flag is released, so a reader that sees the flag also sees
        // a valid frozen time.
        s.frozenNow.store(HostMonotonic() + s.offset.load());
        s.frozen.store(true, std::memory_order_release);
    }
    TellListener();
}

TestClock::~TestClock() {
    ClockState& s = State();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (m_wasActive) return;
        const int64_t frozenNow = s.frozenNow.load();
        const int64_t realNow = HostMonotonic() + s.offset.load();
        // Frozen at 100, advanced to 160 while real time reached 110: the offset grows by 50 and
        // the clock goes on from 160. If real time is already ahead, the clock jumps forward to
        // it.
        if (frozenNow > realNow) s.offset.fetch_add(frozenNow - realNow);
        s.frozen.store(false, std::memory_order_release);
    }
    // Called after the lock is released, so the listener may itself start or end a test clock
    // without deadlock.
    TellListener();
}

void TestClock::Advance(DWORD milliseconds) {
    AdvanceNanoseconds(static_cast<int64_t>(milliseconds) * kNanosecondsPerMillisecond);
}

void TestClock::AdvanceNanoseconds(int64_t nanoseconds) {
    // Zero and negative steps are ignored, so frozen time does not run backwards.
    if (nanoseconds <= 0) return;
    State().frozenNow.fetch_add(nanoseconds, std::memory_order_acq_rel);
    TellListener();
}

}  // namespace platform

DWORD GetTickCount() {
    // The narrowing keeps the low 32 bits, which gives the wrap: 4,294,967,301 ms reads as 5.
    return static_cast<DWORD>(
        static_cast<uint64_t>(platform::MonotonicNanoseconds() / kNanosecondsPerMillisecond));
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) return FALSE;
    count->QuadPart = platform::MonotonicNanoseconds() / kNanosecondsPerCount;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) return FALSE;
    frequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    ClockState& s = State();
    if (s.frozen.load(std::memory_order_acquire)) {
        s.frozenNow.fetch_add(static_cast<int64_t>(milliseconds) * kNanosecondsPerMillisecond,
                              std::memory_order_acq_rel);
        if (milliseconds > 0) TellListener();
        sched_yield();
        return;
    }
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // Split because nanosleep rejects a nanosecond field of a full second or more: 1500 ms becomes
    // 1 s and 500,000,000 ns. A signal only interrupts the wait, which then resumes with the time
    // left.
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * kNanosecondsPerMillisecond};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}
