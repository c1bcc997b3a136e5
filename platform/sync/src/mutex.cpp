#include <unistd.h>

#include <mutex>
#include <thread>

#include "named_object.h"
#include "platform/handles.h"
#include "platform/sync.h"

namespace {

// While a process holds a handle, it keeps a shared lock on the name's
// presence file (see named_object.h).
struct NamedMutex : platform::KernelObject {
    int presence = -1;
    std::mutex ownerLock;
    std::thread::id owner;
    int depth = 0;
    ~NamedMutex() override {
        if (presence >= 0) close(presence);  // drops the lock
    }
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
        }
        if (mutex->presence < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    if (initialOwner && !existed) {
        mutex->owner = std::this_thread::get_id();
        mutex->depth = 1;
    }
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
    std::lock_guard<std::mutex> guard(mutex->ownerLock);
    if (mutex->depth == 0 || mutex->owner != std::this_thread::get_id()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--mutex->depth == 0) mutex->owner = std::thread::id();
    return TRUE;
}
