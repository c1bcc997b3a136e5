/*
 * Checks whether the stored folder counts match the journal's last change, and rebuilds them from
 * the messages. The test for one message and the recount share one SQL condition, so both treat a
 * message with no flags row as unread.
 */
#include "folder_counts.h"

#include "platform/mapi_store.h"

namespace platform::mapi::detail {

bool CountsCurrent(Database& database) {
    // With no row of id 1 the query yields no row and the answer is false; an empty journal
    // compares as 0.
    Statement select(database,
                     "SELECT seq = (SELECT COALESCE(MAX(seq), 0) FROM changes) AND "
                     "NOT EXISTS(SELECT 1 FROM folder_counts WHERE unread IS NULL) FROM counts_journaled "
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

bool Recount(Database& database) {
    const std::string sql =
        "INSERT INTO folder_counts(folder, total, unread) SELECT m.folder, COUNT(*), SUM(" +
        UnreadSql("m.id", "?1") + ") FROM messages m GROUP BY m.folder";
    Statement count(database, sql.c_str());
    count.BindInt(1, PR_MESSAGE_FLAGS);
    // The insert is prepared first, so a missing table fails at Ok() before the old counts are
    // deleted. A folder without messages gets no row.
    return count.Ok() && database.Execute("DELETE FROM folder_counts") && count.Step() == SQLITE_DONE &&
           database.Execute(
               "INSERT OR REPLACE INTO counts_journaled(id, seq) "
               "SELECT 1, COALESCE(MAX(seq), 0) FROM changes");
}

}  // namespace platform::mapi::detail
