#include "platform/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

namespace platform {
namespace {

constexpr const char* kRecordFile = "keyboard-injections";

struct KeyboardDevice : StreamDevice {
    BOOL IoControl(DWORD code, const void* in, DWORD inSize, void*, DWORD, DWORD*) override {
        if (code != IOCTL_KBD_INJECT_KEY) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        if (!in || inSize != sizeof(DWORD)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        DWORD word = 0;
        std::memcpy(&word, in, sizeof word);
        const std::string line = std::to_string(word >> 16) + " " + std::to_string(word & 0xFFFFu) + "\n";
        // One write of an O_APPEND file, so that injections of several
        // processes never mix.
        const int fd =
            ::open(DeviceSystemPath(kRecordFile).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        const bool written =
            fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (fd >= 0) ::close(fd);
        if (!written) {
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        return TRUE;
    }
};

}  // namespace

std::vector<InjectedKey> InjectedKeys() {
    std::vector<InjectedKey> keys;
    std::ifstream in(DeviceSystemPath(kRecordFile));
    unsigned key = 0;
    unsigned state = 0;
    while (in >> key >> state) keys.push_back({static_cast<WORD>(key), static_cast<WORD>(state)});
    return keys;
}

}  // namespace platform

// The driver is installed when the program links this library: its link
// options ask for this symbol, which brings in the registration below.
extern "C" const bool platform_keyboard_driver = [] {
    platform::RegisterStreamDriver(u"KBD1:", [] { return std::make_shared<platform::KeyboardDevice>(); });
    return true;
}();
