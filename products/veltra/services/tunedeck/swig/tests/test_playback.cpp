// The music pages' player driving the music program's stand-in, which plays
// generated audio files, from Lua.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <lua.hpp>
#include <string>
#include <thread>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/testing/LuaChunks.h"
#include "platform/broker.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/system_shell.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/testing/child_programs.h"
#include "platform/tunedeck_volume.h"
#include "veltra/ScriptModules.h"

namespace {

namespace tv = platform::tunedeck;
using platform::testing::AudioFormat;
using platform::testing::kProgramWaitMs;

// A shell's start of a program ("$@") once a file ($0) is there.
constexpr char kHeldStart[] = "until [ -e \"$0\" ]; do sleep 0.01; done; exec \"$@\"";

class Playback : public nuvex::testing::LuaChunks<> {
protected:
    Playback() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~Playback() override { CThreadDispatcher::UnregisterMain(); }

    void SetUp() override {
        // Two songs of 3 seconds and one that is no audio, played 4 times
        // as fast.
        namespace np = tv::now_playing;
        const std::u16string music = tv::kDeviceMusicFolder;
        ASSERT_TRUE(platform::testing::WriteSong(music + u"\\one.wav", AudioFormat::Wav, {}, 3));
        ASSERT_TRUE(platform::testing::WriteSong(music + u"\\two.flac", AudioFormat::Flac, {}, 3));
        ASSERT_TRUE(platform::WriteDeviceFile(music + u"\\three.ogg", "not audio"));
        std::vector<platform::testing::Row> rows;
        int32_t index = 0;
        for (const char16_t* name : {u"one.wav", u"two.flac", u"three.ogg"}) {
            rows.push_back({{np::kIndex, index},
                            {np::kShuffleIndex, index},
                            {np::kFilePath, music + u"\\" + name},
                            {np::kTitle, std::u16string(name)}});
            ++index;
        }
        ASSERT_TRUE(
            platform::testing::WriteLibraryTable(tv::kNowPlayingTable, tv::TableKind::NowPlaying, rows));
        // The program starts only once the gate file is there (see
        // OpenGate): until then it cannot show its window, however long this
        // process is kept from running.
        std::remove(m_gate.c_str());
        ASSERT_TRUE(platform::RegisterProgram(
            u"\\Windows\\Tunedeck_eng.exe",
            {"sh", "-c", kHeldStart, m_gate, TUNEDECK_PROGRAM_PATH, "--speed", "4"}));
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_nuvex(L);
        Veltra::RegisterScriptModules(L);
        Ok("require 'tunedeck_svc'");
    }
    void TearDown() override {
        platform::testing::EndMusicProgram();
        lua_close(L);
    }

    // Runs the UI thread's jobs until the expression holds, for at most
    // kProgramWaitMs.
    bool Until(const std::string& expression) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramWaitMs);
        while (std::chrono::steady_clock::now() < until) {
            platform::WaitForRegistryNotifications();
            m_ui.RunAll();
            if (Eval(expression) == "true") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Lets the music program start.
    bool OpenGate() const { return std::ofstream(m_gate).good(); }

    CThreadDispatcher m_ui;
    const std::string m_gate = platform::DeviceSystemPath("tunedeck-gate");
    platform::testing::ScopedChildPrograms m_programs{platform::testing::kProgramWaitMs};
};

TEST_F(Playback, TheMusicProgramPlaysWhatThePlayerAsks) {
    platform::DebugCapture capture;
    Ok("player = MusicPlayer_Instance() "
       "statuses, positions, durations, indexes, settings, messages = {}, {}, {}, {}, {}, {} "
       "player.onPlayStatusChange:connect(function(s) statuses[#statuses + 1] = s end) "
       "player.onPositionChange:connect(function(e, r, f) positions[#positions + 1] = f end) "
       "player.onDurationChange:connect(function(t, s) durations[#durations + 1] = t .. ' ' .. s end) "
       "player.onPlayingIndexChange:connect(function(i) indexes[#indexes + 1] = i end) "
       "player.onSettingChange:connect(function(r, s) settings[#settings + 1] = r .. tostring(s) end) "
       "player.onMessageStr:connect(function(m) messages[#messages + 1] = m end) "
       "function has(list, value) for _, v in ipairs(list) do if v == value then return true end end "
       "  return false end");
    {
        // The player waits a few seconds of this process's clock for the
        // window of the program it starts. The program is held at its start,
        // as on a machine too busy to start it in time, and the test clock
        // steps through that wait: the start is refused.
        platform::TestClock clock;
        EXPECT_EQ(Eval("player:StartPlay()"), "false");
    }
    EXPECT_EQ(platform::ProcessStarts().size(), 1u);
    EXPECT_EQ(Eval("player:IsHooked()"), "false");
    // Once its window shows, the program that runs is hooked and plays.
    ASSERT_TRUE(OpenGate());
    ASSERT_TRUE(platform::testing::WaitForMusicProgramWindow());
    EXPECT_EQ(Eval("player:StartPlay()"), "true");
    EXPECT_EQ(platform::ProcessStarts().size(), 1u);
    EXPECT_EQ(Eval("player:IsHooked()"), "true");
    DWORD word = 0;
    ASSERT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, tv::kInformationKey, u"command", &word), S_OK);
    EXPECT_EQ(word & 0xFFFF, 2u);

    ASSERT_TRUE(Until("has(statuses, MP_STATUS_PLAYING)")) << Eval("#statuses");
    ASSERT_TRUE(Until("has(durations, '-0:03 3')")) << Eval("durations[1]");
    // The position follows what was decoded, as a rising fraction.
    ASSERT_TRUE(Until("#positions >= 2 and positions[#positions] > positions[1]")) << Eval("#positions");
    EXPECT_EQ(Eval("player.CurTrackDuration"), "3");

    EXPECT_EQ(Eval("player:Forward()"), "true");
    ASSERT_TRUE(Until("has(indexes, 1)"));
    // The file that is no audio is reported and skipped.
    ASSERT_TRUE(Until("#messages == 1")) << Eval("#statuses");
    EXPECT_NE(Eval("messages[1]").find("three.ogg"), std::string::npos);

    Ok("player:SetShuffle(true)");
    ASSERT_TRUE(Until("has(settings, '0true')"));
    Ok("player:SetRepeat(MP_REPEAT_ONE)");
    ASSERT_TRUE(Until("has(settings, '2true')"));
    EXPECT_EQ(Eval("player.Repeat"), "2");
    EXPECT_EQ(Eval("player.Shuffle"), "true");

    // A second start while it runs leaves the running program alone: it
    // ends by itself, and the first one still plays.
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = u"\\Windows\\Tunedeck_eng.exe";
    info.lpParameters = u"minimize";
    ASSERT_TRUE(ShellExecuteEx(&info));
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kProgramWaitMs), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    EXPECT_EQ(Eval("player:IsHooked()"), "true");

    ASSERT_TRUE(platform::testing::EndMusicProgram());
    ASSERT_TRUE(Until("statuses[#statuses] == MP_STATUS_CLOSE")) << Eval("statuses[#statuses]");
    EXPECT_EQ(Eval("player:IsHooked()"), "false");
    EXPECT_NE(capture.Text().find("<-- UNHOOKED!!! -->"), std::string::npos);
}

}  // namespace
