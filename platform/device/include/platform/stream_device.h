// Stream drivers: devices that CreateFile opens by a name such as "KBD1:"
// (three letters, a digit and a colon) and DeviceIoControl talks to. Each
// driver is a stand-in of its own that registers its name here.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/device.h"

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

namespace platform {

// An open device. IoControl answers as DeviceIoControl does and sets the last
// error on failure.
struct StreamDevice : KernelObject {
    virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned) = 0;
};

// Makes CreateFile open `name` (compared without case) through `open`, which
// answers a new device or null (the open fails with ERROR_FILE_NOT_FOUND).
void RegisterStreamDriver(std::u16string_view name, std::function<std::shared_ptr<StreamDevice>()> open);

// Whether a file name has the form of a stream device's name.
bool IsStreamDeviceName(std::u16string_view name);

// CreateFile's step for device names: a handle to the registered driver's
// device, or INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when none is.
HANDLE OpenStreamDevice(std::u16string_view name);

}  // namespace platform
