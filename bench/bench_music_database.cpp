// The music database over a library volume of 3,000 songs: Select of all
// songs into the current list (BM_SelectAllSongs) beside a bare SQLite read
// of the same rows in the same order (BM_SqliteFloor_Read), and
// SetPlayingList of the 3,000 songs (BM_SetPlayingList) beside a bare SQLite
// delete and insert of the same rows in one transaction, on a file of the
// same device root with the volume's journal settings (BM_SqliteFloor_Insert).
// Each case's time divided by its floor's is its cost in bare SQLite work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryIds.h"
#include "veltra/services/tunedeck/MusicDatabase.h"

namespace {

namespace td = Veltra::Services::Tunedeck;
namespace tv = platform::tunedeck;
using Veltra::Services::Tunedeck::MusicDatabase;

constexpr int kSongs = 3000;

std::u16string Numbered(const char16_t* prefix, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    return prefix + platform::Utf8ToUtf16(text);
}

struct Song {
    std::u16string path, title, album, artist, genre, composer, art;
    int track;
};

// The device root with the songs in the library volume, and the same rows in
// a plain SQLite file beside it for the floors.
struct Fixture {
    Fixture() {
        std::vector<platform::testing::Row> rows;
        for (int i = 0; i < kSongs; ++i) {
            const int album = (i * 7) % 300;
            Song s{u"\\My Documents\\My Music\\" + Numbered(u"album", album) + u"\\" + Numbered(u"t", i) +
                       u".ogg",
                   Numbered(u"Title ", (i * 7919) % kSongs),
                   Numbered(u"Album ", album),
                   Numbered(u"Artist ", album % 30),
                   Numbered(u"Genre ", i % 10),
                   u"Unknown Composer",
                   u"\\My Documents\\My Music\\" + Numbered(u"album", album) + u"\\folder.jpg",
                   i % 12 + 1};
            namespace song = tv::song;
            rows.push_back({{song::kFilePath, s.path},
                            {song::kTitle, s.title},
                            {song::kAlbum, s.album},
                            {song::kArtist, s.artist},
                            {song::kGenre, s.genre},
                            {song::kComposer, s.composer},
                            {song::kType, tv::kMusicFileType},
                            {song::kStatus, 0},
                            {song::kTrackIndex, s.track},
                            {song::kAlbumArt, s.art}});
            songs.push_back(std::move(s));
        }
        if (!platform::testing::WriteLibraryTable(tv::kDeviceStorage, platform::tunedeck::TableKind::Songs,
                                                  rows) ||
            !platform::testing::WriteLibraryTable(tv::kNowPlayingTable,
                                                  platform::tunedeck::TableKind::NowPlaying, {}))
            std::abort();
        OpenFloor();
    }
    ~Fixture() { sqlite3_close(floor); }

    void OpenFloor() {
        std::string host;
        platform::DevicePathToHost(u"\\floor.db", host);
        sqlite3_open(host.c_str(), &floor);
        sqlite3_exec(floor,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE songs(path TEXT, album TEXT, title TEXT, artist TEXT, genre TEXT,"
                     " composer TEXT, status INTEGER, track INTEGER, art TEXT);"
                     "CREATE TABLE nowplaying(idx INTEGER PRIMARY KEY, path TEXT, shuffle INTEGER,"
                     " album TEXT, title TEXT, artist TEXT, art TEXT);"
                     "BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(floor, "INSERT INTO songs VALUES(?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, ?8)", -1, &insert,
                           nullptr);
        for (const Song& s : songs) {
            const std::u16string* texts[] = {&s.path, &s.album, &s.title, &s.artist, &s.genre, &s.composer};
            for (int c = 0; c < 6; ++c)
                sqlite3_bind_text16(insert, c + 1, texts[c]->c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 7, s.track);
            sqlite3_bind_text16(insert, 8, s.art.c_str(), -1, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(floor, "COMMIT", nullptr, nullptr, nullptr);
    }

    platform::ScopedDeviceRoot root;
    std::vector<Song> songs;
    sqlite3* floor = nullptr;
};

Fixture& TheFixture() {
    static Fixture* fixture = new Fixture;  // the library object outlives it
    return *fixture;
}

void BM_SelectAllSongs(benchmark::State& state) {
    TheFixture();
    MusicDatabase db;
    for (auto _ : state) {
        if (!db.Select(td::TID_SONG, nullptr) || db.GetListCount() != kSongs)
            state.SkipWithError("the selection failed");
    }
}
BENCHMARK(BM_SelectAllSongs)->Unit(benchmark::kMillisecond);

void BM_SqliteFloor_Read(benchmark::State& state) {
    sqlite3* db = TheFixture().floor;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT path, album, title, artist, genre, composer, status, track, art FROM songs"
                       " ORDER BY title",
                       -1, &select, nullptr);
    for (auto _ : state) {
        std::vector<std::u16string> texts;
        texts.reserve(kSongs * 7);
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int c : {0, 1, 2, 3, 4, 5, 8})
                texts.emplace_back(static_cast<const char16_t*>(sqlite3_column_text16(select, c)));
            benchmark::DoNotOptimize(sqlite3_column_int(select, 6) + sqlite3_column_int(select, 7));
            ++rows;
        }
        sqlite3_reset(select);
        if (rows != kSongs) state.SkipWithError("the floor's read failed");
    }
    sqlite3_finalize(select);
}
BENCHMARK(BM_SqliteFloor_Read)->Unit(benchmark::kMillisecond);

void BM_SetPlayingList(benchmark::State& state) {
    TheFixture();
    MusicDatabase db;
    if (!db.Select(td::TID_SONG, nullptr)) state.SkipWithError("the selection failed");
    for (auto _ : state) {
        if (!db.SetPlayingList()) state.SkipWithError("the write failed");
    }
}
BENCHMARK(BM_SetPlayingList)->Unit(benchmark::kMillisecond);

void BM_SqliteFloor_Insert(benchmark::State& state) {
    Fixture& fixture = TheFixture();
    sqlite3* db = fixture.floor;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO nowplaying VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN; DELETE FROM nowplaying", nullptr, nullptr, nullptr);
        int i = 0;
        for (const Song& s : fixture.songs) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text16(insert, 2, s.path.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, i++);
            sqlite3_bind_text16(insert, 4, s.album.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text16(insert, 5, s.title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text16(insert, 6, s.artist.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text16(insert, 7, s.art.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("the floor's insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
}
BENCHMARK(BM_SqliteFloor_Insert)->Unit(benchmark::kMillisecond);

}  // namespace
