/*
 * Gives access to a system file under an exclusive flock, requested at construction and held until
 * destruction, so that a Read and the Write based on it form one step among users of this class.
 */
#include "platform/system_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/device.h"

namespace platform {

LockedSystemFile::LockedSystemFile(const char* name)
    : m_fd(open(DeviceSystemPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (m_fd >= 0) flock(m_fd, LOCK_EX);
}

LockedSystemFile::~LockedSystemFile() {
    if (m_fd >= 0) close(m_fd);
}

std::string LockedSystemFile::Read() const {
    std::string text;
    // A file that could not be opened reads as empty.
    if (m_fd < 0) return text;
    char buffer[1024];
    ssize_t got;
    off_t at = 0;
    while ((got = pread(m_fd, buffer, sizeof buffer, at)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    return text;
}

bool LockedSystemFile::Write(const std::string& text) {
    // Emptied first, so a shorter text leaves no old tail.
    return m_fd >= 0 && ftruncate(m_fd, 0) == 0 &&
           pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace platform
