// Restrictions of a contents table as SQL, answered by the store's keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi_store.h"
#include "store_database.h"

namespace platform::mapi::detail {

// A restriction as SQL: a query of the numbers of the messages that meet it,
// each term's rows found by the keys' indexes, and for the rows a writer left
// without keys (or a file without them) by reading them, and compared alike
// either way. The texts it compares are bound from ?2 on.
class RestrictionSql {
public:
    explicit RestrictionSql(bool keyed) : m_keyed(keyed) {}

    // MAPI_E_TOO_COMPLEX for a term the store cannot answer.
    HRESULT Add(const MapiRestriction& restriction);

    std::string Sql() const;
    void BindTexts(Statement& statement) const;
    void BindTexts(sqlite3_stmt* statement) const;

private:
    std::string Bind(std::u16string_view text);
    std::string BindStored(std::string bytes);

    // Each message once, however many of its rows meet a term.
    void Union(const std::string& select);

    // The rows of `table` (of those `scope` picks, when given) that meet
    // `compare`, a condition on their values: found where the file has keys
    // by `keyColumn` being the key (the SQL function `keyOf`) of one of the
    // stored forms (KeyedForms), and read where a row has none, or where the
    // term has no forms to find its rows by.
    void Term(const char* table, const std::string& scope, const char* keyColumn, const char* keyOf,
              const std::vector<std::string>& forms, const std::string& compare);

    bool m_keyed;
    std::string m_sql;
    std::vector<std::string> m_texts;  // as the store keeps them
    std::string m_messages = "[";      // the numbers of messages named by entry id, as JSON
};

}  // namespace platform::mapi::detail
