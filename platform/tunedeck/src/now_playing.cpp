/*
 * Reads library tables record by record and turns the now-playing table into a list of entries.
 * The general reader mounts the volume, opens the table in the order asked for, hands the records
 * one after another to a callback, and unmounts again, so no handle or mount outlives a call. The
 * now-playing reader is one such callback, picking fields out by property id.
 */
#include <functional>

#include "platform/local_memory.h"
#include "platform/tunedeck_library.h"
#include "platform/tunedeck_volume.h"

namespace platform::tunedeck {

namespace {

// A text property of the record, empty when the record lacks it.
std::u16string Text(const CEPROPVAL* values, WORD count, CEPROPID id) {
    for (WORD i = 0; i < count; ++i) {
        if (values[i].propid == id && values[i].val.lpwstr) return values[i].val.lpwstr;
    }
    return {};
}

int32_t Integer(const CEPROPVAL* values, WORD count, CEPROPID id) {
    for (WORD i = 0; i < count; ++i) {
        if (values[i].propid == id) return values[i].val.lVal;
    }
    return 0;
}

}  // namespace

// The values passed to `record` lie in a buffer that the next read uses again, so the callback
// must copy what it keeps, strings included. The result says whether the table opened; a read that
// fails part way ends the loop but still gives true.
bool ReadLibraryRecords(const char16_t* table, const SORTORDERSPECEX* order,
                        const std::function<void(const CEPROPVAL*, WORD)>& record) {
    CEGUID volume{};
    if (!MountLibraryVolume(volume)) return false;
    CEOID oid = 0;
    HANDLE handle = CeOpenDatabaseInSession(nullptr, &volume, &oid, table,
                                            const_cast<SORTORDERSPECEX*>(order), 0, nullptr);
    const bool opened = handle != INVALID_HANDLE_VALUE;
    if (opened) {
        // Starts as null with size 0: CEDB_ALLOWREALLOC lets the read allocate and grow it, and
        // one LocalFree after the loop releases it.
        BYTE* buffer = nullptr;
        DWORD size = 0;
        DWORD at = 0;
        for (CEOID found = CeSeekDatabaseEx(handle, CEDB_SEEK_BEGINNING, 0, 0, &at); found;
             found = CeSeekDatabaseEx(handle, CEDB_SEEK_CURRENT, 1, 0, &at)) {
            WORD count = 0;
            if (!CeReadRecordProps(handle, CEDB_ALLOWREALLOC, &count, nullptr, &buffer, &size)) break;
            record(reinterpret_cast<const CEPROPVAL*>(buffer), count);
        }
        if (buffer) LocalFree(buffer);
        CloseHandle(handle);
    }
    CeUnmountDBVol(&volume);
    return opened;
}

bool ReadNowPlaying(std::vector<NowPlayingEntry>& entries) {
    // Cleared before the read, so a table that cannot be opened leaves an empty list, not the
    // previous one.
    entries.clear();
    // Has to match the order the table was created with, the unique flag included.
    SORTORDERSPECEX byIndex{};
    byIndex.wVersion = SORTORDERSPECEX_VERSION;
    byIndex.wNumProps = 1;
    byIndex.wKeyFlags = CEDB_SORT_UNIQUE;
    byIndex.rgPropID[0] = now_playing::kIndex;
    return ReadLibraryRecords(kNowPlayingTable, &byIndex, [&entries](const CEPROPVAL* values, WORD count) {
        NowPlayingEntry entry;
        entry.index = Integer(values, count, now_playing::kIndex);
        entry.shuffleIndex = Integer(values, count, now_playing::kShuffleIndex);
        entry.path = Text(values, count, now_playing::kFilePath);
        entry.title = Text(values, count, now_playing::kTitle);
        entry.album = Text(values, count, now_playing::kAlbum);
        entry.artist = Text(values, count, now_playing::kArtist);
        entry.albumArt = Text(values, count, now_playing::kAlbumArt);
        entries.push_back(std::move(entry));
    });
}

}  // namespace platform::tunedeck
