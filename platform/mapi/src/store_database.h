// What the stand-in's parts share: the store database of the device root
// (one SQLite file that every process opens), its statements, counted
// objects and the entry identifiers of stores, folders and messages.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/mapi.h"
#include "platform/store_changes.h"
#include "store_text.h"

namespace platform::mapi::detail {

// Which file a path names, and its size and time of change: a file made anew
// differs, and so does one rewritten or cut short in place. SQLite writes the
// store file itself only when it copies the write-ahead file into it, so
// that is the only other time it differs.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t changed = 0;  // nanoseconds
    bool operator==(const FileIdentity&) const = default;
    bool SameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

class Database;
// Hands the connection back to the process's connections when the call is
// done with it.
struct ReturnDatabase {
    void operator()(Database* database) const;
};
using DatabaseLease = std::unique_ptr<Database, ReturnDatabase>;

// One connection to the store database; every statement runs to completion
// before the next, so connections of several processes share it safely.
// Connections are kept by the process and lent to one call at a time.
class Database {
public:
    explicit Database(std::string path) : m_path(std::move(path)), m_owner(getpid()) {}
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // S_OK; MAPI_E_CORRUPT_DATA for a file that is there but cannot be read,
    // which is left as it is; MAPI_E_CALL_FAILED otherwise.
    HRESULT Open();
    sqlite3* Handle() const { return m_db; }
    // Which of the process's connections it is: they are numbered from 1 as
    // they are opened.
    uint64_t Number() const { return m_number; }
    bool Execute(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Raised by every commit of a write through this connection, once the
    // write is every reader's (its lock let go); a write of the store's
    // (transactions.cpp) raises it before its commit too, while it holds
    // the lock.
    const platform::StoreChangeSignal& Signal() const { return m_signal; }

    // A prepared statement of the text: one this connection ran before, or a
    // new one. Preparing costs more than most of the reads here, so a
    // statement that has run is kept for the next that runs the same text.
    sqlite3_stmt* TakeStatement(const char* sql);
    // Resets the statement, so that it holds no snapshot back, and keeps it.
    void KeepStatement(sqlite3_stmt* statement);

    // Whether a write of any connection, of this process or another, is
    // under way: SQLite's write lock of the file is held. It only looks:
    // it takes nothing and never waits. A file without its write-ahead
    // index beside it has none under way.
    bool WriteUnderWay();

    // Whether the file has the columns that key recipients' names and
    // senders' addresses (a file of an earlier build that could not take
    // them has not).
    bool Keyed() const { return m_keyed; }
    // Whether the file lacks what this build adds to a file of an earlier
    // one (the indexes, the kept counts, the keys and their indexes, the
    // keys of rows written without them), as reading it last found.
    bool CompletionDue() const { return m_completionDue; }
    // Looks again, by reading only, whether the file lacks some of it.
    void LookForCompletion();
    // Makes what the file lacks, within the write transaction under way:
    // only a writer takes the write lock for it. False when the key
    // columns, which every write names, could not be added.
    bool Complete();
    // After the commit of the write that completed the file.
    void Completed() {
        m_keyed = true;
        m_completionDue = false;
    }

private:
    friend class DatabasePool;

    bool HasColumn(const char* table, const char* column);
    bool AddKeyColumns();

    // The statements kept, by their texts, and the order they were kept in.
    struct KeptStatements {
        std::unordered_multimap<std::string, sqlite3_stmt*> byText;
        std::deque<sqlite3_stmt*> order;  // the oldest first
    };

    std::string m_path;
    pid_t m_owner;
    uint64_t m_number = 0;
    std::optional<FileIdentity> m_file;  // as it was opened; none when unknown
    platform::StoreChangeSignal m_signal;
    sqlite3* m_db = nullptr;
    KeptStatements m_kept;
    bool m_keyed = false;
    bool m_completionDue = false;
    // Leases lent of it besides its own while a thread reads together on
    // it (ReadDatabase): the last lease given back gives it back.
    std::atomic<int> m_borrowed{0};
    friend struct ReturnDatabase;
    friend DatabaseLease ReadDatabase(HRESULT* failure);
};

// A connection for this call, null, with the reason in *failure when asked,
// when the database cannot be opened.
DatabaseLease OpenDatabase(HRESULT* failure = nullptr);
// A connection for a read of this call: while this thread reads together
// (platform::mapi::StoreReading), the one it reads on, in that reading's
// snapshot; otherwise as OpenDatabase. Never for a write. A lease of it kept
// past the reading (a table listed within it) keeps that connection for
// itself until it is given back, and is used on one thread at a time.
DatabaseLease ReadDatabase(HRESULT* failure = nullptr);
// The change signal of the current device root's database: raised by each
// commit of a write through any connection of the store, whether it
// journals changes or not (see Database::Signal).
platform::StoreChangeSignal DatabaseSignal();

class Statement {
public:
    Statement(Database& database, const char* sql)
        : m_database(database), m_statement(database.TakeStatement(sql)) {}
    ~Statement() { m_database.KeepStatement(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_statement != nullptr; }
    sqlite3_stmt* Get() const { return m_statement; }
    // One step; SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    // Ready to run again, with new values bound over the old.
    void Reset() { sqlite3_reset(m_statement); }
    // Text as the store keeps it (store_text.h).
    void BindText(int index, std::u16string_view text) {
        const std::string stored = StoredText(text);
        sqlite3_bind_text(m_statement, index, stored.data(), static_cast<int>(stored.size()),
                          SQLITE_TRANSIENT);
    }
    // No bytes bind an empty blob, never NULL.
    void BindBlob(int index, std::string_view bytes) {
        sqlite3_bind_blob(m_statement, index, bytes.empty() ? "" : bytes.data(),
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
    void BindInt(int index, int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
    std::u16string Text(int column) const { return ShownText(StoredBytes(column)); }
    // A text's bytes as the store keeps them, valid until the next step.
    std::string_view StoredBytes(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        return bytes ? std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
                     : std::string_view();
    }
    std::string Blob(int column) const {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
        const int bytes = sqlite3_column_bytes(m_statement, column);
        return data ? std::string(data, static_cast<size_t>(bytes)) : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    Database& m_database;
    sqlite3_stmt* m_statement;
};

template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Counted() = default;

private:
    std::atomic<ULONG> m_references{1};
};

// Entry identifiers: a four-letter kind and the row's number, unique for
// ever since rows are never numbered again.
constexpr char kStorePrefix[] = "MSTR";
constexpr char kFolderPrefix[] = "MFLD";
constexpr char kMessagePrefix[] = "MMSG";

std::string MakeEntryId(const char* prefix, int64_t row);

// The row an identifier of that kind names; false for any other bytes.
bool ParseEntryId(std::string_view entryId, const char* prefix, int64_t& row);

// A table over rows read at its creation: columns, sorting and a cursor. A
// row answers a column it lacks with (id << 16) | PT_ERROR, and its error
// column, when it has one, with the whole tag PT_ERROR. It answers no
// restriction.
struct TableRow {
    std::vector<MapiPropValue> props;
    ULONG errorColumn = 0;
};
IMapiTable* NewTable(std::vector<TableRow> rows, std::vector<ULONG> defaultColumns);

// What a table reads its rows from: a listing of them in order, read a few
// rows at a time, so that a caller pays for the rows it asks for.
class RowSource {
public:
    virtual ~RowSource() = default;
    // S_OK when Open can answer the restriction, MAPI_E_TOO_COMPLEX (or
    // MAPI_E_INVALID_PARAMETER) otherwise.
    virtual HRESULT CanRestrict(const MapiRestriction& restriction) const = 0;
    // Starts a listing of the rows that meet the restriction (null: every
    // row), ordered by each of `orders` in turn, as stable sorts of what the
    // ones before left (the last one given is the most significant), and
    // counts them.
    virtual HRESULT Open(const MapiRestriction* restriction, const std::vector<MapiSortOrderSet>& orders,
                         size_t& count) = 0;
    // `count` rows of the listing from `position` on (within the count),
    // with the values of `columns` in that order. A read that fails ends
    // the listing.
    virtual HRESULT Read(size_t position, size_t count, const std::vector<ULONG>& columns,
                         std::vector<MapiRow>& rows) = 0;
    // Ends the listing.
    virtual void Close() = 0;
};
// A table that lists its rows when they are first asked for after it was
// made, sorted or restricted, and reads each QueryRows' rows when it is
// called. A listing or a read that fails leaves the table as it was, its
// cursor where it stood; the next call lists the rows anew.
IMapiTable* NewTable(std::unique_ptr<RowSource> source, std::vector<ULONG> defaultColumns);

// A value a row does not have: (id << 16) | PT_ERROR, MAPI_E_NOT_FOUND.
MapiPropValue MissingColumn(ULONG tag);

// A store object of the entry identifier; MAPI_E_NOT_FOUND when none.
HRESULT OpenStore(std::string_view entryId, IMsgStore** store);
// Removes the store with its folders, messages and recipients.
HRESULT DeleteStore(std::string_view entryId);

}  // namespace platform::mapi::detail
