// Kernel object handles: files, mappings, events, mutexes and threads are all
// closed by CloseHandle, so every stand-in registers its objects here.
#pragma once

#include "platform/types.h"

#include <memory>

namespace platform {

struct KernelObject {
    virtual ~KernelObject() = default;
};

// Registers an object and returns its new handle (never null, never
// INVALID_HANDLE_VALUE). The table holds one reference until CloseHandle.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null for a closed or unknown handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform

// Drops the table's reference; FALSE with ERROR_INVALID_HANDLE for a handle
// that is not open.
BOOL CloseHandle(HANDLE handle);
