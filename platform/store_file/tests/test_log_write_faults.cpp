// A write of the write-ahead log that fails is heard by the call that SQLite
// checks for it: the commit fails, or it is whole, for readers while its
// writer lives and for plain SQLite after the writer is killed. And a write
// that failed (or a disk that was full) while a transaction ended leaves the
// connection working once there is room again, as plain SQLite's does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "platform/testing/LogWriteFaults.h"
#include "platform/testing/host_paths.h"
#include "support/PlainlyRead.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::Found;
using platform::testing::HostOf;
using platform::testing::Insert;
using platform::testing::LogWriteFaults;
using platform::testing::OpenSmallCache;
using platform::testing::Ran;
using platform::testing::ReadPlainly;
using platform::testing::StartLine;

// The row each writer commits once its transaction is over and writes
// succeed again.
constexpr char kAfterwards[] = "INSERT INTO t VALUES(1000000, 1000, x'00')";
Found WithAfterwards(Found found) {
    return {found.rows + 1, found.tags + 1000, found.bytes + 1, true};
}

// A transaction on a store that `prepare` left (in a process that ended
// without closing it: the next to open the store rebuilds its index), and
// what plain SQLite finds in the store before it and after it.
struct Sequence {
    const char* name;
    std::function<bool(const std::string& path)> prepare;
    std::function<sqlite3*(const std::string& path)> open;
    std::string transaction;
    Found before;
    Found after;
};

// How the log's writes fail: the `first`-th of the transaction's and the
// `count` after it, with `error`.
struct Faults {
    uint64_t first = 0;
    uint64_t count = 0;
    int error = EIO;
};

struct Outcome {
    bool committed = false;
    int64_t writes = 0;  // the log writes of the transaction
    bool committedAfterwards = false;
    Found live;            // read while the writer lives, after its transaction
    Found liveAfterwards;  // and after its row afterwards
    Found killed;          // read after it was killed
};

// Runs the sequence in a child process, with the faults while its
// transaction runs (a transaction that failed is rolled back), and its row
// afterwards once they are over; the store is read by plain SQLite after
// each, while the writer lives, and once it is killed.
Outcome RunWithFaults(const Sequence& sequence, const std::string& path, const Faults& faults) {
    Outcome outcome;
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((path + suffix).c_str());
    ChildProcess prepare([&](const ChildProcess::Report& report) { report(sequence.prepare(path)); });
    EXPECT_EQ(prepare.Wait(), std::vector<int64_t>{1}) << "prepared";

    StartLine afterwards;
    ChildProcess writer([&](const ChildProcess::Report& report) {
        sqlite3* db = sequence.open(path);
        if (!db) return;
        bool committed = false;
        uint64_t writes = 0;
        {
            const LogWriteFaults failing(faults.first, faults.count, faults.error);
            committed = Ran(db, sequence.transaction);
            if (!sqlite3_get_autocommit(db)) Ran(db, "ROLLBACK");
            writes = failing.Writes();
        }
        report(committed);
        report(static_cast<int64_t>(writes));
        if (!afterwards.Wait()) return;
        report(Ran(db, kAfterwards));
        for (;;) pause();
    });
    if (!writer.WaitForReport() || !writer.WaitForReport()) {
        ADD_FAILURE() << "the writer did not run its transaction";
        return outcome;
    }
    outcome.live = ReadPlainly(path);
    EXPECT_TRUE(afterwards.Go(1));
    EXPECT_TRUE(writer.WaitForReport());
    outcome.liveAfterwards = ReadPlainly(path);
    const std::vector<int64_t> reports = writer.Kill();
    outcome.killed = ReadPlainly(path);
    if (reports.size() != 3) {
        ADD_FAILURE() << "the writer reported " << reports.size() << " numbers";
        return outcome;
    }
    outcome.committed = reports[0] == 1;
    outcome.writes = reports[1];
    outcome.committedAfterwards = reports[2] == 1;
    return outcome;
}

sqlite3* OpenNormal(const std::string& path) {
    return OpenSmallCache(path, 5, false);
}

// A connection that has copied the whole log into the store: its next
// commit starts the log anew.
sqlite3* OpenCopied(const std::string& path, const char* synchronous) {
    sqlite3* db = OpenSmallCache(path, 2000, false, synchronous);
    if (db && !Ran(db, "PRAGMA wal_checkpoint(PASSIVE)")) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Twenty rows of tag 1 committed and copied into the store, then row 20
// given tag 2 by a commit that starts the log anew: the older frames lie
// past the log's end.
bool TwentyRowsThenTheLogAnew(const std::string& path) {
    sqlite3* db = OpenSmallCache(path, 2000);
    return db && Ran(db, Insert(1, 20, 1)) && Ran(db, "PRAGMA wal_checkpoint(PASSIVE)") &&
           Ran(db, "UPDATE t SET tag = 2 WHERE id = 20");
}

// Forty rows of tag 1 in a store closed by its last connection, which
// copies the log into it and removes it: a transaction reads their pages
// from the store, not from the log (whose reads write what the log
// gathered), and starts a new log.
bool FortyRows(const std::string& path) {
    sqlite3* db = OpenSmallCache(path);
    return db && Ran(db, Insert(1, 40, 1)) && sqlite3_close(db) == SQLITE_OK;
}

bool Empty(const std::string& path) {
    return OpenSmallCache(path) != nullptr;
}

std::vector<Sequence> Sequences() {
    const Found empty{0, 0, 0, true};
    const Found twenty{20, 21, 20000, true};
    const Found forty{40, 40, 40000, true};
    return {
        // The index rebuilt by the writer's open reads the log up to the
        // first of the older frames, where the commit's frame goes.
        {"a one-page commit, the first after the index was rebuilt",
         TwentyRowsThenTheLogAnew,
         OpenNormal,
         "UPDATE t SET tag = 3 WHERE id = 1",
         twenty,
         {20, 23, 20000, true}},
        {"a commit of many pages that starts the log anew (synchronous NORMAL)",
         TwentyRowsThenTheLogAnew,
         [](const std::string& path) { return OpenCopied(path, "NORMAL"); },
         "BEGIN; " + Insert(101, 160, 1) + "; COMMIT",
         twenty,
         {80, 81, 80000, true}},
        {"a commit of many pages that starts the log anew (synchronous FULL)",
         TwentyRowsThenTheLogAnew,
         [](const std::string& path) { return OpenCopied(path, "FULL"); },
         "BEGIN; " + Insert(101, 160, 1) + "; COMMIT",
         twenty,
         {80, 81, 80000, true}},
        {"a spill whose pages are changed again",
         Empty,
         OpenNormal,
         "BEGIN; " + Insert(1, 60, 1) + "; UPDATE t SET tag = 2 WHERE id % 4 = 0; COMMIT",
         empty,
         {60, 75, 60000, true}},
        {"a savepoint rolled back after a spill whose pages changed again",
         Empty,
         OpenNormal,
         "BEGIN; " + Insert(1, 10, 1) + "; SAVEPOINT s; " + Insert(1001, 1030, 9) +
             "; UPDATE t SET tag = 8 WHERE tag = 9 AND id % 7 = 0; ROLLBACK TO s; RELEASE s; " +
             Insert(11, 15, 2) + "; COMMIT",
         empty,
         {15, 20, 15000, true}},
        // The spilled pages are fewer than one gathered write holds, and the
        // rollback reads nothing back.
        {"a rollback after a spill", FortyRows, OpenNormal, "BEGIN; UPDATE t SET tag = 2; ROLLBACK", forty,
         forty},
    };
}

// Each write of the log in each sequence fails in turn, once (EIO) and from
// there on (a disk that is full until the transaction is over).
TEST(StoreLogWriteFaults, AFailedWriteFailsTheCommitOrTheCommitIsWholeAndTheConnectionGoesOn) {
    const std::string path = HostOf(u"\\faults.db");
    for (const Sequence& sequence : Sequences()) {
        SCOPED_TRACE(sequence.name);
        const Outcome clean = RunWithFaults(sequence, path, {});
        EXPECT_TRUE(clean.committed) << "without faults";
        EXPECT_EQ(clean.live, sequence.after) << "without faults";
        EXPECT_EQ(clean.killed, WithAfterwards(sequence.after)) << "without faults";
        for (const Faults& faults : {Faults{0, 1, EIO}, Faults{0, UINT64_MAX, ENOSPC}}) {
            for (int64_t first = 1; first <= clean.writes + 1; ++first) {
                SCOPED_TRACE("write " + std::to_string(first) + " of " + std::to_string(clean.writes) +
                             " fails" + (faults.count == 1 ? " once" : " and all after it"));
                Faults these = faults;
                these.first = static_cast<uint64_t>(first);
                const Outcome outcome = RunWithFaults(sequence, path, these);
                const Found expected = outcome.committed ? sequence.after : sequence.before;
                EXPECT_EQ(outcome.live, expected);
                EXPECT_TRUE(outcome.committedAfterwards);
                EXPECT_EQ(outcome.liveAfterwards, WithAfterwards(expected));
                EXPECT_EQ(outcome.killed, WithAfterwards(expected));
            }
        }
    }
}

// A transaction spills a few pages into the log (fewer than one gathered
// write holds, of rows it changes, so that it reads nothing of the log and
// the rollback reads nothing back) and rolls back while the log can be
// written no more (the process's file size limit); then one commits while it
// still cannot be, and fails. Once it can be written again, the same
// connection reads and commits.
TEST(StoreLogWriteFaults, AConnectionThatFoundNoRoomWritesAgainOnceThereIsRoom) {
    const std::string path = HostOf(u"\\no-room.db");
    ChildProcess writer([&](const ChildProcess::Report& report) {
        if (!FortyRows(path)) return;
        sqlite3* db = OpenSmallCache(path, 5, false);
        if (!db) return;
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t unlimited = limit.rlim_cur;
        // The new log's header, no frame.
        limit.rlim_cur = 32;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
        report(Ran(db, "BEGIN; UPDATE t SET tag = 2; ROLLBACK"));
        report(Ran(db, Insert(41, 60, 1)));
        if (!sqlite3_get_autocommit(db)) Ran(db, "ROLLBACK");
        limit.rlim_cur = unlimited;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return;
        report(Ran(db, "SELECT count(*) FROM t"));
        report(Ran(db, kAfterwards));
        for (;;) pause();
    });
    ASSERT_TRUE(writer.Started());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writer.WaitForReport());
    EXPECT_EQ(writer.Kill(), (std::vector<int64_t>{1, 0, 1, 1}))
        << "the rollback returned, the commit without room failed, and both after it succeeded";
    EXPECT_EQ(ReadPlainly(path), WithAfterwards({40, 40, 40000, true}));
}

}  // namespace
