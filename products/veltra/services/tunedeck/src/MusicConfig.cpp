/*
 * Holds a fixed table of text settings in memory, backed by values under one registry key. The
 * first valid get or set loads the whole table under its lock. After that, gets are answered from
 * memory, except for one setting that is read again each time, and sets change memory before
 * writing to the registry.
 */
#include "veltra/services/tunedeck/MusicConfig.h"

#include <mutex>
#include <string>

#include "platform/crt.h"
#include "platform/registry.h"

namespace Veltra::Services::Tunedeck {

namespace {

struct Setting {
    const char16_t* name;
    std::u16string text;  // the default until a value is read or set
};

struct Table {
    std::mutex lock;
    bool loaded = false;
    // The position in this list is the index callers pass, so a new or moved row must stay in step
    // with the CONFIG_ constants. The name is also the registry value name.
    Setting settings[CONFIG_STRING_SETTINGS_MAX] = {
        {u"group", u""},
        {u"nowplaying_order", u""},
        {u"nowplaying_group", u""},
        {u"nowplaying_artist", u""},
        {u"nowplaying_album", u""},
        {u"nowplaying_genre", u""},
        {u"nowplaying_composer", u""},
        {u"nowplaying_playlist", u""},
        {u"current_artist", u""},
        {u"current_album", u""},
        {u"current_genre", u""},
        {u"current_composer", u""},
        {u"current_playlist", u""},
        {u"current_playlist_name", u""},
        {u"wheel_skip_value", u"10"},
        {u"current_playindex", u""},
        {u"current_scrollvalue", u""},
        {u"assign_playmedia_path", u""},
    };
};

Table& TheTable() {
    static Table table;
    return table;
}

// Creates the key if it does not exist yet. Returns null on failure; otherwise the caller must
// close the key.
HKEY OpenSettingsKey() {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kMusicSettingsKey, 0, nullptr, 0, 0, nullptr, &key,
                       &disposition) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Takes the value when it is a text the setting can hold; anything else (a
// missing value, another type, a text that is too long) leaves the setting.
void ReadSetting(HKEY key, Setting& setting) {
    char16_t buffer[MusicConfig::kLongestText + 1] = {};
    DWORD type = REG_NONE;
    DWORD size = sizeof buffer;
    if (RegQueryValueEx(key, setting.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return;
    // The registry reports bytes and does not promise a terminator, so the scan is bounded by the
    // units received. "10" stored with its terminator is 6 bytes, or 3 units, and the scan stops
    // at length 2.
    const size_t units = size / sizeof(char16_t);
    size_t length = 0;
    while (length < units && buffer[length] != 0) ++length;
    if (length > static_cast<size_t>(MusicConfig::kLongestText)) return;
    setting.text.assign(buffer, length);
}

// The caller must hold table.lock. The flag is set before the key is opened, so a failed open is
// not retried and the defaults stay.
void LoadOnce(Table& table) {
    if (table.loaded) return;
    table.loaded = true;
    HKEY key = OpenSettingsKey();
    if (!key) return;
    for (Setting& setting : table.settings) ReadSetting(key, setting);
    RegCloseKey(key);
}

bool InTable(int index) {
    return index >= 0 && index < CONFIG_STRING_SETTINGS_MAX;
}

}  // namespace

MusicConfig& MusicConfig::Instance() {
    static MusicConfig config;
    return config;
}

Bstrlib::BString MusicConfig::GetSetting(int index) {
    if (!InTable(index)) return {};
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    LoadOnce(table);
    Setting& setting = table.settings[index];
    // This setting is read from the registry on each call, so a change made there by other code is
    // seen. If the read fails, the last known text is returned.
    if (index == CONFIG_ASSIGN_PLAYMEDIA_PATH) {
        if (HKEY key = OpenSettingsKey()) {
            ReadSetting(key, setting);
            RegCloseKey(key);
        }
    }
    return Bstrlib::BString(std::u16string_view(setting.text));
}

void MusicConfig::SetSetting(int index, const char16_t* text) {
    if (!InTable(index) || !text) return;
    const size_t length = u16len(text);
    if (length > static_cast<size_t>(kLongestText)) return;
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.lock);
    // Loading first keeps a later first load from replacing the new text with the stored one.
    LoadOnce(table);
    Setting& setting = table.settings[index];
    setting.text.assign(text, length);
    if (HKEY key = OpenSettingsKey()) {
        // The size is in bytes and includes the terminator: "10" is written as (2 + 1) * 2 = 6
        // bytes.
        RegSetValueEx(key, setting.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(setting.text.c_str()),
                      static_cast<DWORD>((length + 1) * sizeof(char16_t)));
        RegCloseKey(key);
    }
}

}  // namespace Veltra::Services::Tunedeck
