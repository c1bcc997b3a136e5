/*
 * Starts the peer program on the device root through the DeviceProcess helpers; running it is
 * simply starting it and waiting for the returned process.
 */
#include "platform/testing/RegistryPeer.h"

#include "platform/testing/DeviceProcess.h"

namespace platform::testing {

int RunRegistryPeer(const std::vector<std::string>& arguments) {
    return WaitForRegistryPeer(StartRegistryPeer(arguments));
}

pid_t StartRegistryPeer(const std::vector<std::string>& arguments) {
    return StartOnDeviceRoot(BROKER_PEER_PATH, arguments, nullptr);
}

int WaitForRegistryPeer(pid_t peer) {
    return WaitForExit(peer);
}

}  // namespace platform::testing
