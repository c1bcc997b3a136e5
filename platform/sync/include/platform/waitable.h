// What a thread can wait for (events, processes), and the device-wide wake:
// one counter in the device root's system folder that every signal raises,
// so that a waiter in any process of the device looks again at once.
#pragma once

#include <memory>
#include <vector>

#include "platform/handles.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

namespace platform {

struct Waitable : KernelObject {
    // True when the object is signalled; taking an auto-reset event's signal
    // resets it, so only one waiter gets it.
    virtual bool TryWait() = 0;
    // Adds the process descriptor (pidfd) whose end may signal the object
    // without anybody raising the wake (a process that another process
    // started; the other process that owns a mutex), so that the waiter
    // blocks on it too. The descriptor stays the object's. False when the
    // object cannot tell yet: the waiter then looks again shortly.
    virtual bool AddEndWatch(std::vector<int>& /*descriptors*/) { return true; }
};

// Raises the device's wake counter and wakes every waiter of every process.
void WakeAllWaiters();

// Waits at most timeoutMs milliseconds of the process clock (GetTickCount's,
// which a platform::TestClock drives; INFINITE: without limit) until
// one of the objects is signalled; WAIT_OBJECT_0 plus the index of the first
// one that is, or WAIT_TIMEOUT.
DWORD WaitForAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD timeoutMs);

}  // namespace platform
