#include "platform/testing/RegistryPeer.h"

#include "platform/testing/DeviceProcess.h"

namespace platform::testing {

int RunRegistryPeer(const std::vector<std::string>& arguments) {
    return WaitForExit(StartOnDeviceRoot(BROKER_PEER_PATH, arguments, nullptr));
}

}  // namespace platform::testing
