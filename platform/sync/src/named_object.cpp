#include "named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "platform/case_fold.h"
#include "platform/device.h"

namespace platform::sync_detail {

namespace {

// flock serialises open files, not threads sharing one: threads of this
// process also create in turn.
std::mutex& LocalCreationLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

}  // namespace

std::string PresencePath(const char* kind, LPCWSTR name) {
    std::string file = std::string(kind) + "-";
    char hex[5];
    for (char16_t unit : FoldCase(std::u16string_view(name))) {
        std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(unit));
        file += hex;
    }
    return DeviceSystemPath(file);
}

CreationGuard::CreationGuard()
    : m_local(LocalCreationLock()),
      m_fd(open(DeviceSystemPath("mutex.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
}

CreationGuard::~CreationGuard() {
    if (m_fd >= 0) close(m_fd);
}

int OpenPresence(const std::string& path, bool& existed) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
    // Under the guard nobody else holds the exclusive lock, so the shared one
    // is granted at once.
    flock(fd, LOCK_SH);
    return fd;
}

}  // namespace platform::sync_detail
