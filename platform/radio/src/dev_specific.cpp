/*
 * Takes device-specific commands from open handles, logs their bytes and answers with a fresh id
 * or an injected failure. The log, the injected result and the id counter share one mutex. The
 * handle check runs before it is taken, so this lock and the handle table's are not nested.
 */
#include <cstring>
#include <mutex>

#include "platform/broker.h"
#include "platform/radio.h"

namespace {

constexpr DWORD kDataServicesCommand = 1337;

struct DevSpecificState {
    std::mutex mutex;
    HRESULT result = S_OK;
    HRESULT nextCommandId = 1;
    std::vector<std::vector<BYTE>> commands;
};

DevSpecificState& State() {
    static DevSpecificState* state = new DevSpecificState;
    return *state;
}

// Carries out the commands this radio knows; others are taken and change
// nothing, as a radio ignores a code it has no use for.
void Execute(const BYTE* params, DWORD size) {
    DWORD words[2] = {};
    if (size < sizeof words) return;
    std::memcpy(words, params, sizeof words);
    if (words[0] == kDataServicesCommand && words[1] <= 1)
        RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"DataServicesDisabled", words[1]);
}

}  // namespace

HRESULT RIL_DevSpecific(HRIL ril, const BYTE* params, DWORD size) {
    if (!params || !platform::IsRadioHandleOpen(ril)) return E_INVALIDARG;
    DevSpecificState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Logged before the injected result is looked at, so refused commands show in the log too.
    state.commands.emplace_back(params, params + size);
    if (FAILED(state.result)) return state.result;
    Execute(params, size);
    // Ids count up from 1, so success is a positive value, distinct from S_OK and from the
    // negative failure codes.
    return state.nextCommandId++;
}

namespace platform {

std::vector<std::vector<BYTE>> RadioDevSpecificCommands() {
    DevSpecificState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.commands;
}

void SetRadioDevSpecificResult(HRESULT result) {
    DevSpecificState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.result = result;
    state.commands.clear();
}

}  // namespace platform
