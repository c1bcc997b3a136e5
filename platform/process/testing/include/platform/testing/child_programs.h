// Test support: the programs a test started that still run are ended when it
// leaves, so that a failure at any point leaves none behind to run on and
// hold the test's output open.
#pragma once

#include "platform/types.h"

namespace platform::testing {

// Kills every program started on this device root that `whose` accepts and
// that still runs, and waits up to waitMs real milliseconds for each to end.
// A number recorded for a program that has ended may name another process
// now: `whose` tells the test's own from others.
void EndStartedPrograms(bool (*whose)(DWORD processId), DWORD waitMs);

// The same for the programs that are children of this process.
void EndChildPrograms(DWORD waitMs);

// Ends them, as EndChildPrograms does, when it goes out of scope.
class ScopedChildPrograms {
public:
    explicit ScopedChildPrograms(DWORD waitMs) : m_waitMs(waitMs) {}
    ~ScopedChildPrograms() { EndChildPrograms(m_waitMs); }
    ScopedChildPrograms(const ScopedChildPrograms&) = delete;
    ScopedChildPrograms& operator=(const ScopedChildPrograms&) = delete;

private:
    DWORD m_waitMs;
};

}  // namespace platform::testing
