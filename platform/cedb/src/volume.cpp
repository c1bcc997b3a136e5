#include "volume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/case_fold.h"
#include "record_rows.h"

namespace platform::cedb::detail {

namespace {

constexpr int kBusyTimeoutMilliseconds = 10000;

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

// Wakes the watchers of the volume, as part of each commit of a write.
void WakeWatchers(void* volume) {
    static_cast<Volume*>(volume)->Signal().Raise();
}

// Every connection's own number, never given twice in a process.
uint64_t NewConnectionSerial() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

}  // namespace

Volume::Volume(std::string hostPath, DWORD id)
    : m_hostPath(std::move(hostPath)), m_id(id), m_signal(m_hostPath), m_serial(NewConnectionSerial()) {}

Volume::~Volume() {
    for (auto& entry : m_statements) sqlite3_finalize(entry.second);
    sqlite3_close_v2(m_db);
}

DWORD Volume::OpenError(platform::StoreFileOpen result, DWORD other) {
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

DWORD Volume::Open(DWORD creation) {
    struct stat st {};
    const bool exists = stat(m_hostPath.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
    if (!exists && (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING)) return ERROR_FILE_NOT_FOUND;
    if (exists && creation == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    // An empty file is a volume whose data is lost: it is made anew only
    // when the caller asks for the volume to be emptied anyway.
    const bool replace = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
    const bool emptied = exists && S_ISREG(st.st_mode) && st.st_size == 0;
    // The store made in its place does not read what the lost data left
    // beside it.
    if (emptied && replace && unlink(m_hostPath.c_str()) != 0) return ERROR_ACCESS_DENIED;
    const bool make = !exists || (emptied && replace);
    const DWORD opened =
        OpenError(platform::OpenStoreFile(m_hostPath, kBusyTimeoutMilliseconds, make ? kSchema : nullptr,
                                          &m_db, {&WakeWatchers, this}),
                  exists ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    if (opened != ERROR_SUCCESS) return opened;
    if (!ExecuteWhenFree("PRAGMA journal_mode=WAL")) return exists ? ERROR_BAD_FORMAT : ERROR_ACCESS_DENIED;
    // Processes mount a volume for one write (a call recorded, a song list
    // written) as often as they keep it mounted: either way a commit is
    // durable when it returns, through one sync.
    if (!platform::SyncEachCommitOnce(m_db)) return ERROR_BAD_FORMAT;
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

DWORD Volume::OpenAnother() {
    const DWORD opened = OpenError(
        platform::OpenStoreFile(m_hostPath, kBusyTimeoutMilliseconds, nullptr, &m_db, {&WakeWatchers, this}),
        ERROR_ACCESS_DENIED);
    if (opened != ERROR_SUCCESS) return opened;
    // Each write of a transaction keeps what it changes until it is done,
    // to undo it alone: in memory, where a temporary file that it
    // outgrows would be written again for every write. A transaction
    // keeps the pages it changes in memory until it commits (a list of
    // thousands of records changes thousands of pages), rather than write
    // them out early and read them back; between transactions they stay
    // for the next one.
    return platform::SyncEachCommitOnce(m_db) && Execute("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-8192")
               ? static_cast<DWORD>(ERROR_SUCCESS)
               : static_cast<DWORD>(ERROR_BAD_FORMAT);
}

Statement Volume::Prepare(const std::string& sql) {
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

void Volume::ForgetStatements() {
    for (auto& entry : m_statements) sqlite3_finalize(entry.second);
    m_statements.clear();
    ++m_statementsMade;
    m_keyless.clear();
    if (m_spare) {
        std::lock_guard<std::mutex> lock(m_spare->Mutex());
        m_spare->ForgetStatements();
    }
}

VolumeVersion Volume::Version() {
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

void Volume::AddRecords(CEOID database, int64_t records) {
    if (m_inTransaction)
        m_pendingCounts[database] += records;
    else
        Prepare("UPDATE counts SET records = records + ?2 WHERE db = ?1")
            .Bind(1, database)
            .Bind(2, records)
            .Run();
}

void Volume::FlushCounts() {
    for (const auto& [database, records] : m_pendingCounts) {
        if (records)
            Prepare("UPDATE counts SET records = records + ?2 WHERE db = ?1")
                .Bind(1, database)
                .Bind(2, records)
                .Run();
    }
    m_pendingCounts.clear();
}

void Volume::ClearCount(CEOID database) {
    m_pendingCounts.erase(database);
    Prepare("UPDATE counts SET records = 0 WHERE db = ?1").Bind(1, database).Run();
}

bool Volume::ExecuteWhenFree(const char* sql) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMilliseconds);
    for (;;) {
        const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        if (result == SQLITE_OK) return true;
        if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool Volume::UpToDate() {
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

bool Volume::EmptyAll() {
    std::vector<int64_t> databases;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT oid FROM databases", -1, &select, nullptr) != SQLITE_OK)
        return false;
    while (sqlite3_step(select) == SQLITE_ROW) databases.push_back(sqlite3_column_int64(select, 0));
    sqlite3_finalize(select);
    for (int64_t database : databases) {
        const auto oid = static_cast<CEOID>(database);
        if (!Execute(("DROP TABLE IF EXISTS " + TableOf(oid) + "; DROP TABLE IF EXISTS " + RecordTableOf(oid))
                         .c_str()))
            return false;
    }
    return Execute("DELETE FROM databases; DELETE FROM objects; DELETE FROM changes; DELETE FROM counts;");
}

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

}  // namespace platform::cedb::detail
