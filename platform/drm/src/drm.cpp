#include "platform/drm.h"

#include <map>
#include <mutex>

#include "platform/case_fold.h"
#include "platform/device.h"

namespace platform {
namespace {

constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

struct DrmState {
    std::mutex mutex;
    std::map<std::u16string, DrmProtection> files;
    std::vector<DrmVerifyRequest> requests;
};

DrmState& State() {
    static DrmState* state = new DrmState;
    return *state;
}

std::u16string Key(std::u16string_view path) {
    std::u16string key = FoldCase(path);
    for (char16_t& c : key) {
        if (c == u'/') c = u'\\';
    }
    if (key.empty() || key[0] != u'\\') key.insert(0, u"\\");
    return key;
}

// The file's protection, or the error its query answers.
HRESULT Protection(LPCWSTR file, DrmProtection& protection) {
    if (GetFileAttributes(file) == INVALID_FILE_ATTRIBUTES) return kFileNotFound;
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.files.find(Key(file));
    protection = found == state.files.end() ? DrmProtection::None : found->second;
    return protection == DrmProtection::QueryFails ? E_FAIL : S_OK;
}

}  // namespace

void SetDrmProtection(std::u16string_view devicePath, DrmProtection protection) {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.files[Key(devicePath)] = protection;
}

std::vector<DrmVerifyRequest> DrmVerifyRequests() {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.requests;
}

void ResetDrm() {
    DrmState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.files.clear();
    state.requests.clear();
}

}  // namespace platform

HRESULT FileDrmIsDRM(LPCWSTR file, BOOL* isDRM) {
    if (!file || !isDRM) return E_INVALIDARG;
    *isDRM = FALSE;
    platform::DrmProtection protection;
    const HRESULT result = platform::Protection(file, protection);
    if (FAILED(result)) return result;
    *isDRM = protection != platform::DrmProtection::None ? TRUE : FALSE;
    return S_OK;
}

HRESULT FileDrmVerifyRights(HWND window, LPCWSTR file, DWORD right, DWORD flags, DWORD* status) {
    if (!file) return E_INVALIDARG;
    if (status) *status = 0;
    {
        auto& state = platform::State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.requests.push_back({window, file, right, flags});
    }
    platform::DrmProtection protection;
    const HRESULT result = platform::Protection(file, protection);
    if (FAILED(result)) return result;
    return protection == platform::DrmProtection::WithoutRights ? platform::kAccessDenied : S_OK;
}
