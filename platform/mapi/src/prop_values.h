// Property values as the store keeps and hands them out: bound to and read
// from its statements, and copied into buffers that MAPIFreeBuffer frees.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi_store.h"
#include "store_database.h"

namespace platform::mapi::detail {

// A time as one number: the store keeps it so (as the signed number of the
// same bits), and tables compare it so.
uint64_t FileTimeValue(const FILETIME& time);
FILETIME FileTimeOf(int64_t value);

void BindValue(Statement& statement, int index, const MapiPropValue& value);

// The stored values of one row, by column: a statement's current row, or
// the same values kept for later.
class ColumnValues {
public:
    virtual ~ColumnValues() = default;
    virtual bool Null(int column) const = 0;
    virtual int64_t Int(int column) const = 0;
    virtual std::u16string Text(int column) const = 0;
    virtual std::string Blob(int column) const = 0;
};

// A statement's current row.
class StatementValues final : public ColumnValues {
public:
    explicit StatementValues(const Statement& statement) : m_statement(statement) {}
    bool Null(int column) const override {
        return sqlite3_column_type(m_statement.Get(), column) == SQLITE_NULL;
    }
    int64_t Int(int column) const override { return m_statement.Int(column); }
    std::u16string Text(int column) const override { return m_statement.Text(column); }
    std::string Blob(int column) const override { return m_statement.Blob(column); }

private:
    const Statement& m_statement;
};

// A stored NULL is a property the message cannot give: the whole tag is
// PT_ERROR, as a damaged message answers.
MapiPropValue ReadValue(const ColumnValues& values, int column, ULONG tag);
MapiPropValue ReadValue(const Statement& statement, int column, ULONG tag);
// The bytes a stream over the property gives.
std::string StreamBytes(const MapiPropValue& value);

// A caller's bytes (an entry identifier) as a view; none for no size or no
// bytes.
std::string_view Bytes(ULONG size, const BYTE* bytes);

// The start of every object's GetProps: the caller's pointers checked, and
// a connection for the call. MAPI_E_INVALID_PARAMETER for a missing one; the
// open's failure (MAPI_E_CORRUPT_DATA for a damaged file) when the store
// cannot be opened.
HRESULT StartGetProps(const ULONG* tags, ULONG* valueCount, MapiPropValue** values, DatabaseLease& database);

// The values in a buffer of the caller's: MAPI_W_ERRORS_RETURNED when one
// of them is an error.
HRESULT HandOut(const std::vector<MapiPropValue>& values, ULONG* valueCount, MapiPropValue** out);

std::vector<ULONG> Tags(const std::vector<MapiPropValue>& values);

}  // namespace platform::mapi::detail
