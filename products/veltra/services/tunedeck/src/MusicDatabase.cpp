/*
 * Runs queries against the song library and keeps what they return: a current song list with its
 * shuffle positions, a list of group names and a tree of groups. Select and SelectPlayingList
 * replace the song list, SelectGroup the names and SelectTreeGroup the tree; the GetCur getters
 * then hand out what the last such call left. SetPlayingList writes the current list to the
 * now-playing table in the layout SelectPlayingList reads back. GetCurAlbumArtList cuts the list
 * into runs of equal art, and GetAlbumArtIndex and CheckGroupMusics answer from those runs, so it
 * has to be called before them.
 */
#include "veltra/services/tunedeck/MusicDatabase.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <stdexcept>

#include "platform/crt.h"
#include "platform/device.h"
#include "veltra/services/tunedeck/LibraryDatabase.h"

namespace Veltra::Services::Tunedeck {

namespace {

namespace td = Services::Tunedeck;
using td::QueryRecord;
using td::Slot;

// Every song field but the type.
constexpr uint32_t kSongMask = td::FID_SONG_FILEPATH | td::FID_SONG_ALBUM | td::FID_SONG_TITLE |
                               td::FID_SONG_ARTIST | td::FID_SONG_GENRE | td::FID_SONG_COMPOSER |
                               td::FID_SONG_STATUS | td::FID_SONG_TRACK_INDEX | td::FID_SONG_ALBUM_ART;
// Lacks just bit 0x02 of the write mask. Slots are worked out per mask, so a slot found for one
// mask must not be used on records of the other.
constexpr uint32_t kNowPlayingReadMask = 0xFC;
constexpr uint32_t kNowPlayingWriteMask = 0xFE;
constexpr uint32_t kPlaylistMask =
    td::FID_PLAYLIST_NAME | td::FID_PLAYLIST_TYPE | td::FID_PLAYLIST_UID | td::FID_PLAYLIST_PL_FILEPATH;
// In UTF-16 units. SetUnknownTexts cuts longer texts to this length instead of refusing them.
constexpr size_t kUnknownTextLimit = 259;
const char kParameterError[] = "parameter error.";

// The slot of a field in records of the mask.
uint32_t SlotOf(const td::TableSpec& spec, uint32_t mask, uint32_t field) {
    // fieldOffset counts bytes while records are indexed by slot: with 8-byte slots, offset 16 is
    // slot 2.
    return spec.fieldOffset(mask, field) / static_cast<uint32_t>(sizeof(Slot));
}

BString TextAt(const Slot* record, uint32_t slot) {
    return BString(QueryRecord::text(record[slot]));
}

// Where the fields that songs and the now-playing list share stand in a
// record. The now-playing list keeps the album in field 3 and the title in
// field 4, crossed the same way when it is written and read.
struct SongSlots {
    uint32_t path, album, title, artist, art;
};

SongSlots SongSlotsOf(uint32_t mask) {
    const td::TableSpec& spec = td::SongTableSpec();
    return {SlotOf(spec, mask, td::FID_SONG_FILEPATH), SlotOf(spec, mask, td::FID_SONG_ALBUM),
            SlotOf(spec, mask, td::FID_SONG_TITLE), SlotOf(spec, mask, td::FID_SONG_ARTIST),
            SlotOf(spec, mask, td::FID_SONG_ALBUM_ART)};
}

// The initialiser follows the member order of SongSlots, so FID_NOWPLAYING_TITLE lands in album
// and FID_NOWPLAYING_ALBUM in title. Straightening the pair would make lists already stored read
// back with the two swapped.
SongSlots NowPlayingSlotsOf(uint32_t mask) {
    const td::TableSpec& spec = td::NowPlayingTableSpec();
    return {SlotOf(spec, mask, td::FID_NOWPLAYING_FILEPATH), SlotOf(spec, mask, td::FID_NOWPLAYING_TITLE),
            SlotOf(spec, mask, td::FID_NOWPLAYING_ALBUM), SlotOf(spec, mask, td::FID_NOWPLAYING_ARTIST),
            SlotOf(spec, mask, td::FID_NOWPLAYING_ALBUM_ART)};
}

// Sets just the five texts both tables share. QuerySongs adds genre, composer and state itself,
// while songs loaded by SelectPlayingList keep the defaults of MusicInfo for them.
std::shared_ptr<MusicInfo> SongFrom(const Slot* record, const SongSlots& at) {
    auto song = std::make_shared<MusicInfo>();
    song->SetArtPath(TextAt(record, at.art));
    song->SetArtist(TextAt(record, at.artist));
    song->SetTitle(TextAt(record, at.title));
    song->SetAlbum(TextAt(record, at.album));
    song->SetFilePath(TextAt(record, at.path));
    return song;
}

// Fills the query's parameters from the conditions the view takes; false
// when the conditions do not fit it.
bool SetSongParameters(int viewId, const MusicWhereConditions* conditions, QueryRecord& query) {
    const size_t count = conditions ? conditions->GetCount() : 0;
    // Uses conditions without a null check, so it may run only after a test for a count above 0,
    // which a null pointer cannot pass. It gives false when the condition at the index is an
    // integer.
    auto text = [&](size_t index) {
        const BString* value = conditions->GetText(index);
        if (value) query.setTextParameter(static_cast<uint32_t>(index), *value);
        return value != nullptr;
    };
    switch (viewId) {
        case td::VID_SONG_OF_FILEPATH:
        case td::VID_SONGS_OF_ARTIST:
        case td::VID_SONGS_OF_ALBUM:
        case td::VID_SONGS_OF_GENRE:
        case td::VID_SONGS_OF_COMPOSER:
            return count == 1 && text(0);
        // Whatever conditions came along are ignored here; the parameter is fixed to music.
        case td::VID_SONGS_OF_TYPE:
            query.setIntParameter(0, td::SONG_TYPE_MUSIC);
            return true;
        case td::VID_SONGS_OF_ARTIST_ALBUM:
        case td::VID_SONGS_OF_GENRE_ARTIST:
        case td::VID_SONGS_OF_GENRE_ALBUM:
        case td::VID_SONGS_OF_COMPOSER_ARTIST:
        case td::VID_SONGS_OF_COMPOSER_ALBUM:
            return count == 2 && text(0) && text(1);
        // The view takes a number, but callers hold the key form, so "ID12" is bound as 12.
        case td::VID_SONGS_INFO_OF_PLAYLIST: {
            const BString* key = count == 1 ? conditions->GetText(0) : nullptr;
            if (key) query.setIntParameter(0, PlaylistNumberFromKey(*key));
            return key != nullptr;
        }
        // The remaining views get no parameters, and conditions given for them are ignored without
        // an error.
        default:
            return true;
    }
}

// The records' first field is a text, so it can be read as a name.
bool FirstFieldIsText(td::Database& library, int viewId, uint32_t mask) {
    const td::View* view = library.findView(static_cast<uint32_t>(viewId));
    if (!view) return false;
    // The first field in the view's order that the mask selects decides, as that is the one
    // QueryNames reads from slot 0. A mask that selects none of them counts as not text.
    for (const td::FieldSpec& field : view->spec().fields) {
        if (mask & field.externalId) return TypeFromPropID(field.propertyId) == CEVT_LPWSTR;
    }
    return false;
}

// With n values, all within 0 to n-1 and none seen twice, each position must occur exactly once.
// {2,0,1} passes; {0,2} fails on the range and {0,0} on the repeat. An empty list passes.
bool IsPermutation(const std::vector<int32_t>& positions) {
    std::vector<bool> seen(positions.size());
    for (int32_t position : positions) {
        if (position < 0 || static_cast<size_t>(position) >= positions.size() || seen[position]) return false;
        seen[position] = true;
    }
    return true;
}

std::vector<int32_t> InOrder(size_t count) {
    std::vector<int32_t> positions(count);
    std::iota(positions.begin(), positions.end(), 0);
    return positions;
}

template <class T>
QueryResultPtr<T> NewResult(typename MusicQueryResult<T>::Items items = {}) {
    return QueryResultPtr<T>(new MusicQueryResult<T>(std::move(items)));
}

// The now-playing list's clear and insert as one unit of work: a failure,
// or the process ending, anywhere in them leaves the list that was there.
// Without a mounted volume the clear reports it, as it always did.
class ListWrite {
public:
    // There are three outcomes: TDDB_OK opens the unit of work, TDDB_FAILED makes failed() true,
    // and any other code sets neither flag, so the caller goes on to the clear and gets its error
    // from there.
    explicit ListWrite(td::Database& library) : m_library(library) {
        const uint32_t begun = library.beginTransaction();
        m_open = begun == td::TDDB_OK;
        m_failed = begun == td::TDDB_FAILED;
    }
    // Rolls back on each way out that did not reach commit(), which is what lets SetPlayingList
    // simply return when a step fails.
    ~ListWrite() {
        if (m_open) m_library.endTransaction(false);
    }
    ListWrite(const ListWrite&) = delete;
    ListWrite& operator=(const ListWrite&) = delete;

    bool failed() const { return m_failed; }
    bool commit() {
        // No unit of work was opened, so there is nothing to end and the writes already stand.
        if (!m_open) return true;
        // Cleared before the end call so that the destructor does not end the same transaction
        // again, even when the commit fails.
        m_open = false;
        return m_library.endTransaction(true) == td::TDDB_OK;
    }

private:
    td::Database& m_library;
    bool m_open = false;
    bool m_failed = false;
};

// The text, when it is set, names what the music program stores for a
// missing name.
bool IsUnknown(const std::u16string& unknown, const char16_t* name) {
    // Without the test for an unset text, a record whose name is empty would compare equal to it
    // and be taken for the unknown one.
    return !unknown.empty() && u16icmp(name, unknown.c_str()) == 0;
}

}  // namespace

// The parent is a plain pointer and does not keep the node above alive; ownership runs downward,
// through the shared pointers in each node's children.
MusicTreeInfo::MusicTreeInfo(int32_t fold, int32_t level, int32_t type, const BString& title,
                             MusicTreeInfo* parent)
    : m_Fold(fold), m_Level(level), m_Type(type), m_Title(title), m_Parent(parent) {}

void MusicTreeInfo::SetTitle(const BString& value) {
    if (!(m_Title == value)) m_Title = value;
}

// Null means either that the index is past the end or that the condition there is an integer;
// callers treat both as conditions that do not fit.
const BString* MusicWhereConditions::GetText(size_t index) const {
    return index < m_Conditions.size() ? std::get_if<BString>(&m_Conditions[index]) : nullptr;
}

const int32_t* MusicWhereConditions::GetInteger(size_t index) const {
    return index < m_Conditions.size() ? std::get_if<int32_t>(&m_Conditions[index]) : nullptr;
}

// Skips the first two characters without looking at what they are, then reads white space, one
// optional sign and digits up to the first other character. "ID42" gives 42 and "ID-7x" gives -7;
// a null key, one shorter than two characters or one without digits gives 0.
int32_t PlaylistNumberFromKey(const char16_t* key) {
    if (!key || !key[0] || !key[1]) return 0;
    const char16_t* at = key + 2;
    while (u16isspace(*at)) ++at;
    const bool negative = *at == u'-';
    if (*at == u'-' || *at == u'+') ++at;
    int64_t value = 0;
    for (; *at >= u'0' && *at <= u'9'; ++at) {
        // Capping at each digit keeps a long run of digits from overflowing the 64-bit value. The
        // cap is one above INT32_MAX so that "ID-2147483648" still reaches INT32_MIN; the clamp
        // below brings the positive case down to 2147483647.
        value = std::min<int64_t>(value * 10 + (*at - u'0'), int64_t{INT32_MAX} + 1);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

MusicDatabase::MusicDatabase() = default;

// Initialises again on each call while the status is not OK, so a library that could not be opened
// earlier gets another try. The outcome is not reported here; callers learn it from their own
// query.
td::Database& MusicDatabase::Library() {
    td::Database& library = td::SongTables::Instance();
    if (library.status() != td::TDDB_OK) library.init();
    return library;
}

void MusicDatabase::SetUnknownTexts(const UnknownTexts& texts) {
    // The texts are cut in a private copy, so the lock is held only for the final move.
    UnknownTexts cut = texts;
    for (std::u16string* text : {&cut.artist, &cut.album, &cut.genre, &cut.composer}) {
        if (text->size() > kUnknownTextLimit) text->resize(kUnknownTextLimit);
    }
    std::lock_guard<std::mutex> lock(m_UnknownLock);
    m_Unknown = std::move(cut);
}

// Returns a copy, so callers can keep pointers into the texts while another thread sets new ones.
MusicDatabase::UnknownTexts MusicDatabase::GetUnknownTexts() const {
    std::lock_guard<std::mutex> lock(m_UnknownLock);
    return m_Unknown;
}

// Appends to songs and leaves it untouched when the query fails. The query must have been built
// with kSongMask, because the slots are worked out for that mask.
bool MusicDatabase::QuerySongs(QueryRecord& query, Songs& songs) {
    if (Library().query(query) != td::TDDB_OK) return false;
    const td::TableSpec& spec = td::SongTableSpec();
    const SongSlots at = SongSlotsOf(kSongMask);
    const uint32_t genre = SlotOf(spec, kSongMask, td::FID_SONG_GENRE);
    const uint32_t composer = SlotOf(spec, kSongMask, td::FID_SONG_COMPOSER);
    const uint32_t status = SlotOf(spec, kSongMask, td::FID_SONG_STATUS);
    songs.reserve(query.recordCount);
    for (uint32_t i = 0; i < query.recordCount; ++i) {
        const Slot* record = query.record(i);
        std::shared_ptr<MusicInfo> song = SongFrom(record, at);
        song->SetGenre(TextAt(record, genre));
        song->SetComposer(TextAt(record, composer));
        song->SetState(QueryRecord::integer(record[status]));
        songs.push_back(std::move(song));
    }
    return true;
}

// Both vectors must have the same length and positions must be a permutation of 0 to n-1, because
// other methods index one by the other without checks. The album art runs are not recut here.
void MusicDatabase::SetCurrentList(Songs songs, std::vector<int32_t> positions) {
    m_CurrentList = std::move(songs);
    m_ShufflePositions = std::move(positions);
}

// Throws when the conditions do not fit the view and returns false when the query fails. The
// current list is replaced only after both have succeeded, so the earlier one survives either
// failure.
bool MusicDatabase::Select(int viewId, const MusicWhereConditions* conditions) {
    QueryRecord query(static_cast<uint32_t>(viewId), kSongMask);
    if (!SetSongParameters(viewId, conditions, query)) throw std::runtime_error(kParameterError);
    Songs songs;
    if (!QuerySongs(query, songs)) return false;
    // Taken before the call, since the order in which arguments are evaluated is not fixed and
    // InOrder could otherwise see a list already moved from.
    const size_t count = songs.size();
    SetCurrentList(std::move(songs), InOrder(count));
    return true;
}

// Unlike Select, this leaves the current list alone and does not throw for unfit conditions: those
// and a failed query both give an empty result.
QueryResultPtr<MusicInfo> MusicDatabase::GetList(int viewId, const MusicWhereConditions* conditions) {
    QueryRecord query(static_cast<uint32_t>(viewId), kSongMask);
    Songs songs;
    if (SetSongParameters(viewId, conditions, query) && !QuerySongs(query, songs)) songs.clear();
    return NewResult<MusicInfo>(std::move(songs));
}

// Reads the first field of each record as a name, holding back those that match excluded and
// reporting through met that there were some. Callers then append the unknown text once, at the
// end: "A", "Unknown", "Z" becomes "A", "Z", "Unknown". A null excluded holds nothing back, and on
// false both outputs keep their values.
bool MusicDatabase::QueryNames(int viewId, int fieldMask, const char16_t* parameter,
                               const std::u16string* excluded, std::vector<BString>& names, bool& met) {
    td::Database& library = Library();
    QueryRecord query(static_cast<uint32_t>(viewId), static_cast<uint32_t>(fieldMask));
    query.setTextParameter(0, parameter);
    // The type check must come before the loop, because reading an integer slot as text would use
    // a number as a pointer.
    if (library.query(query) != td::TDDB_OK ||
        !FirstFieldIsText(library, viewId, static_cast<uint32_t>(fieldMask)))
        return false;
    names.clear();
    met = false;
    for (uint32_t i = 0; i < query.recordCount; ++i) {
        const char16_t* name = QueryRecord::text(query.record(i)[0]);
        if (excluded && IsUnknown(*excluded, name)) {
            met = true;
            continue;
        }
        names.emplace_back(name);
    }
    return true;
}

bool MusicDatabase::SelectGroup(int viewId, int fieldMask, const MusicWhereConditions* conditions) {
    const size_t count = conditions ? conditions->GetCount() : 0;
    const BString* parameter = nullptr;
    // The range test relies on the numbering of the view ids: whatever view falls between these
    // two must be given exactly one text condition, or the call throws.
    if (viewId >= static_cast<int>(td::VID_ALBUMS_OF_ARTIST) &&
        viewId <= static_cast<int>(td::VID_ALBUMS_OF_GENRE)) {
        parameter = count == 1 ? conditions->GetText(0) : nullptr;
        if (!parameter) throw std::runtime_error(kParameterError);
    }
    // excluded points into this copy, so it has to live until the last use of excluded below.
    const UnknownTexts unknown = GetUnknownTexts();
    const std::u16string* excluded = nullptr;
    switch (viewId) {
        case td::VID_ARTISTS:
        case td::VID_ARTISTS_OF_GENRE:
        case td::VID_ARTISTS_OF_COMPOSER:
            excluded = &unknown.artist;
            break;
        case td::VID_ALBUMS:
        case td::VID_ALBUMS_OF_ARTIST:
        case td::VID_ALBUMS_OF_COMPOSER:
        case td::VID_ALBUMS_OF_GENRE:
            excluded = &unknown.album;
            break;
        case td::VID_GENRES:
            excluded = &unknown.genre;
            break;
        case td::VID_COMPOSERS:
            excluded = &unknown.composer;
            break;
        default:
            break;
    }
    std::vector<BString> names;
    bool met = false;
    if (!QueryNames(viewId, fieldMask, parameter ? static_cast<const char16_t*>(*parameter) : nullptr,
                    excluded, names, met))
        return false;
    // met can be true only when excluded was set, so the pointer is valid here. The name is added
    // in the spelling of the unknown text, not the one the records had.
    if (met) names.emplace_back(excluded->c_str());
    m_GroupList = std::move(names);
    return true;
}

// Without a parent this rebuilds the top level; with one it toggles that node between folded and
// unfolded. Condition 0 must be the integer id of the grouping view, and condition 1, needed to
// fill a level 1 node, the text to look up. False means the arguments do not fit, not that a query
// failed.
bool MusicDatabase::SelectTreeGroup(int viewId, int fieldMask, const MusicWhereConditions* conditions,
                                    MusicTreeInfo* parent) {
    const int32_t* groupView = conditions ? conditions->GetInteger(0) : nullptr;
    if (!groupView) return false;
    if (!parent) {
        // Emptied before the query runs, so a failed query leaves an empty tree and the call still
        // returns true.
        m_TreeRoots.clear();
        const UnknownTexts unknown = GetUnknownTexts();
        const std::u16string* excluded = viewId == td::VID_ARTISTS     ? &unknown.artist
                                         : viewId == td::VID_GENRES    ? &unknown.genre
                                         : viewId == td::VID_COMPOSERS ? &unknown.composer
                                                                       : nullptr;
        std::vector<BString> names;
        bool met = false;
        if (!QueryNames(viewId, fieldMask, nullptr, excluded, names, met)) return true;
        if (met) names.emplace_back(excluded->c_str());
        for (const BString& name : names)
            m_TreeRoots.push_back(
                std::make_shared<MusicTreeInfo>(FOLD_COLLAPSED, 0, TYPE_NONE, name, nullptr));
        return true;
    }
    if (parent->GetLevel() != 0 && parent->GetLevel() != 1) return false;
    const bool readsGroup = parent->GetLevel() == 1 && conditions->GetCount() == 2;
    // Checked before the fold state is touched, so a refused call leaves the node as it was.
    if (readsGroup && !conditions->GetText(1)) return false;
    // Folding drops the children, so the next unfolding queries them anew.
    if (parent->GetFold() == FOLD_EXPANDED) {
        parent->SetFold(FOLD_COLLAPSED);
        parent->GetChildren().clear();
        return true;
    }
    // Leaf nodes carry FOLD_NONE; asking to toggle one changes nothing and counts as success.
    if (parent->GetFold() != FOLD_COLLAPSED) return true;
    parent->SetFold(FOLD_EXPANDED);
    parent->GetChildren().clear();
    if (parent->GetLevel() == 0) {
        ExpandTopNode(*parent, *groupView);
    } else if (readsGroup) {
        ExpandGroupNode(*parent, viewId, fieldMask, *conditions->GetText(1));
    }
    return true;
}

// Fills a top node with "AllSongs", then "Albums" unless the grouping is by artist, then the names
// found: the albums of an artist, or the artists of a genre or composer. If the query fails, the
// fixed entries remain.
void MusicDatabase::ExpandTopNode(MusicTreeInfo& node, int32_t groupView) {
    MusicTreeInfo::Children& children = node.GetChildren();
    children.push_back(
        std::make_shared<MusicTreeInfo>(FOLD_NONE, 1, TYPE_ALLSONGS, BString(u"AllSongs"), &node));
    if (groupView != td::VID_ARTISTS)
        children.push_back(
            std::make_shared<MusicTreeInfo>(FOLD_COLLAPSED, 1, TYPE_ALBUM, BString(u"Albums"), &node));
    const UnknownTexts unknown = GetUnknownTexts();
    int view = td::VID_ALBUMS_OF_ARTIST;
    int mask = td::FID_SONG_ARTIST;
    int32_t type = TYPE_ALBUM;
    const std::u16string* excluded = &unknown.album;
    if (groupView == td::VID_ARTISTS) {
        mask = td::FID_SONG_ALBUM;
    } else if (groupView == td::VID_GENRES || groupView == td::VID_COMPOSERS) {
        view = groupView == td::VID_GENRES ? td::VID_ARTISTS_OF_GENRE : td::VID_ARTISTS_OF_COMPOSER;
        type = TYPE_ARTIST;
        excluded = &unknown.artist;
    }
    std::vector<BString> names;
    bool met = false;
    // The node's own title is the lookup text, so it must hold the name as the library stores it.
    if (!QueryNames(view, mask, node.GetTitle(), excluded, names, met)) return;
    if (met) names.emplace_back(excluded->c_str());
    for (const BString& name : names)
        children.push_back(std::make_shared<MusicTreeInfo>(FOLD_NONE, 1, type, name, &node));
}

// The lookup text comes from the caller because this node's title is the fixed word "Albums", not
// the genre or composer above it. The children take the node's type and are leaves at level 2.
void MusicDatabase::ExpandGroupNode(MusicTreeInfo& node, int viewId, int fieldMask, const BString& group) {
    const UnknownTexts unknown = GetUnknownTexts();
    std::vector<BString> names;
    bool met = false;
    if (!QueryNames(viewId, fieldMask, group, &unknown.album, names, met)) return;
    if (met) names.emplace_back(unknown.album.c_str());
    for (const BString& name : names)
        node.GetChildren().push_back(
            std::make_shared<MusicTreeInfo>(FOLD_NONE, 2, node.GetType(), name, &node));
}

// Lists the visible rows from top to bottom, each node before its children. An unfolded root with
// "AllSongs" and an unfolded "Albums" holding two names gives five rows. The rows are the tree's
// own nodes, not copies, so a row can be passed back to SelectTreeGroup as the parent.
QueryResultPtr<MusicTreeInfo> MusicDatabase::GetCurTreeGroupList() {
    MusicQueryResult<MusicTreeInfo>::Items visible;
    for (const auto& root : m_TreeRoots) {
        visible.push_back(root);
        if (root->GetFold() != FOLD_EXPANDED) continue;
        for (const auto& child : root->GetChildren()) {
            visible.push_back(child);
            if (child->GetFold() != FOLD_EXPANDED) continue;
            visible.insert(visible.end(), child->GetChildren().begin(), child->GetChildren().end());
        }
    }
    return NewResult<MusicTreeInfo>(std::move(visible));
}

bool MusicDatabase::SelectPlayingList() {
    QueryRecord query(td::TID_NOWPLAYING, kNowPlayingReadMask);
    if (Library().query(query) != td::TDDB_OK) return false;
    const SongSlots at = NowPlayingSlotsOf(kNowPlayingReadMask);
    const uint32_t shuffle =
        SlotOf(td::NowPlayingTableSpec(), kNowPlayingReadMask, td::FID_NOWPLAYING_SHUFFLE_INDEX);
    Songs songs;
    std::vector<int32_t> positions;
    for (uint32_t i = 0; i < query.recordCount; ++i) {
        const Slot* record = query.record(i);
        songs.push_back(SongFrom(record, at));
        positions.push_back(QueryRecord::integer(record[shuffle]));
    }
    // A list cut short by a failed write keeps positions of songs it lost:
    // the order is rebuilt rather than pointing past the list.
    if (!IsPermutation(positions)) positions = InOrder(songs.size());
    m_NowPlayingCount = static_cast<int32_t>(query.recordCount);
    SetCurrentList(std::move(songs), std::move(positions));
    return true;
}

// Lays the current list out as one array of records and puts it in place of the stored list. An
// empty list is refused before anything is cleared.
bool MusicDatabase::SetPlayingList() {
    if (m_CurrentList.empty()) return false;
    const td::TableSpec& spec = td::NowPlayingTableSpec();
    const uint32_t width = spec.recordSize(kNowPlayingWriteMask) / static_cast<uint32_t>(sizeof(Slot));
    const uint32_t index = SlotOf(spec, kNowPlayingWriteMask, td::FID_NOWPLAYING_INDEX);
    const uint32_t shuffle = SlotOf(spec, kNowPlayingWriteMask, td::FID_NOWPLAYING_SHUFFLE_INDEX);
    const SongSlots at = NowPlayingSlotsOf(kNowPlayingWriteMask);
    auto text = [](const BString& value) {
        // The slot holds the address of the song's own text, not a copy, so the current list must
        // stay unchanged until the insert has returned.
        return reinterpret_cast<Slot>(static_cast<const char16_t*>(value));
    };
    auto integer = [](int32_t value) { return static_cast<Slot>(static_cast<intptr_t>(value)); };
    // Record i starts at slot i * width, so with a width of 7 song 2 starts at slot 14.
    std::vector<Slot> slots(m_CurrentList.size() * width);
    for (size_t i = 0; i < m_CurrentList.size(); ++i) {
        const MusicInfo& song = *m_CurrentList[i];
        Slot* record = &slots[i * width];
        record[index] = integer(static_cast<int32_t>(i));
        record[at.path] = text(song.GetFilePath());
        record[shuffle] = integer(m_ShufflePositions[i]);
        record[at.album] = text(song.GetAlbum());
        record[at.title] = text(song.GetTitle());
        record[at.artist] = text(song.GetArtist());
        record[at.art] = text(song.GetArtPath());
    }
    td::Database& library = Library();
    ListWrite write(library);
    // A begin that failed is tested first, so the table is not cleared when there is nothing to
    // roll back to.
    if (write.failed() || library.clearTable(td::TID_NOWPLAYING) != td::TDDB_OK) return false;
    td::InsertRecord insert{td::TID_NOWPLAYING, kNowPlayingWriteMask,
                            static_cast<uint32_t>(m_CurrentList.size()), slots.data(), 0};
    // The commit runs only after a successful insert; otherwise the destructor of write restores
    // the old list.
    return library.insert(insert) == td::TDDB_OK && write.commit();
}

int32_t MusicDatabase::PlayPosition(size_t song) const {
    return m_Shuffle ? m_ShufflePositions[song] : static_cast<int32_t>(song);
}

// Turns "position of each song" into "song at each position". Positions {2,0,1} mean that song 0
// plays third, and the result is {1,2,0}. This needs a permutation: a position out of range would
// write past the vector.
std::vector<size_t> MusicDatabase::SongsByPlayPosition() const {
    std::vector<size_t> songs(m_CurrentList.size());
    for (size_t i = 0; i < songs.size(); ++i) songs[static_cast<size_t>(PlayPosition(i))] = i;
    return songs;
}

// Swaps count / 2 random pairs of positions, then gives the song at index position 0 so that it
// comes first, and stores the list. Swapping keeps the positions a permutation. Lists of one or
// two songs are left as they are and not written.
bool MusicDatabase::ShuffleNowPlayingList(int index) {
    const int count = GetListCount();
    if (index < 0 || index >= count) return false;
    if (count < 3) return true;
    for (int swaps = count / 2; swaps > 0;) {
        const int a = std::rand() % count;
        const int b = std::rand() % count;
        // A draw of the same song twice is repeated without being counted, so the full number of
        // real swaps is made.
        if (a == b) continue;
        std::swap(m_ShufflePositions[a], m_ShufflePositions[b]);
        --swaps;
    }
    const auto first = std::find(m_ShufflePositions.begin(), m_ShufflePositions.end(), 0);
    // Exchanging keeps each position in use once: {2,0,1} with index 2 becomes {2,1,0}.
    std::swap(*first, m_ShufflePositions[index]);
    return SetPlayingList();
}

// Changes the positions in memory only; the stored list is not rewritten here.
void MusicDatabase::ResetShufflePositions() {
    for (size_t i = 0; i < m_ShufflePositions.size(); ++i) m_ShufflePositions[i] = static_cast<int32_t>(i);
}

// Gives the stored shuffle position even while shuffle is off, unlike PlayPosition.
int MusicDatabase::GetIndexForShuffle(int index) {
    if (index < 0 || index >= GetListCount()) return -1;
    return m_ShufflePositions[index];
}

// Walks the songs in play order and starts a new run wherever the art path changes, returning the
// first song of each run. Art A, A, B, A gives runs 0-1, 2-2 and 3-3 and three songs: art that
// comes back later opens another run. Entry n of the result belongs to run n.
QueryResultPtr<MusicInfo> MusicDatabase::GetCurAlbumArtList() {
    if (m_CurrentList.empty()) return NewResult<MusicInfo>();
    const std::vector<size_t> songs = SongsByPlayPosition();
    m_AlbumArtRuns.clear();
    MusicQueryResult<MusicInfo>::Items firsts{m_CurrentList[songs[0]]};
    BString art = firsts.back()->GetArtPath();
    int32_t start = 0;
    for (size_t p = 0; p < songs.size(); ++p) {
        const std::shared_ptr<MusicInfo>& song = m_CurrentList[songs[p]];
        if (song->GetArtPath() == art) continue;
        firsts.push_back(song);
        art = song->GetArtPath();
        m_AlbumArtRuns.push_back({start, static_cast<int32_t>(p) - 1});
        start = static_cast<int32_t>(p);
    }
    // The loop closes a run only when the next one starts, so the last is closed here.
    m_AlbumArtRuns.push_back({start, static_cast<int32_t>(songs.size()) - 1});
    return NewResult<MusicInfo>(std::move(firsts));
}

int MusicDatabase::GetAlbumArtIndex(int index) {
    if (index < 0 || index >= GetListCount()) return -1;
    // Runs are stored in play positions, so the list index has to be converted before the
    // comparison.
    const int32_t position = PlayPosition(static_cast<size_t>(index));
    for (size_t run = 0; run < m_AlbumArtRuns.size(); ++run) {
        if (m_AlbumArtRuns[run].first <= position && position <= m_AlbumArtRuns[run].last)
            return static_cast<int>(run);
    }
    return -1;
}

// True when at least one file of the run is present. Positions beyond the present list are passed
// over, so a run lying wholly past its end gives false.
bool MusicDatabase::CheckGroupMusics(int run) {
    if (run < 0 || static_cast<size_t>(run) >= m_AlbumArtRuns.size()) return false;
    // The runs may have been cut from an earlier, longer list.
    const std::vector<size_t> songs = SongsByPlayPosition();
    bool exists = false;
    for (int32_t p = m_AlbumArtRuns[run].first; p <= m_AlbumArtRuns[run].last; ++p) {
        if (p < 0 || static_cast<size_t>(p) >= songs.size()) continue;
        if (GetFileAttributes(m_CurrentList[songs[p]]->GetFilePath()) != INVALID_FILE_ATTRIBUTES)
            exists = true;
    }
    return exists;
}

// The result gets its own copy of the vector but shares the songs, so a later Select does not
// disturb a result already handed out.
QueryResultPtr<MusicInfo> MusicDatabase::GetCurMusicList() {
    return NewResult<MusicInfo>(m_CurrentList);
}

QueryResultPtr<MusicInfo> MusicDatabase::GetCurGroupList() {
    MusicQueryResult<MusicInfo>::Items groups;
    for (const BString& name : m_GroupList) {
        auto group = std::make_shared<MusicInfo>();
        group->SetTitle(name);
        groups.push_back(std::move(group));
    }
    return NewResult<MusicInfo>(std::move(groups));
}

namespace {

// The playlists in name order; false when the query failed.
bool QueryPlaylists(td::Database& library, MusicQueryResult<PlaylistInfo>::Items& playlists,
                    std::vector<int32_t>& numbers) {
    QueryRecord query(td::TID_PLAYLIST, kPlaylistMask);
    if (library.query(query) != td::TDDB_OK) return false;
    const td::TableSpec& spec = td::PlaylistTableSpec();
    const uint32_t name = SlotOf(spec, kPlaylistMask, td::FID_PLAYLIST_NAME);
    const uint32_t type = SlotOf(spec, kPlaylistMask, td::FID_PLAYLIST_TYPE);
    const uint32_t uid = SlotOf(spec, kPlaylistMask, td::FID_PLAYLIST_UID);
    const uint32_t path = SlotOf(spec, kPlaylistMask, td::FID_PLAYLIST_PL_FILEPATH);
    for (uint32_t i = 0; i < query.recordCount; ++i) {
        const Slot* record = query.record(i);
        auto playlist = std::make_shared<PlaylistInfo>();
        playlist->SetName(TextAt(record, name));
        playlist->SetPLPath(TextAt(record, path));
        playlist->SetIsWmp(QueryRecord::integer(record[type]) == 1);
        const int32_t number = QueryRecord::integer(record[uid]);
        BString key;
        // This is the form PlaylistNumberFromKey reads back: number 12 becomes "ID12" and returns
        // as 12.
        key.format(u"ID%d", number);
        playlist->SetUID(key);
        playlists.push_back(std::move(playlist));
        // Kept in step with playlists, so that GetPlaylistInfo can use one index for both.
        numbers.push_back(number);
    }
    return true;
}

}  // namespace

QueryResultPtr<PlaylistInfo> MusicDatabase::GetAllPlaylists() {
    MusicQueryResult<PlaylistInfo>::Items playlists;
    std::vector<int32_t> numbers;
    if (!QueryPlaylists(Library(), playlists, numbers)) playlists.clear();
    return NewResult<PlaylistInfo>(std::move(playlists));
}

// Compares by number, not by key text, so the first two characters of the key do not matter. info
// is written only when a playlist is found.
bool MusicDatabase::GetPlaylistInfo(const BString& key, PlaylistInfo* info) {
    if (!info) return false;
    MusicQueryResult<PlaylistInfo>::Items playlists;
    std::vector<int32_t> numbers;
    if (!QueryPlaylists(Library(), playlists, numbers)) return false;
    const int32_t number = PlaylistNumberFromKey(key);
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] != number) continue;
        const PlaylistInfo& found = *playlists[i];
        info->SetName(found.GetName());
        info->SetPLPath(found.GetPLPath());
        info->SetIsWmp(found.GetIsWmp());
        info->SetUID(found.GetUID());
        return true;
    }
    return false;
}

}  // namespace Veltra::Services::Tunedeck
