// The store's layout: its tables, where a contact's values lie, the
// user_versions of the layouts before, and what a test runs inside a change
// of the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::poom {

// Texts are UTF-8 and compare without case; streams are blobs; everything
// else is an integer (a FILETIME as its 100-ns count). The contacts' values
// are in props and props_large (kPropsTables).
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT);
CREATE TABLE IF NOT EXISTS names(
    tag INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE COLLATE NOCASE,
    type INTEGER NOT NULL,
    indexed INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS changes(
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    oid INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    pid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS chooser(id INTEGER PRIMARY KEY CHECK(id = 1), cancel INTEGER, oid INTEGER, propid INTEGER);
CREATE TABLE IF NOT EXISTS chooser_requests(seq INTEGER PRIMARY KEY AUTOINCREMENT, owner INTEGER, required BLOB);
CREATE TABLE IF NOT EXISTS shown(seq INTEGER PRIMARY KEY AUTOINCREMENT, oid INTEGER, edit INTEGER, parent INTEGER);
)sql";

// The store's user_version from which its values are laid out as here; older
// stores are converted when opened. Every property has its row in props, a
// key tree of small rows that a sort or a restriction searches once per
// contact. A value longer than kLargeValueBytes (a picture, a long note) would
// spread that tree over thousands of pages: its row holds NULL, and the value
// lies in props_large, a rowid table whose pages nothing else reads. Only the
// named properties made indexed have an index of their values (IndexSql); the
// telephone numbers are found by their look-up keys (number_tail,
// number_short; see number_key.h).
constexpr int64_t kPropsLayoutVersion = 2;
constexpr size_t kLargeValueBytes = 256;
// props_new becomes props once filled.
constexpr const char* kPropsTables = R"sql(
CREATE TABLE props_new(
    oid INTEGER NOT NULL,
    propid INTEGER NOT NULL,
    value,
    number_tail,
    number_short,
    PRIMARY KEY(oid, propid)) WITHOUT ROWID;
CREATE TABLE props_large(
    oid INTEGER NOT NULL,
    propid INTEGER NOT NULL,
    value NOT NULL,
    PRIMARY KEY(oid, propid));
)sql";
// Made after the rows are in, which builds each index in one sorted pass.
constexpr const char* kPropsIndexes = R"sql(
CREATE INDEX props_number_tail ON props(number_tail) WHERE number_tail IS NOT NULL;
CREATE INDEX props_number_short ON props(number_short) WHERE number_short IS NOT NULL;
)sql";

// The value of a row of props aliased p, wherever it lies (a literal, for
// the texts of kept statements).
#define PROPS_VALUE \
    "COALESCE(p.value, (SELECT l.value FROM props_large l WHERE l.oid = p.oid AND l.propid = p.propid))"

// The user_version from which the stores of the layout before had their
// telephone numbers' look-up keys.
constexpr int64_t kNumberKeysVersion = 1;

// What runs inside a transaction that converts the store, adds the indexes
// it lacks or names an indexed property, before its commit (empty: nothing).
std::function<void()> ConversionPause();

}  // namespace platform::poom
