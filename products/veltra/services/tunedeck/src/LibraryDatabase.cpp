/*
 * Answers queries on the music library by running a numbered view over tables of one mounted
 * volume. A query first drops its old result, then passes checks of the volume, the view and the
 * asked fields before the view fills its buffers. Song views read the song table of each storage
 * in turn, and most of them then sort the combined records in memory, since no single table orders
 * them all. The storage names are the state shared with a registry callback: it replaces them as a
 * whole, and each query works on its own copy. The volume must be mounted by init() before queries
 * or changes can succeed.
 */
#include "veltra/services/tunedeck/LibraryDatabase.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/broker.h"
#include "platform/crt.h"
#include "platform/tunedeck_volume.h"

namespace Veltra::Services::Tunedeck {

namespace tv = platform::tunedeck;

namespace {

constexpr uint32_t kPlaylistExtra = 32;
const char16_t kEmpty[] = u"";

// Where the sort keys sit in a record of the query's mask.
struct SortSlots {
    uint32_t album = 0;
    uint32_t track = 0;
    uint32_t title = 0;
};

// The position of a field depends on which fields the mask asks for, so the slots are worked out
// anew for each query. Byte offsets are turned into slot indexes: with 4-byte slots, offset 8 is
// slot 2. An index means something only if its field is in the mask.
SortSlots SlotsOf(uint32_t mask) {
    const TableSpec& songs = SongTableSpec();
    return {songs.fieldOffset(mask, FID_SONG_ALBUM) / static_cast<uint32_t>(sizeof(Slot)),
            songs.fieldOffset(mask, FID_SONG_TRACK_INDEX) / static_cast<uint32_t>(sizeof(Slot)),
            songs.fieldOffset(mask, FID_SONG_TITLE) / static_cast<uint32_t>(sizeof(Slot))};
}

// A record in a sort by one of its texts: the four units that follow the
// start all the sorted texts share, as one number that orders as they do
// (units past the text's end count as zero, which orders first).
struct TextLead {
    // The first unit sits in the highest 16 bits, so comparing numbers compares the texts from the
    // left. "Ab" after the shared start becomes 0x0041006200000000.
    uint64_t lead;
    Slot record;
};

const Slot* SlotsOfRecord(Slot record) {
    return reinterpret_cast<const Slot*>(record);
}

// A record may hold a null text; giving the empty text instead lets the sorts read the first unit
// without a check.
const char16_t* TextOrEmpty(Slot slot) {
    const char16_t* text = QueryRecord::text(slot);
    return text ? text : kEmpty;
}

// Sorts the records stably by `less(a, b, compareTexts)`, where
// compareTexts(a, b) orders the records' texts (textOf(record)) by their
// UTF-16 units, case counting, as u16cmp does. Most comparisons of texts
// end on the leads; only records whose leads are equal and whose texts go
// on past them compare the rest of their texts.
template <class TextOf, class Less>
void SortByLeads(QueryRecord& query, TextOf textOf, Less less) {
    Slot* records = query.pointerBuffer.data();
    const uint32_t count = query.pointerBuffer.count();
    // This also keeps records[0] below from being read when the query found nothing.
    if (count < 2) return;
    // The start every text shares ends at the first text's end at the
    // latest, so no text ends within it.
    const char16_t* first = textOf(records[0]);
    // The start common to all texts says nothing about their order, so it is left out of the leads
    // to make the four units count. "Song A", "Song B" and "Solo" share "So", so their leads begin
    // at the third unit.
    size_t shared = u16len(first);
    // Once nothing is shared the remaining texts need not be looked at.
    for (uint32_t i = 1; i < count && shared; ++i) {
        const char16_t* text = textOf(records[i]);
        // A shorter text stops the scan at its own terminator, because the units of the first text
        // within the shared start are never zero.
        size_t same = 0;
        while (same < shared && text[same] == first[same]) ++same;
        shared = same;
    }
    std::vector<TextLead> leads(count);
    for (uint32_t i = 0; i < count; ++i) {
        // This lands inside the text or on its terminator, never beyond it.
        const char16_t* text = textOf(records[i]) + shared;
        uint64_t lead = 0;
        bool ended = false;
        for (int unit = 0; unit < 4; ++unit) {
            // Once the terminator has been met, text[unit] is no longer read, so a short text is
            // not overrun.
            ended = ended || text[unit] == 0;
            lead = (lead << 16) | (ended ? 0 : text[unit]);
        }
        leads[i] = {lead, records[i]};
    }
    auto compareTexts = [&](const TextLead& a, const TextLead& b) {
        if (a.lead != b.lead) return a.lead < b.lead ? -1 : 1;
        // Equal leads whose last unit is zero are texts that ended in them.
        if ((a.lead & 0xFFFF) == 0) return 0;
        // A last unit other than zero means that all four were real text, so skipping them reaches
        // the terminator at the furthest.
        const char16_t* x = textOf(a.record) + shared + 4;
        const char16_t* y = textOf(b.record) + shared + 4;
        while (*x && *x == *y) ++x, ++y;
        return *x < *y ? -1 : *x > *y ? 1 : 0;
    };
    // The sort moves the small lead entries and not the records themselves. It must be stable, as
    // callers rely on records that compare equal keeping the order in which they were read.
    std::stable_sort(leads.begin(), leads.end(),
                     [&](const TextLead& a, const TextLead& b) { return less(a, b, compareTexts); });
    // The pointers go back into the query's own buffer, so only their order changes and the
    // records stay where they are.
    for (uint32_t i = 0; i < count; ++i) records[i] = leads[i].record;
}

// Sorts the records by the text in `slot`, records with equal texts in the
// order they had.
void SortByText(QueryRecord& query, uint32_t slot) {
    // The text is fetched through a callback on each use, so the leads need to carry only the
    // record.
    SortByLeads(
        query, [slot](Slot record) { return TextOrEmpty(SlotsOfRecord(record)[slot]); },
        [](const TextLead& a, const TextLead& b, const auto& compareTexts) {
            return compareTexts(a, b) < 0;
        });
}

void SortByTitle(QueryRecord& query) {
    SortByText(query, SlotsOf(query.fieldMask).title);
}

// Album then track; songs without an album after the others, by title. The
// texts of the sort are the albums of the songs that have one and the
// titles of the others.
void SortByAlbumAndTrack(QueryRecord& query) {
    // The album, track and title must all be in the mask, or the slots below would point at other
    // fields; SortSongs checks this before it calls.
    const SortSlots slots = SlotsOf(query.fieldMask);
    auto hasAlbum = [&](Slot record) { return *TextOrEmpty(SlotsOfRecord(record)[slots.album]) != 0; };
    SortByLeads(
        query,
        [&](Slot record) {
            // A song contributes either its album or its title to the leads, never both, so the
            // shared start is taken over a mix of the two.
            const Slot* fields = SlotsOfRecord(record);
            return TextOrEmpty(fields[hasAlbum(record) ? slots.album : slots.title]);
        },
        [&](const TextLead& a, const TextLead& b, const auto& compareTexts) {
            const bool aAlbum = hasAlbum(a.record);
            // Deciding this first means an album is never compared with a title: songs with an
            // album come first whatever the texts say.
            if (aAlbum != hasAlbum(b.record)) return aAlbum;
            const int texts = compareTexts(a, b);
            // Different texts settle the order at once. Songs without an album stop here even when
            // their titles are equal and so keep their order, while songs of one album go on to
            // the track number. Track 2 thus comes before track 10, since the numbers are compared
            // as integers.
            if (texts != 0 || !aAlbum) return texts < 0;
            return QueryRecord::integer(SlotsOfRecord(a.record)[slots.track]) <
                   QueryRecord::integer(SlotsOfRecord(b.record)[slots.track]);
        });
}

// Picks the richest order that the asked fields allow. With neither the full album set nor a title
// in the mask, the records stay as read, storage after storage.
void SortSongs(QueryRecord& query) {
    const uint32_t mask = query.fieldMask;
    const uint32_t albumTrack = FID_SONG_ALBUM | FID_SONG_TRACK_INDEX | FID_SONG_TITLE;
    if ((mask & albumTrack) == albumTrack)
        SortByAlbumAndTrack(query);
    else if (mask & FID_SONG_TITLE)
        SortByTitle(query);
}

// A key value for key field i from parameter i: texts from text parameters,
// integers from integer parameters, and the empty text or 0 otherwise.
CEPROPVAL KeyValue(CEPROPID id, const QueryParameter& parameter) {
    // A text value borrows the parameter's pointer and makes no copy, so it may be used only while
    // the query keeps that parameter.
    CEPROPVAL value{};
    value.propid = id;
    if (TypeFromPropID(id) == CEVT_LPWSTR)
        value.val.lpwstr = const_cast<LPWSTR>(
            parameter.kind == QueryParameter::Text && parameter.text ? parameter.text : kEmpty);
    else
        value.val.lVal = parameter.kind == QueryParameter::Integer ? parameter.integer : 0;
    return value;
}

// The ascending order of the song key fields and their values from the
// query's parameters.
SORTORDERSPECEX KeyOrder(const std::vector<uint32_t>& fields, const QueryRecord& query,
                         std::vector<CEPROPVAL>& keys) {
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wNumProps = static_cast<WORD>(fields.size());
    // Key i, sort field i and parameter i belong together, so the callers' field lists set which
    // parameter goes with which field. A query carries three parameters, which is also the longest
    // list the views use.
    for (size_t i = 0; i < fields.size(); ++i) {
        sort.rgPropID[i] = SongTableSpec().getEDBPropertyID(fields[i]);
        keys.push_back(KeyValue(sort.rgPropID[i], query.parameters[i]));
    }
    return sort;
}

// The song tables of every storage (six at most), read through the tables
// the volume keeps open.
class SongTableSet {
public:
    // Opens the song table of each storage named in the query's copy of the names. A null sort
    // asks for no particular order. A storage whose table does not open keeps its place here but
    // is passed over by forEach, so a missing card shortens the result and does not fail the
    // query.
    SongTableSet(const ViewContext& context, const SORTORDERSPECEX* sort) {
        const StorageNames& names = *context.names;
        for (uint32_t i = 0; i < names.count && i < kStorageSlots; ++i) {
            m_tables.emplace_back(std::make_unique<TableAccess>(SongTableSpec(), context.volume));
            m_tables.back()->openKept(sort, names.names[i]);
        }
    }
    ~SongTableSet() {
        // Closing here covers each way out of a view, so the views that use this set do not close
        // tables themselves.
        for (auto& table : m_tables) table->close();
    }
    SongTableSet(const SongTableSet&) = delete;
    SongTableSet& operator=(const SongTableSet&) = delete;

    // The tables that opened, in storage order.
    template <class Body>
    void forEach(Body body) {
        for (auto& table : m_tables) {
            if (table->isOpen()) body(*table);
        }
    }

private:
    std::vector<std::unique_ptr<TableAccess>> m_tables;
};

class View_AllSongs : public View {
public:
    explicit View_AllSongs(const ViewContext& context) : View(context, SongTableSpec()) {}
    // The title is needed because execute sorts by the title slot.
    bool checkSortingFields(uint32_t mask) override { return (mask & FID_SONG_TITLE) != 0; }
    uint32_t execute(QueryRecord& query) override {
        SongTableSet tables(m_context, nullptr);
        tables.forEach([&](TableAccess& table) {
            table.readRecords(query.fieldMask, query.pointerBuffer, query.recordStorage);
        });
        // Each table was read on its own, so the titles of different storages are merged only
        // here; equal titles stay in storage order.
        SortByTitle(query);
        return TDDB_OK;
    }
};

// Returns every record of one table that is not split by storage, in the order of the table's sort
// spec 0. If the table does not open, the result is empty and still TDDB_OK.
class View_WholeTable : public View {
public:
    View_WholeTable(const ViewContext& context, const TableSpec& spec) : View(context, spec) {}
    bool checkSortingFields(uint32_t) override { return true; }
    uint32_t execute(QueryRecord& query) override {
        TableAccess table(m_spec, m_context.volume);
        if (table.openKept(m_spec.sortSpec(0)))
            table.readRecords(query.fieldMask, query.pointerBuffer, query.recordStorage);
        table.close();
        return TDDB_OK;
    }
};

// Like the whole-table view, but keeps only records whose key fields equal the parameters. The
// table is opened on its own sort spec 0 and not on an order built from the keys, as the song
// views do.
class View_TableWhere : public View {
public:
    View_TableWhere(const ViewContext& context, const TableSpec& spec, std::vector<uint32_t> keys)
        : View(context, spec), m_keys(std::move(keys)) {}
    bool checkSortingFields(uint32_t) override { return true; }
    uint32_t execute(QueryRecord& query) override {
        std::vector<CEPROPVAL> keys;
        for (size_t i = 0; i < m_keys.size(); ++i)
            keys.push_back(KeyValue(m_spec.getEDBPropertyID(m_keys[i]), query.parameters[i]));
        TableAccess table(m_spec, m_context.volume);
        if (table.openKept(m_spec.sortSpec(0)))
            table.readRecordsWhereValuesEqual(query.fieldMask, keys.data(), static_cast<WORD>(keys.size()),
                                              query.pointerBuffer, query.recordStorage);
        table.close();
        return TDDB_OK;
    }

private:
    const std::vector<uint32_t> m_keys;
};

// Songs whose key fields equal the parameters, over every storage.
class View_SongsWhere : public View {
public:
    View_SongsWhere(const ViewContext& context, std::vector<uint32_t> keys, WORD keyFlags = 0,
                    DWORD firstKeyFlags = 0)
        : View(context, SongTableSpec()),
          m_keys(std::move(keys)),
          m_keyFlags(keyFlags),
          m_firstKeyFlags(firstKeyFlags) {}
    bool checkSortingFields(uint32_t) override { return true; }
    uint32_t execute(QueryRecord& query) override {
        std::vector<CEPROPVAL> keys;
        SORTORDERSPECEX sort = KeyOrder(m_keys, query, keys);
        // The flags are part of the order the tables are opened with: the file path view asks for
        // a unique order, the song type view for a descending one, and the others for the plain
        // ascending one.
        sort.wKeyFlags = m_keyFlags;
        sort.rgdwFlags[0] = m_firstKeyFlags;
        SongTableSet tables(m_context, &sort);
        tables.forEach([&](TableAccess& table) {
            table.readRecordsWhereValuesEqual(query.fieldMask, keys.data(), static_cast<WORD>(keys.size()),
                                              query.pointerBuffer, query.recordStorage);
        });
        // The matches of all storages are in one buffer by now, so a single sort puts them in one
        // order.
        SortSongs(query);
        return TDDB_OK;
    }

private:
    const std::vector<uint32_t> m_keys;
    const WORD m_keyFlags;
    const DWORD m_firstKeyFlags;
};

// The distinct texts of one song field among the songs whose key fields
// equal the parameters; a text on several storages is taken once.
class View_DistinctWhere : public View {
public:
    View_DistinctWhere(const ViewContext& context, uint32_t result, std::vector<uint32_t> keys)
        : View(context, SongTableSpec()), m_result(result), m_keys(std::move(keys)) {}
    // The mask must contain the field whose texts are gathered; other fields alone would give
    // nothing to list.
    bool checkSortingFields(uint32_t mask) override { return (mask & m_result) != 0; }
    uint32_t execute(QueryRecord& query) override {
        std::vector<CEPROPVAL> keys;
        const SORTORDERSPECEX sort = KeyOrder(m_keys, query, keys);
        SongTableSet tables(m_context, &sort);
        tables.forEach([&](TableAccess& table) {
            table.gatherStringFieldValuesSetWhereValuesEqual(query.fieldMask, keys.data(),
                                                             static_cast<WORD>(keys.size()),
                                                             query.pointerBuffer, query.recordStorage);
        });
        // With a mask of just the result field, each record is a single slot, which is why slot 0
        // is the one to sort by.
        SortByText(query, 0);
        return TDDB_OK;
    }

private:
    const uint32_t m_result;
    const std::vector<uint32_t> m_keys;
};

// The songs of a playlist in its order, each with its song data from every
// storage that lists its file, or with the playlist's own path and title.
class View_PlaylistSongsInfo : public View {
public:
    explicit View_PlaylistSongsInfo(const ViewContext& context) : View(context, SongTableSpec()) {}
    bool checkSortingFields(uint32_t mask) override { return (mask & FID_SONG_TITLE) != 0; }
    uint32_t execute(QueryRecord& query) override {
        const TableSpec& entriesSpec = PlaylistSongsTableSpec();
        const uint32_t entryMask = FID_PLAYLISTSONGS_SONG_FILEPATH | FID_PLAYLISTSONGS_SONG_TITLE;
        ContinuousBuffer entries;
        SegmentedBuffer entryStorage(kQuerySegmentSize);
        {
            CEPROPVAL uid =
                KeyValue(entriesSpec.getEDBPropertyID(FID_PLAYLISTSONGS_PLAYLIST_UID), query.parameters[0]);
            TableAccess table(entriesSpec, m_context.volume);
            if (table.openKept(entriesSpec.sortSpec(0)))
                table.readRecordsWhereValuesEqual(entryMask, &uid, 1, entries, entryStorage);
            table.close();
        }
        // The songs are found by file path, so their tables are opened in path order, matching the
        // single key used below.
        const SORTORDERSPECEX byPath =
            MakeSortOrder({m_spec.getEDBPropertyID(FID_SONG_FILEPATH)}, CEDB_SORT_UNIQUE);
        SongTableSet tables(m_context, &byPath);

        // A ready-made song record for files that no storage lists: one value for each asked
        // field, in the order of the table's fields. Only the path and the title change from entry
        // to entry; the rest stay empty or 0.
        std::vector<CEPROPVAL> fallback;
        // Stays -1 when the mask does not ask for the field, and the loop below then leaves it
        // alone.
        int pathAt = -1;
        int titleAt = -1;
        for (const FieldSpec& field : m_spec.fields) {
            if (!(query.fieldMask & field.externalId)) continue;
            if (field.externalId == FID_SONG_FILEPATH) pathAt = static_cast<int>(fallback.size());
            if (field.externalId == FID_SONG_TITLE) titleAt = static_cast<int>(fallback.size());
            CEPROPVAL value{};
            value.propid = field.propertyId;
            if (TypeFromPropID(field.propertyId) == CEVT_LPWSTR)
                value.val.lpwstr = const_cast<LPWSTR>(kEmpty);
            fallback.push_back(value);
        }
        const uint32_t recordSize = m_spec.recordSize(query.fieldMask);
        for (uint32_t i = 0; i < entries.count(); ++i) {
            // The entry was read with the path and title fields only: slot 0 is the path and slot
            // 1 the title.
            const auto* entry = reinterpret_cast<const Slot*>(entries.data()[i]);
            CEPROPVAL path{};
            path.propid = m_spec.getEDBPropertyID(FID_SONG_FILEPATH);
            path.val.lpwstr = const_cast<LPWSTR>(QueryRecord::text(entry[0]));
            const uint32_t before = query.pointerBuffer.count();
            tables.forEach([&](TableAccess& table) {
                table.readRecordsWhereValuesEqual(query.fieldMask, &path, 1, query.pointerBuffer,
                                                  query.recordStorage, kPlaylistExtra);
            });
            if (query.pointerBuffer.count() != before) continue;
            if (pathAt >= 0) fallback[pathAt].val.lpwstr = const_cast<LPWSTR>(QueryRecord::text(entry[0]));
            if (titleAt >= 0) fallback[titleAt].val.lpwstr = const_cast<LPWSTR>(QueryRecord::text(entry[1]));
            void* record = Table::TableEDBPropertyValuesToRecordStruct(
                fallback.data(), static_cast<uint32_t>(fallback.size()), recordSize, query.recordStorage);
            // When the record cannot be built or added, the loop ends and the query returns what
            // it has so far, still as TDDB_OK.
            if (!record || !query.pointerBuffer.appendData(reinterpret_cast<Slot>(record), kPlaylistExtra))
                break;
        }
        return TDDB_OK;
    }
};

// Maps a group type to the song field that holds its names; any type other than the three named
// counts as composer.
uint32_t GroupField(int32_t groupType) {
    switch (groupType) {
        case GROUP_ALBUM:
            return FID_SONG_ALBUM;
        case GROUP_ARTIST:
            return FID_SONG_ARTIST;
        case GROUP_GENRE:
            return FID_SONG_GENRE;
        default:
            return FID_SONG_COMPOSER;
    }
}

}  // namespace

// The base view is given the song table although the names come from the group table, so the field
// checks and the record size in Database::query are worked out from the song field that the caller
// asks for.
View_GroupsOfType::View_GroupsOfType(const ViewContext& context, int32_t groupType)
    : View(context, SongTableSpec()), m_groupType(groupType) {}

bool View_GroupsOfType::checkSortingFields(uint32_t mask) {
    // The mask must be exactly the one song field of this group type; that field together with
    // others is refused.
    if (mask == GroupField(m_groupType)) return true;
    TDDBLog(u"View_GroupsOfType::checkSortingFields(): Error Field ID:%u", mask);
    return false;
}

uint32_t View_GroupsOfType::execute(QueryRecord& query) {
    const TableSpec& groups = GroupTableSpec();
    // The view supplies its own key here, so whatever the caller had put in parameter 0 is
    // replaced.
    query.setIntParameter(0, m_groupType);
    const uint32_t mask = query.fieldMask;
    // The group table knows the name under its own field id, so the mask is swapped for the read
    // and put back afterwards. The caller sees the mask it set and finds the name as the single
    // text it asked for.
    query.fieldMask = FID_GROUP_NAME;
    CEPROPVAL type = KeyValue(groups.getEDBPropertyID(FID_GROUP_TYPE), query.parameters[0]);
    TableAccess table(groups, m_context.volume);
    if (table.openKept(groups.sortSpec(0)))
        table.readRecordsWhereValuesEqual(query.fieldMask, &type, 1, query.pointerBuffer,
                                          query.recordStorage);
    table.close();
    query.fieldMask = mask;
    return TDDB_OK;
}

QueryRecord::~QueryRecord() {
    // Text parameters are the query's own copies and are freed here; for the other kinds a null
    // goes to free, which does nothing.
    for (QueryParameter& parameter : parameters)
        std::free(parameter.kind == QueryParameter::Text ? parameter.text : nullptr);
}

void QueryRecord::setTextParameter(uint32_t index, const char16_t* text) {
    // A null text or an index past the third parameter leaves the query unchanged.
    if (index >= 3 || !text) return;
    const size_t bytes = (u16len(text) + 1) * sizeof(char16_t);
    // The copy is made before the old text is freed, so passing the parameter's present text
    // works, and a failed allocation leaves the old value in place.
    auto* copy = static_cast<char16_t*>(std::malloc(bytes));
    if (!copy) return;
    std::memcpy(copy, text, bytes);
    QueryParameter& parameter = parameters[index];
    if (parameter.kind == QueryParameter::Text) std::free(parameter.text);
    parameter.kind = QueryParameter::Text;
    parameter.text = copy;
}

void QueryRecord::setIntParameter(uint32_t index, int32_t value) {
    if (index >= 3) return;
    QueryParameter& parameter = parameters[index];
    // An earlier text has to be released before the kind changes, since the destructor frees only
    // parameters marked as text.
    if (parameter.kind == QueryParameter::Text) std::free(parameter.text);
    parameter.text = nullptr;
    parameter.kind = QueryParameter::Integer;
    parameter.integer = value;
}

Database::Database() {
    // The order of the lines below defines the view ids, because findView takes entry id - 1. The
    // whole library is 1, the now-playing list 2, the playlists 3, the playlist entries 4 and the
    // lookup by file path 5. A view put in the middle would renumber all that follow, so new ones
    // belong at the end.
    const ViewContext& c = m_context;
    m_views.emplace_back(std::make_unique<View_AllSongs>(c));
    m_views.emplace_back(std::make_unique<View_WholeTable>(c, NowPlayingTableSpec()));
    m_views.emplace_back(std::make_unique<View_WholeTable>(c, PlaylistTableSpec()));
    m_views.emplace_back(std::make_unique<View_WholeTable>(c, PlaylistSongsTableSpec()));
    m_views.emplace_back(
        std::make_unique<View_SongsWhere>(c, std::vector<uint32_t>{FID_SONG_FILEPATH}, CEDB_SORT_UNIQUE));
    // Ids 6 to 9 list the names of artists, albums, genres and composers.
    m_views.emplace_back(std::make_unique<View_GroupsOfType>(c, GROUP_ARTIST));
    m_views.emplace_back(std::make_unique<View_GroupsOfType>(c, GROUP_ALBUM));
    m_views.emplace_back(std::make_unique<View_GroupsOfType>(c, GROUP_GENRE));
    m_views.emplace_back(std::make_unique<View_GroupsOfType>(c, GROUP_COMPOSER));
    // Ids 10 to 13 give the songs of one artist, album, genre or composer, and the line after the
    // loop adds id 14, by song type.
    for (uint32_t key : {FID_SONG_ARTIST, FID_SONG_ALBUM, FID_SONG_GENRE, FID_SONG_COMPOSER})
        m_views.emplace_back(std::make_unique<View_SongsWhere>(c, std::vector<uint32_t>{key}));
    m_views.emplace_back(std::make_unique<View_SongsWhere>(c, std::vector<uint32_t>{FID_SONG_TYPE}, 0,
                                                           static_cast<DWORD>(CEDB_SORT_DESCENDING)));
    // Each pair is the field to list, then the field to match. Ids 15 to 19 start with the albums
    // of an artist and end with the albums of a genre.
    const std::pair<uint32_t, uint32_t> distinct[] = {{FID_SONG_ALBUM, FID_SONG_ARTIST},
                                                      {FID_SONG_ARTIST, FID_SONG_GENRE},
                                                      {FID_SONG_ARTIST, FID_SONG_COMPOSER},
                                                      {FID_SONG_ALBUM, FID_SONG_COMPOSER},
                                                      {FID_SONG_ALBUM, FID_SONG_GENRE}};
    for (const auto& [result, key] : distinct)
        m_views.emplace_back(std::make_unique<View_DistinctWhere>(c, result, std::vector<uint32_t>{key}));
    // Here both fields of a pair are keys: parameter 0 matches the first and parameter 1 the
    // second. Id 20 is an artist's songs on one album.
    const std::pair<uint32_t, uint32_t> pairs[] = {{FID_SONG_ARTIST, FID_SONG_ALBUM},
                                                   {FID_SONG_GENRE, FID_SONG_ARTIST},
                                                   {FID_SONG_GENRE, FID_SONG_ALBUM},
                                                   {FID_SONG_COMPOSER, FID_SONG_ARTIST},
                                                   {FID_SONG_COMPOSER, FID_SONG_ALBUM}};
    for (const auto& [first, second] : pairs)
        m_views.emplace_back(std::make_unique<View_SongsWhere>(c, std::vector<uint32_t>{first, second}));
    // Id 25 lists the albums within a genre and artist, and id 26 gives the songs once the album
    // is chosen as well, taking the same first two parameters.
    m_views.emplace_back(std::make_unique<View_DistinctWhere>(
        c, FID_SONG_ALBUM, std::vector<uint32_t>{FID_SONG_GENRE, FID_SONG_ARTIST}));
    m_views.emplace_back(std::make_unique<View_SongsWhere>(
        c, std::vector<uint32_t>{FID_SONG_GENRE, FID_SONG_ARTIST, FID_SONG_ALBUM}));
    // Ids 27 and 28 both take a playlist's number: the first returns its bare entries, the second
    // the songs behind them.
    m_views.emplace_back(std::make_unique<View_TableWhere>(
        c, PlaylistSongsTableSpec(), std::vector<uint32_t>{FID_PLAYLISTSONGS_PLAYLIST_UID}));
    m_views.emplace_back(std::make_unique<View_PlaylistSongsInfo>(c));
}

Database::~Database() = default;

uint32_t Database::status() {
    return m_volume.isMounted() ? TDDB_OK : TDDB_NOT_READY;
}

bool Database::init() {
    TDDBLog(u"Database::init()");
    const std::u16string path = VolumePath();
    TDDBLog(u"%s", path.c_str());
    // Only the mount decides the result; without it nothing below is tried.
    if (!m_volume.mount(path.c_str())) {
        TDDBLog(u"Failed to mount %s !", path.c_str());
        return false;
    }
    const TableSpec& spec = NowPlayingTableSpec();
    std::vector<CEPROPID> ids;
    // The now-playing table is the only one created here, with the fields and sort orders of its
    // spec, so the others have to be on the volume already.
    for (const FieldSpec& field : spec.fields) ids.push_back(field.propertyId);
    m_volume.createDatabase(spec.name.c_str(), static_cast<uint32_t>(ids.size()), ids.data(),
                            static_cast<uint32_t>(spec.sortOrders.size()), spec.sortOrders.data());
    return true;
}

uint32_t Database::beginTransaction() {
    if (!m_volume.isMounted()) return TDDB_NOT_READY;
    return m_volume.beginTransaction() ? TDDB_OK : TDDB_FAILED;
}

uint32_t Database::endTransaction(bool commit) {
    return m_volume.endTransaction(commit) ? TDDB_OK : TDDB_FAILED;
}

// Resolves only the tables that insert and clearTable may change. The song and group tables are
// not among them, so through this class they can only be read.
const TableSpec* Database::findTableSpec(uint32_t tableId) {
    switch (tableId) {
        case TID_NOWPLAYING:
            return &NowPlayingTableSpec();
        case TID_PLAYLIST:
            return &PlaylistTableSpec();
        case TID_PLAYLISTSONGS:
            return &PlaylistSongsTableSpec();
        default:
            TDDBLog(u"Database::findTableSpec(): Error TABLE_ID:%u", tableId);
            return nullptr;
    }
}

View* Database::findView(uint32_t viewId) {
    // Ids count from 1 and the last valid one equals the number of views: with 28 views, id 28 is
    // the last entry and 29 gives null.
    if (viewId < TID_SONG || viewId > m_views.size()) {
        TDDBLog(u"Database::findView(): Error TABLE_ID:%u", viewId);
        return nullptr;
    }
    return m_views[viewId - 1].get();
}

uint32_t Database::query(QueryRecord& query) {
    // The old result is dropped before any check, so a query that fails leaves a count of 0 and no
    // records. Records from an earlier run of the same query object must not be used after this
    // point.
    query.recordSize = 0;
    query.recordCount = 0;
    query.records = nullptr;
    query.recordStorage.reset(false);
    query.pointerBuffer.clear();
    if (!m_volume.isMounted()) {
        TDDBLog(u"Database::query(): EDB not ready !");
        return TDDB_NOT_READY;
    }
    View* view = findView(query.viewId);
    if (!view) {
        TDDBLog(u"Database::query(): View not found !");
        return TDDB_NOT_FOUND;
    }
    // The view refuses a mask without the fields its sort reads, before any table is opened.
    if (!view->checkSortingFields(query.fieldMask)) {
        TDDBLog(u"No sorting fields in queried fields !");
        return TDDB_NO_SORTING_FIELD;
    }
    // Every asked field must exist in the view's table: a mask of three bits of which the table
    // knows two ends here.
    const uint32_t valid = view->validFieldCount(query.fieldMask);
    if (valid != BitCount(query.fieldMask)) {
        TDDBLog(u"Valid Fields Count = %u/%u", valid, BitCount(query.fieldMask));
        return TDDB_BAD_FIELDS;
    }
    // The views read the storage names as they were when the query began.
    m_queryNames = m_storageNames.copy();
    // Trimming comes before the view opens its tables, so it does not run while this query is
    // reading them.
    m_volume.trimKeptTables();
    query.recordSize = view->recordSize(query.fieldMask);
    const uint32_t result = view->execute(query);
    // The count and the pointer are taken only after the view has finished appending and sorting.
    query.recordCount = query.pointerBuffer.count();
    query.records = query.pointerBuffer.data();
    return result;
}

uint32_t Database::insert(InsertRecord& insert) {
    // Set first so that each early return reports no inserted records.
    insert.insertedCount = 0;
    const TableSpec* spec = findTableSpec(insert.tableId);
    if (!spec) {
        TDDBLog(u"Database::insert(): Error table id !");
        return TDDB_NOT_FOUND;
    }
    TableAccess table(*spec, &m_volume);
    bool inserted = false;
    // Changes use an opening of their own without a sort order, closed again at once, where the
    // views go through openKept.
    if (table.open(nullptr)) {
        inserted =
            table.insertRecords(insert.fieldMask, insert.recordCount, insert.records, insert.insertedCount);
        table.close();
    }
    return inserted ? TDDB_OK : TDDB_FAILED;
}

uint32_t Database::clearTable(uint32_t tableId) {
    if (!m_volume.isMounted()) {
        TDDBLog(u"Database::clearTable(): EDB not ready !");
        return TDDB_NOT_READY;
    }
    const TableSpec* spec = findTableSpec(tableId);
    if (!spec) {
        TDDBLog(u"Error Table ID:%u", tableId);
        return TDDB_NOT_FOUND;
    }
    TableAccess table(*spec, &m_volume);
    bool cleared = false;
    if (table.open(nullptr)) {
        cleared = table.clearRecords();
        table.close();
    }
    return cleared ? TDDB_OK : TDDB_FAILED;
}

SongTables& SongTables::Instance() {
    // The first call builds the object, which also registers for storage changes; later calls
    // return the same one.
    static SongTables tables;
    return tables;
}

SongTables::SongTables() {
    registerRegistryNotify();
}

SongTables::~SongTables() {
    // The notification is closed first because its callback writes into the storage names of this
    // object, which must not go while it can still fire.
    if (m_notification) RegistryCloseNotification(m_notification);
    m_notification = nullptr;
    if (volume().isMounted()) volume().unmount();
}

void SongTables::registerRegistryNotify() {
    StorageNames names;
    // Starts from the device storage alone, so queries have one storage to read even if the
    // registry value is missing or unreadable.
    std::memcpy(names.names[0], tv::kDeviceStorage, sizeof tv::kDeviceStorage);
    names.count = 1;
    m_storageNames.assign(names);
    // Closing an earlier notification lets this be called again without leaving two active.
    if (m_notification) RegistryCloseNotification(m_notification);
    m_notification = nullptr;
    const HRESULT result =
        RegistryNotifyCallback(HKEY_LOCAL_MACHINE, tv::kInformationKey, tv::kStorageCardsValue,
                               &SongTables::CallBack_ModifyStorageNames,
                               reinterpret_cast<DWORD_PTR>(&m_storageNames), nullptr, &m_notification);
    if (FAILED(result)) {
        TDDBLog(u"SongTables::registerRegistryNotify(): RegistryNotifyCallback Failed:%u",
                static_cast<uint32_t>(result));
        m_notification = nullptr;
    }
    // The value is read once by hand after registering and not before: a change that falls between
    // the two steps still reaches the callback. The call is made even when registering failed, so
    // the names are at least right at the start.
    CallBack_ModifyStorageNames(m_notification, reinterpret_cast<DWORD_PTR>(&m_storageNames), nullptr, 0);
}

void SongTables::CallBack_ModifyStorageNames(HREGNOTIFY, DWORD_PTR userData, const BYTE* data, UINT size) {
    TDDBLog(u"SongTables::CallBack_ModifyStorageNames()");
    auto* block = reinterpret_cast<StorageNameBlock*>(userData);
    std::u16string text;
    // A notification that brings the new value is used directly; without data, as in the first
    // call by hand, the value is read from the registry.
    if (data && size >= 2) {
        // Whole units only: 7 bytes give 3 units.
        text.resize(size / 2);
        std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
    } else {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, tv::kInformationKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            TDDBLog(u"SongTables::CallBack_ModifyStorageNames(): Failed to open registry key !");
            return;
        }
        char16_t buffer[256];
        DWORD type = REG_NONE;
        DWORD bytes = sizeof buffer;
        const LONG result = RegQueryValueEx(key, tv::kStorageCardsValue, nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer), &bytes);
        RegCloseKey(key);
        // A value that does not fit the 256 units makes the query fail, and the names then stay as
        // they were. The test for 2 bytes keeps the length below from going under zero.
        if (result != ERROR_SUCCESS || type != REG_SZ || bytes < 2) {
            TDDBLog(u"SongTables::CallBack_ModifyStorageNames(): Failed to query registry value !");
            return;
        }
        // The terminator is left out: 10 bytes give 4 units of text.
        text.assign(buffer, bytes / 2 - 1);
    }
    // An empty value does not clear the list; the names in use are kept.
    if (text.empty() || text[0] == 0) {
        TDDBLog(u"SongTables::CallBack_ModifyStorageNames(): Failed to get registry value !");
        return;
    }
    // Parsing works on a copy that is put back in one step, so a query copying the names meanwhile
    // gets the old list or the new one, not a half-parsed one.
    StorageNames names = block->copy();
    ParseStorageNames(text.data(), text.size(), names);
    block->assign(names);
}

}  // namespace Veltra::Services::Tunedeck
