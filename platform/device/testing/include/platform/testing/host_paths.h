// A device path's file on the host, for tests that look at the files behind
// the device's calls.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/device.h"

namespace platform::testing {

// The host path of `devicePath` (empty when it maps to none).
inline std::string HostOf(std::u16string_view devicePath) {
    std::string host;
    platform::DevicePathToHost(devicePath, host);
    return host;
}

inline bool HostExists(const std::string& host) {
    return access(host.c_str(), F_OK) == 0;
}

}  // namespace platform::testing
