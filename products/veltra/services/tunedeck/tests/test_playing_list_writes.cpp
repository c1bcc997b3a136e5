// Writing the now-playing list is one unit of work: a process killed anywhere
// in a write, or a write that fails, leaves the list that was there or the
// new one, whole. The lists are written by processes of their own (which
// the test kills or starves of disk), the test reading what they left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryIds.h"
#include "veltra/services/tunedeck/MusicDatabase.h"
#include "veltra/testing/Wait.h"

namespace {

namespace td = Veltra::Services::Tunedeck;
namespace tv = platform::tunedeck;
using platform::testing::ChildProcess;
using platform::testing::Row;
using td::BString;
using td::MusicDatabase;
using td::MusicWhereConditions;

std::u16string Numbered(const char16_t* prefix, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    return prefix + platform::Utf8ToUtf16(text);
}

// Writes `count` songs into the library, every third by the artist "Bo",
// all of one album: by title and by album and track alike they come in the
// order of their numbers. Their texts are `padding` units longer. Answers
// the songs' paths in that order.
std::vector<std::u16string> WriteSongs(int count, size_t padding = 0) {
    const std::u16string pad(padding, u'x');
    std::vector<Row> rows;
    std::vector<std::u16string> paths;
    for (int i = 0; i < count; ++i) {
        namespace song = tv::song;
        paths.push_back(u"\\My Music\\" + Numbered(u"song", i) + pad + u".ogg");
        rows.push_back({{song::kFilePath, paths.back()},
                        {song::kTitle, Numbered(u"Title ", i) + pad},
                        {song::kAlbum, u"Album" + pad},
                        {song::kArtist, (i % 3 ? u"Ann" : u"Bo") + pad},
                        {song::kGenre, std::u16string(u"Rock")},
                        {song::kComposer, std::u16string(u"Carl")},
                        {song::kType, tv::kMusicFileType},
                        {song::kStatus, 0},
                        {song::kTrackIndex, i},
                        {song::kAlbumArt, u"\\My Music\\folder.jpg" + pad}});
    }
    EXPECT_TRUE(platform::testing::WriteLibraryTable(tv::kDeviceStorage, tv::TableKind::Songs, rows));
    return paths;
}

std::vector<tv::NowPlayingEntry> StoredList() {
    std::vector<tv::NowPlayingEntry> entries;
    EXPECT_TRUE(tv::ReadNowPlaying(entries));
    return entries;
}

// Whether the list holds the songs of the paths whole: each at its index,
// in their order, the shuffle positions a permutation of them.
bool IsWhole(const std::vector<tv::NowPlayingEntry>& list, const std::vector<std::u16string>& paths) {
    if (list.size() != paths.size()) return false;
    std::vector<int32_t> positions;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].index != static_cast<int32_t>(i) || list[i].path != paths[i]) return false;
        positions.push_back(list[i].shuffleIndex);
    }
    std::sort(positions.begin(), positions.end());
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] != static_cast<int32_t>(i)) return false;
    }
    return true;
}

// Writes the lists in turn, without end: the songs of "Bo", then every song
// shuffled. Reports once it is about to write the first, and after each turn.
void WriteListsInTurn(const ChildProcess::Report& report) {
    MusicDatabase db;
    MusicWhereConditions bo;
    bo.AddCondition(BString(u"Bo"));
    report(0);
    for (int turn = 0;; ++turn) {
        if (!db.Select(td::VID_SONGS_OF_ARTIST, &bo) || !db.SetPlayingList()) return;
        if (!db.Select(td::TID_SONG, nullptr) || !db.ShuffleNowPlayingList(turn % db.GetListCount())) return;
        report(turn + 1);
    }
}

TEST(PlayingListWrites, AWriteKilledAnywhereLeavesTheOldListOrTheNewOneWhole) {
    const std::vector<std::u16string> every = WriteSongs(300);
    std::vector<std::u16string> bo;
    for (size_t i = 0; i < every.size(); i += 3) bo.push_back(every[i]);

    // One turn run to its end, which leaves every song listed.
    ChildProcess whole([](const ChildProcess::Report& report) {
        MusicDatabase db;
        MusicWhereConditions conditions;
        conditions.AddCondition(BString(u"Bo"));
        if (!db.Select(td::VID_SONGS_OF_ARTIST, &conditions)) return;
        if (!db.SetPlayingList() || !db.Select(td::TID_SONG, nullptr) || !db.ShuffleNowPlayingList(0)) return;
        report(1);
    });
    ASSERT_EQ(whole.Wait(), std::vector<int64_t>{1});
    ASSERT_TRUE(IsWhole(StoredList(), every));

    // Writers killed later and later from the start of a turn, until one has
    // ended its turn before its kill.
    int kill = 0;
    const int kills = veltra::testing::KillLaterAndLater(
        std::chrono::milliseconds(1), 11, [&](std::chrono::microseconds delay) {
            SCOPED_TRACE(kill++);
            ChildProcess writer(WriteListsInTurn);
            if (!writer.WaitForReport()) {
                ADD_FAILURE() << "the writer did not start";
                return true;
            }
            std::this_thread::sleep_for(delay);
            const bool turned = writer.Kill().size() > 1;
            const std::vector<tv::NowPlayingEntry> list = StoredList();
            EXPECT_TRUE(IsWhole(list, every) || IsWhole(list, bo)) << "a list of " << list.size() << " songs";
            return turned;
        });
    EXPECT_GT(kills, 0) << "no writer ended a turn before its kill";
}

// A write that fails, here an insert that finds the disk full (a file size
// limit stands in for it), leaves the list as it was: the songs' long texts
// make the new list larger than what the write keeps in memory, so that it
// reaches the disk before its end.
TEST(PlayingListWrites, AFailedInsertLeavesTheOldList) {
    WriteSongs(800, 480);
    namespace np = tv::now_playing;
    std::vector<Row> old;
    for (int32_t i = 0; i < 3; ++i)
        old.push_back({{np::kIndex, i},
                       {np::kShuffleIndex, 2 - i},
                       {np::kFilePath, Numbered(u"\\old\\", i)},
                       {np::kTitle, std::u16string(u"Old")},
                       {np::kAlbum, std::u16string(u"Album")},
                       {np::kArtist, std::u16string(u"Artist")},
                       {np::kAlbumArt, std::u16string()}});
    ASSERT_TRUE(platform::testing::WriteLibraryTable(tv::kNowPlayingTable, tv::TableKind::NowPlaying, old));
    const std::vector<tv::NowPlayingEntry> before = StoredList();
    ASSERT_EQ(before.size(), 3u);
    // The volume's write-ahead file starts empty, so that the limit holds it
    // to its first bytes.
    std::string host;
    ASSERT_TRUE(platform::DevicePathToHost(tv::kVolumePath, host));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(host.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    ChildProcess writer([](const ChildProcess::Report& report) {
        signal(SIGXFSZ, SIG_IGN);
        MusicDatabase music;
        if (!music.Select(td::TID_SONG, nullptr) || music.GetListCount() != 800) return;
        platform::DebugCapture log;
        rlimit unlimited{};
        getrlimit(RLIMIT_FSIZE, &unlimited);
        rlimit full = unlimited;
        full.rlim_cur = 1024 * 1024;
        setrlimit(RLIMIT_FSIZE, &full);
        report(music.SetPlayingList());
        setrlimit(RLIMIT_FSIZE, &unlimited);
        const std::vector<std::u16string> lines = log.Lines();
        report(std::count(lines.begin(), lines.end(), u"TDDB: ::CeWriteRecordProps() Failed: 112"));
    });
    bool clean = false;
    const std::vector<int64_t> reported = writer.Wait(&clean);
    ASSERT_TRUE(clean);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], 0) << "the write failed";
    EXPECT_EQ(reported[1], 1) << "an insert found the disk full";
    const std::vector<tv::NowPlayingEntry> after = StoredList();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].path, before[i].path);
        EXPECT_EQ(after[i].shuffleIndex, before[i].shuffleIndex);
    }
}

}  // namespace
