// The music classes driven from Lua as the music pages drive them.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "nuvex/testing/LuaChunks.h"
#include "platform/debug_output.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "support/MusicModule.h"

namespace {

namespace tv = platform::tunedeck;
using platform::testing::Row;
using platform::testing::WriteLibraryTable;
using tv::TableKind;

// Builds one row of the songs table. Only path, title, album and track number vary; artist, genre
// and composer are the same for each song, so a test can tell songs apart by title or album only.
Row Song(const char16_t* path, const char16_t* title, const char16_t* album, int32_t track) {
    namespace song = tv::song;
    return {{song::kFilePath, std::u16string(path)}, {song::kTitle, std::u16string(title)},
            {song::kAlbum, std::u16string(album)},   {song::kArtist, std::u16string(u"Ann")},
            {song::kGenre, std::u16string(u"Rock")}, {song::kComposer, std::u16string(u"Carl")},
            {song::kType, tv::kMusicFileType},       {song::kTrackIndex, track},
            {song::kAlbumArt, std::u16string(u"")},  {song::kStatus, 0}};
}

// Gives each test new library tables and a new Lua state. Browse stack and settings belong to the
// process and outlive that state.
class MusicScripts : public nuvex::testing::LuaChunks<> {
protected:
    void SetUp() override {
        // Two songs in Alpha and one in Beta. The counts 2, 1 and 3 expected in the tests come
        // from here, so a further song changes them.
        ASSERT_TRUE(
            WriteLibraryTable(tv::kDeviceStorage, TableKind::Songs,
                              {Song(u"\\m\\1", u"A One", u"Alpha", 1), Song(u"\\m\\2", u"A Two", u"Alpha", 2),
                               Song(u"\\m\\3", u"B One", u"Beta", 1)}));
        namespace pl = tv::playlist;
        // The UID 7 is what the lookup by 'XY7' finds below.
        ASSERT_TRUE(WriteLibraryTable(tv::kPlaylistTable, TableKind::Playlists,
                                      {{{pl::kName, std::u16string(u"Mix")},
                                        {pl::kType, 1},
                                        {pl::kUid, 7},
                                        {pl::kFilePath, std::u16string(u"\\m\\mix.m3u")}}}));
        namespace gr = tv::group;
        // The one genre, which becomes the first node of the genre tree.
        ASSERT_TRUE(WriteLibraryTable(tv::kGroupTable, TableKind::Groups,
                                      {{{gr::kType, 2}, {gr::kName, std::u16string(u"Rock")}}}));
        L = luaL_newstate();
        luaL_openlibs(L);
        test::OpenMusicModules(L);
    }
    void TearDown() override {
        // The stack is process-wide, so entries left on it would show up in the next test. It is
        // cleared while the state can still run code.
        Ok("MusicBrowseStack_Instance():Clear()");
        lua_close(L);
    }

    // Run returns the error text, or an empty string when the code succeeds. Code that raises
    // nothing therefore gives false for any non-empty text.
    bool Raises(const std::string& code, const std::string& text) const {
        const std::string error = Run(code);
        return error.find(text) != std::string::npos;
    }
};

TEST_F(MusicScripts, SelectionsTakeConditionsAndCrossAsNumbers) {
    Ok("db = MusicDatabase() c = MusicWhereConditions() c:AddCondition('Alpha')");
    EXPECT_EQ(Eval("db:Select(VID_SONGS_OF_ALBUM, c)"), "true");
    // Item indexes start at 0, so GetItem(1) is Alpha's second song.
    EXPECT_EQ(Eval("db.Count .. ' ' .. db:GetListCount() .. ' ' .. db.CurMusicList:GetItem(1).Title"),
              "2 2 A Two");
    // Index 7 is outside the list of two and gives -1; joined to the 1 for index 1 this reads
    // "1-1".
    EXPECT_EQ(Eval("db:GetIndexForShuffle(1) .. db:GetIndexForShuffle(7)"), "1-1");

    // A wrong number of conditions: a script error from Select, an empty
    // result from GetList, and the list as it was.
    Ok("none = MusicWhereConditions()");
    EXPECT_TRUE(Raises("db:Select(VID_SONGS_OF_ALBUM, none)", "parameter error."));
    EXPECT_EQ(Eval("db:GetList(VID_SONGS_OF_ALBUM, none):GetCount()"), "0");
    EXPECT_EQ(Eval("db.Count"), "2");
    // Without conditions the whole library is selected. Lua's "and" yields its right side, so the
    // count is printed only if Select returned true.
    EXPECT_EQ(Eval("db:Select(TID_SONG, nil) and db.Count"), "3");
    // The object itself counts as argument 1 and TID_SONG as 2, so the wrong conditions object is
    // argument 3.
    EXPECT_TRUE(Raises("db:Select(TID_SONG, db)", "Invalid argument 3"));
    // Three songs have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_TRUE(Raises("db.CurMusicList:GetItem(3)", "index out of range"));

    Ok("i = PlaylistInfo()");
    // The caller passes in the record to be filled; the return value only says whether the
    // playlist was found.
    EXPECT_EQ(Eval("db:GetPlaylistInfo('XY7', i)"), "true");
    EXPECT_EQ(Eval("i.Name .. i.UID .. tostring(i.IsWmp) .. db.AllPlaylists:GetItem(0).PLPath"),
              "MixID7true\\m\\mix.m3u");

    Ok("g = MusicWhereConditions() g:AddIntCondition(VID_GENRES)");
    EXPECT_EQ(Eval("db:SelectTreeGroup(VID_GENRES, FID_SONG_GENRE, g, nil)"), "true");
    // First the genre level is selected, then its node "Rock" is passed back in, which expands it
    // and puts its children into the same list.
    Ok("rock = db.CurTreeGroupList:GetItem(0) db:SelectTreeGroup(VID_GENRES, FID_SONG_GENRE, g, rock)");
    Ok("albums = db.CurTreeGroupList:GetItem(2)");
    // Title "Albums", Level 1, Type 3 and Fold 1, joined without separators.
    EXPECT_EQ(Eval("albums.Title .. albums.Level .. albums.Type .. albums.Fold"), "Albums131");
    // The "and" chain prints its last value only if the earlier ones hold. "nil" thus proves that
    // rock is expanded, that it is the parent of albums and that it has no parent itself; a failed
    // link would print "false".
    EXPECT_EQ(Eval("rock.Fold == FOLD_EXPANDED and swig_equals(albums.Parent, rock) and rock:GetParent()"),
              "nil");
}

// The binding runtime's own text, with the attribute's name.
TEST_F(MusicScripts, ReadOnlyAttributesAreImmutable) {
    Ok("db = MusicDatabase() db:Select(TID_SONG, nil) stack = MusicBrowseStack_Instance()");
    // Each pair is a statement and the attribute that the error must name. The whole text is
    // compared, so an error from another cause does not pass.
    const std::vector<std::pair<std::string, std::string>> assignments{
        {"db.Count = 1", "Count"},
        {"db.NowPlayingCount = 1", "NowPlayingCount"},
        {"db.CurMusicList = nil", "CurMusicList"},
        {"db.AllPlaylists = nil", "AllPlaylists"},
        {"stack.empty = false", "empty"},
        {"MusicPropertyInfo().Filename = 'x'", "Filename"},
        {"MusicTreeInfo().Parent = nil", "Parent"},
        {"db.CurMusicList.QueryOutDated = nil", "QueryOutDated"},
    };
    for (const auto& [code, name] : assignments)
        EXPECT_EQ(Run(code), "Attempt to set immutable variable: " + name) << code;
    // The counterpart: attributes that have a setter take the value, and the getter methods see it
    // too.
    Ok("s = MusicInfo() s.Title = 'T' s.State = SONG_STATUS_DRM_INVALID s.IsRealized = true "
       "n = MusicTreeInfo() n.Fold = FOLD_EXPANDED n.Title = 'N' e = MusicBrowseStackData() e.Link = 'L'");
    // Title T, State 256, IsRealized true, Fold 2, then the titles and link N and L.
    EXPECT_EQ(Eval("s:GetTitle() .. s.State .. tostring(s.IsRealized) .. n:GetFold() .. n.Title .. e.Link"),
              "T256true2NL");
}

TEST_F(MusicScripts, RecordsAndEventsKeepTheirResultAlive) {
    // Keeps only a song, an event and a record, each reached through an object that is dropped
    // next.
    Ok("db = MusicDatabase() db:Select(TID_SONG, nil) song = db.CurMusicList:GetItem(0) "
       "outdated = db.AllPlaylists.QueryOutDated "
       "gen = LibraryGeneratorMusicInfo(db:GetCurMusicList(), nil, 'lib', 1) kept = "
       "gen.Collection:GetItem(2)");
    // Lua frees a finalized object only in a later cycle, so the second pass sweeps what the first
    // one finalized.
    Ok("db = nil gen = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("song.Title .. kept.Title .. swig_type(outdated)"),
              "A OneB Onecorvane::detail::ILuaEvent *");
    // Connecting and writing reach into the objects themselves, which reading a title alone would
    // not show.
    Ok("outdated:connect(function() end) song.IsRealized = true");
}

// A generator reads records from whatever collection it holds now: one read
// before it let go of the collection whose songs have gone since is stale.
TEST_F(MusicScripts, ARecordWhoseSongHasGoneIsStale) {
    Ok("db = MusicDatabase() db:Select(TID_SONG, nil) c = MusicWhereConditions() c:AddCondition('Beta') "
       "gen = LibraryGeneratorMusicInfo(db.CurMusicList, nil, 'lib', 1) song = gen:GetData(0)");
    EXPECT_EQ(Eval("song.Title"), "A One");
    // Select replaces the database's list and the assignment makes the generator let go of the old
    // one. After the collection nothing holds the song "A One" any more.
    Ok("db:Select(VID_SONGS_OF_ALBUM, c) gen.Collection = db.CurMusicList collectgarbage() collectgarbage()");
    // The proxy still exists, but reading it fails as argument 1, the object itself, instead of
    // touching the song that has gone.
    EXPECT_TRUE(Raises("return song.Title", "Invalid argument 1"));
    EXPECT_EQ(Eval("gen:GetData(0).Title"), "B One");
}

// Two Lua states share the process-wide stack. References go one after another, first the other
// state's and then the stack's, until only this state's proxies are left.
TEST_F(MusicScripts, AnEntryPoppedByOneScriptLivesOnWhileAnotherHoldsIt) {
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    test::OpenMusicModules(other);
    // The entry b is pushed twice on purpose: Serialize lists values from the bottom up and shows
    // it both times, as "A|B|B".
    ASSERT_EQ(
        nuvex::testing::RunChunk(other,
                                 "e = MusicBrowseStackData() e.Value = 'A' e.Title = 'first' "
                                 "MusicBrowseStack_Instance():Push(e) "
                                 "b = MusicBrowseStackData() b.Value = 'B' "
                                 "MusicBrowseStack_Instance():Push(b) MusicBrowseStack_Instance():Push(b)"),
        "");
    EXPECT_EQ(Eval("MusicBrowseStack_Instance():Serialize()"), "A|B|B");
    // After this one Pop, Serialize gives just "A" and Peek gives the entry titled "first", so
    // both places of b are gone.
    Ok("stack = MusicBrowseStack_Instance() top = stack:Pop() below = stack:Peek()");
    EXPECT_EQ(Eval("top.Value .. stack:Serialize() .. tostring(stack.empty)"), "BAfalse");
    // Closing the state collects its proxies and so gives up the references they held.
    lua_close(other);
    Collect();
    Ok("stack:Clear()");
    Collect();
    // Nothing but top and below holds the entries now, yet both can still be read: "B", "first",
    // then true for the empty stack and nil from Peek.
    EXPECT_EQ(Eval("top.Value .. below.Title .. tostring(stack:GetEmpty()) .. tostring(stack:Peek())"),
              "Bfirsttruenil");
    EXPECT_EQ(Eval("stack:Pop()"), "nil");
}

TEST_F(MusicScripts, SettingsAndHelpers) {
    // The second call passes nil and must leave 'Jazz' in place.
    Ok("config = MusicConfig_Instance() config:SetSetting(CONFIG_CURRENT_GENRE, 'Jazz') "
       "config:SetSetting(CONFIG_CURRENT_GENRE, nil)");
    // CONFIG_STRING_SETTINGS_MAX reads as an empty text and adds nothing, so the result is "Jazz"
    // alone.
    EXPECT_EQ(
        Eval("config:GetSetting(CONFIG_CURRENT_GENRE) .. config:GetSetting(CONFIG_STRING_SETTINGS_MAX)"),
        "Jazz");
    // Each Instance call may make its own proxy, so swig_equals is used to compare the objects
    // behind them.
    EXPECT_EQ(Eval("swig_equals(config, MusicConfig_Instance())"), "true");

    // 6.5 and 7.5 cross as 6 (110) and 7 (111), whose common bits are 6. Random(1) has 0 as its
    // one possible result. The path is escaped for C++ and again for Lua, so the function gets a
    // single backslash.
    const std::vector<std::pair<std::string, std::string>> results{
        {"MusicHelper_FormatTime(125)", "2:05"},
        {"MusicHelper_FormatTime(59)", "0:59"},
        {"MusicHelper_IntDevide(7, 2)", "3"},
        {"MusicHelper_IntDevide(7.9, 2)", "3"},
        {"MusicHelper_LogicAnd(6, 3)", "2"},
        {"MusicHelper_LogicAnd(6.5, 7.5)", "6"},
        {"MusicHelper_Random(1)", "0"},
        {"MusicHelper_FileExists('\\\\nowhere')", "false"},
        {"MusicHelper_GetStringWidth(GLESText(), '') ", "0"},
    };
    for (const auto& [expression, value] : results) EXPECT_EQ(Eval(expression), value) << expression;
    EXPECT_TRUE(Raises("MusicHelper_IntDevide(7, 0)", "division by 0"));
    EXPECT_TRUE(Raises("MusicHelper_Random(0)", "the range is 0"));
    EXPECT_TRUE(Raises("MusicHelper_GetStringWidth(nil, 'x')", "Invalid argument 1"));

    // The capture must exist before the message is sent, or the line would not be in it.
    platform::DebugCapture capture;
    Ok("MusicHelper_RetailMsg('from a script')");
    // The prefix "[MG] " and the line end are added to the script's text on the way out.
    EXPECT_EQ(capture.Lines(), std::vector<std::u16string>{u"[MG] from a script\r\n"});
    Ok("p = MusicPropertyInfo()");
    // The closing '.' makes the expected text non-empty. Both fields must be empty strings, as
    // joining nil would raise an error.
    EXPECT_EQ(Eval("p.Filename .. p:GetLocation() .. '.'"), ".");
}

}  // namespace
