// The store's connection: opened (and its layout brought up to date) once a
// process, its kept statements, and whether anything was committed since the
// last look.
#include "store.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "list_order.h"
#include "platform/device.h"
#include "platform/store_file.h"
#include "schema.h"
#include "statement.h"

namespace platform::poom {
namespace {

constexpr char kDatabaseName[] = "contacts.db";
// How long a write waits for another process's write to end.
constexpr int kBusyTimeoutMilliseconds = 10000;

std::atomic<int> g_busyTimeoutMilliseconds{kBusyTimeoutMilliseconds};

}  // namespace

StoreFailure Failed(sqlite3* db, int result) {
    if (platform::IsStoreDamage(result)) return StoreFailure{kStoreDamaged};
    return StoreFailure{platform::IsOutOfRoom(db, result) ? kStoreFull : E_FAIL};
}

std::shared_ptr<Store> Store::Current() {
    static std::mutex mutex;
    static std::shared_ptr<Store>* current = new std::shared_ptr<Store>;  // outlives static destructors
    const std::string path = platform::DeviceSystemPath(kDatabaseName);
    std::lock_guard<std::mutex> lock(mutex);
    if (!*current || (*current)->Path() != path) {
        auto store = std::make_shared<Store>(path);
        store->Open();
        *current = store;
    }
    return *current;
}

Store::~Store() {
    for (auto& entry : m_statements) sqlite3_finalize(entry.second);
    sqlite3_close_v2(m_db);
}

void Store::Open() {
    // A new store is made whole in the current layout.
    const std::string newStore =
        std::string(kSchema) + kPropsTables + "ALTER TABLE props_new RENAME TO props;" + kPropsIndexes +
        FileAsKeySql(true) + "PRAGMA user_version = " + std::to_string(kPropsLayoutVersion);
    m_busyMilliseconds = g_busyTimeoutMilliseconds;
    switch (platform::OpenStoreFile(m_path, m_busyMilliseconds, newStore.c_str(), &m_db)) {
        case platform::StoreFileOpen::Opened:
            break;
        case platform::StoreFileOpen::Damaged:
            throw StoreFailure{kStoreDamaged};
        default:
            throw StoreFailure{E_FAIL};
    }
    // Switching to WAL does not wait on the busy handler: processes that open
    // the store together retry.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_busyMilliseconds);
    int result;
    while ((result = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr)) ==
               SQLITE_BUSY &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (result != SQLITE_OK) throw Failed(m_db, result);
    Execute("PRAGMA synchronous=NORMAL");
    // Room for the pages of the number look-up's index and the contacts it
    // finds in stores of tens of thousands of contacts (16 MiB).
    Execute("PRAGMA cache_size=-16384");
    // Converted before the schema's tables are made: an older store may lack
    // some, and making them is a write, which waits for another process's
    // conversion no longer than any write waits.
    ConvertProps();
    Execute(kSchema);
    AddMissingIndexes();
    AddFileAsKeys();
}

void Store::Execute(const char* sql) {
    if (const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); result != SQLITE_OK)
        throw Failed(m_db, result);
}

Store::Statement Store::Prepare(const char* sql) {
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        sqlite3_stmt* statement = nullptr;
        if (const int result =
                sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
            result != SQLITE_OK)
            throw Failed(m_db, result);
        it = m_statements.emplace(sql, statement).first;
    }
    return Statement(it->second);
}

int64_t Store::UserVersion() {
    Statement statement = Prepare("PRAGMA user_version");
    statement.Step();
    return statement.Int(0);
}

bool Store::HasSchemaIndex(const std::string& name) {
    Statement select = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    return select.Bind(1, name).Step();
}

void Store::SetBusyTimeout(int milliseconds) {
    g_busyTimeoutMilliseconds = milliseconds;
}

std::pair<int64_t, uint64_t> Store::Version() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A list asks at every call whether the store changed; a transaction for
    // each costs more than what most calls then do. While the write-ahead
    // index shows the header it showed before the last look, nobody has
    // committed since, and the data version is the one that look found.
    CommitProbe::Header header;
    const bool settled = m_commitProbe.Read(&header);
    if (settled && m_versionHeader == header) return {m_dataVersion, m_localWrites};
    // The header is taken before the look: a commit between the two shows
    // a newer header at the next call, which then looks again. Within a read
    // transaction begun already the look sees its older snapshot, which the
    // header need not be.
    const bool fresh = sqlite3_txn_state(m_db, "main") == SQLITE_TXN_NONE;
    {
        Statement statement = Prepare("PRAGMA data_version");
        statement.Step();
        m_dataVersion = statement.Int(0);
    }
    if (settled && fresh)
        m_versionHeader = header;
    else
        m_versionHeader.reset();
    m_commitProbe.Attach(m_db);
    return {m_dataVersion, m_localWrites};
}

}  // namespace platform::poom
