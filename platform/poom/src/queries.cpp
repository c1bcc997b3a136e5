// The contacts that match restrictions, counted or selected in an order.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "schema.h"
#include "statement.h"
#include "store.h"

namespace platform::poom {
namespace {

// Summed over the whole process, for each store alike. It is atomic because SelectionSteps reads
// it without taking a store's mutex.
std::atomic<uint64_t> g_selectionSteps{0};

}  // namespace

uint64_t Store::SelectionSteps() {
    return g_selectionSteps;
}

// The text holds one placeholder, for the property's id, so a caller pushes that id at the
// matching place in its parameters. It also relies on the outer query naming its contacts table c.
std::string ContactValueSql() {
    return "(SELECT " PROPS_VALUE " FROM props p WHERE p.oid = c.oid AND p.propid = ?)";
}

// No restrictions give an empty string, so the query runs over every contact; two give " WHERE A
// AND B". Parameters are appended in the order their placeholders stand in the text, and whatever
// a caller adds to the SQL later must push its own after these.
std::string Store::Condition(const Restrictions& restrictions, const RowKey& rowKey,
                             std::vector<SqlValue>* parameters) {
    const IndexedEquality indexed = [this](CEPROPID id, const SqlValue& value) {
        return IndexedLookup(id, value);
    };
    std::string sql;
    for (size_t i = 0; i < restrictions.size(); ++i)
        sql += (i ? " AND " : " WHERE ") + RestrictionToSql(*restrictions[i], indexed, parameters, rowKey);
    return sql;
}

void Store::RunSelection(const std::string& sql, const std::vector<SqlValue>& parameters,
                         const std::function<void(const Statement&)>& row) {
    // Restrictions differ in shape: prepared once per query, not kept.
    sqlite3_stmt* raw = nullptr;
    // On an error SQLite leaves raw null, so throwing before the owner exists leaks nothing.
    if (const int result = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &raw, nullptr); result != SQLITE_OK)
        throw Failed(m_db, result);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(raw, &sqlite3_finalize);
    {
        // The inner block ends this object's life while raw is still prepared: the step counter is
        // read from raw afterwards, and the owner finalizes it last.
        Statement select(raw);
        // SQLite numbers parameters from 1, so parameters[0] goes to the first question mark.
        for (size_t i = 0; i < parameters.size(); ++i) select.Bind(static_cast<int>(i + 1), parameters[i]);
        while (select.Step()) row(select);
    }
    g_selectionSteps += static_cast<uint64_t>(sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_VM_STEP, 0));
}

std::vector<CEOID> Store::Select(const Restrictions& restrictions, CEPROPID sortBy, bool descending,
                                 size_t limit) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RowKey rowKey = ListOrderKeys();
    std::vector<SqlValue> parameters;
    std::string sql = "SELECT c.oid FROM contacts c" + Condition(restrictions, rowKey, &parameters);
    sql += " ORDER BY ";
    // Each order ends in the identifier, so contacts with equal values come out the same way on
    // every call. A sortBy of zero orders by the identifier alone, ascending even when descending
    // is set.
    if (sortBy == PIMPR_OID) {
        sql += descending ? "c.oid DESC" : "c.oid";
    } else if (const std::string key = rowKey(sortBy); sortBy && !key.empty()) {
        // The key's index holds the identifier after the key: it gives the
        // ties' order too, either way, and the first rows without a sort.
        sql += key + (descending ? " COLLATE NOCASE DESC, c.oid DESC" : " COLLATE NOCASE, c.oid");
    } else if (sortBy) {
        // A contact without the property yields NULL here, which SQLite puts first when ascending
        // and last when descending. The placeholder comes after those of the WHERE clause, so the
        // id is pushed after theirs.
        sql += ContactValueSql() + " COLLATE NOCASE";
        sql += descending ? " DESC, c.oid DESC" : ", c.oid";
        parameters.push_back({false, {}, static_cast<int64_t>(sortBy)});
    } else {
        sql += "c.oid";
    }
    if (limit != kEveryContact) {
        sql += " LIMIT ?";
        // The cap keeps a huge limit from turning negative in the cast, which SQLite would take as
        // no limit.
        parameters.push_back({false, {}, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX))});
    }
    std::vector<CEOID> oids;
    RunSelection(sql, parameters,
                 [&](const Statement& select) { oids.push_back(static_cast<CEOID>(select.Int(0))); });
    return oids;
}

size_t Store::Count(const Restrictions& restrictions) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const RowKey rowKey = ListOrderKeys();
    std::vector<SqlValue> parameters;
    // Without a restriction SQLite counts the rows of the table's pages
    // without stepping through them.
    const std::string sql = "SELECT count(*) FROM contacts c" + Condition(restrictions, rowKey, &parameters);
    // An aggregate without GROUP BY gives exactly one row, so the callback runs once, with 0 when
    // nothing matches.
    size_t count = 0;
    RunSelection(sql, parameters,
                 [&](const Statement& select) { count = static_cast<size_t>(select.Int(0)); });
    return count;
}

}  // namespace platform::poom
