/*
 * Carries property values between SQLite columns, MapiPropValue objects and buffers that callers
 * free. The type in a tag picks the column's form, and BindValue and ReadValue must pick alike, or
 * a stored value would read back wrong. A GetProps call begins with StartGetProps, which leases a
 * connection, and ends with HandOut, which copies the gathered values into a single allocation. A
 * header sits just before the pointer the caller gets, and MAPIFreeBuffer steps back to it.
 */
#include "prop_values.h"

#include <cstdlib>
#include <new>

namespace platform::mapi::detail {

namespace {

// Every buffer handed to callers starts with a header that says how to
// destroy what it holds, so MAPIFreeBuffer frees raw and value buffers alike.
struct alignas(std::max_align_t) BufferHeader {
    size_t count = 0;
    void (*destroy)(void* items, size_t count) = nullptr;
};

// Returns the address just past the header, whose alignment keeps the items behind it aligned too.
// The header takes room of its own, so zero bytes still give a non-null pointer.
void* AllocateBuffer(size_t bytes, size_t count, void (*destroy)(void*, size_t)) {
    void* memory = std::calloc(1, sizeof(BufferHeader) + bytes);
    if (!memory) return nullptr;
    auto* header = new (memory) BufferHeader;
    header->count = count;
    header->destroy = destroy;
    return header + 1;
}

MapiPropValue* AllocateValues(const std::vector<MapiPropValue>& values) {
    void* items = AllocateBuffer(sizeof(MapiPropValue) * values.size(), values.size(), [](void* p, size_t n) {
        auto* array = static_cast<MapiPropValue*>(p);
        for (size_t i = 0; i < n; ++i) array[i].~MapiPropValue();
    });
    if (!items) return nullptr;
    auto* array = static_cast<MapiPropValue*>(items);
    // The zeroed memory holds no objects yet, so each value is copy-constructed in place; the
    // destroy function above ends these copies.
    for (size_t i = 0; i < values.size(); ++i) new (&array[i]) MapiPropValue(values[i]);
    return array;
}

}  // namespace

uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Goes through unsigned so that a negative stored number keeps its bits: -1 gives 0xFFFFFFFF in
// both halves.
FILETIME FileTimeOf(int64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
    return time;
}

void BindValue(Statement& statement, int index, const MapiPropValue& value) {
    switch (PROP_TYPE(value.tag)) {
        case PT_LONG:
            statement.BindInt(index, value.ul);
            break;
        case PT_BOOLEAN:
            statement.BindInt(index, value.b ? 1 : 0);
            break;
        case PT_SYSTIME:
            statement.BindInt(index, static_cast<int64_t>(FileTimeValue(value.ft)));
            break;
        case PT_UNICODE:
            statement.BindText(index, value.text);
            break;
        default:
            statement.BindBlob(index, value.bytes);
            break;
    }
}

MapiPropValue ReadValue(const ColumnValues& values, int column, ULONG tag) {
    MapiPropValue value;
    value.tag = tag;
    // Checked before the type, because SQLite reads a NULL as 0 or as empty, which would pass for
    // a real value.
    if (values.Null(column)) {
        value.tag = PT_ERROR;
        value.ul = static_cast<ULONG>(MAPI_E_CORRUPT_DATA);
        return value;
    }
    switch (PROP_TYPE(tag)) {
        case PT_LONG:
            value.ul = static_cast<ULONG>(values.Int(column));
            break;
        case PT_BOOLEAN:
            value.b = values.Int(column) ? TRUE : FALSE;
            break;
        case PT_SYSTIME:
            value.ft = FileTimeOf(values.Int(column));
            break;
        case PT_UNICODE:
            value.text = values.Text(column);
            break;
        default:
            value.bytes = values.Blob(column);
            break;
    }
    return value;
}

MapiPropValue ReadValue(const Statement& statement, int column, ULONG tag) {
    return ReadValue(StatementValues(statement), column, tag);
}

// Text goes out as its UTF-16 units lie in memory, without a terminator: two units give four
// bytes.
std::string StreamBytes(const MapiPropValue& value) {
    if (PROP_TYPE(value.tag) == PT_UNICODE)
        return std::string(reinterpret_cast<const char*>(value.text.data()),
                           value.text.size() * sizeof(char16_t));
    return value.bytes;
}

std::string_view Bytes(ULONG size, const BYTE* bytes) {
    return size && bytes ? std::string_view(reinterpret_cast<const char*>(bytes), size) : std::string_view();
}

HRESULT StartGetProps(const ULONG* tags, ULONG* valueCount, MapiPropValue** values, DatabaseLease& database) {
    if (!tags || !valueCount || !values) return MAPI_E_INVALID_PARAMETER;
    HRESULT failure = MAPI_E_CALL_FAILED;
    // Within a StoreReading on this thread the lease is on that reading's connection, so the call
    // sees the same snapshot.
    database = ReadDatabase(&failure);
    return database ? S_OK : failure;
}

HRESULT HandOut(const std::vector<MapiPropValue>& values, ULONG* valueCount, MapiPropValue** out) {
    *out = AllocateValues(values);
    if (!*out) return E_OUTOFMEMORY;
    *valueCount = static_cast<ULONG>(values.size());
    // The buffer is already handed out here, so the warning still leaves the caller with values to
    // free.
    for (const MapiPropValue& value : values) {
        if (PROP_TYPE(value.tag) == PT_ERROR) return MAPI_W_ERRORS_RETURNED;
    }
    return S_OK;
}

std::vector<ULONG> Tags(const std::vector<MapiPropValue>& values) {
    std::vector<ULONG> tags;
    for (const MapiPropValue& value : values) tags.push_back(value.tag);
    return tags;
}

}  // namespace platform::mapi::detail

using platform::mapi::detail::AllocateBuffer;
using platform::mapi::detail::BufferHeader;

HRESULT MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
    if (!buffer) return MAPI_E_INVALID_PARAMETER;
    *buffer = AllocateBuffer(size, 0, nullptr);
    return *buffer ? S_OK : E_OUTOFMEMORY;
}

ULONG MAPIFreeBuffer(LPVOID buffer) {
    if (!buffer) return 0;
    auto* header = static_cast<BufferHeader*>(buffer) - 1;
    // The items go first, since their count and destroy function are in the header; free then
    // takes the header's address, the one calloc gave.
    if (header->destroy) header->destroy(buffer, header->count);
    header->~BufferHeader();
    std::free(header);
    return 0;
}
