// The music database over library volumes that the music program's scanner
// or the volume builder made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/testing/child_programs.h"
#include "platform/tunedeck_library.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryDatabase.h"
#include "veltra/services/tunedeck/MusicDatabase.h"

namespace {

using namespace Veltra::Services::Tunedeck;
namespace td = Veltra::Services::Tunedeck;
namespace tv = platform::tunedeck;
using platform::testing::Row;
using platform::testing::WriteLibraryTable;
using tv::TableKind;
using Texts = std::vector<std::u16string>;

// The tests fill this by position, so the order of the fields matters. The trailing defaults make
// a plain music file without art; tests that care about type, art or status give them explicitly.
struct Song {
    std::u16string path;
    std::u16string title;
    std::u16string album;
    std::u16string artist;
    std::u16string genre = u"Rock";
    std::u16string composer = u"Carl";
    int32_t track = 0;
    int32_t type = tv::kMusicFileType;
    std::u16string art;
    int32_t status = 0;
};

Row SongRow(const Song& s) {
    namespace song = tv::song;
    return {{song::kFilePath, s.path}, {song::kTitle, s.title},      {song::kAlbum, s.album},
            {song::kArtist, s.artist}, {song::kGenre, s.genre},      {song::kComposer, s.composer},
            {song::kType, s.type},     {song::kTrackIndex, s.track}, {song::kAlbumArt, s.art},
            {song::kStatus, s.status}};
}

bool WriteSongs(const std::vector<Song>& songs) {
    std::vector<Row> rows;
    for (const Song& s : songs) rows.push_back(SongRow(s));
    // The rows replace the song table, so a test that calls this no longer sees the songs of the
    // fixture.
    return WriteLibraryTable(tv::kDeviceStorage, TableKind::Songs, rows);
}

// Path, album and title all derive from the one title: "b" gives the path \m\b and the album
// "Album of b". The row has no field for a genre.
Row NowPlayingRow(int32_t index, int32_t shuffle, const std::u16string& title,
                  const std::u16string& art = u"") {
    namespace np = tv::now_playing;
    return {{np::kIndex, index}, {np::kShuffleIndex, shuffle},       {np::kFilePath, u"\\m\\" + title},
            {np::kTitle, title}, {np::kAlbum, u"Album of " + title}, {np::kArtist, u"Artist"},
            {np::kAlbumArt, art}};
}

std::vector<MusicInfo*> Items(const QueryResultPtr<MusicInfo>& result) {
    std::vector<MusicInfo*> items;
    for (int i = 0; i < result->GetCount(); ++i) items.push_back(result->GetItem(i));
    return items;
}

// Calls the given getter on each item and copies the text it views, so the returned strings do not
// depend on the result staying alive.
template <class T, class Field>
Texts TextsOf(const QueryResultPtr<T>& result, Field field) {
    Texts texts;
    for (int i = 0; i < result->GetCount(); ++i) texts.emplace_back((result->GetItem(i)->*field)().View());
    return texts;
}

Texts Titles(const QueryResultPtr<MusicInfo>& result) {
    return TextsOf(result, &MusicInfo::GetTitle);
}

// The index into the returned list is a song's place in the current list, and the value is its
// place in the play order.
std::vector<int> ShufflePositions(MusicDatabase& db) {
    std::vector<int> positions;
    for (int i = 0; i < db.GetListCount(); ++i) positions.push_back(db.GetIndexForShuffle(i));
    return positions;
}

// The now-playing table's rows: title, then album, by index.
std::vector<std::pair<std::u16string, std::u16string>> StoredNowPlaying() {
    std::vector<tv::NowPlayingEntry> entries;
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void; after a failure
    // the rows read so far are returned.
    EXPECT_TRUE(tv::ReadNowPlaying(entries));
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    for (const auto& entry : entries) rows.emplace_back(entry.title, entry.album);
    return rows;
}

bool DeleteVolume() {
    // The volume is let go before its file is removed, so that the next query has to open it again
    // and finds it missing.
    td::SongTables::Instance().volume().unmount();
    std::string host;
    // The host path is filled by the first call, so the removal must come second; a path that
    // cannot be translated ends in false.
    return platform::DevicePathToHost(tv::kVolumePath, host) && std::remove(host.c_str()) == 0;
}

class MusicDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two songs share artist and album, and "Voice" has type 50, which is not a music file.
        // Bob has one song of each kind, so a view by artist can be told from the view of music
        // files.
        ASSERT_TRUE(WriteSongs({
            {u"\\m\\a1.ogg", u"A One", u"Alpha", u"Ann", u"Rock", u"Carl", 1, 49, u"\\m\\alpha.jpg", 128},
            {u"\\m\\a2.ogg", u"A Two", u"Alpha", u"Ann", u"Rock", u"Carl", 2},
            {u"\\m\\b1.ogg", u"B One", u"Beta", u"Bob", u"Jazz", u"Dora", 1},
            {u"\\m\\v.amr", u"Voice", u"Memo", u"Bob", u"Speech", u"Dora", 1, 50},
        }));
        namespace pl = tv::playlist;
        // "Other" is written before "Mix", so a list sorted by name differs from the order of
        // writing.
        ASSERT_TRUE(WriteLibraryTable(tv::kPlaylistTable, TableKind::Playlists,
                                      {{{pl::kName, std::u16string(u"Other")},
                                        {pl::kType, 0},
                                        {pl::kUid, 8},
                                        {pl::kFilePath, std::u16string(u"\\m\\other.m3u")}},
                                       {{pl::kName, std::u16string(u"Mix")},
                                        {pl::kType, 1},
                                        {pl::kUid, 7},
                                        {pl::kFilePath, std::u16string(u"\\m\\mix.m3u")}}}));
        namespace ps = tv::playlist_songs;
        // The stored title is a dash, so a real title in a playlist result must have been looked
        // up in the song table by path.
        auto entry = [](int32_t uid, int32_t index, const char16_t* path) {
            return Row{{ps::kPlaylistUid, uid},
                       {ps::kSongIndex, index},
                       {ps::kSongFilePath, std::u16string(path)},
                       {ps::kSongTitle, std::u16string(u"-")}};
        };
        // Playlist 7 plays B One before A One, the reverse of their title order, which shows that
        // the song index decides.
        ASSERT_TRUE(WriteLibraryTable(
            tv::kPlaylistSongsTable, TableKind::PlaylistSongs,
            {entry(7, 0, u"\\m\\b1.ogg"), entry(7, 1, u"\\m\\a1.ogg"), entry(8, 0, u"\\m\\a2.ogg")}));
        // The table is written without rows, so that it exists and the list starts empty.
        ASSERT_TRUE(WriteLibraryTable(tv::kNowPlayingTable, TableKind::NowPlaying, {}));
    }
};

// A text or an integer condition.
struct Condition {
    Condition(const char16_t* text) : text(text) {}
    Condition(int64_t number) : number(static_cast<int>(number)) {}
    const char16_t* text = nullptr;
    int number = 0;
};

MusicWhereConditions Conditions(std::initializer_list<Condition> values) {
    MusicWhereConditions conditions;
    // The order is kept because views read their conditions by position, artist before album for
    // example.
    for (const Condition& value : values) {
        if (value.text)
            conditions.AddCondition(BString(value.text));
        else
            conditions.AddIntCondition(value.number);
    }
    return conditions;
}

TEST_F(MusicDatabaseTest, SelectAndGetListTakeTheConditionsTheirViewNeeds) {
    struct Case {
        int view;
        MusicWhereConditions conditions;
        std::optional<Texts> titles;  // none: the conditions do not fit
    };
    const Texts all{u"A One", u"A Two", u"B One", u"Voice"};
    const Texts alpha{u"A One", u"A Two"};
    // The song table and the view of music files take any conditions. Views with one key need
    // exactly one text and views with two keys exactly two; a number in place of a text does not
    // fit. A playlist key that fits but names no playlist, such as "X" with the number 0, gives an
    // empty list and not an error.
    const std::vector<Case> cases{
        {td::TID_SONG, Conditions({}), all},
        {td::TID_SONG, Conditions({u"ignored", 3}), all},
        {td::VID_SONG_OF_FILEPATH, Conditions({u"\\m\\a2.ogg"}), Texts{u"A Two"}},
        {td::VID_SONG_OF_FILEPATH, Conditions({}), std::nullopt},
        {td::VID_SONGS_OF_ARTIST, Conditions({u"Bob"}), Texts{u"B One", u"Voice"}},
        {td::VID_SONGS_OF_ARTIST, Conditions({u"Bob", u"Ann"}), std::nullopt},
        {td::VID_SONGS_OF_ARTIST, Conditions({5}), std::nullopt},
        {td::VID_SONGS_OF_ALBUM, Conditions({u"Alpha"}), alpha},
        {td::VID_SONGS_OF_GENRE, Conditions({u"Jazz"}), Texts{u"B One"}},
        {td::VID_SONGS_OF_COMPOSER, Conditions({u"Carl"}), alpha},
        // The music files only, whatever the conditions say.
        {td::VID_SONGS_OF_TYPE, Conditions({u"Speech", u"x"}), Texts{u"A One", u"A Two", u"B One"}},
        {td::VID_SONGS_OF_ARTIST_ALBUM, Conditions({u"Ann", u"Alpha"}), alpha},
        {td::VID_SONGS_OF_ARTIST_ALBUM, Conditions({u"Ann"}), std::nullopt},
        {td::VID_SONGS_OF_ARTIST_ALBUM, Conditions({u"Ann", 1}), std::nullopt},
        {td::VID_SONGS_OF_GENRE_ARTIST, Conditions({u"Rock", u"Ann"}), alpha},
        {td::VID_SONGS_OF_GENRE_ALBUM, Conditions({u"Jazz", u"Beta"}), Texts{u"B One"}},
        {td::VID_SONGS_OF_COMPOSER_ARTIST, Conditions({u"Dora", u"Bob"}), Texts{u"B One", u"Voice"}},
        {td::VID_SONGS_OF_COMPOSER_ALBUM, Conditions({u"Carl", u"Alpha"}), alpha},
        // No parameters: its three keys seek empty texts.
        {td::VID_SONGS_OF_GENRE_ARTIST_ALBUM, Conditions({u"Rock", u"Ann", u"Alpha"}), Texts{}},
        {td::VID_SONGS_INFO_OF_PLAYLIST, Conditions({u"ID7"}), Texts{u"B One", u"A One"}},
        {td::VID_SONGS_INFO_OF_PLAYLIST, Conditions({u"XY7"}), Texts{u"B One", u"A One"}},
        {td::VID_SONGS_INFO_OF_PLAYLIST, Conditions({u"X"}), Texts{}},
        {td::VID_SONGS_INFO_OF_PLAYLIST, Conditions({}), std::nullopt},
        {td::VID_SONGS_INFO_OF_PLAYLIST, Conditions({u"ID7", u"ID8"}), std::nullopt},
        {td::VID_SONGS_INFO_OF_PLAYLIST, Conditions({7}), std::nullopt},
    };
    MusicDatabase db;
    const MusicWhereConditions beta = Conditions({u"Beta"});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "view " << c.view << " with " << c.conditions.GetCount());
        // A known selection of one song is set before each case, so that a call which disturbs it
        // can be noticed.
        ASSERT_TRUE(db.Select(td::VID_SONGS_OF_ALBUM, &beta));
        // GetList answers conditions that do not fit with an empty list, where Select throws, so
        // both kinds of case are compared with the same call.
        EXPECT_EQ(Titles(db.GetList(c.view, &c.conditions)), c.titles.value_or(Texts{}));
        if (c.titles) {
            EXPECT_TRUE(db.Select(c.view, &c.conditions));
            EXPECT_EQ(Titles(db.GetCurMusicList()), *c.titles);
            EXPECT_EQ(db.GetListCount(), static_cast<int>(c.titles->size()));
        } else {
            // Caught by hand so that the message can be compared as well as the type.
            try {
                db.Select(c.view, &c.conditions);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "parameter error.");
            }
            // Neither GetList nor the refused Select has replaced the selection made at the start
            // of the pass.
            EXPECT_EQ(Titles(db.GetCurMusicList()), Texts{u"B One"});
        }
    }
}

TEST_F(MusicDatabaseTest, SongRecordsCarryEveryFieldAndResultsOutliveTheList) {
    MusicDatabase db;
    const MusicWhereConditions alpha = Conditions({u"Alpha"});
    ASSERT_TRUE(db.Select(td::VID_SONGS_OF_ALBUM, &alpha));
    const QueryResultPtr<MusicInfo> kept = db.GetCurMusicList();
    const MusicInfo& song = *kept->GetItem(0);
    EXPECT_EQ(song.GetFilePath(), u"\\m\\a1.ogg");
    EXPECT_EQ(song.GetArtist(), u"Ann");
    EXPECT_EQ(song.GetAlbum(), u"Alpha");
    EXPECT_EQ(song.GetGenre(), u"Rock");
    EXPECT_EQ(song.GetComposer(), u"Carl");
    EXPECT_EQ(song.GetArtPath(), u"\\m\\alpha.jpg");
    // The fixture stores 128 for this song.
    EXPECT_EQ(song.GetState(), td::SONG_STATUS_DRM_VALID);
    EXPECT_FALSE(song.GetIsRealized());
    // The album has two songs, so index 2 is one past the end and gives null.
    EXPECT_EQ(kept->GetItem(2), nullptr);

    // The result shares its songs: a new selection leaves them to it.
    ASSERT_TRUE(db.Select(td::TID_SONG, nullptr));
    // The held result still has its two songs, while the database now lists four.
    EXPECT_EQ(Titles(kept), (Texts{u"A One", u"A Two"}));
    EXPECT_EQ(db.GetListCount(), 4);
}

TEST_F(MusicDatabaseTest, AFailedQueryKeepsThePreviousLists) {
    MusicDatabase db;
    // Reads the empty now-playing table while the volume is still there, so the same call failing
    // later is due to the missing volume.
    ASSERT_TRUE(db.SelectPlayingList());
    const MusicWhereConditions alpha = Conditions({u"Alpha"});
    ASSERT_TRUE(db.Select(td::VID_SONGS_OF_ALBUM, &alpha));
    // The group table names one genre, though the songs have three; the result "Rock" below shows
    // that the genre view reads this table and not the songs.
    ASSERT_TRUE(WriteLibraryTable(
        tv::kGroupTable, TableKind::Groups,
        {{{tv::group::kType, td::GROUP_GENRE}, {tv::group::kName, std::u16string(u"Rock")}}}));
    ASSERT_TRUE(db.SelectGroup(td::VID_GENRES, td::FID_SONG_GENRE, nullptr));

    // From here on each query fails at the volume and not at its conditions.
    ASSERT_TRUE(DeleteVolume());
    EXPECT_FALSE(db.Select(td::TID_SONG, nullptr));
    EXPECT_FALSE(db.SelectGroup(td::VID_ARTISTS, td::FID_SONG_ARTIST, nullptr));
    EXPECT_FALSE(db.SelectPlayingList());
    EXPECT_FALSE(db.SetPlayingList());
    // A new list replaces the old one only after its query has succeeded, so both selections
    // survive the failures.
    EXPECT_EQ(Titles(db.GetCurMusicList()), (Texts{u"A One", u"A Two"}));
    EXPECT_EQ(Titles(db.GetCurGroupList()), Texts{u"Rock"});
    // GetList and GetAllPlaylists have no failure value: they return an empty result that can be
    // counted without a null check.
    EXPECT_EQ(Titles(db.GetList(td::TID_SONG, nullptr)), Texts{});
    EXPECT_EQ(db.GetAllPlaylists()->GetCount(), 0);
}

TEST_F(MusicDatabaseTest, GroupNamesComeFromTheFirstTextFieldOnly) {
    MusicDatabase db;
    // A view whose records begin with a number has no names to give.
    EXPECT_FALSE(db.SelectGroup(td::TID_NOWPLAYING, td::FID_NOWPLAYING_INDEX, nullptr));
    // The title comes first in the record and gives the names; the track index after it is read
    // but not used as a name.
    EXPECT_TRUE(db.SelectGroup(td::TID_SONG, td::FID_SONG_TITLE | td::FID_SONG_TRACK_INDEX, nullptr));
    EXPECT_EQ(Titles(db.GetCurGroupList()), (Texts{u"A One", u"A Two", u"B One", u"Voice"}));
    const MusicWhereConditions none;
    // The view needs one text for the artist, so an empty set of conditions throws, as a number
    // does below. Passing no usable condition is an error of the caller, unlike a failed query,
    // which returns false.
    EXPECT_THROW(db.SelectGroup(td::VID_ALBUMS_OF_ARTIST, td::FID_SONG_ALBUM, &none), std::runtime_error);
    const MusicWhereConditions number = Conditions({3});
    EXPECT_THROW(db.SelectGroup(td::VID_ALBUMS_OF_GENRE, td::FID_SONG_ALBUM, &number), std::runtime_error);
}

// The music program scans tagged files; songs without an artist tag are
// stored under its word for a missing artist, which it publishes.
class ScannedLibrary : public ::testing::Test {
protected:
    // Runs once for the suite, so its tests share one scanned library and must leave it unchanged.
    // Rock holds Ann with Alpha, a song without artist with Beta, and Zed with Gamma; Jazz holds
    // Zed with Gamma again.
    static void SetUpTestSuite() {
        const std::u16string music = u"\\My Documents\\My Music\\";
        auto tags = [](const char16_t* title, std::optional<std::u16string> artist, const char16_t* album,
                       const char16_t* genre) {
            platform::testing::SongTags t;
            t.title = title;
            t.artist = std::move(artist);
            t.album = album;
            t.genre = genre;
            return t;
        };
        using platform::testing::AudioFormat;
        ASSERT_TRUE(platform::testing::WriteSong(music + u"1.ogg", AudioFormat::OggVorbis,
                                                 tags(u"One", u"Ann", u"Alpha", u"Rock")));
        // The missing artist tag is what makes the scanner store its own word for an unknown
        // artist.
        ASSERT_TRUE(platform::testing::WriteSong(music + u"2.ogg", AudioFormat::OggVorbis,
                                                 tags(u"Two", std::nullopt, u"Beta", u"Rock")));
        ASSERT_TRUE(platform::testing::WriteSong(music + u"3.flac", AudioFormat::Flac,
                                                 tags(u"Three", u"Zed", u"Gamma", u"Jazz")));
        ASSERT_TRUE(platform::testing::WriteSong(music + u"4.wav", AudioFormat::Wav,
                                                 tags(u"Four", u"Zed", u"Gamma", u"Rock")));
        // The scan has to follow the last file, since it builds the library from what it finds.
        ASSERT_TRUE(tv::ScanLibrary());
    }

    static MusicDatabase::UnknownTexts Published() {
        // The order is artist, album, genre, composer, as the positional initialiser expects.
        return {tv::kUnknownArtist, tv::kUnknownAlbum, tv::kUnknownGenre, tv::kUnknownComposer};
    }
};

TEST_F(ScannedLibrary, TheUnknownArtistComesLastAndOnce) {
    MusicDatabase db;
    ASSERT_TRUE(db.SelectGroup(td::VID_ARTISTS, td::FID_SONG_ARTIST, nullptr));
    // Until the texts are set the stored word is sorted like a name, between Ann and Zed.
    EXPECT_EQ(Titles(db.GetCurGroupList()), (Texts{u"Ann", tv::kUnknownArtist, u"Zed"}));

    // The texts take effect with the next selection, so the group is selected again.
    db.SetUnknownTexts(Published());
    ASSERT_TRUE(db.SelectGroup(td::VID_ARTISTS, td::FID_SONG_ARTIST, nullptr));
    EXPECT_EQ(Titles(db.GetCurGroupList()), (Texts{u"Ann", u"Zed", tv::kUnknownArtist}));
    // Compared without regard to case.
    db.SetUnknownTexts({u"UNKNOWN artist", {}, {}, {}});
    const MusicWhereConditions rock = Conditions({u"Rock"});
    ASSERT_TRUE(db.SelectGroup(td::VID_ARTISTS_OF_GENRE, td::FID_SONG_ARTIST, &rock));
    // The last name has the spelling given to SetUnknownTexts and not the one in the library: the
    // stored name is taken out and the given text put at the end.
    EXPECT_EQ(Titles(db.GetCurGroupList()), (Texts{u"Ann", u"Zed", u"UNKNOWN artist"}));
}

TEST_F(ScannedLibrary, TheTreeExpandsAndCollapsesItsTwoLevels) {
    MusicDatabase db;
    db.SetUnknownTexts(Published());
    // Writes a node as one dash per level, its title, a slash, and the digits of fold and type.
    // "-Albums/13" is a level-1 node with fold 1 and type 3. Fold 1 is collapsed, 2 expanded, and
    // 0 marks a node without a fold.
    auto visible = [&] {
        Texts rows;
        const QueryResultPtr<MusicTreeInfo> tree = db.GetCurTreeGroupList();
        for (int i = 0; i < tree->GetCount(); ++i) {
            const MusicTreeInfo& node = *tree->GetItem(i);
            rows.push_back(std::u16string(node.GetLevel(), u'-') + std::u16string(node.GetTitle().View()) +
                           u"/" + char16_t(u'0' + node.GetFold()) + char16_t(u'0' + node.GetType()));
        }
        return rows;
    };
    // The first condition is the group view itself, given as a number; a name inside the group can
    // follow as a text.
    const MusicWhereConditions artists = Conditions({td::VID_ARTISTS});
    // Null for the node asks for a new top level.
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_ARTISTS, td::FID_SONG_ARTIST, &artists, nullptr));
    EXPECT_EQ(visible(), (Texts{u"Ann/10", u"Zed/10", u"Unknown Artist/10"}));
    // The result is held because the node pointers taken from it do not own what they point to.
    QueryResultPtr<MusicTreeInfo> roots = db.GetCurTreeGroupList();
    MusicTreeInfo* zed = roots->GetItem(1);
    // The same call with a node toggles it: this one expands Zed, and the repeat further down
    // collapses it.
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_ARTISTS, td::FID_SONG_ARTIST, &artists, zed));
    // Zed has two songs but one album, so Gamma appears once, after the entry for his songs
    // together.
    EXPECT_EQ(visible(), (Texts{u"Ann/10", u"Zed/20", u"-AllSongs/01", u"-Gamma/03", u"Unknown Artist/10"}));
    // A level-1 node of an artist is no group: it stays as it is.
    MusicTreeInfo* gamma = db.GetCurTreeGroupList()->GetItem(3);
    // The call succeeds although nothing is done: the album under an artist is a leaf.
    EXPECT_TRUE(db.SelectTreeGroup(td::VID_ALBUMS_OF_ARTIST, td::FID_SONG_ALBUM, &artists, gamma));
    EXPECT_EQ(gamma->GetParent(), zed);
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_ARTISTS, td::FID_SONG_ARTIST, &artists, zed));
    EXPECT_EQ(visible(), (Texts{u"Ann/10", u"Zed/10", u"Unknown Artist/10"}));

    // Genres: "Albums" joins, a node of it expands with its group as the
    // second condition, and with one condition stays empty.
    const MusicWhereConditions genres = Conditions({td::VID_GENRES});
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_GENRES, td::FID_SONG_GENRE, &genres, nullptr));
    // Genres sort as Jazz, then Rock, so Rock is at index 1.
    MusicTreeInfo* rock = db.GetCurTreeGroupList()->GetItem(1);
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_GENRES, td::FID_SONG_GENRE, &genres, rock));
    // The children are the entry for the songs together, the entry for albums, and the artists of
    // Rock, with the unknown artist last here too.
    EXPECT_EQ(visible(), (Texts{u"Jazz/10", u"Rock/20", u"-AllSongs/01", u"-Albums/13", u"-Ann/02",
                                u"-Zed/02", u"-Unknown Artist/02"}));
    QueryResultPtr<MusicTreeInfo> tree = db.GetCurTreeGroupList();
    // Jazz, Rock and AllSongs come before it, so "Albums" is at index 3.
    MusicTreeInfo* albums = tree->GetItem(3);
    // The conditions name the genre view but not the genre, so the fold changes while no children
    // can be queried.
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_ALBUMS_OF_GENRE, td::FID_SONG_ALBUM, &genres, albums));
    EXPECT_EQ(albums->GetFold(), FOLD_EXPANDED);
    EXPECT_TRUE(albums->GetChildren().empty());
    // Collapses the node again; otherwise the call with full conditions would collapse it instead
    // of filling it.
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_ALBUMS_OF_GENRE, td::FID_SONG_ALBUM, &genres, albums));
    // The second condition is the title of the parent, which limits the albums to those of Rock.
    const MusicWhereConditions rockAlbums = Conditions({td::VID_GENRES, u"Rock"});
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_ALBUMS_OF_GENRE, td::FID_SONG_ALBUM, &rockAlbums, albums));
    // The albums stand at level 2, right after their parent and before its siblings.
    EXPECT_EQ(visible(), (Texts{u"Jazz/10", u"Rock/20", u"-AllSongs/01", u"-Albums/23", u"--Alpha/03",
                                u"--Beta/03", u"--Gamma/03", u"-Ann/02", u"-Zed/02", u"-Unknown Artist/02"}));

    // A level-2 node, or a group view given as a text, is refused untouched.
    EXPECT_FALSE(db.SelectTreeGroup(td::VID_ALBUMS_OF_GENRE, td::FID_SONG_ALBUM, &rockAlbums,
                                    db.GetCurTreeGroupList()->GetItem(4)));
    // The view number has to be a number: the text "8" is refused, and so are missing conditions.
    const MusicWhereConditions textual = Conditions({u"8"});
    EXPECT_FALSE(db.SelectTreeGroup(td::VID_GENRES, td::FID_SONG_GENRE, &textual, nullptr));
    EXPECT_FALSE(db.SelectTreeGroup(td::VID_GENRES, td::FID_SONG_GENRE, nullptr, nullptr));
    // The genre name in turn has to be a text, so 5 in its place is refused.
    const MusicWhereConditions groupAsNumber = Conditions({td::VID_GENRES, 5});
    EXPECT_FALSE(db.SelectTreeGroup(td::VID_ALBUMS_OF_GENRE, td::FID_SONG_ALBUM, &groupAsNumber, albums));
    // The refusal comes before the node is touched, so its three albums are still there.
    EXPECT_EQ(albums->GetChildren().size(), 3u);

    // A new top level lets the old roots go: a node kept longer loses its
    // parent.
    const std::shared_ptr<MusicTreeInfo> allSongs = rock->GetChildren().front();
    EXPECT_EQ(allSongs->GetParent(), rock);
    // This result owns the old roots too. While it is held, Rock would stay alive and its child
    // would still find its parent.
    tree.reset();
    ASSERT_TRUE(db.SelectTreeGroup(td::VID_GENRES, td::FID_SONG_GENRE, &genres, nullptr));
    // A child does not keep its parent alive, and asks for it in a way that gives null once it is
    // gone.
    EXPECT_EQ(allSongs->GetParent(), nullptr);
}

TEST_F(MusicDatabaseTest, ThePlayingListGoesToTheMusicProgramAndComesBack) {
    const platform::testing::ScopedChildPrograms programs(platform::testing::kProgramWaitMs);
    MusicDatabase db;
    // Nothing has been selected yet, so there is no list to hand over.
    EXPECT_FALSE(db.SetPlayingList());
    // The view takes no conditions and leaves "Voice" out, which makes three songs.
    ASSERT_TRUE(db.Select(td::VID_SONGS_OF_TYPE, nullptr));
    ASSERT_TRUE(db.SetPlayingList());

    // A second database has no list of its own, so what it shows must have come through the stored
    // table.
    MusicDatabase other;
    ASSERT_TRUE(other.SelectPlayingList());
    EXPECT_EQ(other.GetNowPlayingCount(), 3);
    const QueryResultPtr<MusicInfo> written = db.GetCurMusicList();
    const QueryResultPtr<MusicInfo> read = other.GetCurMusicList();
    EXPECT_EQ(Titles(read), Titles(written));
    EXPECT_EQ(TextsOf(read, &MusicInfo::GetAlbum), TextsOf(written, &MusicInfo::GetAlbum));
    EXPECT_EQ(TextsOf(read, &MusicInfo::GetArtist), TextsOf(written, &MusicInfo::GetArtist));
    EXPECT_EQ(TextsOf(read, &MusicInfo::GetArtPath), TextsOf(written, &MusicInfo::GetArtPath));
    EXPECT_EQ(TextsOf(read, &MusicInfo::GetFilePath), TextsOf(written, &MusicInfo::GetFilePath));
    // Three empty texts: the now-playing table has no genre, so that field does not survive the
    // round trip.
    EXPECT_EQ(TextsOf(read, &MusicInfo::GetGenre), Texts(3));

    int output = -1;
    // The program runs on the same device root and prints the list it finds, which checks the
    // stored rows from the reader's side.
    const pid_t program = platform::testing::StartOnDeviceRoot(TUNEDECK_PROGRAM_PATH, {"minimize"}, &output);
    ASSERT_GT(program, 0);
    FILE* lines = fdopen(output, "r");
    std::vector<std::string> rows;
    char line[512];
    while (rows.size() < 5 && fgets(line, sizeof line, lines)) rows.emplace_back(line);
    // The window has to be up before the program can be asked to end through it.
    ASSERT_TRUE(platform::testing::WaitForMusicProgramWindow());
    ASSERT_TRUE(platform::testing::EndMusicProgram());
    // Closes the descriptor behind the stream as well, so it needs no close of its own.
    fclose(lines);
    ASSERT_EQ(platform::testing::WaitForExit(program), 0);
    // One line of start-up, one with the count, and one for each of the three songs.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], "Tunedeck: now playing 3 songs\n");
    // The columns are index, play position, path, title, album, artist and art. With shuffle off
    // the position equals the index.
    EXPECT_EQ(rows[2], "0\t0\t\\m\\a1.ogg\tA One\tAlpha\tAnn\t\\m\\alpha.jpg\n");
    // B One has no art, so its line ends with an empty column after the tab.
    EXPECT_EQ(rows[4], "2\t2\t\\m\\b1.ogg\tB One\tBeta\tBob\t\n");
}

TEST_F(MusicDatabaseTest, PositionsThatAreNoPermutationAreRebuilt) {
    // Position 4 lies outside 0 to 2 and position 1 is missing, so the three cannot be used as a
    // play order.
    ASSERT_TRUE(
        WriteLibraryTable(tv::kNowPlayingTable, TableKind::NowPlaying,
                          {NowPlayingRow(0, 4, u"a"), NowPlayingRow(1, 0, u"b"), NowPlayingRow(2, 2, u"c")}));
    MusicDatabase db;
    db.SetShuffle(true);
    ASSERT_TRUE(db.SelectPlayingList());
    EXPECT_EQ(ShufflePositions(db), (std::vector<int>{0, 1, 2}));
    // The list itself stays in index order; just the positions are rebuilt, as 0, 1, 2.
    EXPECT_EQ(Titles(db.GetCurMusicList()), (Texts{u"a", u"b", u"c"}));
    EXPECT_EQ(db.GetCurMusicList()->GetItem(1)->GetAlbum(), u"Album of b");

    ASSERT_TRUE(
        WriteLibraryTable(tv::kNowPlayingTable, TableKind::NowPlaying,
                          {NowPlayingRow(0, 2, u"a"), NowPlayingRow(1, 0, u"b"), NowPlayingRow(2, 1, u"c")}));
    ASSERT_TRUE(db.SelectPlayingList());
    // 2, 0, 1 uses each position once and is taken over as stored.
    EXPECT_EQ(ShufflePositions(db), (std::vector<int>{2, 0, 1}));
}

TEST_F(MusicDatabaseTest, ShufflingPutsTheChosenSongFirst) {
    std::vector<Song> songs;
    // The first two songs belong to Bo and the other eight to Ann, which gives one list too short
    // to shuffle and one long enough. The digit as a name holds for up to ten songs.
    for (int i = 0; i < 10; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        songs.push_back({u"\\m\\" + n, u"T" + n, u"Album", i < 2 ? u"Bo" : u"Ann", u"Rock", u"Carl", i});
    }
    ASSERT_TRUE(WriteSongs(songs));
    const MusicWhereConditions two = Conditions({u"Bo"});
    MusicDatabase db;
    db.SetShuffle(true);

    // Fewer than three songs: nothing changes and nothing is written.
    ASSERT_TRUE(
        WriteLibraryTable(tv::kNowPlayingTable, TableKind::NowPlaying, {NowPlayingRow(0, 0, u"kept")}));
    ASSERT_TRUE(db.Select(td::VID_SONGS_OF_ARTIST, &two));
    // Two songs count as success, although the chosen song 1 does not move to the front.
    EXPECT_TRUE(db.ShuffleNowPlayingList(1));
    EXPECT_EQ(ShufflePositions(db), (std::vector<int>{0, 1}));
    // A song outside the list: refused.
    ASSERT_TRUE(db.Select(td::TID_SONG, nullptr));
    // The list has songs 0 to 9; both 12 and -1 are refused before any position changes.
    EXPECT_FALSE(db.ShuffleNowPlayingList(12));
    EXPECT_FALSE(db.ShuffleNowPlayingList(-1));
    EXPECT_EQ(ShufflePositions(db), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The row written before the first call is still there, so neither the short list nor the
    // refused ones reached the table.
    EXPECT_EQ(StoredNowPlaying(),
              (std::vector<std::pair<std::u16string, std::u16string>>{{u"kept", u"Album of kept"}}));
    // Index 10 is one past the last song.
    EXPECT_EQ(db.GetIndexForShuffle(10), -1);

    // One song from the middle, the first and the last: swapping a song to the front must also
    // work when it is there already.
    for (int chosen : {6, 0, 9}) {
        ASSERT_TRUE(db.ShuffleNowPlayingList(chosen));
        std::vector<int> positions = ShufflePositions(db);
        EXPECT_EQ(positions[chosen], 0);
        std::vector<tv::NowPlayingEntry> stored;
        ASSERT_TRUE(tv::ReadNowPlaying(stored));
        ASSERT_EQ(stored.size(), 10u);
        // The table receives the same positions that the database answers with, so the program
        // plays the order shown here.
        for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].shuffleIndex, positions[i]);
        // The order is random, so sorting is what shows that each position from 0 to 9 occurs
        // once.
        std::sort(positions.begin(), positions.end());
        EXPECT_EQ(positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
}

TEST_F(MusicDatabaseTest, AlbumArtRunsFollowThePlayOrder) {
    // A new run begins where the art differs from the song before: at 0, 2 and 5. The second
    // stretch of A is a run of its own and does not join the first.
    const char16_t* arts[] = {u"A", u"A", u"B", u"B", u"B", u"A", u"A", u"A", u"A", u"A"};
    std::vector<Song> songs;
    for (int i = 0; i < 10; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'0' + i));
        songs.push_back(
            {u"\\m\\" + n + u".ogg", u"T" + n, u"Album", u"Ann", u"Rock", u"Carl", i, 49, arts[i]});
    }
    ASSERT_TRUE(WriteSongs(songs));
    MusicDatabase db;
    // Without a selection there are no runs, and no song belongs to one.
    EXPECT_EQ(db.GetCurAlbumArtList()->GetCount(), 0);
    EXPECT_EQ(db.GetAlbumArtIndex(0), -1);
    ASSERT_TRUE(db.Select(td::TID_SONG, nullptr));
    const QueryResultPtr<MusicInfo> runs = db.GetCurAlbumArtList();
    EXPECT_EQ(Titles(runs), (Texts{u"T0", u"T2", u"T5"}));
    // A run is represented by its first song, and the item is the same object as in the music
    // list, not a copy.
    EXPECT_EQ(runs->GetItem(1), db.GetCurMusicList()->GetItem(2));
    // Pairs of song index and run: the edges of each run, then 10 and -1, which lie outside the
    // list and give -1.
    const std::vector<std::pair<int, int>> owners{{0, 0}, {1, 0}, {2, 1},   {4, 1},
                                                  {5, 2}, {9, 2}, {10, -1}, {-1, -1}};
    for (const auto& [song, run] : owners) EXPECT_EQ(db.GetAlbumArtIndex(song), run) << song;

    // Run 1 is there while one of its files is.
    for (int i : {2, 3, 4}) ASSERT_TRUE(platform::WriteDeviceFile(songs[i].path, "ogg"));
    // Run 0 exists but has no files; 3 is past the last run and -1 before the first, and both read
    // as missing.
    EXPECT_FALSE(db.CheckGroupMusics(0));
    EXPECT_FALSE(db.CheckGroupMusics(3));
    EXPECT_FALSE(db.CheckGroupMusics(-1));
    // Songs 2 and 4 lose their files one after the other, so the check has to look past the first
    // song of the run to the file of song 3.
    for (int i : {2, 4}) {
        EXPECT_TRUE(db.CheckGroupMusics(1));
        ASSERT_TRUE(DeleteFile(songs[i].path.c_str()));
    }
    EXPECT_TRUE(db.CheckGroupMusics(1));
    ASSERT_TRUE(DeleteFile(songs[3].path.c_str()));
    EXPECT_FALSE(db.CheckGroupMusics(1));

    // Runs cut from a longer list check only the songs still there.
    const MusicWhereConditions one = Conditions({u"\\m\\3.ogg"});
    ASSERT_TRUE(platform::WriteDeviceFile(songs[3].path, "ogg"));
    ASSERT_TRUE(db.Select(td::VID_SONG_OF_FILEPATH, &one));
    // Run 2 covered songs 5 to 9 of the ten, and the list now holds one. That song is at index 0
    // and its file exists, so run 0 is found.
    EXPECT_FALSE(db.CheckGroupMusics(2));
    EXPECT_TRUE(db.CheckGroupMusics(0));

    // With shuffle on the runs go by play position: songs b, c, a.
    ASSERT_TRUE(WriteLibraryTable(
        tv::kNowPlayingTable, TableKind::NowPlaying,
        {NowPlayingRow(0, 2, u"a", u"X"), NowPlayingRow(1, 0, u"b", u"Y"), NowPlayingRow(2, 1, u"c", u"X")}));
    ASSERT_TRUE(db.SelectPlayingList());
    // Shuffle is switched on after the list was read, and the runs follow without a new selection.
    db.SetShuffle(true);
    // In play order the arts are Y, X, X: b is a run alone, and c and a share the second.
    EXPECT_EQ(Titles(db.GetCurAlbumArtList()), (Texts{u"b", u"c"}));
    // The argument is still the index in the list. Song 0 is a, which plays last and belongs to
    // run 1; song 1 is b, in run 0.
    EXPECT_EQ(db.GetAlbumArtIndex(0), 1);
    EXPECT_EQ(db.GetAlbumArtIndex(1), 0);
}

TEST_F(MusicDatabaseTest, PlaylistsByNameAndByKey) {
    MusicDatabase db;
    const QueryResultPtr<PlaylistInfo> playlists = db.GetAllPlaylists();
    EXPECT_EQ(TextsOf(playlists, &PlaylistInfo::GetName), (Texts{u"Mix", u"Other"}));
    // The key is the stored number with "ID" before it.
    EXPECT_EQ(TextsOf(playlists, &PlaylistInfo::GetUID), (Texts{u"ID7", u"ID8"}));
    EXPECT_EQ(TextsOf(playlists, &PlaylistInfo::GetPLPath), (Texts{u"\\m\\mix.m3u", u"\\m\\other.m3u"}));
    // Mix is stored with type 1 and Other with type 0.
    EXPECT_TRUE(playlists->GetItem(0)->GetIsWmp());
    EXPECT_FALSE(playlists->GetItem(1)->GetIsWmp());

    PlaylistInfo info;
    // The first two characters are skipped without being compared, so XY8 finds playlist 8; the
    // answer carries the regular key ID8.
    EXPECT_TRUE(db.GetPlaylistInfo(BString(u"XY8"), &info));
    EXPECT_EQ(info.GetName(), u"Other");
    EXPECT_EQ(info.GetUID(), u"ID8");
    EXPECT_FALSE(db.GetPlaylistInfo(BString(u"ID9"), &info));
    // A key too short for a number reads as 0, and no playlist has that number.
    EXPECT_FALSE(db.GetPlaylistInfo(BString(u"I"), &info));
    // Both failed lookups left the earlier answer in place.
    EXPECT_EQ(info.GetName(), u"Other");
    // The playlist exists, but without a place for the answer the call fails.
    EXPECT_FALSE(db.GetPlaylistInfo(BString(u"ID7"), nullptr));
}

TEST(PlaylistKeys, TheNumberFollowsTheFirstTwoCharacters) {
    // After two skipped characters a leading integer is read: a space and a sign may come first,
    // and 12x stops at the x. A null or short key, or one without digits, gives 0, and a number
    // too large for 32 bits ends at the nearest limit.
    const std::vector<std::pair<const char16_t*, int32_t>> cases{
        {u"ID7", 7},
        {u"XY7", 7},
        {u"ID12x", 12},
        {u"ID -3", -3},
        {u"X", 0},
        {u"", 0},
        {nullptr, 0},
        {u"ID", 0},
        {u"IDabc", 0},
        {u"ID99999999999", INT32_MAX},
        {u"ID-99999999999", INT32_MIN},
    };
    for (const auto& [key, number] : cases) EXPECT_EQ(PlaylistNumberFromKey(key), number);
}

}  // namespace
