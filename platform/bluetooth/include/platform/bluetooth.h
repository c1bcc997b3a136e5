// The Bluetooth radio's mode. It lives where the system publishes it, the
// low two bits of HKLM "System\State\Hardware" "Bluetooth" (0 off,
// 1 connectable, 3 discoverable); the value's other bits are kept.
#pragma once

#include "platform/types.h"

#define BTH_POWER_OFF 0u
#define BTH_CONNECTABLE 1u
#define BTH_DISCOVERABLE 2u

// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for another mode.
int BthSetMode(DWORD mode);
int BthGetMode(DWORD* mode);
