/*
 * Keeps no copy of the mode: setting rewrites two bits of one registry value, and getting decodes
 * them.
 */
#include "platform/bluetooth.h"

#include <mutex>

#include "platform/broker.h"

namespace {

constexpr char16_t kHardwareKey[] = u"System\\State\\Hardware";
constexpr DWORD kModeBits = 0x3;
constexpr DWORD kPublished[] = {0x0, 0x1, 0x3};  // by mode

std::mutex g_mutex;

DWORD ReadState() {
    DWORD state = 0;
    return SUCCEEDED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kHardwareKey, u"Bluetooth", &state)) ? state : 0;
}

}  // namespace

int BthSetMode(DWORD mode) {
    if (mode > BTH_DISCOVERABLE) return ERROR_INVALID_PARAMETER;
    // Held across the read and the write, so threads of this process cannot undo each other's
    // update.
    std::lock_guard<std::mutex> lock(g_mutex);
    // With 0x8 stored, mode 2 gives 0x8 | 0x3 = 0xB; the check above keeps the index inside the
    // table.
    const DWORD state = (ReadState() & ~kModeBits) | kPublished[mode];
    return SUCCEEDED(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kHardwareKey, u"Bluetooth", state))
               ? ERROR_SUCCESS
               : ERROR_ACCESS_DENIED;
}

int BthGetMode(DWORD* mode) {
    if (!mode) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(g_mutex);
    // 0x2 alone matches no published pattern and reads as off.
    const DWORD bits = ReadState() & kModeBits;
    *mode = bits == 0x3 ? BTH_DISCOVERABLE : bits == 0x1 ? BTH_CONNECTABLE : BTH_POWER_OFF;
    return ERROR_SUCCESS;
}
