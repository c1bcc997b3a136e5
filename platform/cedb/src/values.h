// What every part of the record store shares: its failures, its statements
// and the values of properties as SQLite stores them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/cedb.h"
#include "platform/lent_statement.h"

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

struct StatementErrors {
    [[noreturn]] static void BindFailed(sqlite3_stmt*, int) { throw Failure{ERROR_INVALID_PARAMETER}; }
    [[noreturn]] static void StepFailed(sqlite3_stmt* statement, int result) {
        throw Failure{WriteError(sqlite3_db_handle(statement), result, ERROR_INVALID_DATA)};
    }
};

// A prepared statement of a connection, lent to one use: letting it go
// resets it and clears its parameters for the next. A step that fails throws.
class Statement : public LentStatement<Statement, StatementErrors> {
public:
    using LentStatement::LentStatement;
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
