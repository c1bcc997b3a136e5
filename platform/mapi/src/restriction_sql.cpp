/*
 * Builds one SQL query of message numbers from a restriction tree. Add walks the tree, and its
 * terms join by UNION, so a message meets the whole when it meets one of them. Messages named by
 * entry id gather in a JSON list instead, which Sql appends as a last SELECT. Parameter numbers
 * follow the order in which texts are bound, and the list's number comes after them, so Sql and
 * BindTexts belong after the last Add.
 */
#include "restriction_sql.h"

#include "store_keys.h"

namespace platform::mapi::detail {

HRESULT RestrictionSql::Add(const MapiRestriction& restriction) {
    // SQLite uses a partial index only where the query's condition implies the index's, so this
    // must stay the TagRows condition that senders_by_address is made with.
    const std::string sender = TagRows(PR_SENDER_EMAIL_ADDRESS);
    switch (restriction.type) {
        case RES_OR:
            for (const MapiRestriction& term : restriction.children) {
                if (const HRESULT added = Add(term); FAILED(added)) return added;
            }
            return S_OK;
        case RES_PROPERTY: {
            if (restriction.op != RELOP_EQ) break;
            if (restriction.tag == PR_ENTRYID) {
                // Any number of messages named by their entry ids, in one
                // term; bytes that name no message name none here.
                int64_t message = 0;
                // The opening bracket alone has size 1, so a comma goes before each number but the
                // first: 5 and 9 give "[5,9", closed when bound.
                if (ParseEntryId(restriction.value.bytes, kMessagePrefix, message))
                    m_messages += (m_messages.size() > 1 ? "," : "") + std::to_string(message);
                return S_OK;
            }
            // Every term compares texts as the store shows them, the stored
            // ones and its own text made the same way: bound as the store
            // keeps text. The keys (store_keys.cpp) only find the rows to
            // compare: those of every form of the text that shows as it.
            const std::u16string& text = restriction.value.text;
            if (restriction.tag == PR_SENDER_EMAIL_ADDRESS) {
                // Rows keep address_key(value) as their match_key and are found by it; comparing
                // the whole shown text then drops those that differ.
                Term("message_props", sender, "match_key", "address_key", KeyedForms(text, BareAddress(text)),
                     "shown(value) = " + Bind(text));
                return S_OK;
            }
            if (restriction.tag == PR_CE_SENDER_BARE_ADDRESS) {
                Term("message_props", sender, "match_key", "stored_key", KeyedForms(text, text),
                     "bare_address(value) = " + Bind(text));
                return S_OK;
            }
            break;
        }
        case RES_SUBRESTRICTION: {
            if (restriction.tag != PR_MESSAGE_RECIPIENTS || restriction.children.size() != 1) break;
            const MapiRestriction& name = restriction.children[0];
            // With the case flag masked off, only a full-string match may remain; a prefix or
            // substring ends in MAPI_E_TOO_COMPLEX.
            if (name.type != RES_CONTENT || name.tag != PR_DISPLAY_NAME ||
                (name.op & ~FL_IGNORECASE) != FL_FULLSTRING)
                break;
            const std::u16string_view text = name.value.text;
            const std::string value = Bind(text);
            // A name's key ends where a NUL ends the name as keys read it.
            Term("recipients", "", "name_key", "name_key", KeyedForms(text, text.substr(0, text.find(u'\0'))),
                 name.op & FL_IGNORECASE ? "caseless(name) = caseless(" + value + ")"
                                         : "shown(name) = " + value);
            return S_OK;
        }
        case RES_BITMASK:
            if (restriction.op != BMR_NEZ || PROP_TYPE(restriction.tag) != PT_LONG) break;
            Union(" message FROM message_props WHERE " + FlagRows(restriction.tag, restriction.mask));
            return S_OK;
        default:
            break;
    }
    return MAPI_E_TOO_COMPLEX;
}

std::string RestrictionSql::Sql() const {
    if (m_messages.size() == 1) return m_sql;
    return m_sql + (m_sql.empty() ? "SELECT DISTINCT" : " UNION SELECT") +
           " value AS message FROM json_each(?" + std::to_string(m_texts.size() + 2) + ")";
}
void RestrictionSql::BindTexts(Statement& statement) const {
    BindTexts(statement.Get());
}

void RestrictionSql::BindTexts(sqlite3_stmt* statement) const {
    for (size_t i = 0; i < m_texts.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 2), m_texts[i].data(),
                          static_cast<int>(m_texts[i].size()), SQLITE_TRANSIENT);
    if (m_messages.size() > 1) {
        // This local is gone before the statement runs, so SQLITE_TRANSIENT has SQLite take its
        // own copy.
        const std::string list = m_messages + "]";
        sqlite3_bind_text(statement, static_cast<int>(m_texts.size() + 2), list.data(),
                          static_cast<int>(list.size()), SQLITE_TRANSIENT);
    }
}

std::string RestrictionSql::Bind(std::u16string_view text) {
    return BindStored(StoredText(text));
}

// The number is taken after the push, so the first text is ?2 and the next ?3.
std::string RestrictionSql::BindStored(std::string bytes) {
    m_texts.push_back(std::move(bytes));
    std::string parameter(1, '?');
    parameter += std::to_string(m_texts.size() + 1);
    return parameter;
}

// UNION drops duplicates by itself, but a lone SELECT needs DISTINCT for that. The text passed in
// must begin with a space.
void RestrictionSql::Union(const std::string& select) {
    m_sql += (m_sql.empty() ? "SELECT DISTINCT" : " UNION SELECT") + select;
}

void RestrictionSql::Term(const char* table, const std::string& scope, const char* keyColumn,
                          const char* keyOf, const std::vector<std::string>& forms,
                          const std::string& compare) {
    const std::string from =
        std::string(" message FROM ") + table + " WHERE " + (scope.empty() ? "" : scope + " AND ");
    // In a file without the key columns, a query naming one would not prepare, so the rows in
    // scope are read and compared instead.
    if (!m_keyed || forms.empty()) return Union(from + compare);
    std::string keys;
    for (const std::string& form : forms) {
        if (!keys.empty()) keys += ", ";
        keys += std::string(keyOf) + "(" + BindStored(form) + ")";
    }
    // With the compared text at ?2 and two forms, the key is looked up among keyOf(?3) and
    // keyOf(?4). IN is never true for a NULL key, so rows without one need the second SELECT.
    Union(from + keyColumn + " IN (" + keys + ") AND " + compare);
    Union(from + keyColumn + " IS NULL AND " + compare);
}

}  // namespace platform::mapi::detail
