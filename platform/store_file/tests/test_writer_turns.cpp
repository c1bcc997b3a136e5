// Writers of a store take its write lock in turn, whichever process each is
// of: a writer refused the lock writes before the holder writes again, and
// writers that wait write in the order they came. A waiting writer that is
// stopped or killed holds nobody back for long.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/host_paths.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::HostOf;

constexpr int kBusyMilliseconds = 10000;
constexpr char kSchema[] = "CREATE TABLE log(who TEXT NOT NULL);";

int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

sqlite3* OpenLog(const std::string& path) {
    sqlite3* db = nullptr;
    if (platform::OpenStoreFile(path, kBusyMilliseconds, kSchema, &db) != platform::StoreFileOpen::Opened)
        return nullptr;
    if (Exec(db, "PRAGMA journal_mode=WAL") != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

std::string Append(const std::string& who) {
    return "INSERT INTO log VALUES('" + who + "')";
}

std::vector<std::string> Log(sqlite3* db) {
    std::vector<std::string> written;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT who FROM log ORDER BY rowid", -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW)
        written.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    sqlite3_finalize(select);
    return written;
}

// Another process that opens the store, says so (reports 0), and on a byte
// of its pipe appends `who` to the log in a write of its own; then it
// reports the write's result.
class Writer {
public:
    Writer(const std::string& path, const std::string& who) {
        if (pipe(m_go) != 0) return;
        m_child = std::make_unique<ChildProcess>([this, path, who](const ChildProcess::Report& report) {
            sqlite3* db = OpenLog(path);
            if (!db) return;
            report(0);
            char byte = 0;
            if (read(m_go[0], &byte, 1) != 1) return;
            report(Exec(db, Append(who)));
        });
    }
    ~Writer() {
        close(m_go[0]);
        close(m_go[1]);
    }
    bool Ready() { return m_child && m_child->WaitForReport(); }
    void Go() { ASSERT_EQ(write(m_go[1], "g", 1), 1); }
    // The result of its write.
    int64_t Wrote() {
        if (!m_child->WaitForReport()) return -1;
        const std::vector<int64_t> reported = m_child->Wait();
        return reported.size() == 2 ? reported[1] : -1;
    }
    ChildProcess& Process() { return *m_child; }

private:
    int m_go[2] = {-1, -1};
    std::unique_ptr<ChildProcess> m_child;
};

// Waits until `writers` writers hold turns at the store's write lock.
bool InTurn(const std::string& path, size_t writers) {
    return veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == writers; });
}

// Holds the store's write lock in a connection of this process, which
// appends "holder" in it, and has the two writers wait in turn behind it,
// the second behind the first: the holding connection, or null.
sqlite3* HoldWithTwoInLine(const std::string& path, Writer& first, Writer& second) {
    if (!first.Ready() || !second.Ready()) return nullptr;
    sqlite3* holder = OpenLog(path);
    if (!holder) return nullptr;
    bool linedUp = Exec(holder, "BEGIN IMMEDIATE") == SQLITE_OK && Exec(holder, Append("holder")) == SQLITE_OK;
    if (linedUp) {
        first.Go();
        linedUp = InTurn(path, 1);
    }
    if (linedUp) {
        second.Go();
        linedUp = InTurn(path, 2);
    }
    if (linedUp) return holder;
    sqlite3_close(holder);
    return nullptr;
}

// The holder commits and at once begins its next write: SQLite alone would
// give it the lock again, where the waiting writers have slept past the
// moment it was free. In turn, each waiting writer writes first, in the
// order they came to wait.
TEST(StoreWriterTurns, WaitingWritersWriteInTheOrderTheyCameBeforeTheHolderWritesAgain) {
    const std::string path = HostOf(u"\\turns.db");
    Writer first(path, "first");
    Writer second(path, "second");
    sqlite3* holder = HoldWithTwoInLine(path, first, second);
    ASSERT_NE(holder, nullptr) << "the writers wait in turn behind the holder";
    ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);
    ASSERT_EQ(Exec(holder, Append("holder again")), SQLITE_OK);

    EXPECT_EQ(first.Wrote(), SQLITE_OK);
    EXPECT_EQ(second.Wrote(), SQLITE_OK);
    EXPECT_EQ(Log(holder), (std::vector<std::string>{"holder", "first", "second", "holder again"}));
    EXPECT_EQ(platform::WritersInTurn(path), 0u);
    sqlite3_close(holder);
}

// A waiting writer that is killed lets the next go at once; one that is
// stopped (in a debugger, say) while its turn comes holds the next back only
// briefly, and writes when it goes on. Nobody's write fails.
TEST(StoreWriterTurns, AWaitingWriterStoppedOrKilledHoldsNobodyBack) {
    for (const int signal : {SIGKILL, SIGSTOP}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "stopped");
        const std::string path = HostOf(signal == SIGKILL ? u"\\killed.db" : u"\\stopped.db");
        Writer waiting(path, "waiting");
        Writer behind(path, "behind");
        sqlite3* holder = HoldWithTwoInLine(path, waiting, behind);
        ASSERT_NE(holder, nullptr) << "the writers wait in turn behind the holder";
        ASSERT_EQ(kill(waiting.Process().Id(), signal), 0);
        ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);

        EXPECT_EQ(behind.Wrote(), SQLITE_OK);
        EXPECT_EQ(Exec(holder, Append("holder again")), SQLITE_OK);
        std::vector<std::string> expected{"holder", "behind", "holder again"};
        if (signal == SIGSTOP) {
            ASSERT_EQ(kill(waiting.Process().Id(), SIGCONT), 0);
            EXPECT_EQ(waiting.Wrote(), SQLITE_OK);
            expected.push_back("waiting");
        }
        EXPECT_EQ(Log(holder), expected);
        sqlite3_close(holder);
    }
}

}  // namespace
