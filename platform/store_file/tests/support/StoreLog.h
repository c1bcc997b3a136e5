// A store of one table that says who wrote each row, as the tests of
// writers in turn write it from several processes.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::testing {

// SQLite's result of running `sql` on the connection.
int Exec(sqlite3* db, const std::string& sql);

// The store at `path`, made with the table where there is none, in
// write-ahead mode, its statements waiting up to `busyMilliseconds` for
// other processes' locks; null where it cannot be opened.
sqlite3* OpenLog(const std::string& path, int busyMilliseconds);

// The statement that appends a row written by `who`.
std::string Append(const std::string& who);

// The host path of the store of case `i` of a table whose stores are named
// after `stem`: \<stem>-a.db, \<stem>-b.db and on, in the device root.
std::string CaseStorePath(std::u16string_view stem, size_t i);

}  // namespace platform::testing
