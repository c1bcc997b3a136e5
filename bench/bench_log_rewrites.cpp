// Transactions that spill pages into the write-ahead log and change spilled
// pages again, so that their commit rewrites the checksums of the frames
// after them, through a store connection beside their floor:
// - BM_SpilledAndChangedAgain/store and BM_SqliteFloor_SpilledAndChangedAgain:
//   400 rows of 1 KB inserted in a transaction with a page cache of ten
//   pages, every fourth changed again, then committed;
// - BM_SavepointPastTheSpill/store and BM_SqliteFloor_SavepointPastTheSpill:
//   50 rows, a savepoint, 400 rows with some changed again, rolled back to
//   the savepoint, 50 rows, committed. Plain SQLite 3.40.1 leaves the frames
//   after the savepoint without checksums here, which a reader of the log
//   after a crash would find broken; the store connection writes them.
// The floor is bare SQLite on a file of its own with the store's journal
// settings. Each store and floor is written until its log passes the length
// at which it is emptied, on the way.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "platform/device.h"
#include "platform/store_file.h"

namespace {

constexpr char kSchema[] = "CREATE TABLE t(id INTEGER PRIMARY KEY, tag INTEGER NOT NULL, body BLOB NOT NULL)";

std::string Insert(int first, int last, int tag) {
    return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
           " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) + ") INSERT INTO t SELECT i, " +
           std::to_string(tag) + ", randomblob(1000) FROM n";
}

// Each round's rows come after the last round's.
std::string SpilledAndChangedAgain(int round) {
    const int first = round * 1000;
    return "BEGIN; " + Insert(first + 1, first + 400, 1) + "; UPDATE t SET tag = 2 WHERE id > " +
           std::to_string(first) + " AND id % 4 = 0; COMMIT";
}

std::string SavepointPastTheSpill(int round) {
    const int first = round * 1000;
    return "BEGIN; " + Insert(first + 1, first + 50, 1) + "; SAVEPOINT sp; " +
           Insert(first + 101, first + 500, 9) +
           "; UPDATE t SET tag = 8 WHERE tag = 9 AND id % 7 = 0; ROLLBACK TO sp; RELEASE sp; " +
           Insert(first + 51, first + 100, 1) + "; COMMIT";
}

// A store file opened as the stores open theirs, or bare SQLite, in a device
// root of its own.
class Store {
public:
    explicit Store(bool floor) {
        const std::string path = platform::DeviceSystemPath(floor ? "floor.db" : "store.db");
        if (floor) {
            sqlite3_open(path.c_str(), &m_db);
            sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
        } else {
            platform::OpenStoreFile(path, 10000, kSchema, &m_db);
        }
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=10",
                     nullptr, nullptr, nullptr);
    }
    ~Store() { sqlite3_close(m_db); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool Run(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
};

template <std::string (*Transaction)(int)>
void Commits(benchmark::State& state, bool floor) {
    platform::ScopedDeviceRoot root;
    Store store(floor);
    int round = 0;
    for (auto _ : state) {
        if (!store.Run(Transaction(round++))) state.SkipWithError("the transaction failed");
    }
}

void BM_SpilledAndChangedAgain(benchmark::State& state) {
    Commits<SpilledAndChangedAgain>(state, false);
}
void BM_SqliteFloor_SpilledAndChangedAgain(benchmark::State& state) {
    Commits<SpilledAndChangedAgain>(state, true);
}
void BM_SavepointPastTheSpill(benchmark::State& state) {
    Commits<SavepointPastTheSpill>(state, false);
}
void BM_SqliteFloor_SavepointPastTheSpill(benchmark::State& state) {
    Commits<SavepointPastTheSpill>(state, true);
}

BENCHMARK(BM_SpilledAndChangedAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFloor_SpilledAndChangedAgain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavepointPastTheSpill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFloor_SavepointPastTheSpill)->Unit(benchmark::kMillisecond);

}  // namespace
