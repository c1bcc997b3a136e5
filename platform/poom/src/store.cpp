#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/store_file.h"
#include "platform/utf.h"

namespace platform::poom {
namespace {

constexpr char kDatabaseName[] = "contacts.db";
// How long a write waits for another process's write to end.
constexpr int kBusyTimeoutMilliseconds = 10000;
// Held by the process that converts the store (ConvertProps), beside the
// store's file.
constexpr char kConversionMarkerSuffix[] = "-conversion";
// Changes kept for the notifications of other processes.
constexpr int64_t kChangeLogLength = 4096;
// Named properties take tags from here up, one per name.
constexpr uint32_t kFirstNamedTag = 0x8000;

std::atomic<int> g_busyTimeoutMilliseconds{kBusyTimeoutMilliseconds};

std::mutex g_conversionPauseMutex;
std::function<void()> g_conversionPause;

std::function<void()> ConversionPause() {
    std::lock_guard<std::mutex> lock(g_conversionPauseMutex);
    return g_conversionPause;
}

// The failure of a step of SQLite on the connection: damage of the file as
// damage, a write that found no room as a full disk.
StoreFailure Failed(sqlite3* db, int result) {
    if (platform::IsStoreDamage(result)) return StoreFailure{kStoreDamaged};
    return StoreFailure{platform::IsOutOfRoom(db, result) ? kStoreFull : E_FAIL};
}

// Texts are UTF-8 and compare without case; streams are blobs; everything
// else is an integer (a FILETIME as its 100-ns count). The contacts' values
// are in props and props_large (kPropsTables).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT);
CREATE TABLE IF NOT EXISTS names(
    tag INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    type INTEGER NOT NULL,
    indexed INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS changes(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    oid INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    pid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS chooser(id INTEGER PRIMARY KEY CHECK(id = 1), cancel INTEGER, oid INTEGER, propid INTEGER);
CREATE TABLE IF NOT EXISTS chooser_requests(seq INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, required BLOB);
CREATE TABLE IF NOT EXISTS shown(seq INTEGER PRIMARY KEY AUTOINCREMENT, oid INTEGER, edit INTEGER, parent INTEGER);
)sql";

// The store's user_version from which its values are laid out as here; older
// stores are converted when opened. Every property has its row in props, a
// key tree of small rows that a sort or a restriction searches once per
// contact. A value longer than kLargeValueBytes (a picture, a long note) would
// spread that tree over thousands of pages: its row holds NULL, and the value
// lies in props_large, a rowid table whose pages nothing else reads. Only the
// named properties made indexed have an index of their values (IndexSql); the
// telephone numbers are found by their look-up keys (number_tail,
// number_short; see number_key.h).
constexpr int64_t kPropsLayoutVersion = 2;
constexpr size_t kLargeValueBytes = 256;
// props_new becomes props once filled.
constexpr const char* kPropsTables = R"sql(
CREATE TABLE props_new(
    oid INTEGER NOT NULL,
    propid INTEGER NOT NULL,
    value,
    number_tail,
    number_short,
    PRIMARY KEY(oid, propid)) WITHOUT ROWID;
CREATE TABLE props_large(
    oid INTEGER NOT NULL,
    propid INTEGER NOT NULL,
    value NOT NULL,
    PRIMARY KEY(oid, propid));
)sql";
// Made after the rows are in, which builds each index in one sorted pass.
constexpr const char* kPropsIndexes = R"sql(
CREATE INDEX props_number_tail ON props(number_tail) WHERE number_tail IS NOT NULL;
CREATE INDEX props_number_short ON props(number_short) WHERE number_short IS NOT NULL;
)sql";

// A named property made indexed has an index of its rows of props by value,
// made in its name's transaction, or at an open of a store whose name came
// without one (from a build before). It is partial, over that property's rows
// alone, so a store pays nothing for the values of other properties; a query
// uses it only where its condition names the property's identifier as the
// same number, written in the text.
std::string IndexName(CEPROPID id) {
    return "props_indexed_" + std::to_string(id);
}

std::string RowsOfProperty(CEPROPID id) {
    return "propid = " + std::to_string(id);
}

std::string IndexSql(CEPROPID id) {
    return "CREATE INDEX IF NOT EXISTS " + IndexName(id) + " ON props(value COLLATE NOCASE) WHERE " +
           RowsOfProperty(id);
}

// The value of a row of props aliased p, wherever it lies (a literal, for
// the texts of kept statements).
#define PROPS_VALUE \
    "COALESCE(p.value, (SELECT l.value FROM props_large l WHERE l.oid = p.oid AND l.propid = p.propid))"

// The contacts list's order, FileAs without regard to ASCII case and then the
// identifier, is read from an index: each contact's row of contacts holds its
// FileAs (NULL for none, as the list sorts a contact without one), kept by
// triggers on the tables of values, which every write of any process fires,
// this build's or the one before. Props holds NULL for a long value, so the
// key is the value wherever it lies. The column has no declared type, so it
// compares with a number as the value itself does; a restriction on FileAs
// reads its range from the index. Stores of the build before get it at open,
// all in one transaction; the index, made last, says the rest is there.
constexpr CEPROPID kFileAs = 0x0080001FU;
constexpr char kFileAsIndex[] = "contacts_file_as";

std::string FileAsKeySql(bool addColumn) {
    const std::string fileAs = std::to_string(kFileAs);
    const auto keep = [&](const char* table, const char* event, const char* row) {
        std::string name = std::string(table) + "_file_as_" + event;
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return std::tolower(c); });
        return "CREATE TRIGGER IF NOT EXISTS " + name + " AFTER " + event + " ON " + table + " WHEN " + row +
               ".propid = " + fileAs +
               " BEGIN UPDATE contacts SET file_as = (SELECT " PROPS_VALUE " FROM props p WHERE p.oid = " +
               row + ".oid AND p.propid = " + fileAs + ") WHERE oid = " + row + ".oid; END;";
    };
    std::string sql = addColumn ? "ALTER TABLE contacts ADD COLUMN file_as;" : "";
    sql += "UPDATE contacts SET file_as = (SELECT " PROPS_VALUE
           " FROM props p WHERE p.oid = contacts.oid AND p.propid = " +
           fileAs + ");";
    for (const char* table : {"props", "props_large"}) {
        sql += keep(table, "INSERT", "new");
        sql += keep(table, "UPDATE", "new");
        sql += keep(table, "DELETE", "old");
    }
    return sql + "CREATE INDEX IF NOT EXISTS " + kFileAsIndex + " ON contacts(file_as COLLATE NOCASE);";
}

// The user_version from which the stores of the layout before had their
// telephone numbers' look-up keys.
constexpr int64_t kNumberKeysVersion = 1;

struct FixedProperty {
    const char16_t* name;
    CEPROPID id;
};

// The contact properties every store has, by the names restrictions use.
constexpr FixedProperty kFixedProperties[] = {
    {u"OID", 0x10000066U},
    {u"Prefix", 0x0081001FU},
    {u"FirstName", 0x0082001FU},
    {u"MiddleName", 0x0083001FU},
    {u"LastName", 0x0084001FU},
    {u"Nickname", 0x0086001FU},
    {u"Suffix", 0x0085001FU},
    {u"Picture", 0x00FF0064U},
    {u"CompanyName", 0x008A001FU},
    {u"Department", 0x008B001FU},
    {u"JobTitle", 0x008C001FU},
    {u"FileAs", 0x0080001FU},
    {u"BusinessTelephoneNumber", 0x0097001FU},
    {u"BusinessFaxNumber", 0x009B001FU},
    {u"BusinessAddress", 0x10C0001FU},
    {u"BusinessAddressStreet", 0x00C1001FU},
    {u"BusinessAddressCity", 0x00C2001FU},
    {u"BusinessAddressState", 0x00C3001FU},
    {u"BusinessAddressPostalCode", 0x00C4001FU},
    {u"BusinessAddressCountry", 0x00C5001FU},
    {u"IM1Address", 0x0093001FU},
    {u"Email1Address", 0x0090001FU},
    {u"MobileTelephoneNumber", 0x0096001FU},
    {u"RingTone", 0x00A8001FU},
    {u"WebPage", 0x00A7001FU},
    {u"OfficeLocation", 0x008E001FU},
    {u"HomeTelephoneNumber", 0x0099001FU},
    {u"HomeAddress", 0x10D0001FU},
    {u"HomeAddressStreet", 0x00D1001FU},
    {u"HomeAddressCity", 0x00D2001FU},
    {u"HomeAddressState", 0x00D3001FU},
    {u"HomeAddressPostalCode", 0x00D4001FU},
    {u"HomeAddressCountry", 0x00D5001FU},
    {u"Categories", 0x101D001FU},
    {u"OtherAddress", 0x10E0001FU},
    {u"OtherAddressStreet", 0x00E1001FU},
    {u"OtherAddressCity", 0x00E2001FU},
    {u"OtherAddressState", 0x00E3001FU},
    {u"OtherAddressPostalCode", 0x00E4001FU},
    {u"OtherAddressCountry", 0x00E5001FU},
    {u"PagerNumber", 0x009D001FU},
    {u"CarTelephoneNumber", 0x009E001FU},
    {u"HomeFaxNumber", 0x009C001FU},
    {u"CompanyTelephoneNumber", 0x00A0001FU},
    {u"Business2TelephoneNumber", 0x0098001FU},
    {u"Home2TelephoneNumber", 0x009A001FU},
    {u"RadioTelephoneNumber", 0x009F001FU},
    {u"IM2Address", 0x0094001FU},
    {u"IM3Address", 0x0095001FU},
    {u"Email2Address", 0x0091001FU},
    {u"Email3Address", 0x0092001FU},
    {u"AssistantName", 0x008F001FU},
    {u"AssistantTelephoneNumber", 0x00A1001FU},
    {u"Manager", 0x008D001FU},
    {u"GovernmentId", 0x00AA001FU},
    {u"AccountName", 0x00AB001FU},
    {u"CustomerId", 0x00A9001FU},
    {u"Birthday", 0x00F00040U},
    {u"Anniversary", 0x00F10040U},
    {u"Spouse", 0x00A5001FU},
    {u"Children", 0x00A6001FU},
    {u"YomiFirstName", 0x0087001FU},
    {u"YomiLastName", 0x0088001FU},
    {u"YomiCompanyName", 0x0089001FU},
    {u"YomiFileAs", 0x0101001FU},
    {u"Sms", 0x10A2001FU},
    {u"Mms", 0x10A3001FU},
    {u"DisplayName", 0x10A4001FU},
};

// The properties that hold telephone numbers.
constexpr CEPROPID kTelephoneNumbers[] = {0x0096001FU, 0x0099001FU, 0x0097001FU, 0x009A001FU,
                                          0x0098001FU, 0x00A0001FU, 0x00A1001FU, 0x009D001FU,
                                          0x009E001FU, 0x009F001FU, 0x009B001FU, 0x009C001FU};

bool IsTelephoneNumber(CEPROPID id) {
    return std::find(std::begin(kTelephoneNumbers), std::end(kTelephoneNumbers), id) !=
           std::end(kTelephoneNumbers);
}

// Within a contact, in the order the phone looks at its numbers.
void SortNumbers(std::vector<Store::Number>& numbers) {
    std::stable_sort(numbers.begin(), numbers.end(), [](const Store::Number& a, const Store::Number& b) {
        if (a.oid != b.oid) return a.oid < b.oid;
        auto rank = [](CEPROPID id) {
            return std::find(std::begin(kTelephoneNumbers), std::end(kTelephoneNumbers), id) -
                   std::begin(kTelephoneNumbers);
        };
        return rank(a.propid) < rank(b.propid);
    });
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    return platform::FoldCase(a) == platform::FoldCase(b);
}

}  // namespace

class Store::Statement {
public:
    explicit Statement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~Statement() {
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
    Statement& Bind(int index, const std::string& text) {
        Check(
            sqlite3_bind_text64(m_statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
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
    Statement& Bind(int index, const SqlValue& value) {
        return value.isText ? Bind(index, value.text) : Bind(index, value.number);
    }
    bool Step() {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW) return true;
        if (result == SQLITE_DONE) return false;
        throw Failed(sqlite3_db_handle(m_statement), result);
    }
    void Run() {
        while (Step()) {
        }
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    int Type(int column) const { return sqlite3_column_type(m_statement, column); }
    std::string Bytes(int column) const {
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    }

private:
    void Check(int result) {
        if (result != SQLITE_OK) throw Failed(sqlite3_db_handle(m_statement), result);
    }
    sqlite3_stmt* m_statement;
};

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

namespace {

// Runs the body in the write transaction just begun and commits it; rolled
// back when it throws.
template <class Body>
auto InBegunTransaction(sqlite3* db, Body body) {
    try {
        auto result = body();
        if (const int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); result != SQLITE_OK)
            throw Failed(db, result);
        return result;
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Runs the body in one write transaction, rolled back when it throws.
template <class Body>
auto InTransaction(sqlite3* db, Body body) {
    if (const int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        result != SQLITE_OK)
        throw Failed(db, result);
    return InBegunTransaction(db, body);
}

// The mark of the process that converts the store: an exclusive lock on a
// file beside it, which the kernel lets go of when the process ends, however
// it ends. Taking it waits for as long as another process holds it.
class ConversionMarker {
public:
    explicit ConversionMarker(const std::string& path)
        : m_fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd < 0) return;
        int result;
        while ((result = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~ConversionMarker() {
        if (m_fd >= 0) close(m_fd);
    }
    ConversionMarker(const ConversionMarker&) = delete;
    ConversionMarker& operator=(const ConversionMarker&) = delete;

    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Raises the store's change signal when a write that logs changes ends, after
// its transaction committed (or rolled back: a wake for nothing).
class RaiseWhenDone {
public:
    explicit RaiseWhenDone(const platform::StoreChangeSignal& signal) : m_signal(signal) {}
    ~RaiseWhenDone() { m_signal.Raise(); }
    RaiseWhenDone(const RaiseWhenDone&) = delete;
    RaiseWhenDone& operator=(const RaiseWhenDone&) = delete;

private:
    const platform::StoreChangeSignal& m_signal;
};

}  // namespace

void Store::BindNumberKeys(Statement& statement, int index, CEPROPID id, const std::u16string& text) {
    if (!IsTelephoneNumber(id)) {
        statement.BindNull(index).BindNull(index + 1);
        return;
    }
    const StoredNumberKeys keys = KeysOfStoredNumber(platform::Utf16ToUtf8(text));
    statement.Bind(index, keys.tail);
    if (keys.shortNational.empty())
        statement.BindNull(index + 1);
    else
        statement.Bind(index + 1, keys.shortNational);
}

int64_t Store::UserVersion() {
    Statement statement = Prepare("PRAGMA user_version");
    statement.Step();
    return statement.Int(0);
}

void Store::ConvertProps() {
    if (UserVersion() >= kPropsLayoutVersion) return;
    // Every process that opens an older store may get here. The one that
    // holds the marker converts; the others wait on the marker for as long
    // as that process lives (a store of thousands of pictures takes a
    // minute, more on a busy machine) and then find the store converted.
    // The transaction makes a process killed on the way leave the layout
    // before whole, and its marker free for the next one.
    const ConversionMarker marker(m_path + kConversionMarkerSuffix);
    if (!marker.Held()) {
        // Not even the marker's empty file finds room.
        KeepLayoutBefore();
        return;
    }
    if (UserVersion() >= kPropsLayoutVersion) return;
    const std::function<void()> pause = ConversionPause();
    bool converted = false;
    try {
        converted = ConvertInTransaction(pause);
    } catch (const StoreFailure& failure) {
        if (failure.hr != kStoreFull) throw;
        // A store that finds no room for its new layout is read and written
        // in the one it has, until an open with room converts it.
        GiveBackWriteAheadRoom();
        KeepLayoutBefore();
        return;
    }
    // The old layout's pages, about half the file of a store with pictures,
    // are free: given back, the file keeps only what the store holds. Its own
    // transaction, which a process killed on the way leaves undone; a store it
    // could not shrink is whole all the same. Still under the marker, so that
    // the processes waiting for the conversion find the store's write lock
    // free.
    if (converted && sqlite3_exec(m_db, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK)
        GiveBackWriteAheadRoom();
}

bool Store::ConvertInTransaction(const std::function<void()>& pause) {
    return InTransaction(m_db, [&] {
        const int64_t version = UserVersion();
        if (version >= kPropsLayoutVersion) return false;
        bool hadProps = false;
        {
            Statement table = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'props'");
            hadProps = table.Step();
        }
        // Its pages, a second copy of every value, are free for the values
        // that move to props_large: the file grows by little on the way.
        Execute("DROP INDEX IF EXISTS props_value");
        Execute(kPropsTables);
        const bool hadKeys = version >= kNumberKeysVersion;
        if (hadProps) {
            const std::string large = "typeof(value) IN ('text', 'blob') AND length(CAST(value AS BLOB)) > " +
                                      std::to_string(kLargeValueBytes);
            Execute(
                ("INSERT INTO props_large(oid, propid, value) SELECT oid, propid, value FROM props WHERE " +
                 large)
                    .c_str());
            const std::string keys = hadKeys ? "number_tail, number_short" : "NULL, NULL";
            Execute(
                ("INSERT INTO props_new(oid, propid, value, number_tail, number_short) SELECT oid, propid, "
                 "CASE WHEN " +
                 large + " THEN NULL ELSE value END, " + keys + " FROM props")
                    .c_str());
            // Takes the old layout's other indexes along.
            Execute("DROP TABLE props");
        }
        Execute("ALTER TABLE props_new RENAME TO props");
        Execute(kPropsIndexes);
        // The list's keys come with the layout, in its transaction.
        Execute(FileAsKeySql(!HasFileAsColumn()).c_str());
        if (hadProps && !hadKeys) {
            std::vector<Number> numbers;
            SelectTelephoneNumbers(&numbers);
            for (const Number& number : numbers) {
                Statement update = Prepare(
                    "UPDATE props SET number_tail = ?3, number_short = ?4 WHERE oid = ?1 AND propid = ?2");
                update.Bind(1, static_cast<int64_t>(number.oid)).Bind(2, static_cast<int64_t>(number.propid));
                BindNumberKeys(update, 3, number.propid, platform::Utf8ToUtf16(number.text));
                update.Run();
            }
        }
        Execute(("PRAGMA user_version = " + std::to_string(kPropsLayoutVersion)).c_str());
        if (pause) pause();
        return hadProps;
    });
}

void Store::KeepLayoutBefore() {
    // Every value lies in props. The statements that look in props_large find
    // an empty one here: SQLite looks for a table in the store before the
    // attached databases, so once another process has converted the store
    // they read its props_large.
    Execute("ATTACH DATABASE ':memory:' AS layout_before");
    Execute(
        "CREATE TABLE layout_before.props_large(oid INTEGER NOT NULL, propid INTEGER NOT NULL, "
        "value NOT NULL, PRIMARY KEY(oid, propid))");
    m_layoutBefore = true;
    m_numberKeys = UserVersion() >= kNumberKeysVersion;
}

void Store::GiveBackWriteAheadRoom() {
    // A write that failed for want of room leaves its pages in the
    // write-ahead file, where they take the disk's last room from every
    // other program; emptied when no other process is in the way.
    const platform::WithoutBusyWait noWait(m_db, m_busyMilliseconds);
    sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

bool Store::HasIndex(CEPROPID id) {
    Statement select = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1");
    return select.Bind(1, IndexName(id)).Step();
}

std::vector<CEPROPID> Store::IndexedWithoutIndex() {
    std::vector<CEPROPID> ids;
    {
        Statement select = Prepare("SELECT (tag << 16) | type FROM names WHERE indexed <> 0");
        while (select.Step()) ids.push_back(static_cast<CEPROPID>(select.Int(0)));
    }
    ids.erase(std::remove_if(ids.begin(), ids.end(), [this](CEPROPID id) { return HasIndex(id); }),
              ids.end());
    return ids;
}

bool Store::BeginWithoutWaiting() {
    int begun = SQLITE_OK;
    {
        const platform::WithoutBusyWait noWait(m_db, m_busyMilliseconds);
        begun = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    if ((begun & 0xff) == SQLITE_BUSY) return false;
    if (begun != SQLITE_OK) throw Failed(m_db, begun);
    return true;
}

void Store::AddMissingIndexes() {
    if (IndexedWithoutIndex().empty()) return;
    const std::function<void()> pause = ConversionPause();
    // The values are found without the indexes too, only slower: the open
    // does not wait for another process's write for them. A store whose
    // write lock is taken opens as it is (as it opened in the build before,
    // without writing), and a later open adds them.
    if (!BeginWithoutWaiting()) return;
    // One transaction: a process killed on the way leaves the store as it
    // was, and the next open adds them.
    try {
        InBegunTransaction(m_db, [&] {
            for (CEPROPID id : IndexedWithoutIndex()) Execute(IndexSql(id).c_str());
            if (pause) pause();
            return true;
        });
    } catch (const StoreFailure& failure) {
        if (failure.hr != kStoreFull) throw;
        // Without room the values are found as without an index, until an
        // open with room adds it.
        GiveBackWriteAheadRoom();
    }
}

bool Store::FileAsKeyed() {
    if (!m_fileAsKeys) {
        Statement select = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = ?1");
        m_fileAsKeys = select.Bind(1, std::string(kFileAsIndex)).Step();
    }
    return m_fileAsKeys;
}

bool Store::HasFileAsColumn() {
    Statement select = Prepare("SELECT 1 FROM pragma_table_info('contacts') WHERE name = 'file_as'");
    return select.Step();
}

void Store::AddFileAsKeys() {
    // A store kept in its older layout has them once an open converts it.
    if (m_layoutBefore || FileAsKeyed()) return;
    const std::function<void()> pause = ConversionPause();
    // The list is ordered without them too, only slower: as with the
    // indexes, a store whose write lock another process holds opens as it
    // is, and a later open adds them. Writes name no key, so they are right
    // either way.
    if (!BeginWithoutWaiting()) return;
    try {
        InBegunTransaction(m_db, [&] {
            // Another process may have added them meanwhile.
            if (FileAsKeyed()) return false;
            Execute(FileAsKeySql(!HasFileAsColumn()).c_str());
            if (pause) pause();
            return true;
        });
    } catch (const StoreFailure& failure) {
        // Seen in the transaction that rolled back.
        m_fileAsKeys = false;
        if (failure.hr == kStoreDamaged) throw;
        // Without room (or anything else in the way) the list is ordered
        // by its values, until an open that can adds the keys.
        GiveBackWriteAheadRoom();
    }
}

int64_t Store::Layout() {
    return m_layoutBefore ? UserVersion() : kPropsLayoutVersion;
}

bool Store::Exists(CEOID oid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT 1 FROM contacts WHERE oid = ?1");
    return select.Bind(1, static_cast<int64_t>(oid)).Step();
}

namespace {

std::atomic<uint64_t> g_streamBytesLoaded{0};
std::atomic<uint64_t> g_valuesRead{0};
std::atomic<uint64_t> g_selectionSteps{0};

}  // namespace

uint64_t Store::StreamBytesLoaded() {
    return g_streamBytesLoaded;
}

uint64_t Store::ValuesRead() {
    return g_valuesRead;
}

uint64_t Store::SelectionSteps() {
    return g_selectionSteps;
}

void Store::SetBusyTimeout(int milliseconds) {
    g_busyTimeoutMilliseconds = milliseconds;
}

void Store::SetConversionPause(std::function<void()> pause) {
    std::lock_guard<std::mutex> lock(g_conversionPauseMutex);
    g_conversionPause = std::move(pause);
}

Property Store::Loaded(CEPROPID id, const Statement& select, int column) {
    Property property;
    property.id = id;
    const WORD type = TypeFromPropID(id);
    if (type == CEVT_LPWSTR) {
        property.text = platform::Utf8ToUtf16(select.Bytes(column));
    } else if (type == CEVT_STREAM) {
        property.bytes = select.Bytes(column);
        g_streamBytesLoaded += property.bytes.size();
    } else {
        property.number = static_cast<uint64_t>(select.Int(column));
    }
    return property;
}

Store::ReadScope::ReadScope(Store& store) : m_lock(store.m_mutex) {
    if (!sqlite3_get_autocommit(store.m_db)) return;
    // Prepared once: a list's records begin and end one each.
    try {
        store.Prepare("BEGIN").Run();
        m_store = &store;
    } catch (const StoreFailure&) {
        // The reads take the file's locks each, as without the scope.
    }
}

Store::ReadScope::~ReadScope() {
    if (!m_store) return;
    try {
        m_store->Prepare("COMMIT").Run();
    } catch (const StoreFailure&) {
        sqlite3_exec(m_store->m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

bool Store::Read(CEOID oid, std::map<CEPROPID, Property>* properties) {
    const ReadScope together(*this);
    if (!Exists(oid)) return false;
    properties->clear();
    Statement select = Prepare("SELECT p.propid, " PROPS_VALUE " FROM props p WHERE p.oid = ?1");
    select.Bind(1, static_cast<int64_t>(oid));
    while (select.Step()) {
        const auto id = static_cast<CEPROPID>(select.Int(0));
        (*properties)[id] = Loaded(id, select, 1);
        ++g_valuesRead;
    }
    return true;
}

bool Store::Read(CEOID oid, const std::vector<CEPROPID>& ids, Streams streams,
                 std::map<CEPROPID, Property>* properties) {
    const ReadScope together(*this);
    if (!Exists(oid)) return false;
    properties->clear();
    for (CEPROPID id : ids) {
        if (properties->count(id)) continue;
        // SQLite answers a blob's length from the row's header, without
        // reading the blob's pages.
        const bool size = streams == Streams::Sizes && TypeFromPropID(id) == CEVT_STREAM;
        Statement select = Prepare(
            size ? "SELECT COALESCE(length(p.value), (SELECT length(l.value) FROM props_large l WHERE "
                   "l.oid = p.oid AND l.propid = p.propid)) FROM props p WHERE p.oid = ?1 AND p.propid = ?2"
                 : "SELECT " PROPS_VALUE " FROM props p WHERE p.oid = ?1 AND p.propid = ?2");
        ++g_valuesRead;
        if (!select.Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(id)).Step()) continue;
        if (size) {
            Property property;
            property.id = id;
            property.number = static_cast<uint64_t>(select.Int(0));
            (*properties)[id] = std::move(property);
        } else {
            (*properties)[id] = Loaded(id, select, 0);
        }
    }
    return true;
}

CEOID Store::Write(CEOID oid, const std::vector<Property>& set, const std::vector<CEPROPID>& removed) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RaiseWhenDone raise(m_signal);
    return InTransaction(m_db, [&] {
        // A store of the layout before keeps every value in props (and its
        // oldest one, no look-up keys), until an open converts it.
        const int64_t layout = Layout();
        const bool beside = layout >= kPropsLayoutVersion;
        const bool keyed = layout >= kNumberKeysVersion;
        const bool created = oid == 0;
        if (created) {
            Prepare("INSERT INTO contacts DEFAULT VALUES").Run();
            oid = static_cast<CEOID>(sqlite3_last_insert_rowid(m_db));
        } else if (!Exists(oid)) {
            throw StoreFailure{HRESULT_FROM_WIN32(ERROR_NOT_FOUND)};
        }
        const auto forget = [&](const char* sql, CEPROPID id) {
            Prepare(sql).Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(id)).Run();
        };
        for (CEPROPID id : removed) {
            forget("DELETE FROM props WHERE oid = ?1 AND propid = ?2", id);
            if (beside) forget("DELETE FROM props_large WHERE oid = ?1 AND propid = ?2", id);
        }
        for (const Property& property : set) {
            const WORD type = TypeFromPropID(property.id);
            const std::string text =
                type == CEVT_LPWSTR ? platform::Utf16ToUtf8(property.text) : std::string();
            const std::string& bytes = type == CEVT_STREAM ? property.bytes : text;
            const bool large = beside && bytes.size() > kLargeValueBytes;
            Statement insert =
                Prepare(keyed ? "INSERT OR REPLACE INTO props(oid, propid, value, number_tail, number_short) "
                                "VALUES(?1, ?2, ?3, ?4, ?5)"
                              : "INSERT OR REPLACE INTO props(oid, propid, value) VALUES(?1, ?2, ?3)");
            insert.Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(property.id));
            if (large)
                insert.BindNull(3);
            else if (type == CEVT_LPWSTR)
                insert.Bind(3, text);
            else if (type == CEVT_STREAM)
                insert.BindBlob(3, bytes);
            else
                insert.Bind(3, static_cast<int64_t>(property.number));
            if (keyed) BindNumberKeys(insert, 4, property.id, property.text);
            insert.Run();
            if (!large) {
                if (beside) forget("DELETE FROM props_large WHERE oid = ?1 AND propid = ?2", property.id);
                continue;
            }
            Statement insertLarge =
                Prepare("INSERT OR REPLACE INTO props_large(oid, propid, value) VALUES(?1, ?2, ?3)");
            insertLarge.Bind(1, static_cast<int64_t>(oid)).Bind(2, static_cast<int64_t>(property.id));
            if (type == CEVT_LPWSTR)
                insertLarge.Bind(3, text);
            else
                insertLarge.BindBlob(3, bytes);
            insertLarge.Run();
        }
        LogChange(oid, created ? ChangeKind::Created : ChangeKind::Changed);
        return oid;
    });
}

bool Store::Delete(CEOID oid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RaiseWhenDone raise(m_signal);
    return InTransaction(m_db, [&] {
        if (!Exists(oid)) return false;
        Prepare("DELETE FROM props WHERE oid = ?1").Bind(1, static_cast<int64_t>(oid)).Run();
        if (Layout() >= kPropsLayoutVersion)
            Prepare("DELETE FROM props_large WHERE oid = ?1").Bind(1, static_cast<int64_t>(oid)).Run();
        Prepare("DELETE FROM contacts WHERE oid = ?1").Bind(1, static_cast<int64_t>(oid)).Run();
        LogChange(oid, ChangeKind::Deleted);
        return true;
    });
}

void Store::DeleteAll() {
    for (CEOID oid : Contacts()) Delete(oid);
}

std::vector<CEOID> Store::Contacts() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<CEOID> oids;
    Statement select = Prepare("SELECT oid FROM contacts ORDER BY oid");
    while (select.Step()) oids.push_back(static_cast<CEOID>(select.Int(0)));
    return oids;
}

std::string ContactValueSql() {
    return "(SELECT " PROPS_VALUE " FROM props p WHERE p.oid = c.oid AND p.propid = ?)";
}

std::string IndexedEqualitySql(CEPROPID id) {
    return "c.oid IN (SELECT p.oid FROM props p WHERE p." + RowsOfProperty(id) +
           " AND p.value = ? COLLATE NOCASE)";
}

namespace {

// The contact's key of the property on its row of contacts, aliased `c`.
std::string RowKeySql(CEPROPID id) {
    return id == kFileAs ? "c.file_as" : std::string();
}

}  // namespace

std::string Store::IndexedLookup(CEPROPID id, const SqlValue& value) {
    // Texts equal without regard to ASCII case have the same length: a text
    // this long can only equal a value beside the key tree, which the index
    // does not hold.
    if (value.isText && value.text.size() > kLargeValueBytes) return {};
    return HasIndex(id) ? IndexedEqualitySql(id) : std::string();
}

std::string Store::Condition(const Restrictions& restrictions, const RowKey& rowKey,
                             std::vector<SqlValue>* parameters) {
    const IndexedEquality indexed = [this](CEPROPID id, const SqlValue& value) {
        return IndexedLookup(id, value);
    };
    std::string sql;
    for (size_t i = 0; i < restrictions.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + RestrictionToSql(*restrictions[i], indexed, parameters, rowKey);
    return sql;
}

void Store::RunSelection(const std::string& sql, const std::vector<SqlValue>& parameters,
                         const std::function<void(const Statement&)>& row) {
    // Restrictions differ in shape: prepared once per query, not kept.
    sqlite3_stmt* raw = nullptr;
    if (const int result = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &raw, nullptr); result != SQLITE_OK)
        throw Failed(m_db, result);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(raw, &sqlite3_finalize);
    {
        Statement select(raw);
        for (size_t i = 0; i < parameters.size(); ++i) select.Bind(static_cast<int>(i + 1), parameters[i]);
        while (select.Step()) row(select);
    }
    g_selectionSteps += static_cast<uint64_t>(sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_VM_STEP, 0));
}

std::vector<CEOID> Store::Select(const Restrictions& restrictions, CEPROPID sortBy, bool descending,
                                 size_t limit) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool keyed = FileAsKeyed();
    const RowKey rowKey = [keyed](CEPROPID id) { return keyed ? RowKeySql(id) : std::string(); };
    std::vector<SqlValue> parameters;
    std::string sql = "SELECT c.oid FROM contacts c" + Condition(restrictions, rowKey, &parameters);
    sql += " ORDER BY ";
    if (sortBy == PIMPR_OID) {
        sql += descending ? "c.oid DESC" : "c.oid";
    } else if (const std::string key = rowKey(sortBy); sortBy && !key.empty()) {
        // The key's index holds the identifier after the key: it gives the
        // ties' order too, either way, and the first rows without a sort.
        sql += key + (descending ? " COLLATE NOCASE DESC, c.oid DESC" : " COLLATE NOCASE, c.oid");
    } else if (sortBy) {
        sql += ContactValueSql() + " COLLATE NOCASE";
        sql += descending ? " DESC, c.oid DESC" : ", c.oid";
        parameters.push_back({false, {}, static_cast<int64_t>(sortBy)});
    } else {
        sql += "c.oid";
    }
    if (limit != kEveryContact) {
        sql += " LIMIT ?";
        parameters.push_back({false, {}, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX))});
    }
    std::vector<CEOID> oids;
    RunSelection(sql, parameters,
                 [&](const Statement& select) { oids.push_back(static_cast<CEOID>(select.Int(0))); });
    return oids;
}

size_t Store::Count(const Restrictions& restrictions) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool keyed = FileAsKeyed();
    const RowKey rowKey = [keyed](CEPROPID id) { return keyed ? RowKeySql(id) : std::string(); };
    std::vector<SqlValue> parameters;
    // Without a restriction SQLite counts the rows of the table's pages
    // without stepping through them.
    const std::string sql = "SELECT count(*) FROM contacts c" + Condition(restrictions, rowKey, &parameters);
    size_t count = 0;
    RunSelection(sql, parameters,
                 [&](const Statement& select) { count = static_cast<size_t>(select.Int(0)); });
    return count;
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

bool Store::Resolve(std::u16string_view name, CEPROPID* id) {
    for (const FixedProperty& property : kFixedProperties) {
        if (EqualNoCase(property.name, name)) {
            *id = property.id;
            return true;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT tag, type FROM names WHERE name = ?1");
    if (!select.Bind(1, platform::Utf16ToUtf8(name)).Step()) return false;
    *id = static_cast<CEPROPID>((select.Int(0) << 16) | select.Int(1));
    return true;
}

bool Store::IsKnown(CEPROPID id) {
    for (const FixedProperty& property : kFixedProperties) {
        if (property.id == id) return true;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT 1 FROM names WHERE tag = ?1 AND type = ?2");
    return select.Bind(1, static_cast<int64_t>(id >> 16)).Bind(2, static_cast<int64_t>(id & 0xffffu)).Step();
}

HRESULT Store::NameProperty(std::u16string_view name, ULONG flags, CEPROPID* id) {
    const WORD type = static_cast<WORD>(flags & 0xffffu);
    switch (type) {
        case CEVT_LPWSTR:
        case CEVT_FILETIME:
        case CEVT_STREAM:
        case CEVT_UI4:
        case CEVT_I4:
        case CEVT_BOOL:
            break;
        default:
            return E_INVALIDARG;
    }
    if (name.empty()) return E_INVALIDARG;
    for (const FixedProperty& property : kFixedProperties) {
        if (EqualNoCase(property.name, name)) return E_INVALIDARG;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::string utf8 = platform::Utf16ToUtf8(name);
    // The name's identifier, when the store has the name.
    const auto known = [&](HRESULT* hr) {
        Statement select = Prepare("SELECT tag, type FROM names WHERE name = ?1");
        if (!select.Bind(1, utf8).Step()) return false;
        if (select.Int(1) != type) {
            *hr = E_INVALIDARG;
        } else {
            *id = static_cast<CEPROPID>((select.Int(0) << 16) | type);
            *hr = S_OK;
        }
        return true;
    };
    // A name the store has is only read, which takes no write lock: a
    // process that holds that lock long keeps no reader from its properties.
    HRESULT hr = E_FAIL;
    if (known(&hr)) return hr;
    if (!(flags & PIM_CREATE)) return E_FAIL;
    const std::function<void()> pause = ConversionPause();
    // The name and the index of an indexed one are stored together or not at
    // all: a call that fails leaves no name, so no caller is told of a
    // failure for a name that then turns out to be there.
    return InTransaction(m_db, [&]() -> HRESULT {
        // Another process may have made it meanwhile.
        HRESULT made = E_FAIL;
        if (known(&made)) return made;
        Statement next = Prepare("SELECT COALESCE(MAX(tag) + 1, ?1) FROM names");
        next.Bind(1, kFirstNamedTag).Step();
        const int64_t tag = next.Int(0);
        if (tag > 0xffff) return E_OUTOFMEMORY;
        Prepare("INSERT INTO names(tag, name, type, indexed) VALUES(?1, ?2, ?3, ?4)")
            .Bind(1, tag)
            .Bind(2, utf8)
            .Bind(3, type)
            .Bind(4, (flags & PIM_INDEXED) ? 1 : 0)
            .Run();
        const auto named = static_cast<CEPROPID>((tag << 16) | type);
        if (flags & PIM_INDEXED) {
            Execute(IndexSql(named).c_str());
            if (pause) pause();
        }
        *id = named;
        return S_OK;
    });
}

void Store::CollectNumbers(Statement& select, std::vector<Number>* numbers) {
    while (select.Step())
        numbers->push_back(
            {static_cast<CEOID>(select.Int(0)), static_cast<CEPROPID>(select.Int(1)), select.Bytes(2)});
}

std::vector<Store::Number> Store::TelephoneNumbers() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Number> numbers;
    if (m_numberKeys) {
        // Only telephone numbers have look-up keys: the index of the keys
        // finds them without a walk across the other values.
        Statement select =
            Prepare("SELECT p.oid, p.propid, " PROPS_VALUE " FROM props p WHERE p.number_tail IS NOT NULL");
        CollectNumbers(select, &numbers);
    } else {
        SelectTelephoneNumbers(&numbers);
    }
    SortNumbers(numbers);
    return numbers;
}

void Store::SelectTelephoneNumbers(std::vector<Number>* numbers) {
    Statement select = Prepare("SELECT p.oid, p.propid, " PROPS_VALUE
                               " FROM props p WHERE p.propid IN (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                               "?10, ?11, ?12)");
    int index = 1;
    for (CEPROPID id : kTelephoneNumbers) select.Bind(index++, static_cast<int64_t>(id));
    CollectNumbers(select, numbers);
}

std::vector<Store::Number> Store::NumberCandidates(const NumberQuery& query) {
    // A store without look-up keys offers every number; the caller matches.
    if (query.everyNumber || !m_numberKeys) return TelephoneNumbers();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Number> numbers;
    {
        Statement select =
            Prepare("SELECT p.oid, p.propid, " PROPS_VALUE
                    " FROM props p WHERE p.number_tail = ?1 UNION ALL "
                    "SELECT p.oid, p.propid, " PROPS_VALUE " FROM props p WHERE p.number_tail = ?2");
        select.Bind(1, query.tail).Bind(2, std::string(kUnkeyedNumber));
        CollectNumbers(select, &numbers);
    }
    if (!query.tailPrefix.empty()) {
        // Tails are digits: every tail that starts with the prefix sorts
        // below the prefix followed by the character after '9'.
        Statement select = Prepare("SELECT p.oid, p.propid, " PROPS_VALUE
                                   " FROM props p WHERE p.number_tail >= ?1 AND p.number_tail < ?2");
        select.Bind(1, query.tailPrefix).Bind(2, query.tailPrefix + ":");
        CollectNumbers(select, &numbers);
    }
    for (const std::string& national : query.shortNationals) {
        Statement select =
            Prepare("SELECT p.oid, p.propid, " PROPS_VALUE " FROM props p WHERE p.number_short = ?1");
        select.Bind(1, national);
        CollectNumbers(select, &numbers);
    }
    SortNumbers(numbers);
    numbers.erase(
        std::unique(numbers.begin(), numbers.end(),
                    [](const Number& a, const Number& b) { return a.oid == b.oid && a.propid == b.propid; }),
        numbers.end());
    return numbers;
}

void Store::LogChange(CEOID oid, ChangeKind kind) {
    Prepare("INSERT INTO changes(oid, kind, pid) VALUES(?1, ?2, ?3)")
        .Bind(1, static_cast<int64_t>(oid))
        .Bind(2, static_cast<int64_t>(kind))
        .Bind(3, static_cast<int64_t>(getpid()))
        .Run();
    const int64_t last = sqlite3_last_insert_rowid(m_db);
    Prepare("DELETE FROM changes WHERE seq <= ?1").Bind(1, last - kChangeLogLength).Run();
    ++m_localWrites;
}

std::vector<Change> Store::ChangesAfter(int64_t seq) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Change> changes;
    Statement select = Prepare("SELECT seq, oid, kind, pid FROM changes WHERE seq > ?1 ORDER BY seq");
    select.Bind(1, seq);
    const int64_t self = getpid();
    while (select.Step())
        changes.push_back({select.Int(0), static_cast<CEOID>(select.Int(1)),
                           static_cast<ChangeKind>(select.Int(2)), select.Int(3) == self});
    return changes;
}

int64_t Store::LastChange() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT COALESCE(MAX(seq), 0) FROM changes");
    select.Step();
    return select.Int(0);
}

void Store::SetChooserAnswer(bool cancel, CEOID oid, CEPROPID propid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Prepare("INSERT OR REPLACE INTO chooser(id, cancel, oid, propid) VALUES(1, ?1, ?2, ?3)")
        .Bind(1, cancel ? 1 : 0)
        .Bind(2, static_cast<int64_t>(oid))
        .Bind(3, static_cast<int64_t>(propid))
        .Run();
}

bool Store::ChooserAnswer(CEOID* oid, CEPROPID* propid) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Statement select = Prepare("SELECT cancel, oid, propid FROM chooser WHERE id = 1");
    if (!select.Step() || select.Int(0)) return false;
    *oid = static_cast<CEOID>(select.Int(1));
    *propid = static_cast<CEPROPID>(select.Int(2));
    return true;
}

void Store::RecordChooserRequest(const ChooserRequest& request) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string required(request.required.size() * sizeof(CEPROPID), '\0');
    if (!required.empty()) std::memcpy(required.data(), request.required.data(), required.size());
    Prepare("INSERT INTO chooser_requests(owner, required) VALUES(?1, ?2)")
        .Bind(1, static_cast<int64_t>(reinterpret_cast<intptr_t>(request.owner)))
        .BindBlob(2, required)
        .Run();
}

std::vector<ChooserRequest> Store::ChooserRequests() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<ChooserRequest> requests;
    Statement select = Prepare("SELECT owner, required FROM chooser_requests ORDER BY seq");
    while (select.Step()) {
        ChooserRequest request;
        request.owner = reinterpret_cast<HWND>(static_cast<intptr_t>(select.Int(0)));
        const std::string required = select.Bytes(1);
        request.required.resize(required.size() / sizeof(CEPROPID));
        if (!request.required.empty())
            std::memcpy(request.required.data(), required.data(), request.required.size() * sizeof(CEPROPID));
        requests.push_back(std::move(request));
    }
    return requests;
}

void Store::RecordShown(const ShownItem& shown) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Prepare("INSERT INTO shown(oid, edit, parent) VALUES(?1, ?2, ?3)")
        .Bind(1, static_cast<int64_t>(shown.oid))
        .Bind(2, shown.edit ? 1 : 0)
        .Bind(3, static_cast<int64_t>(reinterpret_cast<intptr_t>(shown.parent)))
        .Run();
}

std::vector<ShownItem> Store::Shown() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<ShownItem> shown;
    Statement select = Prepare("SELECT oid, edit, parent FROM shown ORDER BY seq");
    while (select.Step())
        shown.push_back({static_cast<CEOID>(select.Int(0)), select.Int(1) != 0,
                         reinterpret_cast<HWND>(static_cast<intptr_t>(select.Int(2)))});
    return shown;
}

}  // namespace platform::poom
