// The records of a database in a sort order: the statements that walk them,
// and what a handle keeps of an order between its calls.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cedb.h"
#include "record_rows.h"
#include "values.h"
#include "volume.h"

namespace platform::cedb::detail {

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
bool FromKey(RecordShape shape, const std::vector<StoredValue>* equal, KeyPart part);

// The keys a statement over ordered records joins: whole records are sorted
// by the caller from their rows, or come in order of the keys all held
// equal, so they need only the keys held equal.
int JoinedKeys(const SORTORDERSPECEX* sort, const std::vector<StoredValue>* equal, RecordShape shape);

// The SQL of OrderedStatement, which leaves a record out when `except` is
// one. Unsorted, it leaves the order to the caller.
std::string OrderedSql(CEOID database, const SORTORDERSPECEX* sort, const std::vector<StoredValue>* equal,
                       CEOID except, RecordShape shape, KeyPart part, bool sorted = true);

// Binds the parameters of a statement of OrderedSql.
void BindOrdered(Statement& select, CEOID database, const SORTORDERSPECEX* sort,
                 const std::vector<StoredValue>* equal, CEOID except, RecordShape shape, KeyPart part);

// The records of a database in a sort order, optionally only those whose
// leading keys equal the given values, in the shape asked for. The SQL is
// shaped by the number of keys, their directions, which of them are held
// equal to a null and the part only.
Statement OrderedStatement(Volume& volume, CEOID database, const SORTORDERSPECEX* sort,
                           const std::vector<StoredValue>* equal, CEOID except,
                           RecordShape shape = RecordShape::Ids, KeyPart part = KeyPart::All);

// The records with a value of the key, by the value descending and equal
// values by record: the value index read backwards gives equal values by
// record descending, and each such run is turned, which costs far less than
// having SQLite sort every run.
void KeyedDescending(Volume& volume, CEOID database, CEPROPID key, CEOID except, std::vector<CEOID>& records);

// The record ids of a database in a sort order, optionally only those whose
// leading keys equal the given values.
std::vector<CEOID> OrderedRecords(Volume& volume, CEOID database, const SORTORDERSPECEX* sort,
                                  const std::vector<StoredValue>* equal, CEOID except = 0);

std::vector<StoredValue> KeyValuesOf(Volume& volume, CEOID database, CEOID record,
                                     const SORTORDERSPECEX& sort, WORD count);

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

// A value of a walk's row, its bytes at an offset in the walk's one buffer
// for them all.
struct RowValue {
    int kind = SQLITE_NULL;
    int64_t integer = 0;
    double real = 0;
    size_t offset = 0;
    size_t size = 0;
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

}  // namespace platform::cedb::detail
