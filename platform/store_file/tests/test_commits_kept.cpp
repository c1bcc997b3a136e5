// A commit that returned stays, whatever else the transaction wrote to the
// write-ahead log before it: pages spilled from a small page cache and
// changed again (SQLite then rewrites the checksums of the frames after
// them), savepoints and transactions rolled back after a spill, and another
// process's commits after it started the log anew. Each writer is killed
// right after its last commit returned, and plain SQLite reads the store.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/host_paths.h"
#include "support/StoreLog.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::HostOf;
using platform::testing::StartLine;

constexpr int kBusyMilliseconds = 10000;
constexpr char kSchema[] = "CREATE TABLE t(id INTEGER PRIMARY KEY, tag INTEGER NOT NULL, body BLOB NOT NULL)";

bool Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A store connection as the stores keep theirs (write-ahead log,
// synchronous NORMAL), with a page cache of a few pages, so that a
// transaction of more spills its pages into the log before it commits. It
// commits once first, so that the transactions after it are not the first
// of the log (whose commit looks at the log's size, as no later one does).
sqlite3* OpenSmallCache(const std::string& path) {
    sqlite3* db = nullptr;
    if (platform::OpenStoreFile(path, kBusyMilliseconds, kSchema, &db) != platform::StoreFileOpen::Opened)
        return nullptr;
    if (!Exec(db, "PRAGMA journal_mode=WAL") || !Exec(db, "PRAGMA synchronous=NORMAL") ||
        !Exec(db, "PRAGMA cache_size=5") || !Exec(db, "PRAGMA user_version=1")) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Rows `first` to `last` with `tag` and a body of `bytes` bytes.
std::string Insert(int first, int last, int tag, int bytes = 1000) {
    return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(last) + ") INSERT INTO t SELECT i, " + std::to_string(tag) + ", randomblob(" +
           std::to_string(bytes) + ") FROM n";
}

// What plain SQLite finds in the store: rows, the sum of their tags, the
// sum of their bodies' lengths, and whether the file is whole.
struct Found {
    int64_t rows = -1;
    int64_t tags = -1;
    int64_t bytes = -1;
    bool whole = false;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << found.rows << " rows, tags " << found.tags << ", " << found.bytes << " bytes"
               << (found.whole ? "" : ", damaged");
}

Found ReadPlainly(const std::string& path) {
    Found found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*), coalesce(sum(tag), 0), coalesce(sum(length(body)), 0) FROM t",
                               -1, &select, nullptr) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW) {
            found.rows = sqlite3_column_int64(select, 0);
            found.tags = sqlite3_column_int64(select, 1);
            found.bytes = sqlite3_column_int64(select, 2);
        }
        sqlite3_finalize(select);
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &select, nullptr) == SQLITE_OK &&
            sqlite3_step(select) == SQLITE_ROW)
            found.whole = std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0))) == "ok";
        sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return found;
}

// Runs `commits` in a child process on the store at `path`, and kills the
// child as soon as it reported that they returned.
void KillRightAfter(const std::string& path, const std::function<bool(const std::string&)>& commits) {
    ChildProcess writer([&](const ChildProcess::Report& report) {
        report(commits(path) ? 1 : 0);
        for (;;) pause();
    });
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(writer.WaitForReport());
    EXPECT_EQ(writer.Kill(), std::vector<int64_t>{1}) << "the transactions ran";
}

struct Shape {
    const char* name;
    std::function<bool(const std::string& path)> commits;
    Found expected;
};

TEST(StoreCommitsKept, EveryCommitThatReturnedIsReadByPlainSqliteAfterTheWriterIsKilled) {
    const std::vector<Shape> shapes = {
        {"a spill whose pages are not changed again",
         [](const std::string& path) {
             sqlite3* db = OpenSmallCache(path);
             return db && Exec(db, "BEGIN; " + Insert(1, 1, 1, 300000) + "; COMMIT");
         },
         {1, 1, 300000, true}},
        {"a spill whose pages are changed again",
         [](const std::string& path) {
             sqlite3* db = OpenSmallCache(path);
             return db && Exec(db, "BEGIN; " + Insert(1, 400, 1) +
                                       "; UPDATE t SET tag = 2 WHERE id % 4 = 0; COMMIT");
         },
         {400, 500, 400000, true}},
        {"several spills, pages changed again between them",
         [](const std::string& path) {
             sqlite3* db = OpenSmallCache(path);
             std::string transaction = "BEGIN";
             for (int round = 0; round < 4; ++round) {
                 transaction += "; " + Insert(round * 150 + 1, round * 150 + 150, 1) +
                                "; UPDATE t SET tag = tag + 1 WHERE id % 3 = 0";
             }
             return db && Exec(db, transaction + "; COMMIT");
         },
         // Row i of round r is raised by each round from r on when i % 3 = 0.
         {600, 600 + (50 * 4 + 50 * 3 + 50 * 2 + 50 * 1), 600000, true}},
        {"a savepoint rolled back after a spill",
         [](const std::string& path) {
             sqlite3* db = OpenSmallCache(path);
             return db && Exec(db, "BEGIN; " + Insert(1, 200, 1) + "; SAVEPOINT s; " + Insert(1001, 1300, 9) +
                                       "; UPDATE t SET tag = 8 WHERE id % 2 = 0; ROLLBACK TO s; RELEASE s; "
                                       "UPDATE t SET tag = 2 WHERE id % 5 = 0; COMMIT");
         },
         {200, 240, 200000, true}},
        // The log emptied first, the rollback reads nothing of it again.
        {"a rollback after a spill, then another connection's commit and a read",
         [](const std::string& path) {
             sqlite3* first = OpenSmallCache(path);
             sqlite3* second = OpenSmallCache(path);
             return first && second && Exec(first, Insert(1, 50, 1)) &&
                    Exec(first, "PRAGMA wal_checkpoint(TRUNCATE)") &&
                    Exec(first, "BEGIN; " + Insert(101, 500, 9) + "; ROLLBACK") &&
                    Exec(second, "BEGIN; " + Insert(1001, 1400, 3) + "; COMMIT") &&
                    Exec(first, "SELECT count(*), sum(length(body)) FROM t");
         },
         {450, 50 + 400 * 3, 450000, true}},
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        const std::string path = platform::testing::CaseStorePath(u"kept", i);
        KillRightAfter(path, shapes[i].commits);
        EXPECT_EQ(ReadPlainly(path), shapes[i].expected);
    }
}

// A writer whose commit rewrote checksums stays open, idle; another process
// empties the log and starts it anew with commits of its own; then the first
// writes again. Nothing of the first's earlier transaction may land on the
// new log: every commit of both is kept.
TEST(StoreCommitsKept, AnotherProcessesCommitsAfterItStartedTheLogAnewAreKept) {
    const std::string path = HostOf(u"\\kept-anew.db");
    StartLine writeAgain;
    ChildProcess first([&](const ChildProcess::Report& report) {
        sqlite3* db = OpenSmallCache(path);
        report(db && Exec(db, "BEGIN; " + Insert(1, 400, 1) + "; UPDATE t SET tag = 2 WHERE id % 4 = 0; COMMIT"));
        if (!writeAgain.Wait()) return;
        report(Exec(db, Insert(500, 500, 7)));
        for (;;) pause();
    });
    ASSERT_TRUE(first.WaitForReport());

    ChildProcess second([&](const ChildProcess::Report& report) {
        sqlite3* db = OpenSmallCache(path);
        bool done = db && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        for (int row = 0; done && row < 6; ++row)
            done = Exec(db, Insert(1001 + row, 1001 + row, 3, 100 * 1024));
        report(done);
        for (;;) pause();
    });
    ASSERT_TRUE(second.WaitForReport());
    ASSERT_TRUE(writeAgain.Go(1));
    ASSERT_TRUE(first.WaitForReport());

    EXPECT_EQ(first.Kill(), (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(second.Kill(), std::vector<int64_t>{1});
    EXPECT_EQ(ReadPlainly(path), (Found{400 + 6 + 1, 500 + 6 * 3 + 7, 400000 + 6 * 100 * 1024 + 1000, true}));
}

}  // namespace
