/*
 * Keeps one translated key per window in a process-wide map behind a mutex. Setting VK_PROCESSKEY
 * erases the entry, so a missing entry and "no translation" are one state, and a lookup drops the
 * entry of a window that no longer exists.
 */
#include "platform/imm.h"

#include <map>
#include <mutex>

namespace platform {
namespace {

struct ImeState {
    std::mutex mutex;
    std::map<HWND, UINT> keys;
};

// Allocated once and not freed, so it stays usable while static destructors run.
ImeState& State() {
    static ImeState* state = new ImeState;
    return *state;
}

}  // namespace

void SetImeVirtualKey(HWND window, UINT key) {
    ImeState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (key == VK_PROCESSKEY) {
        state.keys.erase(window);
    } else {
        state.keys[window] = key;
    }
}

}  // namespace platform

UINT ImmGetVirtualKey(HWND window) {
    auto& state = platform::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.keys.find(window);
    // A window that is gone has no input method state.
    if (found != state.keys.end() && !IsWindow(window)) {
        state.keys.erase(found);
        return VK_PROCESSKEY;
    }
    return found == state.keys.end() ? VK_PROCESSKEY : found->second;
}
