// What the device's other programs ask of the stores without a session:
// messages delivered, changed, moved and deleted as the transports and the
// sync do, the messaging program's requests, and the store's own lookups.
#include <string>
#include <vector>

#include "folder_counts.h"
#include "platform/locale.h"
#include "platform/mapi_store.h"
#include "prop_values.h"
#include "store_database.h"
#include "store_rows.h"
#include "transactions.h"

using namespace platform::mapi::detail;

// Appends the identifier's bytes to the displayed table, which DisplayedMessages reads back. The
// identifier is neither parsed nor looked up here, so S_OK says that the request was recorded, not
// that such a message exists.
HRESULT MailDisplayMessage(const BYTE* entryId, ULONG size) {
    if (!entryId || size == 0) return E_INVALIDARG;
    auto database = OpenDatabase();
    if (!database) return E_FAIL;
    Statement insert(*database, "INSERT INTO displayed(entry) VALUES(?)");
    insert.BindBlob(1, Bytes(size, entryId));
    return insert.Step() == SQLITE_DONE ? S_OK : E_FAIL;
}

// Only a null account is refused; an empty one is recorded like any other, and no store is looked
// up for it.
HRESULT MailSyncMessages(LPCWSTR account, DWORD flags) {
    if (!account) return E_INVALIDARG;
    auto database = OpenDatabase();
    if (!database) return E_FAIL;
    Statement insert(*database, "INSERT INTO synced(account, flags) VALUES(?, ?)");
    insert.BindText(1, account);
    insert.BindInt(2, flags);
    return insert.Step() == SQLITE_DONE ? S_OK : E_FAIL;
}

namespace platform {
namespace mapi {

namespace {

// Adds the message within the write; "" when it could not.
std::string AddIncoming(Write& write, int64_t store, int64_t folderId, const IncomingMessage& message) {
    Statement insert(write.Db(), "INSERT INTO messages(folder) VALUES(?)");
    insert.BindInt(1, folderId);
    // A folder id of 0 means the folder was not found; it is tested first, so the insert is not
    // run for it.
    if (!folderId || insert.Step() != SQLITE_DONE) return {};
    const int64_t id = sqlite3_last_insert_rowid(write.Handle());
    // Counts one more message and one more unread. The row has no flags yet, and a message without
    // readable flags counts as unread; the real flags follow through SetMessageProps, which is
    // given the folder too.
    if (!write.AddToCounts(folderId, 1, 1)) return {};

    ULONG status = 0;
    std::vector<MapiPropValue> props{
        TextProp(PR_MESSAGE_CLASS, message.messageClass), TextProp(PR_SENDER_NAME, message.senderName),
        TextProp(PR_SENDER_EMAIL_ADDRESS, message.senderAddress), TextProp(PR_SUBJECT, message.subject),
        LongProp(PR_MESSAGE_FLAGS, message.flags)};
    MapiPropValue time;
    time.tag = PR_MESSAGE_DELIVERY_TIME;
    time.ft = message.deliveryTime;
    // A delivery time left at zero means now.
    if (time.ft.dwLowDateTime == 0 && time.ft.dwHighDateTime == 0) GetSystemTimeAsFileTime(&time.ft);
    props.push_back(time);
    const struct {
        const std::string& bytes;
        ULONG tag;
        ULONG bit;
    } bodies[] = {{message.mimeSource, PR_CE_MIME_TEXT, MSGSTATUS_HAS_PR_CE_MIME_TEXT},
                  {message.plainBody, PR_BODY, MSGSTATUS_HAS_PR_BODY},
                  {message.htmlBody, PR_BODY_HTML, MSGSTATUS_HAS_PR_BODY_HTML}};
    // Sums the bytes of the bodies present. With a MIME source of 300 bytes, a plain body of 20
    // and no HTML, the length is 320 and the status 0x18000000.
    size_t length = 0;
    for (const auto& body : bodies) {
        // An empty body counts as absent: it gets neither a property nor a status bit.
        if (body.bytes.empty()) continue;
        status |= body.bit;
        length += body.bytes.size();
        props.push_back(BinaryProp(body.tag, body.bytes));
    }
    props.push_back(LongProp(PR_MSG_STATUS, status));
    props.push_back(LongProp(PR_CONTENT_LENGTH, static_cast<ULONG>(length)));
    // The caller's properties go last so that they can replace those built above, the computed
    // status and length included.
    props.insert(props.end(), message.props.begin(), message.props.end());
    if (!SetMessageProps(write, id, folderId, props)) return {};
    for (const Recipient& recipient : message.recipients) {
        if (!AddRecipient(write.Db(), id, recipient)) return {};
    }
    // The identifier is derived from the row's id, and the journal entry belongs to the same write
    // as the message. Neither holds until the caller commits.
    const std::string entryId = MakeEntryId(kMessagePrefix, id);
    write.Journal(store, fnevObjectCreated, entryId, MakeEntryId(kFolderPrefix, folderId));
    return entryId;
}

}  // namespace

std::string DeliverMessage(std::u16string_view storeName, const IncomingMessage& message, FolderKind folder) {
    // The list passed has one message, and DeliverMessages answers one identifier for each message
    // even on failure, so front() has an element.
    return DeliverMessages(storeName, {message}, folder).front();
}

std::vector<std::string> DeliverMessages(std::u16string_view storeName,
                                         const std::vector<IncomingMessage>& messages, FolderKind folder) {
    // One empty identifier for each message, returned on every failure, so that the result has as
    // many entries as the input.
    std::vector<std::string> none(messages.size());
    Write write;
    StoreRow store;
    if (!write.Ok() || !FindStoreByName(write.Db(), storeName, store)) return none;
    const int64_t folderId = FolderId(write.Db(), store.id, folder);
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const IncomingMessage& message : messages) {
        ids.push_back(AddIncoming(write, store.id, folderId, message));
        // One failed message gives up the whole batch: returning here skips Commit, and the
        // identifiers already collected are dropped. A missing folder ends here too, at the first
        // message.
        if (ids.back().empty()) return none;
    }
    return write.Commit() ? ids : none;
}

// The opening checks depend on their order, here and in the functions below: the write must be
// open before its database is used, and the identifier parsed before the message is located. The
// location then supplies the folder for the counts and the store for the journal.
bool ChangeMessage(std::string_view entryId, const std::vector<MapiPropValue>& props) {
    Write write;
    int64_t id = 0;
    Location location;
    if (!write.Ok() || !ParseEntryId(entryId, kMessagePrefix, id) || !LocateMessage(write.Db(), id, location))
        return false;
    if (!SetMessageProps(write, id, location.folder, props)) return false;
    // The tags of the changed properties go into the journal entry, from which a sink learns what
    // to read again.
    write.Journal(location.store, fnevObjectModified, entryId, MakeEntryId(kFolderPrefix, location.folder),
                  {}, Tags(props));
    return write.Commit();
}

bool DamageMessageProperty(std::string_view entryId, ULONG tag) {
    Write write;
    int64_t id = 0;
    Location location;
    if (!write.Ok() || !ParseEntryId(entryId, kMessagePrefix, id) || !LocateMessage(write.Db(), id, location))
        return false;
    // A damaged flag reads as unread.
    const int64_t wasUnread = write.KeepsCounts() && tag == PR_MESSAGE_FLAGS ? Unread(write.Db(), id) : 1;
    // A damaged sender address keeps a key that no address has.
    Statement upsert(write.Db(),
                     "INSERT OR REPLACE INTO message_props(message, tag, value, match_key) "
                     "VALUES(?1, ?2, NULL, CASE WHEN ?2 = ?3 THEN '' END)");
    upsert.BindInt(1, id);
    upsert.BindInt(2, tag);
    // For other tags the CASE has no ELSE branch, so their match_key is NULL.
    upsert.BindInt(3, PR_SENDER_EMAIL_ADDRESS);
    // A read message (0) whose flags are damaged adds 1 to the unread count; one already unread
    // (1) adds 0. Other tags keep the default of 1 and so add 0. The old state had to be read
    // before this upsert overwrites it.
    if (upsert.Step() != SQLITE_DONE || !write.AddToCounts(location.folder, 0, 1 - wasUnread)) return false;
    return write.Commit();
}

// The message keeps its row and so its identifier; the journal names the new folder as parent and
// the old one as former parent.
bool MoveMessage(std::string_view entryId, FolderKind folder) {
    Write write;
    int64_t id = 0;
    Location location;
    if (!write.Ok() || !ParseEntryId(entryId, kMessagePrefix, id) || !LocateMessage(write.Db(), id, location))
        return false;
    const int64_t target = FolderId(write.Db(), location.store, folder);
    if (!target || !MoveMessageRow(write, id, location.folder, target)) return false;
    write.Journal(location.store, fnevObjectMoved, entryId, MakeEntryId(kFolderPrefix, target),
                  MakeEntryId(kFolderPrefix, location.folder));
    return write.Commit();
}

// Makes a new row in the target folder, hands it the old row's properties and recipients, and then
// deletes the old row. As both rows exist at once, the new id cannot equal the old one.
std::string MoveMessageAsNew(std::string_view entryId, FolderKind folder) {
    Write write;
    int64_t id = 0;
    Location location;
    if (!write.Ok() || !ParseEntryId(entryId, kMessagePrefix, id) || !LocateMessage(write.Db(), id, location))
        return {};
    const int64_t target = FolderId(write.Db(), location.store, folder);
    Statement insert(write.Db(), "INSERT INTO messages(folder) VALUES(?)");
    insert.BindInt(1, target);
    if (!target || insert.Step() != SQLITE_DONE) return {};
    const int64_t renamed = sqlite3_last_insert_rowid(write.Handle());
    // Given the old id, so it runs while the properties, the flags among them, still belong to
    // that id.
    if (!MoveCounts(write, id, location.folder, target)) return {};
    for (const char* sql :
         {"UPDATE message_props SET message = ?1 WHERE message = ?2",
          "UPDATE recipients SET message = ?1 WHERE message = ?2", "DELETE FROM messages WHERE id = ?2"}) {
        Statement update(write.Db(), sql);
        // The DELETE uses only ?2, but SQLite numbers parameters up to the highest index, so
        // binding ?1 is valid there as well.
        update.BindInt(1, renamed);
        update.BindInt(2, id);
        if (update.Step() != SQLITE_DONE) return {};
    }
    const std::string newEntry = MakeEntryId(kMessagePrefix, renamed);
    // The new identifier is the object's and the one passed in goes along as its old one, so that
    // a sink can connect the two.
    write.Journal(location.store, fnevObjectMoved, newEntry, MakeEntryId(kFolderPrefix, target),
                  MakeEntryId(kFolderPrefix, location.folder), {}, entryId);
    return write.Commit() ? newEntry : std::string();
}

bool DeleteMessage(std::string_view entryId) {
    Write write;
    int64_t id = 0;
    Location location;
    if (!write.Ok() || !ParseEntryId(entryId, kMessagePrefix, id) || !LocateMessage(write.Db(), id, location))
        return false;
    if (!RemoveMessage(write, id, location.folder)) return false;
    // The folder and store come from the lookup made before the removal, since the row can no
    // longer be located afterwards.
    write.Journal(location.store, fnevObjectDeleted, entryId, MakeEntryId(kFolderPrefix, location.folder));
    return write.Commit();
}

// Orders by row id, which stands for age: a message moved by MoveMessage keeps its place by id,
// while one renumbered by MoveMessageAsNew sorts as newly added. An unknown store or a database
// that cannot be opened gives an empty list, just as an empty folder does.
std::vector<std::string> FolderMessages(std::u16string_view storeName, FolderKind folder) {
    std::vector<std::string> ids;
    auto database = OpenDatabase();
    StoreRow store;
    if (!database || !FindStoreByName(*database, storeName, store)) return ids;
    Statement select(
        *database,
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder WHERE f.store = ? AND f.kind = ? "
        "ORDER BY m.id");
    select.BindInt(1, store.id);
    // The enumerators' numbers are what folders.kind holds, so renumbering FolderKind would break
    // the match with stored folders.
    select.BindInt(2, static_cast<int>(folder));
    while (select.Step() == SQLITE_ROW) ids.push_back(MakeEntryId(kMessagePrefix, select.Int(0)));
    return ids;
}

// A single statement directly on the connection, without a Write or a journal entry.
bool SetStoreProperty(std::u16string_view storeName, const MapiPropValue& value) {
    auto database = OpenDatabase();
    StoreRow store;
    if (!database || !FindStoreByName(*database, storeName, store)) return false;
    Statement upsert(*database, "INSERT OR REPLACE INTO store_props(store, tag, value) VALUES(?, ?, ?)");
    upsert.BindInt(1, store.id);
    upsert.BindInt(2, value.tag);
    BindValue(upsert, 3, value);
    return upsert.Step() == SQLITE_DONE;
}

// An empty result may also mean that the database could not be opened.
std::vector<std::string> DisplayedMessages() {
    std::vector<std::string> entries;
    auto database = OpenDatabase();
    if (!database) return entries;
    Statement select(*database, "SELECT entry FROM displayed ORDER BY id");
    while (select.Step() == SQLITE_ROW) entries.push_back(select.Blob(0));
    return entries;
}

std::vector<SyncRequest> SyncRequests() {
    std::vector<SyncRequest> requests;
    auto database = OpenDatabase();
    if (!database) return requests;
    Statement select(*database, "SELECT account, flags FROM synced ORDER BY id");
    // Ends at the first step that yields no row, so an error midway returns the requests read so
    // far.
    while (select.Step() == SQLITE_ROW)
        requests.push_back({select.Text(0), static_cast<DWORD>(select.Int(1))});
    return requests;
}

}  // namespace mapi
}  // namespace platform
