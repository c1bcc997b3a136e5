/*
 * Holds one display orientation for the whole process and lets programs query or change it through
 * ChangeDisplaySettingsEx. The functions in the platform namespace reach the same state directly,
 * as the user or a test would, and a mutex guards each access.
 */
#include "platform/display_settings.h"

#include <mutex>

namespace platform {
namespace {

constexpr DWORD kOrientations = DMDO_90 | DMDO_180 | DMDO_270;  // DMDO_0 is 0 and always possible

struct DisplaySettings {
    std::mutex mutex;
    DWORD orientation = DMDO_0;
    bool refused = false;
};

DisplaySettings& State() {
    // Never deleted, so the state stays usable while other static objects are destroyed at exit.
    static DisplaySettings* state = new DisplaySettings;
    return *state;
}

// A plain mask test would not do: 3 lies within the mask 1 | 2 | 4 = 7 but is no single
// orientation.
bool IsOrientation(DWORD value) {
    return value == DMDO_0 || value == DMDO_90 || value == DMDO_180 || value == DMDO_270;
}

}  // namespace

DWORD DisplayOrientation() {
    DisplaySettings& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.orientation;
}

void SetDisplayOrientation(DWORD orientation) {
    DisplaySettings& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (IsOrientation(orientation)) state.orientation = orientation;
}

void SetDisplaySettingsRefused(bool refused) {
    DisplaySettings& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.refused = refused;
}

}  // namespace platform

LONG ChangeDisplaySettingsEx(LPCWSTR deviceName, LPDEVMODE mode, HWND, DWORD flags, LPVOID) {
    auto& state = platform::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Comes before the argument checks, so while refused even a bad call gets this answer.
    if (state.refused) return DISP_CHANGE_FAILED;
    if (deviceName || !mode) return DISP_CHANGE_BADPARAM;
    if (flags & CDS_TEST) {
        if (mode->dmFields & DM_DISPLAYORIENTATION) mode->dmDisplayOrientation = state.orientation;
        if (mode->dmFields & DM_DISPLAYQUERYORIENTATION)
            mode->dmDisplayQueryOrientation = platform::kOrientations;
        return DISP_CHANGE_SUCCESSFUL;
    }
    // Outside a query, CDS_RESET is the one flag accepted.
    if (flags & ~CDS_RESET) return DISP_CHANGE_BADFLAGS;
    if (mode->dmFields & DM_DISPLAYORIENTATION) {
        if (!platform::IsOrientation(mode->dmDisplayOrientation)) return DISP_CHANGE_BADMODE;
        state.orientation = mode->dmDisplayOrientation;
    }
    return DISP_CHANGE_SUCCESSFUL;
}
