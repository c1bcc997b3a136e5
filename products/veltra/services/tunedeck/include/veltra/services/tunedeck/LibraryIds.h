// The ids that the music library's callers name tables, views and fields by,
// and the slot that record structures are made of.
#pragma once

#include <cstdint>

namespace Veltra::Services::Tunedeck {

// One field of a record structure: an integer (sign-extended) or a pointer to
// a text. Pointer-sized, so that a text pointer fits on every host.
using Slot = uintptr_t;

// Tables, which are also the views 1 to 4.
constexpr uint32_t TID_NULL = 0;
constexpr uint32_t TID_SONG = 1;
constexpr uint32_t TID_NOWPLAYING = 2;
constexpr uint32_t TID_PLAYLIST = 3;
constexpr uint32_t TID_PLAYLISTSONGS = 4;

constexpr uint32_t VID_SONG_OF_FILEPATH = 5;
constexpr uint32_t VID_ARTISTS = 6;
constexpr uint32_t VID_ALBUMS = 7;
constexpr uint32_t VID_GENRES = 8;
constexpr uint32_t VID_COMPOSERS = 9;
constexpr uint32_t VID_SONGS_OF_ARTIST = 10;
constexpr uint32_t VID_SONGS_OF_ALBUM = 11;
constexpr uint32_t VID_SONGS_OF_GENRE = 12;
constexpr uint32_t VID_SONGS_OF_COMPOSER = 13;
constexpr uint32_t VID_SONGS_OF_TYPE = 14;
constexpr uint32_t VID_ALBUMS_OF_ARTIST = 15;
constexpr uint32_t VID_ARTISTS_OF_GENRE = 16;
constexpr uint32_t VID_ARTISTS_OF_COMPOSER = 17;
constexpr uint32_t VID_ALBUMS_OF_COMPOSER = 18;
constexpr uint32_t VID_ALBUMS_OF_GENRE = 19;
constexpr uint32_t VID_SONGS_OF_ARTIST_ALBUM = 20;
constexpr uint32_t VID_SONGS_OF_GENRE_ARTIST = 21;
constexpr uint32_t VID_SONGS_OF_GENRE_ALBUM = 22;
constexpr uint32_t VID_SONGS_OF_COMPOSER_ARTIST = 23;
constexpr uint32_t VID_SONGS_OF_COMPOSER_ALBUM = 24;
constexpr uint32_t VID_ALBUMS_OF_GENRE_ARTIST = 25;
constexpr uint32_t VID_SONGS_OF_GENRE_ARTIST_ALBUM = 26;
constexpr uint32_t VID_SONGS_OF_PLAYLIST = 27;
constexpr uint32_t VID_SONGS_INFO_OF_PLAYLIST = 28;

// Fields of the song tables.
constexpr uint32_t FID_SONG_FILEPATH = 2;
constexpr uint32_t FID_SONG_ALBUM = 4;
constexpr uint32_t FID_SONG_TITLE = 8;
constexpr uint32_t FID_SONG_ARTIST = 16;
constexpr uint32_t FID_SONG_GENRE = 32;
constexpr uint32_t FID_SONG_COMPOSER = 64;
constexpr uint32_t FID_SONG_TYPE = 128;
constexpr uint32_t FID_SONG_STATUS = 256;
constexpr uint32_t FID_SONG_TRACK_INDEX = 512;
constexpr uint32_t FID_SONG_ALBUM_ART = 1024;

constexpr int32_t SONG_STATUS_DRM_VALID = 128;
constexpr int32_t SONG_STATUS_DRM_INVALID = 256;

// Fields of "user_playlist".
constexpr uint32_t FID_PLAYLIST_NAME = 2;
constexpr uint32_t FID_PLAYLIST_TYPE = 4;
constexpr uint32_t FID_PLAYLIST_UID = 8;
constexpr uint32_t FID_PLAYLIST_PL_FILEPATH = 16;

// Fields of "user_playlist_title".
constexpr uint32_t FID_PLAYLISTSONGS_PLAYLIST_UID = 2;
constexpr uint32_t FID_PLAYLISTSONGS_SONG_INDEX = 4;
constexpr uint32_t FID_PLAYLISTSONGS_SONG_FILEPATH = 8;
constexpr uint32_t FID_PLAYLISTSONGS_SONG_TITLE = 16;

// Fields of "nowplaying". Field 3 holds the album and field 4 the title,
// whatever their names say; writers and readers keep to that.
constexpr uint32_t FID_NOWPLAYING_INDEX = 2;
constexpr uint32_t FID_NOWPLAYING_FILEPATH = 4;
constexpr uint32_t FID_NOWPLAYING_SHUFFLE_INDEX = 8;
constexpr uint32_t FID_NOWPLAYING_TITLE = 16;
constexpr uint32_t FID_NOWPLAYING_ALBUM = 32;
constexpr uint32_t FID_NOWPLAYING_ARTIST = 64;
constexpr uint32_t FID_NOWPLAYING_ALBUM_ART = 128;

// Fields of "group_info" (read by the group views only).
constexpr uint32_t FID_GROUP_KEY = 2;
constexpr uint32_t FID_GROUP_TYPE = 4;
constexpr uint32_t FID_GROUP_NAME = 8;

// Group types of "group_info".
constexpr int32_t GROUP_ALBUM = 0;
constexpr int32_t GROUP_ARTIST = 1;
constexpr int32_t GROUP_GENRE = 2;
constexpr int32_t GROUP_COMPOSER = 3;

// The song type the music program gives music files.
constexpr int32_t SONG_TYPE_MUSIC = 49;

// Result codes of the query layer.
constexpr uint32_t TDDB_OK = 0;
constexpr uint32_t TDDB_FAILED = 1;
constexpr uint32_t TDDB_NOT_FOUND = 2;
constexpr uint32_t TDDB_BAD_FIELDS = 3;
constexpr uint32_t TDDB_NO_SORTING_FIELD = 5;
constexpr uint32_t TDDB_NOT_READY = 8;

}  // namespace Veltra::Services::Tunedeck
