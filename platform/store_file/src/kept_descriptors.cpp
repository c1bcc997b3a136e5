#include "kept_descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform::detail {

namespace {

constexpr size_t kMostKept = 256;
// Held by a fork from before it until after it. Other handlers of the fork
// may run while it is held (a pool that closes its connections before a
// fork), and close kept descriptors on the same thread: it is recursive. In
// the child the forking thread has another id, and it is made anew.
pthread_mutex_t g_keptMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int g_kept[kMostKept];
size_t g_keptCount = 0;
std::atomic<uint64_t> g_generation{0};

void BeforeFork() {
    pthread_mutex_lock(&g_keptMutex);
}
void AfterForkInParent() {
    pthread_mutex_unlock(&g_keptMutex);
}
void AfterForkInChild() {
    for (size_t i = 0; i < g_keptCount; ++i) close(g_kept[i]);
    g_keptCount = 0;
    g_generation.fetch_add(1, std::memory_order_relaxed);
    g_keptMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

template <class Opening>
int Keep(const Opening& opening) {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); });
    pthread_mutex_lock(&g_keptMutex);
    int fd = -1;
    if (g_keptCount < kMostKept) {
        fd = opening();
        if (fd >= 0) g_kept[g_keptCount++] = fd;
    } else {
        errno = EMFILE;
    }
    const int error = errno;
    pthread_mutex_unlock(&g_keptMutex);
    errno = error;
    return fd;
}

}  // namespace

int OpenKept(const char* path, int flags, unsigned mode) {
    return Keep([&] { return open(path, flags | O_CLOEXEC, mode); });
}

int OpenKeptSharedMemory(const char* name, int flags, unsigned mode) {
    return Keep([&] { return shm_open(name, flags, mode); });
}

void CloseKept(int fd) {
    pthread_mutex_lock(&g_keptMutex);
    for (size_t i = 0; i < g_keptCount; ++i) {
        if (g_kept[i] != fd) continue;
        g_kept[i] = g_kept[--g_keptCount];
        close(fd);
        break;
    }
    pthread_mutex_unlock(&g_keptMutex);
}

uint64_t ForkGeneration() {
    return g_generation.load(std::memory_order_relaxed);
}

}  // namespace platform::detail
