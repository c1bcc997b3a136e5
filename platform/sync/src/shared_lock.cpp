#include "platform/shared_lock.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace platform {

namespace {

// The record's state: zeroed, ready, or "preparing" in the lower half with
// the id of the process that prepares in the upper half, so that a set-up a
// process left half done when it died can be told from one under way.
enum : uint64_t { kZeroed = 0, kPreparing = 1, kReady = 2 };

// The bytes that the write under way replaces, kept until it is done.
struct UndoRecord {
    std::atomic<uint32_t> pending;
    uint32_t size;
    uint64_t offset;
    uint8_t bytes[kLargestSharedWrite];
};

struct SharedLockRecord {
    std::atomic<uint64_t> state;
    pthread_mutex_t mutex;
    UndoRecord undo;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

SharedLockRecord* Record(void* memory) {
    return static_cast<SharedLockRecord*>(memory);
}

timespec Deadline(DWORD timeout) {
    timespec at{};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += timeout / 1000;
    at.tv_nsec += static_cast<long>(timeout % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

bool Fits(GuardedView guarded, uint64_t offset, uint64_t size) {
    return guarded.data && size <= kLargestSharedWrite && offset <= guarded.size &&
           size <= guarded.size - offset;
}

// The steps of a write and of its undoing stay in this order in the code
// that runs: a process stopped at any instruction leaves the undo record
// either unused or whole.
void KeepOrder() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// True when `state` says that a process prepares the lock and it has ended.
bool PreparerDied(uint64_t state) {
    if ((state & 0xffffffffu) != kPreparing) return false;
    const auto preparer = static_cast<pid_t>(state >> 32);
    return kill(preparer, 0) != 0 && errno == ESRCH;
}

// Sets up the mutex of a record that this process has marked as preparing;
// whatever a preparer that died left of it is overwritten.
bool Prepare(SharedLockRecord* record) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    const bool made = pthread_mutex_init(&record->mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    record->state.store(made ? kReady : kZeroed);
    return made;
}

}  // namespace

size_t SharedLockSize() {
    return sizeof(SharedLockRecord);
}

bool PrepareSharedLock(void* memory, DWORD timeout) {
    if (!memory) return false;
    SharedLockRecord* record = Record(memory);
    const uint64_t preparing = kPreparing | static_cast<uint64_t>(getpid()) << 32;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        uint64_t seen = record->state.load();
        if (seen == kReady) return true;
        // Of the processes that find the set-up not begun, or begun by one
        // that has died, the one whose exchange succeeds does it (again).
        if ((seen == kZeroed || PreparerDied(seen)) && record->state.compare_exchange_strong(seen, preparing))
            return Prepare(record);
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool EnterSharedLock(void* memory, DWORD timeout, GuardedView guarded) {
    if (!memory || Record(memory)->state.load() != kReady) return false;
    SharedLockRecord* record = Record(memory);
    pthread_mutex_t* mutex = &record->mutex;
    const timespec deadline = Deadline(timeout);
    const int result = pthread_mutex_timedlock(mutex, &deadline);
    if (result == EOWNERDEAD) {
        pthread_mutex_consistent(mutex);
    } else if (result != 0) {
        return false;
    }
    // A holder that lives ends its write before it leaves: a pending one was
    // cut short by the holder's death, and is undone before anyone reads.
    UndoRecord& undo = record->undo;
    if (undo.pending.load(std::memory_order_acquire)) {
        if (!Fits(guarded, undo.offset, undo.size)) {
            pthread_mutex_unlock(mutex);
            return false;
        }
        std::memcpy(guarded.data + undo.offset, undo.bytes, undo.size);
        KeepOrder();
        undo.pending.store(0, std::memory_order_release);
    }
    return true;
}

void LeaveSharedLock(void* memory) {
    if (memory) pthread_mutex_unlock(&Record(memory)->mutex);
}

bool WriteUnderSharedLock(void* memory, GuardedView guarded, size_t offset, const void* source, size_t size) {
    if (!memory || !Fits(guarded, offset, size)) return false;
    UndoRecord& undo = Record(memory)->undo;
    std::memcpy(undo.bytes, guarded.data + offset, size);
    undo.offset = offset;
    undo.size = static_cast<uint32_t>(size);
    KeepOrder();
    undo.pending.store(1, std::memory_order_release);
    KeepOrder();
    std::memcpy(guarded.data + offset, source, size);
    KeepOrder();
    undo.pending.store(0, std::memory_order_release);
    return true;
}

}  // namespace platform
