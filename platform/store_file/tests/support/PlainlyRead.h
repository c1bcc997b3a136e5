// Stores of one table of numbered rows, written by transactions that spill
// pages into the write-ahead log before they commit, and read afterwards by
// plain SQLite, as after a crash.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace platform::testing {

// The table's schema: rows with a tag and a body.
extern const char kRowsSchema[];

// SQLite's result is SQLITE_OK.
bool Ran(sqlite3* db, const std::string& sql);

// A store connection as the stores keep theirs (write-ahead log,
// synchronous NORMAL unless `synchronous` says otherwise), with a page
// cache of `cachePages` pages, so that a transaction of more spills its
// pages into the log before it commits. Where `commitFirst`, it commits once
// first, so that the transactions after it are not the first of the log
// (whose commit looks at the log's size, as no later one does).
sqlite3* OpenSmallCache(const std::string& path, int cachePages = 5, bool commitFirst = true,
                        const char* synchronous = "NORMAL");

// Inserts rows `first` to `last` with `tag` and a body of `bytes` bytes.
std::string Insert(int first, int last, int tag, int bytes = 1000);

// What plain SQLite finds in the store: rows, the sum of their tags, the
// sum of their bodies' lengths, and whether the file is whole.
struct Found {
    int64_t rows = -1;
    int64_t tags = -1;
    int64_t bytes = -1;
    bool whole = false;
    bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Found& found);

// Reads the store at `path` with plain SQLite (the system's file layer,
// its defaults), as the next process after a crash would.
Found ReadPlainly(const std::string& path);

// Runs `commits` in a child process on the store at `path`, and kills the
// child as soon as it reported that they returned.
void KillRightAfter(const std::string& path, const std::function<bool(const std::string&)>& commits);

}  // namespace platform::testing
