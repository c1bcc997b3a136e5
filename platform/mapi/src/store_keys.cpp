#include "store_keys.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "platform/case_fold.h"
#include "platform/crt.h"
#include "store_database.h"

namespace platform::mapi::detail {

std::u16string NameKey(std::u16string_view name) {
    std::u16string key;
    key.reserve(name.size());
    for (char16_t unit : name) {
        if (unit == 0) break;
        key.push_back(u16tolower(unit));
    }
    return key;
}

std::string TagRows(ULONG tag) {
    return "tag = " + std::to_string(tag);
}

std::string FlagRows(ULONG tag, ULONG mask) {
    return TagRows(tag) + " AND (value & " + std::to_string(mask) + ") != 0";
}

std::u16string_view StoredKey(std::u16string_view key) {
    if (key.size() <= kStoredKeyUnits) return key;
    size_t units = kStoredKeyUnits;
    // A pair of surrogates is kept whole or not at all.
    if (key[units - 1] >= 0xD800 && key[units - 1] < 0xDC00) --units;
    return key.substr(0, units);
}

namespace {

std::u16string_view TextOf(sqlite3_value* value) {
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(value));
    const int bytes = sqlite3_value_bytes16(value);
    return text ? std::u16string_view(text, static_cast<size_t>(bytes) / sizeof(char16_t))
                : std::u16string_view();
}

void ResultText(sqlite3_context* context, std::u16string_view text) {
    sqlite3_result_text16(context, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                          SQLITE_TRANSIENT);
}

// caseless_key(name), bare_address(address): the keys, whole; with a second
// argument (any), as the writers store them, for the rows a writer that does
// not keep them left without. NULL gives NULL.
void NameKeyFunction(sqlite3_context* context, int count, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const std::u16string key = NameKey(TextOf(arguments[0]));
    ResultText(context, count > 1 ? StoredKey(key) : key);
}

void BareAddressFunction(sqlite3_context* context, int count, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const std::u16string_view key = BareAddress(TextOf(arguments[0]));
    ResultText(context, count > 1 ? StoredKey(key) : key);
}

// stored_key(key): the key as the writers store it.
void StoredKeyFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultText(context, StoredKey(TextOf(arguments[0])));
}

// message_entry_id(row): a message's entry identifier, for sorting by it.
void MessageEntryIdFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const std::string id = MakeEntryId(kMessagePrefix, sqlite3_value_int64(arguments[0]));
    sqlite3_result_blob(context, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

// COLLATE mapi_fold: text as the tables sort it, unit by unit through the
// platform's caseless form, a text before the longer ones it begins.
int FoldCollation(void*, int aBytes, const void* a, int bBytes, const void* b) {
    return platform::FoldedCompare(
        std::u16string_view(static_cast<const char16_t*>(a), static_cast<size_t>(aBytes) / sizeof(char16_t)),
        std::u16string_view(static_cast<const char16_t*>(b), static_cast<size_t>(bBytes) / sizeof(char16_t)));
}

}  // namespace

bool AddStoreFunctions(sqlite3* db) {
    constexpr int kPure = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    return sqlite3_create_function_v2(db, "caseless_key", -1, kPure, nullptr, NameKeyFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "bare_address", -1, kPure, nullptr, BareAddressFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "stored_key", 1, kPure, nullptr, StoredKeyFunction, nullptr,
                                      nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function_v2(db, "message_entry_id", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      MessageEntryIdFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_collation_v2(db, "mapi_fold", SQLITE_UTF16, nullptr, FoldCollation, nullptr) ==
               SQLITE_OK;
}

}  // namespace platform::mapi::detail

namespace platform::mapi {

std::u16string_view BareAddress(std::u16string_view address) {
    const size_t open = address.rfind(u'<');
    const size_t close = address.rfind(u'>');
    if (open == std::u16string_view::npos || close == std::u16string_view::npos || open > close)
        return address;
    return address.substr(open + 1, close - open - 1);
}

}  // namespace platform::mapi
