/*
 * Builds the music library in two stages. First the music folder and each storage card are walked
 * and the tags of their audio files are read into memory, one list of songs per storage, with
 * playlist paths and a map of titles gathered on the way. Then the volume is mounted, the tables
 * are recreated, and their rows go in through a TablesWriter, which keeps them only if Commit
 * succeeds. The registry is updated last, and only when the song and group tables were written.
 */
#include <taglib/fileref.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/case_fold.h"
#include "platform/crt.h"
#include "platform/tunedeck_library.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"

namespace platform::tunedeck {

namespace {

constexpr const char16_t* kAudioExtensions[] = {u".mp3", u".ogg", u".oga", u".flac",
                                                u".wav", u".m4a", u".wma"};
constexpr char16_t kPlaylistExtension[] = u".m3u";
constexpr char16_t kAlbumArtFile[] = u"folder.jpg";

// ReadSong leaves no text but albumArt empty; a track of 0 means that no track number was found.
struct Song {
    std::u16string path;
    std::u16string title;
    std::u16string artist;
    std::u16string album;
    std::u16string genre;
    std::u16string composer;
    std::u16string albumArt;
    int32_t track = 0;
};

struct Storage {
    std::u16string name;
    std::u16string folder;
    std::vector<Song> songs;
};

// The size test comes first because a shorter text would make the unsigned subtraction wrap and
// substr throw. For "SONG.MP3" and ".mp3" the comparison starts at 8 - 4 = 4.
bool EndsWithCaseless(std::u16string_view text, std::u16string_view suffix) {
    return text.size() >= suffix.size() && FoldedEqual(text.substr(text.size() - suffix.size()), suffix);
}

bool IsAudioFile(std::u16string_view name) {
    return std::any_of(std::begin(kAudioExtensions), std::end(kAudioExtensions),
                       [&](const char16_t* extension) { return EndsWithCaseless(name, extension); });
}

std::u16string FromTag(const TagLib::String& text) {
    return Utf8ToUtf16(text.to8Bit(true));
}

// Drops the folder and the last extension: "\Music\a.b.mp3" gives "a.b". A name whose only dot
// comes first, such as ".mp3", is kept whole, so that the result is not empty.
std::u16string BaseName(std::u16string_view path) {
    const size_t slash = path.rfind(u'\\');
    std::u16string_view name = path.substr(slash == std::u16string_view::npos ? 0 : slash + 1);
    const size_t dot = name.rfind(u'.');
    return std::u16string(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// Walks a device folder with its sub-folders, in name order.
void Walk(const std::u16string& folder, std::vector<std::u16string>& audio,
          std::vector<std::u16string>& playlists) {
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile((folder + u"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<std::u16string> folders;
    do {
        const std::u16string name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        const std::u16string path = folder + u"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            folders.push_back(path);
        else if (IsAudioFile(name))
            audio.push_back(path);
        else if (EndsWithCaseless(name, kPlaylistExtension))
            playlists.push_back(path);
    } while (FindNextFile(find, &data));
    FindClose(find);
    // Sub-folders are visited only after the find handle is closed, so the walk holds one handle
    // at a time however deep the tree, and a folder's own files come before those below it.
    for (const std::u16string& sub : folders) Walk(sub, audio, playlists);
}

// The storage cards: top-level folders of the device marked as temporary,
// as the platform marks mounted cards.
std::vector<std::u16string> StorageCards() {
    std::vector<std::u16string> cards;
    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(u"\\*", &data);
    if (find == INVALID_HANDLE_VALUE) return cards;
    do {
        const DWORD card = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;
        if ((data.dwFileAttributes & card) == card) cards.emplace_back(data.cFileName);
    } while (FindNextFile(find, &data));
    FindClose(find);
    return cards;
}

void Fill(std::u16string& field, const TagLib::String& value) {
    if (field.empty() && !value.isEmpty()) field = FromTag(value);
}

// Reads the song's tags; false when the file is no audio file TagLib knows.
// A WAV file's generic tag is its ID3v2 tag only: its RIFF INFO tag fills in
// whatever that leaves empty.
bool ReadSong(const std::u16string& devicePath, Song& song) {
    // The song must come in freshly made: Fill keeps a field that already has text, so the order
    // of the calls below decides which tag wins. TagLib opens files of the host, hence the
    // translated path, while the device path is what gets stored.
    std::string host;
    if (!DevicePathToHost(devicePath, host)) return false;
    TagLib::FileRef file(host.c_str(), false);
    if (file.isNull()) return false;
    song.path = devicePath;
    if (TagLib::Tag* tag = file.tag()) {
        Fill(song.title, tag->title());
        Fill(song.artist, tag->artist());
        Fill(song.album, tag->album());
        Fill(song.genre, tag->genre());
        song.track = static_cast<int32_t>(tag->track());
    }
    const TagLib::PropertyMap properties = file.file()->properties();
    const auto composer = properties.find("COMPOSER");
    if (composer != properties.end() && !composer->second.isEmpty())
        Fill(song.composer, composer->second.front());
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file.file()); wav && wav->hasInfoTag()) {
        TagLib::RIFF::Info::Tag* info = wav->InfoTag();
        Fill(song.title, info->title());
        Fill(song.artist, info->artist());
        Fill(song.album, info->album());
        Fill(song.genre, info->genre());
        if (song.track == 0) song.track = static_cast<int32_t>(info->track());
    }
    // The default texts come after both tag sources; set earlier, they would make Fill ignore the
    // INFO tag.
    if (song.title.empty()) song.title = BaseName(devicePath);
    if (song.artist.empty()) song.artist = kUnknownArtist;
    if (song.album.empty()) song.album = kUnknownAlbum;
    if (song.genre.empty()) song.genre = kUnknownGenre;
    if (song.composer.empty()) song.composer = kUnknownComposer;
    const size_t slash = devicePath.rfind(u'\\');
    const std::u16string art = devicePath.substr(0, slash + 1) + kAlbumArtFile;
    if (GetFileAttributes(art.c_str()) != INVALID_FILE_ATTRIBUTES) song.albumArt = art;
    return true;
}

// The value borrows the string's buffer, so the string must outlive the write. A temporary made in
// the argument list of Write lasts long enough, until that call ends.
CEPROPVAL Text(CEPROPID id, const std::u16string& text) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.lpwstr = const_cast<LPWSTR>(text.c_str());
    return value;
}

CEPROPVAL Int(CEPROPID id, int32_t number) {
    CEPROPVAL value{};
    value.propid = id;
    value.val.lVal = number;
    return value;
}

// The rows of a scan's tables written in one transaction of a session of
// their own, committed together: one commit (and one sync) for a list,
// where each row written alone would commit on its own. A row a table
// refuses is left out alone; a writer that goes without its commit leaves
// nothing. The tables are made before: making one through the volume would
// wait for the transaction.
class TablesWriter {
public:
    // A session or transaction that fails to start is not reported here: Open then gives -1, and
    // Write and Commit give false.
    explicit TablesWriter(CEGUID& volume) : m_volume(volume), m_session(CeCreateSession(&volume)) {
        m_inTransaction =
            m_session != INVALID_HANDLE_VALUE && CeBeginTransaction(m_session, CEDB_ISOLEVEL_DEFAULT);
    }
    ~TablesWriter() {
        // An uncommitted transaction is ended with FALSE, which discards its rows, while the
        // session is still open. The tables are closed before the session they were opened in.
        if (m_inTransaction) CeEndTransaction(m_session, FALSE);
        for (HANDLE table : m_tables) CloseHandle(table);
        if (m_session != INVALID_HANDLE_VALUE) CloseHandle(m_session);
    }
    TablesWriter(const TablesWriter&) = delete;
    TablesWriter& operator=(const TablesWriter&) = delete;

    // Opens a table to write; its index for Write, or -1.
    int Open(const char16_t* name) {
        if (!m_inTransaction) return -1;
        CEOID oid = 0;
        const HANDLE table = CeOpenDatabaseInSession(m_session, &m_volume, &oid, name, nullptr, 0, nullptr);
        if (table == INVALID_HANDLE_VALUE) return -1;
        m_tables.push_back(table);
        return static_cast<int>(m_tables.size()) - 1;
    }

    // False when nothing was written: the transaction did not begin, or
    // its commit failed.
    bool Commit() {
        const bool committed = m_inTransaction && CeEndTransaction(m_session, TRUE);
        // Cleared even when the commit fails, so that the destructor does not end the transaction
        // a second time.
        m_inTransaction = false;
        return committed;
    }

    // Adds a new record, which the record identifier 0 asks for. An index of -1 gives false, so
    // callers may pass on what Open returned untested.
    bool Write(int table, std::vector<CEPROPVAL> values) {
        return table >= 0 && CeWriteRecordProps(m_tables[static_cast<size_t>(table)], 0,
                                                static_cast<WORD>(values.size()), values.data()) != 0;
    }

private:
    CEGUID& m_volume;
    HANDLE m_session;
    bool m_inTransaction = false;
    std::vector<HANDLE> m_tables;
};

// Replaces the storage's table. The old one is deleted before the transaction begins, so a failed
// commit leaves an empty table rather than the earlier rows.
bool WriteSongs(CEGUID& volume, const Storage& storage) {
    if (!CreateLibraryTable(volume, storage.name.c_str(), TableKind::Songs)) return false;
    TablesWriter writer(volume);
    const int table = writer.Open(storage.name.c_str());
    for (const Song& song : storage.songs) {
        std::vector<CEPROPVAL> values{Text(song::kFilePath, song.path),  Text(song::kAlbum, song.album),
                                      Text(song::kTitle, song.title),    Text(song::kArtist, song.artist),
                                      Text(song::kGenre, song.genre),    Text(song::kComposer, song.composer),
                                      Int(song::kType, kMusicFileType),  Int(song::kStatus, 0),
                                      Int(song::kTrackIndex, song.track)};
        if (!song.albumArt.empty()) values.push_back(Text(song::kAlbumArt, song.albumArt));
        // A file the unique path order refuses is listed already.
        writer.Write(table, std::move(values));
    }
    return table >= 0 && writer.Commit();
}

// The set removes repeats by type and exact name, with type 0 for albums, 1 for artists, 2 for
// genres and 3 for composers. Two songs with album A, genre G and composer C but artists X and Y
// give five rows: (0,A), (1,X), (1,Y), (2,G), (3,C).
bool WriteGroups(CEGUID& volume, const std::vector<Storage>& storages) {
    if (!CreateLibraryTable(volume, kGroupTable, TableKind::Groups)) return false;
    std::set<std::pair<int32_t, std::u16string>> groups;
    for (const Storage& storage : storages) {
        for (const Song& song : storage.songs) {
            groups.emplace(0, song.album);
            groups.emplace(1, song.artist);
            groups.emplace(2, song.genre);
            groups.emplace(3, song.composer);
        }
    }
    TablesWriter writer(volume);
    const int table = writer.Open(kGroupTable);
    for (const auto& [type, name] : groups) {
        // Here a refused row gives up the table: returning before Commit makes the destructor
        // discard the rows already written.
        if (!writer.Write(table, {Int(group::kType, type), Text(group::kName, name)})) return false;
    }
    return writer.Commit();
}

// Fills both playlist tables in one transaction, with each entry tied to its playlist by uid. The
// titles are keyed by folded device path. The result is the number of playlists read, or 0 when a
// table could not be made or the commit failed.
size_t WritePlaylists(CEGUID& volume, const std::vector<std::u16string>& files,
                      const std::map<std::u16string, std::u16string>& titles) {
    if (!CreateLibraryTable(volume, kPlaylistTable, TableKind::Playlists) ||
        !CreateLibraryTable(volume, kPlaylistSongsTable, TableKind::PlaylistSongs))
        return 0;
    TablesWriter writer(volume);
    const int playlists = writer.Open(kPlaylistTable);
    const int entries = writer.Open(kPlaylistSongsTable);
    int32_t uid = 0;
    for (const std::u16string& file : files) {
        std::string bytes;
        // An unreadable file is skipped before uid moves on, so the identifiers run 1, 2, 3
        // without gaps and the last one doubles as the count.
        if (!ReadDeviceFile(file, bytes)) continue;
        ++uid;
        writer.Write(playlists, {Text(playlist::kName, BaseName(file)), Int(playlist::kType, 0),
                                 Int(playlist::kUid, uid), Text(playlist::kFilePath, file)});
        const std::u16string folder = file.substr(0, file.rfind(u'\\'));
        int32_t index = 0;
        for (const PlaylistFileEntry& entry : ParsePlaylistFile(bytes)) {
            const std::u16string path = ResolvePlaylistEntry(folder, entry.path);
            // A skipped entry uses up no index: if the second of three climbs above the root, the
            // other two get 0 and 1.
            if (path.empty()) continue;
            std::u16string title = entry.title;
            // The playlist's own title comes first, then the scanned song's, then the file name.
            // The path is folded because a playlist may spell it in another case than the scan
            // did.
            if (title.empty()) {
                const auto known = titles.find(FoldCase(path));
                title = known != titles.end() ? known->second : BaseName(path);
            }
            writer.Write(
                entries,
                {Int(playlist_songs::kPlaylistUid, uid), Int(playlist_songs::kSongIndex, index++),
                 Text(playlist_songs::kSongFilePath, path), Text(playlist_songs::kSongTitle, title)});
        }
    }
    return writer.Commit() ? static_cast<size_t>(uid) : 0;
}

// The cards the last scan published, whose tables a new scan replaces.
std::vector<std::u16string> PublishedCards() {
    std::vector<std::u16string> cards;
    // Each name ends with a semicolon, so "Card;CF;" gives "Card" and "CF", and text after the
    // last semicolon is ignored. A value that cannot be read gives no cards.
    char16_t text[1024] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, kInformationKey, kStorageCardsValue, text, 1024)))
        return cards;
    std::u16string_view list(text);
    for (size_t end; (end = list.find(u';')) != std::u16string_view::npos; list.remove_prefix(end + 1))
        cards.emplace_back(list.substr(0, end));
    return cards;
}

void Publish(const std::vector<Storage>& storages) {
    RegistrySetString(HKEY_LOCAL_MACHINE, kInformationKey, kUnknownArtistValue, kUnknownArtist);
    RegistrySetString(HKEY_LOCAL_MACHINE, kInformationKey, kUnknownAlbumValue, kUnknownAlbum);
    RegistrySetString(HKEY_LOCAL_MACHINE, kInformationKey, kUnknownGenreValue, kUnknownGenre);
    RegistrySetString(HKEY_LOCAL_MACHINE, kInformationKey, kUnknownComposerValue, kUnknownComposer);
    std::u16string cards;
    for (size_t i = 1; i < storages.size(); ++i) cards += storages[i].name + u";";
    RegistrySetString(HKEY_LOCAL_MACHINE, kInformationKey, kStorageCardsValue, cards.c_str());
    // With no earlier value the counter goes from 0 to 1. It is written last, so a reader that
    // sees it change finds the new card list in place.
    DWORD tick = 0;
    RegistryGetDWORD(HKEY_LOCAL_MACHINE, kInformationKey, kMediaUpdateValue, &tick);
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, kInformationKey, kMediaUpdateValue, tick + 1);
}

}  // namespace

bool ScanLibrary(ScanSummary* summary) {
    // The device must stay first: Publish and the summary take everything from index 1 on as a
    // card.
    std::vector<Storage> storages{{kDeviceStorage, kDeviceMusicFolder, {}}};
    for (const std::u16string& card : StorageCards()) storages.push_back({card, u"\\" + card, {}});

    std::vector<std::u16string> playlistFiles;
    std::map<std::u16string, std::u16string> titles;
    for (Storage& storage : storages) {
        std::vector<std::u16string> audio;
        Walk(storage.folder, audio, playlistFiles);
        for (const std::u16string& path : audio) {
            Song song;
            if (!ReadSong(path, song)) continue;
            // The title is copied before the song is moved away on the next line.
            titles.emplace(FoldCase(path), song.title);
            storage.songs.push_back(std::move(song));
        }
    }

    CEGUID volume{};
    if (!MountLibraryVolume(volume)) return false;
    bool written = true;
    // A card that was published but is now gone has left its table behind, so that table is
    // deleted; the tables of cards still present are replaced by WriteSongs. The list must be read
    // before Publish overwrites it.
    for (const std::u16string& card : PublishedCards()) {
        const bool present = std::any_of(storages.begin(), storages.end(), [&](const Storage& storage) {
            return FoldedEqual(storage.name, card);
        });
        if (!present) DeleteLibraryTable(volume, card.c_str());
    }
    // The call stands to the left of && so that the remaining storages are still written after one
    // has failed.
    for (const Storage& storage : storages) written = WriteSongs(volume, storage) && written;
    written = WriteGroups(volume, storages) && written;
    const size_t playlists = WritePlaylists(volume, playlistFiles, titles);
    CeUnmountDBVol(&volume);
    // On this path the registry keeps the previous card list and counter, and the caller's summary
    // is left untouched.
    if (!written) return false;
    Publish(storages);

    if (summary) {
        summary->songs = 0;
        for (const Storage& storage : storages) summary->songs += storage.songs.size();
        summary->playlists = playlists;
        summary->storageCards.clear();
        for (size_t i = 1; i < storages.size(); ++i) summary->storageCards.push_back(storages[i].name);
    }
    return true;
}

}  // namespace platform::tunedeck
