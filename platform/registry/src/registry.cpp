#include "platform/registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/case_fold.h"
#include "platform/handles.h"
#include "platform/lent_statement.h"
#include "platform/store_changes.h"
#include "platform/store_file.h"

namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;
constexpr size_t kLongestKeyName = 255;
constexpr uint32_t kFirstPredefinedKey = 0x80000000u;
constexpr uint32_t kLastPredefinedKey = 0x80000003u;
// Row ids of the predefined keys: HKEY_CLASSES_ROOT is 1, HKEY_USERS 4.
constexpr int64_t kLastRootId = 4;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// The schema. Names are kept twice: as written (UTF-16LE) and folded for
// comparison, in UTF-16BE so that byte order is code-unit order for sorting.
// Value rows keep their first id when rewritten, which gives creation order.
// Keys' ids are never used again (AUTOINCREMENT), as handles and the places
// each process keeps name keys by them. Values and logged changes take the
// id past the newest row's, without the counter that AUTOINCREMENT writes at
// every insert: a value's id only orders the values there are, and the log
// never loses its newest change, so its positions only grow. Files made by
// earlier builds keep AUTOINCREMENT there, which orders them the same way.
// The registry-wide change number was kept in `changes` by earlier builds;
// it is the newest of the roots' `tree_seq` now, and the table stays for
// their files' sake.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name BLOB NOT NULL,
    folded BLOB NOT NULL,
    seq INTEGER NOT NULL DEFAULT 0,
    tree_seq INTEGER NOT NULL DEFAULT 0,
    written INTEGER NOT NULL DEFAULT 0,
    UNIQUE(parent, folded));
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY,
    key INTEGER NOT NULL,
    name BLOB NOT NULL,
    folded BLOB NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    UNIQUE(key, folded));
CREATE TABLE IF NOT EXISTS value_log(
    id INTEGER PRIMARY KEY,
    root INTEGER NOT NULL,
    key BLOB NOT NULL,
    folded BLOB NOT NULL,
    type INTEGER,
    data BLOB);
CREATE TABLE IF NOT EXISTS changes(id INTEGER PRIMARY KEY CHECK(id = 1), seq INTEGER NOT NULL);
INSERT OR IGNORE INTO changes(id, seq) VALUES(1, 0);
INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES
    (1, 0, x'', CAST('HKEY_CLASSES_ROOT' AS BLOB)),
    (2, 0, x'', CAST('HKEY_CURRENT_USER' AS BLOB)),
    (3, 0, x'', CAST('HKEY_LOCAL_MACHINE' AS BLOB)),
    (4, 0, x'', CAST('HKEY_USERS' AS BLOB));
)sql";

// Thrown inside this file only; every entry point turns it into an error code.
struct StoreFailure {
    int result = SQLITE_ERROR;
};

class Database {
public:
    Database(std::string root, std::string path)
        : m_root(std::move(root)), m_path(std::move(path)), m_signal(m_path) {}
    ~Database() {
        for (auto& entry : m_statements) sqlite3_finalize(entry.second);
        sqlite3_close_v2(m_db);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // ERROR_SUCCESS, ERROR_REGISTRY_CORRUPT for a file that is there but
    // cannot be read, or ERROR_REGISTRY_IO_FAILED.
    LONG Open() {
        // Every read of the registry ends within its call.
        switch (platform::OpenStoreFile(m_path, kBusyTimeoutMilliseconds, kSchema, &m_db, {},
                                        platform::StoreReaders::WithinCalls)) {
            case platform::StoreFileOpen::Opened:
                break;
            case platform::StoreFileOpen::Damaged:
                return ERROR_REGISTRY_CORRUPT;
            default:
                return ERROR_REGISTRY_IO_FAILED;
        }
        if (!ExecuteWhenFree("PRAGMA journal_mode=WAL") || !Execute("PRAGMA synchronous=NORMAL"))
            return ERROR_REGISTRY_IO_FAILED;
        if (!ExecuteWhenFree("BEGIN IMMEDIATE")) return ERROR_REGISTRY_IO_FAILED;
        if (const int result = Result(kSchema); result != SQLITE_OK) {
            Execute("ROLLBACK");
            if (!platform::IsStoreDamage(result)) return ERROR_REGISTRY_IO_FAILED;
            platform::TraceStoreDamage(m_path, result);
            return ERROR_REGISTRY_CORRUPT;
        }
        return Execute("COMMIT") ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
    }

    // Switching to WAL takes the database for a moment and does not wait on
    // the busy handler, so processes that open the registry together retry.
    bool ExecuteWhenFree(const char* sql) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
        for (;;) {
            const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
            if (result == SQLITE_OK) return true;
            if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool Execute(const char* sql) { return Result(sql) == SQLITE_OK; }
    int Result(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    // Runs a statement of no rows that every call runs (a transaction's
    // beginning and its commit) from its prepared form; SQLite's result.
    int Run(const char* sql) {
        sqlite3_stmt* statement = Prepared(sql);
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        return result == SQLITE_DONE ? SQLITE_OK : result;
    }

    sqlite3_stmt* Prepared(const char* sql) {
        auto it = m_statements.find(sql);
        if (it != m_statements.end()) return it->second;
        sqlite3_stmt* statement = nullptr;
        if (const int result =
                sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
            result != SQLITE_OK)
            throw StoreFailure{result};
        m_statements.emplace(sql, statement);
        return statement;
    }

    int64_t Changes() { return sqlite3_changes64(m_db); }
    int64_t LastInsertRowId() { return sqlite3_last_insert_rowid(m_db); }
    // The device root the database belongs to.
    const std::string& Root() const { return m_root; }
    // Raised after every committed write, for watchers in any process.
    const platform::StoreChangeSignal& Signal() const { return m_signal; }
    std::mutex& Mutex() { return m_mutex; }

    // Keys are never renamed and their ids never reused, so a key's place
    // (root id, folded path) is worked out once. Used under Mutex().
    struct KeyPlace {
        int64_t root = 0;
        std::string path;
    };
    std::unordered_map<int64_t, KeyPlace>& Places() { return m_places; }
    // Each key's parent, by the same rule. Used under Mutex().
    std::unordered_map<int64_t, int64_t>& Parents() { return m_parents; }

private:
    std::string m_root;
    std::string m_path;
    platform::StoreChangeSignal m_signal;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
    std::unordered_map<int64_t, KeyPlace> m_places;
    std::unordered_map<int64_t, int64_t> m_parents;
};

struct StatementErrors {
    [[noreturn]] static void BindFailed(sqlite3_stmt*, int result) { throw StoreFailure{result}; }
    [[noreturn]] static void StepFailed(sqlite3_stmt*, int result) { throw StoreFailure{result}; }
};

class Statement : public platform::LentStatement<Statement, StatementErrors> {
public:
    Statement(Database& db, const char* sql) : LentStatement(db.Prepared(sql)) {}
    using LentStatement::Bind;
    // Values are bound as blobs.
    Statement& Bind(int index, const std::string& bytes) { return BindBlob(index, bytes); }
};

class Transaction {
public:
    Transaction(Database& db, bool write) : m_db(db) {
        if (const int result = m_db.Run(write ? "BEGIN IMMEDIATE" : "BEGIN"); result != SQLITE_OK)
            throw StoreFailure{result};
    }
    ~Transaction() {
        if (!m_done) m_db.Execute("ROLLBACK");
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        if (const int result = m_db.Run("COMMIT"); result != SQLITE_OK) throw StoreFailure{result};
        m_done = true;
        m_db.Signal().Raise();
    }

private:
    Database& m_db;
    bool m_done = false;
};

struct KeyObject : platform::KernelObject {
    KeyObject(std::shared_ptr<Database> db, int64_t id) : db(std::move(db)), id(id) {}
    const std::shared_ptr<Database> db;
    const int64_t id;
};

// A file as it is: which file (its path, device and inode), how long, and
// when it last changed (every write and every rename moves that time).
struct FileState {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};

    bool operator==(const FileState& other) const {
        return path == other.path && device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<FileState> StateOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileState{path, st.st_dev, st.st_ino, st.st_size, st.st_ctim};
}

// The database of the current device root, opened once per root. Calls with
// a predefined key only compare the root; the system folder is made and the
// file opened when the root has changed. Null, with the reason in *error when
// asked, when it cannot be opened.
std::shared_ptr<Database> CurrentDatabase(LONG* error = nullptr) {
    static std::mutex* mutex = new std::mutex;
    static auto* current = new std::shared_ptr<Database>;  // outlives static destructors
    // The file last found damaged, as it was before that try. Until it
    // changes it is refused without another try, which would only find and
    // trace the same damage at every call.
    static auto* damaged = new std::optional<FileState>;
    const std::string root = platform::DeviceRoot();
    std::lock_guard<std::mutex> lock(*mutex);
    if (*current && (*current)->Root() == root) return *current;
    const std::string path = platform::DeviceSystemPath("registry.db");
    // Taken before the try: should the file change during it, the state
    // kept is one it no longer has, and the new file is tried.
    const std::optional<FileState> before = StateOf(path);
    if (before && *damaged == before) {
        if (error) *error = ERROR_REGISTRY_CORRUPT;
        return nullptr;
    }
    auto db = std::make_shared<Database>(root, path);
    if (const LONG opened = db->Open()) {
        if (opened == ERROR_REGISTRY_CORRUPT) *damaged = before;
        if (error) *error = opened;
        return nullptr;
    }
    *current = db;
    return db;
}

struct KeyRef {
    std::shared_ptr<Database> db;
    int64_t id = 0;
};

bool IsPredefined(HKEY key) {
    const auto value = reinterpret_cast<uintptr_t>(key);
    const auto low = static_cast<uint32_t>(value);
    return low >= kFirstPredefinedKey && low <= kLastPredefinedKey &&
           value == static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<LONG>(low)));
}

LONG Lookup(HKEY key, KeyRef& ref) {
    if (IsPredefined(key)) {
        LONG error = ERROR_REGISTRY_IO_FAILED;
        ref.db = CurrentDatabase(&error);
        ref.id = static_cast<int64_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)) -
                                      kFirstPredefinedKey) +
                 1;
        return ref.db ? ERROR_SUCCESS : error;
    }
    auto object = platform::LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object) return ERROR_INVALID_HANDLE;
    ref.db = object->db;
    ref.id = object->id;
    return ERROR_SUCCESS;
}

std::string LittleEndianBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string FromLittleEndian(const std::string& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return text;
}

std::string FoldedBytes(std::u16string_view name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t unit : platform::FoldCase(name)) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    return bytes;
}

std::u16string_view NameOf(LPCWSTR name) {
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Splits a subkey path at backslashes; empty components (a leading backslash)
// are skipped. False when a component is longer than a key name may be.
bool SplitPath(LPCWSTR subKey, std::vector<std::u16string_view>& parts) {
    const std::u16string_view path = NameOf(subKey);
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == u'\\') {
            if (i > start) {
                if (i - start > kLongestKeyName) return false;
                parts.push_back(path.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return true;
}

int64_t FileTimeNow() {
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    const int64_t units = std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
    return units + kSecondsFrom1601To1970 * 10000000;
}

FILETIME ToFileTime(int64_t units) {
    const auto value = static_cast<uint64_t>(units);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

bool KeyExists(Database& db, int64_t id) {
    Statement statement(db, "SELECT 1 FROM keys WHERE id = ?1");
    return statement.Bind(1, id).Step();
}

int64_t FindChild(Database& db, int64_t parent, std::u16string_view name) {
    Statement statement(db, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    statement.Bind(1, parent).Bind(2, FoldedBytes(name));
    return statement.Step() ? statement.Int(0) : 0;
}

// Thrown for a file whose rows break the registry's own rules: SQLite finds
// nothing wrong with such a file, but the registry cannot use it.
[[noreturn]] void Damaged() {
    throw StoreFailure{SQLITE_CORRUPT};
}

// Keys' parents make a tree in a sound file, but a file damaged by hand can
// have a key among its own ancestors, and a walk up from it would go round
// for ever. A walk that marks nothing (Touch's marks end its own) shows each
// key it reaches to a LoopCheck, which finds a key reached twice without
// keeping the keys it passed: it keeps one key and compares each later key
// with it, keeping the key it reaches anew after 1, 2, 4, ... steps. Once a
// key it keeps is on the loop and the steps between keepings are as many as
// the loop's keys, that key is met again, so the walk ends within a few
// rounds of the loop.
class LoopCheck {
public:
    // Throws for a key reached again.
    void Reach(int64_t id) {
        if (m_kept != 0 && id == m_kept) Damaged();
        if (++m_steps == m_span) {
            m_kept = id;
            m_steps = 0;
            m_span *= 2;
        }
    }

private:
    int64_t m_kept = 0;  // none yet: a walk ends at a parent of 0, never reaching it
    uint64_t m_steps = 0;
    uint64_t m_span = 1;
};

// The parent of key `id`; 0 for a root, and for a key that is gone.
int64_t ParentOf(Database& db, int64_t id) {
    if (const auto known = db.Parents().find(id); known != db.Parents().end()) return known->second;
    Statement select(db, "SELECT parent FROM keys WHERE id = ?1");
    if (!select.Bind(1, id).Step()) return 0;
    const int64_t parent = select.Int(0);
    db.Parents().emplace(id, parent);
    return parent;
}

// The registry-wide sequence number of the last change.
int64_t RegistrySequence(Database& db) {
    Statement newest(db, "SELECT coalesce(max(tree_seq), 0) FROM keys WHERE id <= ?1");
    return newest.Bind(1, kLastRootId).Step() ? newest.Int(0) : 0;
}

// Records a change of `id` (its values, or its direct subkeys) under a new
// registry-wide sequence number, in the caller's transaction.
//
// Every write runs this while it holds the store's write lock, so it keeps
// to statements that touch one row by its id: a RETURNING clause, or a
// recursive walk inside one UPDATE, has SQLite build temporary tables and a
// statement journal of their own (blocks of 64 to 90 KB) at each run, and
// the heap would be grown and given back to the system at every write,
// with other processes' writers waiting on the lock meanwhile. The ancestors
// are walked a row at a time instead: a key's depth is a few levels.
//
// The registry-wide number is the newest of the roots' tree numbers: every
// change is marked on its root too, so no row of its own (a page more to
// write at every commit) need keep it.
//
// So in a sound file every key's marks are older than the new number, and
// every key it marks is there. A file damaged by hand may break that: a
// newest number that cannot grow, a mark newer than its root's, or a parent
// that is not there. Such a write is refused as damage and nothing of it is
// kept, so that no number runs backwards; each row's statement tells so by
// the rows it changed, with no statement more. A key among its own
// ancestors is refused the same way, which ends the walk up: met again, it
// already has the new number.
void Touch(Database& db, int64_t id) {
    const int64_t newest = RegistrySequence(db);
    if (newest == std::numeric_limits<int64_t>::max()) Damaged();
    const int64_t sequence = newest + 1;
    Statement own(db,
                  "UPDATE keys SET seq = ?1, tree_seq = ?1, written = ?2 WHERE id = ?3 AND seq < ?1 AND "
                  "tree_seq < ?1");
    own.Bind(1, sequence).Bind(2, FileTimeNow()).Bind(3, id).Run();
    if (db.Changes() != 1) Damaged();
    for (int64_t ancestor = ParentOf(db, id); ancestor != 0; ancestor = ParentOf(db, ancestor)) {
        Statement(db, "UPDATE keys SET tree_seq = ?1 WHERE id = ?2 AND tree_seq < ?1")
            .Bind(1, sequence)
            .Bind(2, ancestor)
            .Run();
        if (db.Changes() != 1) Damaged();
    }
}

// The place of a key as the value log names it: its root's id and its folded
// path below the root, components joined by a folded backslash.
Database::KeyPlace PlaceOf(Database& db, int64_t id) {
    auto known = db.Places().find(id);
    if (known != db.Places().end()) return known->second;
    // Walked up a key at a time, as Touch walks: the names from the key up.
    Database::KeyPlace place;
    std::vector<std::string> names;
    LoopCheck loop;
    for (int64_t at = id;;) {
        loop.Reach(at);
        Statement up(db, "SELECT parent, folded FROM keys WHERE id = ?1");
        if (!up.Bind(1, at).Step()) throw StoreFailure{};
        const int64_t parent = up.Int(0);
        // The root has no parent and no name in paths.
        if (parent == 0) {
            place.root = at;
            break;
        }
        names.push_back(up.Bytes(1));
        at = parent;
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!place.path.empty()) place.path += FoldedBytes(u"\\");
        place.path += *name;
    }
    db.Places().emplace(id, place);
    return place;
}

// Logs a change of the value `folded` of the key `id`; no data is a deletion.
// The oldest changes beyond the log's length are dropped.
void LogValueChange(Database& db, int64_t id, const std::string& folded, const std::string* data,
                    DWORD type) {
    const Database::KeyPlace place = PlaceOf(db, id);
    // A sound log's positions are positive, and a change takes the one
    // after the newest. A file damaged by hand may leave no position after
    // the newest that a watcher would read: at the largest position there
    // is, SQLite would give the row a free id below the newest; and a
    // negative newest, taken unsigned as watchers hold positions, lies past
    // every position a change can have, so that a watcher there would hear
    // no change after it. The write fails as on a damaged file, and its
    // transaction writes nothing.
    {
        Statement newest(db, "SELECT coalesce(max(id), 0) FROM value_log");
        newest.Step();
        if (newest.Int(0) < 0 || newest.Int(0) == std::numeric_limits<int64_t>::max()) Damaged();
    }
    {
        Statement insert(db,
                         "INSERT INTO value_log(root, key, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
        insert.Bind(1, place.root).Bind(2, place.path).Bind(3, folded);
        if (data) insert.Bind(4, static_cast<int64_t>(type)).Bind(5, *data);
        insert.Run();
    }
    // Compared before it is subtracted from: a damaged file's log may hold
    // positions down to the smallest there is.
    constexpr auto kLength = static_cast<int64_t>(platform::kRegistryValueLogLength);
    if (const int64_t newest = db.LastInsertRowId(); newest > kLength)
        Statement(db, "DELETE FROM value_log WHERE id <= ?1").Bind(1, newest - kLength).Run();
}

HKEY NewHandle(const std::shared_ptr<Database>& db, int64_t id) {
    return reinterpret_cast<HKEY>(platform::RegisterHandle(std::make_shared<KeyObject>(db, id)));
}

// String types carry their terminator (a multi-string its double one), so
// that every reader gets terminated text whatever the writer passed.
std::string StoredData(DWORD type, const BYTE* data, DWORD size) {
    std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return bytes;
    if (bytes.size() % 2) bytes.push_back('\0');
    auto unitAt = [&bytes](size_t fromEnd) {
        const size_t at = bytes.size() - 2 * fromEnd;
        return bytes[at] != 0 || bytes[at + 1] != 0;
    };
    if (bytes.empty() || unitAt(1)) bytes.append(2, '\0');
    if (type == REG_MULTI_SZ && bytes.size() >= 4 && unitAt(2)) bytes.append(2, '\0');
    return bytes;
}

template <class Body>
LONG Guarded(Body&& body) {
    try {
        return body();
    } catch (const StoreFailure& failure) {
        return platform::IsStoreDamage(failure.result) ? ERROR_REGISTRY_CORRUPT : ERROR_REGISTRY_IO_FAILED;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// How an entry point uses the store: reading or writing in a transaction, or
// under the database's lock alone (a checkpoint cannot run in a transaction),
// or reading with one statement that also tells a deleted key, which reads
// one state of the store by itself: the shortest read, which holds back no
// other process's commits.
enum class Access { Read, Write, LockOnly, OneStatement };

// What an entry point's body works on: the key, the subkey path it was given
// and the transaction that a write commits (null under LockOnly).
struct KeyCall {
    KeyRef key;
    std::vector<std::u16string_view> path;
    Transaction* transaction = nullptr;
};

// The opening every entry point shares: looks the key up, splits the subkey
// path (none when null), takes the database's lock and a transaction, refuses
// a key deleted meanwhile, and runs body(call) with store failures turned
// into error codes. A write that the body does not commit is rolled back.
template <class Body>
LONG WithKey(HKEY key, LPCWSTR subKey, Access access, Body&& body) {
    KeyCall call;
    if (const LONG error = Lookup(key, call.key)) return error;
    if (!SplitPath(subKey, call.path)) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LONG {
        Database& db = *call.key.db;
        std::lock_guard<std::mutex> lock(db.Mutex());
        if (access == Access::OneStatement) return body(call);
        std::optional<Transaction> transaction;
        if (access != Access::LockOnly) transaction.emplace(db, access == Access::Write);
        call.transaction = transaction ? &*transaction : nullptr;
        if (!KeyExists(db, call.key.id)) return ERROR_KEY_DELETED;
        return body(call);
    });
}

// Copies a name with its terminator into a caller's buffer of `*length` units.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD length) {
    if (!buffer || !length) return ERROR_INVALID_PARAMETER;
    if (*length <= name.size()) return ERROR_MORE_DATA;
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG CopyData(const std::string& bytes, LPBYTE data, LPDWORD size) {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (!size) return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (!data) {
        *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    return WithKey(key, subKey, Access::Read, [&](KeyCall& call) -> LONG {
        Database& db = *call.key.db;
        int64_t id = call.key.id;
        for (std::u16string_view part : call.path) {
            id = FindChild(db, id, part);
            if (!id) return ERROR_FILE_NOT_FOUND;
        }
        *result = NewHandle(call.key.db, id);
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                    LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    return WithKey(key, subKey, Access::Write, [&](KeyCall& call) -> LONG {
        Database& db = *call.key.db;
        int64_t id = call.key.id;
        bool created = false;
        for (std::u16string_view part : call.path) {
            const int64_t child = FindChild(db, id, part);
            if (child) {
                id = child;
                created = false;
                continue;
            }
            Statement insert(db, "INSERT INTO keys(parent, name, folded, written) VALUES(?1, ?2, ?3, ?4)");
            insert.Bind(1, id)
                .Bind(2, LittleEndianBytes(part))
                .Bind(3, FoldedBytes(part))
                .Bind(4, FileTimeNow())
                .Run();
            const int64_t parent = id;
            id = db.LastInsertRowId();
            Touch(db, parent);
            created = true;
        }
        call.transaction->Commit();
        *result = NewHandle(call.key.db, id);
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    if (!platform::LookupHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
    CloseHandle(reinterpret_cast<HANDLE>(key));
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    return WithKey(key, nullptr, Access::LockOnly, [&](KeyCall& call) -> LONG {
        // A checkpoint that readers hold back is finished by a later one.
        call.key.db->Execute("PRAGMA wal_checkpoint(PASSIVE)");
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    std::string bytes;
    DWORD valueType = REG_NONE;
    const LONG error = WithKey(key, nullptr, Access::OneStatement, [&](KeyCall& call) -> LONG {
        // No row for a deleted key; a value that is not there has none of
        // its columns.
        Statement select(*call.key.db,
                         "SELECT v.id, v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND "
                         "v.folded = ?2 WHERE k.id = ?1");
        select.Bind(1, call.key.id).Bind(2, FoldedBytes(NameOf(valueName)));
        if (!select.Step()) return ERROR_KEY_DELETED;
        if (select.IsNull(0)) return ERROR_FILE_NOT_FOUND;
        valueType = static_cast<DWORD>(select.Int(1));
        bytes = select.Bytes(2);
        return ERROR_SUCCESS;
    });
    if (error) return error;
    if (type) *type = valueType;
    return CopyData(bytes, data, dataSize);
}

LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD dataSize) {
    if (!data && dataSize) return ERROR_INVALID_PARAMETER;
    // A value is at most 2 GiB less a byte, the largest blob the store keeps.
    if (dataSize > static_cast<DWORD>(INT_MAX)) return ERROR_INVALID_PARAMETER;
    const std::u16string_view name = NameOf(valueName);
    return WithKey(key, nullptr, Access::Write, [&](KeyCall& call) -> LONG {
        Database& db = *call.key.db;
        // A value rewritten as it was is no change for the value log.
        Statement upsert(db,
                         "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                         "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data "
                         "WHERE type IS NOT excluded.type OR data IS NOT excluded.data");
        const std::string folded = FoldedBytes(name);
        const std::string stored = StoredData(type, data, dataSize);
        upsert.Bind(1, call.key.id)
            .Bind(2, LittleEndianBytes(name))
            .Bind(3, folded)
            .Bind(4, static_cast<int64_t>(type))
            .Bind(5, stored)
            .Run();
        const bool changed = db.Changes() > 0;
        Touch(db, call.key.id);
        if (changed) LogValueChange(db, call.key.id, folded, &stored, type);
        call.transaction->Commit();
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValue(HKEY key, LPCWSTR valueName) {
    return WithKey(key, nullptr, Access::Write, [&](KeyCall& call) -> LONG {
        Database& db = *call.key.db;
        const std::string folded = FoldedBytes(NameOf(valueName));
        Statement remove(db, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
        remove.Bind(1, call.key.id).Bind(2, folded).Run();
        if (db.Changes() == 0) return ERROR_FILE_NOT_FOUND;
        Touch(db, call.key.id);
        LogValueChange(db, call.key.id, folded, nullptr, REG_NONE);
        call.transaction->Commit();
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKey(HKEY key, LPCWSTR subKey) {
    return WithKey(key, subKey, Access::Write, [&](KeyCall& call) -> LONG {
        Database& db = *call.key.db;
        int64_t id = call.key.id;
        for (std::u16string_view part : call.path) {
            id = FindChild(db, id, part);
            if (!id) return ERROR_FILE_NOT_FOUND;
        }
        if (id <= kLastRootId) return ERROR_ACCESS_DENIED;
        const int64_t parent = ParentOf(db, id);
        // The tree is walked a key at a time, as Touch walks up: its
        // statements each touch the rows of one key. A key is reached only
        // from its one parent, so the walk can reach a key twice only by
        // reaching the key it started from, whose parent is then below it:
        // a loop of a damaged file, which would have the walk go round it
        // for ever.
        std::vector<int64_t> tree{id};
        for (size_t next = 0; next < tree.size(); ++next) {
            Statement children(db, "SELECT id FROM keys WHERE parent = ?1");
            children.Bind(1, tree[next]);
            while (children.Step()) {
                if (children.Int(0) == id) Damaged();
                tree.push_back(children.Int(0));
            }
        }
        for (const int64_t owner : tree) {
            std::vector<std::string> removed;
            {
                Statement list(db, "SELECT folded FROM vals WHERE key = ?1");
                list.Bind(1, owner);
                while (list.Step()) removed.push_back(list.Bytes(0));
            }
            for (const std::string& folded : removed) LogValueChange(db, owner, folded, nullptr, REG_NONE);
            Statement(db, "DELETE FROM vals WHERE key = ?1").Bind(1, owner).Run();
            Statement(db, "DELETE FROM keys WHERE id = ?1").Bind(1, owner).Run();
        }
        Touch(db, parent);
        call.transaction->Commit();
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPWSTR keyClass,
                  LPDWORD classLength, PFILETIME lastWriteTime) {
    std::u16string found;
    int64_t written = 0;
    const LONG error = WithKey(key, nullptr, Access::Read, [&](KeyCall& call) -> LONG {
        Statement select(
            *call.key.db,
            "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
        if (!select.Bind(1, call.key.id).Bind(2, static_cast<int64_t>(index)).Step())
            return ERROR_NO_MORE_ITEMS;
        found = FromLittleEndian(select.Bytes(0));
        written = select.Int(1);
        return ERROR_SUCCESS;
    });
    if (error) return error;
    if (const LONG copied = CopyName(found, name, nameLength)) return copied;
    if (keyClass && classLength && *classLength) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    if (lastWriteTime) *lastWriteTime = ToFileTime(written);
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD reserved,
                  LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (data && !dataSize) return ERROR_INVALID_PARAMETER;
    std::u16string found;
    std::string bytes;
    DWORD valueType = REG_NONE;
    const LONG error = WithKey(key, nullptr, Access::Read, [&](KeyCall& call) -> LONG {
        Statement select(*call.key.db,
                         "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
        if (!select.Bind(1, call.key.id).Bind(2, static_cast<int64_t>(index)).Step())
            return ERROR_NO_MORE_ITEMS;
        found = FromLittleEndian(select.Bytes(0));
        valueType = static_cast<DWORD>(select.Int(1));
        bytes = select.Bytes(2);
        return ERROR_SUCCESS;
    });
    if (error) return error;
    if (const LONG copied = CopyName(found, valueName, valueNameLength)) return copied;
    if (type) *type = valueType;
    return CopyData(bytes, data, dataSize);
}

LONG RegQueryInfoKey(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                     LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                     LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                     PFILETIME lastWriteTime) {
    return WithKey(key, nullptr, Access::Read, [&](KeyCall& call) -> LONG {
        Database& db = *call.key.db;
        Statement own(db, "SELECT written FROM keys WHERE id = ?1");
        if (!own.Bind(1, call.key.id).Step()) return ERROR_KEY_DELETED;
        Statement keys(db, "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?1");
        keys.Bind(1, call.key.id).Step();
        Statement vals(db,
                       "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
                       "FROM vals WHERE key = ?1");
        vals.Bind(1, call.key.id).Step();
        if (keyClass && classLength && *classLength) keyClass[0] = 0;
        if (classLength) *classLength = 0;
        if (subKeys) *subKeys = static_cast<DWORD>(keys.Int(0));
        if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(keys.Int(1) / 2);
        if (maxClassLength) *maxClassLength = 0;
        if (values) *values = static_cast<DWORD>(vals.Int(0));
        if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(vals.Int(1) / 2);
        if (maxValueLength) *maxValueLength = static_cast<DWORD>(vals.Int(2));
        if (securityDescriptor) *securityDescriptor = 0;
        if (lastWriteTime) *lastWriteTime = ToFileTime(own.Int(0));
        return ERROR_SUCCESS;
    });
}

namespace platform {

StoreChangeSignal RegistryChangeSignal() {
    auto db = CurrentDatabase();
    return db ? db->Signal() : StoreChangeSignal();
}

uint64_t RegistryChangeSequence() {
    auto db = CurrentDatabase();
    if (!db) return 0;
    uint64_t sequence = 0;
    Guarded([&]() -> LONG {
        std::lock_guard<std::mutex> lock(db->Mutex());
        sequence = static_cast<uint64_t>(RegistrySequence(*db));
        return ERROR_SUCCESS;
    });
    return sequence;
}

bool RegistryKeyChangeSequence(HKEY key, bool subtree, uint64_t& sequence) {
    return WithKey(key, nullptr, Access::LockOnly, [&](KeyCall& call) -> LONG {
               Statement select(*call.key.db, "SELECT seq, tree_seq FROM keys WHERE id = ?1");
               if (!select.Bind(1, call.key.id).Step()) return ERROR_KEY_DELETED;
               sequence = static_cast<uint64_t>(select.Int(subtree ? 1 : 0));
               return ERROR_SUCCESS;
           }) == ERROR_SUCCESS;
}

bool RegistryAddressOf(HKEY root, LPCWSTR subKey, LPCWSTR valueName, RegistryValueAddress& address) {
    return WithKey(root, subKey, Access::Read, [&](KeyCall& call) -> LONG {
               const Database::KeyPlace place = PlaceOf(*call.key.db, call.key.id);
               address.root = place.root;
               address.key = place.path;
               for (std::u16string_view part : call.path) {
                   if (!address.key.empty()) address.key += FoldedBytes(u"\\");
                   address.key += FoldedBytes(part);
               }
               address.name = FoldedBytes(NameOf(valueName));
               return ERROR_SUCCESS;
           }) == ERROR_SUCCESS;
}

uint64_t RegistryValueLogPosition() {
    auto db = CurrentDatabase();
    if (!db) return 0;
    uint64_t position = 0;
    Guarded([&]() -> LONG {
        std::lock_guard<std::mutex> lock(db->Mutex());
        Statement select(*db, "SELECT coalesce(max(id), 0) FROM value_log");
        if (select.Step()) position = static_cast<uint64_t>(select.Int(0));
        return ERROR_SUCCESS;
    });
    return position;
}

bool RegistryValueChangesAfter(uint64_t position, size_t limit, std::vector<RegistryValueChange>& changes) {
    auto db = CurrentDatabase();
    if (!db) return false;
    std::vector<RegistryValueChange> read;
    const LONG error = Guarded([&]() -> LONG {
        std::lock_guard<std::mutex> lock(db->Mutex());
        Transaction transaction(*db, false);
        // The change right after `position` is gone when the oldest kept is
        // later; compared without adding to `position`, which may be the
        // largest position there is.
        Statement oldest(*db, "SELECT min(id) FROM value_log");
        if (oldest.Step() && oldest.Int(0) > 0 && static_cast<uint64_t>(oldest.Int(0)) - 1 > position)
            return ERROR_NO_MORE_ITEMS;
        Statement select(*db,
                         "SELECT id, root, key, folded, type, data FROM value_log WHERE id > ?1 ORDER BY id "
                         "LIMIT ?2");
        // No change lies past the largest position there is.
        const auto after = static_cast<int64_t>(std::min<uint64_t>(position, std::numeric_limits<int64_t>::max()));
        select.Bind(1, after).Bind(2, static_cast<int64_t>(limit));
        while (select.Step()) {
            RegistryValueChange change;
            change.position = static_cast<uint64_t>(select.Int(0));
            change.address.root = select.Int(1);
            change.address.key = select.Bytes(2);
            change.address.name = select.Bytes(3);
            change.deleted = select.IsNull(4);
            change.type = static_cast<DWORD>(select.Int(4));
            change.data = select.Bytes(5);
            read.push_back(std::move(change));
        }
        return ERROR_SUCCESS;
    });
    if (error) return false;
    for (auto& change : read) changes.push_back(std::move(change));
    return true;
}

}  // namespace platform
