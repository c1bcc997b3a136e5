/*
 * Keeps the active dial-up connections as registry subkeys and answers the RAS calls from them.
 * Listing, querying and hanging up read the registry afresh, so changes made by other processes
 * show without a cache to refresh. A subkey's name is its handle in decimal, which HandleName
 * writes and ReadConnections parses; the two must agree. g_mutex orders calls within this process
 * only. The public functions take it and the helpers do not, as it is not recursive.
 */
#include "platform/ras.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/broker.h"

namespace {

constexpr char16_t kConnectionsKey[] = u"Comm\\RasConnections";
constexpr size_t kNameUnits = 32;
constexpr size_t kTextUnits = 260;

std::mutex g_mutex;

struct Active {
    uintptr_t handle;
    platform::RasConnection connection;
};

std::u16string ConnectionKey(const std::u16string& name) {
    return std::u16string(kConnectionsKey) + u"\\" + name;
}

// Padding to eight digits makes the registry's name order match the number order: 00000002 sorts
// before 00000010, whereas plain 10 would sort before 2. RasHangUp rebuilds the name from the
// number, so a subkey must be named in this form to be found for deletion.
std::u16string HandleName(uintptr_t handle) {
    char number[kNameUnits];
    std::snprintf(number, sizeof number, "%08zu", static_cast<size_t>(handle));
    return std::u16string(number, number + std::strlen(number));
}

// A value that cannot be read becomes empty text, so its connection is still listed.
std::u16string ReadText(const std::u16string& key, const char16_t* name) {
    char16_t text[kTextUnits] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, key.c_str(), name, text, kTextUnits))) return u"";
    return text;
}

// The active connections in handle order; the caller holds g_mutex.
std::vector<Active> ReadConnections() {
    std::vector<Active> active;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kConnectionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return active;
    for (DWORD index = 0;; ++index) {
        char16_t name[kNameUnits] = {};
        DWORD length = kNameUnits;
        if (RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::u16string subKey = ConnectionKey(name);
        Active entry{0,
                     {ReadText(subKey, u"EntryName"), ReadText(subKey, u"DeviceType"),
                      ReadText(subKey, u"DeviceName")}};
        // Reads decimal digits from the left: 00000012 passes through 0 and 1 to 12. The name is
        // taken to hold digits only.
        for (const char16_t* digit = name; *digit; ++digit)
            entry.handle = entry.handle * 10 + (*digit - u'0');
        active.push_back(std::move(entry));
    }
    RegCloseKey(key);
    return active;
}

// The caller holds g_mutex; found is left alone when nothing matches.
bool Find(HRASCONN connection, Active& found) {
    for (Active& entry : ReadConnections()) {
        if (reinterpret_cast<HRASCONN>(entry.handle) != connection) continue;
        found = std::move(entry);
        return true;
    }
    return false;
}

template <size_t N>
void CopyText(const std::u16string& text, WCHAR (&out)[N]) {
    // The copy adds no terminator and stops at N - 1, so a 25-character entry name keeps its first
    // 20 in the 21-unit field.
    const size_t length = text.copy(out, N - 1);
    out[length] = 0;
}

void DeleteSubKey(const char16_t* parent, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, parent, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    RegDeleteKey(key, name.c_str());
    RegCloseKey(key);
}

}  // namespace

DWORD RasEnumConnections(RASCONN* connections, DWORD* size, DWORD* count) {
    if (!size || !count) return ERROR_INVALID_PARAMETER;
    // Checked before the list is read, so even an empty list needs room for one record.
    if (!connections || *size < sizeof(RASCONN) || connections->dwSize != sizeof(RASCONN))
        return ERROR_INVALID_SIZE;
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::vector<Active> active = ReadConnections();
    const DWORD needed = static_cast<DWORD>(active.size() * sizeof(RASCONN));
    if (needed > *size) {
        *size = needed;
        *count = 0;
        return ERROR_BUFFER_TOO_SMALL;
    }
    for (size_t index = 0; index < active.size(); ++index) {
        RASCONN& record = connections[index];
        record.dwSize = sizeof(RASCONN);
        record.hrasconn = reinterpret_cast<HRASCONN>(active[index].handle);
        CopyText(active[index].connection.entryName, record.szEntryName);
    }
    *size = needed;
    *count = static_cast<DWORD>(active.size());
    return ERROR_SUCCESS;
}

DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUS* status) {
    if (!status || status->dwSize != sizeof(RASCONNSTATUS)) return ERROR_INVALID_SIZE;
    std::lock_guard<std::mutex> lock(g_mutex);
    Active found;
    if (!Find(connection, found)) return ERROR_INVALID_HANDLE;
    // Being listed is what makes a connection active, so this is the only state reported.
    status->rasconnstate = RASCS_Connected;
    status->dwError = 0;
    CopyText(found.connection.deviceType, status->szDeviceType);
    CopyText(found.connection.deviceName, status->szDeviceName);
    return ERROR_SUCCESS;
}

DWORD RasHangUp(HRASCONN connection) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Active found;
    if (!Find(connection, found)) return ERROR_INVALID_HANDLE;
    DeleteSubKey(kConnectionsKey, HandleName(found.handle));
    return ERROR_SUCCESS;
}

namespace platform {

void SetRasConnections(const std::vector<RasConnection>& connections) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Removes the old list whole; with a shorter new one, higher-numbered subkeys would otherwise
    // stay active.
    DeleteSubKey(u"Comm", u"RasConnections");
    for (size_t index = 0; index < connections.size(); ++index) {
        // Handles start at 1, so none is null, and a new list reuses the numbers of the old one.
        const std::u16string key = ConnectionKey(HandleName(index + 1));
        RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"EntryName",
                          connections[index].entryName.c_str());
        RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"DeviceType",
                          connections[index].deviceType.c_str());
        RegistrySetString(HKEY_LOCAL_MACHINE, key.c_str(), u"DeviceName",
                          connections[index].deviceName.c_str());
    }
}

std::vector<RasConnection> RasConnections() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<RasConnection> connections;
    for (Active& entry : ReadConnections()) connections.push_back(std::move(entry.connection));
    return connections;
}

}  // namespace platform
