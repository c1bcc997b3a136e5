// Runs a second process of the system on the registry of this process's
// device root, for tests of what other processes write and read.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::testing {

// Runs the peer with the arguments and waits for it; returns its exit status
// (0 when the command succeeded, -1 when it did not run or end normally).
// Commands: "dword" <root> <subkey> <name> <number>, "string" <root> <subkey>
// <name> <text>, "delete" <root> <subkey> <name>, "count" <root> <subkey>
// <name> <n>, which writes the DWORDs 1 to n one after the other, and
// "expect-dword" <root> <subkey> <name> <number>, which succeeds when the
// value is that DWORD; the root is "HKCU" or "HKLM".
int RunRegistryPeer(const std::vector<std::string>& arguments);
// Starts the peer without waiting for it; -1 when it did not start.
pid_t StartRegistryPeer(const std::vector<std::string>& arguments);
// The exit status of a started peer, as RunRegistryPeer answers it.
int WaitForRegistryPeer(pid_t peer);

}  // namespace platform::testing
