#include "platform/mapi.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/device.h"
#include "platform/mapi_composer.h"

namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;
constexpr char kDatabaseName[] = "message_stores.db";
constexpr char kEntryIdPrefix[] = "MSTR";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS stores(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    display_name TEXT NOT NULL,
    entry_id BLOB NOT NULL DEFAULT x'');
CREATE TABLE IF NOT EXISTS composed(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    flags INTEGER NOT NULL,
    account TEXT NOT NULL,
    message_class TEXT NOT NULL,
    recipient TEXT NOT NULL,
    cc TEXT NOT NULL,
    bcc TEXT NOT NULL,
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    attachment_count INTEGER NOT NULL,
    attachments TEXT NOT NULL);
)sql";

std::mutex g_initLock;
int g_initCount = 0;

// One connection to the store database; every statement runs to completion
// before the next, so connections of several processes share it safely.
class Database {
public:
    ~Database() { sqlite3_close_v2(m_db); }

    bool Open() {
        const std::string path = platform::DeviceSystemPath(kDatabaseName);
        if (sqlite3_open_v2(path.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            return false;
        sqlite3_busy_timeout(m_db, kBusyTimeoutMilliseconds);
        // Switching to WAL does not wait on the busy handler: processes that
        // open the database together retry.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
        int result;
        while ((result = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) ==
                   SQLITE_BUSY &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return result == SQLITE_OK && sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

std::unique_ptr<Database> OpenDatabase() {
    auto database = std::make_unique<Database>();
    if (!database->Open()) return nullptr;
    return database;
}

class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_statement != nullptr; }
    sqlite3_stmt* Get() const { return m_statement; }
    void BindText(int index, std::u16string_view text) {
        sqlite3_bind_text16(m_statement, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                            SQLITE_TRANSIENT);
    }
    std::u16string Text(int column) const {
        const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(m_statement, column));
        const int bytes = sqlite3_column_bytes16(m_statement, column);
        return text ? std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t)) : std::u16string();
    }
    std::string Blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        const int bytes = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(data, static_cast<size_t>(bytes)) : std::string();
    }

private:
    sqlite3_stmt* m_statement = nullptr;
};

bool ReadStores(std::vector<platform::mapi::MessageStore>& stores) {
    auto database = OpenDatabase();
    if (!database) return false;
    Statement select(database->Handle(), "SELECT display_name, entry_id FROM stores ORDER BY id");
    if (!select.Ok()) return false;
    int result;
    while ((result = sqlite3_step(select.Get())) == SQLITE_ROW)
        stores.push_back({select.Text(0), select.Blob(1)});
    return result == SQLITE_DONE;
}

template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_references{1};
};

class StoreTable : public Counted<IMapiTable> {
public:
    explicit StoreTable(std::vector<platform::mapi::MessageStore> stores) : m_stores(std::move(stores)) {}

    HRESULT SetColumns(const ULONG* tags, ULONG count, ULONG) override {
        if (!tags && count > 0) return MAPI_E_INVALID_PARAMETER;
        m_columns.assign(tags, tags + count);
        return S_OK;
    }

    HRESULT QueryRows(LONG count, ULONG, MapiRowSet** rows) override {
        if (!rows || count < 0) return MAPI_E_INVALID_PARAMETER;
        auto set = std::make_unique<MapiRowSet>();
        for (; count > 0 && m_cursor < m_stores.size(); --count, ++m_cursor) {
            MapiRow row;
            for (ULONG tag : m_columns) row.props.push_back(Property(m_stores[m_cursor], tag));
            set->rows.push_back(std::move(row));
        }
        *rows = set.release();
        return S_OK;
    }

private:
    static MapiPropValue Property(const platform::mapi::MessageStore& store, ULONG tag) {
        MapiPropValue value;
        if (tag == PR_DISPLAY_NAME) {
            value.tag = tag;
            value.text = store.displayName;
        } else if (tag == PR_ENTRYID) {
            value.tag = tag;
            value.bytes = store.entryId;
        } else {
            value.tag = (tag & 0xFFFF0000u) | PT_ERROR;
        }
        return value;
    }

    std::vector<platform::mapi::MessageStore> m_stores;
    std::vector<ULONG> m_columns{PR_DISPLAY_NAME, PR_ENTRYID};
    size_t m_cursor = 0;
};

class Session : public Counted<IMapiSession> {
public:
    HRESULT GetMsgStoresTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        std::vector<platform::mapi::MessageStore> stores;
        if (!ReadStores(stores)) return MAPI_E_CALL_FAILED;
        *table = new StoreTable(std::move(stores));
        return S_OK;
    }

    HRESULT Logoff(UINT_PTR, ULONG, ULONG) override {
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        m_loggedOff = true;
        return S_OK;
    }

private:
    bool m_loggedOff = false;
};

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
    if (g_initCount > 0) --g_initCount;
}

HRESULT MAPILogonEx(UINT_PTR, LPCWSTR, LPCWSTR, ULONG, IMapiSession** session) {
    if (!session) return MAPI_E_INVALID_PARAMETER;
    *session = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_initLock);
        if (g_initCount == 0) return MAPI_E_NOT_INITIALIZED;
    }
    if (!OpenDatabase()) return MAPI_E_LOGON_FAILED;
    *session = new Session;
    return S_OK;
}

void FreeProws(MapiRowSet* rows) {
    delete rows;
}

HRESULT MailComposeMessage(const MailComposeFields* fields) {
    if (!fields || fields->size != sizeof(MailComposeFields)) return E_INVALIDARG;
    auto database = OpenDatabase();
    if (!database) return E_FAIL;
    Statement insert(database->Handle(),
                     "INSERT INTO composed(flags, account, message_class, recipient, cc, bcc, subject, body, "
                     "attachment_count, attachments) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert.Ok()) return E_FAIL;
    sqlite3_bind_int64(insert.Get(), 1, fields->flags);
    const LPCWSTR texts[] = {fields->account, fields->messageClass, fields->to,  fields->cc,
                             fields->bcc,     fields->subject,      fields->body};
    int index = 2;
    for (LPCWSTR text : texts) insert.BindText(index++, OrEmpty(text));
    sqlite3_bind_int64(insert.Get(), index++, fields->attachmentCount);
    insert.BindText(index, OrEmpty(fields->attachments));
    if (sqlite3_step(insert.Get()) != SQLITE_DONE) return E_FAIL;
    return platform::mapi::ComposerFails() ? E_FAIL : S_OK;
}

namespace platform {
namespace mapi {

bool AddMessageStore(std::u16string_view displayName) {
    auto database = OpenDatabase();
    if (!database) return false;
    Statement insert(database->Handle(), "INSERT INTO stores(display_name) VALUES(?)");
    if (!insert.Ok()) return false;
    insert.BindText(1, displayName);
    if (sqlite3_step(insert.Get()) != SQLITE_DONE) return false;
    // The entry identifier: a prefix and the store's row, unique for ever.
    const int64_t id = sqlite3_last_insert_rowid(database->Handle());
    std::string entryId(kEntryIdPrefix);
    for (int shift = 0; shift < 64; shift += 8) entryId.push_back(static_cast<char>((id >> shift) & 0xFF));
    Statement update(database->Handle(), "UPDATE stores SET entry_id = ? WHERE id = ?");
    if (!update.Ok()) return false;
    sqlite3_bind_blob(update.Get(), 1, entryId.data(), static_cast<int>(entryId.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(update.Get(), 2, id);
    return sqlite3_step(update.Get()) == SQLITE_DONE;
}

bool RemoveAllMessageStores() {
    auto database = OpenDatabase();
    return database &&
           sqlite3_exec(database->Handle(), "DELETE FROM stores", nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::vector<MessageStore> MessageStores() {
    std::vector<MessageStore> stores;
    ReadStores(stores);
    return stores;
}

std::vector<ComposedMessage> ComposedMessages() {
    std::vector<ComposedMessage> messages;
    auto database = OpenDatabase();
    if (!database) return messages;
    Statement select(
        database->Handle(),
        "SELECT flags, account, message_class, recipient, cc, bcc, subject, body, attachment_count, "
        "attachments FROM composed ORDER BY id");
    while (select.Ok() && sqlite3_step(select.Get()) == SQLITE_ROW) {
        ComposedMessage message;
        message.flags = static_cast<DWORD>(sqlite3_column_int64(select.Get(), 0));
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
