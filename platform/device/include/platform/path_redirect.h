// Lets a process route device-file opens to other names: a redirector names a
// device path to try first, and the file layer uses it only when an entry of
// that name exists, else the path as given. CreateFile (and so
// CreateFileForMapping), GetFileAttributes and ReadDeviceFile consult it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Writes the device path to try first into `redirected` and returns true, or
// returns false to leave the path alone. Called from any thread that opens a
// file, so it must not change shared state; it must not open files itself.
using PathRedirector = std::function<bool(std::u16string_view devicePath, std::u16string& redirected)>;

// Installs the process-wide redirector in place of the previous one; an empty
// function turns redirection off, which is the default.
void SetPathRedirector(PathRedirector redirector);

// The path the file layer opens in place of devicePath: true with the
// redirector's name when one is installed, names another path and an entry of
// that name exists. Leaves the last error as it was.
bool RedirectDevicePath(std::u16string_view devicePath, std::u16string& redirected);

}  // namespace platform
