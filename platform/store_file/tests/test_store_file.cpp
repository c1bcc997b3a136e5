#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"

namespace {

using platform::testing::ChildProcess;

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

}  // namespace
