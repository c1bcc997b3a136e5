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
#include "support/PlainlyRead.h"
#include "support/StoreLog.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Found;
using platform::testing::HostOf;
using platform::testing::Insert;
using platform::testing::KillRightAfter;
using platform::testing::OpenSmallCache;
using platform::testing::Ran;
using platform::testing::ReadPlainly;
using platform::testing::StartLine;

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
             return db && Ran(db, "BEGIN; " + Insert(1, 1, 1, 300000) + "; COMMIT");
         },
         {1, 1, 300000, true}},
        {"a spill whose pages are changed again",
         [](const std::string& path) {
             sqlite3* db = OpenSmallCache(path);
             return db && Ran(db, "BEGIN; " + Insert(1, 400, 1) +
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
             return db && Ran(db, transaction + "; COMMIT");
         },
         // Row i of round r is raised by each round from r on when i % 3 = 0.
         {600, 600 + (50 * 4 + 50 * 3 + 50 * 2 + 50 * 1), 600000, true}},
        {"a savepoint rolled back after a spill",
         [](const std::string& path) {
             sqlite3* db = OpenSmallCache(path);
             return db && Ran(db, "BEGIN; " + Insert(1, 200, 1) + "; SAVEPOINT s; " + Insert(1001, 1300, 9) +
                                      "; UPDATE t SET tag = 8 WHERE id % 2 = 0; ROLLBACK TO s; RELEASE s; "
                                      "UPDATE t SET tag = 2 WHERE id % 5 = 0; COMMIT");
         },
         {200, 240, 200000, true}},
        // The log emptied first, the rollback reads nothing of it again.
        {"a rollback after a spill, then another connection's commit and a read",
         [](const std::string& path) {
             sqlite3* first = OpenSmallCache(path);
             sqlite3* second = OpenSmallCache(path);
             return first && second && Ran(first, Insert(1, 50, 1)) &&
                    Ran(first, "PRAGMA wal_checkpoint(TRUNCATE)") &&
                    Ran(first, "BEGIN; " + Insert(101, 500, 9) + "; ROLLBACK") &&
                    Ran(second, "BEGIN; " + Insert(1001, 1400, 3) + "; COMMIT") &&
                    Ran(first, "SELECT count(*), sum(length(body)) FROM t");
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
        report(db &&
               Ran(db, "BEGIN; " + Insert(1, 400, 1) + "; UPDATE t SET tag = 2 WHERE id % 4 = 0; COMMIT"));
        if (!writeAgain.Wait()) return;
        report(Ran(db, Insert(500, 500, 7)));
        for (;;) pause();
    });
    ASSERT_TRUE(first.WaitForReport());

    ChildProcess second([&](const ChildProcess::Report& report) {
        sqlite3* db = OpenSmallCache(path);
        bool done = db && Ran(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        for (int row = 0; done && row < 6; ++row)
            done = Ran(db, Insert(1001 + row, 1001 + row, 3, 100 * 1024));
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

// Transactions that each roll a savepoint back past pages they spilled and
// changed again, then write on and commit: SQLite 3.40.1 writes the frames
// after the savepoint without checksums and leaves them so, and a reader of
// the log after a crash lost every commit from the first such on. Killed
// right after each commit, the writer leaves all its commits.
TEST(StoreCommitsKept, CommitsAfterASavepointRolledBackPastASpillAreKept) {
    const auto transaction = [](int round) {
        const int first = round * 1000;
        return "BEGIN; " + Insert(first + 1, first + 50, 1) + "; SAVEPOINT sp; " +
               Insert(first + 101, first + 500, 9) + "; UPDATE t SET tag = 8 WHERE tag = 9 AND id % 7 = 0" +
               "; ROLLBACK TO sp; RELEASE sp; " + Insert(first + 51, first + 100, 1) + "; COMMIT";
    };
    for (int commits = 1; commits <= 4; ++commits) {
        SCOPED_TRACE(std::to_string(commits) + " commits");
        const std::string path =
            platform::testing::CaseStorePath(u"savepoints", static_cast<size_t>(commits));
        KillRightAfter(path, [&](const std::string& at) {
            sqlite3* db = OpenSmallCache(at, 10);
            bool committed = db != nullptr;
            for (int round = 0; committed && round < commits; ++round)
                committed = Ran(db, transaction(round));
            return committed;
        });
        EXPECT_EQ(ReadPlainly(path), (Found{100 * commits, 100 * commits, 100000 * commits, true}));
    }
}

}  // namespace
