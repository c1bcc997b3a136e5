/*
 * Converts property values between the form callers pass and the form SQLite stores, and checks
 * the types and sort orders they may have. StoreFrom turns a property into a StoredValue,
 * BindStored hands that to a statement and ReadColumn brings one back from a row. Numbers, flags
 * and times become integers or doubles, while texts and blobs become bytes whose order under
 * memcmp is the order the database sorts by.
 */
#include "values.h"

#include <algorithm>
#include <cstring>

#include "platform/store_file.h"
#include "platform/utf.h"

namespace platform::cedb::detail {

DWORD WriteError(sqlite3* db, int result, DWORD otherwise) {
    return platform::IsOutOfRoom(db, result) ? static_cast<DWORD>(ERROR_DISK_FULL) : otherwise;
}

// The high byte comes first so that memcmp orders texts by their 16-bit units: U+0100 is stored as
// 01 00 and comes after z, 00 7A. With the low byte first it would come before. No terminator is
// stored.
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

// The output needs room for bytes / 2 units and the terminator. An odd last byte is dropped: 5
// bytes give two units and a terminator at out[2].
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
    // The count is checked before the loop, which indexes the property and flag arrays by it.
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

// Every field is reset first, so a reused StoredValue carries nothing over from its last value.
// Only the type in the property id is looked at, not wFlags, so a caller with a property marked as
// not found has to deal with that before calling, as ReadAfter does.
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
            // The high half is widened before the shift, which would not fit in 32 bits: high 1
            // and low 2 give 4294967298.
            stored.integer =
                static_cast<int64_t>((static_cast<uint64_t>(value.val.filetime.dwHighDateTime) << 32) |
                                     value.val.filetime.dwLowDateTime);
            break;
        case CEVT_R8:
            stored.kind = SQLITE_FLOAT;
            stored.real = value.val.dblVal;
            break;
        case CEVT_LPWSTR:
            // A null text is refused, while an empty one is stored as a blob of no bytes, which is
            // distinct from NULL.
            if (!value.val.lpwstr) throw Failure{ERROR_INVALID_PARAMETER};
            stored.kind = SQLITE_BLOB;
            ToBigEndian(value.val.lpwstr, platform::U16Length(value.val.lpwstr), stored.bytes);
            break;
        case CEVT_BLOB:
            // A null pointer is accepted only with a count of zero.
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
            // A kind other than the three above, SQLITE_NULL among them, is bound as NULL.
            statement.BindNull(index);
    }
}

void ReadColumn(sqlite3_stmt* statement, int column, StoredValue& value) {
    value.kind = sqlite3_column_type(statement, column);
    if (value.kind == SQLITE_INTEGER) value.integer = sqlite3_column_int64(statement, column);
    if (value.kind == SQLITE_FLOAT) value.real = sqlite3_column_double(statement, column);
    if (value.kind == SQLITE_BLOB || value.kind == SQLITE_TEXT) {
        const void* data = sqlite3_column_blob(statement, column);
        const int size = sqlite3_column_bytes(statement, column);
        // SQLite gives a null pointer for a blob of no bytes, so the old bytes are cleared instead
        // of assigned.
        if (data)
            value.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        else
            value.bytes.clear();
        // Text is read as bytes too, so callers meet one kind for both.
        value.kind = SQLITE_BLOB;
    }
}

StoredValue ColumnValue(sqlite3_stmt* statement, int column) {
    StoredValue value;
    ReadColumn(statement, column, value);
    return value;
}

std::string TableOf(CEOID database) {
    // The name goes straight into SQL text; a letter and digits need no quoting, as in d7 for
    // database 7.
    return "d" + std::to_string(database);
}

std::string RecordTableOf(CEOID database) {
    return "r" + std::to_string(database);
}

bool SameValue(const StoredValue& a, const StoredValue& b) {
    // Fields the kind does not use are compared as well, so both sides need them at the same
    // values, as StoreFrom leaves them. Kinds must match too: integer 3 differs from real 3.0.
    return a.kind == b.kind && a.integer == b.integer && a.real == b.real && a.bytes == b.bytes;
}

bool SameValues(const std::vector<StoredValue>& a, const std::vector<StoredValue>& b) {
    // Given both ends, std::equal finds lists of different lengths unequal instead of reading past
    // the shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameValue);
}

}  // namespace platform::cedb::detail
