// Runs a second process of the system on the registry of this process's
// device root, for tests of what other processes write and read.
#pragma once

#include <string>
#include <vector>

namespace platform::testing {

// Runs the peer with the arguments and waits for it; returns its exit status
// (0 when the command succeeded, -1 when it did not run or end normally).
// Commands: "dword" <root> <subkey> <name> <number>, "string" <root> <subkey>
// <name> <text>, "delete" <root> <subkey> <name>, and "expect-dword" <root>
// <subkey> <name> <number>, which succeeds when the value is that DWORD; the
// root is "HKCU" or "HKLM".
int RunRegistryPeer(const std::vector<std::string>& arguments);

}  // namespace platform::testing
