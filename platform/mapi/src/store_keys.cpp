#include "store_keys.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

std::vector<std::string> KeyedForms(std::u16string_view text, std::u16string_view keyed) {
    const auto high = [](char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; };
    const auto low = [](char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; };
    const size_t from = static_cast<size_t>(keyed.data() - text.data());
    const size_t end = from + std::min(keyed.size(), kStoredKeyUnits + 1);
    std::vector<size_t> pairs;  // where each pair the key holds begins
    for (size_t at = from; at + 1 < end; ++at) {
        if (!high(text[at]) || !low(text[at + 1])) continue;
        if (pairs.size() == kMostKeyedPairs) return {};
        pairs.push_back(at++);
    }
    std::vector<std::string> forms;
    for (size_t halves = 0; halves < (size_t{1} << pairs.size()); ++halves) {
        std::string form;
        size_t written = 0;
        for (size_t i = 0; i < pairs.size(); ++i) {
            if (!(halves & (size_t{1} << i))) continue;
            form += StoredText(text.substr(written, pairs[i] - written));
            form += StoredText(text.substr(pairs[i], 1));
            form += StoredText(text.substr(pairs[i] + 1, 1));
            written = pairs[i] + 2;
        }
        forms.push_back(form + StoredText(text.substr(written)));
    }
    return forms;
}

namespace {

// A value as SQLite's own conversion reads it into UTF-16.
std::u16string_view Utf16Of(sqlite3_value* value) {
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16(value));
    const int bytes = sqlite3_value_bytes16(value);
    return text ? std::u16string_view(text, static_cast<size_t>(bytes) / sizeof(char16_t))
                : std::u16string_view();
}

void ResultUtf16(sqlite3_context* context, std::u16string_view text) {
    sqlite3_result_text16(context, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                          SQLITE_TRANSIENT);
}

// A value as the store shows it (store_text.h).
std::u16string ShownOf(sqlite3_value* value) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return bytes ? ShownText(std::string_view(bytes, static_cast<size_t>(sqlite3_value_bytes(value))))
                 : std::u16string();
}

void ResultShown(sqlite3_context* context, std::u16string_view text) {
    const std::string stored = StoredText(text);
    sqlite3_result_text(context, stored.data(), static_cast<int>(stored.size()), SQLITE_TRANSIENT);
}

// name_key(name), address_key(address), stored_key(key): a recipient's name
// key, a sender's address key and a key of a bare address, as the store
// keeps them beside their rows. Every build made them so: the text read
// through SQLite's own conversion into UTF-16, which gives each lone
// surrogate, U+FFFE and U+FFFF as U+FFFD, and the key handed back through
// it, which drops a leading U+FEFF. A key so stands for every text that
// reads the same through that conversion, and a match of one is confirmed
// by the texts themselves; the keys that earlier builds wrote find their
// rows as this build's do. A text that shows alike may read otherwise
// through it, so a term looks for the key of each of its forms
// (KeyedForms). NULL gives NULL.
void NameKeyFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultUtf16(context, StoredKey(NameKey(Utf16Of(arguments[0]))));
}

void AddressKeyFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultUtf16(context, StoredKey(BareAddress(Utf16Of(arguments[0]))));
}

void StoredKeyFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultUtf16(context, StoredKey(Utf16Of(arguments[0])));
}

// shown(text), caseless(name), bare_address(address): the text as the store
// shows it, that text without case, or its bare address, as the store keeps
// text: what the restrictions compare. Bytes the store did not write may
// show as the text it writes otherwise. NULL gives NULL.
void ShownFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultShown(context, ShownOf(arguments[0]));
}

void CaselessFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultShown(context, NameKey(ShownOf(arguments[0])));
}

void BareAddressFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    ResultShown(context, BareAddress(ShownOf(arguments[0])));
}

// message_entry_id(row): a message's entry identifier, for sorting by it.
void MessageEntryIdFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const std::string id = MakeEntryId(kMessagePrefix, sqlite3_value_int64(arguments[0]));
    sqlite3_result_blob(context, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

// COLLATE mapi_fold: text as the tables sort it, as the store shows it,
// unit by unit through the platform's caseless form, a text before the
// longer ones it begins. Each thread reads into texts of its own, kept for
// its next comparison.
int FoldCollation(void*, int aBytes, const void* a, int bBytes, const void* b) {
    thread_local std::u16string left, right;
    ReadStoredText(std::string_view(static_cast<const char*>(a), static_cast<size_t>(aBytes)), left);
    ReadStoredText(std::string_view(static_cast<const char*>(b), static_cast<size_t>(bBytes)), right);
    return platform::FoldedCompare(left, right);
}

}  // namespace

bool AddStoreFunctions(sqlite3* db) {
    constexpr int kKeys = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    constexpr int kTexts = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    const struct {
        const char* name;
        int encoding;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
    } functions[] = {{"name_key", kKeys, NameKeyFunction},
                     {"address_key", kKeys, AddressKeyFunction},
                     {"stored_key", kKeys, StoredKeyFunction},
                     {"caseless", kTexts, CaselessFunction},
                     {"bare_address", kTexts, BareAddressFunction},
                     {"shown", kTexts, ShownFunction},
                     {"message_entry_id", kTexts, MessageEntryIdFunction}};
    for (const auto& function : functions) {
        if (sqlite3_create_function_v2(db, function.name, 1, function.encoding, nullptr, function.function,
                                       nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    return sqlite3_create_collation_v2(db, "mapi_fold", SQLITE_UTF8, nullptr, FoldCollation, nullptr) ==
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
