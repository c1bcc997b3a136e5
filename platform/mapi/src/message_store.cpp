#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/locale.h"
#include "platform/mapi_store.h"
#include "platform/store_file.h"
#include "store_database.h"

namespace platform::mapi::detail {

namespace {

// Every buffer handed to callers starts with a header that says how to
// destroy what it holds, so MAPIFreeBuffer frees raw and value buffers alike.
struct alignas(std::max_align_t) BufferHeader {
    size_t count = 0;
    void (*destroy)(void* items, size_t count) = nullptr;
};

void* AllocateBuffer(size_t bytes, size_t count, void (*destroy)(void*, size_t)) {
    void* memory = std::calloc(1, sizeof(BufferHeader) + bytes);
    if (!memory) return nullptr;
    auto* header = new (memory) BufferHeader;
    header->count = count;
    header->destroy = destroy;
    return header + 1;
}

MapiPropValue* AllocateValues(const std::vector<MapiPropValue>& values) {
    void* items = AllocateBuffer(sizeof(MapiPropValue) * values.size(), values.size(), [](void* p, size_t n) {
        auto* array = static_cast<MapiPropValue*>(p);
        for (size_t i = 0; i < n; ++i) array[i].~MapiPropValue();
    });
    if (!items) return nullptr;
    auto* array = static_cast<MapiPropValue*>(items);
    for (size_t i = 0; i < values.size(); ++i) new (&array[i]) MapiPropValue(values[i]);
    return array;
}

int64_t FileTimeValue(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FileTimeOf(int64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
    return time;
}

void BindValue(Statement& statement, int index, const MapiPropValue& value) {
    switch (PROP_TYPE(value.tag)) {
        case PT_LONG:
            statement.BindInt(index, value.ul);
            break;
        case PT_BOOLEAN:
            statement.BindInt(index, value.b ? 1 : 0);
            break;
        case PT_SYSTIME:
            statement.BindInt(index, FileTimeValue(value.ft));
            break;
        case PT_UNICODE:
            statement.BindText(index, value.text);
            break;
        default:
            statement.BindBlob(index, value.bytes);
            break;
    }
}

// A stored NULL is a property the message cannot give: the whole tag is
// PT_ERROR, as a damaged message answers.
MapiPropValue ReadValue(const Statement& statement, int column, ULONG tag) {
    MapiPropValue value;
    value.tag = tag;
    if (sqlite3_column_type(statement.Get(), column) == SQLITE_NULL) {
        value.tag = PT_ERROR;
        value.ul = static_cast<ULONG>(MAPI_E_CORRUPT_DATA);
        return value;
    }
    switch (PROP_TYPE(tag)) {
        case PT_LONG:
            value.ul = static_cast<ULONG>(statement.Int(column));
            break;
        case PT_BOOLEAN:
            value.b = statement.Int(column) ? TRUE : FALSE;
            break;
        case PT_SYSTIME:
            value.ft = FileTimeOf(statement.Int(column));
            break;
        case PT_UNICODE:
            value.text = statement.Text(column);
            break;
        default:
            value.bytes = statement.Blob(column);
            break;
    }
    return value;
}

// The bytes a stream over the property gives.
std::string StreamBytes(const MapiPropValue& value) {
    if (PROP_TYPE(value.tag) == PT_UNICODE)
        return std::string(reinterpret_cast<const char*>(value.text.data()),
                           value.text.size() * sizeof(char16_t));
    return value.bytes;
}

// Messages handed out by OpenEntry in this process.
std::atomic<size_t> g_messagesOpened{0};

using platform::mapi::BinaryProp;
using platform::mapi::LongProp;
using platform::mapi::TextProp;

std::string_view Bytes(ULONG size, const BYTE* bytes) {
    return size && bytes ? std::string_view(reinterpret_cast<const char*>(bytes), size) : std::string_view();
}

// ---- each folder's kept counts ----
//
// A folder's messages, and those without the read flag, are kept in
// folder_counts, so that counting reads no message. Once they stand for the
// journal as it is (counts_journaled holds its last change), every write here
// keeps them and stamps them with its own last change. A build that does not
// keep them (an earlier one, on the same file) journals its writes without
// the stamp, which leaves them to be counted again once, by the first count
// after it; until then no write keeps them. A folder whose unread count is
// NULL has it counted from its messages at its next count: a delete that
// takes most of a folder reads the flags of those that stay, not of those
// that go. A file without the tables (it could not take them) has its
// folders counted each time.

// Whether the counts stand for the journal as it is.
bool CountsCurrent(Database& database) {
    Statement select(database,
                     "SELECT seq = (SELECT COALESCE(MAX(seq), 0) FROM changes) FROM counts_journaled "
                     "WHERE id = 1");
    return select.Step() == SQLITE_ROW && select.Int(0) == 1;
}

// The SQL condition that the message whose id is `message` lacks the read
// flag, with PR_MESSAGE_FLAGS bound to the parameter `flagsTag`.
std::string UnreadSql(const char* message, const char* flagsTag) {
    return std::string("NOT EXISTS(SELECT 1 FROM message_props p WHERE p.message = ") + message +
           " AND p.tag = " + flagsTag + " AND (p.value & 1) = 1)";
}

// 1 for a message without the read flag, 0 for one with it.
int64_t Unread(Database& database, int64_t message) {
    Statement select(database, ("SELECT " + UnreadSql("?1", "?2")).c_str());
    select.BindInt(1, message);
    select.BindInt(2, PR_MESSAGE_FLAGS);
    return select.Step() == SQLITE_ROW && select.Int(0) == 0 ? 0 : 1;
}

// Makes the folder's counts stand for its messages: every folder's, stamped
// with the journal's last change, when the counts do not stand for the
// journal; otherwise the folder's unread count when it is to be counted.
// False when the file cannot be written (or has no counts).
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

// ---- the store database's folders, messages and change journal ----

// A write of one call: every change it journals is one batch, delivered in
// one OnNotify.
class Write {
public:
    Write() : m_database(OpenDatabase()) {
        if (m_database && m_database->Execute("BEGIN IMMEDIATE")) {
            // A file of an earlier build that another writer held when this
            // connection opened it has no key columns yet, and every write
            // names them: they are added now, within the write, which holds
            // the lock they wanted.
            m_addsKeys = !m_database->Keyed();
            Statement next(*m_database, "SELECT COALESCE(MAX(seq), 0) + 1 FROM changes");
            if ((!m_addsKeys || m_database->AddKeyColumns()) && next.Step() == SQLITE_ROW) {
                m_batch = next.Int(0);
                m_open = true;
                m_countsCurrent = CountsCurrent(*m_database);
            }
        }
    }
    ~Write() {
        if (m_open) m_database->Execute("ROLLBACK");
    }

    bool Ok() const { return m_open; }
    Database& Db() { return *m_database; }
    sqlite3* Handle() { return m_database->Handle(); }

    void Journal(int64_t store, ULONG event, std::string_view entry, std::string_view parent,
                 std::string_view oldParent = {}, const std::vector<ULONG>& tags = {},
                 std::string_view oldEntry = {}) {
        std::string tagText;
        for (ULONG tag : tags) tagText += std::to_string(tag) + " ";
        Statement insert(
            Db(),
            "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags, old_entry) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
        insert.BindInt(1, m_batch);
        insert.BindInt(2, store);
        insert.BindInt(3, event);
        insert.BindBlob(4, entry);
        insert.BindBlob(5, parent);
        insert.BindBlob(6, oldParent);
        insert.BindText(7, std::u16string(tagText.begin(), tagText.end()));
        insert.BindBlob(8, oldEntry);
        if (insert.Step() != SQLITE_DONE) m_failed = true;
        ++m_journaled;
    }

    // One change of the kind for each entry id that `entries` (a query of
    // one column) gives, in its order: one statement for them all.
    void JournalEach(int64_t store, ULONG event, std::string_view parent, const std::string& entries) {
        const std::string sql =
            "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags, old_entry) "
            "SELECT ?1, ?2, ?3, e.entry, ?4, x'', '', x'' FROM (" +
            entries + ") e";
        Statement insert(Db(), sql.c_str());
        insert.BindInt(1, m_batch);
        insert.BindInt(2, store);
        insert.BindInt(3, event);
        insert.BindBlob(4, parent);
        if (insert.Step() != SQLITE_DONE) m_failed = true;
        m_journaled += sqlite3_changes(Handle());
    }

    void Fail() { m_failed = true; }

    // Whether this write keeps the folders' counts: they stood for the
    // journal when it began.
    bool KeepsCounts() const { return m_countsCurrent; }
    // Adds to a folder's counts when this write keeps them; false when that
    // failed.
    bool AddToCounts(int64_t folder, int64_t total, int64_t unread) {
        if (!m_countsCurrent || (total == 0 && unread == 0)) return true;
        Statement upsert(Db(),
                         "INSERT INTO folder_counts(folder, total, unread) VALUES(?1, ?2, ?3) "
                         "ON CONFLICT(folder) DO UPDATE SET total = total + ?2, unread = unread + ?3");
        upsert.BindInt(1, folder);
        upsert.BindInt(2, total);
        upsert.BindInt(3, unread);
        return upsert.Step() == SQLITE_DONE;
    }

    // Commits what went well; false (and nothing written) otherwise.
    bool Commit();

private:
    DatabaseLease m_database;
    int64_t m_batch = 0;
    bool m_open = false;
    bool m_failed = false;
    bool m_countsCurrent = false;
    bool m_addsKeys = false;  // adds the key columns the file lacks
    int64_t m_journaled = 0;  // the changes this write journaled

    bool CutJournal();
};

// Folder rows of a store, made on first use: only then is it a write, which
// waits for other processes' writes.
int64_t FolderId(Database& database, int64_t store, platform::mapi::FolderKind kind) {
    Statement select(database, "SELECT id FROM folders WHERE store = ? AND kind = ?");
    select.BindInt(1, store);
    select.BindInt(2, static_cast<int>(kind));
    if (select.Step() == SQLITE_ROW) return select.Int(0);
    Statement make(database, "INSERT OR IGNORE INTO folders(store, kind) VALUES(?, ?)");
    make.BindInt(1, store);
    make.BindInt(2, static_cast<int>(kind));
    if (make.Step() != SQLITE_DONE) return 0;
    select.Reset();
    return select.Step() == SQLITE_ROW ? select.Int(0) : 0;
}

struct StoreRow {
    int64_t id = 0;
    std::u16string name;
};

bool FindStoreByName(Database& database, std::u16string_view name, StoreRow& store) {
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

// Where a message lies: its folder and the folder's store.
struct Location {
    int64_t folder = 0;
    int64_t store = 0;
};

// What a failed step of a read answers: damage as damage (traced), not as
// absence.
HRESULT ReadFailure(Database& database, int result) {
    if (result == SQLITE_DONE) return MAPI_E_NOT_FOUND;
    if (!platform::IsStoreDamage(result)) return MAPI_E_CALL_FAILED;
    platform::TraceStoreDamage(sqlite3_db_filename(database.Handle(), "main"), result);
    return MAPI_E_CORRUPT_DATA;
}

// S_OK, MAPI_E_NOT_FOUND, or the failure of the read.
HRESULT FindMessage(Database& database, int64_t message, Location& location) {
    Statement select(
        database,
        "SELECT m.folder, f.store FROM messages m JOIN folders f ON f.id = m.folder WHERE m.id = ?");
    select.BindInt(1, message);
    const int result = select.Step();
    if (result != SQLITE_ROW) return ReadFailure(database, result);
    location = {select.Int(0), select.Int(1)};
    return S_OK;
}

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

// The values of a message of the folder.
bool SetMessageProps(Write& write, int64_t message, int64_t folder,
                     const std::vector<MapiPropValue>& values) {
    for (const MapiPropValue& value : values) {
        const bool counted = write.KeepsCounts() && value.tag == PR_MESSAGE_FLAGS;
        const int64_t wasUnread = counted ? Unread(write.Db(), message) : 0;
        // The key is made from the value as the store reads it back (see
        // AddRecipient).
        Statement upsert(write.Db(),
                         "INSERT OR REPLACE INTO message_props(message, tag, value, match_key) "
                         "VALUES(?1, ?2, ?3, CASE WHEN ?4 THEN bare_address(?3, 1) END)");
        upsert.BindInt(1, message);
        upsert.BindInt(2, value.tag);
        BindValue(upsert, 3, value);
        upsert.BindInt(4, value.tag == PR_SENDER_EMAIL_ADDRESS);
        if (upsert.Step() != SQLITE_DONE) return false;
        if (counted && !write.AddToCounts(folder, 0, Unread(write.Db(), message) - wasUnread)) return false;
    }
    return true;
}

// S_OK, MAPI_E_NOT_FOUND when the message lacks the property, or the failure
// of the read.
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

// A stream over the blob of a message_props row that reads the store only as
// far as it is read, each read straight into the reader's memory: the head of
// a source of megabytes costs the pages it lies on, and no copy of the whole
// value is ever made. It keeps the connection and the read transaction it was
// opened in, so all its reads see the value as that snapshot holds it,
// whatever is written meanwhile. A read that finds damage answers as GetProps
// does and is traced once; every later read answers the same. Writes are
// refused: the value is changed through SetProps.
class BlobStream final : public platform::ComObject<IStream, IID_IStream, IID_ISequentialStream> {
public:
    BlobStream(DatabaseLease database, sqlite3_blob* blob)
        : m_database(std::move(database)),
          m_blob(blob),
          m_size(static_cast<size_t>(sqlite3_blob_bytes(blob))) {}

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        if (read) *read = 0;
        if (!buffer && size > 0) return STG_E_INVALIDFUNCTION;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (FAILED(m_failure)) return m_failure;
        const size_t available = m_position < m_size ? m_size - m_position : 0;
        const size_t count = std::min<size_t>(size, available);
        if (count > 0) {
            const int result =
                sqlite3_blob_read(m_blob, buffer, static_cast<int>(count), static_cast<int>(m_position));
            if (result != SQLITE_OK) {
                m_failure = ReadFailure(*m_database, result);
                return m_failure;
            }
        }
        m_position += count;
        if (read) *read = static_cast<ULONG>(count);
        return count == size ? S_OK : S_FALSE;
    }

    HRESULT Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const HRESULT result = platform::SeekPosition(move, origin, m_position, m_size, &m_position);
        if (SUCCEEDED(result) && position) position->QuadPart = m_position;
        return result;
    }

    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }

    // Nothing is written, so nothing is to commit.
    HRESULT Commit(DWORD) override { return S_OK; }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        return platform::StatUnnamedStream(stat, flags, m_size);
    }

private:
    // The blob goes before its connection returns to the process's ones.
    ~BlobStream() override { sqlite3_blob_close(m_blob); }

    DatabaseLease m_database;
    sqlite3_blob* m_blob;
    const size_t m_size;
    std::mutex m_mutex;
    size_t m_position = 0;
    HRESULT m_failure = S_OK;
};

// The blob of a message_props row, opened for reading.
HRESULT OpenBlob(Database& database, int64_t row, sqlite3_blob** blob) {
    const int opened = sqlite3_blob_open(database.Handle(), "main", "message_props", "value", row, 0, blob);
    if (opened == SQLITE_OK) return S_OK;
    sqlite3_blob_close(*blob);
    *blob = nullptr;
    return ReadFailure(database, opened);
}

// A read transaction: every read in it sees the database as one commit left
// it, whatever other processes commit meanwhile.
class Snapshot {
public:
    explicit Snapshot(Database& database) : m_database(database), m_open(database.Execute("BEGIN")) {}
    ~Snapshot() {
        if (m_open) m_database.Execute("COMMIT");
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    bool Ok() const { return m_open; }

private:
    Database& m_database;
    bool m_open;
};

bool AddRecipient(Database& database, int64_t message, const platform::mapi::Recipient& recipient) {
    // The store keeps text as UTF-8, so a text that is not whole UTF-16 (a
    // lone surrogate) reads back otherwise than it was written. The key is
    // made in SQL from the bound name, which is then already as the store
    // keeps it: from what a reader gets back.
    Statement insert(database,
                     "INSERT INTO recipients(message, type, address_type, address, name, name_key) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, caseless_key(?5, 1))");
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

// Removes a message of the folder with its values and recipients.
bool RemoveMessage(Write& write, int64_t message, int64_t folder) {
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

// Moves the counts of a message from one folder to another.
bool MoveCounts(Write& write, int64_t message, int64_t from, int64_t to) {
    if (!write.KeepsCounts()) return true;
    const int64_t unread = Unread(write.Db(), message);
    return write.AddToCounts(from, -1, -unread) && write.AddToCounts(to, 1, unread);
}

// Moves a message between folders.
bool MoveMessageRow(Write& write, int64_t message, int64_t from, int64_t to) {
    Statement update(write.Db(), "UPDATE messages SET folder = ? WHERE id = ?");
    update.BindInt(1, to);
    update.BindInt(2, message);
    return update.Step() == SQLITE_DONE && MoveCounts(write, message, from, to);
}

std::vector<ULONG> Tags(const std::vector<MapiPropValue>& values) {
    std::vector<ULONG> tags;
    for (const MapiPropValue& value : values) tags.push_back(value.tag);
    return tags;
}

// ---- notifications ----

struct Change {
    int64_t seq = 0;
    int64_t batch = 0;
    int64_t store = 0;
    NOTIFICATION notification;
};

// How soon the delivery thread looks again at a store that a write was
// under way in.
constexpr int kWriteLookMilliseconds = 20;

// One delivery thread per process while any sink is advised: it sleeps until
// the journal that every process writes has changed, and hands each store's
// sinks the batches they asked for.
class Notifier {
public:
    ~Notifier() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_listener.Wake();
        if (m_thread.joinable()) m_thread.join();
    }

    // 0 when the thread cannot follow one more database.
    ULONG Advise(int64_t store, ULONG mask, IMAPIAdviseSink* sink) {
        const platform::StoreChangeSignal signal = DatabaseSignal();
        const int64_t last = LastSeq();
        std::lock_guard<std::mutex> lock(m_lock);
        // Changes after `last` that came before the watch are read by the
        // pass that watching wakes.
        if (!m_listener.Watch(signal)) return 0;
        sink->AddRef();
        const ULONG connection = m_next++;
        m_connections[connection] = {store, mask, sink, last, signal};
        if (!m_running) {
            // A thread that found no sinks left has ended or is ending
            // without the lock.
            if (m_thread.joinable()) m_thread.join();
            m_running = true;
            m_cursor = last;
            m_thread = std::thread([this] { Run(); });
        }
        return connection;
    }

    bool Unadvise(ULONG connection) {
        IMAPIAdviseSink* sink = nullptr;
        {
            // Waits for a delivery under way (unless it is this thread's).
            std::lock_guard<std::recursive_mutex> delivering(m_delivering);
            std::lock_guard<std::mutex> lock(m_lock);
            auto found = m_connections.find(connection);
            if (found == m_connections.end()) return false;
            sink = found->second.sink;
            m_listener.Unwatch(found->second.signal);
            m_connections.erase(found);
            // The last one lets the thread end.
            if (m_connections.empty()) m_listener.Wake();
        }
        sink->Release();
        return true;
    }

private:
    struct Connection {
        int64_t store = 0;
        ULONG mask = 0;
        IMAPIAdviseSink* sink = nullptr;
        int64_t after = 0;  // changes up to this one happened before Advise
        platform::StoreChangeSignal signal;
    };

    static int64_t LastSeq() {
        auto database = OpenDatabase();
        if (!database) return 0;
        Statement select(*database, "SELECT COALESCE(MAX(seq), 0) FROM changes");
        return select.Step() == SQLITE_ROW ? select.Int(0) : 0;
    }

    // The journal's changes after `after`, in order, with the first change
    // it still holds (0 when it holds none), read in one snapshot.
    static bool ReadChanges(Database& database, int64_t after, std::vector<Change>& changes, int64_t& first) {
        Snapshot snapshot(database);
        if (!snapshot.Ok()) return false;
        {
            Statement oldest(database, "SELECT COALESCE(MIN(seq), 0) FROM changes");
            if (oldest.Step() != SQLITE_ROW) return false;
            first = oldest.Int(0);
        }
        Statement select(
            database,
            "SELECT seq, batch, store, event, entry, parent, old_parent, tags, old_entry FROM changes "
            "WHERE seq > ? ORDER BY seq");
        select.BindInt(1, after);
        while (select.Step() == SQLITE_ROW) {
            Change change;
            change.seq = select.Int(0);
            change.batch = select.Int(1);
            change.store = select.Int(2);
            NOTIFICATION& n = change.notification;
            n.ulEventType = static_cast<ULONG>(select.Int(3));
            n.obj.entryId = select.Blob(4);
            n.obj.objectType = MAPI_MESSAGE;
            n.obj.parentId = select.Blob(5);
            n.obj.oldParentId = select.Blob(6);
            if (n.ulEventType == fnevObjectMoved) n.obj.oldId = n.obj.entryId;
            if (const std::string oldEntry = select.Blob(8); !oldEntry.empty()) n.obj.oldId = oldEntry;
            const std::u16string tags = select.Text(7);
            std::string text(tags.begin(), tags.end());
            for (char* p = text.data(); *p;) {
                char* end = nullptr;
                const unsigned long tag = std::strtoul(p, &end, 10);
                if (end == p) break;
                n.obj.changedTags.push_back(static_cast<ULONG>(tag));
                p = end;
            }
            changes.push_back(std::move(change));
        }
        return true;
    }

    void Run() {
        pthread_setname_np(pthread_self(), "mapi-notify");
        int timeout = -1;  // none
        for (;;) {
            const bool woken = m_listener.Wait(timeout);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_stop || m_connections.empty()) {
                    m_running = false;
                    return;
                }
            }
            // A connection is taken for each read, and given back before the
            // sinks run, as any call does. A write raises the signal while it
            // holds the store's write lock, before its commit is every
            // reader's, and a writer killed after its commit raises nothing
            // more. So a read that began while a write was under way is
            // followed by another a short while later, whatever it found, for
            // as long as one is under way; once none is, every write that
            // raised the signal has committed or is undone, and the read
            // after that finds what it left. A store that cannot be opened
            // is looked at again only when a write wakes the thread.
            std::vector<Change> changes;
            int64_t first = 0;
            bool underWay = false;
            {
                const DatabaseLease database = OpenDatabase();
                if (!database) {
                    timeout = -1;
                    continue;
                }
                underWay = database->WriteUnderWay();
                if (!woken && underWay) continue;
                if (!ReadChanges(*database, m_cursor, changes, first)) {
                    timeout = -1;
                    continue;
                }
            }
            timeout = underWay ? kWriteLookMilliseconds : -1;
            // Changes after the cursor that the journal no longer holds were
            // cut while this process was not reading: the sinks that would
            // have heard them are told so before the changes that remain.
            if (first > m_cursor + 1) TellMissed(first);
            for (size_t begin = 0; begin < changes.size();) {
                size_t end = begin;
                while (end < changes.size() && changes[end].batch == changes[begin].batch) ++end;
                Deliver(changes, begin, end);
                m_cursor = changes[end - 1].seq;
                begin = end;
            }
        }
    }

    // Every sink whose changes from `first` back the journal no longer
    // holds (the process fell behind its cut) hears one fnevCriticalError of
    // its store, whatever its mask.
    void TellMissed(int64_t first) {
        std::lock_guard<std::recursive_mutex> delivering(m_delivering);
        std::vector<ULONG> connections;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [id, connection] : m_connections) {
                if (connection.after + 1 < first) connections.push_back(id);
            }
        }
        for (ULONG id : connections) {
            Connection connection;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                auto found = m_connections.find(id);
                if (found == m_connections.end()) continue;
                // Heard once: what follows is heard change by change again.
                found->second.after = first - 1;
                connection = found->second;
            }
            NOTIFICATION missed;
            missed.ulEventType = fnevCriticalError;
            missed.obj.objectType = MAPI_STORE;
            missed.obj.entryId = MakeEntryId(kStorePrefix, connection.store);
            connection.sink->OnNotify(1, &missed);
        }
    }

    void Deliver(const std::vector<Change>& changes, size_t begin, size_t end) {
        std::lock_guard<std::recursive_mutex> delivering(m_delivering);
        std::vector<ULONG> connections;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [id, connection] : m_connections) connections.push_back(id);
        }
        for (ULONG id : connections) {
            Connection connection;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                auto found = m_connections.find(id);
                if (found == m_connections.end()) continue;  // unadvised by an earlier sink
                connection = found->second;
            }
            std::vector<NOTIFICATION> batch;
            for (size_t i = begin; i < end; ++i) {
                const Change& change = changes[i];
                if (change.store == connection.store && change.seq > connection.after &&
                    (change.notification.ulEventType & connection.mask))
                    batch.push_back(change.notification);
            }
            if (!batch.empty()) connection.sink->OnNotify(static_cast<ULONG>(batch.size()), batch.data());
        }
    }

    std::mutex m_lock;
    std::recursive_mutex m_delivering;
    platform::StoreChangeListener m_listener;
    std::map<ULONG, Connection> m_connections;
    ULONG m_next = 1;
    std::thread m_thread;
    bool m_running = false;
    bool m_stop = false;
    int64_t m_cursor = 0;
};

Notifier& Notifications() {
    static Notifier notifier;
    return notifier;
}

// Changes kept for the notifications of other processes, besides those of
// the last write however many they are: a watcher that is further behind
// loses the older ones. The journal is cut back so many changes further than
// that, so that it is cut once every so many writes, not at every one. It is
// cut from its front only: its last change, which the kept counts stand for,
// stays.
constexpr int64_t kJournalLength = 4096;
constexpr int64_t kJournalCut = 64;

bool Write::CutJournal() {
    int64_t first = 0, last = 0;
    {
        Statement ends(Db(), "SELECT (SELECT MIN(seq) FROM changes), (SELECT MAX(seq) FROM changes)");
        if (ends.Step() != SQLITE_ROW) return false;
        first = ends.Int(0);
        last = ends.Int(1);
    }
    if (last - first < kJournalLength + m_journaled) return true;
    Statement cut(Db(), "DELETE FROM changes WHERE seq <= ?");
    cut.BindInt(1, last - m_journaled - (kJournalLength - kJournalCut));
    return cut.Step() == SQLITE_DONE;
}

bool Write::Commit() {
    if (!m_open) return false;
    m_open = false;
    if (m_failed || (m_journaled && !CutJournal())) {
        m_database->Execute("ROLLBACK");
        return false;
    }
    if (m_countsCurrent && m_journaled &&
        !m_database->Execute("INSERT OR REPLACE INTO counts_journaled(id, seq) "
                             "SELECT 1, COALESCE(MAX(seq), 0) FROM changes")) {
        m_database->Execute("ROLLBACK");
        return false;
    }
    // The store's watchers wake twice: now, while this write holds the
    // store, and as part of the commit (see Database::Open). A commit is
    // every reader's a moment before any of the process's code runs after
    // it, so a writer killed then wakes nobody after it; the watchers woken
    // now see a write under way and look again soon whatever becomes of it.
    m_database->Signal().Raise();
    if (!m_database->Execute("COMMIT")) {
        m_database->Execute("ROLLBACK");
        return false;
    }
    // The columns are there now; their indexes and the keys of older rows
    // follow as at an open.
    if (m_addsKeys) m_database->AddKeys();
    return true;
}

// ---- objects ----

HRESULT HandOut(const std::vector<MapiPropValue>& values, ULONG* valueCount, MapiPropValue** out) {
    *out = AllocateValues(values);
    if (!*out) return E_OUTOFMEMORY;
    *valueCount = static_cast<ULONG>(values.size());
    for (const MapiPropValue& value : values) {
        if (PROP_TYPE(value.tag) == PT_ERROR) return MAPI_W_ERRORS_RETURNED;
    }
    return S_OK;
}

const char16_t* FolderName(int kind) {
    switch (static_cast<platform::mapi::FolderKind>(kind)) {
        case platform::mapi::FolderKind::Inbox:
            return u"Inbox";
        case platform::mapi::FolderKind::SentItems:
            return u"Sent Items";
        default:
            return u"Drafts";
    }
}

class Message final : public Counted<IMessage> {
public:
    explicit Message(int64_t id) : m_id(id) {}

    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG, ULONG* valueCount,
                     MapiPropValue** values) override {
        if (!tags || !valueCount || !values) return MAPI_E_INVALID_PARAMETER;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = OpenDatabase(&failure);
        if (!database) return failure;
        // One snapshot for every tag: the properties one write set together
        // are read together.
        std::vector<MapiPropValue> answer;
        {
            Snapshot snapshot(*database);
            if (!snapshot.Ok()) return MAPI_E_CALL_FAILED;
            Location location;
            if (const HRESULT found = FindMessage(*database, m_id, location); found != S_OK) return found;
            for (ULONG i = 0; i < count; ++i) {
                MapiPropValue value;
                if (tags[i] == PR_ENTRYID) {
                    answer.push_back(BinaryProp(PR_ENTRYID, MakeEntryId(kMessagePrefix, m_id)));
                } else if (tags[i] == PR_PARENT_ENTRYID) {
                    answer.push_back(
                        BinaryProp(PR_PARENT_ENTRYID, MakeEntryId(kFolderPrefix, location.folder)));
                } else if (const HRESULT read = FindMessageProp(*database, m_id, tags[i], value);
                           read == S_OK) {
                    answer.push_back(std::move(value));
                } else if (read == MAPI_E_NOT_FOUND) {
                    answer.push_back(MissingColumn(tags[i]));
                } else {
                    return read;
                }
            }
        }
        return HandOut(answer, valueCount, values);
    }

    HRESULT SetProps(ULONG count, const MapiPropValue* values, void*) override {
        if (!values && count > 0) return MAPI_E_INVALID_PARAMETER;
        const std::vector<MapiPropValue> changed(values, values + count);
        Write write;
        Location location;
        if (!write.Ok() || !LocateMessage(write.Db(), m_id, location)) return MAPI_E_NOT_FOUND;
        if (!SetMessageProps(write, m_id, location.folder, changed)) write.Fail();
        write.Journal(location.store, fnevObjectModified, MakeEntryId(kMessagePrefix, m_id),
                      MakeEntryId(kFolderPrefix, location.folder), {}, Tags(changed));
        return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
    }

    HRESULT ModifyRecipients(ULONG flags, const MapiAddressList* recipients) override {
        if (!recipients || flags != MODRECIP_ADD) return MAPI_E_INVALID_PARAMETER;
        Write write;
        Location location;
        if (!write.Ok() || !LocateMessage(write.Db(), m_id, location)) return MAPI_E_NOT_FOUND;
        for (const MapiRow& entry : recipients->entries) {
            platform::mapi::Recipient recipient;
            recipient.addressType.clear();
            for (const MapiPropValue& value : entry.props) {
                if (value.tag == PR_RECIPIENT_TYPE) recipient.type = value.ul;
                if (value.tag == PR_ADDRTYPE) recipient.addressType = value.text;
                if (value.tag == PR_EMAIL_ADDRESS) recipient.address = value.text;
                if (value.tag == PR_DISPLAY_NAME) recipient.name = value.text;
            }
            if (!AddRecipient(write.Db(), m_id, recipient)) write.Fail();
        }
        return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
    }

    HRESULT SubmitMessage(ULONG) override {
        Write write;
        Location location;
        if (!write.Ok() || !LocateMessage(write.Db(), m_id, location)) return MAPI_E_NOT_FOUND;
        std::vector<TableRow> recipients;
        if (const HRESULT read = RecipientRows(write.Db(), recipients); FAILED(read)) return read;
        if (recipients.empty()) return MAPI_E_NO_RECIPIENTS;
        const int64_t sent = FolderId(write.Db(), location.store, platform::mapi::FolderKind::SentItems);
        MapiPropValue flags = LongProp(PR_MESSAGE_FLAGS, 0);
        ReadMessageProp(write.Db(), m_id, PR_MESSAGE_FLAGS, flags);
        flags.ul = (flags.ul & ~MSGFLAG_UNSENT) | MSGFLAG_READ;
        std::vector<MapiPropValue> changed{flags};
        MapiPropValue time;
        if (!ReadMessageProp(write.Db(), m_id, PR_MESSAGE_DELIVERY_TIME, time)) {
            time.tag = PR_MESSAGE_DELIVERY_TIME;
            GetSystemTimeAsFileTime(&time.ft);
            changed.push_back(time);
        }
        if (!sent || !SetMessageProps(write, m_id, location.folder, changed) ||
            !MoveMessageRow(write, m_id, location.folder, sent))
            write.Fail();
        const std::string entry = MakeEntryId(kMessagePrefix, m_id);
        const std::string from = MakeEntryId(kFolderPrefix, location.folder);
        write.Journal(location.store, fnevObjectModified, entry, from, {}, Tags(changed));
        write.Journal(location.store, fnevObjectMoved, entry, MakeEntryId(kFolderPrefix, sent), from);
        return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
    }

    HRESULT GetRecipientTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = OpenDatabase(&failure);
        if (!database) return failure;
        Location location;
        if (const HRESULT found = FindMessage(*database, m_id, location); FAILED(found)) return found;
        std::vector<TableRow> rows;
        if (const HRESULT read = RecipientRows(*database, rows); FAILED(read)) return read;
        if (rows.empty()) return MAPI_E_NO_RECIPIENTS;
        *table =
            NewTable(std::move(rows), {PR_RECIPIENT_TYPE, PR_ADDRTYPE, PR_EMAIL_ADDRESS, PR_DISPLAY_NAME});
        return S_OK;
    }

    HRESULT OpenProperty(ULONG tag, const void*, ULONG, ULONG, IStream** stream) override {
        if (!stream) return MAPI_E_INVALID_PARAMETER;
        *stream = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = OpenDatabase(&failure);
        if (!database) return failure;
        // The row is found and its blob opened in one snapshot, which the
        // blob's stream keeps while it is read. Text is kept as UTF-8 and
        // streamed as UTF-16, so only blobs are streamed as they are stored,
        // read apart from the row; any other value comes with it.
        sqlite3_blob* blob = nullptr;
        std::string bytes;
        {
            Snapshot snapshot(*database);
            if (!snapshot.Ok()) return MAPI_E_CALL_FAILED;
            Statement select(*database,
                             "SELECT rowid, typeof(value) = 'blob' AND ?3, "
                             "CASE WHEN typeof(value) = 'blob' AND ?3 THEN NULL ELSE value END "
                             "FROM message_props WHERE message = ?1 AND tag = ?2");
            select.BindInt(1, m_id);
            select.BindInt(2, tag);
            select.BindInt(3, PROP_TYPE(tag) != PT_UNICODE);
            if (const int found = select.Step(); found != SQLITE_ROW) return ReadFailure(*database, found);
            if (select.Int(1)) {
                if (const HRESULT opened = OpenBlob(*database, select.Int(0), &blob); FAILED(opened))
                    return opened;
            } else {
                bytes = StreamBytes(ReadValue(select, 2, tag));
            }
        }
        if (blob) {
            // The snapshot has ended, but the open blob holds its read
            // transaction until the stream closes it.
            *stream = new (std::nothrow) BlobStream(std::move(database), blob);
            if (*stream) return S_OK;
            sqlite3_blob_close(blob);
            return E_OUTOFMEMORY;
        }
        return platform::CreateStreamFilledBy(
            bytes.size(),
            [&bytes](BYTE* memory) {
                std::copy(bytes.begin(), bytes.end(), memory);
                return S_OK;
            },
            stream);
    }

private:
    // The message's recipients; a read that fails partway answers its
    // failure, never the recipients read before it.
    HRESULT RecipientRows(Database& database, std::vector<TableRow>& rows) const {
        rows.clear();
        Statement select(
            database,
            "SELECT type, address_type, address, name FROM recipients WHERE message = ? ORDER BY id");
        select.BindInt(1, m_id);
        int step;
        while ((step = select.Step()) == SQLITE_ROW) {
            TableRow row;
            row.props = {LongProp(PR_RECIPIENT_TYPE, static_cast<ULONG>(select.Int(0))),
                         TextProp(PR_ADDRTYPE, select.Text(1)), TextProp(PR_EMAIL_ADDRESS, select.Text(2)),
                         TextProp(PR_DISPLAY_NAME, select.Text(3))};
            rows.push_back(std::move(row));
        }
        if (step == SQLITE_DONE) return S_OK;
        rows.clear();
        return ReadFailure(database, step);
    }

    int64_t m_id;
};

// ---- contents tables ----

// The most of a bytes value that a contents table shows.
constexpr int kTableValueBytes = 255;

// Whether a table shows the tag's values cut: a bytes value (a body, a MIME
// source) comes cut to its first kTableValueBytes, as stores' tables show
// such values; text comes whole, since a text message carries its text as its
// subject.
bool Cut(ULONG tag) {
    const ULONG type = PROP_TYPE(tag);
    return type != PT_LONG && type != PT_BOOLEAN && type != PT_SYSTIME && type != PT_UNICODE;
}

// A restriction as SQL: a query of the numbers of the messages that meet it,
// each term answered by the keys' indexes, and for the rows a writer left
// without keys (or a file without them) by reading them. The texts it
// compares are bound from ?2 on.
class RestrictionSql {
public:
    explicit RestrictionSql(bool keyed) : m_keyed(keyed) {}

    // MAPI_E_TOO_COMPLEX for a term the store cannot answer.
    HRESULT Add(const MapiRestriction& restriction) {
        const std::string sender = std::to_string(PR_SENDER_EMAIL_ADDRESS);
        switch (restriction.type) {
            case RES_OR:
                for (const MapiRestriction& term : restriction.children) {
                    if (const HRESULT added = Add(term); FAILED(added)) return added;
                }
                return S_OK;
            case RES_PROPERTY: {
                if (restriction.op != RELOP_EQ) break;
                if (restriction.tag == PR_ENTRYID) {
                    // Any number of messages named by their entry ids, in one
                    // term; bytes that name no message name none here.
                    int64_t message = 0;
                    if (ParseEntryId(restriction.value.bytes, kMessagePrefix, message))
                        m_messages += (m_messages.size() > 1 ? "," : "") + std::to_string(message);
                    return S_OK;
                }
                // Every key is made in SQL from the bound text, as the
                // stored ones are: a text that is not whole UTF-16 is keyed
                // as the store reads it back, on both sides.
                const std::u16string& text = restriction.value.text;
                if (restriction.tag == PR_SENDER_EMAIL_ADDRESS) {
                    const std::string value = Bind(text);
                    Term("message_props", "match_key",
                         "tag = " + sender + " AND match_key = bare_address(" + value +
                             ", 1) AND value = " + value,
                         "tag = " + sender, "value = " + value);
                    return S_OK;
                }
                if (restriction.tag == PR_CE_SENDER_BARE_ADDRESS) {
                    const std::string whole = Bind(text);
                    Term("message_props", "match_key",
                         "tag = " + sender + " AND match_key = stored_key(" + whole + ")" +
                             (text.size() + 1 < kStoredKeyUnits ? " AND value IS NOT NULL"
                                                                : " AND bare_address(value) = " + whole),
                         "tag = " + sender, "bare_address(value) = " + whole);
                    return S_OK;
                }
                break;
            }
            case RES_SUBRESTRICTION: {
                if (restriction.tag != PR_MESSAGE_RECIPIENTS || restriction.children.size() != 1) break;
                const MapiRestriction& name = restriction.children[0];
                if (name.type != RES_CONTENT || name.tag != PR_DISPLAY_NAME ||
                    (name.op & ~FL_IGNORECASE) != FL_FULLSTRING)
                    break;
                const std::u16string& text = name.value.text;
                const std::string value = Bind(text);
                const std::string key = "caseless_key(" + value + ", 1)";
                if (name.op & FL_IGNORECASE) {
                    const std::string full = "caseless_key(" + value + ")";
                    // A key as long as the stored ones may be the start of a
                    // longer name's.
                    const size_t units = NameKey(text).size();
                    Term("recipients", "name_key",
                         "name_key = " + key +
                             (units + 1 < kStoredKeyUnits ? "" : " AND caseless_key(name) = " + full),
                         "", "caseless_key(name) = " + full);
                } else {
                    Term("recipients", "name_key", "name_key = " + key + " AND name = " + value, "",
                         "name = " + value);
                }
                return S_OK;
            }
            case RES_BITMASK:
                if (restriction.op != BMR_NEZ || PROP_TYPE(restriction.tag) != PT_LONG) break;
                Union(" message FROM message_props WHERE tag = " + std::to_string(restriction.tag) +
                      " AND (value & " + std::to_string(restriction.mask) + ") != 0");
                return S_OK;
            default:
                break;
        }
        return MAPI_E_TOO_COMPLEX;
    }

    std::string Sql() const {
        if (m_messages.size() == 1) return m_sql;
        return m_sql + (m_sql.empty() ? "SELECT DISTINCT" : " UNION SELECT") +
               " value AS message FROM json_each(?" + std::to_string(m_texts.size() + 2) + ")";
    }
    void BindTexts(Statement& statement) const {
        for (size_t i = 0; i < m_texts.size(); ++i) statement.BindText(static_cast<int>(i + 2), m_texts[i]);
        if (m_messages.size() > 1) {
            const std::string list = m_messages + "]";
            sqlite3_bind_text(statement.Get(), static_cast<int>(m_texts.size() + 2), list.data(),
                              static_cast<int>(list.size()), SQLITE_TRANSIENT);
        }
    }

private:
    std::string Bind(std::u16string_view text) {
        m_texts.emplace_back(text);
        std::string parameter(1, '?');
        parameter += std::to_string(m_texts.size() + 1);
        return parameter;
    }

    // Each message once, however many of its rows meet a term.
    void Union(const std::string& select) {
        m_sql += (m_sql.empty() ? "SELECT DISTINCT" : " UNION SELECT") + select;
    }

    // The rows of `table` found by their key (`keyed`, a condition on the
    // key column), and those without a key (of the rows `scope` picks) by
    // `read`, a condition on their values.
    void Term(const char* table, const char* keyColumn, const std::string& keyed, const std::string& scope,
              const std::string& read) {
        const std::string from = std::string(" message FROM ") + table + " WHERE ";
        const std::string in = scope.empty() ? "" : scope + " AND ";
        if (!m_keyed) return Union(from + in + read);
        Union(from + keyed);
        Union(from + in + keyColumn + " IS NULL AND " + read);
    }

    bool m_keyed;
    std::string m_sql;
    std::vector<std::u16string> m_texts;
    std::string m_messages = "[";  // the numbers of messages named by entry id, as JSON
};

// A folder's messages: listed, by their numbers only, in the order the table
// asks for, in one query when the table is listed; each read then reads the
// values of the columns for its own rows, in a snapshot of its own. No
// snapshot is held between calls, so a table held for long holds back no
// writer's pages from the store file: a message deleted since the listing
// shows its identifiers alone. A whole folder's table read on past its first
// call has the rest of its rows read ahead in one pass in the store's order
// (reading them in the table's order visits the file's pages at random, at
// about twice the cost); they are handed out only while the store's data
// version shows no write since that pass, and read anew otherwise.
class FolderContents final : public RowSource {
public:
    explicit FolderContents(int64_t folder) : m_folder(folder) {}
    ~FolderContents() override { Close(); }

    HRESULT CanRestrict(const MapiRestriction& restriction) const override {
        return RestrictionSql(true).Add(restriction);
    }

    HRESULT Open(const MapiRestriction* restriction, const std::vector<MapiSortOrderSet>& orders,
                 size_t& count) override {
        Close();
        HRESULT failure = MAPI_E_CALL_FAILED;
        DatabaseLease database = OpenDatabase(&failure);
        if (!database) return failure;
        RestrictionSql terms(database->Keyed());
        if (restriction) {
            if (const HRESULT added = terms.Add(*restriction); FAILED(added)) return added;
            if (terms.Sql().empty()) {
                count = 0;  // no term: no message
                return S_OK;
            }
        }
        const std::string from = restriction
                                     ? "(" + terms.Sql() + ") c CROSS JOIN messages m ON m.id = c.message"
                                     : std::string("messages m");
        // The last order given sorts first; the ones before break its ties,
        // and the order of arrival theirs.
        std::vector<MapiSortKey> keys;
        for (auto given = orders.rbegin(); given != orders.rend(); ++given)
            keys.insert(keys.end(), given->keys.begin(), given->keys.end());
        Joins joins;
        const std::string order = Order(keys, joins);
        const std::string sql =
            "SELECT m.id FROM " + from + joins.Sql() + " WHERE m.folder = ?1 ORDER BY " + order;
        std::vector<int64_t> listed;
        {
            Statement select(*database, sql.c_str());
            if (!select.Ok()) return MAPI_E_CALL_FAILED;
            select.BindInt(1, m_folder);
            terms.BindTexts(select);
            int step;
            while ((step = select.Step()) == SQLITE_ROW) listed.push_back(select.Int(0));
            if (step != SQLITE_DONE) {
                const HRESULT read = ReadFailure(*database, step);
                return read == MAPI_E_NOT_FOUND ? MAPI_E_CALL_FAILED : read;
            }
        }
        m_messages = std::move(listed);
        m_whole = !restriction;
        count = m_messages.size();
        // The connection (without a transaction, so holding nothing of the
        // store back) serves the reads that follow.
        if (count) m_database = std::move(database);
        return S_OK;
    }

    HRESULT Read(size_t position, size_t count, const std::vector<ULONG>& columns,
                 std::vector<MapiRow>& rows) override {
        const HRESULT read = ReadRows(position, count, columns, rows);
        // The last rows read: the connection goes back to the process's.
        if (SUCCEEDED(read) && position + count == m_messages.size()) m_database.reset();
        return read;
    }

    void Close() override {
        m_database.reset();
        m_messages.clear();
        m_messages.shrink_to_fit();
        DropAhead();
        m_aheadTried = false;
    }

private:
    HRESULT ReadRows(size_t position, size_t count, const std::vector<ULONG>& columns,
                     std::vector<MapiRow>& rows) {
        if (position + count > m_messages.size() || !m_database) return MAPI_E_CALL_FAILED;
        Database* database = m_database.get();
        if (m_sql.empty() || m_columns != columns) Ready(columns);
        // A reader that walks on past its first rows is reading the table
        // through: the rest is read ahead in one pass.
        if (m_whole && !m_aheadTried && position > 0 && position + count < m_messages.size())
            ReadAhead(*database, position);
        if (TakeAhead(*database, position, count, rows)) return S_OK;
        const std::string parent = MakeEntryId(kFolderPrefix, m_folder);
        std::vector<MapiRow> read(count);
        // The call's messages in one statement (so in one snapshot), each
        // once, in their order.
        std::string list = "[";
        for (size_t i = 0; i < count; ++i) {
            if (i) list += ',';
            list += std::to_string(m_messages[position + i]);
        }
        list += ']';
        Statement values(*database, m_sql.c_str());
        if (!values.Ok()) return MAPI_E_CALL_FAILED;
        sqlite3_bind_text(values.Get(), 1, list.data(), static_cast<int>(list.size()), SQLITE_STATIC);
        for (size_t i = 0; i < count; ++i) {
            const int step = values.Step();
            if (step != SQLITE_ROW) {
                const HRESULT damage = ReadFailure(*database, step);
                return damage == MAPI_E_NOT_FOUND ? MAPI_E_CALL_FAILED : damage;
            }
            const bool gone = sqlite3_column_type(values.Get(), 0) == SQLITE_NULL;
            read[i] = Row(values, m_messages[position + i], gone, parent);
        }
        rows = std::move(read);
        return S_OK;
    }

    // The row of `message` from the current row of a query of m_sql's
    // columns (`gone`: the message is no longer there).
    MapiRow Row(const Statement& values, int64_t message, bool gone, const std::string& parent) const {
        MapiRow row;
        std::vector<MapiPropValue>& props = row.props;
        props.reserve(m_columns.size());
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const ULONG column = m_columns[c];
            const int at = m_at[c];
            const bool null = gone || (at > 0 && sqlite3_column_type(values.Get(), at) == SQLITE_NULL);
            if (column == PR_ENTRYID) {
                props.push_back(BinaryProp(PR_ENTRYID, MakeEntryId(kMessagePrefix, message)));
            } else if (column == PR_PARENT_ENTRYID) {
                props.push_back(BinaryProp(PR_PARENT_ENTRYID, parent));
            } else if (column == PR_DISPLAY_TO && !gone) {
                props.push_back(TextProp(PR_DISPLAY_TO, null ? std::u16string() : values.Text(at)));
            } else if (null) {
                // Not there, or damaged: a stored NULL is no value.
                props.push_back(MissingColumn(column));
            } else if (column == PR_CE_SENDER_BARE_ADDRESS) {
                props.push_back(TextProp(column, std::u16string(BareAddress(values.Text(at)))));
            } else {
                props.push_back(ReadValue(values, at, column));
            }
        }
        return row;
    }

    // The store's data version as the connection last began to read it:
    // it changes with every commit to the file, through any connection.
    static unsigned DataVersion(Database& database) {
        unsigned version = 0;
        sqlite3_file_control(database.Handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
        return version;
    }

    // Reads the values of the listed rows from `position` on in one pass of
    // the folder in the order the store keeps its messages (so each of its
    // pages is read once, where reading them in the table's order reads them
    // at random), and notes the data version they were read at. Done once a
    // listing; nothing is kept when the pass fails.
    void ReadAhead(Database& database, size_t position) {
        m_aheadTried = true;
        const size_t rest = m_messages.size() - position;
        std::unordered_map<int64_t, size_t> places;
        places.reserve(rest);
        for (size_t i = 0; i < rest; ++i) places.emplace(m_messages[position + i], i);
        std::vector<MapiRow> ahead(rest);
        std::vector<bool> read(rest, false);
        const std::string parent = MakeEntryId(kFolderPrefix, m_folder);
        Statement scan(database, m_scanSql.c_str());
        if (!scan.Ok()) return;
        scan.BindInt(1, m_folder);
        unsigned version = 0;
        bool first = true;
        int step;
        while ((step = scan.Step()) == SQLITE_ROW) {
            // The pass's snapshot is begun by its first step.
            if (first) version = DataVersion(database);
            first = false;
            const int64_t message = scan.Int(0);
            const auto found = places.find(message);
            if (found == places.end()) continue;
            ahead[found->second] = Row(scan, message, false, parent);
            read[found->second] = true;
        }
        if (step != SQLITE_DONE || first) return;
        m_ahead = std::move(ahead);
        m_aheadRead = std::move(read);
        m_aheadFrom = position;
        m_aheadVersion = version;
    }

    // Hands out the rows read ahead for the call, when it has them all and
    // nothing was written to the store since they were read: they are then
    // the values as they are now. Rows handed out are not kept.
    bool TakeAhead(Database& database, size_t position, size_t count, std::vector<MapiRow>& rows) {
        if (m_ahead.empty() || position < m_aheadFrom || position + count > m_aheadFrom + m_ahead.size())
            return false;
        const size_t from = position - m_aheadFrom;
        for (size_t i = 0; i < count; ++i)
            if (!m_aheadRead[from + i]) return false;  // moved since the listing, or handed out
        {
            // A read of the store begins a snapshot, which brings the
            // connection's data version up to date.
            Statement probe(database, "SELECT 1 FROM messages LIMIT 1");
            if (!probe.Ok()) return false;
            const int step = probe.Step();
            if ((step != SQLITE_ROW && step != SQLITE_DONE) || DataVersion(database) != m_aheadVersion) {
                DropAhead();
                return false;
            }
        }
        std::vector<MapiRow> taken(count);
        for (size_t i = 0; i < count; ++i) {
            taken[i] = std::move(m_ahead[from + i]);
            m_aheadRead[from + i] = false;
        }
        rows = std::move(taken);
        if (position + count == m_aheadFrom + m_ahead.size()) DropAhead();
        return true;
    }

    void DropAhead() {
        m_ahead.clear();
        m_ahead.shrink_to_fit();
        m_aheadRead.clear();
        m_aheadRead.shrink_to_fit();
    }

    // The message's values the query reads: a join of each stored tag's
    // (NULL for none), made once for its columns and sort keys alike.
    class Joins {
    public:
        std::string Value(ULONG tag) {
            std::string name(1, 'v');
            name += std::to_string(m_values.size() + 1);
            auto [found, added] = m_values.try_emplace(tag, std::move(name));
            if (added)
                m_sql += " LEFT JOIN message_props " + found->second + " ON " + found->second +
                         ".message = m.id AND " + found->second + ".tag = " + std::to_string(tag);
            return found->second + ".value";
        }
        const std::string& Sql() const { return m_sql; }

    private:
        std::map<ULONG, std::string> m_values;  // by tag, its join's name
        std::string m_sql;
    };

    // The sort keys (the most significant first) as the query orders its
    // rows, then by arrival.
    static std::string Order(const std::vector<MapiSortKey>& keys, Joins& joins) {
        std::string order;
        for (const MapiSortKey& key : keys) {
            const std::string direction = key.order == TABLE_SORT_DESCEND ? " DESC, " : ", ";
            const ULONG tag = key.tag == PR_CE_SENDER_BARE_ADDRESS ? PR_SENDER_EMAIL_ADDRESS : key.tag;
            if (tag == PR_PARENT_ENTRYID) continue;  // the same for every row
            if (tag == PR_ENTRYID) {
                order += "message_entry_id(m.id)" + direction;
            } else if (tag == PR_DISPLAY_TO) {
                order += "COALESCE(" + DisplayTo() + ", '') COLLATE mapi_fold" + direction;
            } else if (key.tag == PR_CE_SENDER_BARE_ADDRESS) {
                order += "bare_address(" + joins.Value(tag) + ") COLLATE mapi_fold" + direction;
            } else if (PROP_TYPE(tag) == PT_UNICODE) {
                order += joins.Value(tag) + " COLLATE mapi_fold" + direction;
            } else if (PROP_TYPE(tag) == PT_SYSTIME) {
                // Times compare as the unsigned values they are.
                const std::string value = joins.Value(tag);
                order += value + " < 0" + direction + value + direction;
            } else {
                order += joins.Value(tag) + direction;
            }
        }
        return order + "m.id";
    }

    // The message's To recipients' names, joined by "; " in the order they
    // were added (NULL for none). group_concat takes its rows in the order
    // they come: SQLite never folds a subquery with an ORDER BY into an
    // aggregate over it, so they come in that order (a window over the same
    // rows costs a third of a conversation's opening more).
    static std::string DisplayTo() {
        return "(SELECT group_concat(name, '; ') FROM (SELECT r.name FROM recipients r "
               "WHERE r.message = m.id AND r.type = " +
               std::to_string(MAPI_TO) + " ORDER BY r.id))";
    }

    // The query of the values of `columns` of the messages whose numbers
    // ?1 lists (as JSON), in its order: a row of NULLs for one that is gone.
    void Ready(const std::vector<ULONG>& columns) {
        Joins joins;
        std::string values;
        std::map<ULONG, int> read;  // a stored tag's column in the query
        m_at.assign(columns.size(), 0);
        int next = 1;
        for (size_t c = 0; c < columns.size(); ++c) {
            const ULONG column = columns[c];
            if (column == PR_ENTRYID || column == PR_PARENT_ENTRYID) continue;
            if (column == PR_DISPLAY_TO) {
                values += ", " + DisplayTo();
                m_at[c] = next++;
                continue;
            }
            const ULONG tag = column == PR_CE_SENDER_BARE_ADDRESS ? PR_SENDER_EMAIL_ADDRESS : column;
            const auto found = read.find(tag);
            if (found != read.end()) {
                m_at[c] = found->second;
                continue;
            }
            const std::string value = joins.Value(tag);
            // Only a value longer than the cut is cut: substr of no bytes
            // is NULL, where an empty value is meant.
            values +=
                ", " + (Cut(tag) ? "CASE WHEN length(" + value + ") > " + std::to_string(kTableValueBytes) +
                                       " THEN substr(" + value + ", 1, " + std::to_string(kTableValueBytes) +
                                       ") ELSE " + value + " END"
                                 : value);
            m_at[c] = read[tag] = next++;
        }
        // The list is the outer loop of its left join: its order is kept.
        m_sql = "SELECT m.id" + values + " FROM json_each(?1) j LEFT JOIN messages m ON m.id = j.value" +
                joins.Sql();
        m_scanSql = "SELECT m.id" + values + " FROM messages m" + joins.Sql() + " WHERE m.folder = ?1";
        m_columns = columns;
        DropAhead();
    }

    int64_t m_folder;
    DatabaseLease m_database;         // while listed
    std::vector<int64_t> m_messages;  // the listing: the messages' numbers in order
    std::string m_sql;                // the query of the values of listed messages
    std::vector<ULONG> m_columns;     // the values it reads
    std::vector<int> m_at;            // each column's place in it (0: none)
    std::string m_scanSql;            // the same values of every message of the folder
    bool m_whole = false;             // listed without a restriction
    bool m_aheadTried = false;        // this listing's rows were read ahead
    std::vector<MapiRow> m_ahead;     // rows read ahead, from position m_aheadFrom on
    std::vector<bool> m_aheadRead;    // which of them are there to hand out
    size_t m_aheadFrom = 0;
    unsigned m_aheadVersion = 0;  // the store's data version they were read at
};

class Folder final : public Counted<IMAPIFolder> {
public:
    Folder(int64_t id, int64_t store, int kind) : m_id(id), m_store(store), m_kind(kind) {}

    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG, ULONG* valueCount,
                     MapiPropValue** values) override {
        if (!tags || !valueCount || !values) return MAPI_E_INVALID_PARAMETER;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = OpenDatabase(&failure);
        if (!database) return failure;
        std::vector<MapiPropValue> answer;
        for (ULONG i = 0; i < count; ++i) {
            if (tags[i] == PR_ENTRYID) {
                answer.push_back(BinaryProp(PR_ENTRYID, MakeEntryId(kFolderPrefix, m_id)));
            } else if (tags[i] == PR_DISPLAY_NAME) {
                answer.push_back(TextProp(PR_DISPLAY_NAME, FolderName(m_kind)));
            } else if (tags[i] == PR_CONTENT_COUNT || tags[i] == PR_CONTENT_UNREAD) {
                ULONG messages = 0;
                if (const HRESULT counted = Count(*database, tags[i] == PR_CONTENT_UNREAD, messages);
                    FAILED(counted))
                    return counted;
                answer.push_back(LongProp(tags[i], messages));
            } else {
                answer.push_back(MissingColumn(tags[i]));
            }
        }
        return HandOut(answer, valueCount, values);
    }

    // A folder's own properties are the store's to keep.
    HRESULT SetProps(ULONG, const MapiPropValue*, void*) override { return MAPI_E_CALL_FAILED; }

    HRESULT GetContentsTable(ULONG, IMapiTable** table) override {
        if (!table) return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        if (!OpenDatabase(&failure)) return failure;
        *table = NewTable(std::make_unique<FolderContents>(m_id), {PR_ENTRYID});
        return S_OK;
    }

    HRESULT CreateMessage(const void*, ULONG, IMessage** message) override {
        if (!message) return MAPI_E_INVALID_PARAMETER;
        *message = nullptr;
        Write write;
        if (!write.Ok()) return MAPI_E_CALL_FAILED;
        Statement insert(write.Db(), "INSERT INTO messages(folder) VALUES(?)");
        insert.BindInt(1, m_id);
        if (insert.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        const int64_t id = sqlite3_last_insert_rowid(write.Handle());
        if (!write.AddToCounts(m_id, 1, 1)) return MAPI_E_CALL_FAILED;
        write.Journal(m_store, fnevObjectCreated, MakeEntryId(kMessagePrefix, id),
                      MakeEntryId(kFolderPrefix, m_id));
        if (!write.Commit()) return MAPI_E_CALL_FAILED;
        *message = new Message(id);
        return S_OK;
    }

    // Every entry of the list in one write: an entry that is not a message
    // of this folder (any more), or that the list named before, is passed
    // over and makes the answer MAPI_W_PARTIAL_COMPLETION; the others go. A
    // failure of the store takes back the whole list and answers
    // MAPI_E_CALL_FAILED: the messages stay and no deletion is reported. The
    // deletions are reported after the commit, in the list's order, in one
    // batch.
    HRESULT DeleteMessages(const MapiEntryList* entries, UINT_PTR, void*, ULONG) override {
        if (!entries) return MAPI_E_INVALID_PARAMETER;
        Write write;
        if (!write.Ok()) return MAPI_E_CALL_FAILED;
        // The list goes into a table of this connection only, and the
        // messages, their values and recipients go with one statement each:
        // thousands of messages cost a pass over each table, not thousands
        // of statements (and the recipients have no index by message). The
        // table leaves with the write, whether it commits or not.
        if (!write.Db().Execute("CREATE TEMP TABLE IF NOT EXISTS deleting("
                                "id INTEGER PRIMARY KEY, place INTEGER NOT NULL, entry BLOB NOT NULL)"))
            return MAPI_E_CALL_FAILED;
        Statement add(write.Db(), "INSERT OR IGNORE INTO temp.deleting(id, place, entry) VALUES(?1, ?2, ?3)");
        bool partial = false;
        int64_t listed = 0;
        for (const std::string& entryId : entries->entryIds) {
            int64_t id = 0;
            if (!ParseEntryId(entryId, kMessagePrefix, id)) {
                partial = true;
                continue;
            }
            add.Reset();
            add.BindInt(1, id);
            add.BindInt(2, listed);
            add.BindBlob(3, entryId);
            if (add.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
            if (sqlite3_changes(write.Handle()) == 0) partial = true;  // named before
            ++listed;
        }
        Statement passOver(write.Db(),
                           "DELETE FROM temp.deleting WHERE NOT EXISTS (SELECT 1 FROM messages m "
                           "WHERE m.id = deleting.id AND m.folder = ?1)");
        passOver.BindInt(1, m_id);
        if (passOver.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        if (sqlite3_changes(write.Handle()) > 0) partial = true;
        if (write.KeepsCounts() && !CountLeaving(write)) return MAPI_E_CALL_FAILED;
        for (const char* sql : {"DELETE FROM messages WHERE id IN (SELECT id FROM temp.deleting)",
                                "DELETE FROM message_props WHERE message IN (SELECT id FROM temp.deleting)",
                                "DELETE FROM recipients WHERE message IN (SELECT id FROM temp.deleting)"}) {
            Statement remove(write.Db(), sql);
            if (remove.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        }
        if (listed > 0)
            write.JournalEach(m_store, fnevObjectDeleted, MakeEntryId(kFolderPrefix, m_id),
                              "SELECT entry FROM temp.deleting ORDER BY place");
        if (!write.Db().Execute("DELETE FROM temp.deleting")) return MAPI_E_CALL_FAILED;
        if (!write.Commit()) return MAPI_E_CALL_FAILED;
        return partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }

private:
    // Takes the messages of temp.deleting from the folder's counts, reading
    // the flags of those that go, or, when fewer stay, leaving the unread
    // count to be counted from those.
    bool CountLeaving(Write& write) const {
        Statement leaving(write.Db(),
                          "SELECT COUNT(*), COALESCE((SELECT total FROM folder_counts WHERE folder = ?1), 0) "
                          "FROM temp.deleting");
        leaving.BindInt(1, m_id);
        if (leaving.Step() != SQLITE_ROW) return false;
        const int64_t going = leaving.Int(0);
        if (going > leaving.Int(1) - going) {
            Statement update(write.Db(),
                             "UPDATE folder_counts SET total = total - ?2, unread = NULL WHERE folder = ?1");
            update.BindInt(1, m_id);
            update.BindInt(2, going);
            return update.Step() == SQLITE_DONE;
        }
        Statement unread(write.Db(),
                         ("SELECT COUNT(*) FROM temp.deleting d WHERE " + UnreadSql("d.id", "?1")).c_str());
        unread.BindInt(1, PR_MESSAGE_FLAGS);
        return unread.Step() == SQLITE_ROW && write.AddToCounts(m_id, -going, -unread.Int(0));
    }

    // Messages of the folder, or those without the read flag: as the file
    // keeps them, counted anew when a writer that does not keep them wrote
    // since, or counted from the folder's messages when they cannot be kept.
    // A count whose read fails answers its failure, never the messages
    // counted before it.
    HRESULT Count(Database& database, bool unreadOnly, ULONG& messages) const {
        const auto kept = [&]() -> std::optional<ULONG> {
            Snapshot snapshot(database);
            if (!snapshot.Ok() || !CountsCurrent(database)) return std::nullopt;
            Statement select(database, "SELECT total, unread FROM folder_counts WHERE folder = ?");
            select.BindInt(1, m_id);
            const int result = select.Step();
            if (result == SQLITE_DONE) return 0;
            const int column = unreadOnly ? 1 : 0;
            if (result != SQLITE_ROW || sqlite3_column_type(select.Get(), column) == SQLITE_NULL)
                return std::nullopt;
            return static_cast<ULONG>(select.Int(column));
        };
        std::optional<ULONG> count = kept();
        if (!count && Recount(database, m_id)) count = kept();
        if (count) {
            messages = *count;
            return S_OK;
        }
        const std::string sql = "SELECT COUNT(*) FROM messages m WHERE m.folder = ?1 AND (?2 = 0 OR " +
                                UnreadSql("m.id", "?3") + ")";
        Statement select(database, sql.c_str());
        select.BindInt(1, m_id);
        select.BindInt(2, unreadOnly ? 1 : 0);
        select.BindInt(3, PR_MESSAGE_FLAGS);
        if (const int step = select.Step(); step != SQLITE_ROW) return ReadFailure(database, step);
        messages = static_cast<ULONG>(select.Int(0));
        return S_OK;
    }

    int64_t m_id;
    int64_t m_store;
    int m_kind;
};

class Store final : public Counted<IMsgStore> {
public:
    Store(int64_t id, std::u16string name) : m_id(id), m_name(std::move(name)) {}

    ~Store() override {
        for (ULONG connection : m_connections) Notifications().Unadvise(connection);
    }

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
            Statement upsert(*database,
                             "INSERT OR REPLACE INTO store_props(store, tag, value) VALUES(?, ?, ?)");
            upsert.BindInt(1, m_id);
            upsert.BindInt(2, values[i].tag);
            BindValue(upsert, 3, values[i]);
            if (upsert.Step() != SQLITE_DONE) return MAPI_E_CALL_FAILED;
        }
        return S_OK;
    }

    HRESULT Advise(ULONG, const BYTE*, ULONG eventMask, IMAPIAdviseSink* sink, ULONG* connection) override {
        if (!sink || !connection) return MAPI_E_INVALID_PARAMETER;
        *connection = Notifications().Advise(m_id, eventMask, sink);
        if (!*connection) return E_OUTOFMEMORY;
        std::lock_guard<std::mutex> lock(m_lock);
        m_connections.push_back(*connection);
        return S_OK;
    }

    HRESULT Unadvise(ULONG connection) override {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto found = std::find(m_connections.begin(), m_connections.end(), connection);
            if (found == m_connections.end()) return MAPI_E_NOT_FOUND;
            m_connections.erase(found);
        }
        Notifications().Unadvise(connection);
        return S_OK;
    }

    HRESULT GetReceiveFolder(LPCWSTR, ULONG, std::string* entryId) override {
        if (!entryId) return MAPI_E_INVALID_PARAMETER;
        auto database = OpenDatabase();
        const int64_t inbox = database ? FolderId(*database, m_id, platform::mapi::FolderKind::Inbox) : 0;
        if (!inbox) return MAPI_E_CALL_FAILED;
        *entryId = MakeEntryId(kFolderPrefix, inbox);
        return S_OK;
    }

    HRESULT OpenEntry(ULONG size, const BYTE* entryId, const void*, ULONG, ULONG* objectType,
                      IMAPIProp** object) override {
        if (!object) return MAPI_E_INVALID_PARAMETER;
        *object = nullptr;
        HRESULT failure = MAPI_E_CALL_FAILED;
        auto database = OpenDatabase(&failure);
        if (!database) return failure;
        const std::string_view id = Bytes(size, entryId);
        int64_t row = 0;
        if (ParseEntryId(id, kFolderPrefix, row)) {
            int64_t store = 0;
            int kind = 0;
            if (!LocateFolder(*database, row, store, kind) || store != m_id) return MAPI_E_NOT_FOUND;
            if (objectType) *objectType = MAPI_FOLDER;
            *object = new Folder(row, m_id, kind);
            return S_OK;
        }
        Location location;
        if (!ParseEntryId(id, kMessagePrefix, row)) return MAPI_E_NOT_FOUND;
        if (const HRESULT found = FindMessage(*database, row, location); found != S_OK) return found;
        if (location.store != m_id) return MAPI_E_NOT_FOUND;
        if (objectType) *objectType = MAPI_MESSAGE;
        *object = new Message(row);
        g_messagesOpened.fetch_add(1, std::memory_order_relaxed);
        return S_OK;
    }

private:
    int64_t m_id;
    std::u16string m_name;
    std::mutex m_lock;
    std::vector<ULONG> m_connections;
};

}  // namespace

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

HRESULT DeleteStore(std::string_view entryId) {
    int64_t id = 0;
    if (!ParseEntryId(entryId, kStorePrefix, id)) return MAPI_E_NOT_FOUND;
    Write write;
    StoreRow row;
    if (!write.Ok()) return MAPI_E_CALL_FAILED;
    if (!FindStoreById(write.Db(), id, row)) return MAPI_E_NOT_FOUND;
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
        if (remove.Step() != SQLITE_DONE) write.Fail();
    }
    return write.Commit() ? S_OK : MAPI_E_CALL_FAILED;
}

}  // namespace platform::mapi::detail

using namespace platform::mapi::detail;

HRESULT MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
    if (!buffer) return MAPI_E_INVALID_PARAMETER;
    *buffer = AllocateBuffer(size, 0, nullptr);
    return *buffer ? S_OK : E_OUTOFMEMORY;
}

ULONG MAPIFreeBuffer(LPVOID buffer) {
    if (!buffer) return 0;
    auto* header = static_cast<BufferHeader*>(buffer) - 1;
    if (header->destroy) header->destroy(buffer, header->count);
    header->~BufferHeader();
    std::free(header);
    return 0;
}

HRESULT MailDisplayMessage(const BYTE* entryId, ULONG size) {
    if (!entryId || size == 0) return E_INVALIDARG;
    auto database = OpenDatabase();
    if (!database) return E_FAIL;
    Statement insert(*database, "INSERT INTO displayed(entry) VALUES(?)");
    insert.BindBlob(1, Bytes(size, entryId));
    return insert.Step() == SQLITE_DONE ? S_OK : E_FAIL;
}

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
    if (!folderId || insert.Step() != SQLITE_DONE) return {};
    const int64_t id = sqlite3_last_insert_rowid(write.Handle());
    if (!write.AddToCounts(folderId, 1, 1)) return {};

    ULONG status = 0;
    std::vector<MapiPropValue> props{
        TextProp(PR_MESSAGE_CLASS, message.messageClass), TextProp(PR_SENDER_NAME, message.senderName),
        TextProp(PR_SENDER_EMAIL_ADDRESS, message.senderAddress), TextProp(PR_SUBJECT, message.subject),
        LongProp(PR_MESSAGE_FLAGS, message.flags)};
    MapiPropValue time;
    time.tag = PR_MESSAGE_DELIVERY_TIME;
    time.ft = message.deliveryTime;
    if (time.ft.dwLowDateTime == 0 && time.ft.dwHighDateTime == 0) GetSystemTimeAsFileTime(&time.ft);
    props.push_back(time);
    const struct {
        const std::string& bytes;
        ULONG tag;
        ULONG bit;
    } bodies[] = {{message.mimeSource, PR_CE_MIME_TEXT, MSGSTATUS_HAS_PR_CE_MIME_TEXT},
                  {message.plainBody, PR_BODY, MSGSTATUS_HAS_PR_BODY},
                  {message.htmlBody, PR_BODY_HTML, MSGSTATUS_HAS_PR_BODY_HTML}};
    size_t length = 0;
    for (const auto& body : bodies) {
        if (body.bytes.empty()) continue;
        status |= body.bit;
        length += body.bytes.size();
        props.push_back(BinaryProp(body.tag, body.bytes));
    }
    props.push_back(LongProp(PR_MSG_STATUS, status));
    props.push_back(LongProp(PR_CONTENT_LENGTH, static_cast<ULONG>(length)));
    props.insert(props.end(), message.props.begin(), message.props.end());
    if (!SetMessageProps(write, id, folderId, props)) return {};
    for (const Recipient& recipient : message.recipients) {
        if (!AddRecipient(write.Db(), id, recipient)) return {};
    }
    const std::string entryId = MakeEntryId(kMessagePrefix, id);
    write.Journal(store, fnevObjectCreated, entryId, MakeEntryId(kFolderPrefix, folderId));
    return entryId;
}

}  // namespace

std::string DeliverMessage(std::u16string_view storeName, const IncomingMessage& message, FolderKind folder) {
    return DeliverMessages(storeName, {message}, folder).front();
}

std::vector<std::string> DeliverMessages(std::u16string_view storeName,
                                         const std::vector<IncomingMessage>& messages, FolderKind folder) {
    std::vector<std::string> none(messages.size());
    Write write;
    StoreRow store;
    if (!write.Ok() || !FindStoreByName(write.Db(), storeName, store)) return none;
    const int64_t folderId = FolderId(write.Db(), store.id, folder);
    std::vector<std::string> ids;
    ids.reserve(messages.size());
    for (const IncomingMessage& message : messages) {
        ids.push_back(AddIncoming(write, store.id, folderId, message));
        if (ids.back().empty()) return none;
    }
    return write.Commit() ? ids : none;
}

bool ChangeMessage(std::string_view entryId, const std::vector<MapiPropValue>& props) {
    Write write;
    int64_t id = 0;
    Location location;
    if (!write.Ok() || !ParseEntryId(entryId, kMessagePrefix, id) || !LocateMessage(write.Db(), id, location))
        return false;
    if (!SetMessageProps(write, id, location.folder, props)) return false;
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
    upsert.BindInt(3, PR_SENDER_EMAIL_ADDRESS);
    if (upsert.Step() != SQLITE_DONE || !write.AddToCounts(location.folder, 0, 1 - wasUnread)) return false;
    return write.Commit();
}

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
    if (!MoveCounts(write, id, location.folder, target)) return {};
    for (const char* sql :
         {"UPDATE message_props SET message = ?1 WHERE message = ?2",
          "UPDATE recipients SET message = ?1 WHERE message = ?2", "DELETE FROM messages WHERE id = ?2"}) {
        Statement update(write.Db(), sql);
        update.BindInt(1, renamed);
        update.BindInt(2, id);
        if (update.Step() != SQLITE_DONE) return {};
    }
    const std::string newEntry = MakeEntryId(kMessagePrefix, renamed);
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
    write.Journal(location.store, fnevObjectDeleted, entryId, MakeEntryId(kFolderPrefix, location.folder));
    return write.Commit();
}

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
    select.BindInt(2, static_cast<int>(folder));
    while (select.Step() == SQLITE_ROW) ids.push_back(MakeEntryId(kMessagePrefix, select.Int(0)));
    return ids;
}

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

size_t MessagesOpened() {
    return g_messagesOpened.load(std::memory_order_relaxed);
}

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
    while (select.Step() == SQLITE_ROW)
        requests.push_back({select.Text(0), static_cast<DWORD>(select.Int(1))});
    return requests;
}

}  // namespace mapi
}  // namespace platform
