// The platform's clock: tick count, performance counter and sleep, plus a test
// clock that freezes time for the whole process so that timing code can be
// stepped deterministically.
#pragma once

#include <cstdint>

#include "platform/types.h"

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
typedef LARGE_INTEGER* PLARGE_INTEGER;

// 100-nanosecond intervals since 1 January 1601 (UTC).
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
// Sleep (0) yields the rest of the time slice. Under a test clock the clock
// advances by the requested time instead.
void Sleep(DWORD milliseconds);

namespace platform {

// Monotonic time in nanoseconds on the clock that GetTickCount and the
// performance counter read (frozen while a TestClock is active).
int64_t MonotonicNanoseconds();

// True while a TestClock is active in this process.
bool IsTestClockActive();

// Called on the moving thread each time a test clock starts, moves (Advance,
// Sleep) or ends, so that a wait timed on the process clock can block
// without looking at the clock in slices. One listener per process; a later
// call replaces it.
void SetTestClockListener(void (*listener)());

// Freezes the process clock while it lives; only Advance (or Sleep) moves it.
// Test clocks nest: the inner one starts at the outer one's time and the
// outer one resumes where the inner one left off.
class TestClock {
public:
    TestClock();
    ~TestClock();
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void Advance(DWORD milliseconds);
    void AdvanceNanoseconds(int64_t nanoseconds);

private:
    bool m_wasActive;
};

}  // namespace platform
