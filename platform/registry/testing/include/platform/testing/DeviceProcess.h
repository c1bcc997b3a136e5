// Starts programs as further processes of the system on this process's device
// root, for tests of what processes share through it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::testing {

// This process's environment with VELTRA_DEVICE_ROOT naming its device root,
// for a program started on the same root.
std::vector<std::string> DeviceRootEnvironment();

// Starts the program with the arguments and VELTRA_DEVICE_ROOT naming this
// process's device root. With `outputFd` its standard output can be read from
// the descriptor stored there, which the caller closes. -1 when it did not
// start.
pid_t StartOnDeviceRoot(const std::string& program, const std::vector<std::string>& arguments, int* outputFd);

// The exit status of the process; -1 when it did not end normally.
int WaitForExit(pid_t pid);

}  // namespace platform::testing
