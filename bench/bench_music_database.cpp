// The music database over a library volume of 3,000 songs, and of 30,000:
// - BM_SelectAllSongs: Select of all 3,000 songs into the current list,
//   beside a bare SQLite read of the same rows in the same order
//   (BM_SqliteFloor_Read);
// - BM_PlayAll/songs: SetPlayingList of every song after a Select of them
//   all (not timed), into an empty now-playing list, as "play all" writes it
//   the first time;
// - BM_SetPlayingList/songs: SetPlayingList again over the list it wrote;
// - BM_Shuffle/songs: ShuffleNowPlayingList, which shuffles the list and
//   writes it again;
// each beside its floor (BM_SqliteFloor_PlayAll, BM_SqliteFloor_Insert,
// BM_SqliteFloor_Shuffle): bare SQLite clearing a table and writing the same
// rows into it in one transaction, on a file of the same device root with
// the volume's journal settings. Each case's time divided by its floor's is
// its cost in bare SQLite work. BM_SqliteFloor_StoreRows/songs writes the
// list again as the record store lays it out, in bare SQLite: each song's
// object, its seven property rows with their value index, its whole row and
// its change, after clearing them all, with the page cache a transaction of
// the store has: the least any store of that layout does for the list. The
// cases of 3,000 songs run first, then those of 30,000. BM_Rewrites/songs
// writes the list of 3,000 songs again 200 times, as a heavy user's "play
// all" and shuffles do, and reports what the volume's log of changes then
// holds (log_rows; the write cases report it too) and the volume's size
// (volume_mb). The test command's brief run writes a tenth of the songs (the
// label says so) and a tenth of the rewrites, which keeps it short under the
// sanitizers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/testing/TunedeckFixtures.h"
#include "platform/tunedeck_volume.h"
#include "platform/utf.h"
#include "veltra/services/tunedeck/LibraryDatabase.h"
#include "veltra/services/tunedeck/LibraryIds.h"
#include "veltra/services/tunedeck/MusicDatabase.h"

namespace {

namespace td = Veltra::Services::Tunedeck;
namespace tv = platform::tunedeck;
using Veltra::Services::Tunedeck::MusicDatabase;

constexpr int kSongs = 3000;

std::u16string Numbered(const char16_t* prefix, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%05d", number);
    return prefix + platform::Utf8ToUtf16(text);
}

struct Song {
    std::u16string path, title, album, artist, genre, composer, art;
    int track;
};

// The songs of the library; in the order Select of all songs gives them (by
// title), which is the order of the list it writes.
std::vector<Song> MakeSongs(int count) {
    std::vector<Song> songs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int album = (i * 7) % (count / 10);
        songs[static_cast<size_t>((i * 7919) % count)] = {
            u"\\My Documents\\My Music\\" + Numbered(u"album", album) + u"\\" + Numbered(u"t", i) + u".ogg",
            Numbered(u"Title ", (i * 7919) % count),
            Numbered(u"Album ", album),
            Numbered(u"Artist ", album % 30),
            Numbered(u"Genre ", i % 10),
            u"Unknown Composer",
            u"\\My Documents\\My Music\\" + Numbered(u"album", album) + u"\\folder.jpg",
            i % 12 + 1};
    }
    return songs;
}

// The device root with the songs in the library volume, and a plain SQLite
// file beside it for the floors, with the same songs and a now-playing table
// of the same fields. The library is written anew when a case asks for
// another number of songs.
struct Fixture {
    Fixture() {
        std::string host;
        platform::DevicePathToHost(u"\\floor.db", host);
        sqlite3_open(host.c_str(), &floor);
        sqlite3_exec(floor,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE songs(path TEXT, album TEXT, title TEXT, artist TEXT, genre TEXT,"
                     " composer TEXT, status INTEGER, track INTEGER, art TEXT);"
                     "CREATE TABLE nowplaying(idx INTEGER PRIMARY KEY, path TEXT, shuffle INTEGER,"
                     " album TEXT, title TEXT, artist TEXT, art TEXT);",
                     nullptr, nullptr, nullptr);
    }
    ~Fixture() { sqlite3_close(floor); }

    // Brings the library and the floor's songs to the number of songs.
    void Songs(int count) {
        if (count == static_cast<int>(songs.size())) return;
        songs = MakeSongs(count);
        std::vector<platform::testing::Row> rows;
        for (const Song& s : songs) {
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
        }
        if (!platform::testing::WriteLibraryTable(tv::kDeviceStorage, platform::tunedeck::TableKind::Songs,
                                                  rows) ||
            !platform::testing::WriteLibraryTable(tv::kNowPlayingTable,
                                                  platform::tunedeck::TableKind::NowPlaying, {}))
            std::abort();
        sqlite3_exec(floor, "BEGIN; DELETE FROM songs; DELETE FROM nowplaying", nullptr, nullptr, nullptr);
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

Fixture& TheFixture(int songs) {
    static Fixture* fixture = new Fixture;  // the library object outlives it
    fixture->Songs(songs);
    return *fixture;
}

// The songs a case of the argument writes: a tenth in the brief run.
int SongsOf(benchmark::State& state) {
    const int songs = static_cast<int>(state.range(0));
    if (!bench::BriefRun()) return songs;
    state.SetLabel("brief run: " + std::to_string(songs / 10) + " songs");
    return songs / 10;
}

// The changes the library volume's log holds, and the volume file's size.
void ReportLog(benchmark::State& state) {
    std::string host;
    platform::DevicePathToHost(tv::kVolumePath, host);
    sqlite3* db = nullptr;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM changes", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        state.counters["log_rows"] = static_cast<double>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    sqlite3_close(db);
    struct stat st {};
    if (stat(host.c_str(), &st) == 0)
        state.counters["volume_mb"] = static_cast<double>(st.st_size) / (1024 * 1024);
}

void BM_SelectAllSongs(benchmark::State& state) {
    TheFixture(kSongs);
    MusicDatabase db;
    for (auto _ : state) {
        if (!db.Select(td::TID_SONG, nullptr) || db.GetListCount() != kSongs)
            state.SkipWithError("the selection failed");
    }
}
BENCHMARK(BM_SelectAllSongs)->Unit(benchmark::kMillisecond);

void BM_SqliteFloor_Read(benchmark::State& state) {
    sqlite3* db = TheFixture(kSongs).floor;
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

// The music database with every song selected, and the now-playing list
// written once when `written`.
bool SelectEverySong(MusicDatabase& db, int songs, bool written) {
    return db.Select(td::TID_SONG, nullptr) && db.GetListCount() == songs &&
           (!written || db.SetPlayingList());
}

void BM_PlayAll(benchmark::State& state) {
    const int songs = SongsOf(state);
    TheFixture(songs);
    MusicDatabase db;
    td::Database& library = td::SongTables::Instance();
    if (!SelectEverySong(db, songs, false)) state.SkipWithError("the selection failed");
    for (auto _ : state) {
        state.PauseTiming();
        if (library.clearTable(td::TID_NOWPLAYING) != td::TDDB_OK) state.SkipWithError("the clear failed");
        state.ResumeTiming();
        if (!db.SetPlayingList()) state.SkipWithError("the write failed");
    }
}

void BM_SetPlayingList(benchmark::State& state) {
    const int songs = SongsOf(state);
    TheFixture(songs);
    MusicDatabase db;
    if (!SelectEverySong(db, songs, true)) state.SkipWithError("the selection failed");
    for (auto _ : state) {
        if (!db.SetPlayingList()) state.SkipWithError("the write failed");
    }
    ReportLog(state);
}

void BM_Rewrites(benchmark::State& state) {
    const int songs = SongsOf(state);
    const int rewrites = bench::BriefRun() ? 20 : 200;
    TheFixture(songs);
    MusicDatabase db;
    if (!SelectEverySong(db, songs, true)) state.SkipWithError("the selection failed");
    for (auto _ : state) {
        for (int i = 0; i < rewrites; ++i) {
            if (!db.SetPlayingList()) state.SkipWithError("the write failed");
        }
    }
    ReportLog(state);
}

void BM_Shuffle(benchmark::State& state) {
    const int songs = SongsOf(state);
    TheFixture(songs);
    MusicDatabase db;
    if (!SelectEverySong(db, songs, true)) state.SkipWithError("the selection failed");
    db.SetShuffle(true);
    int chosen = 0;
    for (auto _ : state) {
        if (!db.ShuffleNowPlayingList(chosen)) state.SkipWithError("the write failed");
        chosen = (chosen + 7) % songs;
    }
    ReportLog(state);
}

// The floors: the same rows as the list's, into a table the transaction
// clears first; the play-all floor's table is emptied before each pass (not
// timed), and the shuffle floor's rows carry shuffled positions.
enum class FloorList { Empty, Written, Shuffled };

void Floor(benchmark::State& state, FloorList list) {
    const int songs = SongsOf(state);
    Fixture& fixture = TheFixture(songs);
    sqlite3* db = fixture.floor;
    std::vector<int> positions(static_cast<size_t>(songs));
    for (int i = 0; i < songs; ++i) positions[static_cast<size_t>(i)] = i;
    std::srand(1);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO nowplaying VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1, &insert, nullptr);
    auto write = [&] {
        sqlite3_exec(db, "BEGIN; DELETE FROM nowplaying", nullptr, nullptr, nullptr);
        int i = 0;
        for (const Song& s : fixture.songs) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_text16(insert, 2, s.path.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, positions[static_cast<size_t>(i++)]);
            sqlite3_bind_text16(insert, 4, s.album.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text16(insert, 5, s.title.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text16(insert, 6, s.artist.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text16(insert, 7, s.art.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("the floor's insert failed");
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    };
    write();
    for (auto _ : state) {
        if (list == FloorList::Empty) {
            state.PauseTiming();
            sqlite3_exec(db, "DELETE FROM nowplaying", nullptr, nullptr, nullptr);
            state.ResumeTiming();
        }
        if (list == FloorList::Shuffled) {
            for (int swaps = songs / 2; swaps > 0; --swaps)
                std::swap(positions[static_cast<size_t>(std::rand() % songs)],
                          positions[static_cast<size_t>(std::rand() % songs)]);
        }
        write();
    }
    sqlite3_finalize(insert);
}

void BM_SqliteFloor_PlayAll(benchmark::State& state) {
    Floor(state, FloorList::Empty);
}

void BM_SqliteFloor_Insert(benchmark::State& state) {
    Floor(state, FloorList::Written);
}

void BM_SqliteFloor_Shuffle(benchmark::State& state) {
    Floor(state, FloorList::Shuffled);
}

// A text as the record store keeps it: UTF-16 in big-endian order.
std::string BigEndian(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xff));
    }
    return bytes;
}

void BM_SqliteFloor_StoreRows(benchmark::State& state) {
    const int songs = SongsOf(state);
    Fixture& fixture = TheFixture(songs);
    std::string host;
    platform::DevicePathToHost(u"\\layout-floor.db", host);
    sqlite3* db = nullptr;
    sqlite3_open(host.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-8192;"
        "CREATE TABLE IF NOT EXISTS objects(oid INTEGER PRIMARY KEY AUTOINCREMENT, db INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS objects_db ON objects(db);"
        "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, db INTEGER NOT NULL,"
        " oid INTEGER NOT NULL, kind INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS d(rec INTEGER NOT NULL, propid INTEGER NOT NULL, v,"
        " PRIMARY KEY(rec, propid)) WITHOUT ROWID;"
        "CREATE INDEX IF NOT EXISTS d_value ON d(propid, v);"
        "CREATE TABLE IF NOT EXISTS r(rec INTEGER PRIMARY KEY, props BLOB NOT NULL);"
        "DELETE FROM objects; DELETE FROM d; DELETE FROM r; DELETE FROM changes",
        nullptr, nullptr, nullptr);
    std::vector<std::vector<std::string>> texts;
    for (const Song& s : fixture.songs)
        texts.push_back({BigEndian(s.path), BigEndian(s.album), BigEndian(s.title), BigEndian(s.artist),
                         BigEndian(s.art)});
    const auto prepare = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        return statement;
    };
    sqlite3_stmt* object = prepare("INSERT INTO objects(db) VALUES(1)");
    sqlite3_stmt* property = prepare("INSERT INTO d VALUES(?1, ?2, ?3)");
    sqlite3_stmt* row = prepare("INSERT INTO r VALUES(?1, ?2)");
    sqlite3_stmt* change = prepare("INSERT INTO changes(db, oid, kind) VALUES(1, ?1, 1)");
    const auto step = [&state](sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("the floor's write failed");
        sqlite3_reset(statement);
    };
    for (auto _ : state) {
        sqlite3_exec(db,
                     "BEGIN; INSERT INTO changes(db, oid, kind) SELECT 1, oid, 3 FROM objects;"
                     " DELETE FROM objects; DELETE FROM d; DELETE FROM r",
                     nullptr, nullptr, nullptr);
        for (size_t i = 0; i < texts.size(); ++i) {
            step(object);
            const sqlite3_int64 rec = sqlite3_last_insert_rowid(db);
            std::string whole;
            for (int p = 0; p < 7; ++p) {
                sqlite3_bind_int64(property, 1, rec);
                sqlite3_bind_int(property, 2, (p << 16) | 3);
                if (p == 0 || p == 2) {
                    sqlite3_bind_int(property, 3, static_cast<int>(i));
                } else {
                    const std::string& text = texts[i][p == 1 ? 0 : p - 2];
                    sqlite3_bind_blob(property, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
                    whole += text;
                }
                step(property);
            }
            sqlite3_bind_int64(row, 1, rec);
            sqlite3_bind_blob(row, 2, whole.data(), static_cast<int>(whole.size()), SQLITE_STATIC);
            step(row);
            sqlite3_bind_int64(change, 1, rec);
            step(change);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (sqlite3_stmt* statement : {object, property, row, change}) sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Each case beside its floor, every number of songs in turn.
void Register(int songs) {
    const auto add = [songs](const char* name, void (*run)(benchmark::State&)) {
        benchmark::RegisterBenchmark(name, run)->ArgName("songs")->Arg(songs)->Unit(benchmark::kMillisecond);
    };
    add("BM_PlayAll", BM_PlayAll);
    add("BM_SqliteFloor_PlayAll", BM_SqliteFloor_PlayAll);
    add("BM_SetPlayingList", BM_SetPlayingList);
    add("BM_SqliteFloor_Insert", BM_SqliteFloor_Insert);
    add("BM_SqliteFloor_StoreRows", BM_SqliteFloor_StoreRows);
    add("BM_Shuffle", BM_Shuffle);
    add("BM_SqliteFloor_Shuffle", BM_SqliteFloor_Shuffle);
}

const bool kRegistered = [] {
    Register(3000);
    Register(30000);
    benchmark::RegisterBenchmark("BM_Rewrites", BM_Rewrites)
        ->ArgName("songs")
        ->Arg(3000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
