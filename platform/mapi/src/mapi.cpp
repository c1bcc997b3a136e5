// The session and the interface's entry points: logon, the stores' table,
// the composer's requests, and the stores added and listed by the device's
// other programs.
#include "platform/mapi.h"

#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/mapi_composer.h"
#include "platform/mapi_store.h"
#include "prop_values.h"
#include "store_database.h"

namespace {

using platform::mapi::detail::Bytes;
using platform::mapi::detail::OpenDatabase;
using platform::mapi::detail::Statement;

// The store table's rows, in the order the stores were added.
bool ReadStores(std::vector<platform::mapi::MessageStore>& stores) {
    // Rows are appended to `stores` as they are read, so a false answer can leave it partly
    // filled.
    auto database = OpenDatabase();
    if (!database) return false;
    // The left join keeps a store that has no details row, giving it an empty transport and error
    // column 0.
    Statement select(
        *database,
        "SELECT s.display_name, s.entry_id, COALESCE(d.transport, ''), COALESCE(d.error_column, 0) "
        "FROM stores s LEFT JOIN store_details d ON d.store = s.id ORDER BY s.id");
    if (!select.Ok()) return false;
    int result;
    while ((result = select.Step()) == SQLITE_ROW)
        stores.push_back({select.Text(0), select.Blob(1), select.Text(2), static_cast<ULONG>(select.Int(3))});
    return result == SQLITE_DONE;
}

// Guards g_initCount, which MAPIInitialize, MAPIUninitialize and MAPILogonEx share.
std::mutex g_initLock;
// Initializations not yet undone: after two calls of MAPIInitialize and one of MAPIUninitialize it
// is 1, and logon still works.
int g_initCount = 0;

// The columns passed to NewTable with the store rows. Each row also carries
// PR_CE_TRANSPORT_PROVIDER, which is not among them.
constexpr ULONG kStoreTableColumns[] = {PR_DISPLAY_NAME, PR_ENTRYID};

// A logged-on session, whose one piece of state is whether Logoff was called. After that, the
// calls that list, open or delete stores answer MAPI_E_LOGON_FAILED, while the object itself lives
// on until its references are gone.
class Session : public platform::mapi::detail::Counted<IMapiSession> {
public:
    HRESULT GetMsgStoresTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        std::vector<platform::mapi::MessageStore> stores;
        // A read that fails partway discards the stores already read, so the caller gets a whole
        // table or none.
        if (!ReadStores(stores)) return MAPI_E_CALL_FAILED;
        std::vector<platform::mapi::detail::TableRow> rows;
        for (const auto& store : stores) {
            platform::mapi::detail::TableRow row;
            row.props.resize(3);
            row.props[0].tag = PR_DISPLAY_NAME;
            row.props[0].text = store.displayName;
            row.props[1].tag = PR_ENTRYID;
            row.props[1].bytes = store.entryId;
            row.props[2].tag = PR_CE_TRANSPORT_PROVIDER;
            row.props[2].text = store.transportProvider;
            // The tag set by SetStoreColumnError for this store, or 0 when none was set.
            row.errorColumn = store.errorColumn;
            rows.push_back(std::move(row));
        }
        *table = platform::mapi::detail::NewTable(
            std::move(rows),
            std::vector<ULONG>(std::begin(kStoreTableColumns), std::end(kStoreTableColumns)));
        return S_OK;
    }

    HRESULT OpenMsgStore(UINT_PTR, ULONG size, const BYTE* entryId, const void*, ULONG,
                         IMsgStore** store) override {
        // A null entry ID is accepted only with size 0; with a larger size, Bytes would have
        // nothing to read from.
        if (!store || (!entryId && size > 0)) return MAPI_E_INVALID_PARAMETER;
        *store = nullptr;
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        return platform::mapi::detail::OpenStore(Bytes(size, entryId), store);
    }

    HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2, ULONG,
                            ULONG* result) override {
        // The comparison is of bytes alone: it reads no database and does not look at m_loggedOff,
        // so it also answers after Logoff and for IDs whose store is gone.
        if (!result || (!entryId1 && size1 > 0) || (!entryId2 && size2 > 0)) return MAPI_E_INVALID_PARAMETER;
        *result = Bytes(size1, entryId1) == Bytes(size2, entryId2) ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT DeleteMsgStore(ULONG size, const BYTE* entryId) override {
        if (!entryId && size > 0) return MAPI_E_INVALID_PARAMETER;
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        return platform::mapi::detail::DeleteStore(Bytes(size, entryId));
    }

    HRESULT Logoff(UINT_PTR, ULONG, ULONG) override {
        // A second Logoff is refused like any other use of an ended session.
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        m_loggedOff = true;
        return S_OK;
    }

private:
    bool m_loggedOff = false;
};

// A string cannot be built from a null pointer, so a field the caller left null is stored as empty
// text.
std::u16string OrEmpty(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

HRESULT MAPIInitialize(void*) {
    std::lock_guard<std::mutex> lock(g_initLock);
    ++g_initCount;
    return S_OK;
}

void MAPIUninitialize() {
    std::lock_guard<std::mutex> lock(g_initLock);
    // A surplus call at 0 changes nothing; a negative count would make the next MAPIInitialize
    // fail to enable logon.
    if (g_initCount > 0) --g_initCount;
}

// Needs an earlier MAPIInitialize that has not been undone. The count is read under the lock and
// the lock released before the database is opened, so a slow open does not hold up other callers
// of the lock.
HRESULT MAPILogonEx(UINT_PTR, LPCWSTR, LPCWSTR, ULONG, IMapiSession** session) {
    if (!session) return MAPI_E_INVALID_PARAMETER;
    *session = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_initLock);
        if (g_initCount == 0) return MAPI_E_NOT_INITIALIZED;
    }
    HRESULT failure = MAPI_E_LOGON_FAILED;
    // The database is opened here just to learn whether it can be. Corrupt data keeps its own
    // code, and every other failure becomes MAPI_E_LOGON_FAILED.
    if (!OpenDatabase(&failure)) return failure == MAPI_E_CORRUPT_DATA ? failure : MAPI_E_LOGON_FAILED;
    *session = new Session;
    return S_OK;
}

void FreeProws(MapiRowSet* rows) {
    delete rows;
}

HRESULT MailComposeMessage(const MailComposeFields* fields) {
    // The size must match exactly, so a caller built with another layout of the structure is
    // refused before its other fields are read.
    if (!fields || fields->size != sizeof(MailComposeFields)) return E_INVALIDARG;
    auto database = OpenDatabase();
    if (!database) return E_FAIL;
    Statement insert(*database,
                     "INSERT INTO composed(flags, account, message_class, recipient, cc, bcc, subject, body, "
                     "attachment_count, attachments) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.Ok()) return E_FAIL;
    sqlite3_bind_int64(insert.Get(), 1, fields->flags);
    // The order must follow the statement's columns: flags take parameter 1, these seven texts 2
    // to 8, the attachment count 9 and the attachments 10.
    const LPCWSTR texts[] = {fields->account, fields->messageClass, fields->to,  fields->cc,
                             fields->bcc,     fields->subject,      fields->body};
    int index = 2;
    for (LPCWSTR text : texts) insert.BindText(index++, OrEmpty(text));
    sqlite3_bind_int64(insert.Get(), index++, fields->attachmentCount);
    insert.BindText(index, OrEmpty(fields->attachments));
    if (sqlite3_step(insert.Get()) != SQLITE_DONE) return E_FAIL;
    // The request is already stored when ComposerFails is asked, so ComposedMessages lists it even
    // if this answers E_FAIL.
    return platform::mapi::ComposerFails() ? E_FAIL : S_OK;
}

namespace platform {
namespace mapi {

// The entry ID is made from the row's id, which exists only after the insert. The row is therefore
// added first and completed by an update, all in one transaction so that no other connection sees
// a store without its entry ID.
bool AddMessageStore(std::u16string_view displayName, std::u16string_view transportProvider) {
    auto database = OpenDatabase();
    if (!database || !database->Execute("BEGIN IMMEDIATE")) return false;
    Statement insert(*database, "INSERT INTO stores(display_name) VALUES(?)");
    if (!insert.Ok()) return false;
    insert.BindText(1, displayName);
    if (insert.Step() != SQLITE_DONE) return false;
    // Read before the details row is inserted, since SQLite keeps only the latest insert's row id
    // per connection.
    const int64_t id = sqlite3_last_insert_rowid(database->Handle());
    Statement update(*database, "UPDATE stores SET entry_id = ? WHERE id = ?");
    update.BindBlob(1, detail::MakeEntryId(detail::kStorePrefix, id));
    update.BindInt(2, id);
    Statement details(*database, "INSERT INTO store_details(store, transport) VALUES(?, ?)");
    details.BindInt(1, id);
    details.BindText(2, transportProvider);
    return update.Step() == SQLITE_DONE && details.Step() == SQLITE_DONE && database->Execute("COMMIT");
}

// Works for a store with or without a details row: the insert makes one, and on conflict only
// error_column changes, leaving the transport as it was. Stores that share the display name all
// get the tag.
bool SetStoreColumnError(std::u16string_view displayName, ULONG tag) {
    auto database = OpenDatabase();
    if (!database) return false;
    Statement update(
        *database,
        "INSERT INTO store_details(store, error_column) SELECT id, ? FROM stores WHERE display_name = ? "
        "ON CONFLICT(store) DO UPDATE SET error_column = excluded.error_column");
    update.BindInt(1, tag);
    update.BindText(2, displayName);
    // When no store has this name, the select gives no rows and the statement still succeeds, so
    // the change count is what tells that case apart.
    return update.Step() == SQLITE_DONE && sqlite3_changes(database->Handle()) > 0;
}

bool RemoveAllMessageStores() {
    auto database = OpenDatabase();
    // One transaction covers all the tables, so other connections see either everything present or
    // everything removed.
    return database &&
           database->Execute(
               "BEGIN IMMEDIATE; DELETE FROM stores; DELETE FROM store_details; DELETE FROM store_props; "
               "DELETE FROM folders; DELETE FROM messages; DELETE FROM message_props; "
               "DELETE FROM recipients; COMMIT");
}

std::vector<MessageStore> MessageStores() {
    std::vector<MessageStore> stores;
    // The result is not passed on: a failed read gives the stores read up to then, or an empty
    // list if the database did not open.
    ReadStores(stores);
    return stores;
}

std::vector<ComposedMessage> ComposedMessages() {
    std::vector<ComposedMessage> messages;
    auto database = OpenDatabase();
    if (!database) return messages;
    Statement select(
        *database,
        "SELECT flags, account, message_class, recipient, cc, bcc, subject, body, attachment_count, "
        "attachments FROM composed ORDER BY id");
    // Any step result other than a row ends the list, and a statement that could not be prepared
    // gives an empty one.
    while (select.Ok() && sqlite3_step(select.Get()) == SQLITE_ROW) {
        ComposedMessage message;
        message.flags = static_cast<DWORD>(sqlite3_column_int64(select.Get(), 0));
        // Same order as the select's columns 1 to 7; the column index then stands at 8 for the
        // attachment count and 9 for the attachments.
        std::u16string* texts[] = {&message.account, &message.messageClass, &message.to,  &message.cc,
                                   &message.bcc,     &message.subject,      &message.body};
        int column = 1;
        for (std::u16string* text : texts) *text = select.Text(column++);
        message.attachmentCount = static_cast<DWORD>(sqlite3_column_int64(select.Get(), column++));
        message.attachments = select.Text(column);
        messages.push_back(std::move(message));
    }
    return messages;
}

}  // namespace mapi
}  // namespace platform
