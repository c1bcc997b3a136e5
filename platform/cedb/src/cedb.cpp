#include "platform/cedb.h"

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/case_fold.h"
#include "platform/store_changes.h"
#include "platform/store_file.h"
#include "platform/utf.h"

namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;
// Changes kept for the notifications of other processes.
constexpr int64_t kChangeLogLength = 4096;
// The log is cut back to that length once every so many changes, not at
// every write: a write then changes one page of the log, not two.
constexpr int64_t kChangeLogCut = 64;

// Every object (database or record) takes its id from `objects`; a database's
// row has db 0. A database's properties live in its own table d<oid>, one row
// per property, with texts as UTF-16BE so that byte order is code-unit order.
// `counts` holds each database's number of records, so that counting costs no
// walk over them.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS objects(oid INTEGER PRIMARY KEY AUTOINCREMENT, db INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS objects_db ON objects(db);
CREATE TABLE IF NOT EXISTS counts(db INTEGER PRIMARY KEY, records INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS databases(
    oid INTEGER PRIMARY KEY,
    name BLOB NOT NULL,
    folded BLOB NOT NULL UNIQUE,
    type INTEGER NOT NULL,
    sorts BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS changes(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    db INTEGER NOT NULL,
    oid INTEGER NOT NULL,
    kind INTEGER NOT NULL);
)sql";

// Volumes written before records were counted get their counts when mounted.
constexpr const char* kCountRecords = R"sql(
INSERT INTO counts(db, records)
    SELECT oid, (SELECT count(*) FROM objects o WHERE o.db = databases.oid) FROM databases
    WHERE oid NOT IN (SELECT db FROM counts);
)sql";

struct Failure {
    DWORD error;
};

// The error of a failed write: no room for the volume to grow as
// ERROR_DISK_FULL, anything else as `otherwise`.
DWORD WriteError(sqlite3* db, int result, DWORD otherwise) {
    return platform::IsOutOfRoom(db, result) ? static_cast<DWORD>(ERROR_DISK_FULL) : otherwise;
}

// Puts the text's units into bytes as UTF-16BE, reusing their storage.
void ToBigEndian(const char16_t* text, size_t length, std::string& bytes) {
    bytes.resize(length * 2);
    for (size_t i = 0; i < length; ++i) {
        bytes[2 * i] = static_cast<char>(text[i] >> 8);
        bytes[2 * i + 1] = static_cast<char>(text[i] & 0xff);
    }
}

std::string BigEndian(const char16_t* text, size_t length) {
    std::string bytes;
    ToBigEndian(text, length, bytes);
    return bytes;
}

// Writes the text's units and a terminator to out.
void FromBigEndian(const void* data, size_t bytes, char16_t* out) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes / 2; ++i) out[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
    out[bytes / 2] = u'\0';
}

bool IsKnownType(WORD type) {
    switch (type) {
        case CEVT_I2:
        case CEVT_I4:
        case CEVT_R8:
        case CEVT_BOOL:
        case CEVT_UI2:
        case CEVT_UI4:
        case CEVT_LPWSTR:
        case CEVT_FILETIME:
        case CEVT_BLOB:
            return true;
        default:
            return false;
    }
}

bool ValidSortOrder(const SORTORDERSPECEX& sort) {
    if (sort.wVersion != SORTORDERSPECEX_VERSION || sort.wNumProps < 1 || sort.wNumProps > CEDB_MAXSORTPROP ||
        (sort.wKeyFlags & ~CEDB_SORT_UNIQUE) != 0)
        return false;
    for (WORD i = 0; i < sort.wNumProps; ++i) {
        if (!IsKnownType(TypeFromPropID(sort.rgPropID[i])) ||
            (sort.rgdwFlags[i] & ~CEDB_SORT_DESCENDING) != 0)
            return false;
    }
    return true;
}

class Volume;

// What a connection has seen of the volume: the commits of other connections
// (SQLite's data_version), its own writes and roll-backs, and which
// connection it is. What was read through the connection while this stayed
// the same is what reading again gives.
struct VolumeVersion {
    int64_t data = -1;
    uint64_t local = 0;
    uint64_t connection = 0;
    bool operator==(const VolumeVersion&) const = default;
};

// Which records of a database lack a key: their ids, ascending, as they
// were at the change `seq` of the volume's log (-1: not found yet) and at
// the volume's `version`.
struct KeylessRecords {
    std::vector<CEOID> records;
    int64_t seq = -1;
    VolumeVersion version;
};

class Statement {
public:
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~Statement() {
        if (!m_statement) return;
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    Statement(Statement&& other) noexcept : m_statement(other.m_statement) { other.m_statement = nullptr; }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, int64_t value) {
        Check(sqlite3_bind_int64(m_statement, index, value));
        return *this;
    }
    Statement& BindDouble(int index, double value) {
        Check(sqlite3_bind_double(m_statement, index, value));
        return *this;
    }
    Statement& BindBlob(int index, const std::string& bytes) {
        static const char kEmpty = 0;  // a zero-length blob needs a non-null pointer
        Check(sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                                  SQLITE_TRANSIENT));
        return *this;
    }
    Statement& BindNull(int index) {
        Check(sqlite3_bind_null(m_statement, index));
        return *this;
    }
    bool Step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        throw Failure{WriteError(sqlite3_db_handle(m_statement), result, ERROR_INVALID_DATA)};
    }
    void Run() {
        while (Step()) {
        }
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    sqlite3_stmt* Get() const { return m_statement; }

private:
    static void Check(int result) {
        if (result != SQLITE_OK) throw Failure{ERROR_INVALID_PARAMETER};
    }
    sqlite3_stmt* m_statement;
};

// A property's value as stored: an integer, a real, or bytes (a text in
// UTF-16BE or a blob).
struct StoredValue {
    int kind = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;
};

// Puts the value as stored into `stored`, reusing its storage.
void StoreFrom(const CEPROPVAL& value, StoredValue& stored) {
    stored.kind = SQLITE_INTEGER;
    stored.integer = 0;
    stored.real = 0;
    stored.bytes.clear();
    switch (TypeFromPropID(value.propid)) {
        case CEVT_I2:
            stored.integer = value.val.iVal;
            break;
        case CEVT_UI2:
            stored.integer = value.val.uiVal;
            break;
        case CEVT_I4:
            stored.integer = value.val.lVal;
            break;
        case CEVT_UI4:
            stored.integer = value.val.ulVal;
            break;
        case CEVT_BOOL:
            stored.integer = value.val.boolVal;
            break;
        case CEVT_FILETIME:
            stored.integer =
                static_cast<int64_t>((static_cast<uint64_t>(value.val.filetime.dwHighDateTime) << 32) |
                                     value.val.filetime.dwLowDateTime);
            break;
        case CEVT_R8:
            stored.kind = SQLITE_FLOAT;
            stored.real = value.val.dblVal;
            break;
        case CEVT_LPWSTR:
            if (!value.val.lpwstr) throw Failure{ERROR_INVALID_PARAMETER};
            stored.kind = SQLITE_BLOB;
            ToBigEndian(value.val.lpwstr, platform::U16Length(value.val.lpwstr), stored.bytes);
            break;
        case CEVT_BLOB:
            if (value.val.blob.dwCount && !value.val.blob.lpb) throw Failure{ERROR_INVALID_PARAMETER};
            stored.kind = SQLITE_BLOB;
            stored.bytes.assign(reinterpret_cast<const char*>(value.val.blob.lpb), value.val.blob.dwCount);
            break;
        default:
            throw Failure{ERROR_INVALID_PARAMETER};
    }
}

StoredValue StoredFrom(const CEPROPVAL& value) {
    StoredValue stored;
    StoreFrom(value, stored);
    return stored;
}

void BindStored(Statement& statement, int index, const StoredValue& value) {
    switch (value.kind) {
        case SQLITE_INTEGER:
            statement.Bind(index, value.integer);
            break;
        case SQLITE_FLOAT:
            statement.BindDouble(index, value.real);
            break;
        case SQLITE_BLOB:
            statement.BindBlob(index, value.bytes);
            break;
        default:
            statement.BindNull(index);
    }
}

// Reads the column into value, reusing its storage.
void ReadColumn(sqlite3_stmt* statement, int column, StoredValue& value) {
    value.kind = sqlite3_column_type(statement, column);
    if (value.kind == SQLITE_INTEGER) value.integer = sqlite3_column_int64(statement, column);
    if (value.kind == SQLITE_FLOAT) value.real = sqlite3_column_double(statement, column);
    if (value.kind == SQLITE_BLOB || value.kind == SQLITE_TEXT) {
        const void* data = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        if (data)
            value.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        else
            value.bytes.clear();
        value.kind = SQLITE_BLOB;
    }
}

StoredValue ColumnValue(sqlite3_stmt* statement, int column) {
    StoredValue value;
    ReadColumn(statement, column, value);
    return value;
}

std::string TableOf(CEOID database) {
    return "d" + std::to_string(database);
}

// Every database also keeps each record whole in r<oid>, one row per record
// (one with no properties too) holding them all: reading many records costs
// a row each there, not a seek per property in d<oid>, whose rows and value
// index still give the seeks and the sort orders. Every write of d<oid> and
// `objects` writes the record's row in the same transaction.
std::string RecordTableOf(CEOID database) {
    return "r" + std::to_string(database);
}

// A record's row holds its properties by id, each as its id (4 bytes), its
// value's SQLite kind (1 byte) and then an integer or a real in 8 bytes, or
// bytes as their size (4 bytes) and the bytes: the values exactly as the
// property rows store them. A null value (a NaN written, which SQLite stores
// as null) takes no bytes. Ids ascend, each once, as the property rows'
// primary key gives them.
void AppendRecordProperty(std::string& out, CEPROPID id, sqlite3_stmt* statement, int column) {
    int kind = sqlite3_column_type(statement, column);
    if (kind == SQLITE_TEXT) kind = SQLITE_BLOB;
    const auto id32 = static_cast<uint32_t>(id);
    out.append(reinterpret_cast<const char*>(&id32), 4);
    out.push_back(static_cast<char>(kind));
    if (kind == SQLITE_INTEGER) {
        const int64_t integer = sqlite3_column_int64(statement, column);
        out.append(reinterpret_cast<const char*>(&integer), 8);
    } else if (kind == SQLITE_FLOAT) {
        const double real = sqlite3_column_double(statement, column);
        out.append(reinterpret_cast<const char*>(&real), 8);
    } else if (kind == SQLITE_BLOB) {
        const void* data = sqlite3_column_blob(statement, column);
        const auto size = static_cast<uint32_t>(sqlite3_column_bytes(statement, column));
        out.append(reinterpret_cast<const char*>(&size), 4);
        if (size) out.append(static_cast<const char*>(data), size);
    }
}

// The same for a value as it is written, before SQLite stores it: what it
// stores for it (a NaN as null) is what the property row gives back.
void AppendStoredProperty(std::string& out, CEPROPID id, const StoredValue& value) {
    const int kind = value.kind == SQLITE_FLOAT && std::isnan(value.real) ? SQLITE_NULL : value.kind;
    const auto id32 = static_cast<uint32_t>(id);
    out.append(reinterpret_cast<const char*>(&id32), 4);
    out.push_back(static_cast<char>(kind));
    if (kind == SQLITE_INTEGER) {
        out.append(reinterpret_cast<const char*>(&value.integer), 8);
    } else if (kind == SQLITE_FLOAT) {
        out.append(reinterpret_cast<const char*>(&value.real), 8);
    } else if (kind == SQLITE_BLOB) {
        const auto size = static_cast<uint32_t>(value.bytes.size());
        out.append(reinterpret_cast<const char*>(&size), 4);
        out.append(value.bytes);
    }
}

// Writes the row of a record of the database from its property rows; the
// number of its properties.
size_t WriteRecordRow(Volume& volume, CEOID database, CEOID record);

// Gives each database of a volume written before records were kept whole
// its table of records, filled from its property rows.
bool AddRecordTables(Volume& volume);

// Every connection's own number, never given twice in a process.
uint64_t NewConnectionSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// One connection of this process to a volume file, used under its lock: the
// mounted volume's own (by the callers' threads and the notifier), or a
// session's, made for its transactions so that what they write stays theirs
// until they commit.
class Volume {
public:
    Volume(std::string hostPath, DWORD id)
        : m_hostPath(std::move(hostPath)), m_id(id), m_signal(m_hostPath), m_serial(NewConnectionSerial()) {}
    ~Volume() {
        for (auto& entry : m_statements) sqlite3_finalize(entry.second);
        sqlite3_close_v2(m_db);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // The error of a store file's open; `other` for a failure that is
    // neither damage nor a missing file.
    static DWORD OpenError(platform::StoreFileOpen result, DWORD other) {
        switch (result) {
            case platform::StoreFileOpen::Opened:
                return ERROR_SUCCESS;
            case platform::StoreFileOpen::Damaged:
                return ERROR_BAD_FORMAT;
            case platform::StoreFileOpen::Missing:
                return ERROR_FILE_NOT_FOUND;
            default:
                return other;
        }
    }

    DWORD Open(DWORD creation) {
        struct stat st {};
        const bool exists = stat(m_hostPath.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
        if (!exists && (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING))
            return ERROR_FILE_NOT_FOUND;
        if (exists && creation == CREATE_NEW) return ERROR_FILE_EXISTS;
        if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
        // An empty file is a volume whose data is lost: it is made anew only
        // when the caller asks for the volume to be emptied anyway.
        const bool replace = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
        const bool emptied = exists && S_ISREG(st.st_mode) && st.st_size == 0;
        if (emptied && replace && unlink(m_hostPath.c_str()) != 0) return ERROR_ACCESS_DENIED;
        const bool make = !exists || (emptied && replace);
        const DWORD opened = OpenError(
            platform::OpenStoreFile(m_hostPath, kBusyTimeoutMilliseconds, make ? kSchema : nullptr, &m_db),
            exists ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        if (opened != ERROR_SUCCESS) return opened;
        sqlite3_busy_timeout(m_db, kBusyTimeoutMilliseconds);
        if (!ExecuteWhenFree("PRAGMA journal_mode=WAL"))
            return exists ? ERROR_BAD_FORMAT : ERROR_ACCESS_DENIED;
        if (!Execute("PRAGMA synchronous=NORMAL")) return ERROR_BAD_FORMAT;
        // A volume with nothing to make or bring up to date is mounted
        // without the write lock: a mount need not wait for another
        // process's transaction to end.
        if (!make && !replace && UpToDate()) return ERROR_SUCCESS;
        if (!ExecuteWhenFree("BEGIN IMMEDIATE")) return ERROR_BAD_FORMAT;
        bool ok = Execute(kSchema);
        if (ok && exists && (creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING)) ok = EmptyAll();
        if (ok) ok = Execute(kCountRecords);
        if (ok) ok = AddRecordTables(*this);
        if (!ok) {
            Execute("ROLLBACK");
            return ERROR_BAD_FORMAT;
        }
        return Execute("COMMIT") ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_BAD_FORMAT);
    }

    // Opens a further connection to the mounted volume's file, which the
    // mount has made whole: a session's.
    DWORD OpenAnother() {
        const DWORD opened =
            OpenError(platform::OpenStoreFile(m_hostPath, kBusyTimeoutMilliseconds, nullptr, &m_db),
                      ERROR_ACCESS_DENIED);
        if (opened != ERROR_SUCCESS) return opened;
        sqlite3_busy_timeout(m_db, kBusyTimeoutMilliseconds);
        // Each write of a transaction keeps what it changes until it is done,
        // to undo it alone: in memory, where a temporary file that it
        // outgrows would be written again for every write. A transaction
        // keeps the pages it changes in memory until it commits (a list of
        // thousands of records changes thousands of pages), rather than write
        // them out early and read them back; between transactions they stay
        // for the next one.
        return Execute("PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-8192")
                   ? static_cast<DWORD>(ERROR_SUCCESS)
                   : static_cast<DWORD>(ERROR_BAD_FORMAT);
    }

    // A transaction over many writes, which stay this connection's until it
    // commits: it takes the volume's write lock as any write does (waiting
    // for other writers as long as a write waits) and holds it to its end.
    // The writes in it are its parts: each undone alone when it fails.
    DWORD Begin() {
        if (const int result = Result("BEGIN IMMEDIATE"); result != SQLITE_OK)
            return WriteError(m_db, result, ERROR_ACCESS_DENIED);
        m_inTransaction = true;
        m_transactionData = -1;
        m_transactionChanges = 0;
        m_lostError = 0;
        return ERROR_SUCCESS;
    }
    bool InTransaction() const { return m_inTransaction; }
    // Ends the transaction: a commit makes its writes every reader's at once
    // and only then tells the watchers; a roll-back leaves nothing of them
    // and tells nobody. A commit that fails leaves nothing either; its error.
    DWORD End(bool commit) {
        m_inTransaction = false;
        m_transactionData = -1;
        DWORD error = ERROR_SUCCESS;
        if (m_lostError) {
            if (commit) error = m_lostError;
        } else if (commit) {
            try {
                FlushCounts();
                if (const int result = Result("COMMIT"); result != SQLITE_OK)
                    error = WriteError(m_db, result, ERROR_ACCESS_DENIED);
            } catch (const Failure& failure) {
                error = failure.error;
            }
        } else {
            Execute("ROLLBACK");
        }
        if (!sqlite3_get_autocommit(m_db)) Execute("ROLLBACK");
        m_lostError = 0;
        if (commit && !error) {
            if (m_transactionChanges) m_signal.Raise();
            return ERROR_SUCCESS;
        }
        // What was read of the writes rolled back is forgotten.
        Undone();
        return error;
    }
    // SQLite gave up the whole transaction when a write in it failed (as it
    // does where the disk is full): what follows fails with its error, and
    // the transaction's end leaves nothing.
    void LoseTransaction(DWORD error) {
        m_lostError = error ? error : static_cast<DWORD>(ERROR_INVALID_DATA);
        Undone();
    }
    DWORD LostError() const { return m_lostError; }

    std::mutex& Mutex() { return m_mutex; }
    const std::string& HostPath() const { return m_hostPath; }
    DWORD Id() const { return m_id; }
    // Raised after every committed write, for watchers in any process.
    const platform::StoreChangeSignal& Signal() const { return m_signal; }
    int& MountCount() { return m_mounts; }
    bool Mounted() const { return m_mounted; }
    void SetMounted(bool mounted) { m_mounted = mounted; }
    uint64_t Serial() const { return m_serial; }

    bool Execute(const char* sql) { return Result(sql) == SQLITE_OK; }
    int Result(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    sqlite3* Handle() const { return m_db; }

    Statement Prepare(const std::string& sql) {
        auto it = m_statements.find(sql);
        if (it == m_statements.end()) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
                SQLITE_OK)
                throw Failure{ERROR_INVALID_HANDLE};  // a database another process deleted
            it = m_statements.emplace(sql, statement).first;
        }
        return Statement(it->second);
    }

    // Drops the statements of a database that is gone, and what is known
    // of its records.
    void ForgetStatements() {
        for (auto& entry : m_statements) sqlite3_finalize(entry.second);
        m_statements.clear();
        ++m_statementsMade;
        m_keyless.clear();
        if (m_spare) {
            std::lock_guard<std::mutex> lock(m_spare->Mutex());
            m_spare->ForgetStatements();
        }
    }

    // A session's connection that its session is done with, kept for the
    // next session with the pages it has read (one at most), as long as the
    // volume is mounted. Under the lock.
    void KeepSpare(std::shared_ptr<Volume> connection) {
        if (!m_spare && m_mounted) m_spare = std::move(connection);
    }
    std::shared_ptr<Volume> TakeSpare() { return std::move(m_spare); }
    // Changes whenever the prepared statements are dropped: a statement kept
    // from Prepare stays valid while this stays the same.
    uint64_t StatementsMade() const { return m_statementsMade; }

    // What changes a snapshot of record order: commits of other connections
    // (data_version) and this connection's own writes and roll-backs.
    VolumeVersion Version() {
        // No other connection commits while a transaction holds the write
        // lock: what it read first stays.
        if (!m_inTransaction || m_transactionData < 0) {
            Statement statement = Prepare("PRAGMA data_version");
            statement.Step();
            m_transactionData = m_inTransaction ? statement.Int(0) : -1;
            return {statement.Int(0), m_localWrites, m_serial};
        }
        return {m_transactionData, m_localWrites, m_serial};
    }
    void CountWrite() { ++m_localWrites; }

    // What every handle of this process knows of the records of the
    // database without the key.
    KeylessRecords& Keyless(CEOID database, CEPROPID key) { return m_keyless[{database, key}]; }

    // Moves the database's count of records; within a transaction once,
    // when it commits or the count is read (FlushCounts).
    void AddRecords(CEOID database, int64_t records) {
        if (m_inTransaction)
            m_pendingCounts[database] += records;
        else
            Prepare("UPDATE counts SET records = records + ?2 WHERE db = ?1")
                .Bind(1, database)
                .Bind(2, records)
                .Run();
    }
    void FlushCounts() {
        for (const auto& [database, records] : m_pendingCounts) {
            if (records)
                Prepare("UPDATE counts SET records = records + ?2 WHERE db = ?1")
                    .Bind(1, database)
                    .Bind(2, records)
                    .Run();
        }
        m_pendingCounts.clear();
    }
    // The database has no records left.
    void ClearCount(CEOID database) {
        m_pendingCounts.erase(database);
        Prepare("UPDATE counts SET records = 0 WHERE db = ?1").Bind(1, database).Run();
    }

    // Logs a change for the watchers. The log keeps the last changes (at
    // least kChangeLogLength); a transaction keeps all of its own, which its
    // watchers are told of together once it commits, and the writes after it
    // shorten the log again.
    void LogChange(CEOID database, CEOID object, UINT kind) {
        Statement insert = Prepare("INSERT INTO changes(db, oid, kind) VALUES(?1, ?2, ?3)");
        insert.Bind(1, database).Bind(2, object).Bind(3, kind).Run();
        if (m_inTransaction) {
            ++m_transactionChanges;
        } else if (const int64_t last = sqlite3_last_insert_rowid(m_db); last % kChangeLogCut == 0) {
            Prepare("DELETE FROM changes WHERE seq <= ?1").Bind(1, last - kChangeLogLength).Run();
        }
        CountWrite();
    }
    // Logs the deletion of every record of the database, in the order of
    // their ids. The log keeps them all however many they are, as a
    // transaction keeps its own.
    void LogEveryDeletion(CEOID database) {
        Prepare(
            "INSERT INTO changes(db, oid, kind) SELECT ?1, oid, ?2 FROM objects WHERE db = ?1 ORDER BY oid")
            .Bind(1, database)
            .Bind(2, DB_CEOID_RECORD_DELETED)
            .Run();
        const int64_t logged = sqlite3_changes(m_db);
        if (m_inTransaction) {
            m_transactionChanges += static_cast<uint64_t>(logged);
        } else if (logged) {
            const int64_t last = sqlite3_last_insert_rowid(m_db);
            Prepare("DELETE FROM changes WHERE seq <= ?1")
                .Bind(1, std::min(last - kChangeLogLength, last - logged))
                .Run();
        }
        CountWrite();
    }

private:
    // Writes were undone: every snapshot and every set of records without
    // a key read since is out of date.
    void Undone() {
        CountWrite();
        m_keyless.clear();
        m_pendingCounts.clear();
    }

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

    // Whether the file has the whole schema, a count of the records of every
    // database and every database's table of records.
    bool UpToDate() {
        constexpr const char* kUpToDate = R"sql(
SELECT (SELECT count(*) FROM sqlite_master
            WHERE (type = 'table' AND name IN ('objects', 'counts', 'databases', 'changes'))
               OR (type = 'index' AND name = 'objects_db')) = 5
   AND NOT EXISTS (SELECT 1 FROM databases
                   WHERE oid NOT IN (SELECT db FROM counts)
                      OR NOT EXISTS (SELECT 1 FROM sqlite_master
                                     WHERE type = 'table' AND name = 'r' || databases.oid))
)sql";
        sqlite3_stmt* select = nullptr;
        const bool answered = sqlite3_prepare_v2(m_db, kUpToDate, -1, &select, nullptr) == SQLITE_OK &&
                              sqlite3_step(select) == SQLITE_ROW;
        const bool upToDate = answered && sqlite3_column_int(select, 0) != 0;
        sqlite3_finalize(select);
        return upToDate;
    }

    bool EmptyAll() {
        std::vector<int64_t> databases;
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT oid FROM databases", -1, &select, nullptr) != SQLITE_OK)
            return false;
        while (sqlite3_step(select) == SQLITE_ROW) databases.push_back(sqlite3_column_int64(select, 0));
        sqlite3_finalize(select);
        for (int64_t database : databases) {
            const auto oid = static_cast<CEOID>(database);
            if (!Execute(
                    ("DROP TABLE IF EXISTS " + TableOf(oid) + "; DROP TABLE IF EXISTS " + RecordTableOf(oid))
                        .c_str()))
                return false;
        }
        return Execute(
            "DELETE FROM databases; DELETE FROM objects; DELETE FROM changes; DELETE FROM counts;");
    }

    const std::string m_hostPath;
    const DWORD m_id;
    const platform::StoreChangeSignal m_signal;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::map<std::pair<CEOID, CEPROPID>, KeylessRecords> m_keyless;
    uint64_t m_localWrites = 0;
    uint64_t m_statementsMade = 0;
    const uint64_t m_serial;
    std::shared_ptr<Volume> m_spare;
    int m_mounts = 0;
    // Read by the handles of sessions under their own connections' locks.
    std::atomic<bool> m_mounted{false};
    bool m_inTransaction = false;
    // The commits of other connections a transaction saw (-1: not read yet).
    int64_t m_transactionData = -1;
    uint64_t m_transactionChanges = 0;
    // The counts of records a transaction has moved, by database.
    std::map<CEOID, int64_t> m_pendingCounts;
    // Not 0 once SQLite gave the transaction up: the error it failed with.
    DWORD m_lostError = 0;
};

// The volumes this process has mounted, by identifier and by host file.
struct Mounts {
    std::mutex mutex;
    std::map<DWORD, std::shared_ptr<Volume>> byId;
    DWORD nextId = 1;
};

Mounts& TheMounts() {
    static Mounts* mounts = new Mounts;  // outlives static destructors
    return *mounts;
}

std::shared_ptr<Volume> MountedVolume(const CEGUID* guid) {
    if (!guid) return nullptr;
    Mounts& mounts = TheMounts();
    std::lock_guard<std::mutex> lock(mounts.mutex);
    auto it = mounts.byId.find(guid->Data1);
    return it == mounts.byId.end() ? nullptr : it->second;
}

// One write: a transaction of its own, or a part of a session's
// transaction. A part is undone alone when it fails, under a savepoint of
// its own; a write whose checks all come before its first change needs none,
// and takes none (it would cost as much as the write): a failure before its
// first change leaves nothing to undo, and one after it, which only the store
// itself causes (a full disk), gives the whole transaction up.
class Transaction {
public:
    enum Checks { kCheckedAnywhere, kCheckedFirst };

    explicit Transaction(Volume& volume, Checks checks = kCheckedAnywhere)
        : m_volume(volume),
          m_part(volume.InTransaction()),
          m_savepoint(m_part && checks == kCheckedAnywhere) {
        if (m_part) {
            if (m_volume.LostError()) throw Failure{m_volume.LostError()};
            if (m_savepoint) m_volume.Prepare("SAVEPOINT part").Run();
            return;
        }
        if (const int result = m_volume.Result("BEGIN IMMEDIATE"); result != SQLITE_OK)
            throw Failure{WriteError(m_volume.Handle(), result, ERROR_ACCESS_DENIED)};
    }
    ~Transaction() {
        if (m_done) return;
        if (!m_part) {
            m_volume.Execute("ROLLBACK");
            return;
        }
        sqlite3* db = m_volume.Handle();
        const DWORD error = WriteError(db, sqlite3_extended_errcode(db), ERROR_INVALID_DATA);
        if (sqlite3_get_autocommit(db)) {
            m_volume.LoseTransaction(error);
        } else if (m_savepoint) {
            m_volume.Execute("ROLLBACK TO part; RELEASE part");
        } else if (m_changed) {
            m_volume.Execute("ROLLBACK");
            m_volume.LoseTransaction(error);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // A write checked first has made its first change.
    void Changing() { m_changed = true; }
    void Commit() {
        if (m_part) {
            if (m_savepoint) m_volume.Prepare("RELEASE part").Run();
            m_done = true;
            return;
        }
        if (const int result = m_volume.Result("COMMIT"); result != SQLITE_OK)
            throw Failure{WriteError(m_volume.Handle(), result, ERROR_ACCESS_DENIED)};
        m_done = true;
        m_volume.Signal().Raise();
    }

private:
    Volume& m_volume;
    const bool m_part;
    const bool m_savepoint;
    bool m_changed = false;
    bool m_done = false;
};

// Reads of several statements that see one state of the volume. In the
// write-ahead log a reader takes no lock a writer waits for. Within a
// session's transaction every read sees one state already: its own.
class ReadTransaction {
public:
    explicit ReadTransaction(Volume& volume) : m_volume(volume), m_own(!volume.InTransaction()) {
        if (m_own) m_volume.Prepare("BEGIN").Run();
    }
    ~ReadTransaction() {
        if (m_own) m_volume.Execute("COMMIT");
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Volume& m_volume;
    const bool m_own;
};

// The rows of a database's records as one incremental blob, moved from row
// to row, through which a read copies only the pieces it wants.
class RecordRows {
public:
    RecordRows(Volume& volume, CEOID database) : m_volume(volume), m_table(RecordTableOf(database)) {}
    ~RecordRows() { sqlite3_blob_close(m_blob); }
    RecordRows(const RecordRows&) = delete;
    RecordRows& operator=(const RecordRows&) = delete;

    // The row of the record. Every record has one, written with it: a
    // record without one is damage.
    sqlite3_blob* Open(CEOID record) {
        const int result = m_blob ? sqlite3_blob_reopen(m_blob, record)
                                  : sqlite3_blob_open(m_volume.Handle(), "main", m_table.c_str(), "props",
                                                      record, 0, &m_blob);
        if (result != SQLITE_OK) throw Failure{ERROR_INVALID_DATA};
        return m_blob;
    }

private:
    Volume& m_volume;
    const std::string m_table;
    sqlite3_blob* m_blob = nullptr;
};

size_t WriteRecordRow(Volume& volume, CEOID database, CEOID record) {
    Statement select =
        volume.Prepare("SELECT propid, v FROM " + TableOf(database) + " WHERE rec = ?1 ORDER BY propid");
    select.Bind(1, record);
    std::string props;
    size_t count = 0;
    for (; select.Step(); ++count)
        AppendRecordProperty(props, static_cast<CEPROPID>(select.Int(0)), select.Get(), 1);
    volume.Prepare("INSERT OR REPLACE INTO " + RecordTableOf(database) + "(rec, props) VALUES(?1, ?2)")
        .Bind(1, record)
        .BindBlob(2, props)
        .Run();
    return count;
}

void CreateRecordTable(Volume& volume, CEOID database) {
    if (!volume.Execute(
            ("CREATE TABLE " + RecordTableOf(database) + "(rec INTEGER PRIMARY KEY, props BLOB NOT NULL)")
                .c_str()))
        throw Failure{ERROR_INVALID_DATA};
}

bool AddRecordTables(Volume& volume) {
    try {
        std::vector<CEOID> missing;
        Statement select = volume.Prepare(
            "SELECT oid FROM databases WHERE NOT EXISTS "
            "(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'r' || databases.oid)");
        while (select.Step()) missing.push_back(static_cast<CEOID>(select.Int(0)));
        for (CEOID database : missing) {
            CreateRecordTable(volume, database);
            std::vector<CEOID> records;
            Statement all = volume.Prepare("SELECT oid FROM objects WHERE db = ?1 ORDER BY oid");
            all.Bind(1, database);
            while (all.Step()) records.push_back(static_cast<CEOID>(all.Int(0)));
            for (CEOID record : records) WriteRecordRow(volume, database, record);
        }
        return true;
    } catch (const Failure&) {
        return false;
    }
}

struct DatabaseRow {
    CEOID oid = 0;
    std::vector<SORTORDERSPECEX> sorts;
};

bool FindDatabase(Volume& volume, CEOID oid, const char16_t* name, DatabaseRow& row) {
    Statement select = oid ? volume.Prepare("SELECT oid, sorts FROM databases WHERE oid = ?1")
                           : volume.Prepare("SELECT oid, sorts FROM databases WHERE folded = ?1");
    if (oid)
        select.Bind(1, oid);
    else {
        const std::u16string folded = platform::FoldCase(name);
        select.BindBlob(1, BigEndian(folded.data(), folded.size()));
    }
    if (!select.Step()) return false;
    row.oid = static_cast<CEOID>(select.Int(0));
    const StoredValue sorts = ColumnValue(select.Get(), 1);
    row.sorts.resize(sorts.bytes.size() / sizeof(SORTORDERSPECEX));
    if (!row.sorts.empty())
        std::memcpy(row.sorts.data(), sorts.bytes.data(), row.sorts.size() * sizeof(SORTORDERSPECEX));
    return true;
}

// What a statement over ordered records gives for each record: its id, or
// its id and its row of the record table.
enum class RecordShape { Ids, Records };

// Which records of a sort order a statement walks: all of them, only those
// with a value of the first key (in the value index's order), or only those
// without one.
enum class KeyPart { All, Keyed, Keyless };

// Where a statement over ordered records starts: records with a value of
// the first key are rows of the database's own table, so a walk over equal
// keys, or over the keyed records alone, starts there, from the value index,
// and needs no sort of the whole database.
bool FromKey(RecordShape shape, const std::vector<StoredValue>* equal, KeyPart part) {
    return part == KeyPart::Keyed ||
           (shape == RecordShape::Records && equal && !equal->empty() && (*equal)[0].kind != SQLITE_NULL);
}

// The keys a statement over ordered records joins: whole records are sorted
// by the caller from their rows, or come in order of the keys all held
// equal, so they need only the keys held equal.
int JoinedKeys(const SORTORDERSPECEX* sort, const std::vector<StoredValue>* equal, RecordShape shape) {
    if (shape == RecordShape::Records) return equal ? static_cast<int>(equal->size()) : 0;
    return sort ? sort->wNumProps : 0;
}

// The SQL of OrderedStatement, which leaves a record out when `except` is
// one. Unsorted, it leaves the order to the caller.
std::string OrderedSql(CEOID database, const SORTORDERSPECEX* sort, const std::vector<StoredValue>* equal,
                       CEOID except, RecordShape shape, KeyPart part, bool sorted = true) {
    const std::string table = TableOf(database);
    const int keys = sort ? sort->wNumProps : 0;
    const int joined = JoinedKeys(sort, equal, shape);
    const int equals = equal ? static_cast<int>(equal->size()) : 0;
    // Parameters: ?1 the database, ?2 the record left out, then the key
    // properties and the key values.
    const bool fromKey = FromKey(shape, equal, part);
    const bool records = shape == RecordShape::Records;
    // The record table has a row for every record of the database: a walk
    // over whole records needs no `objects`.
    const std::string rec = fromKey ? "k0.rec" : records ? "r.rec" : "o.oid";
    std::string sql = "SELECT " + rec;
    if (records) sql += ", r.props";
    sql += fromKey   ? " FROM " + table + " k0"
           : records ? " FROM " + RecordTableOf(database) + " r"
                     : " FROM objects o";
    // The key's rows lead, each record's row found by its id.
    if (fromKey && records) sql += " CROSS JOIN " + RecordTableOf(database) + " r ON r.rec = k0.rec";
    for (int i = fromKey ? 1 : 0; i < joined; ++i) {
        const std::string k = "k" + std::to_string(i);
        sql += " LEFT JOIN " + table + " " + k + " ON " + k + ".rec = " + rec + " AND " + k + ".propid = ?" +
               std::to_string(i + 3);
    }
    std::string where;
    if (fromKey) where += " AND k0.propid = ?3";
    if (!fromKey && !records) where += " AND o.db = ?1";
    if (except) where += " AND " + rec + " != ?2";
    if (part == KeyPart::Keyless) where += " AND k0.rec IS NULL";
    for (int i = 0; i < equals; ++i) {
        const std::string k = "k" + std::to_string(i);
        where += (*equal)[i].kind == SQLITE_NULL ? " AND " + k + ".v IS NULL"
                                                 : " AND " + k + ".v = ?" + std::to_string(i + 3 + keys);
    }
    if (!where.empty()) sql += " WHERE" + where.substr(4);
    if (!sorted) return sql;
    sql += " ORDER BY ";
    for (int i = 0; i < joined; ++i)
        sql +=
            "k" + std::to_string(i) + ".v" + ((sort->rgdwFlags[i] & CEDB_SORT_DESCENDING) ? " DESC, " : ", ");
    return sql + rec;
}

// Binds the parameters of a statement of OrderedSql.
void BindOrdered(Statement& select, CEOID database, const SORTORDERSPECEX* sort,
                 const std::vector<StoredValue>* equal, CEOID except, RecordShape shape, KeyPart part) {
    const int keys = sort ? sort->wNumProps : 0;
    const int equals = equal ? static_cast<int>(equal->size()) : 0;
    if (except) select.Bind(2, except);
    if (shape == RecordShape::Ids && !FromKey(shape, equal, part)) select.Bind(1, database);
    for (int i = 0; i < JoinedKeys(sort, equal, shape); ++i) select.Bind(i + 3, sort->rgPropID[i]);
    for (int i = 0; i < equals; ++i) {
        if ((*equal)[i].kind != SQLITE_NULL) BindStored(select, i + 3 + keys, (*equal)[i]);
    }
}

// The records of a database in a sort order, optionally only those whose
// leading keys equal the given values, in the shape asked for. The SQL is
// shaped by the number of keys, their directions, which of them are held
// equal to a null and the part only.
Statement OrderedStatement(Volume& volume, CEOID database, const SORTORDERSPECEX* sort,
                           const std::vector<StoredValue>* equal, CEOID except,
                           RecordShape shape = RecordShape::Ids, KeyPart part = KeyPart::All) {
    Statement select = volume.Prepare(OrderedSql(database, sort, equal, except, shape, part));
    BindOrdered(select, database, sort, equal, except, shape, part);
    return select;
}

// A value of a walk's row, its bytes at an offset in the walk's one buffer
// for them all.
struct RowValue {
    int kind = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    size_t offset = 0;
    size_t size = 0;
};

// Eight bytes as a number that orders as memcmp orders them.
uint64_t OrderedWord(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// How many leading bytes, of the first n, two byte strings share; compared
// a word at a time.
size_t SharedBytes(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = OrderedWord(a + i);
        const uint64_t y = OrderedWord(b + i);
        if (x != y) return i + static_cast<size_t>(__builtin_clzll(x ^ y)) / 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The order memcmp gives two byte strings, a shorter one first where it is
// the start of the other. The keys of a sort are mostly short texts, which
// this compares a word at a time, with no call.
int CompareBytes(const char* a, size_t aSize, const char* b, size_t bSize) {
    const size_t common = std::min(aSize, bSize);
    size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        const uint64_t x = OrderedWord(a + i);
        const uint64_t y = OrderedWord(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    for (; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

// SQLite's order of two values (nulls first, numbers, then bytes as memcmp
// orders them), which a walk that sorts its rows itself keeps.
int CompareRowValues(const RowValue& a, const RowValue& b, const char* bytes) {
    auto rank = [](int kind) { return kind == SQLITE_NULL ? 0 : kind == SQLITE_BLOB ? 2 : 1; };
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind) ? -1 : 1;
    if (a.kind == SQLITE_NULL) return 0;
    if (a.kind == SQLITE_INTEGER && b.kind == SQLITE_INTEGER)
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    if (rank(a.kind) == 1) {
        const double x = a.kind == SQLITE_INTEGER ? static_cast<double>(a.integer) : a.real;
        const double y = b.kind == SQLITE_INTEGER ? static_cast<double>(b.integer) : b.real;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return CompareBytes(bytes + a.offset, a.size, bytes + b.offset, b.size);
}

// A value to lay out as a read lays it out: whether the record has it, and
// an integer, a real, or bytes held elsewhere (by a walk's buffer or a
// record's row) for as long as the layout takes. Bytes of a row read in
// pieces are found at `at` in the row until they are fetched.
struct ValueRef {
    bool found = false;
    int kind = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    const char* bytes = nullptr;
    size_t size = 0;
    size_t at = 0;
};

// A record's row in memory, the bytes of its values the row's own.
class RowInMemory {
public:
    RowInMemory(const void* data, size_t size)
        : m_at(static_cast<const char*>(data)), m_end(m_at + (data ? size : 0)) {}
    RowInMemory(sqlite3_stmt* statement, int column)
        : RowInMemory(sqlite3_column_blob(statement, column),
                      static_cast<size_t>(sqlite3_column_bytes(statement, column))) {}

    size_t Left() const { return static_cast<size_t>(m_end - m_at); }
    void Take(void* out, size_t size) {
        std::memcpy(out, m_at, size);
        m_at += size;
    }
    // Passes over the bytes of a value.
    void Pass(ValueRef& value) {
        value.bytes = m_at;
        m_at += value.size;
    }
    void Fetch(std::vector<ValueRef>&) {}

private:
    const char* m_at;
    const char* m_end;
};

// A record's row read in pieces from an incremental blob: of the bytes of
// its values, only those fetched are copied (into `bytes`), so a read of a
// few small properties does not copy a large one the record also holds.
class RowInPieces {
public:
    RowInPieces(sqlite3_blob* blob, std::string& bytes)
        : m_blob(blob), m_size(static_cast<size_t>(sqlite3_blob_bytes(blob))), m_bytes(bytes) {}

    size_t Left() const { return m_size - m_at; }
    void Take(void* out, size_t size) {
        Read(out, size, m_at);
        m_at += size;
    }
    void Pass(ValueRef& value) {
        value.at = m_at;
        m_at += value.size;
    }
    // Copies the bytes of the values found.
    void Fetch(std::vector<ValueRef>& found) {
        size_t total = 0;
        for (const ValueRef& value : found) total += value.found ? value.size : 0;
        m_bytes.resize(total);
        size_t offset = 0;
        for (ValueRef& value : found) {
            if (!value.found || !value.size) continue;
            Read(m_bytes.data() + offset, value.size, value.at);
            value.bytes = m_bytes.data() + offset;
            offset += value.size;
        }
    }

private:
    void Read(void* out, size_t size, size_t at) {
        if (sqlite3_blob_read(m_blob, out, static_cast<int>(size), static_cast<int>(at)) != SQLITE_OK)
            throw Failure{ERROR_INVALID_DATA};
    }

    sqlite3_blob* m_blob;
    size_t m_size;
    size_t m_at = 0;
    std::string& m_bytes;
};

// Walks the properties of a record's row (see AppendRecordProperty) in the
// order of their ids.
template <class Row>
class RowReader {
public:
    template <class... Source>
    explicit RowReader(Source&&... source) : m_row(std::forward<Source>(source)...) {}

    // The next property, false past the last. What no write makes is
    // damage: a row cut short, ids that do not ascend (a repeated one would
    // read one way here and another in a sorted walk), a kind no write
    // stores, a NaN (which would leave a sort no order to keep), more
    // properties than a read can count in its WORD.
    bool Next(CEPROPID& id, ValueRef& value) {
        if (m_row.Left() == 0) return false;
        if (++m_count > std::numeric_limits<WORD>::max()) throw Failure{ERROR_INVALID_DATA};
        uint32_t id32;
        Take(&id32, 4);
        if (id32 < m_lowest) throw Failure{ERROR_INVALID_DATA};
        m_lowest = uint64_t{id32} + 1;
        id = static_cast<CEPROPID>(id32);
        char kind;
        Take(&kind, 1);
        value = ValueRef{true, kind, 0, 0, nullptr, 0, 0};
        switch (kind) {
            case SQLITE_INTEGER:
                Take(&value.integer, 8);
                break;
            case SQLITE_FLOAT:
                Take(&value.real, 8);
                if (std::isnan(value.real)) throw Failure{ERROR_INVALID_DATA};
                break;
            case SQLITE_BLOB: {
                uint32_t size;
                Take(&size, 4);
                if (m_row.Left() < size) throw Failure{ERROR_INVALID_DATA};
                value.size = size;
                m_row.Pass(value);
                break;
            }
            case SQLITE_NULL:
                // A NaN written, stored as null, reads as the property
                // missing, as a null column does.
                value.found = false;
                break;
            default:
                throw Failure{ERROR_INVALID_DATA};
        }
        return true;
    }

    // Points found[i] at the value of ids[i], or marks it not found where
    // the record lacks it.
    void Find(const std::vector<CEPROPID>& ids, std::vector<ValueRef>& found) {
        found.assign(ids.size(), ValueRef{});
        CEPROPID id;
        ValueRef value;
        while (Next(id, value)) {
            for (size_t i = 0; i < ids.size(); ++i) {
                if (ids[i] == id) found[i] = value;
            }
        }
        m_row.Fetch(found);
    }

private:
    void Take(void* out, size_t size) {
        if (m_row.Left() < size) throw Failure{ERROR_INVALID_DATA};
        m_row.Take(out, size);
    }

    Row m_row;
    // The least id the next property may have.
    uint64_t m_lowest = 0;
    // The properties read so far.
    size_t m_count = 0;
};

using RecordReader = RowReader<RowInMemory>;

bool SameValue(const StoredValue& a, const StoredValue& b) {
    return a.kind == b.kind && a.integer == b.integer && a.real == b.real && a.bytes == b.bytes;
}

// The records with a value of the key, by the value descending and equal
// values by record: the value index read backwards gives equal values by
// record descending, and each such run is turned, which costs far less than
// having SQLite sort every run.
void KeyedDescending(Volume& volume, CEOID database, CEPROPID key, CEOID except,
                     std::vector<CEOID>& records) {
    Statement select =
        volume.Prepare("SELECT rec, v FROM " + TableOf(database) +
                       " WHERE propid = ?1 AND rec != ?2 ORDER BY propid DESC, v DESC, rec DESC");
    select.Bind(1, key).Bind(2, except);
    StoredValue previous;
    StoredValue value;
    size_t run = records.size();
    while (select.Step()) {
        ReadColumn(select.Get(), 1, value);
        if (records.size() > run && !SameValue(previous, value)) {
            std::reverse(records.begin() + static_cast<std::ptrdiff_t>(run), records.end());
            run = records.size();
        }
        std::swap(previous, value);
        records.push_back(static_cast<CEOID>(select.Int(0)));
    }
    std::reverse(records.begin() + static_cast<std::ptrdiff_t>(run), records.end());
}

// The record ids of a database in a sort order, optionally only those whose
// leading keys equal the given values.
std::vector<CEOID> OrderedRecords(Volume& volume, CEOID database, const SORTORDERSPECEX* sort,
                                  const std::vector<StoredValue>* equal, CEOID except = 0) {
    auto collect = [&](KeyPart part, std::vector<CEOID>& records) {
        Statement select = OrderedStatement(volume, database, sort, equal, except, RecordShape::Ids, part);
        while (select.Step()) records.push_back(static_cast<CEOID>(select.Int(0)));
    };
    std::vector<CEOID> records;
    if (!sort || equal) {
        collect(KeyPart::All, records);
        return records;
    }
    // The whole database in a sort order: the records with a first key come
    // in the value index's order; those without one, found only when there
    // are any, sort as the smallest values, first ascending or last
    // descending.
    if (sort->wNumProps == 1 && (sort->rgdwFlags[0] & CEDB_SORT_DESCENDING))
        KeyedDescending(volume, database, sort->rgPropID[0], except, records);
    else
        collect(KeyPart::Keyed, records);
    Statement all = volume.Prepare("SELECT count(*) FROM objects WHERE db = ?1 AND oid != ?2");
    all.Bind(1, database).Bind(2, except);
    all.Step();
    if (static_cast<int64_t>(records.size()) == all.Int(0)) return records;
    std::vector<CEOID> keyless;
    collect(KeyPart::Keyless, keyless);
    if (sort->rgdwFlags[0] & CEDB_SORT_DESCENDING)
        records.insert(records.end(), keyless.begin(), keyless.end());
    else
        records.insert(records.begin(), keyless.begin(), keyless.end());
    return records;
}

std::vector<StoredValue> KeyValuesOf(Volume& volume, CEOID database, CEOID record,
                                     const SORTORDERSPECEX& sort, WORD count) {
    std::vector<StoredValue> values;
    Statement select =
        volume.Prepare("SELECT v FROM " + TableOf(database) + " WHERE rec = ?1 AND propid = ?2");
    for (WORD i = 0; i < count; ++i) {
        select.Bind(1, record).Bind(2, sort.rgPropID[i]);
        values.push_back(select.Step() ? ColumnValue(select.Get(), 0) : StoredValue{});
        sqlite3_reset(select.Get());
    }
    return values;
}

bool SameValues(const std::vector<StoredValue>& a, const std::vector<StoredValue>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameValue);
}

// A statement a handle makes again and again: its text is built once, and it
// is prepared again only on another connection or after the connection has
// dropped its statements.
class KeptStatement {
public:
    bool Empty() const { return m_sql.empty(); }
    void SetText(std::string sql) {
        m_sql = std::move(sql);
        m_statement = nullptr;
    }
    Statement Use(Volume& volume) {
        if (!m_statement || m_made != volume.StatementsMade() || m_connection != volume.Serial()) {
            m_statement = volume.Prepare(m_sql).Get();
            m_made = volume.StatementsMade();
            m_connection = volume.Serial();
        }
        return Statement(m_statement);
    }

private:
    std::string m_sql;
    sqlite3_stmt* m_statement = nullptr;
    uint64_t m_made = 0;
    uint64_t m_connection = 0;
};

// Which records of an order a page gives, taken one by one in the order: the
// first `skip` are only counted, the next up to `most` kept by id. A run of
// equal keys read backwards is held by id until it ends, then taken turned.
struct PageWalk {
    size_t skip = 0;
    size_t most = 0;
    size_t skipped = 0;
    std::vector<CEOID> page;
    std::vector<CEOID> run;
    StoredValue runKey;
    StoredValue key;

    void Start(size_t skipCount, size_t mostCount) {
        skip = skipCount;
        most = mostCount;
        skipped = 0;
        page.clear();
        run.clear();
    }
    // Whether a record taken next would be on the page or skipped: the run
    // held so far counts as taken.
    bool Wants() const { return skipped + page.size() + run.size() < skip + most; }
    void Take(CEOID record) {
        if (skipped < skip)
            ++skipped;
        else if (page.size() < most)
            page.push_back(record);
    }
    // Takes a record of a walk whose runs of equal keys (in keyColumn) come
    // backwards; false when the page wants no more. Past what is wanted, a
    // run is still read whole.
    bool TakeTurned(CEOID record, sqlite3_stmt* statement, int keyColumn) {
        ReadColumn(statement, keyColumn, key);
        if (!run.empty() && !SameValue(key, runKey)) EndRun();
        if (run.empty()) {
            if (!Wants()) return false;
            std::swap(runKey, key);
        }
        run.push_back(record);
        return true;
    }
    void EndRun() {
        for (auto it = run.rbegin(); it != run.rend(); ++it) Take(*it);
        run.clear();
    }
};

// What a walk that sorts its rows itself has read: each row's record and
// cells (their bytes in one buffer), the keys to sort by, and the rows'
// order once sorted. A handle keeps it from walk to walk.
struct SortedRows {
    struct Key {
        size_t column;
        bool descending;
    };
    // What the rows of a long walk grew to is not held on to.
    static constexpr size_t kMostKeptBytes = 256 * 1024;

    std::vector<Key> keys;
    std::vector<CEOID> records;
    std::vector<RowValue> cells;
    std::string bytes;
    std::vector<size_t> order;
    // The sort's first key's leading bytes, as numbers, for rows whose first
    // key is bytes.
    std::vector<uint64_t> leads;

    void Clear() {
        leads.clear();
        keys.clear();
        records.clear();
        cells.clear();
        bytes.clear();
        order.clear();
    }
    void LetGoOfMany() {
        const size_t held = records.capacity() * sizeof(CEOID) + cells.capacity() * sizeof(RowValue) +
                            bytes.capacity() + order.capacity() * sizeof(size_t) +
                            leads.capacity() * sizeof(uint64_t);
        if (held > kMostKeptBytes) *this = SortedRows{};
    }
};

class Notifier;

// The records of a snapshot in order, of which the first can be let go at no
// cost: deleting every record from the first one takes each off the front.
class RecordOrder {
public:
    using Iterator = std::vector<CEOID>::const_iterator;

    RecordOrder& operator=(std::vector<CEOID> records) {
        m_records = std::move(records);
        m_first = 0;
        return *this;
    }
    size_t size() const { return m_records.size() - m_first; }
    CEOID operator[](size_t at) const { return m_records[m_first + at]; }
    Iterator begin() const { return m_records.begin() + static_cast<std::ptrdiff_t>(m_first); }
    Iterator end() const { return m_records.end(); }
    void Erase(size_t at) {
        if (at == 0)
            ++m_first;
        else
            m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(m_first + at));
    }

private:
    std::vector<CEOID> m_records;
    size_t m_first = 0;
};

// A session: the volume it was created on, and from its first transaction on
// a connection of its own, through which the databases opened in it read and
// write. Closing the session rolls back a transaction it left open.
struct Session : platform::KernelObject {
    explicit Session(std::shared_ptr<Volume> on) : volume(std::move(on)) {}
    ~Session() override {
        if (!connection) return;
        {
            std::lock_guard<std::mutex> lock(connection->Mutex());
            if (connection->InTransaction()) connection->End(false);
        }
        if (std::shared_ptr<Volume> mounted = volume.lock()) {
            std::lock_guard<std::mutex> lock(mounted->Mutex());
            mounted->KeepSpare(std::move(connection));
        }
    }

    // The session's connection, made when there is none yet; a failure's
    // error.
    std::shared_ptr<Volume> Connection(DWORD* error) {
        std::lock_guard<std::mutex> lock(mutex);
        if (connection) return connection;
        std::shared_ptr<Volume> mounted = volume.lock();
        if (!mounted || !mounted->Mounted()) {
            *error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> spare(mounted->Mutex());
            connection = mounted->TakeSpare();
        }
        if (connection) return connection;
        auto made = std::make_shared<Volume>(mounted->HostPath(), mounted->Id());
        *error = made->OpenAnother();
        if (*error) return nullptr;
        connection = std::move(made);
        return connection;
    }
    // The session's connection, or none before its first transaction.
    std::shared_ptr<Volume> ConnectionMade() {
        std::lock_guard<std::mutex> lock(mutex);
        return connection;
    }

    const std::weak_ptr<Volume> volume;

private:
    std::mutex mutex;
    std::shared_ptr<Volume> connection;
};

// An open database: its volume, session, sort order and seek position.
class DatabaseHandle : public platform::KernelObject {
public:
    DatabaseHandle(std::shared_ptr<Volume> volume, const std::shared_ptr<Session>& session, CEOID database,
                   std::vector<SORTORDERSPECEX> declared, const SORTORDERSPECEX* sort, DWORD flags)
        : m_volume(std::move(volume)),
          m_session(session),
          m_database(database),
          m_declared(std::move(declared)),
          m_flags(flags) {
        if (sort) {
            m_sort = *sort;
            m_hasSort = true;
        }
        // No two records may share the key of a unique sort order, the
        // handle's own or one the database declares.
        if (m_hasSort && (m_sort.wKeyFlags & CEDB_SORT_UNIQUE)) m_unique.push_back(&m_sort);
        for (const SORTORDERSPECEX& declaredSort : m_declared) {
            if (declaredSort.wKeyFlags & CEDB_SORT_UNIQUE) m_unique.push_back(&declaredSort);
        }
    }
    ~DatabaseHandle() override;

    // The mounted volume.
    Volume& TheVolume() { return *m_volume; }
    // The connection the handle reads and writes through: its session's once
    // the session has one, else the mounted volume's own.
    std::shared_ptr<Volume> Connection() {
        if (std::shared_ptr<Session> session = m_session.lock()) {
            if (std::shared_ptr<Volume> own = session->ConnectionMade()) return own;
        }
        return m_volume;
    }
    // Held for each call on the handle, before its connection's lock.
    std::mutex& Mutex() { return m_mutex; }
    // The connection of the call under way, locked.
    void Use(Volume& on) { m_on = &on; }
    CEOID Database() const { return m_database; }
    void SetNotification(uint64_t id) { m_notification = id; }

    CEOID Seek(DWORD type, DWORD_PTR value, WORD count, LPDWORD index) {
        switch (type) {
            case CEDB_SEEK_BEGINNING:
                TakeSnapshot();
                return MoveTo(static_cast<int64_t>(static_cast<DWORD>(value)), index);
            case CEDB_SEEK_END:
                TakeSnapshot();
                return MoveTo(static_cast<int64_t>(m_order.size()) - 1 - static_cast<DWORD>(value), index);
            case CEDB_SEEK_CURRENT:
                if (!m_current) return Miss();
                return MoveTo(static_cast<int64_t>(m_position) + static_cast<LONG>(static_cast<DWORD>(value)),
                              index);
            case CEDB_SEEK_CEOID: {
                TakeSnapshot();
                auto found = std::find(m_order.begin(), m_order.end(), static_cast<CEOID>(value));
                return MoveTo(found == m_order.end() ? -1 : found - m_order.begin(), index);
            }
            case CEDB_SEEK_VALUEFIRSTEQUAL: {
                std::vector<StoredValue> values = SeekValues(value, count);
                m_order = OrderedRecords(On(), m_database, &m_sort, &values);
                m_run = std::move(values);
                m_inRun = true;
                m_snapshotVersion = VolumeVersion{};
                return MoveTo(0, index);
            }
            case CEDB_SEEK_VALUENEXTEQUAL: {
                std::vector<StoredValue> values = SeekValues(value, count);
                if (!m_current) return Miss();
                if (m_inRun && SameValues(values, m_run))
                    return MoveTo(static_cast<int64_t>(m_position) + 1, index);
                const CEOID current = m_order[m_position];
                TakeSnapshot();
                auto found = std::find(m_order.begin(), m_order.end(), current);
                if (found == m_order.end() || found + 1 == m_order.end()) return Miss();
                if (!SameValues(KeyValuesOf(On(), m_database, *(found + 1), m_sort, count), values))
                    return Miss();
                return MoveTo(found + 1 - m_order.begin(), index);
            }
            default:
                throw Failure{ERROR_INVALID_PARAMETER};
        }
    }

    CEOID Read(DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer, LPDWORD bufferSize) {
        if (!propCount || !buffer || !bufferSize) throw Failure{ERROR_INVALID_PARAMETER};
        if (!m_current) throw Failure{ERROR_NO_DATA};
        const CEOID record = m_order[m_position];
        if (m_read.Empty())
            m_read.SetText("SELECT props FROM " + RecordTableOf(m_database) + " WHERE rec = ?1");
        Statement select = m_read.Use(On());
        select.Bind(1, record);
        if (!select.Step()) throw Failure{ERROR_NO_DATA};  // deleted since the seek
        // The values are laid out from the record's row before the statement
        // is done with it.
        std::vector<CEPROPID> ids;
        std::vector<ValueRef> found;
        if (propIds) {
            ids.assign(propIds, propIds + *propCount);
            RecordReader(select.Get(), 0).Find(ids, found);
        } else {
            RecordReader reader(select.Get(), 0);
            CEPROPID id;
            ValueRef value;
            while (reader.Next(id, value)) {
                ids.push_back(id);
                found.push_back(value);
            }
        }
        const size_t size = LaidOutSize(ids, found);
        if (*buffer == nullptr || *bufferSize < size) {
            if (!(flags & CEDB_ALLOWREALLOC)) {
                *bufferSize = static_cast<DWORD>(size);
                throw Failure{ERROR_INSUFFICIENT_BUFFER};
            }
            HLOCAL grown =
                *buffer ? LocalReAlloc(*buffer, size, LMEM_MOVEABLE) : LocalAlloc(LMEM_FIXED, size);
            if (!grown) throw Failure{ERROR_NOT_ENOUGH_MEMORY};
            *buffer = static_cast<LPBYTE>(grown);
            *bufferSize = static_cast<DWORD>(size);
        }
        LayOut(ids, found, *buffer);
        *propCount = static_cast<WORD>(ids.size());
        // Past the last record none is current; the read itself succeeded.
        if (m_flags & CEDB_AUTOINCREMENT) {
            if (m_position + 1 < m_order.size())
                ++m_position;
            else
                m_current = false;
        }
        return record;
    }

    // Every record of the handle's order (or of the run of the key values)
    // with the properties, in one statement over the records' rows; the
    // position stays. What a walk reads into (the key values, the layout) is
    // the handle's, kept from walk to walk.
    void ReadInOrder(const CEPROPVAL* keys, WORD keyCount, const CEPROPID* propIds, WORD propCount,
                     const platform::RecordVisitor& visit) {
        if (!propIds || !propCount) throw Failure{ERROR_INVALID_PARAMETER};
        std::vector<StoredValue>& values = m_walkValues;
        if (keyCount)
            SeekValues(reinterpret_cast<DWORD_PTR>(keys), keyCount, values);
        else
            values.clear();
        const RecordShape shape = RecordShape::Records;
        const std::vector<StoredValue>* equal = keyCount ? &values : nullptr;
        const SORTORDERSPECEX* sort = m_hasSort ? &m_sort : nullptr;
        // A run of every key comes in the value index's order; any other
        // order is sorted here, which costs far less than SQLite's sorter.
        const bool sortHere =
            m_hasSort && !(FromKey(shape, equal, KeyPart::All) && keyCount == m_sort.wNumProps);
        // The statement depends on the shape of the walk alone (the keys and
        // which of them are null): the handle keeps the one of the shape it
        // walks, and a walk of that shape only binds.
        const bool sameShape =
            m_walkKeys.size() == keyCount && std::equal(values.begin(), values.end(), m_walkKeys.begin(),
                                                        [](const StoredValue& value, bool null) {
                                                            return (value.kind == SQLITE_NULL) == null;
                                                        });
        if (!sameShape || m_walkStatement.Empty()) {
            m_walkKeys.clear();
            for (const StoredValue& value : values) m_walkKeys.push_back(value.kind == SQLITE_NULL);
            m_walkStatement.SetText(OrderedSql(m_database, sort, equal, 0, shape, KeyPart::All, !sortHere));
        }
        m_walkProperties.assign(propIds, propIds + propCount);
        const std::vector<CEPROPID>& ids = m_walkProperties;
        Statement select = m_walkStatement.Use(On());
        BindOrdered(select, m_database, sort, equal, 0, shape, KeyPart::All);
        if (sortHere) {
            VisitSorted(select, ids, keyCount, visit);
            return;
        }
        // Each record is laid out from its row before the statement steps on.
        std::vector<ValueRef>& found = m_walkFound;
        while (select.Step()) {
            RecordReader(select.Get(), 1).Find(ids, found);
            if (!Visit(ids, found, static_cast<CEOID>(select.Int(0)), visit)) return;
        }
    }

    // The database's records, and the highest id the volume has given to an
    // object: every record written later has a higher one.
    void Count(LPDWORD count, PCEOID newest) {
        On().FlushCounts();
        Statement select = On().Prepare(
            "SELECT (SELECT records FROM counts WHERE db = ?1), "
            "(SELECT seq FROM sqlite_sequence WHERE name = 'objects')");
        select.Bind(1, m_database);
        select.Step();
        if (count) *count = static_cast<DWORD>(select.Int(0));
        if (newest) *newest = static_cast<CEOID>(select.Int(1));
    }

    // Reads on in an order of one key from a record (0: from the first),
    // as a snapshot taken now orders the records whose ids are at most
    // `newest`: skips `skip` records and gives up to `most`. The records
    // with a key come in the value index's order (equal keys by record);
    // those without one, by record, come first ascending or last descending.
    // The order is found from the key's index and the records' ids alone,
    // and only the records on the page are read, of each only the values
    // asked for copied: a page costs what it gives, not what it skips.
    void ReadAfter(CEOID after, const CEPROPVAL* afterKey, CEOID newest, DWORD skip, DWORD most,
                   const CEPROPID* propIds, WORD propCount, const platform::RecordVisitor& visit) {
        if (!m_hasSort || m_sort.wNumProps != 1 || !propIds || !propCount ||
            (after && (!afterKey || afterKey->propid != m_sort.rgPropID[0])))
            throw Failure{ERROR_INVALID_PARAMETER};
        const bool descending = m_sort.rgdwFlags[0] & CEDB_SORT_DESCENDING;
        const bool afterKeyed = after && !(afterKey->wFlags & CEDB_PROPNOTFOUND);
        const StoredValue afterValue = afterKeyed ? StoredFrom(*afterKey) : StoredValue{};
        if (m_after[0].Empty()) {
            // ?1 the key, ?2 the newest record, ?3 the key value and ?4 the
            // record read on from.
            const std::string keyed =
                "SELECT rec, v FROM " + TableOf(m_database) + " WHERE propid = ?1 AND rec <= ?2";
            const std::string order =
                descending ? " ORDER BY propid DESC, v DESC, rec DESC" : " ORDER BY propid, v, rec";
            m_after[0].SetText(keyed + " AND v = ?3 AND rec > ?4 ORDER BY rec");
            m_after[1].SetText(keyed + (descending ? " AND v < ?3" : " AND v > ?3") + order);
            m_after[2].SetText(keyed + order);
        }
        const int64_t last = newest ? newest : std::numeric_limits<int64_t>::max();
        // The order and the records' rows are read from one state of the
        // volume, which a write meanwhile leaves as it was.
        ReadTransaction reading(On());
        PageWalk& walk = m_page;
        walk.Start(skip, most);
        // Takes the records of one of the statements until the page has what
        // it wants; runs of equal keys read backwards are turned.
        auto keyed = [&](int which, bool turnRuns) {
            if (!walk.Wants()) return;
            Statement select = m_after[which].Use(On());
            select.Bind(1, m_sort.rgPropID[0]).Bind(2, last);
            if (which < 2) BindStored(select, 3, afterValue);
            if (which == 0) select.Bind(4, after);
            while (select.Step()) {
                const auto record = static_cast<CEOID>(select.Int(0));
                if (turnRuns) {
                    if (!walk.TakeTurned(record, select.Get(), 1)) break;
                } else {
                    if (!walk.Wants()) break;
                    walk.Take(record);
                }
            }
            walk.EndRun();
        };
        // Takes the records without a key whose ids come after `from`.
        auto keyless = [&](CEOID from) {
            if (!walk.Wants()) return;
            const std::vector<CEOID>& records = Keyless();
            for (auto it = std::upper_bound(records.begin(), records.end(), from);
                 it != records.end() && *it <= last && walk.Wants(); ++it)
                walk.Take(*it);
        };
        if (descending) {
            if (!after || afterKeyed) {
                if (afterKeyed) keyed(0, false);
                keyed(afterKeyed ? 1 : 2, true);
            }
            keyless(afterKeyed ? 0 : after);
        } else {
            if (!after || !afterKeyed) keyless(after);
            if (afterKeyed) keyed(0, false);
            keyed(afterKeyed ? 1 : 2, false);
        }
        // Only the records on the page are read, each from its row, of
        // which only the values asked for are copied.
        const std::vector<CEPROPID> ids(propIds, propIds + propCount);
        std::vector<ValueRef>& found = m_walkFound;
        RecordRows rows(On(), m_database);
        for (CEOID record : walk.page) {
            RowReader<RowInPieces>(rows.Open(record), m_rowBytes).Find(ids, found);
            if (!Visit(ids, found, record, visit)) return;
        }
    }

    // The ids of the records without the key of the handle's order, which
    // has one. Once found, they are kept for the volume and brought up to
    // date from its log of changes, each changed record looked at alone; only
    // where the log no longer reaches back are they found anew.
    const std::vector<CEOID>& Keyless() {
        const CEPROPID key = m_sort.rgPropID[0];
        KeylessRecords& known = On().Keyless(m_database, key);
        const VolumeVersion version = On().Version();
        if (known.seq >= 0 && known.version == version) return known.records;
        Statement top =
            On().Prepare("SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'changes'), 0)");
        top.Step();
        const int64_t last = top.Int(0);
        if (known.seq < 0 || last - known.seq > kChangeLogLength)
            FindKeyless(key, known.records);
        else
            UpdateKeyless(key, known.seq, known.records);
        known.seq = last;
        known.version = version;
        return known.records;
    }

    // Every record's id less those the key's value index holds, both read
    // from indexes whose entries stay small whatever the records hold.
    void FindKeyless(CEPROPID key, std::vector<CEOID>& records) {
        std::vector<CEOID> keyed;
        Statement keys = On().Prepare("SELECT rec FROM " + TableOf(m_database) + " WHERE propid = ?1");
        keys.Bind(1, key);
        while (keys.Step()) keyed.push_back(static_cast<CEOID>(keys.Int(0)));
        std::sort(keyed.begin(), keyed.end());
        std::vector<CEOID> keyless;
        Statement all = On().Prepare("SELECT oid FROM objects WHERE db = ?1 ORDER BY oid");
        all.Bind(1, m_database);
        auto next = keyed.begin();
        while (all.Step()) {
            const auto record = static_cast<CEOID>(all.Int(0));
            while (next != keyed.end() && *next < record) ++next;
            if (next == keyed.end() || *next != record) keyless.push_back(record);
        }
        records.swap(keyless);
    }

    // Looks again at each record of the database changed after the change
    // `seq`: it is among the records without the key while it is there and
    // lacks the key.
    void UpdateKeyless(CEPROPID key, int64_t seq, std::vector<CEOID>& records) {
        Statement changed = On().Prepare("SELECT DISTINCT oid FROM changes WHERE seq > ?1 AND db = ?2");
        changed.Bind(1, seq).Bind(2, m_database);
        const std::string keyed = "SELECT 1 FROM " + TableOf(m_database) + " WHERE rec = ?1 AND propid = ?3";
        Statement lacks =
            On().Prepare("SELECT EXISTS (SELECT 1 FROM objects WHERE oid = ?1 AND db = ?2) AND NOT EXISTS (" +
                         keyed + ")");
        while (changed.Step()) {
            const auto record = static_cast<CEOID>(changed.Int(0));
            lacks.Bind(1, record).Bind(2, m_database).Bind(3, key);
            lacks.Step();
            const bool keyless = lacks.Int(0) != 0;
            sqlite3_reset(lacks.Get());
            const auto at = std::lower_bound(records.begin(), records.end(), record);
            const bool known = at != records.end() && *at == record;
            if (keyless && !known) records.insert(at, record);
            if (!keyless && known) records.erase(at);
        }
    }

    // Hands one record to the visitor, its values (found[i] the value of
    // ids[i], not found when it lacks one) laid out as a read lays them out
    // in the handle's buffer, which stays for the next.
    bool Visit(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& found, CEOID record,
               const platform::RecordVisitor& visit) {
        // 8-byte aligned, as the values need; the layout writes every byte.
        std::vector<uint64_t>& buffer = m_walkBuffer;
        const size_t words = (LaidOutSize(ids, found) + 7) / 8;
        if (buffer.size() < words) buffer.resize(words);
        LayOut(ids, found, reinterpret_cast<BYTE*>(buffer.data()));
        return visit(record, reinterpret_cast<const CEPROPVAL*>(buffer.data()),
                     static_cast<WORD>(ids.size()));
    }

    // Reads every record of an unsorted walk over records' rows, then hands
    // them to the visitor in the handle's order: by each key in its
    // direction, then by record. The first `equalKeys` keys are those the
    // walk holds equal: no two of its records differ in them.
    void VisitSorted(Statement& select, const std::vector<CEPROPID>& ids, WORD equalKeys,
                     const platform::RecordVisitor& visit) {
        SortedRows& rows = m_sorted;
        rows.Clear();
        // The cells of a record: the properties, then those of the keys to
        // sort by that are not among them.
        std::vector<CEPROPID>& cellIds = m_cellIds;
        cellIds = ids;
        for (WORD k = equalKeys; k < m_sort.wNumProps; ++k) {
            const auto read = std::find(ids.begin(), ids.end(), m_sort.rgPropID[k]);
            size_t column = static_cast<size_t>(read - ids.begin());
            if (read == ids.end()) {
                column = cellIds.size();
                cellIds.push_back(m_sort.rgPropID[k]);
            }
            rows.keys.push_back({column, (m_sort.rgdwFlags[k] & CEDB_SORT_DESCENDING) != 0});
        }
        const size_t columns = cellIds.size();
        while (select.Step()) {
            rows.records.push_back(static_cast<CEOID>(select.Int(0)));
            rows.cells.resize(rows.cells.size() + columns);
            RowValue* row = &rows.cells[rows.cells.size() - columns];
            RecordReader reader(select.Get(), 1);
            CEPROPID id;
            ValueRef value;
            while (reader.Next(id, value)) {
                if (!value.found) continue;
                for (size_t c = 0; c < columns; ++c) {
                    if (cellIds[c] != id) continue;
                    row[c] = RowValue{value.kind, value.integer, value.real, rows.bytes.size(), value.size};
                    if (value.size) rows.bytes.append(value.bytes, value.size);
                }
            }
        }
        const char* bytes = rows.bytes.data();
        const RowValue* cells = rows.cells.data();
        rows.order.resize(rows.records.size());
        for (size_t i = 0; i < rows.order.size(); ++i) rows.order[i] = i;
        // Where the first key is bytes in every row, its first eight bytes
        // past those all rows share settle most comparisons as one number.
        const SortedRows::Key* first = rows.keys.empty() ? nullptr : &rows.keys.front();
        bool byLeads = first && !rows.records.empty();
        size_t shared = std::numeric_limits<size_t>::max();
        for (size_t row = 0; byLeads && row < rows.records.size(); ++row) {
            const RowValue& cell = cells[row * columns + first->column];
            const RowValue& top = cells[first->column];
            byLeads = cell.kind == SQLITE_BLOB;
            if (byLeads)
                shared = SharedBytes(bytes + cell.offset, bytes + top.offset,
                                     std::min({cell.size, top.size, shared}));
        }
        rows.leads.resize(byLeads ? rows.records.size() : 0);
        for (size_t row = 0; row < rows.leads.size(); ++row) {
            const RowValue& cell = cells[row * columns + first->column];
            const size_t start = cell.offset + shared;
            const size_t size = std::min<size_t>(8, cell.size - shared);
            // The word is read in one load where the buffer goes on past it,
            // the bytes past the key's end then masked to zero.
            if (start + 8 <= rows.bytes.size()) {
                const uint64_t kept = size == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * size));
                rows.leads[row] = OrderedWord(bytes + start) & kept;
            } else {
                char lead[8] = {};
                std::memcpy(lead, bytes + start, size);
                rows.leads[row] = OrderedWord(lead);
            }
        }
        std::sort(rows.order.begin(), rows.order.end(), [&](size_t a, size_t b) {
            // Different leads order as the bytes do; equal ones tell nothing.
            if (byLeads && rows.leads[a] != rows.leads[b])
                return (rows.leads[a] < rows.leads[b]) != first->descending;
            for (const SortedRows::Key& key : rows.keys) {
                const int compared =
                    CompareRowValues(cells[a * columns + key.column], cells[b * columns + key.column], bytes);
                if (compared != 0) return key.descending ? compared > 0 : compared < 0;
            }
            return rows.records[a] < rows.records[b];
        });
        // Each record is laid out straight from its row's cells.
        std::vector<ValueRef>& found = m_walkFound;
        found.resize(ids.size());
        for (size_t row : rows.order) {
            for (size_t i = 0; i < ids.size(); ++i) {
                const RowValue& cell = cells[row * columns + i];
                found[i] = {cell.kind != SQLITE_NULL, cell.kind, cell.integer, cell.real,
                            bytes + cell.offset,      cell.size};
            }
            if (!Visit(ids, found, rows.records[row], visit)) break;
        }
        rows.LetGoOfMany();
    }

    CEOID Write(CEOID record, WORD count, const CEPROPVAL* values) {
        if (count && !values) throw Failure{ERROR_INVALID_PARAMETER};
        // The values as stored, into storage the handle keeps from write to
        // write.
        std::vector<std::pair<CEPROPID, StoredValue>>& writes = m_writes;
        std::vector<CEPROPID>& deletes = m_deletes;
        size_t written = 0;
        deletes.clear();
        for (WORD i = 0; i < count; ++i) {
            if (values[i].wFlags & CEDB_PROPDELETE) {
                deletes.push_back(values[i].propid);
                continue;
            }
            if (written == writes.size()) writes.emplace_back();
            writes[written].first = values[i].propid;
            StoreFrom(values[i], writes[written++].second);
        }
        writes.resize(written);
        if (record == 0) return Create(writes, deletes);
        Volume& volume = On();
        Transaction transaction(volume);
        const std::string table = TableOf(m_database);
        Statement exists = volume.Prepare("SELECT 1 FROM objects WHERE oid = ?1 AND db = ?2");
        exists.Bind(1, record).Bind(2, m_database);
        if (!exists.Step()) throw Failure{ERROR_INVALID_PARAMETER};
        for (auto& [id, value] : writes) {
            Statement upsert =
                volume.Prepare("INSERT OR REPLACE INTO " + table + "(rec, propid, v) VALUES(?1, ?2, ?3)");
            upsert.Bind(1, record).Bind(2, id);
            BindStored(upsert, 3, value);
            upsert.Run();
        }
        for (CEPROPID id : deletes)
            volume.Prepare("DELETE FROM " + table + " WHERE rec = ?1 AND propid = ?2")
                .Bind(1, record)
                .Bind(2, id)
                .Run();
        // A read gives the number of a record's properties as a WORD.
        if (WriteRecordRow(volume, m_database, record) > std::numeric_limits<WORD>::max())
            throw Failure{ERROR_INVALID_PARAMETER};
        for (const SORTORDERSPECEX* sort : m_unique) {
            const std::vector<StoredValue> key =
                KeyValuesOf(volume, m_database, record, *sort, sort->wNumProps);
            if (KeyTaken(*sort, key, record)) throw Failure{ERROR_ALREADY_EXISTS};
        }
        volume.LogChange(m_database, record, DB_CEOID_CHANGED);
        transaction.Commit();
        return record;
    }

    void Delete(CEOID record) {
        Volume& volume = On();
        const bool fresh = SnapshotFresh();
        Transaction transaction(volume, Transaction::kCheckedFirst);
        if (m_deleteObject.Empty()) {
            m_deleteObject.SetText("DELETE FROM objects WHERE oid = ?1 AND db = ?2");
            m_deleteProperties.SetText("DELETE FROM " + TableOf(m_database) + " WHERE rec = ?1");
            m_deleteRow.SetText("DELETE FROM " + RecordTableOf(m_database) + " WHERE rec = ?1");
        }
        m_deleteObject.Use(volume).Bind(1, record).Bind(2, m_database).Run();
        if (sqlite3_changes(volume.Handle()) == 0) throw Failure{ERROR_INVALID_PARAMETER};
        transaction.Changing();
        m_deleteProperties.Use(volume).Bind(1, record).Run();
        m_deleteRow.Use(volume).Bind(1, record).Run();
        volume.AddRecords(m_database, -1);
        volume.LogChange(m_database, record, DB_CEOID_RECORD_DELETED);
        transaction.Commit();
        // The handle's own deletion keeps its snapshot usable: deleting every
        // record from the first one needs no new ordering each time.
        const auto found = std::find(m_order.begin(), m_order.end(), record);
        if (found != m_order.end()) {
            const size_t at = static_cast<size_t>(found - m_order.begin());
            m_order.Erase(at);
            if (m_current && at < m_position)
                --m_position;
            else if (m_current && at == m_position)
                m_current = false;
        }
        if (fresh) m_snapshotVersion = volume.Version();
    }

    // Deletes every record as deleting each in turn from the first one would,
    // in a few statements: the tables of its properties and rows are emptied
    // whole, and each record's deletion logged.
    void DeleteAll() {
        Volume& volume = On();
        const bool fresh = SnapshotFresh();
        Transaction transaction(volume, Transaction::kCheckedFirst);
        volume.LogEveryDeletion(m_database);
        transaction.Changing();
        volume.Prepare("DELETE FROM objects WHERE db = ?1").Bind(1, m_database).Run();
        volume.Prepare("DELETE FROM " + TableOf(m_database)).Run();
        volume.Prepare("DELETE FROM " + RecordTableOf(m_database)).Run();
        volume.ClearCount(m_database);
        transaction.Commit();
        m_order = std::vector<CEOID>();
        m_current = false;
        if (fresh) m_snapshotVersion = volume.Version();
    }

private:
    // The bytes the properties take as a read lays them out (values[i] the
    // value of ids[i], null when the record lacks it): the values first, then
    // each text or blob at an 8-byte boundary.
    static size_t LaidOutSize(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& values) {
        size_t size = ids.size() * sizeof(CEPROPVAL);
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!values[i].found) continue;
            const WORD type = TypeFromPropID(ids[i]);
            if (type == CEVT_LPWSTR) size += (values[i].size + 2 + 7) & ~size_t{7};
            if (type == CEVT_BLOB) size += (values[i].size + 7) & ~size_t{7};
        }
        return size;
    }

    void LayOut(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& values, BYTE* buffer) {
        auto* out = reinterpret_cast<CEPROPVAL*>(buffer);
        BYTE* data = buffer + ids.size() * sizeof(CEPROPVAL);
        for (size_t i = 0; i < ids.size(); ++i) {
            std::memset(&out[i], 0, sizeof out[i]);
            out[i].propid = ids[i];
            if (!values[i].found) {
                out[i].wFlags = CEDB_PROPNOTFOUND;
                continue;
            }
            data = Fill(out[i], values[i], data);
        }
    }

    BYTE* Fill(CEPROPVAL& out, const ValueRef& value, BYTE* data) {
        switch (TypeFromPropID(out.propid)) {
            case CEVT_I2:
                out.val.iVal = static_cast<short>(value.integer);
                break;
            case CEVT_UI2:
                out.val.uiVal = static_cast<unsigned short>(value.integer);
                break;
            case CEVT_I4:
                out.val.lVal = static_cast<LONG>(value.integer);
                break;
            case CEVT_UI4:
                out.val.ulVal = static_cast<ULONG>(value.integer);
                break;
            case CEVT_BOOL:
                out.val.boolVal = static_cast<BOOL>(value.integer);
                break;
            case CEVT_FILETIME:
                out.val.filetime.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value.integer));
                out.val.filetime.dwHighDateTime =
                    static_cast<DWORD>(static_cast<uint64_t>(value.integer) >> 32);
                break;
            case CEVT_R8:
                out.val.dblVal = value.real;
                break;
            // A text or blob is followed by zeros up to the next 8-byte boundary.
            case CEVT_LPWSTR: {
                const size_t size = (value.size + 2 + 7) & ~size_t{7};
                std::memset(data + size - 8, 0, 8);
                FromBigEndian(value.bytes, value.size, reinterpret_cast<char16_t*>(data));
                out.val.lpwstr = reinterpret_cast<LPWSTR>(data);
                return data + size;
            }
            case CEVT_BLOB: {
                const size_t size = (value.size + 7) & ~size_t{7};
                if (size) std::memset(data + size - 8, 0, 8);
                if (value.size) std::memcpy(data, value.bytes, value.size);
                out.val.blob.dwCount = static_cast<DWORD>(value.size);
                out.val.blob.lpb = data;
                return data + size;
            }
            default:
                out.wFlags = CEDB_PROPNOTFOUND;
        }
        return data;
    }

    std::vector<StoredValue> SeekValues(DWORD_PTR value, WORD count) {
        std::vector<StoredValue> stored;
        SeekValues(value, count, stored);
        return stored;
    }
    // The same into stored, reusing the storage of the values it holds.
    void SeekValues(DWORD_PTR value, WORD count, std::vector<StoredValue>& stored) {
        const auto* values = reinterpret_cast<const CEPROPVAL*>(value);
        if (!m_hasSort || !values || count < 1 || count > m_sort.wNumProps)
            throw Failure{ERROR_INVALID_PARAMETER};
        stored.resize(count);
        for (WORD i = 0; i < count; ++i) {
            if (values[i].propid != m_sort.rgPropID[i]) throw Failure{ERROR_INVALID_PARAMETER};
            StoreFrom(values[i], stored[i]);
        }
    }

    // A new record. Its checks all come before its first change, and its
    // row is made from the values written, as its property rows keep them.
    CEOID Create(const std::vector<std::pair<CEPROPID, StoredValue>>& writes,
                 const std::vector<CEPROPID>& deletes) {
        // Each property once, with the value written last, less those
        // deleted, by id as the property rows' key orders them.
        using Property = const std::pair<CEPROPID, StoredValue>*;
        std::vector<Property>& properties = m_properties;
        properties.clear();
        for (const auto& write : writes) properties.push_back(&write);
        std::stable_sort(properties.begin(), properties.end(),
                         [](Property a, Property b) { return a->first < b->first; });
        size_t kept = 0;
        for (size_t i = 0; i < properties.size(); ++i) {
            const CEPROPID id = properties[i]->first;
            if ((i + 1 < properties.size() && properties[i + 1]->first == id) ||
                std::find(deletes.begin(), deletes.end(), id) != deletes.end())
                continue;
            properties[kept++] = properties[i];
        }
        properties.resize(kept);
        Volume& volume = On();
        Transaction transaction(volume, Transaction::kCheckedFirst);
        for (const SORTORDERSPECEX* sort : m_unique) {
            std::vector<StoredValue>& key = m_key;
            key.assign(sort->wNumProps, StoredValue{});
            for (WORD k = 0; k < sort->wNumProps; ++k) {
                for (Property property : properties) {
                    if (property->first == sort->rgPropID[k]) key[k] = property->second;
                }
            }
            if (KeyTaken(*sort, key, 0)) throw Failure{ERROR_ALREADY_EXISTS};
        }
        if (m_insertRow.Empty()) {
            m_insertObject.SetText("INSERT INTO objects(db) VALUES(?1)");
            m_insertProperty.SetText("INSERT OR REPLACE INTO " + TableOf(m_database) +
                                     "(rec, propid, v) VALUES(?1, ?2, ?3)");
            m_insertRow.SetText("INSERT OR REPLACE INTO " + RecordTableOf(m_database) +
                                "(rec, props) VALUES(?1, ?2)");
        }
        m_insertObject.Use(volume).Bind(1, m_database).Run();
        transaction.Changing();
        const auto record = static_cast<CEOID>(sqlite3_last_insert_rowid(volume.Handle()));
        // A row to a statement: one that inserts several needs a journal of
        // its own to undo a part, which costs more than the statements.
        for (const auto* property : properties) {
            Statement insert = m_insertProperty.Use(volume);
            insert.Bind(1, record).Bind(2, property->first);
            BindStored(insert, 3, property->second);
            insert.Run();
        }
        std::string& row = m_rowWritten;
        row.clear();
        for (const auto* property : properties) AppendStoredProperty(row, property->first, property->second);
        m_insertRow.Use(volume).Bind(1, record).BindBlob(2, row).Run();
        volume.AddRecords(m_database, 1);
        volume.LogChange(m_database, record, DB_CEOID_CREATED);
        transaction.Commit();
        return record;
    }

    // Whether a record other than `record` has the key values of the sort
    // order; a key that lacks a value has none to share.
    bool KeyTaken(const SORTORDERSPECEX& sort, const std::vector<StoredValue>& key, CEOID record) {
        if (std::any_of(key.begin(), key.end(),
                        [](const StoredValue& value) { return value.kind == SQLITE_NULL; }))
            return false;
        KeptStatement& kept = m_keyTaken[&sort];
        if (kept.Empty()) {
            // ?1 the record left out, then each key's property and value.
            const std::string table = TableOf(m_database);
            std::string sql = "SELECT k0.rec FROM " + table + " k0";
            for (WORD i = 1; i < sort.wNumProps; ++i) {
                const std::string k = "k" + std::to_string(i);
                sql += " JOIN " + table + " " + k + " ON " + k + ".rec = k0.rec AND " + k + ".propid = ?" +
                       std::to_string(2 + 2 * i) + " AND " + k + ".v = ?" + std::to_string(3 + 2 * i);
            }
            kept.SetText(sql + " WHERE k0.propid = ?2 AND k0.v = ?3 AND k0.rec != ?1 LIMIT 1");
        }
        Statement select = kept.Use(On());
        select.Bind(1, record);
        for (WORD i = 0; i < sort.wNumProps; ++i) {
            select.Bind(2 + 2 * i, sort.rgPropID[i]);
            BindStored(select, 3 + 2 * i, key[i]);
        }
        return select.Step();
    }

    bool SnapshotFresh() { return !m_inRun && m_snapshotVersion == On().Version(); }

    void TakeSnapshot() {
        if (SnapshotFresh()) return;
        m_order = OrderedRecords(On(), m_database, m_hasSort ? &m_sort : nullptr, nullptr);
        m_inRun = false;
        m_snapshotVersion = On().Version();
    }

    CEOID MoveTo(int64_t position, LPDWORD index) {
        if (position < 0 || position >= static_cast<int64_t>(m_order.size())) return Miss();
        m_position = static_cast<size_t>(position);
        m_current = true;
        if (index) *index = static_cast<DWORD>(position);
        return m_order[m_position];
    }

    CEOID Miss() {
        m_current = false;
        throw Failure{ERROR_NO_MORE_ITEMS};
    }

    Volume& On() { return *m_on; }

    const std::shared_ptr<Volume> m_volume;
    const std::weak_ptr<Session> m_session;
    std::mutex m_mutex;
    Volume* m_on = nullptr;
    const CEOID m_database;
    const std::vector<SORTORDERSPECEX> m_declared;
    SORTORDERSPECEX m_sort{};
    bool m_hasSort = false;
    const DWORD m_flags;
    RecordOrder m_order;
    size_t m_position = 0;
    bool m_current = false;
    // The order is a run of equal keys (m_run) rather than the whole database.
    bool m_inRun = false;
    std::vector<StoredValue> m_run;
    VolumeVersion m_snapshotVersion;
    // The statements of writes and deletes.
    KeptStatement m_insertObject;
    KeptStatement m_insertProperty;
    KeptStatement m_insertRow;
    std::string m_rowWritten;
    KeptStatement m_deleteObject;
    KeptStatement m_deleteProperties;
    KeptStatement m_deleteRow;
    std::map<const SORTORDERSPECEX*, KeptStatement> m_keyTaken;
    std::vector<const SORTORDERSPECEX*> m_unique;
    // What a write reads its values into.
    std::vector<std::pair<CEPROPID, StoredValue>> m_writes;
    std::vector<CEPROPID> m_deletes;
    std::vector<const std::pair<CEPROPID, StoredValue>*> m_properties;
    std::vector<StoredValue> m_key;
    uint64_t m_notification = 0;
    KeptStatement m_read;
    // The statements of ReadAfter: the rest of a run of equal keys, the
    // keyed records past a key, all keyed records.
    KeptStatement m_after[3];
    PageWalk m_page;
    // The bytes of the values a page copies from a record's row.
    std::string m_rowBytes;
    // The shape of the last walk in one read (whether each key is null, the
    // properties) and its statement.
    std::vector<bool> m_walkKeys;
    std::vector<CEPROPID> m_walkProperties;
    KeptStatement m_walkStatement;
    // What the walks read into.
    std::vector<StoredValue> m_walkValues;
    std::vector<CEPROPID> m_cellIds;
    std::vector<ValueRef> m_walkFound;
    std::vector<uint64_t> m_walkBuffer;
    SortedRows m_sorted;
};

// Posts the changes of watched databases to their windows from a thread of
// its own, reading each volume's change log whenever a volume it watches
// changed.
class Notifier {
public:
    static Notifier& Instance() {
        static Notifier* notifier = new Notifier;  // its thread outlives static destructors
        return *notifier;
    }

    // 0 when the thread cannot follow one more volume.
    uint64_t Add(const std::shared_ptr<Volume>& volume, CEOID database, HWND window, int64_t since) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changes after `since` that came before the watch are read by the
        // pass that watching wakes.
        if (!m_listener.Watch(volume->Signal())) return 0;
        const uint64_t id = m_nextId++;
        m_watches.emplace(id, Watch{volume, volume->Signal(), database, window, since});
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        return id;
    }

    void Remove(uint64_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_watches.find(id);
        if (it == m_watches.end()) return;
        m_listener.Unwatch(it->second.signal);
        m_watches.erase(it);
    }

private:
    struct Watch {
        std::weak_ptr<Volume> volume;
        platform::StoreChangeSignal signal;
        CEOID database;
        HWND window;
        int64_t position;
    };

    void Run() {
        pthread_setname_np(pthread_self(), "cedb-notify");
        for (;;) {
            m_listener.Wait();
            std::map<uint64_t, Watch> watches;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                watches = m_watches;
            }
            for (auto& [id, watch] : watches) {
                const int64_t position = Deliver(watch);
                std::lock_guard<std::mutex> lock(m_mutex);
                auto it = m_watches.find(id);
                if (it != m_watches.end()) it->second.position = position;
            }
        }
    }

    static int64_t Deliver(const Watch& watch) {
        std::shared_ptr<Volume> volume = watch.volume.lock();
        if (!volume) return watch.position;
        std::vector<std::pair<int64_t, std::pair<CEOID, UINT>>> changes;
        {
            std::lock_guard<std::mutex> lock(volume->Mutex());
            if (!volume->Mounted()) return watch.position;
            try {
                Statement select = volume->Prepare(
                    "SELECT seq, oid, kind FROM changes WHERE db = ?1 AND seq > ?2 ORDER BY seq");
                select.Bind(1, watch.database).Bind(2, watch.position);
                while (select.Step())
                    changes.push_back(
                        {select.Int(0),
                         {static_cast<CEOID>(select.Int(1)), static_cast<UINT>(select.Int(2))}});
            } catch (const Failure&) {
                return watch.position;
            }
        }
        int64_t position = watch.position;
        for (const auto& change : changes) {
            PostMessage(watch.window, change.second.second, change.second.first,
                        static_cast<LPARAM>(watch.database));
            position = change.first;
        }
        return position;
    }

    std::mutex m_mutex;
    std::map<uint64_t, Watch> m_watches;
    uint64_t m_nextId = 1;
    platform::StoreChangeListener m_listener;
    std::thread m_thread;
};

DatabaseHandle::~DatabaseHandle() {
    if (m_notification) Notifier::Instance().Remove(m_notification);
}

std::shared_ptr<DatabaseHandle> HandleOf(HANDLE handle) {
    auto object = platform::LookupHandleAs<DatabaseHandle>(handle);
    if (!object) throw Failure{ERROR_INVALID_HANDLE};
    return object;
}

// Runs an entry point: failures set the last error and give `failed`.
template <class Result, class Body>
Result Guarded(Result failed, Body body) {
    try {
        return body();
    } catch (const Failure& failure) {
        SetLastError(failure.error);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return failed;
}

// Runs body on a handle under the lock of its connection; the volume must be
// mounted.
template <class Result, class Body>
Result OnHandle(HANDLE handle, Result failed, Body body) {
    return Guarded(failed, [&]() -> Result {
        std::shared_ptr<DatabaseHandle> database = HandleOf(handle);
        std::lock_guard<std::mutex> handleLock(database->Mutex());
        const std::shared_ptr<Volume> on = database->Connection();
        std::lock_guard<std::mutex> lock(on->Mutex());
        if (!database->TheVolume().Mounted()) throw Failure{ERROR_INVALID_HANDLE};
        database->Use(*on);
        return body(*database);
    });
}

// The session of the handle when it is one on the volume.
std::shared_ptr<Session> SessionOn(HANDLE session, const Volume& volume) {
    auto object = platform::LookupHandleAs<Session>(session);
    return object && object->volume.lock().get() == &volume ? object : nullptr;
}

}  // namespace

BOOL CeMountDBVolEx(PCEGUID guid, LPCWSTR volume, CEVOLUMEOPTIONS* options, DWORD creation) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!guid || !volume || (options && options->wVersion != CEVOLUMEOPTIONS_VERSION))
            throw Failure{ERROR_INVALID_PARAMETER};
        std::string hostPath;
        if (!platform::DevicePathToHost(volume, hostPath)) throw Failure{ERROR_PATH_NOT_FOUND};
        Mounts& mounts = TheMounts();
        std::lock_guard<std::mutex> lock(mounts.mutex);
        for (auto& [id, mounted] : mounts.byId) {
            if (mounted->HostPath() != hostPath) continue;
            if (creation == CREATE_NEW) throw Failure{ERROR_FILE_EXISTS};
            ++mounted->MountCount();
            *guid = CEGUID{id, 0, 0, 0};
            return TRUE;
        }
        auto opened = std::make_shared<Volume>(hostPath, mounts.nextId);
        if (const DWORD error = opened->Open(creation)) throw Failure{error};
        mounts.byId.emplace(mounts.nextId, opened);
        opened->MountCount() = 1;
        opened->SetMounted(true);
        *guid = CEGUID{mounts.nextId++, 0, 0, 0};
        return TRUE;
    });
}

BOOL CeUnmountDBVol(PCEGUID guid) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!guid) throw Failure{ERROR_INVALID_PARAMETER};
        std::shared_ptr<Volume> volume;
        {
            Mounts& mounts = TheMounts();
            std::lock_guard<std::mutex> lock(mounts.mutex);
            auto it = mounts.byId.find(guid->Data1);
            if (it == mounts.byId.end()) throw Failure{ERROR_INVALID_PARAMETER};
            if (--it->second->MountCount() > 0) return TRUE;
            volume = std::move(it->second);
            mounts.byId.erase(it);
        }
        std::lock_guard<std::mutex> lock(volume->Mutex());
        volume->SetMounted(false);
        volume->TakeSpare();
        return TRUE;
    });
}

CEOID CeCreateDatabaseWithProps(PCEGUID guid, CEDBASEINFOEX* info, DWORD propertyCount,
                                CEPROPSPEC* properties) {
    return Guarded<CEOID>(0, [&]() -> CEOID {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        if (!volume) throw Failure{ERROR_INVALID_PARAMETER};
        if (!info || info->wVersion != CEDBASEINFOEX_VERSION || !(info->dwFlags & CEDB_VALIDNAME) ||
            (propertyCount && !properties))
            throw Failure{ERROR_INVALID_PARAMETER};
        const size_t nameLength =
            std::find(info->szDbaseName, info->szDbaseName + CEDB_MAXDBASENAMELEN, u'\0') - info->szDbaseName;
        if (nameLength == 0 || nameLength == CEDB_MAXDBASENAMELEN) throw Failure{ERROR_INVALID_PARAMETER};
        std::vector<SORTORDERSPECEX> sorts;
        if (info->dwFlags & CEDB_VALIDSORTSPEC) {
            if (info->wNumSortOrder > CEDB_MAXSORTORDER) throw Failure{ERROR_INVALID_PARAMETER};
            sorts.assign(info->rgSortSpecs, info->rgSortSpecs + info->wNumSortOrder);
        }
        for (const SORTORDERSPECEX& sort : sorts) {
            if (!ValidSortOrder(sort)) throw Failure{ERROR_INVALID_PARAMETER};
        }
        for (DWORD i = 0; i < propertyCount; ++i) {
            if (!IsKnownType(TypeFromPropID(properties[i].propid))) throw Failure{ERROR_INVALID_PARAMETER};
        }
        const std::u16string name(info->szDbaseName, nameLength);
        const std::u16string folded = platform::FoldCase(name);
        std::lock_guard<std::mutex> lock(volume->Mutex());
        Transaction transaction(*volume);
        DatabaseRow existing;
        if (FindDatabase(*volume, 0, name.c_str(), existing)) throw Failure{ERROR_DUP_NAME};
        volume->Prepare("INSERT INTO objects(db) VALUES(0)").Run();
        Statement last = volume->Prepare("SELECT last_insert_rowid()");
        last.Step();
        const auto oid = static_cast<CEOID>(last.Int(0));
        std::string sortBytes(sorts.size() * sizeof(SORTORDERSPECEX), '\0');
        if (!sorts.empty()) std::memcpy(sortBytes.data(), sorts.data(), sortBytes.size());
        volume->Prepare("INSERT INTO databases(oid, name, folded, type, sorts) VALUES(?1, ?2, ?3, ?4, ?5)")
            .Bind(1, oid)
            .BindBlob(2, BigEndian(name.data(), name.size()))
            .BindBlob(3, BigEndian(folded.data(), folded.size()))
            .Bind(4, (info->dwFlags & CEDB_VALIDTYPE) ? info->dwDbaseType : 0)
            .BindBlob(5, sortBytes)
            .Run();
        volume->Prepare("INSERT INTO counts(db, records) VALUES(?1, 0)").Bind(1, oid).Run();
        const std::string table = TableOf(oid);
        if (!volume->Execute(("CREATE TABLE " + table +
                              "(rec INTEGER NOT NULL, propid INTEGER NOT NULL, v, PRIMARY KEY(rec, propid)) "
                              "WITHOUT ROWID; CREATE INDEX " +
                              table + "_value ON " + table + "(propid, v)")
                                 .c_str()))
            throw Failure{ERROR_INVALID_DATA};
        CreateRecordTable(*volume, oid);
        transaction.Commit();
        volume->CountWrite();
        return oid;
    });
}

BOOL CeDeleteDatabaseEx(PCEGUID guid, CEOID database) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        if (!volume) throw Failure{ERROR_INVALID_PARAMETER};
        std::lock_guard<std::mutex> lock(volume->Mutex());
        DatabaseRow row;
        if (!FindDatabase(*volume, database, nullptr, row)) throw Failure{ERROR_INVALID_PARAMETER};
        volume->ForgetStatements();
        Transaction transaction(*volume);
        volume->Prepare("DELETE FROM databases WHERE oid = ?1").Bind(1, database).Run();
        volume->Prepare("DELETE FROM objects WHERE oid = ?1 OR db = ?1").Bind(1, database).Run();
        volume->Prepare("DELETE FROM counts WHERE db = ?1").Bind(1, database).Run();
        if (!volume->Execute(
                ("DROP TABLE " + TableOf(database) + "; DROP TABLE " + RecordTableOf(database)).c_str()))
            throw Failure{ERROR_INVALID_DATA};
        volume->LogChange(database, database, DB_CEOID_DATABASE_DELETED);
        transaction.Commit();
        volume->ForgetStatements();
        return TRUE;
    });
}

HANDLE CeOpenDatabaseInSession(HANDLE session, PCEGUID guid, PCEOID oid, LPCWSTR name, SORTORDERSPECEX* sort,
                               DWORD flags, CENOTIFYREQUEST* notify) {
    return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        const std::shared_ptr<Session> in = session && volume ? SessionOn(session, *volume) : nullptr;
        if (!volume || (session && !in) || !oid || (*oid == 0 && !name) || (flags & ~CEDB_AUTOINCREMENT) ||
            (sort && !ValidSortOrder(*sort)) || (notify && (!IsWindow(notify->hwnd) || notify->dwFlags != 0)))
            throw Failure{ERROR_INVALID_PARAMETER};
        std::lock_guard<std::mutex> lock(volume->Mutex());
        DatabaseRow row;
        if (!FindDatabase(*volume, *oid, name, row)) throw Failure{ERROR_FILE_NOT_FOUND};
        auto handle =
            std::make_shared<DatabaseHandle>(volume, in, row.oid, std::move(row.sorts), sort, flags);
        if (notify) {
            Statement last = volume->Prepare("SELECT COALESCE(MAX(seq), 0) FROM changes");
            last.Step();
            const uint64_t watch = Notifier::Instance().Add(volume, row.oid, notify->hwnd, last.Int(0));
            if (!watch) throw Failure{ERROR_NOT_ENOUGH_MEMORY};
            handle->SetNotification(watch);
        }
        *oid = row.oid;
        return platform::RegisterHandle(handle);
    });
}

CEOID CeSeekDatabaseEx(HANDLE database, DWORD seekType, DWORD_PTR value, WORD valueCount, LPDWORD index) {
    return OnHandle<CEOID>(
        database, 0, [&](DatabaseHandle& handle) { return handle.Seek(seekType, value, valueCount, index); });
}

CEOID CeReadRecordProps(HANDLE database, DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                        LPDWORD bufferSize) {
    return OnHandle<CEOID>(database, 0, [&](DatabaseHandle& handle) {
        return handle.Read(flags, propCount, propIds, buffer, bufferSize);
    });
}

CEOID CeWriteRecordProps(HANDLE database, CEOID record, WORD propCount, CEPROPVAL* values) {
    return OnHandle<CEOID>(database, 0,
                           [&](DatabaseHandle& handle) { return handle.Write(record, propCount, values); });
}

BOOL CeDeleteRecord(HANDLE database, CEOID record) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.Delete(record);
        return TRUE;
    });
}

BOOL platform::ReadRecordsInOrder(HANDLE database, const CEPROPVAL* keys, WORD keyCount,
                                  const CEPROPID* propIds, WORD propCount, const RecordVisitor& visit) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.ReadInOrder(keys, keyCount, propIds, propCount, visit);
        return TRUE;
    });
}

BOOL platform::DeleteAllRecords(HANDLE database) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.DeleteAll();
        return TRUE;
    });
}

BOOL platform::CountRecords(HANDLE database, LPDWORD count, PCEOID newest) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.Count(count, newest);
        return TRUE;
    });
}

BOOL platform::ReadRecordsAfter(HANDLE database, CEOID after, const CEPROPVAL* afterKey, CEOID newest,
                                DWORD skip, DWORD most, const CEPROPID* propIds, WORD propCount,
                                const RecordVisitor& visit) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        handle.ReadAfter(after, afterKey, newest, skip, most, propIds, propCount, visit);
        return TRUE;
    });
}

BOOL platform::VolumeChangeCount(HANDLE database, uint32_t* count) {
    return OnHandle<BOOL>(database, FALSE, [&](DatabaseHandle& handle) {
        if (!count) throw Failure{ERROR_INVALID_PARAMETER};
        if (!handle.TheVolume().Signal().Read(count)) throw Failure{ERROR_NOT_SUPPORTED};
        return TRUE;
    });
}

HANDLE CeCreateSession(PCEGUID guid) {
    return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        std::shared_ptr<Volume> volume = MountedVolume(guid);
        if (!volume) throw Failure{ERROR_INVALID_PARAMETER};
        return platform::RegisterHandle(std::make_shared<Session>(std::move(volume)));
    });
}

BOOL CeBeginTransaction(HANDLE session, DWORD isolationLevel) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = platform::LookupHandleAs<Session>(session);
        if (!object) throw Failure{ERROR_INVALID_HANDLE};
        if (isolationLevel < CEDB_ISOLEVEL_READCOMMITTED || isolationLevel > CEDB_ISOLEVEL_LAST)
            throw Failure{ERROR_INVALID_PARAMETER};
        DWORD error = ERROR_SUCCESS;
        const std::shared_ptr<Volume> connection = object->Connection(&error);
        if (!connection) throw Failure{error};
        std::lock_guard<std::mutex> lock(connection->Mutex());
        const std::shared_ptr<Volume> mounted = object->volume.lock();
        if (!mounted || !mounted->Mounted()) throw Failure{ERROR_INVALID_HANDLE};
        if (connection->InTransaction()) throw Failure{ERROR_ALREADY_EXISTS};
        if (const DWORD begun = connection->Begin()) throw Failure{begun};
        return TRUE;
    });
}

BOOL CeEndTransaction(HANDLE session, BOOL commit) {
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = platform::LookupHandleAs<Session>(session);
        if (!object) throw Failure{ERROR_INVALID_HANDLE};
        const std::shared_ptr<Volume> connection = object->ConnectionMade();
        if (!connection) throw Failure{ERROR_INVALID_PARAMETER};
        std::lock_guard<std::mutex> lock(connection->Mutex());
        if (!connection->InTransaction()) throw Failure{ERROR_INVALID_PARAMETER};
        // A volume no longer mounted takes no more writes: its transaction
        // is rolled back.
        const std::shared_ptr<Volume> mounted = object->volume.lock();
        const bool writable = mounted && mounted->Mounted();
        if (const DWORD error = connection->End(commit && writable)) throw Failure{error};
        if (commit && !writable) throw Failure{ERROR_INVALID_HANDLE};
        return TRUE;
    });
}

CEOID CeReadRecordPropsEx(HANDLE database, DWORD flags, LPWORD propCount, CEPROPID* propIds, LPBYTE* buffer,
                          LPDWORD bufferSize, HANDLE heap) {
    return OnHandle<CEOID>(database, 0, [&](DatabaseHandle& handle) {
        if (heap || (flags & CEDB_ALLOWREALLOC)) throw Failure{ERROR_INVALID_PARAMETER};
        return handle.Read(flags, propCount, propIds, buffer, bufferSize);
    });
}
