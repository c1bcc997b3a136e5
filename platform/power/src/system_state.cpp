// The system power state and unattended mode: files in the device root's
// system folder, changed under an exclusive lock, so that every process of
// the device sees one state.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device.h"
#include "platform/power.h"
#include "platform/system_file.h"
#include "platform/utf.h"

namespace {

constexpr char kStateFile[] = "power-state";
constexpr char kUnattendedFile[] = "power-unattended";
constexpr char16_t kDefaultState[] = u"on";

}  // namespace

// The stored text is the flags in hex, a tab, then the name in UTF-8. When the file cannot be
// opened or its text has no tab, the defaults set here stand, so the caller gets "on" with
// POWER_STATE_ON and ERROR_SUCCESS.
DWORD GetSystemPowerState(LPWSTR name, DWORD units, PDWORD flags) {
    std::u16string state = kDefaultState;
    DWORD stateFlags = POWER_STATE_ON;
    platform::LockedSystemFile file(kStateFile);
    const std::string text = file.IsOpen() ? file.Read() : std::string();
    const size_t tab = text.find('\t');
    if (tab != std::string::npos) {
        // Base 16 matches the "%x" that SetSystemPowerState writes. Only the first tab separates,
        // so a tab inside the name survives.
        stateFlags = static_cast<DWORD>(std::strtoul(text.substr(0, tab).c_str(), nullptr, 16));
        state = platform::Utf8ToUtf16(text.substr(tab + 1));
    }
    // Set before the size check, so a caller whose name buffer is too small still receives the
    // flags.
    if (flags) *flags = stateFlags;
    if (name) {
        // `units` counts the terminating null: "resuming" needs 9, and with fewer the buffer is
        // left untouched.
        if (state.size() + 1 > units) return ERROR_INSUFFICIENT_BUFFER;
        state.copy(name, state.size());
        name[state.size()] = 0;
    }
    return ERROR_SUCCESS;
}

DWORD SetSystemPowerState(LPCWSTR name, DWORD flags, DWORD) {
    if (!name || !*name || std::char_traits<char16_t>::length(name) >= MAX_PATH)
        return ERROR_INVALID_PARAMETER;
    platform::LockedSystemFile file(kStateFile);
    // Eight hex digits of a 32-bit value and the null fit with room to spare.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", flags);
    if (!file.IsOpen() || !file.Write(std::string(hex) + "\t" + platform::Utf16ToUtf8(name)))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

BOOL PowerPolicyNotify(DWORD message, DWORD data) {
    if (message != PPN_UNATTENDEDMODE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Held from the read to the write below, so that two processes changing the count at once
    // cannot lose a request.
    platform::LockedSystemFile file(kUnattendedFile);
    if (!file.IsOpen()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    long requests = std::strtol(file.Read().c_str(), nullptr, 10);
    // `data` is only a yes or no: any non-zero value adds one request, and zero gives one back.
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
    platform::LockedSystemFile file(kUnattendedFile);
    return file.IsOpen() ? static_cast<int>(std::strtol(file.Read().c_str(), nullptr, 10)) : 0;
}

}  // namespace platform
