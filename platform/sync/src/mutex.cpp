#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "platform/sync.h"
#include "platform/utf.h"

namespace {

// While a process holds a handle, it keeps a shared lock on the name's
// presence file; a creator that gets the exclusive lock finds no other holder.
// The creation steps of every process are serialised by one guard file, so
// that the test and the step down to the shared lock happen as one.
struct NamedMutex : platform::KernelObject {
    int presence = -1;
    std::mutex ownerLock;
    std::thread::id owner;
    int depth = 0;
    ~NamedMutex() override {
        if (presence >= 0) close(presence);  // drops the lock
    }
};

std::string PresencePath(LPCWSTR name) {
    // The folded name, hex-encoded, so that any name makes one valid file name.
    std::string file = "mutex-";
    char hex[5];
    for (char16_t unit : platform::FoldCase(std::u16string_view(name))) {
        std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(unit));
        file += hex;
    }
    return platform::DeviceSystemPath(file);
}

class GuardLock {
public:
    GuardLock()
        : m_fd(open(platform::DeviceSystemPath("mutex.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~GuardLock() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// One process-wide lock so that threads of this process also create in turn
// (flock serialises open files, not threads sharing one).
std::mutex g_CreateLock;

}  // namespace

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES_SYNC, BOOL initialOwner, LPCWSTR name) {
    auto mutex = std::make_shared<NamedMutex>();
    bool existed = false;
    if (name && *name) {
        std::lock_guard<std::mutex> local(g_CreateLock);
        GuardLock guard;
        if (!guard.ok()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        mutex->presence = open(PresencePath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (mutex->presence < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        existed = flock(mutex->presence, LOCK_EX | LOCK_NB) != 0;
        // Under the guard nobody else holds the exclusive lock, so the shared
        // one is granted at once.
        flock(mutex->presence, LOCK_SH);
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
