#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/device.h"
#include "platform/loader.h"
#include "platform/radio.h"

namespace {

constexpr char16_t kLibraryPath[] = u"\\Windows\\ril.dll";

// The functions the library forwards to: linked into every program that can
// install it, so that the program has them to export.
[[gnu::used]] const void* const kForwarded[] = {
    reinterpret_cast<const void*>(&RIL_Initialize),
    reinterpret_cast<const void*>(&RIL_Deinitialize),
    reinterpret_cast<const void*>(&RIL_GetUserIdentity),
    reinterpret_cast<const void*>(&RIL_DevSpecific),
};

}  // namespace

namespace platform {

bool SetRadioLibraryPresent(bool present) {
    if (present) return InstallLibrary(kLibraryPath, RIL_LIBRARY_FILE);
    std::string host;
    if (!DevicePathToHost(kLibraryPath, host)) return false;
    return unlink(host.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
