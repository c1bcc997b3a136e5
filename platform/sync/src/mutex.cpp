#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "named_object.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/waitable.h"

namespace {

// Who owns a mutex. Every handle of one process to one name shares this
// state, so that the threads of the process contend through it; processes
// contend through an exclusive lock on the name's owner file, which the
// owning process holds while one of its threads owns the mutex, and in which
// it writes its process number. The system drops that lock when the owning
// process ends, which wakes nobody: a waiter of another process watches the
// owner's end through a process descriptor.
struct Ownership {
    std::mutex lock;
    std::thread::id owner;
    int depth = 0;
    int ownerFile = -1;  // -1 for a mutex of this process alone
    pid_t process = 0;
    // The owning process that a waiter here last watched.
    pid_t watchedPid = 0;
    int watched = -1;

    ~Ownership() {
        if (watched >= 0) close(watched);
        if (ownerFile < 0) return;
        close(ownerFile);
        // The last handle went while a thread owned it: the lock is free.
        if (depth > 0) platform::WakeAllWaiters();
    }

    void WriteOwner(int32_t pid) {
        ssize_t written = pwrite(ownerFile, &pid, sizeof pid, 0);
        (void)written;
    }

    static bool Ended(int descriptor) {
        pollfd entry{descriptor, POLLIN, 0};
        return poll(&entry, 1, 0) != 0;
    }

    // See platform::Waitable::AddEndWatch.
    bool AddEndWatch(std::vector<int>& descriptors) {
        std::lock_guard<std::mutex> guard(lock);
        // Owned here, or by nobody now: a release raises the wake.
        if (ownerFile < 0 || depth > 0) return true;
        int32_t pid = 0;
        // Nothing written yet: a process took the lock and is about to.
        if (pread(ownerFile, &pid, sizeof pid, 0) != sizeof pid || pid <= 0) return false;
        if (pid == getpid()) return true;
        if (pid != watchedPid || watched < 0 || Ended(watched)) {
            if (watched >= 0) close(watched);
            watched = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            watchedPid = watched >= 0 ? pid : 0;
        }
        // Gone already: its lock is free to take.
        if (watched < 0) return false;
        descriptors.push_back(watched);
        return true;
    }

    // Takes or re-enters ownership for the calling thread when it can.
    bool TryAcquire() {
        std::lock_guard<std::mutex> guard(lock);
        const std::thread::id self = std::this_thread::get_id();
        if (depth > 0) {
            if (owner != self) return false;
            ++depth;
            return true;
        }
        if (ownerFile >= 0) {
            if (flock(ownerFile, LOCK_EX | LOCK_NB) != 0) return false;
            WriteOwner(getpid());
        }
        owner = self;
        depth = 1;
        return true;
    }

    bool Release() {
        std::lock_guard<std::mutex> guard(lock);
        if (depth == 0 || owner != std::this_thread::get_id()) return false;
        if (--depth == 0) {
            owner = std::thread::id();
            if (ownerFile >= 0) {
                WriteOwner(0);
                flock(ownerFile, LOCK_UN);
            }
        }
        return true;
    }
};

// The ownership states of the named mutexes this process holds handles to.
// A forked child makes states of its own: the parent's owner files are not
// its locks.
std::shared_ptr<Ownership> SharedOwnership(const std::string& ownerPath) {
    static std::mutex* tableLock = new std::mutex;
    static auto* table = new std::map<std::string, std::weak_ptr<Ownership>>;
    std::lock_guard<std::mutex> guard(*tableLock);
    std::weak_ptr<Ownership>& slot = (*table)[ownerPath];
    auto state = slot.lock();
    if (state && state->process == getpid()) return state;
    state = std::make_shared<Ownership>();
    state->process = getpid();
    state->ownerFile = open(ownerPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (state->ownerFile < 0) return nullptr;
    slot = state;
    return state;
}

// While a process holds a handle, it keeps a shared lock on the name's
// presence file (see named_object.h).
struct NamedMutex : platform::Waitable {
    int presence = -1;
    std::shared_ptr<Ownership> ownership;
    ~NamedMutex() override {
        if (presence >= 0) close(presence);  // drops the lock
    }
    bool TryWait() override { return ownership->TryAcquire(); }
    bool AddEndWatch(std::vector<int>& descriptors) override { return ownership->AddEndWatch(descriptors); }
};

}  // namespace

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES_SYNC, BOOL initialOwner, LPCWSTR name) {
    auto mutex = std::make_shared<NamedMutex>();
    bool existed = false;
    if (name && *name) {
        platform::sync_detail::CreationGuard guard;
        if (guard.Held()) {
            mutex->presence = platform::sync_detail::OpenPresence(
                platform::sync_detail::PresencePath("mutex", name), existed);
            if (mutex->presence >= 0)
                mutex->ownership = SharedOwnership(platform::sync_detail::PresencePath("owner", name));
        }
        if (mutex->presence < 0 || !mutex->ownership) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    } else {
        mutex->ownership = std::make_shared<Ownership>();
    }
    if (initialOwner && !existed) mutex->ownership->TryAcquire();
    HANDLE handle = platform::RegisterHandle(mutex);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = platform::LookupHandleAs<NamedMutex>(handle);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->ownership->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    platform::WakeAllWaiters();
    return TRUE;
}
