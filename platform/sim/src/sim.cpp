/*
 * Keeps one process-wide record of a simulated SIM service, which the functions in namespace
 * platform set and the Sim calls answer from. The record is read and changed only under its mutex,
 * so a test may steer it from another thread. A handle counts as open while it is in the record's
 * set.
 */
#include "platform/sim.h"

#include <deque>
#include <mutex>
#include <set>

namespace platform {
namespace {

struct SimState {
    std::mutex mutex;
    DWORD lockedState = SIM_LOCKEDSTATE_READY;
    std::deque<HRESULT> errors;
    bool available = true;
    std::set<HSIM> handles;
    // Starts at 1 so that no handle is null, and only grows: after handle 1 is closed the next is
    // 2, so a stale 1 stays refused.
    uintptr_t nextHandle = 1;
};

// Never deleted, so calls made while the process exits still find it.
SimState& State() {
    static SimState* state = new SimState;
    return *state;
}

}  // namespace

void SetSimLockedState(DWORD lockedState) {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lockedState = lockedState;
}

void QueueSimQueryErrors(std::vector<HRESULT> errors) {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.errors.insert(state.errors.end(), errors.begin(), errors.end());
}

void SetSimServiceAvailable(bool available) {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.available = available;
}

size_t OpenSimHandles() {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.handles.size();
}

void ResetSim() {
    SimState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lockedState = SIM_LOCKEDSTATE_READY;
    // Open handles stay open and counted across a reset.
    state.errors.clear();
    state.available = true;
}

}  // namespace platform

HRESULT SimInitialize(DWORD, SIMCALLBACK, DWORD, HSIM* sim) {
    if (!sim) return E_INVALIDARG;
    *sim = nullptr;
    auto& state = platform::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.available) return E_FAIL;
    *sim = reinterpret_cast<HSIM>(state.nextHandle++);
    state.handles.insert(*sim);
    return S_OK;
}

HRESULT SimGetPhoneLockedState(HSIM sim, DWORD* lockedState) {
    if (!lockedState) return E_INVALIDARG;
    auto& state = platform::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked before the queue, so a query on a closed handle uses up no queued error.
    if (!state.handles.count(sim)) return E_INVALIDARG;
    if (!state.errors.empty()) {
        const HRESULT error = state.errors.front();
        state.errors.pop_front();
        return error;
    }
    *lockedState = state.lockedState;
    return S_OK;
}

HRESULT SimDeinitialize(HSIM sim) {
    auto& state = platform::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The erase gives 1 for an open handle and 0 otherwise, so a second close fails.
    return state.handles.erase(sim) ? S_OK : E_INVALIDARG;
}
