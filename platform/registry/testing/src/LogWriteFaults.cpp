/*
 * Replaces the positioned write in SQLite's system call table with one that counts writes to logs
 * and fails those within a range. The range, the error and the counters are shared by the whole
 * process; each LogWriteFaults sets the range anew and remembers the counters at its start, so
 * that its own figures are differences.
 */
#include "platform/testing/LogWriteFaults.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::testing {

namespace {

using WriteAt = ssize_t (*)(int, const void*, size_t, off_t);

// SQLite's own write, which every write of its unix layer goes through.
WriteAt g_write = nullptr;
const char* g_callName = nullptr;
std::atomic<uint64_t> g_writes{0};
std::atomic<uint64_t> g_failed{0};
// The writes that fail: from the first, as many as count; and the error.
std::atomic<uint64_t> g_first{0};
std::atomic<uint64_t> g_count{0};
std::atomic<int> g_error{EIO};
std::atomic<int> g_living{0};

// readlink adds no terminating zero, so the suffix is found by length. A failed call gives -1,
// which the signed comparison turns into "not a log".
bool IsLog(int fd) {
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    constexpr size_t kSuffix = 4;
    return length >= static_cast<ssize_t>(kSuffix) &&
           std::memcmp(target + length - kSuffix, "-wal", kSuffix) == 0;
}

ssize_t FailingWrite(int fd, const void* buffer, size_t bytes, off_t offset) {
    if (!IsLog(fd)) return g_write(fd, buffer, bytes, offset);
    const uint64_t write = g_writes.fetch_add(1) + 1;
    const uint64_t first = g_first.load();
    // Subtracting instead of adding first and count avoids overflow when count is UINT64_MAX.
    if (first != 0 && write >= first && write - first < g_count.load()) {
        g_failed.fetch_add(1);
        errno = g_error.load();
        return -1;
    }
    return g_write(fd, buffer, bytes, offset);
}

// Puts the counting write in SQLite's table once; it stays there.
void Install() {
    // A second round would fetch FailingWrite as the call to pass on to, and it would then call
    // itself without end.
    if (g_write) return;
    sqlite3_vfs* unix = sqlite3_vfs_find("unix");
    if (!unix || !unix->xGetSystemCall || !unix->xSetSystemCall) std::abort();
    for (const char* name : {"pwrite64", "pwrite"}) {
        if (auto call = reinterpret_cast<WriteAt>(unix->xGetSystemCall(unix, name))) {
            g_write = call;
            g_callName = name;
            break;
        }
    }
    if (!g_write || unix->xSetSystemCall(unix, g_callName,
                                         reinterpret_cast<sqlite3_syscall_ptr>(&FailingWrite)) != SQLITE_OK)
        std::abort();
}

}  // namespace

LogWriteFaults::LogWriteFaults(uint64_t first, uint64_t count, int error) {
    Install();
    m_writesBefore = g_writes.load();
    m_failedBefore = g_failed.load();
    g_living.fetch_add(1);
    g_error = error;
    g_count = count;
    // Turns the caller's position into one of the process's count: with 10 writes before, first 3
    // and count 2, writes 13 and 14 fail and 15 goes through. Zero means that nothing fails.
    g_first = first == 0 ? 0 : m_writesBefore + first;
}

LogWriteFaults::~LogWriteFaults() {
    if (g_living.fetch_sub(1) == 1) g_first = 0;
}

uint64_t LogWriteFaults::Writes() const {
    return g_writes.load() - m_writesBefore;
}

uint64_t LogWriteFaults::Failed() const {
    return g_failed.load() - m_failedBefore;
}

}  // namespace platform::testing
