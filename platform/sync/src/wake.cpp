#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/waitable.h"

namespace platform {

namespace {

constexpr DWORD kPollMs = 5;

// The counter of the current device root, mapped once per root.
struct WakeWord {
    std::mutex lock;
    std::string root;
    uint32_t* word = nullptr;
};

WakeWord& Current() {
    static WakeWord* wake = new WakeWord;  // outlives static destructors
    return *wake;
}

uint32_t* Word() {
    WakeWord& wake = Current();
    const std::string root = DeviceRoot();
    std::lock_guard<std::mutex> lock(wake.lock);
    if (wake.word && wake.root == root) return wake.word;
    // A mapping of an earlier root stays: a waiter may still sleep on it.
    wake.word = nullptr;
    wake.root = root;
    const int fd = open(DeviceSystemPath("wake").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size < static_cast<off_t>(sizeof(uint32_t))) {
        if (ftruncate(fd, sizeof(uint32_t)) != 0) {
            close(fd);
            return nullptr;
        }
    }
    void* mapped = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED) wake.word = static_cast<uint32_t*>(mapped);
    return wake.word;
}

uint32_t Load(uint32_t* word) {
    return word ? std::atomic_ref<uint32_t>(*word).load() : 0;
}

// Sleeps until the counter moves from `seen`, or for `ms` real milliseconds.
void SleepUntilWake(uint32_t* word, uint32_t seen, DWORD ms) {
    if (!word) {
        timespec pause{0, static_cast<long>(std::min<DWORD>(ms, kPollMs)) * 1000000};
        nanosleep(&pause, nullptr);
        return;
    }
    timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

// The process clock, which a test clock drives.
int64_t ClockMilliseconds() {
    return MonotonicNanoseconds() / 1000000;
}

}  // namespace

void WakeAllWaiters() {
    uint32_t* word = Word();
    if (!word) return;
    std::atomic_ref<uint32_t>(*word).fetch_add(1);
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

DWORD WaitForAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD timeoutMs) {
    bool polling = false;
    for (const auto& object : objects) polling = polling || object->NeedsPolling();
    const int64_t deadline = ClockMilliseconds() + timeoutMs;
    uint32_t* word = Word();
    for (;;) {
        // The counter is read before the objects: a signal after the look
        // raises it, and the sleep below returns at once.
        const uint32_t seen = Load(word);
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->TryWait()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        DWORD slice = 1000;
        if (timeoutMs != INFINITE) {
            const int64_t left = deadline - ClockMilliseconds();
            if (left <= 0) return WAIT_TIMEOUT;
            slice = static_cast<DWORD>(std::min<int64_t>(left, slice));
        }
        // A test clock moves without a wake: look at it again every few
        // real milliseconds.
        if (polling || (timeoutMs != INFINITE && IsTestClockActive())) slice = std::min(slice, kPollMs);
        SleepUntilWake(word, seen, slice);
    }
}

}  // namespace platform
