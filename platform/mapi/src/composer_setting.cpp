/*
 * Keeps the switch as the mere existence of a file under the device's system path: setting it
 * creates or removes the file, and asking only tests for it.
 */
#include <unistd.h>

#include <fstream>

#include "platform/device.h"
#include "platform/mapi_composer.h"

namespace platform::mapi {
namespace {

// Present while the composer fails.
constexpr std::string_view kFailsName = "mail_composer_fails";

}  // namespace

void SetComposerFails(bool fails) {
    const std::string path = DeviceSystemPath(kFailsName);
    if (fails)
        std::ofstream(path, std::ios::trunc) << "fails\n";
    else
        unlink(path.c_str());
}

bool ComposerFails() {
    return access(DeviceSystemPath(kFailsName).c_str(), F_OK) == 0;
}

}  // namespace platform::mapi
