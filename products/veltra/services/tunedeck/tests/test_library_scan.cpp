// The music program scans tagged audio files in a process of its own; the
// library's views give them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/testing/child_programs.h"
#include "platform/tunedeck_volume.h"
#include "veltra/services/tunedeck/LibraryDatabase.h"

namespace {

using namespace Veltra::Services::Tunedeck;
using platform::testing::AudioFormat;
using platform::testing::SongTags;
using platform::testing::WriteSong;

std::vector<std::u16string> Query(uint32_t view, uint32_t mask, const char16_t* parameter = nullptr,
                                  uint32_t slot = 0) {
    QueryRecord query(view, mask);
    query.setTextParameter(0, parameter);
    EXPECT_EQ(SongTables::Instance().query(query), TDDB_OK);
    std::vector<std::u16string> texts;
    for (uint32_t i = 0; i < query.recordCount; ++i)
        texts.emplace_back(QueryRecord::text(query.record(i)[slot]));
    return texts;
}

// A tag that is not given is left out of the file and not written as an empty text, which is what
// brings up the "Unknown" texts below.
SongTags Tagged(std::optional<std::u16string> title, std::optional<std::u16string> artist = {},
                std::optional<std::u16string> album = {}, std::optional<std::u16string> genre = {}) {
    SongTags tags;
    tags.title = std::move(title);
    tags.artist = std::move(artist);
    tags.album = std::move(album);
    tags.genre = std::move(genre);
    return tags;
}

TEST(LibraryScan, ScannedTagsComeBackThroughTheViewsInTheirOrder) {
    const platform::testing::ScopedChildPrograms programs(platform::testing::kProgramWaitMs);
    const std::u16string music = u"\\My Documents\\My Music\\";
    // One unit longer than the 503 that the library keeps of a title.
    const std::u16string longTitle(504, u'L');
    // The three songs share artist, album and genre and differ in title and track, so only the
    // track can put them in order. Their texts go beyond ASCII to check each format's way of
    // storing them.
    auto track = [&](const char16_t* title, int number) {
        SongTags tags = Tagged(title, u"\u00c9mile", u"\u30a2\u30eb\u30d0\u30e0", u"Rock");
        tags.track = number;
        return tags;
    };
    ASSERT_TRUE(WriteSong(music + u"a\\3.ogg", AudioFormat::OggVorbis, track(u"\u0422\u0440\u0438", 3)));
    ASSERT_TRUE(WriteSong(music + u"a\\1.flac", AudioFormat::Flac, track(u"\u4e00", 1)));
    ASSERT_TRUE(WriteSong(music + u"a\\2.wav", AudioFormat::Wav, track(u"Deux", 2)));
    // The content is no real picture. Only the path of the file comes back, as the art of the
    // songs in the same folder.
    ASSERT_TRUE(platform::WriteDeviceFile(music + u"a\\folder.jpg", "jpeg"));
    // Without any tags the title is taken from the file's name, "bare", and the artist and genre
    // become the unknown ones.
    ASSERT_TRUE(WriteSong(music + u"bare.wav", AudioFormat::Wav, {}));
    SongTags riff = Tagged(u"Riff title", u"Riff artist", u"Riff album");
    riff.riffInfo = true;
    ASSERT_TRUE(WriteSong(music + u"info.wav", AudioFormat::Wav, riff));
    ASSERT_TRUE(WriteSong(music + u"long.flac", AudioFormat::Flac, Tagged(longTitle, {}, {}, u"Rock")));
    ASSERT_TRUE(platform::testing::MakeStorageCard(u"Storage Card"));
    ASSERT_TRUE(WriteSong(u"\\Storage Card\\Music\\z.ogg", AudioFormat::OggVorbis,
                          Tagged(u"Zulu", u"Card artist", {}, u"Rock")));
    // The three entries are a path relative to the list's folder, a missing file one folder up,
    // and a full path to a song on the other storage.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Storage Card\\Music\\mix.m3u",
                                          "#EXTM3U\r\nz.ogg\r\n#EXTINF:12,Lost one\r\n..\\lost.mp3\r\n"
                                          "\\My Documents\\My Music\\a\\1.flac\r\n"));

    // The device path has to be tied to the built program before CreateProcess can start it by
    // that path.
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\Tunedeck_eng.exe", {TUNEDECK_PROGRAM_PATH}));
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcess(u"\\Windows\\Tunedeck_eng.exe", u"minimize", nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, nullptr, &process));
    // The program scans before its window comes, then plays until closed.
    ASSERT_TRUE(platform::testing::WaitForMusicProgramWindow());
    ASSERT_TRUE(platform::testing::EndMusicProgram());
    // Starts as a failure, so that an exit code that was never filled in cannot pass for success.
    DWORD code = 1;
    ASSERT_TRUE(platform::WaitForProcessExit(process.hProcess, platform::testing::kProgramWaitMs, &code));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_EQ(code, 0u);

    Database& db = SongTables::Instance();
    // The scan published its storages from another process; their names must have arrived before
    // the count and the queries below.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    ASSERT_TRUE(db.init());
    ASSERT_EQ(SongTables::Instance().storageNames().count, 2u);

    // Title order over both storages; the long title cut to 503 units and the
    // songs after it still there.
    const std::vector<std::u16string> titles = Query(TID_SONG, FID_SONG_TITLE);
    // Capitals come before the lower-case "bare", then the Cyrillic title (0x0422) and the Chinese
    // one (0x4E00).
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Deux", longTitle.substr(0, 503), u"Riff title", u"Zulu",
                                                   u"bare", u"\u0422\u0440\u0438", u"\u4e00"}));
    // Album then track: 3, 1, 2 come back 1, 2, 3, with their album art.
    const uint32_t byAlbum = FID_SONG_ALBUM | FID_SONG_TITLE | FID_SONG_TRACK_INDEX | FID_SONG_ALBUM_ART;
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, byAlbum, u"\u00c9mile", 1),
              (std::vector<std::u16string>{u"\u4e00", u"Deux", u"\u0422\u0440\u0438"}));
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, byAlbum, u"\u00c9mile", 3),
              std::vector<std::u16string>(3, music + u"a\\folder.jpg"));
    // Missing tags read as the published texts; one genre on two storages
    // comes once.
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, FID_SONG_TITLE, platform::tunedeck::kUnknownArtist),
              (std::vector<std::u16string>{longTitle.substr(0, 503), u"bare"}));
    EXPECT_EQ(Query(VID_GENRES, FID_SONG_GENRE), (std::vector<std::u16string>{u"Rock", u"Unknown Genre"}));
    EXPECT_EQ(Query(VID_ARTISTS_OF_GENRE, FID_SONG_ARTIST, u"Rock"),
              (std::vector<std::u16string>{u"Card artist", u"Unknown Artist", u"\u00c9mile"}));
    EXPECT_EQ(Query(VID_ALBUMS_OF_ARTIST, FID_SONG_ALBUM, u"Riff artist"),
              std::vector<std::u16string>{u"Riff album"});

    // The playlist: its entries in order, a missing file with its own title.
    EXPECT_EQ(Query(TID_PLAYLIST, FID_PLAYLIST_NAME), std::vector<std::u16string>{u"mix"});
    QueryRecord playlist(VID_SONGS_INFO_OF_PLAYLIST, FID_SONG_FILEPATH | FID_SONG_TITLE);
    // The only playlist of the scan has the number 1.
    playlist.setIntParameter(0, 1);
    ASSERT_EQ(db.query(playlist), TDDB_OK);
    ASSERT_EQ(playlist.recordCount, 3u);
    EXPECT_EQ(std::u16string(QueryRecord::text(playlist.record(0)[1])), u"Zulu");
    // "..\lost.mp3" is resolved from \Storage Card\Music, the folder of the list, which gives
    // \Storage Card\lost.mp3. Its title comes from the #EXTINF line.
    EXPECT_EQ(std::u16string(QueryRecord::text(playlist.record(1)[0])), u"\\Storage Card\\lost.mp3");
    EXPECT_EQ(std::u16string(QueryRecord::text(playlist.record(1)[1])), u"Lost one");
    EXPECT_EQ(std::u16string(QueryRecord::text(playlist.record(2)[1])), u"\u4e00");

    // The program's texts, and a rescan that tells the library changed and
    // replaces the tables the queries above read.
    char16_t text[64] = {};
    ASSERT_EQ(RegistryGetString(HKEY_LOCAL_MACHINE, platform::tunedeck::kInformationKey,
                                platform::tunedeck::kUnknownComposerValue, text, 64),
              S_OK);
    EXPECT_EQ(std::u16string(text), u"Unknown Composer");
    DWORD first = 0;
    DWORD second = 0;
    ASSERT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, platform::tunedeck::kInformationKey,
                               platform::tunedeck::kMediaUpdateValue, &first),
              S_OK);
    // A fourth track for the same artist, so that the second scan has something new to find.
    ASSERT_TRUE(WriteSong(music + u"new.wav", AudioFormat::Wav, track(u"Neu", 4)));
    const pid_t again = platform::testing::StartOnDeviceRoot(TUNEDECK_PROGRAM_PATH, {}, nullptr);
    ASSERT_TRUE(platform::testing::WaitForMusicProgramWindow());
    ASSERT_TRUE(platform::testing::EndMusicProgram());
    ASSERT_EQ(platform::testing::WaitForExit(again), 0);
    ASSERT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, platform::tunedeck::kInformationKey,
                               platform::tunedeck::kMediaUpdateValue, &second),
              S_OK);
    // Only a change of the value counts, not that it grows.
    EXPECT_NE(first, second);
    std::vector<std::u16string> rescanned = titles;
    rescanned.push_back(u"Neu");
    // Strings of char16_t compare unit by unit, which is the library's own title order, so the
    // sort puts "Neu" where the query should, between the long title and "Riff title".
    std::sort(rescanned.begin(), rescanned.end());
    // There is no new init after the second scan, so the query has to notice by itself that the
    // tables it kept were replaced.
    EXPECT_EQ(Query(TID_SONG, FID_SONG_TITLE), rescanned);
    EXPECT_EQ(Query(VID_SONGS_OF_ARTIST, byAlbum, u"\u00c9mile", 1),
              (std::vector<std::u16string>{u"\u4e00", u"Deux", u"\u0422\u0440\u0438", u"Neu"}));
}

}  // namespace
