#include "platform/store_changes.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <map>
#include <set>

#include "platform/device.h"

namespace platform {

namespace {

// Counters per device root. Stores whose names share a counter wake each
// other's watchers for nothing, which costs a look and loses no change. So
// few counters also keep a wait within what one futex_waitv call holds,
// whatever stores of up to three roots a thread follows.
constexpr size_t kCounters = 32;
constexpr char kCountersFile[] = "store_changes";

uint32_t Load(const uint32_t* word) {
    return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load();
}

// The counters of the device root, mapped once per file and kept while the
// process lives: a thread may sleep on them after the root changed. A root
// whose file was removed and made again (a folder of the same name) gets the
// new file.
uint32_t* CountersOf(const std::string& root) {
    struct Mapped {
        dev_t device;
        ino_t inode;
        uint32_t* counters;
    };
    static std::mutex* mutex = new std::mutex;
    static auto* mapped = new std::map<std::string, Mapped>;  // outlives static destructors
    constexpr size_t kBytes = kCounters * sizeof(uint32_t);
    const std::string path = DeviceSystemPath(kCountersFile);
    std::lock_guard<std::mutex> lock(*mutex);
    struct stat info {};
    auto found = mapped->find(root);
    if (found != mapped->end() && stat(path.c_str(), &info) == 0 && info.st_dev == found->second.device &&
        info.st_ino == found->second.inode)
        return found->second.counters;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Every process grows the file to the same size; growing keeps what an
    // earlier one counted. Its blocks are taken here: a page of a mapping
    // that the disk has no room for faults the process that writes it.
    if (fstat(fd, &info) != 0 ||
        (info.st_size < static_cast<off_t>(kBytes) && posix_fallocate(fd, 0, kBytes) != 0)) {
        close(fd);
        return nullptr;
    }
    void* area = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (area == MAP_FAILED) return nullptr;
    auto* counters = static_cast<uint32_t*>(area);
    (*mapped)[root] = Mapped{info.st_dev, info.st_ino, counters};
    return counters;
}

// The store's name within the root (its host path when outside), hashed.
size_t CounterIndex(const std::string& root, const std::string& storePath) {
    std::string_view name(storePath);
    if (name.size() > root.size() && name.compare(0, root.size(), root) == 0 && name[root.size()] == '/')
        name.remove_prefix(root.size() + 1);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash % kCounters);
}

}  // namespace

StoreChangeSignal::StoreChangeSignal(const std::string& storePath) {
    const std::string root = DeviceRoot();
    if (uint32_t* counters = CountersOf(root)) m_counter = counters + CounterIndex(root, storePath);
}

void StoreChangeSignal::Raise() const {
    if (!m_counter) return;
    std::atomic_ref<uint32_t>(*m_counter).fetch_add(1);
    syscall(SYS_futex, m_counter, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

bool StoreChangeSignal::Read(uint32_t* value) const {
    if (!m_counter) return false;
    *value = Load(m_counter);
    return true;
}

bool StoreChangeListener::Watch(const StoreChangeSignal& signal) {
    if (signal.m_counter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::set<uint32_t*> counters{signal.m_counter};
        for (const Entry& entry : m_entries) counters.insert(entry.counter);
        // One place of a wait is the process's own wake.
        if (counters.size() + 1 > FUTEX_WAITV_MAX) return false;
        m_entries.push_back(Entry{signal.m_counter, Load(signal.m_counter)});
    }
    Wake();
    return true;
}

void StoreChangeListener::Unwatch(const StoreChangeSignal& signal) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const Entry& entry) { return entry.counter == signal.m_counter; });
    if (found != m_entries.end()) m_entries.erase(found);
}

void StoreChangeListener::Wake() {
    std::atomic_ref<uint32_t>(m_wakes).fetch_add(1);
    syscall(SYS_futex, &m_wakes, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool StoreChangeListener::Moved() const {
    if (Load(&m_wakes) != m_wakesSeen) return true;
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](const Entry& entry) { return Load(entry.counter) != entry.seen; });
}

void StoreChangeListener::TakeValues() {
    m_wakesSeen = Load(&m_wakes);
    for (Entry& entry : m_entries) entry.seen = Load(entry.counter);
}

bool StoreChangeListener::Wait(int timeoutMilliseconds) {
    timespec deadline{};
    if (timeoutMilliseconds >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMilliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMilliseconds % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
    }
    std::vector<futex_waitv> waiters;
    for (;;) {
        {
            // The values compared with are those of the last return: a
            // change after it makes the kernel refuse to sleep.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (Moved()) {
                TakeValues();
                return true;
            }
            waiters.clear();
            waiters.push_back(futex_waitv{m_wakesSeen, reinterpret_cast<uintptr_t>(&m_wakes),
                                          FUTEX_32 | FUTEX_PRIVATE_FLAG, 0});
            for (const Entry& entry : m_entries) {
                const bool known = std::any_of(waiters.begin(), waiters.end(), [&](const futex_waitv& w) {
                    return w.uaddr == reinterpret_cast<uintptr_t>(entry.counter);
                });
                if (!known)
                    waiters.push_back(
                        futex_waitv{entry.seen, reinterpret_cast<uintptr_t>(entry.counter), FUTEX_32, 0});
            }
        }
        // The counters stay mapped for the life of the process, so an
        // Unwatch meanwhile leaves nothing dangling here.
        const long woken = syscall(SYS_futex_waitv, waiters.data(), static_cast<unsigned>(waiters.size()), 0,
                                   timeoutMilliseconds >= 0 ? &deadline : nullptr, CLOCK_MONOTONIC);
        if (woken < 0 && errno == ETIMEDOUT) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!Moved()) return false;
            TakeValues();
            return true;
        }
    }
}

}  // namespace platform
