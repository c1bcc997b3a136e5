#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DamagedFile.h"
#include "platform/testing/ReadCalls.h"
#include "platform/whole_store_file.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::ReadCalls;

constexpr int kBusyMilliseconds = 10000;

// The names in the store's folder that begin with `prefix`.
std::set<std::string> NamesStartingWith(const std::string& folder, const std::string& prefix) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.insert(name);
    }
    return names;
}

void Leave(const std::string& folder, const std::string& name) {
    std::ofstream(folder + "/" + name) << "left behind";
}

TEST(StoreFile, AMakerRemovesWhatDeadMakersOfTheStoreLeftAndNothingElse) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("store.db");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string temporary = "store.db.new-";

    // A maker killed while it makes the store: its schema never ends.
    ChildProcess maker([&path](const ChildProcess::Report& report) {
        report(getpid());
        sqlite3* db = nullptr;
        platform::OpenStoreFile(path, kBusyMilliseconds,
                                "CREATE TABLE t(x); WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                "FROM n) SELECT count(*) FROM n;",
                                &db);
    });
    ASSERT_TRUE(maker.WaitForReport());
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (NamesStartingWith(folder, temporary).empty() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::vector<int64_t> reported = maker.Kill();
    ASSERT_EQ(reported.size(), 1u);
    const std::string dead = std::to_string(reported[0]);
    // The store it made, and SQLite's journal when the maker got that far.
    const std::set<std::string> killed = NamesStartingWith(folder, temporary + dead + "-");
    ASSERT_FALSE(killed.empty()) << "the killed maker's store is there";
    // What SQLite keeps beside a store being made, as a maker killed later
    // would leave it, and another make of the same dead process.
    const std::string made = *killed.begin();
    for (const char* suffix : {"-journal", "-wal", "-shm"}) Leave(folder, made + suffix);
    Leave(folder, temporary + dead + "-9999-wal");

    // Files of live processes, and names that are not temporary files of
    // this store, stay.
    const std::set<std::string> kept = {
        temporary + std::to_string(getppid()) + "-0",
        temporary + std::to_string(getppid()) + "-3-shm",
        temporary + dead,
        temporary + dead + "-",
        temporary + dead + "-0-old",
        temporary + dead + "-x",
        temporary + dead + "x-0",
        temporary + "-" + dead + "-0",
    };
    const std::vector<std::string> others = {
        "other.db.new-" + dead + "-0",
        "store.dbx.new-" + dead + "-0",
        "xstore.db.new-" + dead + "-0",
    };
    for (const std::string& name : kept) Leave(folder, name);
    for (const std::string& name : others) Leave(folder, name);

    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE t(x);", &db),
              platform::StoreFileOpen::Opened);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(1); SELECT x FROM t", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    EXPECT_EQ(NamesStartingWith(folder, temporary), kept);
    for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
}

// A maker killed while another process made the store left its files, and
// no process makes the store again: the next process that opens it removes
// them, and keeps those of a maker that lives.
TEST(StoreFile, AProcessThatOpensAStoreRemovesWhatDeadMakersLeftBesideIt) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("store.db");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const std::string temporary = "store.db.new-";
    const auto open = [&path](const ChildProcess::Report& report) {
        sqlite3* db = nullptr;
        report(platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE t(x);", &db) ==
                   platform::StoreFileOpen::Opened &&
               sqlite3_exec(db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr) == SQLITE_OK);
        sqlite3_close(db);
    };
    ChildProcess maker(open);
    ASSERT_EQ(maker.Wait(), std::vector<int64_t>{1});

    ChildProcess ended([](const ChildProcess::Report& report) { report(getpid()); });
    const std::vector<int64_t> reported = ended.Wait();
    ASSERT_EQ(reported.size(), 1u);
    const std::string dead = temporary + std::to_string(reported[0]) + "-0";
    const std::string live = temporary + std::to_string(getpid()) + "-0";
    std::set<std::string> kept;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        Leave(folder, dead + suffix);
        Leave(folder, live + suffix);
        kept.insert(live + suffix);
    }

    ChildProcess opener(open);
    ASSERT_EQ(opener.Wait(), std::vector<int64_t>{1});
    EXPECT_EQ(NamesStartingWith(folder, temporary), kept);
}

// A store whose file went by other means than the file calls (a host tool,
// a process killed while it deleted it) left its write-ahead file and its
// index at its name. A store made there reads nothing of them: SQLite would
// pair them with it by the name alone.
TEST(StoreFile, AStoreMadeWhereNoneIsReadsNothingThatWasLeftAtItsName) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("store.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE t(x);", &db),
              platform::StoreFileOpen::Opened);
    ASSERT_TRUE(platform::SyncEachCommitOnce(db));
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t VALUES(randomblob(3000))", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    ASSERT_TRUE(std::filesystem::remove(path));

    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE u(y);", &db),
              platform::StoreFileOpen::Opened);
    std::string found;
    const auto collect = [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "") + ";";
        return 0;
    };
    EXPECT_EQ(
        sqlite3_exec(db, "PRAGMA integrity_check; SELECT name FROM sqlite_schema", collect, &found, nullptr),
        SQLITE_OK);
    EXPECT_EQ(found, "ok;u;");
    sqlite3_close(db);
}

// A file of the user's whose name is a store's name and a suffix that
// the writers' turns once had beside it is the user's: neither making the
// store at that name nor removing the store's companions touches it.
TEST(StoreFile, AUsersFileNamedAfterAStoreIsLeftAsItIs) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("u.db");
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Leave(folder, "u.db-writers");
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE t(x);", &db),
              platform::StoreFileOpen::Opened);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    platform::RemoveStoreCompanions(path);

    std::ifstream kept(path + "-writers");
    const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "left behind");
}

// A store file as a connection of this process left it when it copied
// commits into it is told from one that another changed in place since.
TEST(StoreFile, AFileAsThisProcessLastWroteItIsToldFromOneChangedInPlace) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("written.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE t(x);", &db),
              platform::StoreFileOpen::Opened);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; INSERT INTO t VALUES(randomblob(10000))", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const off_t before = st.st_size;
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_GT(st.st_size, before) << "the checkpoint wrote the store file";
    EXPECT_TRUE(platform::WrittenHereLast(st));

    // Another process cuts it short, as it would any file.
    ASSERT_EQ(truncate(path.c_str(), st.st_size - 4096), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_FALSE(platform::WrittenHereLast(st));
    sqlite3_close(db);
}

// Bytes that differ from row to row and from page to page.
std::string Value(int64_t row, size_t size) {
    std::string value(size, '\0');
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>((i * 31 + i / 4096 + row * 7) & 0xFF);
    return value;
}

// A store in write-ahead mode as the shell's stores are, with one row of
// each size, all of it in the store file itself.
void MakeStoreOfValues(const std::string& path, const std::vector<size_t>& sizes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(
        platform::OpenStoreFile(path, kBusyMilliseconds, "CREATE TABLE t(id INTEGER PRIMARY KEY, v);", &db),
        platform::StoreFileOpen::Opened);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    for (size_t row = 0; row < sizes.size(); ++row) {
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t(id, v) VALUES(?, ?)", -1, &insert, nullptr),
                  SQLITE_OK);
        const std::string value = Value(static_cast<int64_t>(row + 1), sizes[row]);
        sqlite3_bind_int64(insert, 1, static_cast<int64_t>(row + 1));
        sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
    }
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The row's value as sqlite3_blob_read gives it; the result of SQLite.
int ReadValue(sqlite3* db, int64_t row, std::string& value) {
    sqlite3_blob* blob = nullptr;
    int result = sqlite3_blob_open(db, "main", "t", "v", row, 0, &blob);
    if (result == SQLITE_OK) {
        value.assign(static_cast<size_t>(sqlite3_blob_bytes(blob)), '\0');
        result = sqlite3_blob_read(blob, value.data(), static_cast<int>(value.size()), 0);
    }
    sqlite3_blob_close(blob);
    return result;
}

constexpr size_t kPage = 4096;

TEST(StoreFile, ValuesAreReadWholeAndARunOfPagesInAFewReads) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("store.db");
    // Within the row's own page, one overflow page, past the first window of
    // a run, past several of the largest, and megabytes past what SQLite
    // caches.
    const std::vector<size_t> sizes = {
        1, 4000, kPage + 100, 64 * 1024 + 1, 3 * 256 * 1024 + 7, 10 * 1024 * 1024 + 3};
    MakeStoreOfValues(path, sizes);
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, nullptr, &db),
              platform::StoreFileOpen::Opened);
    ASSERT_TRUE(platform::ReadPageRunsAtOnce(db));
    for (size_t row = 0; row < sizes.size(); ++row) {
        SCOPED_TRACE(sizes[row]);
        const uint64_t before = ReadCalls();
        std::string value;
        ASSERT_EQ(ReadValue(db, static_cast<int64_t>(row + 1), value), SQLITE_OK);
        const uint64_t reads = ReadCalls() - before;
        EXPECT_TRUE(value == Value(static_cast<int64_t>(row + 1), sizes[row]));
        // One read a page would be a read for every 4 KB.
        if (sizes[row] > 1024 * 1024) {
            EXPECT_LT(reads, sizes[row] / (32 * kPage));
        }
    }
    sqlite3_close(db);
}

TEST(StoreFile, ARunReadAgainAfterAnotherConnectionRewroteItGivesTheNewBytes) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("store.db");
    // A value whose run of pages one read of the file holds.
    const size_t size = 70 * 1024;
    MakeStoreOfValues(path, {size});
    sqlite3* reader = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, nullptr, &reader),
              platform::StoreFileOpen::Opened);
    ASSERT_TRUE(platform::ReadPageRunsAtOnce(reader));
    std::string value;
    ASSERT_EQ(ReadValue(reader, 1, value), SQLITE_OK);
    ASSERT_TRUE(value == Value(1, size));

    // The same pages written anew, and copied into the store file.
    sqlite3* writer = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, nullptr, &writer),
              platform::StoreFileOpen::Opened);
    sqlite3_blob* blob = nullptr;
    ASSERT_EQ(sqlite3_blob_open(writer, "main", "t", "v", 1, 1, &blob), SQLITE_OK);
    const std::string rewritten = Value(2, size);
    EXPECT_EQ(sqlite3_blob_write(blob, rewritten.data(), static_cast<int>(size), 0), SQLITE_OK);
    sqlite3_blob_close(blob);
    EXPECT_EQ(sqlite3_exec(writer, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);

    ASSERT_EQ(ReadValue(reader, 1, value), SQLITE_OK);
    EXPECT_TRUE(value == rewritten);
    sqlite3_close(reader);
}

TEST(StoreFile, AFileCutShortUnderAReaderOfRunsIsFoundDamagedNotFaulted) {
    platform::ScopedDeviceRoot root;
    const std::string path = platform::DeviceSystemPath("store.db");
    const size_t size = 4 * 1024 * 1024;
    MakeStoreOfValues(path, {size});
    sqlite3* db = nullptr;
    ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, nullptr, &db),
              platform::StoreFileOpen::Opened);
    ASSERT_TRUE(platform::ReadPageRunsAtOnce(db));
    // Another process cuts the file in half while the reader is within a
    // read: a mapping of the file would fault the reader here.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    ChildProcess cutter([&path](const ChildProcess::Report& report) {
        report(truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) / 2)));
    });
    EXPECT_EQ(cutter.Wait(), std::vector<int64_t>{0});
    std::string value;
    const int result = ReadValue(db, 1, value);
    EXPECT_TRUE(platform::IsStoreDamage(result)) << sqlite3_errstr(result);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

TEST(StoreFile, AValueWhoseLastPageTheFileLostIsDamageNotZerosUntilTheFileIsWholeAgain) {
    // A value whose last overflow page is the file's last page: with that
    // page lost, the value's chain of pages still ends where it should.
    const size_t size = 200 * 1024 + 5;
    const std::string whole = Value(1, size);
    enum class When { InATransactionBegunBefore, WithACommitInTheWriteAheadFile };
    for (const When when : {When::InATransactionBegunBefore, When::WithACommitInTheWriteAheadFile}) {
        for (const size_t cut : {kPage, size_t{1000}}) {
            for (const bool runs : {false, true}) {
                SCOPED_TRACE(testing::Message() << "cut by " << cut << (runs ? ", runs" : "")
                                                << (when == When::InATransactionBegunBefore
                                                        ? ", in a transaction"
                                                        : ", commit in the write-ahead file"));
                platform::ScopedDeviceRoot root;
                const std::string path = platform::DeviceSystemPath("store.db");
                MakeStoreOfValues(path, {size});
                const std::string file = platform::testing::HostFileBytes(path);
                ASSERT_NE(file.find(whole.substr(size - 1000), file.size() - kPage), std::string::npos)
                    << "the file ends with the value's last page";

                sqlite3* db = nullptr;
                ASSERT_EQ(platform::OpenStoreFile(path, kBusyMilliseconds, nullptr, &db),
                          platform::StoreFileOpen::Opened);
                if (runs) {
                    ASSERT_TRUE(platform::ReadPageRunsAtOnce(db));
                }
                // The size SQLite gives the database comes from the write-ahead
                // file while that holds a commit, and is kept through a
                // transaction: either way it is not the cut file's.
                const char* before = when == When::InATransactionBegunBefore
                                         ? "BEGIN; SELECT count(*) FROM t"
                                         : "INSERT INTO t(id, v) VALUES(2, 'small')";
                ASSERT_EQ(sqlite3_exec(db, before, nullptr, nullptr, nullptr), SQLITE_OK);
                const size_t kept = file.size() - cut;
                ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kept)), 0);
                std::string value;
                const int result = ReadValue(db, 1, value);
                EXPECT_TRUE(platform::IsStoreDamage(result)) << sqlite3_errstr(result);
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

                // The lost bytes put back, the same connection reads the value.
                std::ofstream(path, std::ios::binary | std::ios::app)
                    .write(file.data() + kept, static_cast<std::streamsize>(cut));
                EXPECT_EQ(ReadValue(db, 1, value), SQLITE_OK);
                EXPECT_TRUE(value == whole);
                sqlite3_close(db);
            }
        }
    }
}

}  // namespace
