// The music player's script class as the music pages reach it: through
// require in a state of the shell's root movie.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/broker.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "veltra/ScriptModules.h"

namespace {

namespace tv = platform::tunedeck;

// Each test runs in a Lua state of its own with the global player ready. The dispatcher is
// registered in the constructor and not in SetUp, so it is in place before the state opens and
// stays until lua_close has finalized the last objects.
class PlayerModule : public nuvex::testing::LuaChunks<> {
protected:
    PlayerModule() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~PlayerModule() override { CThreadDispatcher::UnregisterMain(); }

    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        // require gives back the module's name and not a table of functions; the functions and the
        // MP_ constants are globals of the state.
        Ok("assert(require 'tunedeck_svc' == 'tunedeck_svc') player = MusicPlayer_Instance()");
    }
    void TearDown() override { lua_close(L); }

    // The last command's argument.
    DWORD Argument() {
        // The result of the read is ignored, so the value starts as a marker that no case expects.
        DWORD value = 0xDEAD;
        RegistryGetDWORD(HKEY_LOCAL_MACHINE, tv::kInformationKey, u"command_value", &value);
        return value;
    }

    CThreadDispatcher m_ui;
};

TEST_F(PlayerModule, OnePlayerForEveryScript) {
    // Two calls give two Lua objects, which rawequal tells apart; == compares the player behind
    // them.
    EXPECT_EQ(Eval("rawequal(player, MusicPlayer_Instance())"), "false");
    EXPECT_EQ(Eval("player == MusicPlayer_Instance()"), "true");
    EXPECT_EQ(Eval("player:GetStatus()"), "2");
    EXPECT_EQ(Eval("player.Status == MP_STATUS_STOPPED and MP_STATUS_READY == 7 and MP_REPEAT_ONE == 2"),
              "true");
    EXPECT_EQ(Run("player.Status = 3"), "Attempt to set immutable variable: Status");
    EXPECT_EQ(Run("player.onPositionChange = 3"), "Attempt to set immutable variable: onPositionChange");
    EXPECT_EQ(Run("player.GetStatus(nil)"), "Invalid argument 1");
    EXPECT_EQ(Run("player.Stop(MusicConfig_Instance())"), "Invalid argument 1");
    // Song getters outside the current list.
    EXPECT_EQ(Eval("player:GetSongTitle(0) == '' and player:GetCurInfo(MusicPropertyInfo()) == false"),
              "true");
}

TEST_F(PlayerModule, NumbersAndIdsSentToTheProgram) {
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, tv::kInformationKey, u"status", 2), S_OK);
    const struct {
        const char* call;
        DWORD sent;
    } cases[] = {
        {"player:EditPlaylist('ID12')", 12}, {"player:DeletePlaylist('X')", 0},
        {"player:SetTimePos(90.75)", 90},    {"player:SetTimePos(-0.5)", 0xFFFFFFFF},
        {"player.CurTrackIndex = 3", 3},     {"player.Repeat = 1.5", 1},
    };
    // Each command overwrites the one value that Argument() reads, so it is checked straight after
    // its call. 'ID12' sends 12 and 'X', which has no number, sends 0. Times are rounded down and
    // not toward zero: 90.75 sends 90, -0.5 sends -1, which is 0xFFFFFFFF as a DWORD.
    for (const auto& c : cases) {
        Ok(c.call);
        EXPECT_EQ(Argument(), c.sent) << c.call;
    }
    EXPECT_EQ(Eval("player:SetTimePos(1)"), "true");
}

TEST_F(PlayerModule, RecordsKeepTheirCollectionAlive) {
    namespace np = tv::now_playing;
    ASSERT_TRUE(platform::testing::WriteLibraryTable(tv::kNowPlayingTable, tv::TableKind::NowPlaying,
                                                     {{{np::kIndex, 0},
                                                       {np::kFilePath, std::u16string(u"\\m\\a")},
                                                       {np::kTitle, std::u16string(u"Alpha")}}}));
    // The script keeps the song but not the list it came from. The first collection finalizes what
    // is unreachable and the second frees it, so a song that did not hold its list would fail
    // below.
    Ok("db = player:Database() assert(db:SelectPlayingList()) "
       "song = db.CurMusicList:GetItem(0) collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("song.Title"), "Alpha");
    EXPECT_EQ(Eval("player:GetSongTitle(0)"), "Alpha");
    // The database is a part of the player.
    Ok("db = nil collectgarbage()");
    EXPECT_EQ(Eval("song.Title"), "Alpha");
}

}  // namespace
