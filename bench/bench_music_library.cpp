// The music library over 3,000 tagged tracks: the music program's scan into
// the volume beside bare TagLib reads of the same files (BM_TagReadFloor),
// and the views 1 (all songs by title), 10 (the songs of an artist by album
// and track) and 6 (the artists) beside a bare SQLite query of the same rows
// in the same order from a file in write-ahead-log mode, as the volume is
// (BM_SqliteFloor_*), over 3,000 tracks and then over ten
// times as many (the argument: the library grows to it first, so the cases
// of the larger library are registered after those of the smaller). Each
// case's time divided by its floor's is its cost in bare reads.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryDatabase.h"

namespace {

namespace td = Veltra::Services::Tunedeck;

constexpr int kTracks = 3000;
constexpr int kArtists = 30;
constexpr int kAlbums = 300;
constexpr int kGenres = 10;
constexpr uint32_t kSongMask = 0x77E;  // every song field but the type
constexpr char16_t kArtist[] = u"Artist 07";

std::u16string Numbered(const char16_t* prefix, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    return prefix + platform::Utf8ToUtf16(text);
}

struct Track {
    std::u16string path, title, artist, album, genre;
    int track;
};

// The device root with the tracks, scanned after each growth, and the same
// rows in a plain SQLite table for the floors.
struct Fixture {
    Fixture() { Grow(kTracks); }

    void Grow(int count) {
        if (static_cast<int>(tracks.size()) >= count) return;
        for (int i = static_cast<int>(tracks.size()); i < count; ++i) {
            const int album = (i * 7) % kAlbums;
            Track t{u"\\My Documents\\My Music\\" + Numbered(u"album", album) + u"\\" + Numbered(u"t", i) +
                        u".wav",
                    Numbered(u"Title ", (i * 7919) % kTracks),
                    u"Artist " + Numbered(u"", album % kArtists).substr(2),
                    Numbered(u"Album ", album),
                    Numbered(u"Genre ", i % kGenres),
                    i % 12 + 1};
            platform::testing::SongTags tags;
            tags.title = t.title;
            tags.artist = t.artist;
            tags.album = t.album;
            tags.genre = t.genre;
            tags.track = t.track;
            if (!platform::testing::WriteSong(t.path, platform::testing::AudioFormat::Wav, tags))
                std::abort();
            std::string host;
            platform::DevicePathToHost(t.path, host);
            hosts.push_back(host);
            tracks.push_back(std::move(t));
        }
        if (!platform::tunedeck::ScanLibrary() || !td::SongTables::Instance().init()) std::abort();
        FillFloorDatabase();
    }
    ~Fixture() { sqlite3_close(floor); }

    // The floors read a file of their own in write-ahead-log mode, as the
    // library's volume is, so that each read pays for its transaction on the
    // file as the views do; its page cache is large enough for the whole
    // file, so that no read goes back to the file system.
    void FillFloorDatabase() {
        sqlite3_close(floor);
        const std::string path = root.Path() + "/floor.db";
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
        sqlite3_open_v2(path.c_str(), &floor,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        sqlite3_exec(
            floor,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;"
            "CREATE TABLE songs(path TEXT, album TEXT, title TEXT, artist TEXT, genre TEXT, composer TEXT,"
            " status INTEGER, track INTEGER, art TEXT);"
            "CREATE INDEX songs_artist ON songs(artist);"
            "CREATE TABLE groups(type INTEGER, name TEXT, PRIMARY KEY(type, name));",
            nullptr, nullptr, nullptr);
        sqlite3_exec(floor, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(floor,
                           "INSERT INTO songs VALUES(?1, ?2, ?3, ?4, ?5, 'Unknown Composer', 0, ?6, '')", -1,
                           &insert, nullptr);
        for (const Track& t : tracks) {
            const std::u16string* texts[] = {&t.path, &t.album, &t.title, &t.artist, &t.genre};
            for (int c = 0; c < 5; ++c)
                sqlite3_bind_text16(insert, c + 1, texts[c]->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 6, t.track);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(floor, "INSERT OR IGNORE INTO groups SELECT 1, artist FROM songs", nullptr, nullptr,
                     nullptr);
        sqlite3_exec(floor, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }

    platform::ScopedDeviceRoot root;
    std::vector<Track> tracks;
    std::vector<std::string> hosts;
    sqlite3* floor = nullptr;
};

Fixture& TheFixture() {
    // The library object outlives the fixture, so the fixture is never
    // destroyed; its device root goes when the program ends.
    static Fixture* fixture = [] {
        auto* made = new Fixture;
        static const std::string path = made->root.Path();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        });
        return made;
    }();
    return *fixture;
}

void BM_Scan(benchmark::State& state) {
    TheFixture();
    for (auto _ : state) {
        platform::tunedeck::ScanSummary summary;
        if (!platform::tunedeck::ScanLibrary(&summary) || summary.songs != kTracks)
            state.SkipWithError("the scan failed");
    }
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond);

void BM_TagReadFloor(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    for (auto _ : state) {
        size_t characters = 0;
        for (const std::string& host : fixture.hosts) {
            TagLib::FileRef file(host.c_str(), false);
            TagLib::Tag* tag = file.tag();
            characters +=
                tag->title().size() + tag->artist().size() + tag->album().size() + tag->genre().size();
            characters += file.file()->properties().size();
        }
        benchmark::DoNotOptimize(characters);
    }
}
BENCHMARK(BM_TagReadFloor)->Unit(benchmark::kMillisecond);

// The fixture grown to the benchmark's argument, in tracks.
Fixture& FixtureOf(const benchmark::State& state) {
    Fixture& fixture = TheFixture();
    fixture.Grow(static_cast<int>(state.range(0)));
    return fixture;
}

void RunView(benchmark::State& state, uint32_t view, uint32_t mask, const char16_t* parameter,
             uint32_t expected) {
    FixtureOf(state);
    td::QueryRecord query(view, mask);
    query.setTextParameter(0, parameter);
    for (auto _ : state) {
        if (td::SongTables::Instance().query(query) != td::TDDB_OK || query.recordCount != expected)
            state.SkipWithError("the query failed");
    }
}

void BM_View1AllSongs(benchmark::State& state) {
    RunView(state, td::TID_SONG, kSongMask, nullptr, static_cast<uint32_t>(state.range(0)));
}

void BM_View10SongsOfArtist(benchmark::State& state) {
    RunView(state, td::VID_SONGS_OF_ARTIST, kSongMask, kArtist,
            static_cast<uint32_t>(state.range(0) / kArtists));
}

void BM_View6Artists(benchmark::State& state) {
    RunView(state, td::VID_ARTISTS, td::FID_SONG_ARTIST, nullptr, kArtists);
}

void RunFloor(benchmark::State& state, const char* sql, const char16_t* parameter, int expected) {
    sqlite3* db = FixtureOf(state).floor;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    for (auto _ : state) {
        if (parameter) sqlite3_bind_text16(statement, 1, parameter, -1, SQLITE_STATIC);
        int rows = 0;
        size_t bytes = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(statement); ++c)
                bytes += sqlite3_column_bytes16(statement, c);
            ++rows;
        }
        sqlite3_reset(statement);
        benchmark::DoNotOptimize(bytes);
        if (rows != expected) state.SkipWithError("the floor's query failed");
    }
    sqlite3_finalize(statement);
}

constexpr const char* kColumns = "path, album, title, artist, genre, composer, status, track, art";

void BM_SqliteFloor_View1(benchmark::State& state) {
    RunFloor(state, (std::string("SELECT ") + kColumns + " FROM songs ORDER BY title").c_str(), nullptr,
             static_cast<int>(state.range(0)));
}

void BM_SqliteFloor_View10(benchmark::State& state) {
    RunFloor(
        state,
        (std::string("SELECT ") + kColumns + " FROM songs WHERE artist = ?1 ORDER BY album, track").c_str(),
        kArtist, static_cast<int>(state.range(0) / kArtists));
}

void BM_SqliteFloor_View6(benchmark::State& state) {
    RunFloor(state, "SELECT name FROM groups WHERE type = 1 ORDER BY name", nullptr, kArtists);
}

// The views and their floors over a library of the argument's size.
#define LIBRARY_CASES(tracks)                                                      \
    BENCHMARK(BM_View1AllSongs)->Arg(tracks)->Unit(benchmark::kMillisecond);       \
    BENCHMARK(BM_View10SongsOfArtist)->Arg(tracks)->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_View6Artists)->Arg(tracks)->Unit(benchmark::kMicrosecond);        \
    BENCHMARK(BM_SqliteFloor_View1)->Arg(tracks)->Unit(benchmark::kMillisecond);   \
    BENCHMARK(BM_SqliteFloor_View10)->Arg(tracks)->Unit(benchmark::kMillisecond);  \
    BENCHMARK(BM_SqliteFloor_View6)->Arg(tracks)->Unit(benchmark::kMicrosecond)

LIBRARY_CASES(kTracks);
LIBRARY_CASES(10 * kTracks);

}  // namespace
