// The music program's library: it scans the device's music folder and every
// storage card (a top-level folder marked FILE_ATTRIBUTE_TEMPORARY) for audio
// files and playlists, writes what their tags say into the library volume,
// and publishes the storage cards and its texts for missing tags in its
// registry key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cedb.h"

namespace platform::tunedeck {

// The device's own music folder.
constexpr char16_t kDeviceMusicFolder[] = u"\\My Documents\\My Music";

// What the program stores for a missing tag, and publishes.
constexpr char16_t kUnknownArtist[] = u"Unknown Artist";
constexpr char16_t kUnknownAlbum[] = u"Unknown Album";
constexpr char16_t kUnknownGenre[] = u"Unknown Genre";
constexpr char16_t kUnknownComposer[] = u"Unknown Composer";

enum class TableKind { Songs, Playlists, PlaylistSongs, NowPlaying, Groups };

// Mounts the library volume, creating it (and its folder) when missing.
bool MountLibraryVolume(CEGUID& volume);
// Creates the table with its kind's sort orders, after deleting a table of
// that name that exists.
bool CreateLibraryTable(CEGUID& volume, const char16_t* name, TableKind kind);
bool DeleteLibraryTable(CEGUID& volume, const char16_t* name);

struct ScanSummary {
    size_t songs = 0;
    size_t playlists = 0;
    std::vector<std::u16string> storageCards;
};

// Scans everything and rewrites the library's song, group and playlist
// tables; the now-playing list is left alone. Each scan after the first
// changes "Media_update_tickcount". False when the volume cannot be written.
bool ScanLibrary(ScanSummary* summary = nullptr);

// One song of the now-playing list that the shell writes for the program to
// play, in play-list order.
struct NowPlayingEntry {
    int32_t index = 0;
    int32_t shuffleIndex = 0;
    std::u16string path;
    std::u16string title;
    std::u16string album;
    std::u16string artist;
    std::u16string albumArt;
};

// Hands each record of the library table to `record`, in the order (null:
// the table's first); false when the table cannot be opened.
bool ReadLibraryRecords(const char16_t* table, const SORTORDERSPECEX* order,
                        const std::function<void(const CEPROPVAL*, WORD)>& record);

// Reads the now-playing list by its index; false when it cannot be read.
bool ReadNowPlaying(std::vector<NowPlayingEntry>& entries);

// One entry of a playlist file: the path as the file gives it and the title
// of its "#EXTINF:" line, if any.
struct PlaylistFileEntry {
    std::u16string path;
    std::u16string title;
};

// Reads ".m3u" text: UTF-8 when it is well-formed (a byte-order mark is
// skipped), the system code page otherwise; blank and "#" lines are skipped.
std::vector<PlaylistFileEntry> ParsePlaylistFile(std::string_view bytes);

// The device path an entry names, relative to the playlist's folder unless
// it begins with a separator; empty when it climbs above the root.
std::u16string ResolvePlaylistEntry(std::u16string_view playlistFolder, std::u16string_view entry);

}  // namespace platform::tunedeck
