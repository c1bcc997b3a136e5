// The phone's utility library "tpcutil.dll". Its entry at ordinal 77 starts
// the system's flow that saves a telephone number into a new or an existing
// contact. No such flow exists here: the library records each request (the
// window it was given and the number) in the device root, where any process
// of the device reads it back. Programs reach the entry only through the
// library table (LoadLibrary, GetProcAddress with MAKEINTRESOURCEW(77)).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

// The window handle of the windowing library (the same declaration).
typedef struct HWND__* HWND;

#define TPCUTIL_SAVENUMBERTOCONTACT_ORDINAL 77

// The entry at ordinal 77.
typedef HRESULT (*SAVENUMBERTOCONTACT)(HWND window, LPCWSTR number);

namespace platform::tpcutil {

struct SaveNumberRequest {
    uintptr_t window = 0;
    std::u16string number;
};

// Appends a request (the library's side).
bool RecordSaveNumberRequest(HWND window, LPCWSTR number);
// The requests made on this device root, oldest first.
std::vector<SaveNumberRequest> SaveNumberRequests();
void ClearSaveNumberRequests();

}  // namespace platform::tpcutil
