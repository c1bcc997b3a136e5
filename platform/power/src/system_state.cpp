// The system power state and unattended mode: files in the device root's
// system folder, changed under an exclusive lock, so that every process of
// the device sees one state.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device.h"
#include "platform/power.h"
#include "platform/utf.h"

namespace {

constexpr char kStateFile[] = "power-state";
constexpr char kUnattendedFile[] = "power-unattended";
constexpr char16_t kDefaultState[] = u"on";

// A small text file read and rewritten under an exclusive lock.
class LockedFile {
public:
    explicit LockedFile(const char* name)
        : m_fd(open(platform::DeviceSystemPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~LockedFile() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Open() const { return m_fd >= 0; }

    std::string Read() const {
        std::string text;
        char buffer[512];
        ssize_t got;
        off_t at = 0;
        while ((got = pread(m_fd, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return text;
    }

    bool Write(const std::string& text) {
        return ftruncate(m_fd, 0) == 0 &&
               pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    }

private:
    int m_fd;
};

}  // namespace

DWORD GetSystemPowerState(LPWSTR name, DWORD units, PDWORD flags) {
    std::u16string state = kDefaultState;
    DWORD stateFlags = POWER_STATE_ON;
    LockedFile file(kStateFile);
    const std::string text = file.Open() ? file.Read() : std::string();
    const size_t tab = text.find('\t');
    if (tab != std::string::npos) {
        stateFlags = static_cast<DWORD>(std::strtoul(text.substr(0, tab).c_str(), nullptr, 16));
        state = platform::Utf8ToUtf16(text.substr(tab + 1));
    }
    if (flags) *flags = stateFlags;
    if (name) {
        if (state.size() + 1 > units) return ERROR_INSUFFICIENT_BUFFER;
        state.copy(name, state.size());
        name[state.size()] = 0;
    }
    return ERROR_SUCCESS;
}

DWORD SetSystemPowerState(LPCWSTR name, DWORD flags, DWORD) {
    if (!name || !*name || std::char_traits<char16_t>::length(name) >= MAX_PATH)
        return ERROR_INVALID_PARAMETER;
    LockedFile file(kStateFile);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    if (!file.Open() || !file.Write(std::string(hex) + "\t" + platform::Utf16ToUtf8(name)))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

BOOL PowerPolicyNotify(DWORD message, DWORD data) {
    if (message != PPN_UNATTENDEDMODE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    LockedFile file(kUnattendedFile);
    if (!file.Open()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    long requests = std::strtol(file.Read().c_str(), nullptr, 10);
    if (data) {
        ++requests;
    } else if (requests > 0) {
        --requests;
    } else {
        // Nothing to give back.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!file.Write(std::to_string(requests))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

int UnattendedModeRequests() {
    LockedFile file(kUnattendedFile);
    return file.Open() ? static_cast<int>(std::strtol(file.Read().c_str(), nullptr, 10)) : 0;
}

}  // namespace platform
