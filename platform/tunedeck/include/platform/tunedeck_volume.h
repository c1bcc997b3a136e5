// The music program's library volume as it writes it and the shell reads it:
// where the volume and the program's registry values are, the tables' names
// and the property identifiers of their fields.
#pragma once

#include "platform/cedb.h"

namespace platform::tunedeck {

constexpr char16_t kVolumeFolder[] = u"\\Application Data\\NTQ\\Tunedeck_Eng\\";
constexpr char16_t kVolumeFile[] = u"Tunedeck_Eng.vol";
constexpr char16_t kVolumePath[] = u"\\Application Data\\NTQ\\Tunedeck_Eng\\Tunedeck_Eng.vol";

// HKEY_LOCAL_MACHINE: the program's mailbox and the state it publishes.
constexpr char16_t kInformationKey[] = u"\\Software\\NTQ\\Tunedeck_Eng\\information";
constexpr char16_t kStorageCardsValue[] = u"available_storage_card";
constexpr char16_t kMediaUpdateValue[] = u"Media_update_tickcount";
constexpr char16_t kUnknownArtistValue[] = u"Unknown_Artist_str";
constexpr char16_t kUnknownAlbumValue[] = u"Unknown_Album_str";
constexpr char16_t kUnknownGenreValue[] = u"Unknown_Genre_str";
constexpr char16_t kUnknownComposerValue[] = u"Unknown_Composer_str";

// The song table of the device's own memory; each storage card's song table
// is named by the card.
constexpr char16_t kDeviceStorage[] = u"device";
constexpr char16_t kPlaylistTable[] = u"user_playlist";
constexpr char16_t kPlaylistSongsTable[] = u"user_playlist_title";
constexpr char16_t kNowPlayingTable[] = u"nowplaying";
constexpr char16_t kGroupTable[] = u"group_info";

// The song type of music files.
constexpr int32_t kMusicFileType = 49;

constexpr CEPROPID Property(WORD index, WORD type) {
    return (static_cast<CEPROPID>(index) << 16) | type;
}

namespace song {
constexpr CEPROPID kFilePath = Property(0, CEVT_LPWSTR);
constexpr CEPROPID kAlbum = Property(1, CEVT_LPWSTR);
constexpr CEPROPID kTitle = Property(2, CEVT_LPWSTR);
constexpr CEPROPID kArtist = Property(3, CEVT_LPWSTR);
constexpr CEPROPID kGenre = Property(4, CEVT_LPWSTR);
constexpr CEPROPID kComposer = Property(5, CEVT_LPWSTR);
constexpr CEPROPID kType = Property(6, CEVT_I4);
constexpr CEPROPID kStatus = Property(7, CEVT_I4);
constexpr CEPROPID kTrackIndex = Property(8, CEVT_I4);
constexpr CEPROPID kAlbumArt = Property(9, CEVT_LPWSTR);
}  // namespace song

namespace playlist {
constexpr CEPROPID kName = Property(0, CEVT_LPWSTR);
constexpr CEPROPID kType = Property(1, CEVT_I4);
constexpr CEPROPID kUid = Property(2, CEVT_I4);
constexpr CEPROPID kFilePath = Property(3, CEVT_LPWSTR);
}  // namespace playlist

namespace playlist_songs {
constexpr CEPROPID kPlaylistUid = Property(0, CEVT_I4);
constexpr CEPROPID kSongIndex = Property(1, CEVT_I4);
constexpr CEPROPID kSongFilePath = Property(2, CEVT_LPWSTR);
constexpr CEPROPID kSongTitle = Property(3, CEVT_LPWSTR);
}  // namespace playlist_songs

namespace now_playing {
constexpr CEPROPID kIndex = Property(0, CEVT_I4);
constexpr CEPROPID kFilePath = Property(1, CEVT_LPWSTR);
constexpr CEPROPID kShuffleIndex = Property(2, CEVT_I4);
constexpr CEPROPID kAlbum = Property(3, CEVT_LPWSTR);
constexpr CEPROPID kTitle = Property(4, CEVT_LPWSTR);
constexpr CEPROPID kArtist = Property(5, CEVT_LPWSTR);
constexpr CEPROPID kAlbumArt = Property(6, CEVT_LPWSTR);
}  // namespace now_playing

namespace group {
constexpr CEPROPID kKey = Property(0, CEVT_LPWSTR);
constexpr CEPROPID kType = Property(1, CEVT_I4);
constexpr CEPROPID kName = Property(2, CEVT_LPWSTR);
}  // namespace group

}  // namespace platform::tunedeck
