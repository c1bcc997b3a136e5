// The DRM file interface. Files are unprotected unless a test marks one
// protected, with or without the rights to use it.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/window.h"

// Rights.
#define FDRRF_PLAY 0x00000001u
#define FDRRF_DISPLAY 0x00000002u
#define FDRRF_EXECUTE 0x00000004u
#define FDRRF_PRINT 0x00000008u
// Verify flags: no user interface (no offer to get rights).
#define FDRVF_NOUI 0x00000001u

// Whether the file at a device path is protected. A failed query (a missing
// file, or a failure a test set) answers an error and leaves the flag FALSE,
// which says nothing: only a successful query tells.
HRESULT FileDrmIsDRM(LPCWSTR file, BOOL* isDRM);
// Whether the right may be used now: S_OK for an unprotected file or one with
// rights, E_ACCESSDENIED for a protected one without. Every call is recorded.
HRESULT FileDrmVerifyRights(HWND window, LPCWSTR file, DWORD right, DWORD flags, DWORD* status);

namespace platform {

enum class DrmProtection { None, WithRights, WithoutRights, QueryFails };
void SetDrmProtection(std::u16string_view devicePath, DrmProtection protection);

struct DrmVerifyRequest {
    HWND window;
    std::u16string file;
    DWORD right;
    DWORD flags;
};
std::vector<DrmVerifyRequest> DrmVerifyRequests();
// No file protected, nothing recorded.
void ResetDrm();

}  // namespace platform
