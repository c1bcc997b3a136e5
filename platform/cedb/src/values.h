// What every part of the record store shares: its failures, its statements
// and the values of properties as SQLite stores them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/cedb.h"

namespace platform::cedb::detail {

// What an entry point fails with: the error it leaves as the last error.
struct Failure {
    DWORD error;
};

// The error of a failed write: no room for the volume to grow as
// ERROR_DISK_FULL, anything else as `otherwise`.
DWORD WriteError(sqlite3* db, int result, DWORD otherwise);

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

// Puts the text's units into bytes as UTF-16BE, reusing their storage.
void ToBigEndian(const char16_t* text, size_t length, std::string& bytes);

std::string BigEndian(const char16_t* text, size_t length);

// Writes the text's units and a terminator to out.
void FromBigEndian(const void* data, size_t bytes, char16_t* out);

bool IsKnownType(WORD type);

bool ValidSortOrder(const SORTORDERSPECEX& sort);

// A prepared statement of a connection, lent to one use: letting it go
// resets it and clears its parameters for the next. A step that fails throws.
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
void StoreFrom(const CEPROPVAL& value, StoredValue& stored);

StoredValue StoredFrom(const CEPROPVAL& value);

void BindStored(Statement& statement, int index, const StoredValue& value);

// Reads the column into value, reusing its storage.
void ReadColumn(sqlite3_stmt* statement, int column, StoredValue& value);

StoredValue ColumnValue(sqlite3_stmt* statement, int column);

std::string TableOf(CEOID database);

// Every database also keeps each record whole in r<oid>, one row per record
// (one with no properties too) holding them all: reading many records costs
// a row each there, not a seek per property in d<oid>, whose rows and value
// index still give the seeks and the sort orders. Every write of d<oid> and
// `objects` writes the record's row in the same transaction.
std::string RecordTableOf(CEOID database);

bool SameValue(const StoredValue& a, const StoredValue& b);

bool SameValues(const std::vector<StoredValue>& a, const std::vector<StoredValue>& b);

}  // namespace platform::cedb::detail
