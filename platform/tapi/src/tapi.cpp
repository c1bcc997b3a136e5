/*
 * Answers the line calls from the registry's list of devices, read afresh on each call, so a list
 * written by SetLineDevices shows in the next call without reopening an application. What the
 * process itself keeps is the set of open handles and the counter that makes them, both under
 * g_mutex. lineInitializeEx adds a handle, the negotiation and capability calls refuse one that is
 * not in the set before they look at anything else, and lineShutdown takes it out.
 */
#include "platform/tapi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/broker.h"
#include "platform/registry.h"

namespace {

constexpr char16_t kLinesKey[] = u"Comm\\Tapi\\Lines";
constexpr DWORD kLowestVersion = 0x00010004;
constexpr DWORD kHighestVersion = 0x00020002;

std::mutex g_mutex;
std::set<HLINEAPP> g_apps;
// Starts at 1 so that the first handle is not null, and only counts up, so a handle that was shut
// down is not given out again and stays refused.
uintptr_t g_nextApp = 1;

// Reader and writer both build their keys here, so they agree on the padding: index 7 gives
// "Comm\Tapi\Lines\007".
std::u16string LineKey(size_t index) {
    char number[16];
    std::snprintf(number, sizeof number, "%03zu", index);
    return std::u16string(kLinesKey) + u"\\" + std::u16string(number, number + std::strlen(number));
}

// A text of any length; empty when it cannot be read.
std::u16string ReadText(const std::u16string& key, const char16_t* name) {
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return u"";
    DWORD type = REG_NONE, size = 0;
    std::u16string text;
    // The first query asks only for the type and the size in bytes; a value that is not REG_SZ
    // leaves the text empty.
    if (RegQueryValueEx(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
        text.resize(size / sizeof(char16_t));
        if (RegQueryValueEx(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
            ERROR_SUCCESS)
            text.clear();
        // Cuts the text at its first null: "ab" stored with its terminator is 6 bytes, resized to
        // 3 characters and cut to 2.
        text.resize(std::u16string_view(text.c_str()).size());
    }
    RegCloseKey(handle);
    return text;
}

// The device of that number; false when there is none.
bool ReadLine(size_t index, platform::LineDevice& device) {
    const std::u16string key = LineKey(index);
    device.name = ReadText(key, u"LineName");
    device.address = ReadText(key, u"Address");
    device.highestVersion = kHighestVersion;
    DWORD highest = 0;
    // Without a MaxVersion the device speaks up to kHighestVersion; a larger stored value is
    // lowered to it.
    if (RegistryGetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), u"MaxVersion", &highest) == S_OK)
        device.highestVersion = std::min(highest, kHighestVersion);
    // The name alone decides whether a device exists; an empty address is accepted.
    return !device.name.empty();
}

// Counts up to the first number without a name, so the numbering must have no gaps: with 000, 001
// and 003 the count is 2.
DWORD CountLines() {
    platform::LineDevice device;
    DWORD count = 0;
    while (ReadLine(count, device)) ++count;
    return count;
}

bool IsOpen(HLINEAPP lineApp) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_apps.count(lineApp) != 0;
}

bool Speaks(DWORD version) {
    return version >= kLowestVersion && version <= kHighestVersion;
}

// Fills a record of `fixed` bytes followed by one text; the text's size and
// offset fields are 0 when it does not fit.
template <class Caps>
void FillText(Caps* caps, const std::u16string& text, DWORD& size, DWORD& offset) {
    // Counts the terminator: a line name of 4 characters takes 10 bytes, so with the 52 fixed
    // bytes of LINEDEVCAPS dwNeededSize becomes 62.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    caps->dwNeededSize = sizeof(Caps) + bytes;
    caps->dwUsedSize = sizeof(Caps);
    size = 0;
    offset = 0;
    // The caller still gets success here and learns from dwNeededSize how large a record to pass
    // next time.
    if (caps->dwTotalSize < caps->dwNeededSize) return;
    std::memcpy(reinterpret_cast<BYTE*>(caps) + sizeof(Caps), text.c_str(), bytes);
    size = bytes;
    offset = sizeof(Caps);
    caps->dwUsedSize = caps->dwNeededSize;
}

}  // namespace

LONG lineInitializeEx(HLINEAPP* lineApp, HINSTANCE, LINECALLBACK, LPCWSTR, DWORD* deviceCount,
                      DWORD* apiVersion, LINEINITIALIZEEXPARAMS* params) {
    if (!lineApp || !deviceCount || !apiVersion) return LINEERR_INVALPOINTER;
    if (params && params->dwTotalSize < sizeof(LINEINITIALIZEEXPARAMS)) return LINEERR_STRUCTURETOOSMALL;
    // Only a version that is too low is refused; a higher one, such as 0x00030000, is answered
    // with 0x00020002.
    if (*apiVersion < kLowestVersion) return LINEERR_INCOMPATIBLEAPIVERSION;
    *deviceCount = CountLines();
    *apiVersion = *apiVersion > kHighestVersion ? kHighestVersion : *apiVersion;
    std::lock_guard<std::mutex> lock(g_mutex);
    *lineApp = reinterpret_cast<HLINEAPP>(g_nextApp++);
    g_apps.insert(*lineApp);
    return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP lineApp, DWORD device, DWORD lowVersion, DWORD highVersion,
                             DWORD* apiVersion, LINEEXTENSIONID* extensionId) {
    if (!IsOpen(lineApp)) return LINEERR_INVALAPPHANDLE;
    if (!apiVersion || !extensionId) return LINEERR_INVALPOINTER;
    platform::LineDevice line;
    if (!ReadLine(device, line)) return LINEERR_BADDEVICEID;
    // Takes the newest version both sides allow. A device limited to 0x00010004 and a program
    // asking for 0x00020000 to 0x00020002 give 0x00010004, which is below lowVersion and refused.
    const DWORD version = std::min(highVersion, line.highestVersion);
    if (version < lowVersion || !Speaks(version)) return LINEERR_INCOMPATIBLEAPIVERSION;
    *apiVersion = version;
    *extensionId = LINEEXTENSIONID{};
    return 0;
}

LONG lineGetDevCaps(HLINEAPP lineApp, DWORD device, DWORD apiVersion, DWORD, LINEDEVCAPS* caps) {
    if (!IsOpen(lineApp)) return LINEERR_INVALAPPHANDLE;
    if (!caps) return LINEERR_INVALPOINTER;
    if (caps->dwTotalSize < sizeof(LINEDEVCAPS)) return LINEERR_STRUCTURETOOSMALL;
    if (!Speaks(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
    platform::LineDevice line;
    if (!ReadLine(device, line)) return LINEERR_BADDEVICEID;
    // Kept across the memset, which clears the caller's size too; FillText needs it to tell
    // whether the text fits.
    const DWORD total = caps->dwTotalSize;
    std::memset(caps, 0, sizeof(LINEDEVCAPS));
    caps->dwTotalSize = total;
    caps->dwPermanentLineID = device + 1;
    caps->dwStringFormat = STRINGFORMAT_UNICODE;
    caps->dwNumAddresses = 1;
    FillText(caps, line.name, caps->dwLineNameSize, caps->dwLineNameOffset);
    return 0;
}

LONG lineGetAddressCaps(HLINEAPP lineApp, DWORD device, DWORD address, DWORD apiVersion, DWORD,
                        LINEADDRESSCAPS* caps) {
    if (!IsOpen(lineApp)) return LINEERR_INVALAPPHANDLE;
    if (!caps) return LINEERR_INVALPOINTER;
    if (caps->dwTotalSize < sizeof(LINEADDRESSCAPS)) return LINEERR_STRUCTURETOOSMALL;
    if (!Speaks(apiVersion)) return LINEERR_INCOMPATIBLEAPIVERSION;
    platform::LineDevice line;
    if (!ReadLine(device, line)) return LINEERR_BADDEVICEID;
    if (address != 0) return LINEERR_INVALADDRESSID;
    const DWORD total = caps->dwTotalSize;
    std::memset(caps, 0, sizeof(LINEADDRESSCAPS));
    caps->dwTotalSize = total;
    caps->dwLineDeviceID = device;
    FillText(caps, line.address, caps->dwAddressSize, caps->dwAddressOffset);
    return 0;
}

LONG lineShutdown(HLINEAPP lineApp) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_apps.erase(lineApp) ? 0 : LINEERR_INVALAPPHANDLE;
}

namespace platform {

void SetLineDevices(const std::vector<LineDevice>& devices) {
    HKEY key = nullptr;
    // The old list goes first, or a shorter one would leave old devices behind: after three
    // devices, writing one would still leave 001 and 002 to be counted.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Comm\\Tapi", 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteKey(key, u"Lines");
        RegCloseKey(key);
    }
    for (size_t index = 0; index < devices.size(); ++index) {
        const std::u16string key = LineKey(index);
        RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"LineName", devices[index].name.c_str());
        RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"Address", devices[index].address.c_str());
        // Left out when it equals the default that ReadLine assumes for a missing value.
        if (devices[index].highestVersion != kHighestVersion)
            RegistrySetDWORD(HKEY_LOCAL_MACHINE, key.c_str(), u"MaxVersion", devices[index].highestVersion);
    }
}

size_t OpenLineApps() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_apps.size();
}

}  // namespace platform
