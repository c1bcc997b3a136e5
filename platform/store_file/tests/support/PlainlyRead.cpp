/*
 * Fills a store through a connection with a small page cache and reads the result back through a
 * fresh SQLite connection. A child process commits, reports and is killed while still running, so
 * its end runs no cleanup; the file is then read for totals and integrity, which compare as one
 * value.
 */
#include "support/PlainlyRead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "platform/store_file.h"
#include "platform/testing/ChildProcess.h"

namespace platform::testing {

namespace {

constexpr int kBusyMilliseconds = 10000;

}  // namespace

const char kRowsSchema[] = "CREATE TABLE t(id INTEGER PRIMARY KEY, tag INTEGER NOT NULL, body BLOB NOT NULL)";

bool Ran(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* OpenSmallCache(const std::string& path, int cachePages, bool commitFirst, const char* synchronous) {
    sqlite3* db = nullptr;
    if (platform::OpenStoreFile(path, kBusyMilliseconds, kRowsSchema, &db) != platform::StoreFileOpen::Opened)
        return nullptr;
    if (!Ran(db, "PRAGMA journal_mode=WAL") || !Ran(db, std::string("PRAGMA synchronous=") + synchronous) ||
        !Ran(db, "PRAGMA cache_size=" + std::to_string(cachePages)) ||
        (commitFirst && !Ran(db, "PRAGMA user_version=1"))) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

std::string Insert(int first, int last, int tag, int bytes) {
    // The first number is selected unconditionally and the limit is tested before each step: 1 to
    // 3 gives 1, 2, 3, while 5 to 4 still gives row 5.
    return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
           " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(last) + ") INSERT INTO t SELECT i, " +
           std::to_string(tag) + ", randomblob(" + std::to_string(bytes) + ") FROM n";
}

std::ostream& operator<<(std::ostream& out, const Found& found) {
    return out << found.rows << " rows, tags " << found.tags << ", " << found.bytes << " bytes"
               << (found.whole ? "" : ", damaged");
}

Found ReadPlainly(const std::string& path) {
    Found found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        // A sum over no rows is NULL, so coalesce makes an empty table read 0, 0, 0, apart from
        // the -1 that stays when the query fails.
        if (sqlite3_prepare_v2(
                db, "SELECT count(*), coalesce(sum(tag), 0), coalesce(sum(length(body)), 0) FROM t", -1,
                &select, nullptr) == SQLITE_OK &&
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

void KillRightAfter(const std::string& path, const std::function<bool(const std::string&)>& commits) {
    ChildProcess writer([&](const ChildProcess::Report& report) {
        report(commits(path) ? 1 : 0);
        // Keeps the child alive until it is killed; pause returns after a handled signal, hence
        // the loop.
        for (;;) pause();
    });
    ASSERT_TRUE(writer.Started());
    ASSERT_TRUE(writer.WaitForReport());
    EXPECT_EQ(writer.Kill(), std::vector<int64_t>{1}) << "the transactions ran";
}

}  // namespace platform::testing
