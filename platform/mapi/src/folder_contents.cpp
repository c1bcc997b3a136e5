#include "folder_contents.h"

#include <map>
#include <string>
#include <vector>

#include "platform/mapi_store.h"
#include "prop_values.h"
#include "restriction_sql.h"
#include "store_keys.h"
#include "store_rows.h"

namespace platform::mapi::detail {

namespace {

using platform::mapi::BinaryProp;
using platform::mapi::TextProp;

// The most of a bytes value that a contents table shows.
constexpr int kTableValueBytes = 255;

// Whether a table shows the tag's values cut: a bytes value (a body, a MIME
// source) comes cut to its first kTableValueBytes, as stores' tables show
// such values; text comes whole, since a text message carries its text as its
// subject.
bool Cut(ULONG tag) {
    const ULONG type = PROP_TYPE(tag);
    return type != PT_LONG && type != PT_BOOLEAN && type != PT_SYSTIME && type != PT_UNICODE;
}

// A folder's messages: listed, by their numbers only, in the order the table
// asks for, in one query when the table is listed; each read then reads the
// values of the columns for its own rows, in a snapshot of its own. No
// snapshot is held between calls, so a table held for long holds back no
// writer's pages from the store file: a message deleted since the listing
// shows its identifiers alone.
class FolderContents final : public RowSource {
public:
    explicit FolderContents(int64_t folder) : m_folder(folder) {}
    ~FolderContents() override { Close(); }

    HRESULT CanRestrict(const MapiRestriction& restriction) const override {
        return RestrictionSql(true).Add(restriction);
    }

    HRESULT Open(const MapiRestriction* restriction, const std::vector<MapiSortOrderSet>& orders,
                 size_t& count) override {
        Close();
        HRESULT failure = MAPI_E_CALL_FAILED;
        DatabaseLease database = OpenDatabase(&failure);
        if (!database) return failure;
        RestrictionSql terms(database->Keyed());
        if (restriction) {
            if (const HRESULT added = terms.Add(*restriction); FAILED(added)) return added;
            if (terms.Sql().empty()) {
                count = 0;  // no term: no message
                return S_OK;
            }
        }
        const std::string from = restriction
                                     ? "(" + terms.Sql() + ") c CROSS JOIN messages m ON m.id = c.message"
                                     : std::string("messages m");
        // The last order given sorts first; the ones before break its ties,
        // and the order of arrival theirs.
        std::vector<MapiSortKey> keys;
        for (auto given = orders.rbegin(); given != orders.rend(); ++given)
            keys.insert(keys.end(), given->keys.begin(), given->keys.end());
        Joins joins;
        const std::string order = Order(keys, joins);
        const std::string sql =
            "SELECT m.id FROM " + from + joins.Sql() + " WHERE m.folder = ?1 ORDER BY " + order;
        std::vector<int64_t> listed;
        {
            Statement select(*database, sql.c_str());
            if (!select.Ok()) return MAPI_E_CALL_FAILED;
            select.BindInt(1, m_folder);
            terms.BindTexts(select);
            int step;
            while ((step = select.Step()) == SQLITE_ROW) listed.push_back(select.Int(0));
            if (step != SQLITE_DONE) {
                const HRESULT read = ReadFailure(*database, step);
                return read == MAPI_E_NOT_FOUND ? MAPI_E_CALL_FAILED : read;
            }
        }
        m_messages = std::move(listed);
        count = m_messages.size();
        // The connection (without a transaction, so holding nothing of the
        // store back) serves the reads that follow.
        if (count) m_database = std::move(database);
        return S_OK;
    }

    HRESULT Read(size_t position, size_t count, const std::vector<ULONG>& columns,
                 std::vector<MapiRow>& rows) override {
        const HRESULT read = ReadRows(position, count, columns, rows);
        // The last rows read: the connection goes back to the process's.
        if (SUCCEEDED(read) && position + count == m_messages.size()) m_database.reset();
        return read;
    }

    void Close() override {
        m_database.reset();
        m_messages.clear();
        m_messages.shrink_to_fit();
    }

private:
    HRESULT ReadRows(size_t position, size_t count, const std::vector<ULONG>& columns,
                     std::vector<MapiRow>& rows) {
        if (position + count > m_messages.size() || !m_database) return MAPI_E_CALL_FAILED;
        Database* database = m_database.get();
        if (m_sql.empty() || m_columns != columns) Ready(columns);
        const std::string parent = MakeEntryId(kFolderPrefix, m_folder);
        std::vector<MapiRow> read(count);
        // The call's messages in one statement (so in one snapshot), each
        // once, in their order.
        std::string list = "[";
        for (size_t i = 0; i < count; ++i) {
            if (i) list += ',';
            list += std::to_string(m_messages[position + i]);
        }
        list += ']';
        Statement values(*database, m_sql.c_str());
        if (!values.Ok()) return MAPI_E_CALL_FAILED;
        sqlite3_bind_text(values.Get(), 1, list.data(), static_cast<int>(list.size()), SQLITE_STATIC);
        for (size_t i = 0; i < count; ++i) {
            const int64_t message = m_messages[position + i];
            const int step = values.Step();
            if (step != SQLITE_ROW) {
                const HRESULT damage = ReadFailure(*database, step);
                return damage == MAPI_E_NOT_FOUND ? MAPI_E_CALL_FAILED : damage;
            }
            const bool gone = sqlite3_column_type(values.Get(), 0) == SQLITE_NULL;
            std::vector<MapiPropValue>& props = read[i].props;
            props.reserve(columns.size());
            for (size_t c = 0; c < columns.size(); ++c) {
                const ULONG column = columns[c];
                const int at = m_at[c];
                const bool null = gone || (at > 0 && sqlite3_column_type(values.Get(), at) == SQLITE_NULL);
                if (column == PR_ENTRYID) {
                    props.push_back(BinaryProp(PR_ENTRYID, MakeEntryId(kMessagePrefix, message)));
                } else if (column == PR_PARENT_ENTRYID) {
                    props.push_back(BinaryProp(PR_PARENT_ENTRYID, parent));
                } else if (column == PR_DISPLAY_TO && !gone) {
                    props.push_back(TextProp(PR_DISPLAY_TO, null ? std::u16string() : values.Text(at)));
                } else if (null) {
                    // Not there, or damaged: a stored NULL is no value.
                    props.push_back(MissingColumn(column));
                } else if (column == PR_CE_SENDER_BARE_ADDRESS) {
                    props.push_back(TextProp(column, std::u16string(BareAddress(values.Text(at)))));
                } else {
                    props.push_back(ReadValue(values, at, column));
                }
            }
        }
        rows = std::move(read);
        return S_OK;
    }

    // The message's values the query reads: a join of each stored tag's
    // (NULL for none), made once for its columns and sort keys alike.
    class Joins {
    public:
        std::string Value(ULONG tag) {
            std::string name(1, 'v');
            name += std::to_string(m_values.size() + 1);
            auto [found, added] = m_values.try_emplace(tag, std::move(name));
            if (added)
                m_sql += " LEFT JOIN message_props " + found->second + " ON " + found->second +
                         ".message = m.id AND " + found->second + ".tag = " + std::to_string(tag);
            return found->second + ".value";
        }
        const std::string& Sql() const { return m_sql; }

    private:
        std::map<ULONG, std::string> m_values;  // by tag, its join's name
        std::string m_sql;
    };

    // The sort keys (the most significant first) as the query orders its
    // rows, then by arrival.
    static std::string Order(const std::vector<MapiSortKey>& keys, Joins& joins) {
        std::string order;
        for (const MapiSortKey& key : keys) {
            const std::string direction = key.order == TABLE_SORT_DESCEND ? " DESC, " : ", ";
            const ULONG tag = key.tag == PR_CE_SENDER_BARE_ADDRESS ? PR_SENDER_EMAIL_ADDRESS : key.tag;
            if (tag == PR_PARENT_ENTRYID) continue;  // the same for every row
            if (tag == PR_ENTRYID) {
                order += "message_entry_id(m.id)" + direction;
            } else if (tag == PR_DISPLAY_TO) {
                order += "COALESCE(" + DisplayTo() + ", '') COLLATE mapi_fold" + direction;
            } else if (key.tag == PR_CE_SENDER_BARE_ADDRESS) {
                order += "bare_address(" + joins.Value(tag) + ") COLLATE mapi_fold" + direction;
            } else if (PROP_TYPE(tag) == PT_UNICODE) {
                order += joins.Value(tag) + " COLLATE mapi_fold" + direction;
            } else if (PROP_TYPE(tag) == PT_SYSTIME) {
                // Times compare as the unsigned values they are.
                const std::string value = joins.Value(tag);
                order += value + " < 0" + direction + value + direction;
            } else {
                order += joins.Value(tag) + direction;
            }
        }
        return order + "m.id";
    }

    // The message's To recipients' names, joined by "; " in the order they
    // were added (NULL for none). group_concat takes its rows in the order
    // they come: SQLite never folds a subquery with an ORDER BY into an
    // aggregate over it, so they come in that order (a window over the same
    // rows costs a third of a conversation's opening more).
    static std::string DisplayTo() {
        return "(SELECT group_concat(name, '; ') FROM (SELECT r.name FROM recipients r "
               "WHERE r.message = m.id AND r.type = " +
               std::to_string(MAPI_TO) + " ORDER BY r.id))";
    }

    // The query of the values of `columns` of the messages whose numbers
    // ?1 lists (as JSON), in its order: a row of NULLs for one that is gone.
    void Ready(const std::vector<ULONG>& columns) {
        Joins joins;
        std::string values;
        std::map<ULONG, int> read;  // a stored tag's column in the query
        m_at.assign(columns.size(), 0);
        int next = 1;
        for (size_t c = 0; c < columns.size(); ++c) {
            const ULONG column = columns[c];
            if (column == PR_ENTRYID || column == PR_PARENT_ENTRYID) continue;
            if (column == PR_DISPLAY_TO) {
                values += ", " + DisplayTo();
                m_at[c] = next++;
                continue;
            }
            const ULONG tag = column == PR_CE_SENDER_BARE_ADDRESS ? PR_SENDER_EMAIL_ADDRESS : column;
            const auto found = read.find(tag);
            if (found != read.end()) {
                m_at[c] = found->second;
                continue;
            }
            const std::string value = joins.Value(tag);
            // Only a value longer than the cut is cut: substr of no bytes
            // is NULL, where an empty value is meant.
            values +=
                ", " + (Cut(tag) ? "CASE WHEN length(" + value + ") > " + std::to_string(kTableValueBytes) +
                                       " THEN substr(" + value + ", 1, " + std::to_string(kTableValueBytes) +
                                       ") ELSE " + value + " END"
                                 : value);
            m_at[c] = read[tag] = next++;
        }
        // The list is the outer loop of its left join: its order is kept.
        m_sql = "SELECT m.id" + values + " FROM json_each(?1) j LEFT JOIN messages m ON m.id = j.value" +
                joins.Sql();
        m_columns = columns;
    }

    int64_t m_folder;
    DatabaseLease m_database;         // while listed
    std::vector<int64_t> m_messages;  // the listing: the messages' numbers in order
    std::string m_sql;                // the query of the values of listed messages
    std::vector<ULONG> m_columns;     // the values it reads
    std::vector<int> m_at;            // each column's place in it (0: none)
};

}  // namespace

std::unique_ptr<RowSource> NewFolderContents(int64_t folder) {
    return std::make_unique<FolderContents>(folder);
}

}  // namespace platform::mapi::detail
