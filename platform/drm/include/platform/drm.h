// The DRM file interface. Files are unprotected unless a test marks one
// protected, with or without the rights to use it, or stores it protected:
// then its bytes are wrapped, so that only FileDrmCreateFile reads its
// content, and its display right can be used as often as its count says
// (kept in the device root, beside the registry, for every process).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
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
// A file stored protected has the display right while its count is above
// zero, and no other right.
HRESULT FileDrmVerifyRights(HWND window, LPCWSTR file, DWORD right, DWORD flags, DWORD* status);
// Opens a file for reading its content: a file stored protected gives its
// unwrapped bytes (refused with ERROR_ACCESS_DENIED when asked for writing
// or when its display right is used up); any other file opens as CreateFile
// opens it.
HANDLE FileDrmCreateFile(LPCWSTR file, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE templateFile);
// Uses the right once on a file opened by FileDrmCreateFile: the display
// right of a file stored protected spends one of its count (E_ACCESSDENIED
// at zero); for other files nothing is counted. E_INVALIDARG for a handle
// that FileDrmCreateFile did not open or that is closed.
HRESULT FileDrmCommitRights(HANDLE file, DWORD right, DWORD flags);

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

// Stores the device file protected, with the count of display rights
// (an already protected file only gets the count). False when the file
// cannot be read or written.
bool ProtectDrmFile(std::u16string_view devicePath, uint32_t displayRights);
// Sets the display rights left of a file stored protected; false for others.
bool SetDrmDisplayRights(std::u16string_view devicePath, uint32_t displayRights);
// The display rights left of a file stored protected; -1 for others.
int64_t DrmDisplayRights(std::u16string_view devicePath);

// Protected bytes and their content: the wrapped form starts with "VDRM",
// a version and the content's identifier, by which its rights are kept.
std::string WrapDrmContent(std::string_view content, uint64_t contentId);
// False when the bytes are not in the wrapped form.
bool UnwrapDrmContent(std::string_view stored, std::string& content, uint64_t& contentId);

}  // namespace platform
