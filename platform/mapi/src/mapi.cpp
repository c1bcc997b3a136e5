#include "platform/mapi.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/mapi_composer.h"
#include "platform/mapi_store.h"
#include "platform/store_file.h"
#include "prop_values.h"
#include "store_database.h"
#include "store_keys.h"

namespace platform::mapi::detail {

namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;
constexpr char kDatabaseName[] = "message_stores.db";

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS stores(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    display_name TEXT NOT NULL,
    entry_id BLOB NOT NULL DEFAULT x'');
CREATE TABLE IF NOT EXISTS store_details(
    store INTEGER PRIMARY KEY,
    transport TEXT NOT NULL DEFAULT '',
    error_column INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS store_props(
    store INTEGER NOT NULL,
    tag INTEGER NOT NULL,
    value,
    PRIMARY KEY(store, tag));
CREATE TABLE IF NOT EXISTS folders(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    store INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    UNIQUE(store, kind));
CREATE TABLE IF NOT EXISTS messages(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    folder INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS message_props(
    message INTEGER NOT NULL,
    tag INTEGER NOT NULL,
    value,
    match_key TEXT,
    PRIMARY KEY(message, tag));
CREATE TABLE IF NOT EXISTS recipients(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    message INTEGER NOT NULL,
    type INTEGER NOT NULL,
    address_type TEXT NOT NULL,
    address TEXT NOT NULL,
    name TEXT NOT NULL,
    name_key TEXT);
CREATE TABLE IF NOT EXISTS changes(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    batch INTEGER NOT NULL,
    store INTEGER NOT NULL,
    event INTEGER NOT NULL,
    entry BLOB NOT NULL,
    parent BLOB NOT NULL,
    old_parent BLOB NOT NULL,
    tags TEXT NOT NULL,
    old_entry BLOB NOT NULL DEFAULT x'');
CREATE TABLE IF NOT EXISTS displayed(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entry BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS synced(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account TEXT NOT NULL,
    flags INTEGER NOT NULL);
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

// What a file made by an earlier build lacks, made when it is opened: the
// indexes that find one message's recipients and one folder's messages
// without reading the others, and each folder's kept counts of its messages
// and of those without the read flag (NULL while it is to be counted), with
// the journal's change they stand for (folder_counts.cpp keeps them). Each
// statement commits on its own, so a process killed meanwhile leaves the
// file whole and the next open makes the rest. A file that cannot take them
// (no room, no rights) is still opened, and read as before. Short, as the
// whole schema is: it stays within the file's first page, which a file with
// damaged pages may still have whole.
constexpr const char* kAdditions = R"sql(
CREATE INDEX IF NOT EXISTS recipients_by_message ON recipients(message);
CREATE INDEX IF NOT EXISTS messages_by_folder ON messages(folder);
CREATE TABLE IF NOT EXISTS folder_counts(
    folder INTEGER PRIMARY KEY,
    total INTEGER NOT NULL,
    unread INTEGER);
CREATE TABLE IF NOT EXISTS counts_journaled(
    id INTEGER PRIMARY KEY CHECK(id = 1),
    seq INTEGER NOT NULL);
)sql";

// The keys a restriction finds messages by (restriction_sql.cpp): each
// recipient's name as compared without case, each sender address bare, and
// the messages that carry a MIME source. A file of an earlier build gets the
// columns and indexes when it is opened; rows written without their keys (by
// such a build) are keyed then too, and found by reading them until then.
constexpr const char* kKeyColumns[][2] = {{"recipients", "name_key"}, {"message_props", "match_key"}};
// The partial indexes' conditions are the restrictions' own (store_keys.h).
const std::string& KeyIndexes() {
    static const std::string sql =
        "\nCREATE INDEX IF NOT EXISTS recipients_by_name ON recipients(name_key);"
        "\nCREATE INDEX IF NOT EXISTS senders_by_address ON message_props(match_key) WHERE " +
        TagRows(PR_SENDER_EMAIL_ADDRESS) +
        ";\nCREATE INDEX IF NOT EXISTS messages_with_mime ON message_props(message)\n    WHERE " +
        FlagRows(PR_MSG_STATUS, MSGSTATUS_HAS_PR_CE_MIME_TEXT) + ";\n";
    return sql;
}
const std::string& Unkeyed() {
    static const std::string sql =
        "SELECT EXISTS(SELECT 1 FROM recipients WHERE name_key IS NULL) OR "
        "EXISTS(SELECT 1 FROM message_props WHERE " +
        TagRows(PR_SENDER_EMAIL_ADDRESS) + " AND match_key IS NULL)";
    return sql;
}
const std::string& Keying() {
    static const std::string sql =
        "UPDATE recipients SET name_key = caseless_key(name, 1) WHERE name_key IS NULL;"
        "UPDATE message_props SET match_key = COALESCE(bare_address(value, 1), '') WHERE " +
        TagRows(PR_SENDER_EMAIL_ADDRESS) + " AND match_key IS NULL;";
    return sql;
}

// A store made by this build stands for its counts from its start: none of
// its folders has a message, and its journal nothing.
constexpr const char* kNewStoreCounts = "INSERT INTO counts_journaled(id, seq) VALUES(1, 0);";

}  // namespace

namespace {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

namespace {

// Wakes the watchers of the store, as part of each commit of a write: a
// writer killed right after its commit has woken them all the same.
void WakeWatchers(void* database) {
    static_cast<Database*>(database)->Signal().Raise();
}

}  // namespace

HRESULT Database::Open() {
    static const std::string newStore = std::string(kSchema) + kAdditions + KeyIndexes() + kNewStoreCounts;
    m_signal = platform::StoreChangeSignal(m_path);
    switch (platform::OpenStoreFile(m_path, kBusyTimeoutMilliseconds, newStore.c_str(), &m_db,
                                    {&WakeWatchers, this})) {
        case platform::StoreFileOpen::Opened:
            break;
        case platform::StoreFileOpen::Damaged:
            return MAPI_E_CORRUPT_DATA;
        default:
            return MAPI_E_CALL_FAILED;
    }
    // Switching to WAL does not wait on the busy handler: processes that
    // open the database together retry.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    int result;
    while ((result = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) ==
               SQLITE_BUSY &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // As the other stores of the device: a commit waits for no sync of the
    // write-ahead file. What was committed outlives the process that wrote
    // it; a loss of power may take back the last commits, never more.
    if (result != SQLITE_OK || !Execute("PRAGMA synchronous=NORMAL") || !Execute(kSchema) ||
        !AddStoreFunctions(m_db))
        return MAPI_E_CALL_FAILED;
    Execute(kAdditions);
    AddKeys();
    // Mail sources of megabytes are read in a few reads, not one a page.
    platform::ReadPageRunsAtOnce(m_db);
    return S_OK;
}

bool Database::HasColumn(const char* table, const char* column) {
    Statement select(*this, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    sqlite3_bind_text(select.Get(), 1, table, -1, SQLITE_STATIC);
    sqlite3_bind_text(select.Get(), 2, column, -1, SQLITE_STATIC);
    return select.Step() == SQLITE_ROW;
}

bool Database::WriteUnderWay() {
    const platform::WithoutBusyWait noWait(m_db, kBusyTimeoutMilliseconds);
    const int begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begun == SQLITE_OK) Execute("ROLLBACK");
    return begun == SQLITE_BUSY;
}

bool Database::AddKeyColumns() {
    for (const auto& [table, column] : kKeyColumns) {
        if (HasColumn(table, column)) continue;
        const std::string add = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " TEXT";
        if (!Execute(add.c_str())) return false;
    }
    return true;
}

// Each step only where the file lacks it, and without waiting for another
// writer: an open never fails for want of them, and a later one makes them.
void Database::AddKeys() {
    const platform::WithoutBusyWait noWait(m_db, kBusyTimeoutMilliseconds);
    m_keyed = AddKeyColumns();
    if (m_keyed) {
        Execute(KeyIndexes().c_str());
        Statement unkeyed(*this, Unkeyed().c_str());
        const bool some = unkeyed.Step() == SQLITE_ROW && unkeyed.Int(0) != 0;
        unkeyed.Reset();
        if (some && Execute("BEGIN IMMEDIATE")) {
            if (!Execute(Keying().c_str()) || !Execute("COMMIT")) Execute("ROLLBACK");
        }
    }
}

namespace {

// The most statements a connection keeps: every fixed text the store runs,
// with room for those built with a number of values. Beyond it the one kept
// longest goes.
constexpr size_t kKeptStatements = 96;

}  // namespace

Database::~Database() {
    for (sqlite3_stmt* statement : m_kept.order) sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

sqlite3_stmt* Database::TakeStatement(const char* sql) {
    const auto found = m_kept.byText.find(sql);
    if (found == m_kept.byText.end()) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return statement;
    }
    sqlite3_stmt* statement = found->second;
    m_kept.byText.erase(found);
    m_kept.order.erase(std::find(m_kept.order.begin(), m_kept.order.end(), statement));
    return statement;
}

void Database::KeepStatement(sqlite3_stmt* statement) {
    if (!statement) return;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    m_kept.byText.emplace(sqlite3_sql(statement), statement);
    m_kept.order.push_back(statement);
    if (m_kept.order.size() <= kKeptStatements) return;
    sqlite3_stmt* oldest = m_kept.order.front();
    m_kept.order.pop_front();
    const auto [first, last] = m_kept.byText.equal_range(sqlite3_sql(oldest));
    m_kept.byText.erase(
        std::find_if(first, last, [oldest](const auto& kept) { return kept.second == oldest; }));
    sqlite3_finalize(oldest);
}

// The connections of this process that no call uses. A call takes one whose
// file is still the one at the database path of the current device root, or
// opens a new one; the file's schema and journal mode are set up only then.
// A child process never uses its parent's connections: SQLite's connections
// do not survive fork, so idle ones are closed before it.
class DatabasePool {
public:
    static DatabasePool& Instance() {
        static auto* pool = new DatabasePool;  // outlives static destructors
        return *pool;
    }

    DatabaseLease Take(HRESULT* failure) {
        const std::string path = platform::DeviceSystemPath(kDatabaseName);
        const std::optional<FileIdentity> file = IdentityOf(path);
        std::vector<std::unique_ptr<Database>> stale;
        std::unique_ptr<Database> found;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::vector<std::unique_ptr<Database>> kept;
            for (auto& database : m_idle) {
                if (database->m_path != path || !file || database->m_file != file) {
                    stale.push_back(std::move(database));
                } else if (!found) {
                    found = std::move(database);
                } else {
                    kept.push_back(std::move(database));
                }
            }
            m_idle = std::move(kept);
        }
        for (auto& database : stale) Discard(std::move(database));
        if (found) {
            // The keys its open could not make (another writer held the
            // lock) are made by a later call.
            if (!found->Keyed()) found->AddKeys();
            return DatabaseLease(found.release());
        }
        auto database = std::make_unique<Database>(path);
        if (const HRESULT opened = database->Open(); opened != S_OK) {
            if (failure) *failure = opened;
            return nullptr;
        }
        // The file the connection reads is the one at the path before and
        // after it was opened when both name the same file.
        const std::optional<FileIdentity> opened = IdentityOf(path);
        if (file && opened && file->device == opened->device && file->inode == opened->inode)
            database->m_file = opened;
        return DatabaseLease(database.release());
    }

    void Give(Database* given) {
        std::unique_ptr<Database> database(given);
        // A connection that a thread of the parent had taken when this process
        // was forked belongs to the parent.
        if (database->m_owner != getpid()) {
            Abandon(std::move(database));
            return;
        }
        // A call that failed halfway may leave its transaction open.
        if (!sqlite3_get_autocommit(database->m_db) && !database->Execute("ROLLBACK")) return;
        if (!database->m_file) return;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_idle.size() < kIdleConnections) m_idle.push_back(std::move(database));
    }

private:
    static constexpr size_t kIdleConnections = 4;

    DatabasePool() {
        pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().m_lock.unlock(); },
                       [] { Instance().m_lock.unlock(); });
    }

    void BeforeFork() {
        m_lock.lock();
        for (auto& database : m_idle) Discard(std::move(database));
        m_idle.clear();
    }

    // Closes without copying the write-ahead file into the store: the file at
    // the path may be another by now, or one written in place, and is left as
    // it is.
    static void Discard(std::unique_ptr<Database> database) {
        sqlite3_db_config(database->m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }

    // Kept, never closed: closing it here could release or change what the
    // parent holds.
    static void Abandon(std::unique_ptr<Database> database) {
        static std::mutex lock;
        static auto* abandoned = new std::vector<std::unique_ptr<Database>>;
        std::lock_guard<std::mutex> guard(lock);
        abandoned->push_back(std::move(database));
    }

    std::mutex m_lock;
    std::vector<std::unique_ptr<Database>> m_idle;
};

void ReturnDatabase::operator()(Database* database) const {
    DatabasePool::Instance().Give(database);
}

DatabaseLease OpenDatabase(HRESULT* failure) {
    return DatabasePool::Instance().Take(failure);
}

platform::StoreChangeSignal DatabaseSignal() {
    return platform::StoreChangeSignal(platform::DeviceSystemPath(kDatabaseName));
}

std::string MakeEntryId(const char* prefix, int64_t row) {
    std::string entryId(prefix);
    for (int shift = 0; shift < 64; shift += 8) entryId.push_back(static_cast<char>((row >> shift) & 0xFF));
    return entryId;
}

bool ParseEntryId(std::string_view entryId, const char* prefix, int64_t& row) {
    const std::string_view kind(prefix);
    if (entryId.size() != kind.size() + 8 || entryId.substr(0, kind.size()) != kind) return false;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(entryId[kind.size() + i]);
    row = static_cast<int64_t>(value);
    return true;
}

bool ReadStores(std::vector<MessageStore>& stores) {
    auto database = OpenDatabase();
    if (!database) return false;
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

}  // namespace platform::mapi::detail

namespace {

using platform::mapi::detail::Bytes;
using platform::mapi::detail::OpenDatabase;
using platform::mapi::detail::Statement;

std::mutex g_initLock;
int g_initCount = 0;

constexpr ULONG kStoreTableColumns[] = {PR_DISPLAY_NAME, PR_ENTRYID};

class Session : public platform::mapi::detail::Counted<IMapiSession> {
public:
    HRESULT GetMsgStoresTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        std::vector<platform::mapi::MessageStore> stores;
        if (!platform::mapi::detail::ReadStores(stores)) return MAPI_E_CALL_FAILED;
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
        if (!store || (!entryId && size > 0)) return MAPI_E_INVALID_PARAMETER;
        *store = nullptr;
        if (m_loggedOff) return MAPI_E_LOGON_FAILED;
        return platform::mapi::detail::OpenStore(Bytes(size, entryId), store);
    }

    HRESULT CompareEntryIDs(ULONG size1, const BYTE* entryId1, ULONG size2, const BYTE* entryId2, ULONG,
                            ULONG* result) override {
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
    HRESULT failure = MAPI_E_LOGON_FAILED;
    if (!OpenDatabase(&failure)) return failure == MAPI_E_CORRUPT_DATA ? failure : MAPI_E_LOGON_FAILED;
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
    Statement insert(*database,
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

bool AddMessageStore(std::u16string_view displayName, std::u16string_view transportProvider) {
    auto database = OpenDatabase();
    if (!database || !database->Execute("BEGIN IMMEDIATE")) return false;
    Statement insert(*database, "INSERT INTO stores(display_name) VALUES(?)");
    if (!insert.Ok()) return false;
    insert.BindText(1, displayName);
    if (insert.Step() != SQLITE_DONE) return false;
    const int64_t id = sqlite3_last_insert_rowid(database->Handle());
    Statement update(*database, "UPDATE stores SET entry_id = ? WHERE id = ?");
    update.BindBlob(1, detail::MakeEntryId(detail::kStorePrefix, id));
    update.BindInt(2, id);
    Statement details(*database, "INSERT INTO store_details(store, transport) VALUES(?, ?)");
    details.BindInt(1, id);
    details.BindText(2, transportProvider);
    return update.Step() == SQLITE_DONE && details.Step() == SQLITE_DONE && database->Execute("COMMIT");
}

bool SetStoreColumnError(std::u16string_view displayName, ULONG tag) {
    auto database = OpenDatabase();
    if (!database) return false;
    Statement update(
        *database,
        "INSERT INTO store_details(store, error_column) SELECT id, ? FROM stores WHERE display_name = ? "
        "ON CONFLICT(store) DO UPDATE SET error_column = excluded.error_column");
    update.BindInt(1, tag);
    update.BindText(2, displayName);
    return update.Step() == SQLITE_DONE && sqlite3_changes(database->Handle()) > 0;
}

bool RemoveAllMessageStores() {
    auto database = OpenDatabase();
    return database &&
           database->Execute(
               "BEGIN IMMEDIATE; DELETE FROM stores; DELETE FROM store_details; DELETE FROM store_props; "
               "DELETE FROM folders; DELETE FROM messages; DELETE FROM message_props; "
               "DELETE FROM recipients; COMMIT");
}

std::vector<MessageStore> MessageStores() {
    std::vector<MessageStore> stores;
    detail::ReadStores(stores);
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
