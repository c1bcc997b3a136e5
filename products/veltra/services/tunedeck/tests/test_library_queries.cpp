/*
 * Runs queries, inserts and clears of the music library against tables that the tests write into
 * the volume themselves, and compares the records, their order, the result codes and the log
 * lines. A test writes its tables, fills a QueryRecord with a view, a field mask and parameters,
 * hands it to the database and reads the slots of the records. The database is one instance for
 * the whole process, and the volume and the registry's list of storage cards also outlast a test.
 * So SetUp empties the device's songs and mounts again where needed, and tests that set cards
 * through SetStorageCards empty the list at their end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/testing/RegistryPeer.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryDatabase.h"

namespace {

using namespace Veltra::Services::Tunedeck;
using platform::testing::Row;
using platform::testing::WriteLibraryTable;
using platform::tunedeck::TableKind;
namespace song = platform::tunedeck::song;

// The tests fill this by position, so the order of the fields is part of the rows they write. The
// defaults let a row stop after the last field that matters to it.
struct Song {
    std::u16string path;
    std::u16string title;
    const char16_t* album = nullptr;  // null: the record has no album
    int32_t track = 0;
    std::u16string artist = u"X";
    std::u16string genre = u"Rock";
};

// Each song gets the type 49, which the query by type further down looks for.
Row SongRow(const Song& s) {
    Row row{{song::kFilePath, s.path}, {song::kTitle, s.title},      {song::kArtist, s.artist},
            {song::kGenre, s.genre},   {song::kTrackIndex, s.track}, {song::kType, 49}};
    // A null album leaves the property out of the record, while an empty one is written as an
    // empty text. The order by album tells the two apart.
    if (s.album) row.push_back({song::kAlbum, std::u16string(s.album)});
    return row;
}

std::vector<Row> SongRows(const std::vector<Song>& songs) {
    std::vector<Row> rows;
    for (const Song& s : songs) rows.push_back(SongRow(s));
    return rows;
}

// Each name in the list ends with a semicolon, as in "Card;", and an empty list leaves only the
// device. Waiting for the notifications makes sure that the next query already sees the new list.
bool SetStorageCards(const char16_t* value) {
    return SUCCEEDED(RegistrySetString(HKEY_LOCAL_MACHINE, platform::tunedeck::kInformationKey,
                                       platform::tunedeck::kStorageCardsValue, value)) &&
           platform::WaitForRegistryNotifications();
}

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces the songs an earlier test left. It comes before the mount because init fails on
        // a missing volume and does not create one.
        ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs, {}));
        // Some tests end with the volume unmounted, and neither a query nor an insert mounts it
        // again.
        if (db().status() != TDDB_OK) {
            ASSERT_TRUE(db().init());
        }
    }

    static Database& db() { return SongTables::Instance(); }

    // Slot `slot` of every result record, as texts.
    static std::vector<std::u16string> Texts(const QueryRecord& query, uint32_t slot = 0) {
        std::vector<std::u16string> texts;
        // The texts are copied, so they stay valid after the query record is gone. The slot must
        // be that of a text field; numbers are read with QueryRecord::integer.
        for (uint32_t i = 0; i < query.recordCount; ++i)
            texts.emplace_back(QueryRecord::text(query.record(i)[slot]));
        return texts;
    }

    static std::vector<std::u16string> Query(uint32_t view, uint32_t mask,
                                             const char16_t* parameter = nullptr, uint32_t slot = 0) {
        QueryRecord query(view, mask);
        query.setTextParameter(0, parameter);
        // This is an EXPECT because gtest's ASSERT macros need a function that returns void. A
        // query that is meant to fail has to build its own QueryRecord, as this helper reports
        // every code but TDDB_OK.
        EXPECT_EQ(db().query(query), TDDB_OK);
        return Texts(query, slot);
    }
};

TEST_F(Library, ResultCodesComeWithTheirLogLines) {
    struct Case {
        uint32_t view;
        uint32_t mask;
        uint32_t code;
        std::vector<std::u16string> lines;
    };
    // "1/2" means that one of the two bits in the mask is a field of the view: the title counts,
    // 2048 does not. Whether a mask can be sorted depends on the view as well: the album alone
    // fails for TID_SONG but is enough for VID_ALBUMS, which in turn refuses it together with the
    // file path.
    const std::vector<Case> cases{
        {29,
         FID_SONG_TITLE,
         TDDB_NOT_FOUND,
         {u"TDDB: Database::findView(): Error TABLE_ID:29", u"TDDB: Database::query(): View not found !"}},
        {0,
         FID_SONG_TITLE,
         TDDB_NOT_FOUND,
         {u"TDDB: Database::findView(): Error TABLE_ID:0", u"TDDB: Database::query(): View not found !"}},
        {TID_SONG, FID_SONG_TITLE | 2048, TDDB_BAD_FIELDS, {u"TDDB: Valid Fields Count = 1/2"}},
        {TID_SONG, FID_SONG_ALBUM, TDDB_NO_SORTING_FIELD, {u"TDDB: No sorting fields in queried fields !"}},
        {VID_ALBUMS,
         FID_SONG_ALBUM | FID_SONG_FILEPATH,
         TDDB_NO_SORTING_FIELD,
         {u"TDDB: View_GroupsOfType::checkSortingFields(): Error Field ID:6",
          u"TDDB: No sorting fields in queried fields !"}},
        {VID_ALBUMS, FID_SONG_ALBUM, TDDB_OK, {}},
        {VID_SONGS_OF_PLAYLIST,
         FID_PLAYLISTSONGS_SONG_TITLE | 32,
         TDDB_BAD_FIELDS,
         {u"TDDB: Valid Fields Count = 1/2"}},
    };
    ASSERT_TRUE(WriteLibraryTable(platform::tunedeck::kGroupTable, TableKind::Groups, {}));
    ASSERT_TRUE(WriteLibraryTable(platform::tunedeck::kPlaylistSongsTable, TableKind::PlaylistSongs, {}));
    for (const Case& c : cases) {
        // A new capture for each case keeps the lines of one query out of the next one's
        // comparison.
        platform::DebugCapture capture;
        QueryRecord query(c.view, c.mask);
        EXPECT_EQ(db().query(query), c.code) << c.view << " " << c.mask;
        std::vector<std::u16string> lines = capture.Lines();
        // The capture also yields line breaks as entries of their own. They are dropped so that
        // the expected lists hold messages only.
        lines.erase(std::remove(lines.begin(), lines.end(), u"\n"), lines.end());
        if (c.code != TDDB_OK) {
            EXPECT_EQ(lines, c.lines) << capture.Text();
        }
    }

    // With the volume unmounted even a valid query is refused, and it leaves the status at not
    // ready instead of mounting. This part comes last because the cases above need the volume; the
    // next SetUp mounts it again.
    db().volume().unmount();
    platform::DebugCapture capture;
    QueryRecord query(TID_SONG, FID_SONG_TITLE);
    EXPECT_EQ(db().query(query), TDDB_NOT_READY);
    EXPECT_EQ(capture.Lines().front(), u"TDDB: Database::query(): EDB not ready !");
    EXPECT_EQ(db().status(), TDDB_NOT_READY);
}

TEST_F(Library, SongsComeByAlbumThenTrackWithSongsWithoutAnAlbumLast) {
    ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs,
                                  SongRows({{u"\\m\\1", u"three", u"A", 3},
                                            {u"\\m\\2", u"no album b", nullptr, 0},
                                            {u"\\m\\3", u"one", u"A", 1},
                                            {u"\\m\\4", u"empty album a", u"", 0},
                                            {u"\\m\\5", u"last track", u"B", 2147483647},
                                            {u"\\m\\6", u"two", u"A", 2},
                                            {u"\\m\\7", u"minus one", u"B", -1},
                                            {u"\\m\\8", u"other artist", u"A", 0, u"Y"},
                                            {u"\\m\\9", u"a two", u"A", 2}})));
    // Songs of the same album and track keep the order they are read in.
    const uint32_t byAlbum = FID_SONG_ALBUM | FID_SONG_TITLE | FID_SONG_TRACK_INDEX;
    // Album A gives track 1, then "two" before "a two", which share track 2 and are read in that
    // order, then 3. In album B the track -1 comes before 2147483647, so tracks compare as signed
    // numbers, and comparing them by subtraction would overflow. The empty album comes before the
    // missing one although "no album b" is read first. "other artist" belongs to Y and is left
    // out.
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, byAlbum, u"X", 1),
              (std::vector<std::u16string>{u"one", u"two", u"a two", u"three", u"minus one", u"last track",
                                           u"empty album a", u"no album b"}));
    // Without the track the songs come by title; view 1 always does.
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, FID_SONG_ALBUM | FID_SONG_TITLE, u"X", 1),
              (std::vector<std::u16string>{u"a two", u"empty album a", u"last track", u"minus one",
                                           u"no album b", u"one", u"three", u"two"}));
    // The path alone picks the song, whoever its artist is.
    EXPECT_EQ(Query(VID_SONG_OF_FILEPATH, FID_SONG_TITLE, u"\\m\\8"),
              std::vector<std::u16string>{u"other artist"});
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE).size(), 9u);
}

// Titles order by their UTF-16 units: case counts, accented letters come
// after the plain Latin ones, a surrogate pair before the units above it,
// and the empty title first. Songs of equal titles keep the order they are
// read in: by storage, then as written.
TEST_F(Library, SongsByTitleComeInUnitOrderWithEqualTitlesAsRead) {
    ASSERT_TRUE(SetStorageCards(u"Card;"));
    ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs,
                                  SongRows({{u"d1", u"b"},
                                            {u"d2", u"Title 0002", nullptr, 0, u"S"},
                                            {u"d3", u"\u00C9"},
                                            {u"d4", u""},
                                            {u"d5", u"Title 0001", nullptr, 0, u"S"},
                                            {u"d6", u"B"},
                                            {u"d7", u"Title 0001b", nullptr, 0, u"S"},
                                            {u"d8", u"\uFF21"},
                                            {u"d9", u"Title 0001a", nullptr, 0, u"S"},
                                            {u"d10", u"\U0001F3B5"},
                                            {u"d11", u"Title 0001", nullptr, 0, u"S"},
                                            {u"d12", u"\u00E9"},
                                            {u"d13", u"Title 000", nullptr, 0, u"S"},
                                            {u"d14", u"e"},
                                            {u"d15", u"Title ", nullptr, 0, u"S"},
                                            {u"d16", u""}})));
    ASSERT_TRUE(WriteLibraryTable(
        u"Card", TableKind::Songs,
        SongRows({{u"c1", u"Title 0001a", nullptr, 0, u"S"}, {u"c2", u"b"}, {u"c3", u""}, {u"c4", u"z"}})));
    const uint32_t mask = FID_SONG_FILEPATH | FID_SONG_TITLE;
    EXPECT_EQ(Query(TID_SONG, mask),
              (std::vector<std::u16string>{u"d4",  u"d16", u"c3", u"d6",  u"d15", u"d13", u"d5",
                                           u"d11", u"d9",  u"c1", u"d7",  u"d2",  u"d1",  u"c2",
                                           u"d14", u"c4",  u"d3", u"d12", u"d10", u"d8"}));
    // Titles that all share their start: one is only that start, others end
    // a few units after it or go on past equal units.
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, mask, u"S"),
              (std::vector<std::u16string>{u"d15", u"d13", u"d5", u"d11", u"d9", u"c1", u"d7", u"d2"}));
    ASSERT_TRUE(SetStorageCards(u""));
}

TEST_F(Library, TextKeysOfIntegerParametersSeekTheEmptyText) {
    ASSERT_TRUE(WriteLibraryTable(
        u"device", TableKind::Songs,
        SongRows({{u"\\m\\1", u"nameless", u"A", 1, u""}, {u"\\m\\2", u"named", u"A", 2}})));
    QueryRecord query(VID_SONGS_OF_ARTIST, FID_SONG_TITLE);
    query.setTextParameter(0, u"X");
    // The integer takes the place of the text X in the same parameter. The view looks up artists
    // by text, and 5 is not turned into "5": the search is for the empty artist and finds
    // "nameless", where X would have found "named".
    query.setIntParameter(0, 5);
    ASSERT_EQ(db().query(query), TDDB_OK);
    EXPECT_EQ(Texts(query), std::vector<std::u16string>{u"nameless"});

    // Here the key is a number, so the integer is used as it is and both songs match. They come by
    // title: "named" before "nameless", as d comes before l.
    QueryRecord byType(VID_SONGS_OF_TYPE, FID_SONG_TITLE);
    byType.setIntParameter(0, 49);
    ASSERT_EQ(db().query(byType), TDDB_OK);
    EXPECT_EQ(Texts(byType), (std::vector<std::u16string>{u"named", u"nameless"}));
}

TEST_F(Library, ViewsReadEveryStorageAndTakeADistinctValueOnce) {
    ASSERT_TRUE(SetStorageCards(u"Card;"));
    ASSERT_TRUE(WriteLibraryTable(
        u"device", TableKind::Songs,
        SongRows({{u"\\m\\1", u"b", u"A", 1, u"Zed"}, {u"\\m\\2", u"d", u"A", 2, u"Amy"}})));
    ASSERT_TRUE(WriteLibraryTable(
        u"Card", TableKind::Songs,
        SongRows({{u"\\Card\\1", u"a", u"A", 3, u"Amy"}, {u"\\Card\\2", u"c", u"B", 1, u"Bo", u"Jazz"}})));
    // The storages are merged into one order and not listed one after the other: a and c come from
    // the card, b and d from the device.
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
    // Amy has Rock songs on both storages but comes once. Bo is left out because his only song is
    // Jazz.
    EXPECT_EQ(Query(VID_ARTISTS_OF_GENRE, FID_SONG_ARTIST, u"Rock"),
              (std::vector<std::u16string>{u"Amy", u"Zed"}));
    // The gathering takes exactly one field: a wider mask gives no records.
    EXPECT_TRUE(Query(VID_ARTISTS_OF_GENRE, FID_SONG_ARTIST | FID_SONG_TITLE, u"Rock").empty());

    // The genre row between the artists must not show up among them, and the capital C, written
    // after b, must come first by its unit.
    ASSERT_TRUE(WriteLibraryTable(platform::tunedeck::kGroupTable, TableKind::Groups,
                                  {{{platform::tunedeck::group::kType, GROUP_ARTIST},
                                    {platform::tunedeck::group::kName, std::u16string(u"b")}},
                                   {{platform::tunedeck::group::kType, GROUP_ARTIST},
                                    {platform::tunedeck::group::kName, std::u16string(u"C")}},
                                   {{platform::tunedeck::group::kType, GROUP_GENRE},
                                    {platform::tunedeck::group::kName, std::u16string(u"Rock")}},
                                   {{platform::tunedeck::group::kType, GROUP_ARTIST},
                                    {platform::tunedeck::group::kName, std::u16string(u"a")}}}));
    QueryRecord groups(VID_ARTISTS, FID_SONG_ARTIST);
    groups.setTextParameter(0, u"kept?");
    ASSERT_EQ(db().query(groups), TDDB_OK);
    EXPECT_EQ(Texts(groups), (std::vector<std::u16string>{u"C", u"a", u"b"}));
    EXPECT_EQ(groups.fieldMask, FID_SONG_ARTIST);
    // The query puts an integer of its own over the caller's first parameter, while the field mask
    // stays as it was given. A record that is used again for another view needs its parameters set
    // anew.
    EXPECT_EQ(groups.parameters[0].kind, QueryParameter::Integer);
    ASSERT_TRUE(SetStorageCards(u""));
}

TEST_F(Library, PlaylistSongsComeWithSongDataOrTheirOwnPathAndTitle) {
    ASSERT_TRUE(SetStorageCards(u"Card;"));
    ASSERT_TRUE(
        WriteLibraryTable(u"device", TableKind::Songs,
                          SongRows({{u"\\both", u"device copy", u"A", 1}, {u"\\here", u"here", u"H", 1}})));
    ASSERT_TRUE(WriteLibraryTable(u"Card", TableKind::Songs, SongRows({{u"\\both", u"card copy", u"C", 1}})));
    namespace entries = platform::tunedeck::playlist_songs;
    auto entry = [](int32_t uid, int32_t index, const char16_t* path, const char16_t* title) {
        return Row{{entries::kPlaylistUid, uid},
                   {entries::kSongIndex, index},
                   {entries::kSongFilePath, std::u16string(path)},
                   {entries::kSongTitle, std::u16string(title)}};
    };
    // The entries of playlist 7 are written in the order 2, 0, 1, with one of playlist 8 between
    // them, so both the order and the choice have to come from the query. The title "-" marks
    // entries whose song exists; it must not appear in the results.
    ASSERT_TRUE(WriteLibraryTable(platform::tunedeck::kPlaylistSongsTable, TableKind::PlaylistSongs,
                                  {entry(7, 2, u"\\here", u"-"), entry(7, 0, u"\\both", u"-"),
                                   entry(8, 0, u"\\here", u"-"), entry(7, 1, u"\\gone", u"Ghost")}));
    QueryRecord query(VID_SONGS_INFO_OF_PLAYLIST, FID_SONG_FILEPATH | FID_SONG_ALBUM | FID_SONG_TITLE);
    query.setIntParameter(0, 7);
    ASSERT_EQ(db().query(query), TDDB_OK);
    // Four records come from three entries, because \both is a song on the device and on the card
    // and gives one record for each, the device's first. \gone is in no song table, so it keeps
    // its own path and title and has an empty album.
    EXPECT_EQ(Texts(query, 0), (std::vector<std::u16string>{u"\\both", u"\\both", u"\\gone", u"\\here"}));
    EXPECT_EQ(Texts(query, 1), (std::vector<std::u16string>{u"A", u"C", u"", u"H"}));
    EXPECT_EQ(Texts(query, 2),
              (std::vector<std::u16string>{u"device copy", u"card copy", u"Ghost", u"here"}));

    // This view gives the entries themselves without looking up songs, so \both comes once. The
    // slots follow the order of the fields and not the way the mask is written: the index is in
    // slot 0 and the path in slot 1.
    QueryRecord songs(VID_SONGS_OF_PLAYLIST, FID_PLAYLISTSONGS_SONG_FILEPATH | FID_PLAYLISTSONGS_SONG_INDEX);
    songs.setIntParameter(0, 7);
    ASSERT_EQ(db().query(songs), TDDB_OK);
    ASSERT_EQ(songs.recordCount, 3u);
    EXPECT_EQ(QueryRecord::integer(songs.record(2)[0]), 2);
    EXPECT_EQ(Texts(songs, 1), (std::vector<std::u16string>{u"\\both", u"\\gone", u"\\here"}));
    ASSERT_TRUE(SetStorageCards(u""));
}

TEST_F(Library, NowPlayingTakesInsertsAndClears) {
    const std::u16string path = u"\\m\\a.ogg";
    const std::u16string album = u"Album";
    const std::u16string title = u"Title";
    // A slot holds the address of the text and not a copy, so the strings have to live as long as
    // the records are used.
    auto slot = [](const std::u16string& text) { return reinterpret_cast<Slot>(text.c_str()); };
    // The mask 0xFE below has seven bits set, so a record takes seven slots and these fourteen
    // make two records. The one with index 1 is written first, to show that the order on reading
    // comes from the index.
    const Slot records[] = {1, slot(path), 1, slot(album), slot(title), slot(title), slot(path),
                            0, slot(path), 0, slot(album), slot(title), slot(title), slot(path)};
    InsertRecord insert{TID_NOWPLAYING, 0xFE, 2, records, 0};
    ASSERT_EQ(db().insert(insert), TDDB_OK);
    EXPECT_EQ(insert.insertedCount, 2u);
    EXPECT_EQ(Query(TID_NOWPLAYING, FID_NOWPLAYING_INDEX | FID_NOWPLAYING_ALBUM, nullptr, 1),
              (std::vector<std::u16string>{u"Title", u"Title"}));

    // Init leaves an existing list alone.
    ASSERT_TRUE(db().init());
    QueryRecord kept(TID_NOWPLAYING, FID_NOWPLAYING_INDEX);
    ASSERT_EQ(db().query(kept), TDDB_OK);
    ASSERT_EQ(kept.recordCount, 2u);
    // Index 0 was inserted second and still comes first.
    EXPECT_EQ(QueryRecord::integer(kept.record(0)[0]), 0);

    {
        platform::DebugCapture capture;
        // Only the first of the records is inserted again. Its index 1 is already in the table, so
        // the write fails with 183, the system's code for something that already exists.
        InsertRecord twin{TID_NOWPLAYING, 0xFE, 1, records, 0};
        EXPECT_EQ(db().insert(twin), TDDB_FAILED);
        EXPECT_EQ(capture.Lines()[0], u"TDDB: ::CeWriteRecordProps() Failed: 183");
        EXPECT_EQ(capture.Lines()[2], u"TDDB: EDB database write record failed !");
    }
    InsertRecord wrong{5, 0xFE, 1, records, 0};
    EXPECT_EQ(db().insert(wrong), TDDB_NOT_FOUND);
    // The records are the same as before, but 0x1FE has one bit more than 0xFE. An unknown table
    // and a mask that does not fit give different codes.
    InsertRecord badMask{TID_NOWPLAYING, 0x1FE, 1, records, 0};
    EXPECT_EQ(db().insert(badMask), TDDB_FAILED);

    EXPECT_EQ(db().clearTable(TID_NOWPLAYING), TDDB_OK);
    EXPECT_TRUE(Query(TID_NOWPLAYING, FID_NOWPLAYING_FILEPATH).empty());
    // Clearing a table that is already empty succeeds too. The song table cannot be cleared this
    // way and is reported as not found.
    EXPECT_EQ(db().clearTable(TID_NOWPLAYING), TDDB_OK);
    EXPECT_EQ(db().clearTable(TID_SONG), TDDB_NOT_FOUND);

    db().volume().unmount();
    // On an unmounted volume a clear reports not ready, while an insert reports a plain failure
    // and tells the reason only in the log.
    EXPECT_EQ(db().clearTable(TID_NOWPLAYING), TDDB_NOT_READY);
    platform::DebugCapture capture;
    EXPECT_EQ(db().insert(insert), TDDB_FAILED);
    EXPECT_EQ(capture.Lines().front(), u"TDDB: EDB unmounted !");
}

// Queries read through tables the volume keeps open; a table the music
// program has replaced since, or a mount that ended, must not leave them
// reading what is gone.
TEST_F(Library, KeptTablesFollowReplacedTablesAndNewMounts) {
    namespace group = platform::tunedeck::group;
    auto writeArtists = [](std::vector<std::u16string> names) {
        std::vector<Row> rows;
        for (std::u16string& name : names)
            rows.push_back({{group::kType, GROUP_ARTIST}, {group::kName, name}});
        return WriteLibraryTable(platform::tunedeck::kGroupTable, TableKind::Groups, rows);
    };
    ASSERT_TRUE(writeArtists({u"B", u"A"}));
    ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs, SongRows({{u"\\m\\1", u"one", u"A", 1}})));
    // These first queries make the volume open and keep both tables. Without them the replacement
    // below would meet no kept table and the test would show nothing.
    EXPECT_EQ(Query(VID_ARTISTS, FID_SONG_ARTIST), (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), std::vector<std::u16string>{u"one"});

    ASSERT_TRUE(writeArtists({u"C"}));
    ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs,
                                  SongRows({{u"\\m\\2", u"two", u"A", 1}, {u"\\m\\3", u"three", u"A", 2}})));
    // The capture starts after the tables are written, so the search for "Failed" covers only the
    // queries that come upon a replaced table.
    platform::DebugCapture replaced;
    EXPECT_EQ(Query(VID_ARTISTS, FID_SONG_ARTIST), std::vector<std::u16string>{u"C"});
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), (std::vector<std::u16string>{u"three", u"two"}));
    EXPECT_EQ(replaced.Text().find("Failed"), std::string::npos) << replaced.Text();

    // A table deleted for good reads as empty, as one that does not open.
    ASSERT_TRUE(
        platform::tunedeck::DeleteLibraryTable(*db().volume().guid(), platform::tunedeck::kGroupTable));
    EXPECT_EQ(Query(VID_ARTISTS, FID_SONG_ARTIST), std::vector<std::u16string>{});

    // The query above has just found this table missing. After the new mount that must be
    // forgotten and the new table read.
    ASSERT_TRUE(writeArtists({u"D"}));
    db().volume().unmount();
    ASSERT_TRUE(db().init());
    EXPECT_EQ(Query(VID_ARTISTS, FID_SONG_ARTIST), std::vector<std::u16string>{u"D"});
    // This init runs on a volume that is already mounted; the tables must be readable after it as
    // well.
    ASSERT_TRUE(db().init());
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), (std::vector<std::u16string>{u"three", u"two"}));
}

// The kept tables are many once storage cards have come and gone; when they
// reach their limit, a query that reads several storages at once still reads
// each through a table that stays open for the whole query.
TEST_F(Library, KeptTablesAtTheirLimitStayOpenForTheQueryThatReadsThem) {
    // A new mount drops the tables that earlier tests left open, so the count below starts from
    // nothing.
    db().volume().unmount();
    ASSERT_TRUE(db().init());
    ASSERT_TRUE(SetStorageCards(u"Card;"));
    ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs, SongRows({{u"\\m\\1", u"b", u"A", 1}})));
    ASSERT_TRUE(WriteLibraryTable(u"Card", TableKind::Songs, SongRows({{u"\\Card\\1", u"a", u"A", 1}})));
    // Cards gone since: their tables no longer open but are remembered, one
    // short of the limit, so that the query's second storage reaches it.
    for (int i = 0; i < 63; ++i) {
        const std::u16string gone = u"Gone" + platform::Utf8ToUtf16(std::to_string(i));
        EXPECT_EQ(db().volume().keptTable(gone.c_str(), nullptr), nullptr);
    }
    // Together with the 63 names the device's table is the 64th, and the card's comes when the
    // limit is reached, while the device's is still being read. The second query checks that the
    // tables kept after that still serve.
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), (std::vector<std::u16string>{u"a", u"b"}));
    ASSERT_TRUE(SetStorageCards(u""));
}

TEST_F(Library, MountingAMissingVolumeFailsAndCreatesNothing) {
    // The volume has to be unmounted before its file is removed, or init would not have to mount
    // it anew.
    db().volume().unmount();
    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(platform::tunedeck::kVolumePath, host));
    ASSERT_EQ(std::remove(host.c_str()), 0);
    platform::DebugCapture capture;
    EXPECT_FALSE(db().init());
    EXPECT_NE(capture.Text().find("CeMountDBVolEx Failed:2"), std::string::npos) << capture.Text();
    EXPECT_NE(
        capture.Text().find("Failed to mount \\Application Data\\NTQ\\Tunedeck_Eng\\Tunedeck_Eng.vol !"),
        std::string::npos);
    // The failed mount must not leave an empty volume file behind, which a later start would take
    // for a library.
    EXPECT_EQ(GetFileAttributes(platform::tunedeck::kVolumePath), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Library, StorageCardsThatAnotherProcessPublishesReachTheNextQuery) {
    ASSERT_TRUE(WriteLibraryTable(u"device", TableKind::Songs, SongRows({{u"\\m\\1", u"mine", u"A", 1}})));
    ASSERT_TRUE(
        WriteLibraryTable(u"SD Card", TableKind::Songs, SongRows({{u"\\SD Card\\1", u"card", u"A", 2}})));
    // The card's table is already in the volume, but it is not read until the registry names its
    // storage.
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), std::vector<std::u16string>{u"mine"});
    // The value is written by another process, so this one learns of it only through a registry
    // notification. The wait below keeps the query from running before that.
    ASSERT_EQ(
        platform::testing::RunRegistryPeer({"string", "HKLM", "Software\\NTQ\\Tunedeck_Eng\\information",
                                            "available_storage_card", "SD Card;Gone;"}),
        0);
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // A storage whose table does not open is skipped.
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), (std::vector<std::u16string>{u"card", u"mine"}));
    // The device, "SD Card" and "Gone" are counted. A storage stays in the list of names even
    // though its table does not open.
    EXPECT_EQ(SongTables::Instance().storageNames().count, 3u);
}

}  // namespace
