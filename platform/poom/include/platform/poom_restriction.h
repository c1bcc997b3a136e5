// The contact store's restriction texts: one comparison, [Name] op value, or
// two restrictions joined in brackets, (A AND B) or (A OR B). Values are
// strings in double quotes (a quote inside written twice), whole numbers,
// m/d/yyyy dates, TRUE and FALSE. A parsed restriction becomes an SQL
// condition whose values are all bound parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cedb.h"

namespace platform::poom {

// Resolves a property name (without brackets); false for an unknown one.
using PropertyResolver = std::function<bool(std::u16string_view name, CEPROPID* id)>;

enum class CompareOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

struct RestrictionNode {
    // A comparison when `left` is null, else a join of left and right.
    std::unique_ptr<RestrictionNode> left, right;
    bool isOr = false;
    CEPROPID property = 0;
    CompareOp op = CompareOp::Equal;
    // Text, or a number (dates as FILETIME counts, TRUE and FALSE as 1 and 0).
    std::variant<std::u16string, int64_t> value;
};

// Null for malformed text (or nesting deeper than 64) and unknown names.
std::unique_ptr<RestrictionNode> ParseRestriction(std::u16string_view text, const PropertyResolver& resolve);

// An SQL parameter: text (UTF-8) or a number.
struct SqlValue {
    bool isText = false;
    std::string text;
    int64_t number = 0;
};

// The SQL condition, over the contact aliased `c`, that the property holds a
// value equal to the one bound to its one `?` placeholder, found through an
// index of the store; empty when no index finds that value.
using IndexedEquality = std::function<std::string(CEPROPID id, const SqlValue& value)>;

// The SQL, over the contact aliased `c`, of a key the store keeps on the
// contact's row that equals the property's value (an indexed column); empty
// for a property without one.
using RowKey = std::function<std::string(CEPROPID id)>;

// The SQL condition for the restriction over contacts aliased `c`: a
// comparison of a property with a key on the contact's row as `rowKey` names
// it, an equality the store has an index for as `indexed` writes it, any
// other comparison reading the property as ContactValueSql does, with the
// same matches either way; `parameters` receives the values to bind, in
// order, to its `?` placeholders. PIMPR_OID compares the object identifier
// itself.
std::string RestrictionToSql(const RestrictionNode& node, const IndexedEquality& indexed,
                             std::vector<SqlValue>* parameters, const RowKey& rowKey = {});

// The SQL of the value of a property of the contact aliased `c`, wherever the
// store keeps it, with a `?` placeholder for the property's identifier; NULL
// when the contact lacks the property.
std::string ContactValueSql();

// The SQL condition that the contact aliased `c` holds the value bound to its
// `?` placeholder in the property, as the property's index of the values in
// the contacts' key tree finds it.
std::string IndexedEqualitySql(CEPROPID id);

}  // namespace platform::poom
