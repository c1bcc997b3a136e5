// The keys the store keeps beside its rows so that a restriction finds its
// messages by index: recipients' names without case and senders' addresses
// bare, and the conditions of the partial indexes over the values.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi_store.h"

namespace platform::mapi::detail {

// A recipient's name as restrictions compare it without case: each unit as
// u16tolower maps it, up to a NUL.
std::u16string NameKey(std::u16string_view name);
// A key as the store keeps it beside its row: its first units only (one
// fewer where the last would split a pair of surrogates), so that a long
// value costs its index little. A key only finds the rows a restriction
// compares: the texts themselves decide.
constexpr size_t kStoredKeyUnits = 64;
std::u16string_view StoredKey(std::u16string_view key);
// The stored forms of a text that its keys tell apart, though the store
// shows each as the text. Keys are made from SQLite's reading, which reads a
// pair of surrogates kept as its character's four bytes as that pair, and
// one kept as two halves of three bytes each (as another program may store
// it) as U+FFFD U+FFFD. So the forms write each pair among the first
// kStoredKeyUnits units of `keyed` (the part of the text its key is made of,
// a view into it) either way, and the rest as the store writes it; the first
// form is the store's own. Whatever other bytes show as the text, SQLite
// reads them as it reads one of these: it gives U+FFFD wherever the store
// shows a lone surrogate, U+FFFE or U+FFFF, however they are stored, and
// every other unit as the store shows it. A key with more than
// kMostKeyedPairs pairs gives no forms: its term is not narrowed by keys.
constexpr size_t kMostKeyedPairs = 4;
std::vector<std::string> KeyedForms(std::u16string_view text, std::u16string_view keyed);
// The SQL functions name_key(), address_key(), stored_key(), caseless(),
// bare_address(), shown() and message_entry_id(), and the collation
// mapi_fold, on one connection.
bool AddStoreFunctions(sqlite3* db);

// The rows of message_props of the tag, and those of the tag with some bit
// of the mask set, as SQL conditions. The schema's partial indexes are made
// over these conditions and the restrictions pick their rows by them: SQLite
// uses a partial index only for a query whose condition holds the index's
// own terms, so both sides take the same words from here.
std::string TagRows(ULONG tag);
std::string FlagRows(ULONG tag, ULONG mask);

}  // namespace platform::mapi::detail
