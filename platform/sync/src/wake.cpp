#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/waitable.h"

namespace platform {

namespace {

// Only when the counter cannot be mapped do waiters look in slices this long.
constexpr DWORD kPollMs = 5;
// An object that cannot yet name the process whose end would signal it is
// looked at again after this long.
constexpr int64_t kLookAgainMs = 1;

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

// Sleeps until the counter moves from `seen`, or for `ms` real milliseconds
// (without limit when negative).
void SleepUntilWake(uint32_t* word, uint32_t seen, int64_t ms) {
    if (!word) {
        const int64_t slice = ms < 0 ? kPollMs : std::min<int64_t>(ms, kPollMs);
        timespec pause{0, static_cast<long>(slice) * 1000000};
        nanosleep(&pause, nullptr);
        return;
    }
    if (ms < 0) {
        syscall(SYS_futex, word, FUTEX_WAIT, seen, nullptr, nullptr, 0);
        return;
    }
    timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

// The process clock, which a test clock drives.
int64_t ClockMilliseconds() {
    return MonotonicNanoseconds() / 1000000;
}

// Raises the wake when a watched process ends: one thread per process,
// started on first need, blocked in poll on copies of the waiters' process
// descriptors and on an eventfd that says the set changed.
class EndWatcher {
public:
    static EndWatcher& Get() {
        static EndWatcher* watcher = new EndWatcher;  // outlives static destructors
        return *watcher;
    }

    // Watches copies of `descriptors` until Forget(token); 0 when nothing
    // could be watched.
    uint64_t Watch(const std::vector<int>& descriptors) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!Running()) return 0;
        std::vector<int> copies;
        for (int descriptor : descriptors) {
            const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0) copies.push_back(copy);
        }
        if (copies.empty()) return 0;
        const uint64_t token = m_next++;
        m_watches[token] = std::move(copies);
        Changed();
        return token;
    }

    void Forget(uint64_t token) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_watches.find(token);
        if (found == m_watches.end()) return;
        // Closed by the thread, which may be polling them now: a number
        // closed under it could name another file by its next poll.
        m_closing.insert(m_closing.end(), found->second.begin(), found->second.end());
        m_watches.erase(found);
        Changed();
    }

private:
    // Under m_lock: the thread of this process runs (a forked child starts
    // one of its own; the parent's copies are not its watches).
    bool Running() {
        if (m_process == getpid()) return true;
        for (auto& [token, copies] : m_watches)
            for (int copy : copies) close(copy);
        for (int copy : m_closing) close(copy);
        m_watches.clear();
        m_closing.clear();
        if (m_changed >= 0) close(m_changed);
        m_changed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_changed < 0) return false;
        try {
            std::thread([this] { Run(); }).detach();
        } catch (const std::system_error&) {
            close(m_changed);
            m_changed = -1;
            return false;
        }
        m_process = getpid();
        return true;
    }

    void Changed() {
        const uint64_t one = 1;
        ssize_t written = write(m_changed, &one, sizeof one);
        (void)written;
    }

    void Run() {
        pthread_setname_np(pthread_self(), "ProcessEnds");
        std::vector<pollfd> entries;
        for (;;) {
            int changed;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                for (int copy : m_closing) close(copy);
                m_closing.clear();
                changed = m_changed;
                entries.assign(1, pollfd{changed, POLLIN, 0});
                for (const auto& [token, copies] : m_watches)
                    for (int copy : copies) entries.push_back(pollfd{copy, POLLIN, 0});
            }
            if (poll(entries.data(), entries.size(), -1) < 0) continue;
            uint64_t count = 0;
            ssize_t got = read(changed, &count, sizeof count);
            (void)got;
            bool ended = false;
            std::lock_guard<std::mutex> lock(m_lock);
            for (size_t i = 1; i < entries.size(); ++i) {
                if (!entries[i].revents) continue;
                ended = true;
                // An ended process stays readable: it is watched no longer,
                // and its waiter, woken, finds its object signalled.
                for (auto& [token, copies] : m_watches) {
                    auto at = std::find(copies.begin(), copies.end(), entries[i].fd);
                    if (at == copies.end()) continue;
                    m_closing.push_back(*at);
                    copies.erase(at);
                    break;
                }
            }
            if (ended) WakeAllWaiters();
        }
    }

    std::mutex m_lock;
    pid_t m_process = 0;
    int m_changed = -1;
    uint64_t m_next = 1;
    std::map<uint64_t, std::vector<int>> m_watches;
    std::vector<int> m_closing;
};

// The process descriptors one wait watches, given back when it ends.
class EndWatch {
public:
    EndWatch() = default;
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;
    ~EndWatch() { Set({}); }

    // False when the descriptors could not be watched.
    bool Set(const std::vector<int>& descriptors) {
        if (m_token) EndWatcher::Get().Forget(m_token);
        m_token = descriptors.empty() ? 0 : EndWatcher::Get().Watch(descriptors);
        return descriptors.empty() || m_token != 0;
    }

private:
    uint64_t m_token = 0;
};

// A test clock's every move raises the wake, so that waits timed on it block.
void ListenToTestClock() {
    static std::once_flag once;
    std::call_once(once, [] { SetTestClockListener(&WakeAllWaiters); });
}

}  // namespace

void WakeAllWaiters() {
    uint32_t* word = Word();
    if (!word) return;
    std::atomic_ref<uint32_t>(*word).fetch_add(1);
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

DWORD WaitForAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD timeoutMs) {
    ListenToTestClock();
    const int64_t deadline = ClockMilliseconds() + timeoutMs;
    uint32_t* word = Word();
    EndWatch ends;
    bool watching = false;
    for (;;) {
        // The counter is read before the objects: a signal after the look
        // raises it, and the sleep below returns at once.
        const uint32_t seen = Load(word);
        for (size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->TryWait()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
        int64_t sleepMs = -1;
        if (timeoutMs != INFINITE) {
            const int64_t left = deadline - ClockMilliseconds();
            if (left <= 0) return WAIT_TIMEOUT;
            // A test clock raises the wake whenever it moves or ends.
            if (!IsTestClockActive()) sleepMs = left;
        }
        // Watched after the counter was read: a process that ended before
        // raises it as soon as the watcher sees its descriptor.
        std::vector<int> descriptors;
        bool known = true;
        for (const auto& object : objects) known = object->AddEndWatch(descriptors) && known;
        if ((watching || !descriptors.empty()) && !ends.Set(descriptors)) known = false;
        watching = !descriptors.empty();
        if (!known) sleepMs = sleepMs < 0 ? kLookAgainMs : std::min(sleepMs, kLookAgainMs);
        SleepUntilWake(word, seen, sleepMs);
    }
}

}  // namespace platform
