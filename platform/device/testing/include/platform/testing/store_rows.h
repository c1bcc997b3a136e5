// A test store's table `t` of numbers `n`, as plain SQLite reads it, for
// tests that check what the device's calls left of a store.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/host_paths.h"

namespace platform::testing {

// The store at `devicePath`: its integrity check's answer ("ok" for a sound
// file), then its numbers in order; nothing where there is no file.
inline std::vector<std::string> StoreRows(std::u16string_view devicePath) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(HostOf(devicePath).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const auto collect = [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
            return 0;
        };
        sqlite3_exec(db, "PRAGMA integrity_check", collect, &rows, nullptr);
        sqlite3_exec(db, "SELECT n FROM t ORDER BY n", collect, &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

// What StoreRows gives of a sound store holding `count` numbers from `first`.
inline std::vector<std::string> SoundStoreRows(int first, int count) {
    std::vector<std::string> rows = {"ok"};
    for (int n = first; n < first + count; ++n) rows.push_back(std::to_string(n));
    return rows;
}

}  // namespace platform::testing
