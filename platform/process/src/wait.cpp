// Waits over events and processes: the handles' objects, each a waitable of
// platform/waitable.h, watched together.
#include <memory>
#include <vector>

#include "platform/process.h"

DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs) {
    return WaitForMultipleObjects(1, &object, FALSE, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD timeoutMs) {
    // Waiting for all objects together is refused as a bad parameter, like a count of zero, a
    // count above MAXIMUM_WAIT_OBJECTS or a null array, before any handle is looked up.
    if (waitAll || count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The shared pointers keep each object alive through the wait, even if its handle is closed
    // meanwhile.
    std::vector<std::shared_ptr<platform::Waitable>> waitables;
    for (DWORD i = 0; i < count; ++i) {
        auto waitable = platform::LookupHandleAs<platform::Waitable>(objects[i]);
        if (!waitable) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        waitables.push_back(std::move(waitable));
    }
    return platform::WaitForAny(waitables, timeoutMs);
}
