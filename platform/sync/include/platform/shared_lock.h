// A lock kept in shared memory that several processes map: a robust
// process-shared mutex behind a word that says whether it is ready. The
// first process to find the memory zeroed initialises it; nobody destroys it
// while it is mapped. A holder that dies leaves the lock to the next taker.
#pragma once

#include <cstddef>

#include "platform/types.h"

namespace platform {

// The bytes a shared lock needs: a mapping that holds one is at least this
// large.
size_t SharedLockSize();

// Makes the lock at `memory` ready: initialises it when the memory is still
// zeroed, else waits up to `timeout` milliseconds for the process that does.
// False when it did not become ready.
bool PrepareSharedLock(void* memory, DWORD timeout);

// Takes a ready lock, waiting at most `timeout` milliseconds; false when the
// time ran out or the lock is not ready.
bool EnterSharedLock(void* memory, DWORD timeout);
void LeaveSharedLock(void* memory);

}  // namespace platform
