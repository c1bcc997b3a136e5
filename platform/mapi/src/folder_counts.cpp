#include "folder_counts.h"

#include "platform/mapi_store.h"

namespace platform::mapi::detail {

bool CountsCurrent(Database& database) {
    Statement select(database,
                     "SELECT seq = (SELECT COALESCE(MAX(seq), 0) FROM changes) FROM counts_journaled "
                     "WHERE id = 1");
    return select.Step() == SQLITE_ROW && select.Int(0) == 1;
}

std::string UnreadSql(const char* message, const char* flagsTag) {
    return std::string("NOT EXISTS(SELECT 1 FROM message_props p WHERE p.message = ") + message +
           " AND p.tag = " + flagsTag + " AND (p.value & 1) = 1)";
}

int64_t Unread(Database& database, int64_t message) {
    Statement select(database, ("SELECT " + UnreadSql("?1", "?2")).c_str());
    select.BindInt(1, message);
    select.BindInt(2, PR_MESSAGE_FLAGS);
    return select.Step() == SQLITE_ROW && select.Int(0) == 0 ? 0 : 1;
}

bool Recount(Database& database, int64_t folder) {
    if (!database.Execute("BEGIN IMMEDIATE")) return false;
    const std::string unread = UnreadSql("m.id", "?1");
    // Another process may have counted while this one waited.
    const bool all = !CountsCurrent(database);
    const std::string sql =
        all ? std::string(
                  "INSERT INTO folder_counts(folder, total, unread) SELECT m.folder, COUNT(*), SUM(") +
                  unread + ") FROM messages m GROUP BY m.folder"
            : std::string(
                  "UPDATE folder_counts SET unread = (SELECT COUNT(*) FROM messages m WHERE m.folder = ?2 "
                  "AND ") +
                  unread + ") WHERE folder = ?2 AND unread IS NULL";
    Statement count(database, sql.c_str());
    count.BindInt(1, PR_MESSAGE_FLAGS);
    if (!all) count.BindInt(2, folder);
    if ((!all || database.Execute("DELETE FROM folder_counts")) && count.Step() == SQLITE_DONE &&
        (!all || database.Execute("INSERT OR REPLACE INTO counts_journaled(id, seq) "
                                  "SELECT 1, COALESCE(MAX(seq), 0) FROM changes")) &&
        database.Execute("COMMIT"))
        return true;
    database.Execute("ROLLBACK");
    return false;
}

}  // namespace platform::mapi::detail
