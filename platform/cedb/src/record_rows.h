// The row that keeps each record whole, one per record: how it is written
// from a record's properties and how its properties are read back.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/cedb.h"
#include "values.h"
#include "volume.h"

namespace platform::cedb::detail {

// A record's row holds its properties by id, each as its id (4 bytes), its
// value's SQLite kind (1 byte) and then an integer or a real in 8 bytes, or
// bytes as their size (4 bytes) and the bytes: the values exactly as the
// property rows store them. A null value (a NaN written, which SQLite stores
// as null) takes no bytes. Ids ascend, each once, as the property rows'
// primary key gives them.
void AppendRecordProperty(std::string& out, CEPROPID id, sqlite3_stmt* statement, int column);

// The same for a value as it is written, before SQLite stores it: what it
// stores for it (a NaN as null) is what the property row gives back.
void AppendStoredProperty(std::string& out, CEPROPID id, const StoredValue& value);

// Writes the row of a record of the database from its property rows; the
// number of its properties.
size_t WriteRecordRow(Volume& volume, CEOID database, CEOID record);

// Makes the database's table of records, empty.
void CreateRecordTable(Volume& volume, CEOID database);

// Gives each database of a volume written before records were kept whole
// its table of records, filled from its property rows.
bool AddRecordTables(Volume& volume);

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

}  // namespace platform::cedb::detail
