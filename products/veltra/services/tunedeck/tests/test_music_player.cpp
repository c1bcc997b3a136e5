/*
 * Drives a MusicPlayer through the registry and checks which events and answers come out. Most
 * tests write a value under the mailbox key, either from a peer process or directly, and the
 * player turns the change notice into work for the UI dispatcher. Events() waits for the notices,
 * runs that queue and hands over the lines the Recorder collected, so a test sees nothing until it
 * calls it. The song tests skip the events and ask the player and its database directly, after
 * filling the now-playing table and the mailbox values.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/testing/RegistryPeer.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/MusicMailbox.h"
#include "veltra/services/tunedeck/MusicPlayer.h"

namespace {

using namespace Veltra::Services::Tunedeck;
using Bstrlib::BString;
namespace tv = platform::tunedeck;

std::string Utf8(const BString& text) {
    return platform::Utf16ToUtf8(std::u16string(text.View()));
}

// What the player's events fired, one line each.
struct Recorder {
    // Order matters: tests compare the whole list, so an extra, missing or swapped event fails.
    std::vector<std::string> lines;
    void Position(BString elapsed, BString remaining, double fraction) {
        // std::to_string prints a double with six decimals, which is why 65 of 200 reads 0.325000
        // in the expectations.
        lines.push_back("position " + Utf8(elapsed) + " " + Utf8(remaining) + " " + std::to_string(fraction));
    }
    void Duration(BString text, unsigned int seconds) {
        lines.push_back("duration " + Utf8(text) + " " + std::to_string(seconds));
    }
    void Status(MP_STATUS status) { lines.push_back("status " + std::to_string(status)); }
    void Index(int index) { lines.push_back("index " + std::to_string(index)); }
    void Setting(MP_REPEAT_STATUS repeat, bool shuffle) {
        lines.push_back("setting " + std::to_string(repeat) + (shuffle ? " shuffle" : " in order"));
    }
    void List() { lines.push_back("list"); }
    void Searching(int state) { lines.push_back("searching " + std::to_string(state)); }
    void Message(BString text) { lines.push_back("message " + Utf8(text)); }
    void Path(BString path) { lines.push_back("path " + Utf8(path)); }
};

// The peer takes narrow arguments, so the UTF-16 key is converted once here.
const std::string kMailbox = platform::Utf16ToUtf8(kMailboxKey);

// Another process writes the program's values.
void Write(const char* name, DWORD value) {
    // A failed ASSERT leaves only this helper. The calling test carries on and then fails on the
    // event it misses.
    ASSERT_EQ(platform::testing::RunRegistryPeer({"dword", "HKLM", kMailbox, name, std::to_string(value)}),
              0);
}
void WriteText(const std::string& key, const char* name, const std::string& text) {
    ASSERT_EQ(platform::testing::RunRegistryPeer({"string", "HKLM", key, name, text}), 0);
}

class MusicPlayerTest : public ::testing::Test {
protected:
    // m_ui is already built here, and the destructor body runs before members are destroyed, so
    // the registered pointer stays valid for as long as it is registered.
    MusicPlayerTest() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~MusicPlayerTest() override { CThreadDispatcher::UnregisterMain(); }

    void SetUp() override {
        // Built only after the dispatcher is registered. The signals are connected before any test
        // writes a value, so no report is missed.
        m_player = std::make_unique<MusicPlayer>();
        MusicPlayer& p = *m_player;
        p.onPositionChange.Connect(&m_events, &Recorder::Position);
        p.onDurationChange.Connect(&m_events, &Recorder::Duration);
        p.onPlayStatusChange.Connect(&m_events, &Recorder::Status);
        p.onPlayingIndexChange.Connect(&m_events, &Recorder::Index);
        p.onSettingChange.Connect(&m_events, &Recorder::Setting);
        p.onListChange.Connect(&m_events, &Recorder::List);
        p.onMediaSearching.Connect(&m_events, &Recorder::Searching);
        p.onMessageStr.Connect(&m_events, &Recorder::Message);
        p.onPlaySpecificMediaPath.Connect(&m_events, &Recorder::Path);
    }

    // The events of the reports so far, then none.
    std::vector<std::string> Events() {
        // The wait comes first because notices arrive on another thread and only queue work;
        // running the queue earlier could miss some. The exchange empties the list, so each call
        // returns just what came since the last one.
        EXPECT_TRUE(platform::WaitForRegistryNotifications());
        m_ui.RunAll();
        return std::exchange(m_events.lines, {});
    }

    // Members are destroyed in reverse order, so the player goes first, while the Recorder its
    // events point to, the dispatcher and the device root still exist.
    platform::ScopedDeviceRoot m_root;
    CThreadDispatcher m_ui;
    Recorder m_events;
    std::unique_ptr<MusicPlayer> m_player;
};

// For 65 of 200 seconds the elapsed text is 1:05, the remaining 135 seconds give -2:15 and the
// fraction is 65 / 200. With no duration, position 30 gives two empty texts, hence the three
// spaces in a row, while position 0 still shows 0:00 and -0:00. The fraction is 0 in both, so
// nothing is divided by zero.
TEST_F(MusicPlayerTest, PositionsAreShownAgainstTheDuration) {
    const struct {
        DWORD duration;
        DWORD position;
        const char* event;
    } cases[] = {
        {200, 65, "position 1:05 -2:15 0.325000"},
        {0, 30, "position   0.000000"},
        {0, 0, "position 0:00 -0:00 0.000000"},
        {3600, 3599, "position 59:59 -0:01 0.999722"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"duration", c.duration), S_OK);
        // Drains the duration event, so the check below sees the position event alone.
        Events();
        Write("position", c.position);
        EXPECT_EQ(Events(), std::vector<std::string>{c.event});
    }
    // A duration is shown with a leading minus, as the time still to play: 245 seconds is 4 * 60 +
    // 5.
    Write("duration", 245);
    EXPECT_EQ(Events(), std::vector<std::string>{"duration -4:05 245"});

    // Quick reports come one event each, in order.
    Write("duration", 100);
    Events();
    // All three writes happen before the queue runs, so each event must carry the value of its own
    // report, not the latest one in the registry.
    for (DWORD position : {1, 2, 3})
        ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"position", position), S_OK);
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"position 0:01 -1:39 0.010000", "position 0:02 -1:38 0.020000",
                                        "position 0:03 -1:37 0.030000"}));
}

TEST_F(MusicPlayerTest, StatusSettingsAndListsBecomeEvents) {
    platform::DebugCapture capture;
    // Starts with shuffle off, so the true read back below can only come from the reported
    // setting.
    m_player->Database().SetShuffle(false);
    Write("setting", 0x46);
    EXPECT_EQ(Events(), std::vector<std::string>{"setting 1 shuffle"});
    EXPECT_TRUE(m_player->Database().GetShuffle());
    Write("setting", 0x40);
    EXPECT_EQ(Events(), std::vector<std::string>{"setting 2 in order"});

    // The reported status is not the MP_STATUS number: 2 becomes 7, 4 becomes 3 and 7 becomes 6.
    // Values 0 and 8 fire no event.
    const struct {
        DWORD status;
        std::vector<std::string> events;
    } statuses[] = {
        {2, {"status 7"}}, {4, {"status 3"}}, {1, {"status 1"}}, {0, {}}, {8, {}}, {7, {"status 6"}},
    };
    // Hooked is set by hand so that the false below shows that the status reports cleared it.
    AcRQ::Instance().SetHooked(true);
    for (const auto& c : statuses) {
        Write("status", c.status);
        EXPECT_EQ(Events(), c.events) << c.status;
    }
    EXPECT_FALSE(m_player->IsHooked());
    EXPECT_EQ(m_player->GetStatus(), MP_STATUS_CLOSE);
    EXPECT_NE(capture.Text().find("[TDP_STATUS_READY]\r\n"), std::string::npos);
    // Matching both lines as one string also checks that the unhooking follows the play status
    // directly.
    EXPECT_NE(capture.Text().find("[TDP_STATUS_PLAY]\r\n<-- UNHOOKED!!! -->\r\n"), std::string::npos)
        << capture.Text();

    // Eight writes give five events in the order written. Both tick counts end in the same list
    // event, while the emptied message, the volume and the title fire nothing.
    Write("nowplaying_index", 4);
    Write("user_playlist_update_tickcount", 9);
    Write("Media_update_tickcount", 9);
    Write("Media_searching", 2);
    WriteText(kMailbox, "Message_String", "Card removed");
    WriteText(kMailbox, "Message_String", "");
    Write("volumn", 40);
    WriteText(kMailbox, "title", "Other title");
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"index 4", "list", "list", "searching 2", "message Card removed"}));
}

TEST_F(MusicPlayerTest, AnAssignedPathHooksOnTheUiThreadThenReachesScripts) {
    platform::DebugCapture capture;
    // This value lives under a different key from the mailbox. An empty path is a change too, but
    // must not fire an event.
    WriteText("\\Software\\NTQ\\Veltra\\Music", "assign_playmedia_path", "");
    EXPECT_EQ(Events(), std::vector<std::string>{});
    WriteText("\\Software\\NTQ\\Veltra\\Music", "assign_playmedia_path", "\\My Music\\a.mp3");
    // Waits without running the UI queue, so whatever is logged by now came from the notifying
    // thread.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // Nothing hooked on the broker's thread.
    EXPECT_EQ(capture.Text().find("AcRQ::"), std::string::npos);
    // Must exist before Events(), because the hook and its wait run inside that call.
    platform::TestClock clock;  // the program never comes: its wait is stepped
    EXPECT_EQ(Events(), std::vector<std::string>{"path \\My Music\\a.mp3"});
    EXPECT_NE(capture.Text().find("AcRQ::Launch\r\nAcRQ::Hook() dwStatus = 7"), std::string::npos)
        << capture.Text();
}

TEST_F(MusicPlayerTest, SongsOfTheCurrentListAndThePlayingOne) {
    namespace np = tv::now_playing;
    // Shuffle indexes run backwards, 3 - i, so a lookup that mixes up the two orders gives a
    // different song.
    std::vector<platform::testing::Row> rows;
    for (int32_t i = 0; i < 4; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'a' + i));
        rows.push_back({{np::kIndex, i},
                        {np::kShuffleIndex, 3 - i},
                        {np::kFilePath, u"\\m\\" + n + u".ogg"},
                        {np::kTitle, u"T" + n},
                        {np::kAlbum, u"Al" + n},
                        {np::kArtist, u"Ar" + n}});
    }
    ASSERT_TRUE(platform::testing::WriteLibraryTable(tv::kNowPlayingTable, tv::TableKind::NowPlaying, rows));
    MusicPlayer& player = *m_player;
    player.Database().SetShuffle(true);
    ASSERT_TRUE(player.Database().SelectPlayingList());
    // Songs are found by their plain index even while shuffle is on: 1 is Tb, whereas shuffle
    // place 1 belongs to Tc. Indexes outside 0 to 3 give empty text.
    EXPECT_EQ(player.GetSongTitle(1), u"Tb");
    EXPECT_EQ(player.GetSongFilePath(3), u"\\m\\d.ogg");
    EXPECT_EQ(player.GetSongArtist(4), u"");
    EXPECT_EQ(player.GetSongAlbum(-1), u"");

    // GetCurInfo takes the playing index and the length from the mailbox, so no events need to run
    // first. The length has two-digit minutes, 01:05, unlike the 1:05 of position events.
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"nowplaying_index", 2), S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"duration", 65), S_OK);
    MusicPropertyInfo info;
    ASSERT_TRUE(player.GetCurInfo(info));
    EXPECT_EQ(info.GetTitle(), u"Tc");
    EXPECT_EQ(info.GetAlbum(), u"Alc");
    EXPECT_EQ(info.GetLength(), u"01:05");
    EXPECT_EQ(info.GetFilename(), u"c.ogg");
    // 4 is one past the last row, so the call fails and leaves the title empty.
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"nowplaying_index", 4), S_OK);
    MusicPropertyInfo outside;
    EXPECT_FALSE(player.GetCurInfo(outside));
    EXPECT_EQ(outside.GetTitle(), u"");

    // Shuffle off puts every song back at its own place.
    ASSERT_EQ(player.Database().GetIndexForShuffle(0), 3);
    player.SetShuffle(false);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(player.Database().GetIndexForShuffle(i), i);
    EXPECT_FALSE(player.Database().GetShuffle());
}

// The number after the ID prefix is sent as the command value; an id without digits sends 0.
TEST_F(MusicPlayerTest, PlaylistIdsGiveTheirNumbers) {
    const struct {
        const char16_t* id;
        DWORD sent;
    } cases[] = {{u"ID12", 12}, {u"X", 0}, {u"ID", 0}};
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"status", 2), S_OK);
    for (const auto& c : cases) {
        m_player->EditPlaylist(BString(c.id));
        // A start value that no case expects keeps an unread value from passing as 0.
        DWORD value = 0xDEAD;
        RegistryGetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, u"command_value", &value);
        EXPECT_EQ(value, c.sent) << platform::Utf16ToUtf8(c.id);
    }
}

}  // namespace
