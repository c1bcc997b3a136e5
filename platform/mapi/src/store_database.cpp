// The store database of the device root: its schema, made and completed
// when a connection opens it, its connections with their kept statements,
// the process's pool that lends them to calls, and the entry identifiers.
#include "store_database.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/store_file.h"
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

// What a file made by an earlier build lacks, made by the first write after
// an open finds it lacking (Database::Complete), within that write, so that
// only a writer ever takes the write lock for it: the indexes that find one
// message's recipients and one folder's messages without reading the
// others, and each folder's kept counts of its messages and of those without
// the read flag, with the journal's change they stand for (folder_counts.cpp
// keeps them). Until then the file is read as it is; one that cannot take
// them (no room, no rights) is still read so. Short, as the whole schema is:
// it stays within the file's first page, which a file with damaged pages may
// still have whole.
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
// columns and indexes with the rest of what it lacks; rows written without
// their keys (by such a build) are keyed then too, and found by reading them
// until then.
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
        "UPDATE recipients SET name_key = name_key(name) WHERE name_key IS NULL;"
        "UPDATE message_props SET match_key = COALESCE(address_key(value), '') WHERE " +
        TagRows(PR_SENDER_EMAIL_ADDRESS) + " AND match_key IS NULL;";
    return sql;
}

// 1 when the file has every index and table that kAdditions and
// KeyIndexes() make.
constexpr char kCompletedObjects[] =
    "SELECT COUNT(*) = 7 FROM sqlite_master WHERE name IN ('recipients_by_message', "
    "'messages_by_folder', 'folder_counts', 'counts_journaled', 'recipients_by_name', "
    "'senders_by_address', 'messages_with_mime')";

// SQLite keeps the locks of a database's write-ahead index as POSIX advisory
// locks on bytes of its -shm file from byte 120 on, the first of them the
// write lock, held by a connection from the start of its write to its
// commit or rollback. A lock dies with its process; a stopped one keeps it.
constexpr off_t kWriteLockByte = 120;

// The write-ahead indexes this process looks at the locks of: one
// descriptor for each index at its name, opened at the first look and kept
// while the file at the name is the one it opened.
//
// A descriptor of an index is closed with care. POSIX locks are the
// process's, one set for each file, and closing any descriptor of the file
// lets go of all of them. SQLite takes its locks of an index through a
// descriptor of its own, one for each index in a process, shared by every
// connection to that store file and kept while any of them is open (each
// holds a lock through it all along). So the descriptor kept for a name is
// closed only once another file is at the name, or none is, and then only
// when no other descriptor of the process has the file it opened and that
// file has no name left: SQLite has closed its own, so the process holds no
// lock on the file, and, as SQLite opens an index by its name, no
// connection can open it again. Until then (a connection to a store file
// replaced under it still has the old index, or the index was moved away
// with its store and is still there under another name) it waits for a
// later look. Every look is made under one lock, so that no thread closes
// a descriptor another is looking through.
class WriteAheadIndexes {
public:
    static WriteAheadIndexes& Instance() {
        static auto* indexes = new WriteAheadIndexes;  // outlives static destructors
        return *indexes;
    }

    // Whether the write lock of the index beside the store file at `path` is
    // held; false when no index is there.
    bool WriteLockHeld(const std::string& path) {
        const std::string name = path + "-shm";
        std::lock_guard<std::mutex> guard(m_lock);
        struct stat there {};
        const bool present = stat(name.c_str(), &there) == 0;
        auto found = m_kept.find(name);
        if (found != m_kept.end() &&
            (!present || found->second.device != there.st_dev || found->second.inode != there.st_ino)) {
            m_retired.push_back(found->second.descriptor);
            m_kept.erase(found);
            found = m_kept.end();
        }
        CloseRetired();
        if (!present) return false;
        if (found == m_kept.end()) {
            const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) return false;
            struct stat opened {};
            if (fstat(descriptor, &opened) != 0) {
                close(descriptor);
                return false;
            }
            found = m_kept.emplace(name, Index{descriptor, opened.st_dev, opened.st_ino}).first;
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kWriteLockByte;
        lock.l_len = 1;
        // An open file description's test sees the locks of every other
        // holder, this process's connections included.
        return fcntl(found->second.descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    }

private:
    struct Index {
        int descriptor;
        dev_t device;
        ino_t inode;
    };

    WriteAheadIndexes() {
        // A child forked while a thread looked has the lock free.
        pthread_atfork([] { Instance().m_lock.lock(); }, [] { Instance().m_lock.unlock(); },
                       [] { Instance().m_lock.unlock(); });
    }

    bool Ours(int descriptor) const {
        if (std::find(m_retired.begin(), m_retired.end(), descriptor) != m_retired.end()) return true;
        for (const auto& [name, index] : m_kept) {
            if (index.descriptor == descriptor) return true;
        }
        return false;
    }

    // Whether a descriptor of this process that is not one of these has the
    // file open; true when that cannot be told.
    bool OpenElsewhere(const struct stat& file) const {
        DIR* descriptors = opendir("/proc/self/fd");
        if (!descriptors) return true;
        bool found = false;
        while (const dirent* entry = readdir(descriptors)) {
            char* end = nullptr;
            const long descriptor = std::strtol(entry->d_name, &end, 10);
            if (end == entry->d_name || *end != '\0' || descriptor == dirfd(descriptors) ||
                Ours(static_cast<int>(descriptor)))
                continue;
            struct stat other {};
            if (fstatat(dirfd(descriptors), entry->d_name, &other, 0) == 0 && other.st_dev == file.st_dev &&
                other.st_ino == file.st_ino) {
                found = true;
                break;
            }
        }
        closedir(descriptors);
        return found;
    }

    // Closes each descriptor of an index that left its name once nothing
    // else of the process has the file open and it has no name left.
    void CloseRetired() {
        for (auto retired = m_retired.begin(); retired != m_retired.end();) {
            struct stat file {};
            const bool closable = fstat(*retired, &file) == 0 && file.st_nlink == 0 && !OpenElsewhere(file);
            if (!closable) {
                ++retired;
                continue;
            }
            close(*retired);
            retired = m_retired.erase(retired);
        }
    }

    std::mutex m_lock;
    std::map<std::string, Index> m_kept;  // by the index's name
    std::vector<int> m_retired;           // of indexes that left their names
};

// A store made by this build stands for its counts from its start: none of
// its folders has a message, and its journal nothing.
constexpr const char* kNewStoreCounts = "INSERT INTO counts_journaled(id, seq) VALUES(1, 0);";

std::optional<FileIdentity> IdentityOf(const std::string& path, bool* writtenHere = nullptr) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    if (writtenHere) *writtenHere = platform::WrittenHereLast(st);
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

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
    LookForCompletion();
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
    // An index that is not at the path was removed with its store, or from
    // under it: a writer that holds it writes where no reader of the path
    // looks.
    return WriteAheadIndexes::Instance().WriteLockHeld(m_path);
}

bool Database::AddKeyColumns() {
    for (const auto& [table, column] : kKeyColumns) {
        if (HasColumn(table, column)) continue;
        const std::string add = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " TEXT";
        if (!Execute(add.c_str())) return false;
    }
    return true;
}

// Without waiting for a writer: what cannot be read now is looked for again
// at a later call.
void Database::LookForCompletion() {
    const platform::WithoutBusyWait noWait(m_db, kBusyTimeoutMilliseconds);
    Statement present(*this, kCompletedObjects);
    m_keyed =
        HasColumn(kKeyColumns[0][0], kKeyColumns[0][1]) && HasColumn(kKeyColumns[1][0], kKeyColumns[1][1]);
    bool due = !m_keyed || present.Step() != SQLITE_ROW || present.Int(0) == 0;
    if (!due) {
        Statement unkeyed(*this, Unkeyed().c_str());
        due = unkeyed.Step() != SQLITE_ROW || unkeyed.Int(0) != 0;
    }
    m_completionDue = due;
}

// Each step where the file lacks it; a step that fails (no room) is left to
// a later write, but for the key columns.
bool Database::Complete() {
    Execute(kAdditions);
    if (!AddKeyColumns()) return false;
    Execute(KeyIndexes().c_str());
    Execute(Keying().c_str());
    return true;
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

    // The idle connection numbered `preferred` when there is one, the one
    // given back last otherwise (its cache holds the pages the last call
    // read and wrote; one idle longer would read them from the file again
    // after every other connection's commit), or a new one.
    DatabaseLease Take(HRESULT* failure, uint64_t preferred = 0) {
        const std::string path = platform::DeviceSystemPath(kDatabaseName);
        bool writtenHere = false;
        const std::optional<FileIdentity> file = IdentityOf(path, &writtenHere);
        std::vector<std::unique_ptr<Database>> stale;
        std::unique_ptr<Database> found;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            std::vector<std::unique_ptr<Database>> kept;
            for (auto& database : m_idle) {
                if (database->m_path == path && file && database->m_file &&
                    (database->m_file == file || (writtenHere && database->m_file->SameFile(*file)))) {
                    // A connection of this process copied commits into the
                    // file since: it is still the file the connection reads.
                    database->m_file = file;
                    kept.push_back(std::move(database));
                } else {
                    stale.push_back(std::move(database));
                }
            }
            auto chosen = std::find_if(kept.begin(), kept.end(),
                                       [&](const auto& database) { return database->m_number == preferred; });
            if (chosen == kept.end() && !kept.empty()) chosen = std::prev(kept.end());
            if (chosen != kept.end()) {
                found = std::move(*chosen);
                kept.erase(chosen);
            }
            m_idle = std::move(kept);
        }
        for (auto& database : stale) Discard(std::move(database));
        if (found) {
            // Another process's write may have completed the file since.
            if (found->CompletionDue()) found->LookForCompletion();
            return DatabaseLease(found.release());
        }
        auto database = std::make_unique<Database>(path);
        database->m_number = ++m_made;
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
    std::atomic<uint64_t> m_made{0};  // connections opened, which numbers them
};

void ReturnDatabase::operator()(Database* database) const {
    int borrowed = database->m_borrowed.load();
    while (borrowed > 0 && !database->m_borrowed.compare_exchange_weak(borrowed, borrowed - 1)) {
    }
    if (borrowed == 0) DatabasePool::Instance().Give(database);
}

DatabaseLease OpenDatabase(HRESULT* failure) {
    return DatabasePool::Instance().Take(failure);
}

namespace {

// The connection this thread reads together on, in a read transaction, and
// the journal's last change that its snapshot holds.
thread_local Database* t_reading = nullptr;
thread_local int64_t t_readingPosition = 0;
// The number of the connection this thread last read together on. A reading
// takes it again when it is idle: the statements it keeps are those a list
// runs, and one the delivery thread opened while the last reading held it
// would prepare them all anew.
thread_local uint64_t t_lastReading = 0;

}  // namespace

DatabaseLease ReadDatabase(HRESULT* failure) {
    if (Database* reading = t_reading) {
        ++reading->m_borrowed;
        return DatabaseLease(reading);
    }
    return OpenDatabase(failure);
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

}  // namespace platform::mapi::detail

namespace platform::mapi {

using detail::t_reading;
using detail::t_readingPosition;

StoreReading::StoreReading() {
    if (t_reading) {
        m_position = t_readingPosition;
        return;
    }
    detail::DatabaseLease database = detail::DatabasePool::Instance().Take(nullptr, detail::t_lastReading);
    if (!database || !database->Execute("BEGIN")) return;
    detail::t_lastReading = database->Number();
    bool read = false;
    {
        // The snapshot begins with this read.
        detail::Statement last(*database, "SELECT COALESCE(MAX(seq), 0) FROM changes");
        read = last.Step() == SQLITE_ROW;
        if (read) m_position = last.Int(0);
    }
    if (!read) {
        database->Execute("ROLLBACK");
        return;
    }
    t_reading = database.release();
    t_readingPosition = m_position;
    m_outermost = true;
}

StoreReading::~StoreReading() {
    if (!m_outermost) return;
    const detail::DatabaseLease database(t_reading);
    t_reading = nullptr;
    database->Execute("COMMIT");
}

}  // namespace platform::mapi
