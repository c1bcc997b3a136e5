/*
 * Moves rows between the tunedeck database volume and in-memory records. A Volume owns the mount,
 * one transaction session and a list of kept table handles; an EdbHandle wraps one open table; a
 * TableAccess pairs a table description with its own handle or a kept one. Reads go through
 * TableAccess::walk, which copies each row into a SegmentedBuffer and appends its address to a
 * ContinuousBuffer, so records stay put while the pointer list grows. Mount the volume first, then
 * open a table, then read or write. Table descriptions fix the field order that masks, record
 * layouts and inserts share.
 */
#include "veltra/services/tunedeck/LibraryStorage.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/crt.h"
#include "platform/debug_output.h"
#include "platform/tunedeck_volume.h"

namespace Veltra::Services::Tunedeck {

namespace tv = platform::tunedeck;

namespace {

constexpr uint32_t kMaxFields = 32;
constexpr DWORD kBufferPoolSize = 262144;
constexpr uint32_t kLogUnits = 256;
// The six units of the tag plus these 250 fill the 256 of the log buffer exactly, so a longer tag
// needs a smaller limit here or a larger buffer.
constexpr uint32_t kLogMessageUnits = 250;
constexpr char16_t kLogTag[] = u"TDDB: ";
// Tables kept open per mount: every view's order on each storage fits, and
// storage cards that come and go cannot make them grow without end.
constexpr size_t kMostKeptTables = 64;

// A text with its terminator, rounded up to a slot.
constexpr uint32_t TextSize(size_t length) {
    // Five units of text take 10 bytes, plus 2 for the terminator, so 12 bytes before rounding.
    return RoundToSlot(static_cast<uint32_t>(length * sizeof(char16_t) + sizeof(char16_t)));
}

// Record slots point here when a value holds no text. It lives as long as the program, so such a
// slot stays valid whatever happens to the segments.
const char16_t kEmptyText[] = u"";

}  // namespace

// Formats behind the tag into a fixed buffer on the stack, so logging needs no memory of its own
// even after an allocation has failed.
void TDDBLog(const char16_t* format, ...) {
    char16_t buffer[kLogUnits];
    const size_t tag = sizeof(kLogTag) / sizeof(char16_t) - 1;
    std::memcpy(buffer, kLogTag, tag * sizeof(char16_t));
    va_list args;
    va_start(args, format);
    const int written = u16vsnprintf(buffer + tag, kLogMessageUnits, format, args);
    va_end(args);
    buffer[kLogUnits - 1] = 0;
    // A message of up to 249 units goes out with its tag. When formatting fails or the text would
    // be cut, the bare format string goes out instead, without tag or values.
    OutputDebugString(written >= 0 && written < static_cast<int>(kLogMessageUnits) ? buffer : format);
    OutputDebugString(u"\n");
}

ContinuousBuffer::~ContinuousBuffer() {
    std::free(m_data);
}

// Moves the pointers to a larger block. With 1024 bytes used, 8-byte slots and an extra of 128,
// the new capacity is 1024 + 8 + 512 = 1544. The added slot leaves room for one more pointer even
// when extra is 0.
bool ContinuousBuffer::grow(uint32_t extra) {
    // At least the asked headroom, and half again what is held, so that a
    // query over many records copies its pointers a few times, not once per
    // few records.
    const uint32_t capacity = m_used + sizeof(Slot) + std::max(extra, m_used / 2);
    auto* grown = static_cast<unsigned char*>(std::malloc(capacity));
    // The old block is still held and unchanged here, so the records gathered so far survive a
    // failed growth.
    if (!grown) return false;
    if (m_used) std::memcpy(grown, m_data, m_used);
    std::free(m_data);
    m_data = grown;
    m_capacity = capacity;
    return true;
}

SegmentedBuffer::Segment* SegmentedBuffer::newSegment() {
    // Header and data share one allocation, so one free releases both. The header is rounded up so
    // that the data behind it starts on a slot boundary.
    auto* segment = static_cast<Segment*>(std::malloc(RoundToSlot(sizeof(Segment)) + m_segmentSize));
    if (!segment) {
        TDDBLog(u"SegmentedBuffer::newSegment(): Failed to allocate new segment !");
        return nullptr;
    }
    segment->next = nullptr;
    segment->used = 0;
    return segment;
}

// An append the current segment has no room for (or the first one).
void* SegmentedBuffer::appendToNextSegment(const void* data, uint32_t size) {
    if (size > m_segmentSize) {
        TDDBLog(u"SegmentedBuffer::appendData(): Required size:%u > Segment size:%u", size, m_segmentSize);
        return nullptr;
    }
    const uint32_t rounded = RoundToSlot(size);
    if (!m_first) {
        m_first = newSegment();
        if (!m_first) {
            TDDBLog(u"SegmentedBuffer::appendData(): Failed to create first segment !");
            return nullptr;
        }
        m_current = m_first;
    }
    // The rounded size is compared, because that is what the append uses up. Whatever is left at
    // the end of the full segment stays unused.
    if (m_segmentSize - m_current->used < rounded) {
        if (m_current->next) {
            // A following segment exists after a reset or rewind that kept the chain. Its count
            // may be left over from earlier use, so it is cleared on entry.
            m_current = m_current->next;
            m_current->used = 0;
        } else {
            Segment* segment = newSegment();
            if (!segment) {
                TDDBLog(u"SegmentedBuffer::appendData(): Failed to create new segment !");
                return nullptr;
            }
            m_current->next = segment;
            m_current = segment;
        }
    }
    unsigned char* place = dataOf(m_current) + m_current->used;
    // Null data only reserves the place: its bytes are not cleared, and the caller has to fill
    // them.
    if (data) std::memcpy(place, data, size);
    m_current->used += rounded;
    return place;
}

// With free set, the segments are released; otherwise they stay chained for the next use. Either
// way the addresses handed out before no longer belong to the caller.
void SegmentedBuffer::reset(bool free) {
    if (free) {
        while (m_first) {
            Segment* next = m_first->next;
            std::free(m_first);
            m_first = next;
        }
        m_current = nullptr;
        return;
    }
    for (Segment* segment = m_first; segment; segment = segment->next) segment->used = 0;
    m_current = m_first;
}

// Drops what was appended after the position was taken but keeps the segments. Later segments keep
// their old counts, which does no harm, as appendToNextSegment clears a count before it reuses the
// segment.
void SegmentedBuffer::rewind(Position position) {
    // A position without a segment was taken while the buffer was still empty, so going back to it
    // means starting again at the first segment, if one has been made since.
    if (!position.segment) {
        m_current = m_first;
        if (m_current) m_current->used = 0;
        return;
    }
    m_current = position.segment;
    m_current->used = position.used;
}

FieldSpec::FieldSpec(uint32_t externalId, CEPROPID propertyId)
    : externalId(externalId), propertyId(propertyId), size(sizeof(Slot)) {
    const WORD type = TypeFromPropID(propertyId);
    // These types need 8 bytes, which matters where a slot is narrower than that. Other types keep
    // the size of one slot.
    if ((type == CEVT_R8 || type == CEVT_FILETIME || type == CEVT_BLOB) && size < 8) size = 8;
}

// Returns 0 for an unknown id. The distinct walk relies on this: 0 does not carry the string type,
// so a bit the table lacks is turned down there.
CEPROPID TableSpec::getEDBPropertyID(uint32_t externalId) const {
    for (const FieldSpec& field : fields) {
        if (field.externalId == externalId) return field.propertyId;
    }
    TDDBLog(u"TableSpec::getEDBPropertyID(): Illegal external field id:%u .", externalId);
    return 0;
}

// External ids are single bits of a mask, so the size is the sum over the selected fields. Bits
// the table does not know add nothing.
uint32_t TableSpec::recordSize(uint32_t mask) const {
    uint32_t size = 0;
    for (const FieldSpec& field : fields) {
        if (mask & field.externalId) size += field.size;
    }
    return size;
}

// Adds up the selected fields that stand before the wanted one in the table's order. With 8-byte
// fields and a mask taking the first and third, the third lies at 8, not 16. An id the table lacks
// yields the full record size.
uint32_t TableSpec::fieldOffset(uint32_t mask, uint32_t externalId) const {
    uint32_t offset = 0;
    for (const FieldSpec& field : fields) {
        if (field.externalId == externalId) break;
        if (mask & field.externalId) offset += field.size;
    }
    return offset;
}

// Counts the bits that name a field of this table. A result below BitCount(mask) means the mask
// holds foreign bits, which is how insertRecords checks its mask.
uint32_t TableSpec::validFieldCount(uint32_t mask) const {
    uint32_t count = 0;
    for (const FieldSpec& field : fields) {
        if (mask & field.externalId) ++count;
    }
    return count;
}

// The pointer leads into the table's own list, so it is valid as long as the description lives and
// the list is unchanged.
const SORTORDERSPECEX* TableSpec::sortSpec(uint32_t index) const {
    if (index >= sortOrders.size()) {
        TDDBLog(u"TableSpec::sortSpec(): Illegal Index : %u/%u", index,
                static_cast<uint32_t>(sortOrders.size()));
        return nullptr;
    }
    return &sortOrders[index];
}

SORTORDERSPECEX MakeSortOrder(std::initializer_list<CEPROPID> properties, WORD keyFlags,
                              std::initializer_list<DWORD> flags) {
    // Everything starts at zero, so properties without a flag sort with flags 0, and a shorter
    // flags list applies to the leading properties. Neither list may be longer than the arrays in
    // the structure.
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wKeyFlags = keyFlags;
    for (CEPROPID id : properties) sort.rgPropID[sort.wNumProps++] = id;
    WORD i = 0;
    for (DWORD flag : flags) sort.rgdwFlags[i++] = flag;
    return sort;
}

// Sort orders are picked by position through sortSpec: 0 is the unique file path, 5 is status
// descending, 11 is genre, artist and album. Add new ones at the end, or existing indexes shift.
// The field order likewise sets the layout of records and inserts.
const TableSpec& SongTableSpec() {
    using namespace tv::song;
    static const TableSpec spec{
        u"",
        {{FID_SONG_FILEPATH, kFilePath},
         {FID_SONG_ALBUM, kAlbum},
         {FID_SONG_TITLE, kTitle},
         {FID_SONG_ARTIST, kArtist},
         {FID_SONG_GENRE, kGenre},
         {FID_SONG_COMPOSER, kComposer},
         {FID_SONG_TYPE, kType},
         {FID_SONG_STATUS, kStatus},
         {FID_SONG_TRACK_INDEX, kTrackIndex},
         {FID_SONG_ALBUM_ART, kAlbumArt}},
        {MakeSortOrder({kFilePath}, CEDB_SORT_UNIQUE), MakeSortOrder({kArtist}), MakeSortOrder({kAlbum}),
         MakeSortOrder({kGenre}), MakeSortOrder({kComposer}),
         MakeSortOrder({kStatus}, 0, {CEDB_SORT_DESCENDING}), MakeSortOrder({kArtist, kAlbum}),
         MakeSortOrder({kGenre, kArtist}), MakeSortOrder({kGenre, kAlbum}),
         MakeSortOrder({kComposer, kArtist}), MakeSortOrder({kComposer, kAlbum}),
         MakeSortOrder({kGenre, kArtist, kAlbum})}};
    return spec;
}

const TableSpec& PlaylistTableSpec() {
    using namespace tv::playlist;
    static const TableSpec spec{tv::kPlaylistTable,
                                {{FID_PLAYLIST_NAME, kName},
                                 {FID_PLAYLIST_TYPE, kType},
                                 {FID_PLAYLIST_UID, kUid},
                                 {FID_PLAYLIST_PL_FILEPATH, kFilePath}},
                                {MakeSortOrder({kName}), MakeSortOrder({kType, kName})}};
    return spec;
}

// The pair of playlist and song index is unique, not the file path, so one song can stand in a
// playlist several times at different indexes.
const TableSpec& PlaylistSongsTableSpec() {
    using namespace tv::playlist_songs;
    static const TableSpec spec{tv::kPlaylistSongsTable,
                                {{FID_PLAYLISTSONGS_PLAYLIST_UID, kPlaylistUid},
                                 {FID_PLAYLISTSONGS_SONG_INDEX, kSongIndex},
                                 {FID_PLAYLISTSONGS_SONG_FILEPATH, kSongFilePath},
                                 {FID_PLAYLISTSONGS_SONG_TITLE, kSongTitle}},
                                {MakeSortOrder({kPlaylistUid, kSongIndex}, CEDB_SORT_UNIQUE)}};
    return spec;
}

const TableSpec& NowPlayingTableSpec() {
    using namespace tv::now_playing;
    static const TableSpec spec{tv::kNowPlayingTable,
                                {{FID_NOWPLAYING_INDEX, kIndex},
                                 {FID_NOWPLAYING_FILEPATH, kFilePath},
                                 {FID_NOWPLAYING_SHUFFLE_INDEX, kShuffleIndex},
                                 {FID_NOWPLAYING_TITLE, kAlbum},
                                 {FID_NOWPLAYING_ALBUM, kTitle},
                                 {FID_NOWPLAYING_ARTIST, kArtist},
                                 {FID_NOWPLAYING_ALBUM_ART, kAlbumArt}},
                                {MakeSortOrder({kIndex}, CEDB_SORT_UNIQUE)}};
    return spec;
}

// Type and name together are unique, so the same name may occur once under each type. The key
// field has no sort order of its own and cannot be sought by.
const TableSpec& GroupTableSpec() {
    using namespace tv::group;
    static const TableSpec spec{tv::kGroupTable,
                                {{FID_GROUP_KEY, kKey}, {FID_GROUP_TYPE, kType}, {FID_GROUP_NAME, kName}},
                                {MakeSortOrder({kType, kName}, CEDB_SORT_UNIQUE)}};
    return spec;
}

uint32_t BitCount(uint32_t mask) {
    return static_cast<uint32_t>(__builtin_popcount(mask));
}

// Folder and file are joined as they are, with no separator put between them.
std::u16string VolumePath() {
    char16_t path[256];
    u16snprintf(path, 256, u"%s%s", tv::kVolumeFolder, tv::kVolumeFile);
    return path;
}

Volume::~Volume() {
    if (m_mounted) unmount();
}

// A volume mounted earlier is let go first, which rolls back its open transaction. OPEN_EXISTING
// makes the mount fail when the file is missing instead of creating an empty one.
bool Volume::mount(const char16_t* path) {
    TDDBLog(u"Volume::mount()");
    if (m_mounted) unmount();
    CEVOLUMEOPTIONS options{};
    options.wVersion = CEVOLUMEOPTIONS_VERSION;
    options.cbBufferPool = kBufferPoolSize;
    options.dwFlags = CEDB_BUFFERPOOL;
    if (!CeMountDBVolEx(&m_guid, path, &options, OPEN_EXISTING)) {
        TDDBLog(u"CeMountDBVolEx Failed:%u", GetLastError());
        return false;
    }
    m_mounted = true;
    return true;
}

// The order matters: the session is ended with a rollback, then the kept tables go, and the volume
// they belong to goes last. Pointers obtained from keptTable are dead after this, so a TableAccess
// must not go on using one.
void Volume::unmount() {
    TDDBLog(u"Volume::unmount()");
    if (m_session) endTransaction(false);
    m_kept.clear();
    CeUnmountDBVol(&m_guid);
    m_mounted = false;
}

// A volume has one session at a time, so a transaction still open is rolled back first. The member
// is set after both calls succeed; a failed begin leaves no session behind.
bool Volume::beginTransaction() {
    if (m_session) endTransaction(false);
    HANDLE session = CeCreateSession(&m_guid);
    if (session == INVALID_HANDLE_VALUE) {
        TDDBLog(u"CeCreateSession Failed:%u", GetLastError());
        return false;
    }
    if (!CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT)) {
        TDDBLog(u"CeBeginTransaction Failed:%u", GetLastError());
        CloseHandle(session);
        return false;
    }
    m_session = session;
    return true;
}

bool Volume::endTransaction(bool commit) {
    if (!m_session) return false;
    const bool ended = CeEndTransaction(m_session, commit) != FALSE;
    if (!ended) TDDBLog(u"CeEndTransaction Failed:%u", GetLastError());
    // The session is closed whether or not the end succeeded, so a failed commit cannot be tried
    // again on it; a new transaction has to be begun.
    CloseHandle(m_session);
    m_session = nullptr;
    return ended;
}

bool Volume::createDatabase(const char16_t* name, uint32_t fieldCount, const CEPROPID* propertyIds,
                            uint32_t sortCount, const SORTORDERSPECEX* sortOrders) {
    if (!m_mounted) {
        TDDBLog(u"Volume::createDatabase(): unmounted");
        return false;
    }
    // The property list below is a fixed array on the stack, so the count has to be checked before
    // it is filled.
    if (fieldCount > kMaxFields) {
        TDDBLog(u"Volume::createDatabase(): Too many fields ! %u/%u", fieldCount, kMaxFields);
        return false;
    }
    CEPROPSPEC properties[kMaxFields] = {};
    for (uint32_t i = 0; i < fieldCount; ++i) {
        properties[i].wVersion = CEPROPSPEC_VERSION;
        properties[i].propid = propertyIds[i];
    }
    auto* info = static_cast<CEDBASEINFOEX*>(std::calloc(1, sizeof(CEDBASEINFOEX)));
    if (!info) {
        TDDBLog(u"Volume::createDatabase(): Failed to allocate memory !");
        return false;
    }
    info->wVersion = CEDBASEINFOEX_VERSION;
    info->wNumSortOrder = static_cast<WORD>(sortCount);
    // The flags tell the database which members of the structure carry values; a member without
    // its flag would be ignored.
    info->dwFlags = CEDB_VALIDNAME | CEDB_VALIDTYPE | CEDB_VALIDSORTSPEC | CEDB_VALIDDBFLAGS;
    u16snprintf(info->szDbaseName, CEDB_MAXDBASENAMELEN, u"%s", name);
    info->szDbaseName[CEDB_MAXDBASENAMELEN - 1] = 0;
    info->dwDbaseType = 0;
    for (uint32_t i = 0; i < sortCount && i < CEDB_MAXSORTORDER; ++i) info->rgSortSpecs[i] = sortOrders[i];
    const bool created = CeCreateDatabaseWithProps(&m_guid, info, fieldCount, properties) != 0;
    // The error code is read before the structure is freed, as a later call could replace it.
    if (!created)
        TDDBLog(u"Volume::createDatabase() : CeCreateDatabaseWithProps Failed : %u", GetLastError());
    std::free(info);
    return created;
}

// Finds a handle by name and sort order, or opens and adds one. A closed handle is opened again on
// the spot; null means the table could not be opened. The Volume keeps ownership.
EdbHandle* Volume::keptTable(const char16_t* name, const SORTORDERSPECEX* sort) {
    for (const std::unique_ptr<EdbHandle>& kept : m_kept) {
        if (kept->isFor(name, sort)) return kept->isOpen() || kept->reopen() ? kept.get() : nullptr;
    }
    auto handle = std::make_unique<EdbHandle>();
    const bool opened = handle->open(this, name, sort);
    // The handle is stored even when opening failed. The next request for the same table then
    // finds it and tries again, rather than adding a second entry.
    m_kept.push_back(std::move(handle));
    return opened ? m_kept.back().get() : nullptr;
}

// Drops the whole list once it reaches the limit, since no order of use is recorded. keptTable
// does not do this itself, because it would destroy handles still in use; call it when no
// TableAccess holds a kept one.
void Volume::trimKeptTables() {
    if (m_kept.size() >= kMostKeptTables) m_kept.clear();
}

// Keeps copies of the name and the order, so that reopen can repeat the same open later without
// the caller's data.
bool EdbHandle::open(Volume* volume, const char16_t* tableName, const SORTORDERSPECEX* sort) {
    m_volume = volume;
    m_name = tableName;
    m_hasSort = sort != nullptr;
    m_sort = sort ? *sort : SORTORDERSPECEX{};
    return reopen();
}

// Opens the table in the volume's present session. On failure the handle stays null, so isOpen
// reports false and later calls return without touching the database.
bool EdbHandle::reopen() {
    if (m_handle) close();
    if (!m_volume || !m_volume->isMounted()) {
        TDDBLog(u"EDB unmounted !");
        return false;
    }
    CEOID oid = 0;
    // The call takes a pointer it may write through, so it gets a copy and the stored order stays
    // fit for comparison in isFor.
    SORTORDERSPECEX order = m_sort;
    HANDLE handle = CeOpenDatabaseInSession(m_volume->session(), m_volume->guid(), &oid, m_name.c_str(),
                                            m_hasSort ? &order : nullptr, 0, nullptr);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        TDDBLog(u"CeOpenDatabaseInSession Failed:%u", GetLastError());
        return false;
    }
    m_handle = handle;
    return true;
}

void EdbHandle::close() {
    if (m_handle && !CloseHandle(m_handle)) TDDBLog(u"Failed to close edb database !");
    // The handle is forgotten even if closing failed, so it is never closed twice.
    m_handle = nullptr;
}

// The orders are compared byte by byte, including places beyond the used properties, so both
// should be built from zeroed structures as MakeSortOrder does. A table opened without an order
// matches only a request without one.
bool EdbHandle::isFor(const char16_t* tableName, const SORTORDERSPECEX* sort) const {
    if (m_name != tableName || m_hasSort != (sort != nullptr)) return false;
    return !sort || std::memcmp(&m_sort, sort, sizeof m_sort) == 0;
}

CEOID EdbHandle::seekFromBeginning() {
    if (!m_handle) {
        TDDBLog(u"Database::seekFromBeginning(): db not open");
        return 0;
    }
    return CeSeekDatabaseEx(m_handle, CEDB_SEEK_BEGINNING, 0, 0, nullptr);
}

// Moves one record forward. The result is 0 both at the end and when the table is not open.
CEOID EdbHandle::seekFromCurrent() {
    if (!m_handle) {
        TDDBLog(u"Database::seekFromCurrent(): db not open");
        return 0;
    }
    return CeSeekDatabaseEx(m_handle, CEDB_SEEK_CURRENT, 1, 0, nullptr);
}

// The first call finds the first match, later ones with first unset go on from the current
// position. The keys have to fit the sort order the table was opened with.
CEOID EdbHandle::seekPropertiesEqual(const CEPROPVAL* values, WORD count, bool first) {
    if (!m_handle) {
        TDDBLog(u"Database::seekPropertiesEqual(): db not open");
        return 0;
    }
    return CeSeekDatabaseEx(m_handle, first ? CEDB_SEEK_VALUEFIRSTEQUAL : CEDB_SEEK_VALUENEXTEQUAL,
                            reinterpret_cast<DWORD_PTR>(values), count, nullptr);
}

// The database may enlarge the buffer, so pointer and size are passed back for the next read, and
// the caller releases the buffer with LocalFree. Reading past the last record also returns 0 and
// logs.
CEOID EdbHandle::readRecord(WORD count, CEPROPID* propertyIds, LPBYTE* buffer, DWORD* bufferSize) {
    if (!m_handle) {
        TDDBLog(u"Database::readRecord(): db not open");
        return 0;
    }
    // The call writes back the number of properties read, so it gets a copy of the count.
    WORD read = count;
    const CEOID oid = CeReadRecordProps(m_handle, CEDB_ALLOWREALLOC, &read, propertyIds, buffer, bufferSize);
    if (!oid) TDDBLog(u"CeReadRecordProps Failed:%u", GetLastError());
    return oid;
}

bool EdbHandle::readRecordsInOrder(const CEPROPVAL* keys, WORD keyCount, const CEPROPID* propertyIds,
                                   WORD propertyCount, const platform::RecordVisitor& visit) {
    if (!m_handle) {
        TDDBLog(u"Database::readRecordsInOrder(): db not open");
        return false;
    }
    return platform::ReadRecordsInOrder(m_handle, keys, keyCount, propertyIds, propertyCount, visit);
}

// Record id 0 makes the database add a new record instead of changing an existing one.
CEOID EdbHandle::writeRecord(WORD count, CEPROPVAL* values) {
    if (!m_handle) {
        TDDBLog(u"Database::writeRecord(): db not open");
        return 0;
    }
    return CeWriteRecordProps(m_handle, 0, count, values);
}

bool EdbHandle::clearRecords() {
    if (!m_handle) {
        TDDBLog(u"Database::clearRecords(): db not open");
        return false;
    }
    // Every record in one go, each record's deletion posted as a delete of
    // its own would post it: a list of thousands of songs is cleared in a
    // few statements, not thousands of deletes.
    if (!platform::DeleteAllRecords(m_handle)) {
        TDDBLog(u"Database::clearRecords(): CeDeleteRecord Failed : %u", GetLastError());
        return false;
    }
    return true;
}

bool TableAccess::open(const SORTORDERSPECEX* sort, const char16_t* tableName) {
    close();
    return m_own.open(m_volume, tableName ? tableName : m_spec->name.c_str(), sort);
}

// Borrows a handle from the volume instead of opening one. On failure m_edb still points at the
// object's own closed handle, so later calls report an unopened table.
bool TableAccess::openKept(const SORTORDERSPECEX* sort, const char16_t* tableName) {
    close();
    if (!m_volume || !m_volume->isMounted()) {
        TDDBLog(u"EDB unmounted !");
        return false;
    }
    EdbHandle* kept = m_volume->keptTable(tableName ? tableName : m_spec->name.c_str(), sort);
    if (kept) m_edb = kept;
    return kept != nullptr;
}

// A kept handle is merely let go and stays open in the volume for the next user; the object's own
// handle is really closed.
void TableAccess::close() {
    m_own.close();
    m_edb = &m_own;
}

// Collects ids in the table's field order, whatever the mask looks like. A mask with three bits of
// which the table knows two gives a count of 2 against 3 and fails. The array must hold
// kMostSelectedIds entries.
bool TableAccess::selectedIds(uint32_t mask, CEPROPID* ids, WORD& count) const {
    count = 0;
    for (const FieldSpec& field : m_spec->fields) {
        if (!(mask & field.externalId)) continue;
        // More fields than a mask has bits are never what it selects.
        if (count == kMostSelectedIds) return false;
        ids[count++] = field.propertyId;
    }
    return count == BitCount(mask);
}

// How a walk over records goes: its log texts, whether it seeks by key, and
// whether it gathers distinct texts.
struct TableAccess::Walk {
    const char16_t* notOpened;
    // Null in distinct walks, which check their single field with the two texts below; those in
    // turn are null in plain walks.
    const char16_t* illegalIds;
    const char16_t* onlyOne;
    const char16_t* notString;
    bool byKey;
    bool distinct;
};

namespace {

// The value's text; null when it holds none (another type, a property the
// record lacks, a null text).
const char16_t* TextOf(const CEPROPVAL& value) {
    if (TypeFromPropID(value.propid) != CEVT_LPWSTR || (value.wFlags & CEDB_PROPNOTFOUND)) return nullptr;
    return value.val.lpwstr;
}

// The length a text keeps in a record structure.
size_t KeptLength(const char16_t* text) {
    const size_t length = u16len(text);
    return length > kLongestText ? kLongestText : length;
}

// The first text of each record gathered, as far as a record keeps it: a
// distinct walk takes a text only once, among the records of earlier walks
// into the same buffer too.
class GatheredTexts {
public:
    explicit GatheredTexts(const ContinuousBuffer& records) {
        for (uint32_t i = 0; i < records.count(); ++i) Add(records.data()[i]);
    }
    // The text is compared at the length it would be kept, so two long texts that differ only
    // beyond the cut count as one.
    bool Has(const char16_t* text) const { return m_texts.count({text, KeptLength(text)}) != 0; }
    void Add(Slot record) {
        const auto* text = reinterpret_cast<const char16_t*>(reinterpret_cast<const Slot*>(record)[0]);
        m_texts.emplace(text, u16len(text));
    }

private:
    std::unordered_set<std::u16string_view> m_texts;
};

}  // namespace

// False means the table is not open or the mask does not fit. A full buffer or a failed read still
// returns true with the records gathered up to then, so true does not promise a complete result.
bool TableAccess::walk(const Walk& walk, uint32_t mask, const CEPROPVAL* keys, WORD keyCount,
                       ContinuousBuffer& records, SegmentedBuffer& storage, uint32_t extra) {
    if (!m_edb->isOpen()) {
        TDDBLog(walk.notOpened);
        return false;
    }
    // The ids live here, for a walk that allocates nothing of its own.
    CEPROPID ids[kMostSelectedIds];
    WORD idCount = 0;
    if (walk.distinct) {
        // With exactly one bit set, the mask is itself the external id and can be looked up
        // directly.
        if (BitCount(mask) != 1) {
            TDDBLog(walk.onlyOne, mask);
            return false;
        }
        const CEPROPID id = m_spec->getEDBPropertyID(mask);
        if (TypeFromPropID(id) != CEVT_LPWSTR) {
            TDDBLog(walk.notString);
            return false;
        }
        ids[idCount++] = id;
    } else if (!selectedIds(mask, ids, idCount)) {
        TDDBLog(walk.illegalIds, mask);
        return false;
    }
    const uint32_t recordSize = m_spec->recordSize(mask);
    std::optional<GatheredTexts> gathered;
    if (walk.distinct) gathered.emplace(records);
    // Converts one record; false when the storage or the pointers are full.
    auto take = [&](const CEPROPVAL* values) {
        if (gathered) {
            const char16_t* text = TextOf(values[0]);
            // A text already gathered is skipped, and true keeps the walk going. A missing text
            // counts as the empty one, so it too is taken once.
            if (gathered->Has(text ? text : kEmptyText)) return true;
        }
        void* record = Table::TableEDBPropertyValuesToRecordStruct(values, idCount, recordSize, storage);
        if (!record || !records.appendData(reinterpret_cast<Slot>(record), extra)) return false;
        if (gathered) gathered->Add(reinterpret_cast<Slot>(record));
        return true;
    };
    // Set as soon as a record arrives, even if it cannot be stored. It keeps the steps below from
    // reading again, which would add the same records twice or run on after the buffers are full.
    bool found = false;
    auto read = [&] {
        return m_edb->readRecordsInOrder(walk.byKey ? keys : nullptr, walk.byKey ? keyCount : 0, ids, idCount,
                                         [&](CEOID, const CEPROPVAL* values, WORD) {
                                             found = true;
                                             return take(values);
                                         });
    };
    // A kept table that fails to read has been replaced since it was opened:
    // it is opened anew, and when no table of its name is left there is
    // nothing to read.
    if (!read() && !found && m_edb != &m_own) {
        if (!m_edb->reopen()) return true;
        read();
    }
    if (found) return true;
    // Nothing read at once: seek and read record by record, so that an empty
    // table logs its failed read and a record written meanwhile is taken.
    LPBYTE buffer = nullptr;
    DWORD bufferSize = 0;
    CEOID oid = walk.byKey ? m_edb->seekPropertiesEqual(keys, keyCount, true) : m_edb->seekFromBeginning();
    static_cast<void>(oid);
    for (;;) {
        if (!m_edb->readRecord(idCount, ids, &buffer, &bufferSize)) break;
        // The texts of the values lie in the same buffer, which the next read overwrites, so the
        // record is copied out before moving on.
        if (!take(reinterpret_cast<const CEPROPVAL*>(buffer))) break;
        oid = walk.byKey ? m_edb->seekPropertiesEqual(keys, keyCount, false) : m_edb->seekFromCurrent();
        if (!oid) break;
    }
    // The pointer is still null if no read ever filled it, which LocalFree accepts.
    LocalFree(buffer);
    return true;
}

bool TableAccess::readRecords(uint32_t mask, ContinuousBuffer& records, SegmentedBuffer& storage) {
    static const Walk kWalk{u"TableAccess::readRecords(): Database not opened !",
                            u"TableAccess::readRecords(): Illegal external field IDs ! %u",
                            nullptr,
                            nullptr,
                            false,
                            false};
    // The 128 bytes of headroom count while the pointer list is small; above 256 bytes used, half
    // of the used size is larger and sets the growth.
    return walk(kWalk, mask, nullptr, 0, records, storage, 128);
}

// Takes the records whose leading sort properties equal the keys, so open the table with a
// matching order first. The caller picks the headroom to suit the number of matches it expects.
bool TableAccess::readRecordsWhereValuesEqual(uint32_t mask, const CEPROPVAL* keys, WORD keyCount,
                                              ContinuousBuffer& records, SegmentedBuffer& storage,
                                              uint32_t extra) {
    static const Walk kWalk{u"TableAccess::readRecordsWhereValuesEqual(): Database not opened !",
                            u"TableAccess::readRecordsWhereValuesEqual(): Illegal external field IDs ! %u",
                            nullptr,
                            nullptr,
                            true,
                            false};
    return walk(kWalk, mask, keys, keyCount, records, storage, extra);
}

// Adds each distinct text of one field as a record with a single slot. Repeated calls with the
// same buffers, for instance over several storages, merge their texts without doubles.
bool TableAccess::gatherStringFieldValuesSet(uint32_t mask, ContinuousBuffer& records,
                                             SegmentedBuffer& storage) {
    static const Walk kWalk{
        u"TableAccess::gatherStringFieldValuesSet(): Database not opened !",
        nullptr,
        u"TableAccess::gatherStringFieldValuesSet(): Only one external field id is required ! %u",
        u"TableAccess::gatherStringFieldValuesSet(): Queried field must be string typed !",
        false,
        true};
    return walk(kWalk, mask, nullptr, 0, records, storage, 128);
}

bool TableAccess::gatherStringFieldValuesSetWhereValuesEqual(uint32_t mask, const CEPROPVAL* keys,
                                                             WORD keyCount, ContinuousBuffer& records,
                                                             SegmentedBuffer& storage) {
    static const Walk kWalk{
        u"TableAccess::gatherStringFieldValuesSetWhereValuesEqual(): Database not opened !",
        nullptr,
        u"TableAccess::gatherStringFieldValuesSetWhereValuesEqual(): Only one external field id is required "
        u"! %u",
        u"TableAccess::gatherStringFieldValuesSetWhereValuesEqual(): Queried field must be string typed !",
        true,
        true};
    return walk(kWalk, mask, keys, keyCount, records, storage, 128);
}

// The values are packed records in the table's field order, not in an order of the caller's
// choice. The count of inserted records is added to, never reset, so set it beforehand. After a
// failure it tells how many were written; undoing them is up to the volume's transaction.
bool TableAccess::insertRecords(uint32_t mask, uint32_t recordCount, const Slot* values, uint32_t& inserted) {
    if (!m_edb->isOpen()) {
        TDDBLog(u"TableAccess::insertRecords(): Database not opened !");
        return false;
    }
    if (m_spec->validFieldCount(mask) != BitCount(mask)) {
        TDDBLog(u"TableAccess::insertRecords(): Error Field IDs: %u", mask);
        return false;
    }
    std::vector<const FieldSpec*> fields;
    for (const FieldSpec& field : m_spec->fields) {
        if (mask & field.externalId) fields.push_back(&field);
    }
    std::vector<CEPROPVAL> properties(fields.size());
    const auto* slots = reinterpret_cast<const unsigned char*>(values);
    for (uint32_t r = 0; r < recordCount; ++r) {
        for (size_t i = 0; i < fields.size(); ++i) {
            Slot slot;
            // Each field advances by its own size: with two 8-byte fields the second record starts
            // at byte 16. The slot is copied out, so the position needs no particular alignment.
            std::memcpy(&slot, slots, sizeof slot);
            slots += fields[i]->size;
            CEPROPVAL& property = properties[i];
            std::memset(&property, 0, sizeof property);
            property.propid = fields[i]->propertyId;
            if (TypeFromPropID(property.propid) == CEVT_LPWSTR)
                property.val.lpwstr = reinterpret_cast<LPWSTR>(slot);
            else
                property.val.lVal = static_cast<LONG>(static_cast<intptr_t>(slot));
        }
        if (!m_edb->writeRecord(static_cast<WORD>(properties.size()), properties.data())) {
            TDDBLog(u"::CeWriteRecordProps() Failed: %u", GetLastError());
            TDDBLog(u"EDB database write record failed !");
            return false;
        }
        ++inserted;
    }
    return true;
}

bool TableAccess::clearRecords() {
    if (!m_edb->isOpen()) {
        TDDBLog(u"TableAccess::clearRecords(): Database not opened !");
        // Called for its own log line; on a closed handle it does nothing else.
        m_edb->clearRecords();
        return false;
    }
    return m_edb->clearRecords();
}

// Builds one record: a block of slots, then each text behind it, possibly in a later segment. Slot
// i belongs to values[i], which agrees with TableSpec::fieldOffset as long as each selected field
// is one slot wide. Returns null when the storage has no room.
void* Table::TableEDBPropertyValuesToRecordStruct(const CEPROPVAL* values, uint32_t count,
                                                  uint32_t recordSize, SegmentedBuffer& storage) {
    // The texts as they will be kept: a text longer than a segment holds is
    // cut, so that one long tag does not end the read of a whole table.
    // Records of the library's tables have a few fields: their lengths need
    // no memory of their own. Only the texts' lengths are set and read.
    std::array<size_t, 16> few;
    std::vector<size_t> many;
    if (count > few.size()) many.resize(count);
    size_t* lengths = count > few.size() ? many.data() : few.data();
    // Lengths are measured and cut before any storage is taken, so the copying below needs no
    // further checks. Entries for values without text stay unset and are skipped there as well.
    for (uint32_t i = 0; i < count; ++i) {
        const char16_t* text = TextOf(values[i]);
        if (!text) continue;
        const size_t length = u16len(text);
        lengths[i] = length > kLongestText ? kLongestText : length;
        if (length > kLongestText)
            TDDBLog(u"Table::TableEDBPropertyValuesToRecordStruct(): Text cut : %u/%u !",
                    static_cast<uint32_t>(length), kLongestText);
    }

    // A record is stored whole or not at all: when a text finds no room, the
    // storage goes back to where the record began.
    const SegmentedBuffer::Position start = storage.position();
    auto* record = static_cast<Slot*>(storage.appendData(nullptr, recordSize));
    for (uint32_t i = 0; record && i < count; ++i) {
        const char16_t* text = TextOf(values[i]);
        if (!text) continue;
        auto* kept = static_cast<char16_t*>(storage.appendData(nullptr, TextSize(lengths[i])));
        if (!kept) {
            record = nullptr;
            break;
        }
        std::memcpy(kept, text, lengths[i] * sizeof(char16_t));
        kept[lengths[i]] = 0;
        record[i] = reinterpret_cast<Slot>(kept);
    }
    if (!record) {
        storage.rewind(start);
        TDDBLog(u"Table::TableEDBPropertyValuesToRecordStruct(): Failed to allocate memory !");
        return nullptr;
    }

    // Text slots were filled above; this pass sets the rest, since the reserved record block holds
    // arbitrary bytes until each slot is written.
    for (uint32_t i = 0; i < count; ++i) {
        const CEPROPVAL& value = values[i];
        switch (TypeFromPropID(value.propid)) {
            case CEVT_I4:
                // Widened with its sign, so -1 stays -1 when the slot is read as a signed number,
                // and insertRecords gets the same value back.
                record[i] = static_cast<Slot>(static_cast<intptr_t>(value.val.lVal));
                break;
            case CEVT_LPWSTR:
                if (!TextOf(value)) record[i] = reinterpret_cast<Slot>(kEmptyText);
                break;
            default:
                TDDBLog(u"Table::EDBPropertyValuesToRecordStruct(): Unprocessed value type : %d !",
                        static_cast<int>(TypeFromPropID(value.propid)));
                // A type without a conversion costs its own slot, not the record: it reads as 0.
                record[i] = 0;
        }
    }
    return record;
}

// Splits a list in which each name is closed by a semicolon. From "ab;cd;" come names[1] = "ab"
// and names[2] = "cd", with a count of 3. Reading stops at the length, at a zero unit or when the
// slots are full.
void ParseStorageNames(const char16_t* text, size_t length, StorageNames& names) {
    // Slot 0 is left untouched and counts as taken, so parsed names begin at 1.
    names.count = 1;
    size_t start = 0;
    for (size_t i = 0; i < length && text[i] != 0 && names.count < kStorageSlots; ++i) {
        if (text[i] != u';') continue;
        const size_t nameLength = i - start;
        // A name that is too long is dropped, not cut, and the next one takes its slot. An empty
        // name between two semicolons does take a slot.
        if (nameLength < kStorageNameUnits - 1) {
            char16_t* slot = names.names[names.count];
            std::memcpy(slot, text + start, nameLength * sizeof(char16_t));
            slot[nameLength] = 0;
            TDDBLog(u"%u %s %u", names.count, slot, static_cast<uint32_t>(nameLength));
            ++names.count;
        }
        start = i + 1;
    }
}

// Hands out a whole copy made under the lock, so the reader can use it at leisure and never sees
// names from two assignments mixed.
StorageNames StorageNameBlock::copy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

void StorageNameBlock::assign(const StorageNames& names) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names = names;
}

}  // namespace Veltra::Services::Tunedeck
