// The wave-out volume. There is one audio device here, device 0, whose volume
// (left channel in the low 16 bits, right in the high 16 bits) is kept in the
// device root's registry, HKLM "Drivers\BuiltIn\WaveDev" "Volume", so that
// every process sees it; 0xFFFFFFFF until it is first set.
#pragma once

#include "platform/types.h"

typedef struct HWAVEOUT__* HWAVEOUT;
typedef UINT MMRESULT;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_INVALPARAM 11u

// The device is named by its id cast to a handle; only device 0 exists.
// MMSYSERR_BADDEVICEID for any other.
MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume);
MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume);
UINT waveOutGetNumDevs();
