// A message store as the mail interface hands it out: its properties, its
// folders and messages opened by entry identifier, and its sinks' advice;
// and the stores opened and deleted by the session.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "folder_object.h"
#include "message_object.h"
#include "notifier.h"
#include "platform/mapi_store.h"
#include "prop_values.h"
#include "store_database.h"
#include "store_rows.h"
#include "transactions.h"

namespace platform::mapi::detail {

namespace {

using platform::mapi::BinaryProp;
using platform::mapi::TextProp;

// Messages handed out by OpenEntry in this process.
std::atomic<size_t> g_messagesOpened{0};

// An IMsgStore over one row of stores, holding no database handle between calls: each method that
// needs the file opens it anew, so what it answers is what the file holds then. The exception is
// the display name, which is kept from when the object was made. Identifiers are checked against
// m_id, so that one store never hands out another's folders or messages.
class Store final : public Counted<IMsgStore> {
public:
    Store(int64_t id, std::u16string name) : m_id(id), m_name(std::move(name)) {}

    ~Store() override {
        // Ends the advice the client did not end itself. No lock is needed: no other call may be
        // using the object by the time it is destroyed.
        for (ULONG connection : m_connections) UnadviseChanges(connection);
    }

    // Gives one value per tag asked, in the order asked, so a caller may match answers to tags by
    // position. A tag without a value still takes its place, as the error value MissingColumn
    // makes.
    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG, ULONG* valueCount,
                     MapiPropValue** values) override {
        if (!tags || !valueCount || !values) return MAPI_E_INVALID_PARAMETER;
        auto database = OpenDatabase();
        if (!database) return MAPI_E_CALL_FAILED;
        std::vector<MapiPropValue> answer;
        for (ULONG i = 0; i < count; ++i) {
            const ULONG tag = tags[i];
            if (tag == PR_ENTRYID) {
                answer.push_back(BinaryProp(tag, MakeEntryId(kStorePrefix, m_id)));
            } else if (tag == PR_DISPLAY_NAME) {
                answer.push_back(TextProp(tag, m_name));
            } else if (tag == PR_IPM_SENTMAIL_ENTRYID || tag == PR_CE_IPM_DRAFTS_ENTRYID) {
                const auto kind = tag == PR_IPM_SENTMAIL_ENTRYID ? platform::mapi::FolderKind::SentItems
                                                                 : platform::mapi::FolderKind::Drafts;
                // FolderId inserts the folder's row if there is none, so asking for this property
                // can write to the file. 0 means it could neither find nor make the row.
                const int64_t folder = FolderId(*database, m_id, kind);
                answer.push_back(folder ? BinaryProp(tag, MakeEntryId(kFolderPrefix, folder))
                                        : MissingColumn(tag));
            } else {
                Statement select(*database, "SELECT value FROM store_props WHERE store = ? AND tag = ?");
                select.BindInt(1, m_id);
                select.BindInt(2, tag);
                answer.push_back(select.Step() == SQLITE_ROW ? ReadValue(select, 0, tag)
                                                             : MissingColumn(tag));
            }
        }
        return HandOut(answer, valueCount, values);
    }

    HRESULT SetProps(ULONG count, const MapiPropValue* values, void*) override {
        if (!values && count > 0) return MAPI_E_INVALID_PARAMETER;
        auto database = OpenDatabase();
        if (!database) return MAPI_E_CALL_FAILED;
        for (ULONG i = 0; i < count; ++i) {
            // REPLACE drops the earlier value only through a unique key over store and tag. When a
            // tag comes twice in one call, the later value stays.
            Statement upsert(*database,
                             "INSERT OR REPLACE INTO store_props(store, tag, value) VALUES(?, ?, ?)");
            upsert.BindInt(1, m_id);
            upsert.BindInt(2, values[i].tag);
            BindValue(upsert, 3, values[i]);
            if (upsert.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        }
        return S_OK;
    }

    // The entry identifier is ignored: advice is for the whole store, by m_id, whichever object
    // the caller names.
    HRESULT Advise(ULONG, const BYTE*, ULONG eventMask, IMAPIAdviseSink* sink, ULONG* connection) override {
        if (!sink || !connection) return MAPI_E_INVALID_PARAMETER;
        *connection = AdviseChanges(m_id, eventMask, sink);
        // A connection of 0 means that no advice was made, so it is not kept for Unadvise or the
        // destructor.
        if (!*connection) return E_OUTOFMEMORY;
        std::lock_guard<std::mutex> lock(m_lock);
        m_connections.push_back(*connection);
        return S_OK;
    }

    // Only connections this object gave out and still holds are ended; any other number, or the
    // same one a second time, is MAPI_E_NOT_FOUND.
    HRESULT Unadvise(ULONG connection) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto found = std::find(m_connections.begin(), m_connections.end(), connection);
            if (found == m_connections.end()) return MAPI_E_NOT_FOUND;
            // Erased under the lock, so of two threads ending the same connection only one goes
            // on, and the destructor does not end it again.
            m_connections.erase(found);
        }
        // Called with m_lock released, so nothing that runs in there can block on this object's
        // lock.
        UnadviseChanges(connection);
        return S_OK;
    }

    // The message class is ignored: every class is received in the Inbox, which is made here if
    // the store has none yet.
    HRESULT GetReceiveFolder(LPCWSTR, ULONG, std::string* entryId) override {
        if (!entryId) return MAPI_E_INVALID_PARAMETER;
        auto database = OpenDatabase();
        const int64_t inbox = database ? FolderId(*database, m_id, platform::mapi::FolderKind::Inbox) : 0;
        if (!inbox) return MAPI_E_CALL_FAILED;
        *entryId = MakeEntryId(kFolderPrefix, inbox);
        return S_OK;
    }

    // Tries the identifier as a folder's, then as a message's; one that is neither is
    // MAPI_E_NOT_FOUND. Once the pointer is checked, *object is null on every failure, and the
    // object type is written only on success.
    HRESULT OpenEntry(ULONG size, const BYTE* entryId, const void*, ULONG, ULONG* objectType,
                      IMAPIProp** object) override {
        if (!object) return MAPI_E_INVALID_PARAMETER;
        *object = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = ReadDatabase(&failure);
        if (!database) return failure;
        const std::string_view id = Bytes(size, entryId);
        int64_t row = 0;
        if (ParseEntryId(id, kFolderPrefix, row)) {
            int64_t store = 0;
            int kind = 0;
            // A folder of another store answers as if it did not exist.
            if (!LocateFolder(*database, row, store, kind) || store != m_id) return MAPI_E_NOT_FOUND;
            if (objectType) *objectType = MAPI_FOLDER;
            *object = NewFolder(row, m_id, kind);
            return S_OK;
        }
        Location location;
        if (!ParseEntryId(id, kMessagePrefix, row)) return MAPI_E_NOT_FOUND;
        // FindMessage's own failure is passed on, so a damaged file shows as MAPI_E_CORRUPT_DATA
        // and not as a missing message.
        if (const HRESULT found = FindMessage(*database, row, location); found != S_OK) return found;
        if (location.store != m_id) return MAPI_E_NOT_FOUND;
        if (objectType) *objectType = MAPI_MESSAGE;
        *object = NewMessage(row);
        // Relaxed order is enough: the count stands alone and no other data is published through
        // it. Folders are not counted.
        g_messagesOpened.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }

private:
    int64_t m_id;
    std::u16string m_name;
    std::mutex m_lock;
    // The connections made by Advise and not yet ended, guarded by m_lock.
    std::vector<ULONG> m_connections;
};

}  // namespace

// The file is opened before the identifier is parsed, so a file that cannot be opened gives its
// own failure even for a malformed identifier.
HRESULT OpenStore(std::string_view entryId, IMsgStore** store) {
    int64_t id = 0;
    HRESULT failure = MAPI_E_CALL_FAILED;
    auto database = OpenDatabase(&failure);
    if (!database) return failure;
    StoreRow row;
    if (!ParseEntryId(entryId, kStorePrefix, id) || !FindStoreById(*database, id, row))
        return MAPI_E_NOT_FOUND;
    *store = new Store(row.id, row.name);
    return S_OK;
}

// Parses the identifier before the Write is made, so a malformed one never begins a write. The
// store is then looked up inside the write, on the connection that deletes it.
HRESULT DeleteStore(std::string_view entryId) {
    int64_t id = 0;
    if (!ParseEntryId(entryId, kStorePrefix, id)) return MAPI_E_NOT_FOUND;
    Write write;
    StoreRow row;
    if (!write.Ok()) return MAPI_E_CALL_FAILED;
    if (!FindStoreById(write.Db(), id, row)) return MAPI_E_NOT_FOUND;
    // Children go before parents. Recipients and values are found through messages and folders,
    // and messages through folders, so deleting folders first would leave the subqueries empty and
    // the rows below them behind.
    const char* statements[] = {
        "DELETE FROM recipients WHERE message IN (SELECT m.id FROM messages m JOIN folders f ON f.id = "
        "m.folder "
        "WHERE f.store = ?1)",
        "DELETE FROM message_props WHERE message IN (SELECT m.id FROM messages m JOIN folders f ON f.id = "
        "m.folder "
        "WHERE f.store = ?1)",
        "DELETE FROM messages WHERE folder IN (SELECT id FROM folders WHERE store = ?1)",
        "DELETE FROM folders WHERE store = ?1",
        "DELETE FROM store_props WHERE store = ?1",
        "DELETE FROM store_details WHERE store = ?1",
        "DELETE FROM stores WHERE id = ?1",
    };
    for (const char* sql : statements) {
        Statement remove(write.Db(), sql);
        remove.BindInt(1, id);
        // A failed statement marks the write and the loop runs on; the answer is taken from
        // Commit.
        if (remove.Step() != SQLITE_DONE) write.Fail();
    }
    return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
}

}  // namespace platform::mapi::detail

namespace platform::mapi {

size_t MessagesOpened() {
    return detail::g_messagesOpened.load(std::memory_order_relaxed);
}

}  // namespace platform::mapi
