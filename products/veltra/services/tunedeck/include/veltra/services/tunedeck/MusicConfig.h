// The music pages' eighteen text settings, kept as REG_SZ values under
// HKEY_LOCAL_MACHINE "Software\NTQ\Veltra\Music" and cached for the process
// from the first request on. MusicConfig is the scripts' one handle on them.
#pragma once

#include "corvane/BString.h"

namespace Veltra::Services::Tunedeck {

enum MusicConfigSetting {
    CONFIG_GROUP = 0,
    CONFIG_NOWPLAYING_ORDER = 1,
    CONFIG_NOWPLAYING_GROUP = 2,
    CONFIG_NOWPLAYING_ARTIST = 3,
    CONFIG_NOWPLAYING_ALBUM = 4,
    CONFIG_NOWPLAYING_GENRE = 5,
    CONFIG_NOWPLAYING_COMPOSER = 6,
    CONFIG_NOWPLAYING_PLAYLIST = 7,
    CONFIG_CURRENT_ARTIST = 8,
    CONFIG_CURRENT_ALBUM = 9,
    CONFIG_CURRENT_GENRE = 10,
    CONFIG_CURRENT_COMPOSER = 11,
    CONFIG_CURRENT_PLAYLIST = 12,
    CONFIG_CURRENT_PLAYLIST_NAME = 13,
    CONFIG_WHEEL_SKIP_VALUE = 14,
    CONFIG_CURRENT_PLAYINDEX = 15,
    CONFIG_CURRENT_SCROLLVALUE = 16,
    CONFIG_ASSIGN_PLAYMEDIA_PATH = 17,
    CONFIG_STRING_SETTINGS_MAX = 18,
};

// The key of the settings below HKEY_LOCAL_MACHINE.
inline constexpr char16_t kMusicSettingsKey[] = u"Software\\NTQ\\Veltra\\Music";

class MusicConfig {
public:
    // The longest text a setting keeps, in UTF-16 units.
    static constexpr int kLongestText = 259;

    static MusicConfig& Instance();

    // The setting's text; "" for an index outside the table. The music
    // player writes "assign_playmedia_path" itself, so that one is read
    // from the registry at every request.
    Bstrlib::BString GetSetting(int index);
    // Keeps the text and writes it to the registry. A text longer than
    // kLongestText, none, or an index outside the table changes nothing.
    void SetSetting(int index, const char16_t* text);

private:
    MusicConfig() = default;
};

}  // namespace Veltra::Services::Tunedeck
