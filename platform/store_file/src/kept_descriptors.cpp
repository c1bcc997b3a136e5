#include "kept_descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform::detail {

namespace {

constexpr size_t kMostKept = 256;
// Held by a fork from before it until after it. Other handlers of the fork
// run meanwhile on the forking thread (a pool that closes its connections
// before a fork), and may close kept descriptors: that thread holds it.
pthread_mutex_t g_keptMutex = PTHREAD_MUTEX_INITIALIZER;
thread_local bool t_forking = false;
int g_kept[kMostKept];
size_t g_keptCount = 0;
std::atomic<uint64_t> g_generation{0};

void BeforeFork() {
    pthread_mutex_lock(&g_keptMutex);
    t_forking = true;
}
void AfterForkInParent() {
    t_forking = false;
    pthread_mutex_unlock(&g_keptMutex);
}
void AfterForkInChild() {
    for (size_t i = 0; i < g_keptCount; ++i) close(g_kept[i]);
    g_keptCount = 0;
    g_generation.fetch_add(1, std::memory_order_relaxed);
    t_forking = false;
    pthread_mutex_unlock(&g_keptMutex);
}

template <class Opening>
int Keep(const Opening& opening) {
    int fd = -1;
    int error = 0;
    {
        const ForkLock list;
        if (g_keptCount < kMostKept) {
            fd = opening();
            if (fd >= 0) g_kept[g_keptCount++] = fd;
        } else {
            errno = EMFILE;
        }
        error = errno;
    }
    errno = error;
    return fd;
}

}  // namespace

int OpenKept(const char* path, int flags, unsigned mode) {
    return Keep([&] { return open(path, flags | O_CLOEXEC, mode); });
}

void CloseKept(int fd) {
    const ForkLock list;
    for (size_t i = 0; i < g_keptCount; ++i) {
        if (g_kept[i] != fd) continue;
        g_kept[i] = g_kept[--g_keptCount];
        close(fd);
        break;
    }
}

uint64_t ForkGeneration() {
    return g_generation.load(std::memory_order_relaxed);
}

ForkLock::ForkLock() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); });
    m_locks = !t_forking;
    if (m_locks) pthread_mutex_lock(&g_keptMutex);
}

ForkLock::~ForkLock() {
    if (m_locks) pthread_mutex_unlock(&g_keptMutex);
}

}  // namespace platform::detail
