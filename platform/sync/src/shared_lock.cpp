#include "platform/shared_lock.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

namespace {

enum : uint32_t { kZeroed = 0, kPreparing = 1, kReady = 2 };

struct SharedLockRecord {
    std::atomic<uint32_t> state;
    pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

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

}  // namespace

size_t SharedLockSize() {
    return sizeof(SharedLockRecord);
}

bool PrepareSharedLock(void* memory, DWORD timeout) {
    if (!memory) return false;
    SharedLockRecord* record = Record(memory);
    uint32_t expected = kZeroed;
    if (record->state.compare_exchange_strong(expected, kPreparing)) {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        const bool made = pthread_mutex_init(&record->mutex, &attributes) == 0;
        pthread_mutexattr_destroy(&attributes);
        record->state.store(made ? kReady : kZeroed);
        return made;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (record->state.load() != kReady) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool EnterSharedLock(void* memory, DWORD timeout) {
    if (!memory || Record(memory)->state.load() != kReady) return false;
    pthread_mutex_t* mutex = &Record(memory)->mutex;
    const timespec deadline = Deadline(timeout);
    const int result = pthread_mutex_timedlock(mutex, &deadline);
    if (result == EOWNERDEAD) {
        // The records it guarded may be half written; readers check them.
        pthread_mutex_consistent(mutex);
        return true;
    }
    return result == 0;
}

void LeaveSharedLock(void* memory) {
    if (memory) pthread_mutex_unlock(&Record(memory)->mutex);
}

}  // namespace platform
