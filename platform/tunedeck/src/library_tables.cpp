/*
 * Mounts the music library's database volume and deletes or builds tables in it. A caller mounts
 * first and passes the volume id this fills in to the table functions. Building a table begins by
 * deleting the old one of that name, so none of its records carry over. The sort orders picked for
 * a table's kind are set when it is created, and a reader can then ask for one of them when it
 * opens the table.
 */
#include <algorithm>
#include <vector>

#include "platform/tunedeck_library.h"
#include "platform/tunedeck_volume.h"

namespace platform::tunedeck {

namespace {

SORTORDERSPECEX Order(std::initializer_list<CEPROPID> properties, WORD keyFlags = 0) {
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wKeyFlags = keyFlags;
    // The first property weighs most: {kType, kName} gives wNumProps 2 and sorts by name within a
    // type.
    for (CEPROPID id : properties) sort.rgPropID[sort.wNumProps++] = id;
    return sort;
}

// The orders the program keeps its tables in: the lookups it and the shell
// make most.
std::vector<SORTORDERSPECEX> SortOrdersOf(TableKind kind) {
    switch (kind) {
        case TableKind::Songs:
            return {Order({song::kFilePath}, CEDB_SORT_UNIQUE), Order({song::kArtist}), Order({song::kAlbum}),
                    Order({song::kGenre})};
        case TableKind::Playlists:
            return {Order({playlist::kName}), Order({playlist::kType, playlist::kName})};
        case TableKind::PlaylistSongs:
            return {Order({playlist_songs::kPlaylistUid, playlist_songs::kSongIndex}, CEDB_SORT_UNIQUE)};
        case TableKind::NowPlaying:
            return {Order({now_playing::kIndex}, CEDB_SORT_UNIQUE)};
        case TableKind::Groups:
            return {Order({group::kType, group::kName}, CEDB_SORT_UNIQUE)};
    }
    return {};
}

}  // namespace

bool MountLibraryVolume(CEGUID& volume) {
    std::u16string folder = kVolumeFolder;
    // Starting at 1 passes over a leading backslash; outer folders are then created before inner
    // ones. Results are ignored because a folder that already exists fails too, and a real failure
    // shows up in the mount.
    for (size_t at = folder.find(u'\\', 1); at != std::u16string::npos; at = folder.find(u'\\', at + 1))
        CreateDirectory(folder.substr(0, at).c_str(), nullptr);
    return CeMountDBVolEx(&volume, kVolumePath, nullptr, OPEN_ALWAYS) != FALSE;
}

bool DeleteLibraryTable(CEGUID& volume, const char16_t* name) {
    CEOID oid = 0;
    HANDLE handle = CeOpenDatabaseInSession(nullptr, &volume, &oid, name, nullptr, 0, nullptr);
    // A table that does not exist counts as deleted, so the first creation can go on.
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // An open database cannot be deleted; from here on only its oid is needed.
    CloseHandle(handle);
    return CeDeleteDatabaseEx(&volume, oid) != FALSE;
}

bool CreateLibraryTable(CEGUID& volume, const char16_t* name, TableKind kind) {
    if (!DeleteLibraryTable(volume, name)) return false;
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME | CEDB_VALIDTYPE | CEDB_VALIDSORTSPEC;
    const std::u16string_view text(name);
    // Strictly shorter, so that the zero already in info still ends the name.
    if (text.size() >= CEDB_MAXDBASENAMELEN) return false;
    std::copy(text.begin(), text.end(), info.szDbaseName);
    const std::vector<SORTORDERSPECEX> sorts = SortOrdersOf(kind);
    info.wNumSortOrder = static_cast<WORD>(sorts.size());
    std::copy(sorts.begin(), sorts.end(), info.rgSortSpecs);
    return CeCreateDatabaseWithProps(&volume, &info, 0, nullptr) != 0;
}

}  // namespace platform::tunedeck
