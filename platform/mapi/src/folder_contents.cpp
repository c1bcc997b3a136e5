#include "folder_contents.h"

#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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

// How a stored column's value is read: as the row's conversion of it reads
// it.
enum class Kind : uint8_t { Int, Text, Blob };

// A row's stored values kept compactly for later: per column a byte telling
// NULL (0) or not (1), then an integer's 8 bytes, or a text's bytes as the
// store keeps them (store_text.h) or a blob's bytes after their count (as a
// varint). A read-ahead folder's rows are held so until handed out: as
// property values they take several times the room.
void Keep(const Statement& statement, const std::vector<Kind>& kinds, std::string& out) {
    sqlite3_stmt* row = statement.Get();
    const auto count = [&out](size_t size) {
        do {
            const auto low = static_cast<unsigned char>(size & 0x7f);
            size >>= 7;
            out += static_cast<char>(size ? low | 0x80 : low);
        } while (size);
    };
    for (size_t at = 1; at < kinds.size(); ++at) {
        const int column = static_cast<int>(at);
        if (sqlite3_column_type(row, column) == SQLITE_NULL) {
            out += '\0';
            continue;
        }
        out += '\1';
        switch (kinds[at]) {
            case Kind::Int: {
                const int64_t value = sqlite3_column_int64(row, column);
                out.append(reinterpret_cast<const char*>(&value), sizeof value);
                break;
            }
            case Kind::Text: {
                const std::string_view text = statement.StoredBytes(column);
                count(text.size());
                out.append(text);
                break;
            }
            case Kind::Blob: {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(row, column));
                const auto size = data ? static_cast<size_t>(sqlite3_column_bytes(row, column)) : 0;
                count(size);
                out.append(data ? data : "", size);
                break;
            }
        }
    }
}

// The values Keep kept, read as from the statement they came from.
class KeptValues final : public ColumnValues {
public:
    KeptValues(const char* bytes, const std::vector<Kind>& kinds) : m_at(kinds.size(), nullptr) {
        for (size_t at = 1; at < kinds.size(); ++at) {
            m_at[at] = bytes;
            if (*bytes++ == 0) continue;
            if (kinds[at] == Kind::Int) {
                bytes += sizeof(int64_t);
            } else {
                const auto [size, data] = Sized(bytes);
                bytes = data + size;
            }
        }
    }

    bool Null(int column) const override { return *m_at[column] == 0; }
    int64_t Int(int column) const override {
        int64_t value;
        std::memcpy(&value, m_at[column] + 1, sizeof value);
        return value;
    }
    std::u16string Text(int column) const override {
        const auto [size, data] = Sized(m_at[column] + 1);
        return ShownText(std::string_view(data, size));
    }
    std::string Blob(int column) const override {
        const auto [size, data] = Sized(m_at[column] + 1);
        return std::string(data, size);
    }

private:
    // A count and the bytes after it.
    static std::pair<size_t, const char*> Sized(const char* bytes) {
        size_t size = 0;
        int shift = 0;
        unsigned char next;
        do {
            next = static_cast<unsigned char>(*bytes++);
            size |= static_cast<size_t>(next & 0x7f) << shift;
            shift += 7;
        } while (next & 0x80);
        return {size, bytes};
    }

    std::vector<const char*> m_at;  // each column's marker byte
};

// A folder's messages: listed, by their numbers only, in the order the table
// asks for, in one query when the table is listed; each read then reads the
// values of the columns for its own rows, in a snapshot of its own. No
// snapshot is held between calls, so a table held for long holds back no
// writer's pages from the store file: a message deleted since the listing
// shows its identifiers alone. A whole folder's table read on past its first
// call has the rest of its rows read ahead in one pass in the store's order
// (reading them in the table's order visits the file's pages at random, at
// about twice the cost); they are handed out only while the store's data
// version shows no write since that pass, and read anew otherwise.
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
        DatabaseLease database = ReadDatabase(&failure);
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
        m_whole = !restriction;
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
        DropAhead();
        m_aheadTried = false;
    }

private:
    HRESULT ReadRows(size_t position, size_t count, const std::vector<ULONG>& columns,
                     std::vector<MapiRow>& rows) {
        if (position + count > m_messages.size() || !m_database) return MAPI_E_CALL_FAILED;
        Database* database = m_database.get();
        if (m_sql.empty() || m_columns != columns) Ready(columns);
        // A reader that walks on past its first rows is reading the table
        // through: the rest is read ahead in one pass.
        if (m_whole && !m_aheadTried && position > 0 && position + count < m_messages.size())
            ReadAhead(*database, position);
        if (TakeAhead(*database, position, count, rows)) return S_OK;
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
            const int step = values.Step();
            if (step != SQLITE_ROW) {
                const HRESULT damage = ReadFailure(*database, step);
                return damage == MAPI_E_NOT_FOUND ? MAPI_E_CALL_FAILED : damage;
            }
            const bool gone = sqlite3_column_type(values.Get(), 0) == SQLITE_NULL;
            read[i] = Row(StatementValues(values), m_messages[position + i], gone, parent);
        }
        rows = std::move(read);
        return S_OK;
    }

    // The row of `message` from a row of the values of a query of m_sql's
    // columns, read now or kept (`gone`: the message is no longer there).
    MapiRow Row(const ColumnValues& values, int64_t message, bool gone, const std::string& parent) const {
        MapiRow row;
        std::vector<MapiPropValue>& props = row.props;
        props.reserve(m_columns.size());
        for (size_t c = 0; c < m_columns.size(); ++c) {
            const ULONG column = m_columns[c];
            const int at = m_at[c];
            const bool null = gone || (at > 0 && values.Null(at));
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
        return row;
    }

    // The store's data version as the connection last began to read it:
    // it changes with every commit to the file, through any connection.
    static unsigned DataVersion(Database& database) {
        unsigned version = 0;
        sqlite3_file_control(database.Handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
        return version;
    }

    // Reads the values of the listed rows from `position` on in one pass of
    // the folder in the order the store keeps its messages (so each of its
    // pages is read once, where reading them in the table's order reads them
    // at random), and notes the data version they were read at. Done once a
    // listing; nothing is kept when the pass fails.
    void ReadAhead(Database& database, size_t position) {
        m_aheadTried = true;
        const size_t rest = m_messages.size() - position;
        std::unordered_map<int64_t, size_t> places;
        places.reserve(rest);
        for (size_t i = 0; i < rest; ++i) places.emplace(m_messages[position + i], i);
        std::vector<std::unique_ptr<char[]>> ahead(rest);
        std::string kept;
        Statement scan(database, m_scanSql.c_str());
        if (!scan.Ok()) return;
        scan.BindInt(1, m_folder);
        unsigned version = 0;
        bool first = true;
        int step;
        while ((step = scan.Step()) == SQLITE_ROW) {
            // The pass's snapshot is begun by its first step.
            if (first) version = DataVersion(database);
            first = false;
            const int64_t message = scan.Int(0);
            const auto found = places.find(message);
            if (found == places.end()) continue;
            kept.clear();
            Keep(scan, m_kinds, kept);
            ahead[found->second] = std::make_unique_for_overwrite<char[]>(kept.size());
            std::memcpy(ahead[found->second].get(), kept.data(), kept.size());
        }
        if (step != SQLITE_DONE || first) return;
        m_ahead = std::move(ahead);
        m_aheadFrom = position;
        m_aheadVersion = version;
    }

    // Hands out the rows read ahead for the call, when it has them all and
    // nothing was written to the store since they were read: they are then
    // the values as they are now. Rows handed out are not kept: each is
    // made from its kept values as it goes.
    bool TakeAhead(Database& database, size_t position, size_t count, std::vector<MapiRow>& rows) {
        if (m_ahead.empty() || position < m_aheadFrom || position + count > m_aheadFrom + m_ahead.size())
            return false;
        const size_t from = position - m_aheadFrom;
        for (size_t i = 0; i < count; ++i)
            if (!m_ahead[from + i]) return false;  // moved since the listing, or handed out
        {
            // A read of the store begins a snapshot, which brings the
            // connection's data version up to date.
            Statement probe(database, "SELECT 1 FROM messages LIMIT 1");
            if (!probe.Ok()) return false;
            const int step = probe.Step();
            if ((step != SQLITE_ROW && step != SQLITE_DONE) || DataVersion(database) != m_aheadVersion) {
                DropAhead();
                return false;
            }
        }
        const std::string parent = MakeEntryId(kFolderPrefix, m_folder);
        std::vector<MapiRow> taken(count);
        for (size_t i = 0; i < count; ++i) {
            taken[i] =
                Row(KeptValues(m_ahead[from + i].get(), m_kinds), m_messages[position + i], false, parent);
            m_ahead[from + i].reset();
        }
        rows = std::move(taken);
        if (position + count == m_aheadFrom + m_ahead.size()) DropAhead();
        return true;
    }

    void DropAhead() {
        m_ahead.clear();
        m_ahead.shrink_to_fit();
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
        m_kinds.assign(1, Kind::Int);  // the message's number
        int next = 1;
        for (size_t c = 0; c < columns.size(); ++c) {
            const ULONG column = columns[c];
            if (column == PR_ENTRYID || column == PR_PARENT_ENTRYID) continue;
            if (column == PR_DISPLAY_TO) {
                values += ", " + DisplayTo();
                m_kinds.push_back(Kind::Text);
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
            const ULONG type = PROP_TYPE(column);
            m_kinds.push_back(column == PR_CE_SENDER_BARE_ADDRESS || type == PT_UNICODE     ? Kind::Text
                              : type == PT_LONG || type == PT_BOOLEAN || type == PT_SYSTIME ? Kind::Int
                                                                                            : Kind::Blob);
            m_at[c] = read[tag] = next++;
        }
        // The list is the outer loop of its left join: its order is kept.
        m_sql = "SELECT m.id" + values + " FROM json_each(?1) j LEFT JOIN messages m ON m.id = j.value" +
                joins.Sql();
        m_scanSql = "SELECT m.id" + values + " FROM messages m" + joins.Sql() + " WHERE m.folder = ?1";
        m_columns = columns;
        DropAhead();
    }

    int64_t m_folder;
    DatabaseLease m_database;         // while listed
    std::vector<int64_t> m_messages;  // the listing: the messages' numbers in order
    std::string m_sql;                // the query of the values of listed messages
    std::vector<ULONG> m_columns;     // the values it reads
    std::vector<int> m_at;            // each column's place in it (0: none)
    std::vector<Kind> m_kinds;        // by place, how its value is read
    std::string m_scanSql;            // the same values of every message of the folder
    bool m_whole = false;             // listed without a restriction
    bool m_aheadTried = false;        // this listing's rows were read ahead
    // The values of rows read ahead, from position m_aheadFrom on, as Keep
    // keeps them: none for a row not there to hand out.
    std::vector<std::unique_ptr<char[]>> m_ahead;
    size_t m_aheadFrom = 0;
    unsigned m_aheadVersion = 0;  // the store's data version they were read at
};

}  // namespace

std::unique_ptr<RowSource> NewFolderContents(int64_t folder) {
    return std::make_unique<FolderContents>(folder);
}

}  // namespace platform::mapi::detail
