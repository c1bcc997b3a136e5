/*
 * Runs the SQL behind the store's objects, a statement or a few per function, and turns SQLite's
 * step results into answers. Reads that must tell damage from absence go through ReadFailure, and
 * their bool forms drop the reason. The functions that take a Write also adjust the folders'
 * message and unread counts, if the write keeps them, so that rows and counts change together.
 * Nothing here commits: after a false, earlier steps may already stand in the write, and the
 * caller has to give up the whole of it.
 */
#include "store_rows.h"

#include "folder_counts.h"
#include "platform/store_file.h"
#include "prop_values.h"

namespace platform::mapi::detail {

// Looks first, so that a folder already there costs no write. Returns 0 when the row can be
// neither found nor made.
int64_t FolderId(Database& database, int64_t store, platform::mapi::FolderKind kind) {
    Statement select(database, "SELECT id FROM folders WHERE store = ? AND kind = ?");
    select.BindInt(1, store);
    select.BindInt(2, static_cast<int>(kind));
    if (select.Step() == SQLITE_ROW) return select.Int(0);
    // Another process may insert the same folder after the first look. IGNORE lets its row stand,
    // given a unique key over store and kind, and the second look returns the id of whichever row
    // won.
    Statement make(database, "INSERT OR IGNORE INTO folders(store, kind) VALUES(?, ?)");
    make.BindInt(1, store);
    make.BindInt(2, static_cast<int>(kind));
    if (make.Step() != SQLITE_DONE) return 0;
    select.Reset();
    return select.Step() == SQLITE_ROW ? select.Int(0) : 0;
}

bool FindStoreByName(Database& database, std::u16string_view name, StoreRow& store) {
    // Of stores sharing a name the lowest id is taken: with ids 3 and 7, always 3.
    Statement select(database, "SELECT id, display_name FROM stores WHERE display_name = ? ORDER BY id");
    select.BindText(1, name);
    if (select.Step() != SQLITE_ROW) return false;
    store = {select.Int(0), select.Text(1)};
    return true;
}

bool FindStoreById(Database& database, int64_t id, StoreRow& store) {
    Statement select(database, "SELECT id, display_name FROM stores WHERE id = ?");
    select.BindInt(1, id);
    if (select.Step() != SQLITE_ROW) return false;
    store = {select.Int(0), select.Text(1)};
    return true;
}

// Takes the result of a step that gave no row. SQLITE_DONE means the query ran to its end and
// found nothing; any other result is a failed read, which must not pass for absence, or a caller
// could take a message for deleted.
HRESULT ReadFailure(Database& database, int result) {
    if (result == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (!platform::IsStoreDamage(result)) return MAPI_E_CALL_FAILED;
    platform::TraceStoreDamage(sqlite3_db_filename(database.Handle(), "main"), result);
    return MAPI_E_CORRUPT_DATA;
}

HRESULT FindMessage(Database& database, int64_t message, Location& location) {
    // The join is an inner one, so a message whose folder row is gone counts as not found.
    Statement select(
        database,
        "SELECT m.folder, f.store FROM messages m JOIN folders f ON f.id = m.folder WHERE m.id = ?");
    select.BindInt(1, message);
    const int result = select.Step();
    if (result != SQLITE_ROW) return ReadFailure(database, result);
    location = {select.Int(0), select.Int(1)};
    return S_OK;
}

// False covers both a missing message and a failed read; callers that must tell them apart use
// FindMessage.
bool LocateMessage(Database& database, int64_t message, Location& location) {
    return FindMessage(database, message, location) == S_OK;
}

bool LocateFolder(Database& database, int64_t folder, int64_t& store, int& kind) {
    Statement select(database, "SELECT store, kind FROM folders WHERE id = ?");
    select.BindInt(1, folder);
    if (select.Step() != SQLITE_ROW) return false;
    store = select.Int(0);
    kind = static_cast<int>(select.Int(1));
    return true;
}

bool SetMessageProps(Write& write, int64_t message, int64_t folder,
                     const std::vector<MapiPropValue>& values) {
    for (const MapiPropValue& value : values) {
        // Only the flags can change whether a message is unread, so other tags skip the extra
        // reads.
        const bool counted = write.KeepsCounts() && value.tag == PR_MESSAGE_FLAGS;
        const int64_t wasUnread = counted ? Unread(write.Db(), message) : 0;
        // The key is made in SQL from the value as the store keeps it (see
        // AddRecipient).
        Statement upsert(write.Db(),
                         "INSERT OR REPLACE INTO message_props(message, tag, value, match_key) "
                         "VALUES(?1, ?2, ?3, CASE WHEN ?4 THEN address_key(?3) END)");
        upsert.BindInt(1, message);
        upsert.BindInt(2, value.tag);
        BindValue(upsert, 3, value);
        // True only for the sender's address. The CASE has no ELSE, so the match_key of every
        // other tag is NULL.
        upsert.BindInt(4, value.tag == PR_SENDER_EMAIL_ADDRESS);
        if (upsert.Step() != SQLITE_DONE) return false;
        // Adds the difference made by this value: unread 1 before and 0 after adds -1, and
        // unchanged flags add 0. The number of messages stays, hence the 0.
        if (counted && !write.AddToCounts(folder, 0, Unread(write.Db(), message) - wasUnread)) return false;
    }
    return true;
}

// Sets value only on S_OK. The tag's type tells ReadValue how to read the column, so it must be
// the tag the value was stored under.
HRESULT FindMessageProp(Database& database, int64_t message, ULONG tag, MapiPropValue& value) {
    Statement select(database, "SELECT value FROM message_props WHERE message = ? AND tag = ?");
    select.BindInt(1, message);
    select.BindInt(2, tag);
    const int result = select.Step();
    if (result != SQLITE_ROW) return ReadFailure(database, result);
    value = ReadValue(select, 0, tag);
    return S_OK;
}

bool ReadMessageProp(Database& database, int64_t message, ULONG tag, MapiPropValue& value) {
    return FindMessageProp(database, message, tag, value) == S_OK;
}

// Needs a connection on which name_key() is registered, since SQLite cannot prepare the statement
// without it.
bool AddRecipient(Database& database, int64_t message, const platform::mapi::Recipient& recipient) {
    // The key is made in SQL from the bound name, as the store keeps it,
    // by the function that keys the rows written without one (store_keys.h).
    Statement insert(database,
                     "INSERT INTO recipients(message, type, address_type, address, name, name_key) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, name_key(?5))");
    insert.BindInt(1, message);
    insert.BindInt(2, recipient.type);
    insert.BindText(3, recipient.addressType);
    insert.BindText(4, recipient.address);
    // Address resolution names a recipient by its address when nothing else
    // names it.
    const std::u16string& name = recipient.name.empty() ? recipient.address : recipient.name;
    insert.BindText(5, name);
    return insert.Step() == SQLITE_DONE;
}

bool RemoveMessage(Write& write, int64_t message, int64_t folder) {
    // Counted before the rows go, since whether the message is unread can no longer be told once
    // its flags are deleted. An unread message takes 1 from both counts, a read one only from the
    // messages. The folder is not checked against the row: the caller must pass the one the
    // message lies in.
    if (write.KeepsCounts() && !write.AddToCounts(folder, -1, -Unread(write.Db(), message))) return false;
    for (const char* sql :
         {"DELETE FROM messages WHERE id = ?", "DELETE FROM message_props WHERE message = ?",
          "DELETE FROM recipients WHERE message = ?"}) {
        Statement remove(write.Db(), sql);
        remove.BindInt(1, message);
        if (remove.Step() != SQLITE_DONE) return false;
    }
    return true;
}

bool MoveCounts(Write& write, int64_t message, int64_t from, int64_t to) {
    if (!write.KeepsCounts()) return true;
    const int64_t unread = Unread(write.Db(), message);
    // What one folder loses the other gains, so the sums over both stay the same: an unread
    // message gives -1, -1 to the first and 1, 1 to the second.
    return write.AddToCounts(from, -1, -unread) && write.AddToCounts(to, 1, unread);
}

bool MoveMessageRow(Write& write, int64_t message, int64_t from, int64_t to) {
    Statement update(write.Db(), "UPDATE messages SET folder = ? WHERE id = ?");
    update.BindInt(1, to);
    update.BindInt(2, message);
    // An UPDATE that matches no row also ends in SQLITE_DONE, so the caller must know that the
    // message exists and lies in the folder it is moved from, or the counts would move without it.
    return update.Step() == SQLITE_DONE && MoveCounts(write, message, from, to);
}

}  // namespace platform::mapi::detail
