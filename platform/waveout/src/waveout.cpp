/*
 * Stores the volume as a single registry value and keeps no copy in memory, so each read sees the
 * last value set by whichever process.
 */
#include "platform/waveout.h"

#include "platform/broker.h"

namespace {

constexpr char16_t kWaveKey[] = u"Drivers\\BuiltIn\\WaveDev";
constexpr DWORD kFullVolume = 0xFFFFFFFFu;

}  // namespace

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
    // Id 0 cast to a handle is null, so null is the one valid device.
    if (device != nullptr) return MMSYSERR_BADDEVICEID;
    return SUCCEEDED(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kWaveKey, u"Volume", volume)) ? MMSYSERR_NOERROR
                                                                                        : MMSYSERR_ERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume) {
    if (device != nullptr) return MMSYSERR_BADDEVICEID;
    if (!volume) return MMSYSERR_INVALPARAM;
    DWORD value = kFullVolume;
    // A failed read, as before the first set, counts as full volume, whatever the call left in
    // `value`.
    if (FAILED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kWaveKey, u"Volume", &value))) value = kFullVolume;
    *volume = value;
    return MMSYSERR_NOERROR;
}

UINT waveOutGetNumDevs() {
    return 1;
}
