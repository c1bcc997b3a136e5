// A lock kept in shared memory that several processes map: a robust
// process-shared mutex behind a word that says whether it is ready. The
// first process to find the memory zeroed initialises it, and a set-up that a
// process left half done when it died is done again by a later one; nobody
// destroys it while it is mapped. A holder that dies leaves the lock to the
// next taker, and a write it left half done through WriteUnderSharedLock is
// undone before anyone sees it: readers under the lock find each such write
// whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

namespace platform {

// The bytes a shared lock needs: a mapping that holds one is at least this
// large.
size_t SharedLockSize();

// The most one WriteUnderSharedLock copies.
inline constexpr size_t kLargestSharedWrite = 4096;

// This process's view of the memory that a shared lock guards; writable, as
// taking the lock may undo a write there.
struct GuardedView {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Makes the lock at `memory` ready: initialises it when the memory is still
// zeroed or the process that began to has died, else waits up to `timeout`
// milliseconds for the process that does. False when it did not become ready.
bool PrepareSharedLock(void* memory, DWORD timeout);

// Takes a ready lock, waiting at most `timeout` milliseconds; false when the
// time ran out or the lock is not ready. A write that a holder left half done
// when it died is undone in `guarded` first; false, and the lock left, when
// it does not fit there.
bool EnterSharedLock(void* memory, DWORD timeout, GuardedView guarded);
void LeaveSharedLock(void* memory);

// Under the lock: copies `size` bytes from `source` to `offset` in `guarded`
// so that, should this process die during the copy, the next taker finds the
// bytes that were there before. False, with nothing written, for more than
// kLargestSharedWrite bytes or a range outside `guarded`.
bool WriteUnderSharedLock(void* memory, GuardedView guarded, size_t offset, const void* source, size_t size);

}  // namespace platform
