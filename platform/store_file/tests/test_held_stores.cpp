// A store's file is deleted, moved or replaced only while no connection has
// it open; a connection whose file left its name after SQLite opened it, and
// before it read anything, fails and reads or writes nothing beside that
// name. The names of a folder's stores are held briefly, and only by the
// process that holds them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../src/page_runs.h"
#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/host_paths.h"
#include "platform/testing/store_rows.h"
#include "platform/whole_store_file.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::HostExists;
using platform::testing::HostOf;
using platform::testing::SoundStoreRows;
using platform::testing::StoreRows;

constexpr int kBusyMilliseconds = 5000;
constexpr char kSchema[] = "CREATE TABLE t(n);";
// A probe that has not answered by then is stuck (in a lock that is never
// let go), and is ended.
constexpr unsigned kProbeSeconds = 60;
// What a probe reports when its call succeeded.
constexpr int64_t kDone = 0;

int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// A store in write-ahead mode, as the product's are, with rows first ..
// first + count - 1.
void MakeStore(const char16_t* path, int first, int count) {
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(HostOf(path), kBusyMilliseconds, kSchema, &db),
              platform::StoreFileOpen::Opened);
    ASSERT_EQ(Exec(db, "PRAGMA journal_mode=WAL"), SQLITE_OK);
    for (int n = first; n < first + count; ++n)
        ASSERT_EQ(Exec(db, "INSERT INTO t VALUES(" + std::to_string(n) + ")"), SQLITE_OK);
    sqlite3_close(db);
}

// Runs `call` in a process of its own and answers what it reported: kDone,
// or the error of its failure; -1 when it did not answer in time.
int64_t Probe(const std::function<int64_t()>& call) {
    ChildProcess probe([&call](const ChildProcess::Report& report) {
        alarm(kProbeSeconds);
        report(call());
    });
    const bool answered = probe.WaitForReport();
    const std::vector<int64_t> reported = probe.Kill();
    return answered && !reported.empty() ? reported.front() : -1;
}

int64_t Outcome(BOOL done) {
    return done ? kDone : static_cast<int64_t>(GetLastError());
}

struct Taking {
    const char* name;
    // Takes \s.db away, or puts \other.db in its place.
    std::function<BOOL()> take;
    // What is at \s.db afterwards, and where \s.db's rows went.
    std::vector<std::string> atTheName;
    const char16_t* rowsNowAt;
};

const std::vector<Taking>& Takings() {
    static const std::vector<Taking> takings = {
        {"moved away", [] { return MoveFile(u"\\s.db", u"\\away.db"); }, {}, u"\\away.db"},
        {"replaced by a move", [] { return MoveFileEx(u"\\other.db", u"\\s.db", MOVEFILE_REPLACE_EXISTING); },
         SoundStoreRows(100, 3), nullptr},
        {"replaced by a copy", [] { return CopyFile(u"\\other.db", u"\\s.db", FALSE); },
         SoundStoreRows(100, 3), nullptr},
        {"deleted", [] { return DeleteFile(u"\\s.db"); }, {}, nullptr},
    };
    return takings;
}

// SQLite opens the file, then locks it and reads: a connection of a process
// that was between the two while the file was taken away would pair it with
// whatever lies at its name afterwards, and write there what it commits.
TEST(HeldStores, AConnectionWhoseFileLeftItsNameBeforeItReadFailsAndWritesNothingThere) {
    for (const Taking& taking : Takings()) {
        SCOPED_TRACE(taking.name);
        platform::ScopedDeviceRoot root;
        MakeStore(u"\\s.db", 1, 5);
        MakeStore(u"\\other.db", 100, 3);
        sqlite3* opening = nullptr;
        ASSERT_EQ(sqlite3_open_v2(HostOf(u"\\s.db").c_str(), &opening, SQLITE_OPEN_READWRITE,
                                  platform::detail::PageRunsVfs()),
                  SQLITE_OK);

        ASSERT_TRUE(taking.take()) << GetLastError();
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(Exec(opening, "INSERT INTO t VALUES(6)") & 0xff, SQLITE_IOERR);
            EXPECT_EQ(Exec(opening, "SELECT count(*) FROM t") & 0xff, SQLITE_IOERR);
        }
        sqlite3_close(opening);

        EXPECT_EQ(StoreRows(u"\\s.db"), taking.atTheName);
        if (taking.rowsNowAt) {
            EXPECT_EQ(StoreRows(taking.rowsNowAt), SoundStoreRows(1, 5));
        }
        if (taking.atTheName.empty()) {
            for (const char* suffix : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(HostExists(HostOf(u"\\s.db") + suffix)) << suffix;
        }
    }
}

// A connection open in another process, idle between its transactions, or
// one of this process: the store is neither deleted, moved nor replaced, and
// what the connection committed stays.
TEST(HeldStores, AStoreOpenAnywhereIsNeitherDeletedMovedNorReplaced) {
    platform::ScopedDeviceRoot root;
    MakeStore(u"\\s.db", 1, 5);
    MakeStore(u"\\other.db", 100, 3);
    ChildProcess user([](const ChildProcess::Report& report) {
        sqlite3* db = nullptr;
        if (platform::OpenStoreFile(HostOf(u"\\s.db"), kBusyMilliseconds, kSchema, &db) !=
                platform::StoreFileOpen::Opened ||
            Exec(db, "INSERT INTO t VALUES(6)") != SQLITE_OK)
            return;
        report(6);
        pause();
    });
    ASSERT_TRUE(user.WaitForReport());
    for (const Taking& taking : Takings()) {
        SCOPED_TRACE(taking.name);
        SetLastError(0);
        EXPECT_FALSE(taking.take());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(StoreRows(u"\\s.db"), SoundStoreRows(1, 6));
        EXPECT_EQ(StoreRows(u"\\other.db"), SoundStoreRows(100, 3));
        EXPECT_FALSE(HostExists(HostOf(u"\\away.db")));
    }
    user.Kill();

    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(HostOf(u"\\s.db"), kBusyMilliseconds, kSchema, &db),
              platform::StoreFileOpen::Opened);
    SetLastError(0);
    EXPECT_FALSE(DeleteFile(u"\\s.db"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    sqlite3_close(db);
    EXPECT_TRUE(DeleteFile(u"\\s.db"));
    EXPECT_FALSE(HostExists(HostOf(u"\\s.db")));
}

// Every call that places or takes away a store's name in the folder, run
// while another process holds its names; and what it answers when done.
struct NamesCall {
    const char* name;
    std::function<int64_t()> call;
};

std::vector<NamesCall> NamesCalls() {
    return {
        {"copy", [] { return Outcome(CopyFile(u"\\other.db", u"\\copy.db", TRUE)); }},
        {"move", [] { return Outcome(MoveFile(u"\\other.db", u"\\moved.db")); }},
        {"delete", [] { return Outcome(DeleteFile(u"\\s.db")); }},
        {"make",
         [] {
             sqlite3* db = nullptr;
             const auto opened =
                 platform::OpenStoreFile(HostOf(u"\\new.db"), kBusyMilliseconds, kSchema, &db);
             sqlite3_close(db);
             return opened == platform::StoreFileOpen::Opened ? kDone : static_cast<int64_t>(opened);
         }},
    };
}

// A process stopped while it holds a folder's names (in a debugger, say)
// holds no other process's work on them for longer than a store in use
// would: each call fails as on a file in use, and works once it is gone.
TEST(HeldStores, AProcessStoppedHoldingAFoldersNamesHoldsUpNoCallForLong) {
    platform::ScopedDeviceRoot root;
    MakeStore(u"\\s.db", 1, 5);
    MakeStore(u"\\other.db", 100, 3);
    ChildProcess holder([](const ChildProcess::Report& report) {
        const platform::StoreNamesLock names(HostOf(u"\\s.db"));
        report(1);
        raise(SIGSTOP);
    });
    ASSERT_TRUE(holder.WaitForReport());
    for (const NamesCall& call : NamesCalls()) {
        SCOPED_TRACE(call.name);
        const int64_t answered = Probe(call.call);
        ASSERT_NE(answered, -1) << "the call waited for the stopped holder";
        EXPECT_EQ(answered, call.name == std::string("make")
                                ? static_cast<int64_t>(platform::StoreFileOpen::Failed)
                                : static_cast<int64_t>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(StoreRows(u"\\s.db"), SoundStoreRows(1, 5));
    EXPECT_EQ(StoreRows(u"\\other.db"), SoundStoreRows(100, 3));
    EXPECT_FALSE(HostExists(HostOf(u"\\new.db")));
    holder.Kill();

    for (const NamesCall& call : NamesCalls()) {
        SCOPED_TRACE(call.name);
        EXPECT_EQ(Probe(call.call), kDone);
    }
    EXPECT_EQ(StoreRows(u"\\copy.db"), SoundStoreRows(100, 3));
    EXPECT_EQ(StoreRows(u"\\moved.db"), SoundStoreRows(100, 3));
    EXPECT_FALSE(HostExists(HostOf(u"\\s.db")));
}

// A process forked while this one holds a folder's names holds nothing of
// them: once this one lets go, the names are free.
TEST(HeldStores, AProcessForkedWhileAFoldersNamesAreHeldHoldsNothingOfThem) {
    platform::ScopedDeviceRoot root;
    MakeStore(u"\\s.db", 1, 5);
    std::unique_ptr<ChildProcess> forked;
    {
        const platform::StoreNamesLock names(HostOf(u"\\s.db"));
        forked = std::make_unique<ChildProcess>([](const ChildProcess::Report& report) {
            report(1);
            pause();
        });
        ASSERT_TRUE(forked->WaitForReport());
    }
    EXPECT_EQ(Probe([] { return Outcome(DeleteFile(u"\\s.db")); }), kDone);
    EXPECT_FALSE(HostExists(HostOf(u"\\s.db")));
}

}  // namespace
