/*
 * Maps paths inside the system folder to flat, hashed file names and installs that mapping as the
 * redirector for the process. nuvexInitializeHashPaths gives the redirector its own copy of the
 * name; each call then runs GetHashedPath. Any failure there simply means no redirection, so the
 * particular HRESULT matters only to direct callers.
 */
#include "nuvex/Redirect.h"

#include "corvane/NameHash.h"
#include "platform/canonical_path.h"
#include "platform/crt.h"
#include "platform/path_redirect.h"

namespace nuvex {

namespace {

constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);
constexpr std::u16string_view kSystemFolder = u"\\windows\\";

HRESULT FromLastError() {
    const DWORD error = GetLastError();
    if (error == 0) return E_FAIL;
    // Error 2, for example, becomes 0x80070002.
    return static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

}  // namespace

HRESULT GetHashedPath(std::u16string_view path, std::u16string_view name, std::u16string& hashed) {
    // c_str() below would end the path at an embedded zero.
    if (path.find(u'\0') != std::u16string_view::npos) return E_INVALIDARG;
    const std::u16string given(path);
    WCHAR canonical[MAX_PATH];
    const DWORD length = CeGetCanonicalPathName(given.c_str(), canonical, MAX_PATH, 0);
    if (length == 0) return FromLastError();
    // The canonical form decides, so that "/" spellings are redirected too and
    // a ".." that leaves the system folder is not.
    std::u16string lower(canonical, length);
    for (char16_t& unit : lower) unit = u16tolower(unit);
    if (lower.compare(0, kSystemFolder.size(), kSystemFolder) != 0) return kUnexpected;

    const std::u16string suffix(name);
    WCHAR buffer[MAX_PATH];
    const int written = u16snprintf(buffer, MAX_PATH, u"\\windows\\%08x_%s", NameHash(lower), suffix.c_str());
    // A result of MAX_PATH characters leaves no room for the terminator, so 259 is the longest
    // that passes.
    if (written < 0 || written >= MAX_PATH) return kInsufficientBuffer;
    hashed.assign(buffer, static_cast<size_t>(written));
    return S_OK;
}

}  // namespace nuvex

extern "C" int nuvexInitializeHashPaths(const char16_t* name) {
    if (!name) return 0;
    const std::u16string stored(name);
    if (stored.size() > nuvex::kMaxHashPathName) return 0;
    platform::SetPathRedirector([stored](std::u16string_view path, std::u16string& redirected) {
        return SUCCEEDED(nuvex::GetHashedPath(path, stored, redirected));
    });
    return 1;
}
