// Writers of a store take its write lock in turn, whichever process each is
// of: a writer refused the lock writes before the holder writes again, and
// writers that wait write in the order they came. A waiting writer that is
// stopped or killed holds nobody back for long.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/host_paths.h"
#include "support/StoreLog.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::testing::Append;
using platform::testing::ChildProcess;
using platform::testing::Exec;
using platform::testing::HostOf;

constexpr int kBusyMilliseconds = 10000;

sqlite3* OpenLog(const std::string& path) {
    return platform::testing::OpenLog(path, kBusyMilliseconds);
}

// Waits until `writers` writers hold turns at the store's write lock.
bool InTurn(const std::string& path, size_t writers) {
    return veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == writers; });
}

// How often this process went to sleep of itself so far.
long SleepsSoFar() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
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
// It waits up to `busyMilliseconds` for the lock, and reports after the
// write's result how often its process went to sleep meanwhile.
class Writer {
public:
    Writer(const std::string& path, const std::string& who, int busyMilliseconds = kBusyMilliseconds) {
        if (pipe(m_go) != 0) return;
        m_child = std::make_unique<ChildProcess>([=, this](const ChildProcess::Report& report) {
            sqlite3* db = OpenLog(path);
            if (!db) return;
            platform::WaitForStoreLocks(db, busyMilliseconds);
            report(0);
            char byte = 0;
            if (read(m_go[0], &byte, 1) != 1) return;
            const long before = SleepsSoFar();
            report(Exec(db, Append(who)));
            report(SleepsSoFar() - before);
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
        m_reported = m_child->Wait();
        return m_reported.size() >= 2 ? m_reported[1] : -1;
    }
    // After Wrote: how often its process went to sleep while it waited.
    int64_t Slept() const { return m_reported.size() == 3 ? m_reported[2] : -1; }
    ChildProcess& Process() { return *m_child; }

private:
    int m_go[2] = {-1, -1};
    std::unique_ptr<ChildProcess> m_child;
    std::vector<int64_t> m_reported;
};

// Holds the store's write lock in a connection of this process, which
// appends "holder" in it, and has the writers wait in turn behind it, each
// behind the one before it: the holding connection, or null.
sqlite3* HoldWithWritersInLine(const std::string& path, std::initializer_list<Writer*> writers) {
    for (Writer* writer : writers) {
        if (!writer->Ready()) return nullptr;
    }
    sqlite3* holder = OpenLog(path);
    if (!holder) return nullptr;
    bool linedUp =
        Exec(holder, "BEGIN IMMEDIATE") == SQLITE_OK && Exec(holder, Append("holder")) == SQLITE_OK;
    size_t inLine = 0;
    for (Writer* writer : writers) {
        if (!linedUp) break;
        writer->Go();
        linedUp = InTurn(path, ++inLine);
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
    sqlite3* holder = HoldWithWritersInLine(path, {&first, &second});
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
        sqlite3* holder = HoldWithWritersInLine(path, {&waiting, &behind});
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

// A writer that waits behind another's long transaction sleeps until it
// ends: it wakes now and then to say that it still waits, not at every
// moment to look at the lock.
TEST(StoreWriterTurns, AWriterWaitingBehindALongTransactionSleepsUntilItEnds) {
    const std::string path = HostOf(u"\\long.db");
    Writer waiting(path, "waiting");
    sqlite3* holder = HoldWithWritersInLine(path, {&waiting});
    ASSERT_NE(holder, nullptr) << "the writer waits in turn behind the holder";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);

    EXPECT_EQ(waiting.Wrote(), SQLITE_OK);
    // Two seconds of looking at the lock every millisecond or so is some
    // two thousand sleeps.
    EXPECT_GE(waiting.Slept(), 0);
    EXPECT_LE(waiting.Slept(), 400);
    EXPECT_EQ(Log(holder), (std::vector<std::string>{"holder", "waiting"}));
    sqlite3_close(holder);
}

// A waiting writer stopped (in a debugger, say) until its time is past
// looks at the lock once more when it goes on, and writes where the lock
// was let go meanwhile, as a wait that never stopped would have.
TEST(StoreWriterTurns, AWriterStoppedPastItsTimeLooksOnceMoreAndWritesWhenItGoesOn) {
    constexpr int kShortBusy = 300;
    const std::string path = HostOf(u"\\late.db");
    Writer late(path, "late", kShortBusy);
    sqlite3* holder = HoldWithWritersInLine(path, {&late});
    ASSERT_NE(holder, nullptr) << "the writer waits in turn behind the holder";
    ASSERT_EQ(kill(late.Process().Id(), SIGSTOP), 0);
    ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);
    // Its time passes while it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kShortBusy));
    ASSERT_EQ(kill(late.Process().Id(), SIGCONT), 0);

    EXPECT_EQ(late.Wrote(), SQLITE_OK);
    EXPECT_EQ(Log(holder), (std::vector<std::string>{"holder", "late"}));
    sqlite3_close(holder);
}

// Writes the time at which the writer of turn `turn` last said it waits into
// the store's turns, as damage would: the object holds 64 bytes of counts,
// then a slot of 40 bytes a turn, whose second word is that time.
bool DamageSaidTime(const std::string& path, uint64_t turn, int64_t said) {
    const int fd = open(platform::WriterTurnsFile(path).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const off_t at = 64 + static_cast<off_t>(turn) * 40 + 8;
    const bool written = pwrite(fd, &said, sizeof said, at) == static_cast<ssize_t>(sizeof said);
    close(fd);
    return written;
}

// A stopped waiting writer whose time of saying it waits is no time (before
// any, in the future, garbage) is as silent as one that says nothing: the
// writer behind it writes within its time once the holder commits.
TEST(StoreWriterTurns, AWaitingWritersTimeOutOfRangeHoldsNobodyBack) {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t damages[] = {INT64_MIN, INT64_MAX, now + int64_t{3600} * 1000000, 0x5a5a5a5a5a5a5a5a};
    for (size_t i = 0; i < std::size(damages); ++i) {
        SCOPED_TRACE(damages[i]);
        const std::string path = platform::testing::CaseStorePath(u"damaged", i);
        Writer stopped(path, "stopped");
        Writer behind(path, "behind", 5000);
        sqlite3* holder = HoldWithWritersInLine(path, {&stopped, &behind});
        ASSERT_NE(holder, nullptr) << "the writers wait in turn behind the holder";
        ASSERT_EQ(kill(stopped.Process().Id(), SIGSTOP), 0);
        ASSERT_TRUE(DamageSaidTime(path, 0, damages[i]));
        ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);

        EXPECT_EQ(behind.Wrote(), SQLITE_OK);
        ASSERT_EQ(kill(stopped.Process().Id(), SIGCONT), 0);
        EXPECT_EQ(stopped.Wrote(), SQLITE_OK);
        EXPECT_EQ(Log(holder), (std::vector<std::string>{"holder", "behind", "stopped"}));
        sqlite3_close(holder);
    }
}

// A writer that waits in turn while its program forks (a child it starts
// meanwhile, which outlives it), and is then killed: the child holds
// nothing of the turn, and the next writer finds nobody in turn.
TEST(StoreWriterTurns, AChildForkedWhileItsParentWaitsInTurnHoldsNoTurn) {
    const std::string path = HostOf(u"\\forked.db");
    sqlite3* holder = OpenLog(path);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(Exec(holder, "BEGIN IMMEDIATE"), SQLITE_OK);
    ASSERT_EQ(Exec(holder, Append("holder")), SQLITE_OK);
    ChildProcess waiting([&](const ChildProcess::Report& report) {
        sqlite3* db = OpenLog(path);
        if (!db) return;
        std::thread write([&] { Exec(db, Append("waiting")); });
        if (InTurn(path, 1)) {
            const pid_t forked = fork();
            if (forked == 0) {
                pause();
                _exit(0);
            }
            std::ofstream(path + ".forked") << forked;
            report(0);
        }
        write.join();
    });
    ASSERT_TRUE(waiting.WaitForReport()) << "the writer waits in turn, and has forked";
    pid_t forked = 0;
    std::ifstream(path + ".forked") >> forked;
    ASSERT_GT(forked, 0);
    // The forked child keeps the pipe of the reports open: the writer is
    // killed by its id, and the child before the reports are collected.
    ASSERT_EQ(kill(waiting.Id(), SIGKILL), 0);
    EXPECT_TRUE(veltra::testing::WaitUntil([&] { return platform::WritersInTurn(path) == 0; }))
        << "the forked child holds the killed writer's turn";
    kill(forked, SIGKILL);
    waiting.Kill();
    ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);
    EXPECT_EQ(Exec(holder, Append("holder again")), SQLITE_OK);
    EXPECT_EQ(Log(holder), (std::vector<std::string>{"holder", "holder again"}));
    sqlite3_close(holder);
}

// At rest nothing of the writers' turns is left, beside the store or
// anywhere: the last connection to close takes them away.
// Writers that never meet make no turns: a process that opens the store for
// one write pays nothing for them.
TEST(StoreWriterTurns, WritersThatNeverWaitMakeNoTurns) {
    const std::string path = HostOf(u"\alone.db");
    sqlite3* first = OpenLog(path);
    sqlite3* second = OpenLog(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (sqlite3* db : {first, second, first}) ASSERT_EQ(Exec(db, Append("alone")), SQLITE_OK);
    const std::string turns = platform::WriterTurnsFile(path);
    ASSERT_FALSE(turns.empty());
    struct stat st {};
    EXPECT_NE(lstat(turns.c_str(), &st), 0) << turns;
    sqlite3_close(second);
    sqlite3_close(first);
}

TEST(StoreWriterTurns, NothingOfTheTurnsIsLeftOnceTheStoreIsClosed) {
    const std::string path = HostOf(u"\\rest.db");
    std::string turns;
    {
        Writer first(path, "first");
        Writer second(path, "second");
        sqlite3* holder = HoldWithWritersInLine(path, {&first, &second});
        ASSERT_NE(holder, nullptr) << "the writers wait in turn behind the holder";
        turns = platform::WriterTurnsFile(path);
        ASSERT_FALSE(turns.empty());
        ASSERT_EQ(Exec(holder, "COMMIT"), SQLITE_OK);
        EXPECT_EQ(first.Wrote(), SQLITE_OK);
        EXPECT_EQ(second.Wrote(), SQLITE_OK);
        sqlite3_close(holder);
    }
    struct stat st {};
    EXPECT_NE(lstat(turns.c_str(), &st), 0) << turns;
    const std::string folder = path.substr(0, path.rfind('/'));
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> beside;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("rest.db", 0) == 0 && name != "rest.db" && name != "rest.db-wal" &&
            name != "rest.db-shm")
            beside.push_back(name);
    }
    closedir(dir);
    EXPECT_TRUE(beside.empty()) << beside.front();
}

}  // namespace
