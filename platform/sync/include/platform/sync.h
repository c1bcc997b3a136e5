// Named mutexes and events shared by every process of the device. A name stands for one
// mutex while any process holds a handle to it: CreateMutex of a name that a
// handle of this or another process still holds opens that mutex and reports
// ERROR_ALREADY_EXISTS through GetLastError; otherwise the mutex is new and
// the last error is ERROR_SUCCESS. Names compare without regard to case. The
// mutex lives until its last handle is closed (or its process ends).
#pragma once

#include "platform/types.h"

typedef void* LPSECURITY_ATTRIBUTES_SYNC;

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif

// A mutex is owned by one thread of one process at a time, and its owner may
// take it again (each take needs its release). WaitForSingleObject
// (platform/process.h) takes it, waiting while a thread of any process owns
// it; the ownership of a process that ends goes with it.
// initialOwner makes the calling thread its owner when the mutex is new.
// A null name gives a mutex of this process alone.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES_SYNC security, BOOL initialOwner, LPCWSTR name);
// Gives up ownership; FALSE with ERROR_NOT_OWNER when the calling thread does
// not own it.
BOOL ReleaseMutex(HANDLE mutex);

// Events. A named event follows the mutexes' naming rules: it lives while any
// process holds a handle, and CreateEvent of a held name opens it (its reset
// kind and state stay, ERROR_ALREADY_EXISTS). An auto-reset event's signal
// goes to one waiter, which resets it; a manual-reset one stays signalled
// until ResetEvent. Wait for them with WaitForSingleObject or
// WaitForMultipleObjects (platform/process.h).
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES_SYNC security, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
