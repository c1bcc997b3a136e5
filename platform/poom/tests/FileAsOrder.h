// The contacts list's order as the values themselves give it, read from the
// store's file by bare SQLite with the query that sorted it before FileAs had
// a key: FileAs by SQLite's NOCASE (ASCII letters without case, every other
// byte as it is), wherever the value lies, a contact without one first, ties
// by identifier (all of it turned round when descending).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::poom::testing {

// The contacts in that order; with `range`, those whose FileAs is at least
// range[0] and below range[1]. {-1} when the file cannot be read so.
inline std::vector<int64_t> FileAsOrderOfTheValues(const std::string& path, bool descending,
                                                   const std::vector<std::string>& range = {}) {
    const std::string value =
        "(SELECT COALESCE(p.value, (SELECT l.value FROM props_large l WHERE l.oid = p.oid AND l.propid = "
        "p.propid)) FROM props p WHERE p.oid = c.oid AND p.propid = 8388639)";
    std::string sql = "SELECT c.oid FROM contacts c";
    if (range.size() == 2)
        sql += " WHERE " + value + " >= ?1 COLLATE NOCASE AND " + value + " < ?2 COLLATE NOCASE";
    sql +=
        " ORDER BY " + value + (descending ? " COLLATE NOCASE DESC, c.oid DESC" : " COLLATE NOCASE, c.oid");
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    std::vector<int64_t> oids;
    bool read = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK;
    for (size_t i = 0; read && i < range.size() && range.size() == 2; ++i)
        read = sqlite3_bind_text(select, static_cast<int>(i + 1), range[i].data(),
                                 static_cast<int>(range[i].size()), SQLITE_TRANSIENT) == SQLITE_OK;
    int step = SQLITE_DONE;
    while (read && (step = sqlite3_step(select)) == SQLITE_ROW)
        oids.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (!read || step != SQLITE_DONE) return {-1};
    return oids;
}

}  // namespace platform::poom::testing
