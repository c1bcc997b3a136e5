/*
 * Keeps the system colours as one binary registry value, with built-in defaults for whatever is
 * not stored. Both public functions build the full table through ReadTable on each call, so
 * nothing is cached and a changed registry value shows at the next read. They take g_mutex before
 * calling ReadTable, which does not lock by itself.
 */
#include "platform/sys_color.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/registry.h"

namespace {

constexpr char16_t kColorKey[] = u"System\\GWE";
constexpr char16_t kColorValue[] = u"SysColor";

// Red sits in the lowest byte, so Rgb(0, 128, 128) is 0x808000.
constexpr COLORREF Rgb(DWORD red, DWORD green, DWORD blue) {
    return red | green << 8 | blue << 16;
}

// The position is the colour index, so entries must not be reordered; their number also sets the
// range of accepted indices.
constexpr COLORREF kDefaults[] = {
    Rgb(192, 192, 192), Rgb(0, 128, 128),   Rgb(0, 0, 128),     Rgb(128, 128, 128), Rgb(192, 192, 192),
    Rgb(255, 255, 255), Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(0, 0, 0),       Rgb(255, 255, 255),
    Rgb(192, 192, 192), Rgb(192, 192, 192), Rgb(128, 128, 128), Rgb(0, 0, 128),     Rgb(255, 255, 255),
    Rgb(192, 192, 192), Rgb(128, 128, 128), Rgb(128, 128, 128), Rgb(0, 0, 0),       Rgb(192, 192, 192),
    Rgb(255, 255, 255), Rgb(0, 0, 0),       Rgb(192, 192, 192), Rgb(0, 0, 0),       Rgb(255, 255, 225),
};
constexpr int kColors = sizeof kDefaults / sizeof kDefaults[0];

std::mutex g_mutex;

// The whole table: the stored entries, then the defaults.
std::vector<COLORREF> ReadTable() {
    std::vector<COLORREF> table(kDefaults, kDefaults + kColors);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kColorKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return table;
    std::vector<BYTE> stored(kColors * sizeof(COLORREF));
    DWORD type = REG_NONE, size = static_cast<DWORD>(stored.size());
    // size goes in as the buffer's capacity and comes back as the bytes stored. A value longer
    // than the table makes the query fail and leaves the defaults. A shorter one replaces only the
    // first entries, in whole colours: 10 bytes copy 8, which is two.
    if (RegQueryValueEx(key, kColorValue, nullptr, &type, stored.data(), &size) == ERROR_SUCCESS &&
        type == REG_BINARY)
        std::memcpy(table.data(), stored.data(), size / sizeof(COLORREF) * sizeof(COLORREF));
    RegCloseKey(key);
    return table;
}

int Unflagged(int index) {
    return index & ~SYS_COLOR_INDEX_FLAG;
}

}  // namespace

COLORREF GetSysColor(int index) {
    index = Unflagged(index);
    // An index out of range gives 0, which a caller cannot tell from black.
    if (index < 0 || index >= kColors) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    return ReadTable()[index];
}

BOOL SetSysColors(int count, const int* indices, const COLORREF* colors) {
    if (count < 0 || (count > 0 && (!indices || !colors))) return FALSE;
    // Held from reading to writing, so that two threads changing different colours do not lose
    // each other's entries.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<COLORREF> table = ReadTable();
    for (int i = 0; i < count; ++i) {
        const int index = Unflagged(indices[i]);
        // One bad index rejects the whole call, as nothing has been written yet. If an index is
        // repeated, its last colour wins.
        if (index < 0 || index >= kColors) return FALSE;
        table[index] = colors[i];
    }
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kColorKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return FALSE;
    // The whole table is written, so defaults that were not changed become stored values too.
    const LONG result =
        RegSetValueEx(key, kColorValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(table.data()),
                      static_cast<DWORD>(table.size() * sizeof(COLORREF)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}
