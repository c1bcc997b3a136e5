// The SIM service. There is no SIM card here: the service answers a locked
// state that tests set (ready by default), or the errors they queue.
#pragma once

#include <vector>

#include "platform/types.h"

typedef struct SimHandle__* HSIM;
typedef void (*SIMCALLBACK)(DWORD notifyCode, const void* data, DWORD dataSize, DWORD param);

#define SIM_INIT_NONE 0x00000000u
#define SIM_INIT_SIMCARD_NOTIFICATIONS 0x00000001u

#define SIM_LOCKEDSTATE_UNKNOWN 0x00000000u
#define SIM_LOCKEDSTATE_READY 0x00000001u
#define SIM_LOCKEDSTATE_SIM_PIN 0x00000002u
#define SIM_LOCKEDSTATE_SIM_PUK 0x00000004u

// The errors that mean there is no SIM to unlock.
#define SIM_E_NOSIM ((HRESULT)0x88000064L)
#define SIM_E_NOTREADY ((HRESULT)0x88000207L)

// Opens the service; E_FAIL while a test keeps it unavailable.
HRESULT SimInitialize(DWORD flags, SIMCALLBACK callback, DWORD param, HSIM* sim);
// The locked state; a queued error is answered instead, once.
HRESULT SimGetPhoneLockedState(HSIM sim, DWORD* lockedState);
HRESULT SimDeinitialize(HSIM sim);

namespace platform {

void SetSimLockedState(DWORD state);
// Errors the next queries answer, one each, before the state again.
void QueueSimQueryErrors(std::vector<HRESULT> errors);
void SetSimServiceAvailable(bool available);
// Handles open now.
size_t OpenSimHandles();
// Ready, available, nothing queued.
void ResetSim();

}  // namespace platform
