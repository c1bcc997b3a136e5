/*
 * Opens stream devices by driver name and passes control calls on to them. RegisterStreamDriver
 * fills a process-wide table, OpenStreamDevice runs the function found there and registers the
 * device it gives as a handle, and DeviceIoControl gets back to the device through that handle. A
 * driver must be registered before its name is opened.
 */
#include <map>
#include <mutex>

#include "platform/case_fold.h"
#include "platform/stream_device.h"

namespace platform {
namespace {

struct DriverTable {
    std::mutex mutex;
    std::map<std::u16string, std::function<std::shared_ptr<StreamDevice>()>> open;
};

DriverTable& Drivers() {
    static DriverTable* table = new DriverTable;
    return *table;
}

bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

void RegisterStreamDriver(std::u16string_view name, std::function<std::shared_ptr<StreamDevice>()> open) {
    DriverTable& table = Drivers();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Folded here and in the lookup, names match whatever their case; registering a name again
    // replaces its function.
    table.open[FoldCase(name)] = std::move(open);
}

bool IsStreamDeviceName(std::u16string_view name) {
    // "COM1:" fits; "COM10:" has six characters and does not. The table is not consulted.
    return name.size() == 5 && IsAsciiLetter(name[0]) && IsAsciiLetter(name[1]) && IsAsciiLetter(name[2]) &&
           name[3] >= u'0' && name[3] <= u'9' && name[4] == u':';
}

HANDLE OpenStreamDevice(std::u16string_view name) {
    std::function<std::shared_ptr<StreamDevice>()> open;
    {
        DriverTable& table = Drivers();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto found = table.open.find(FoldCase(name));
        // Copied out so that it runs without the lock: a driver's function may then register or
        // open others without deadlock.
        if (found != table.open.end()) open = found->second;
    }
    std::shared_ptr<StreamDevice> device = open ? open() : nullptr;
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return RegisterHandle(std::move(device));
}

}  // namespace platform

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if (bytesReturned) *bytesReturned = 0;
    auto stream = platform::LookupHandleAs<platform::StreamDevice>(device);
    if (!stream) {
        // A valid handle of another kind is told apart from one that is no handle.
        SetLastError(platform::LookupHandle(device) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD returned = 0;
    const BOOL done =
        stream->IoControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &returned);
    if (bytesReturned) *bytesReturned = returned;
    return done;
}
