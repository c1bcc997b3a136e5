/*
 * Turns a sort order into SQL over a database's property rows, binds its values and collects the
 * record ids it gives. OrderedSql and BindOrdered take the same arguments and both consult FromKey
 * and JoinedKeys, so the numbered parameters in the text and the values bound to them change
 * together or not at all. OrderedStatement pairs the two for a single use. OrderedRecords joins up
 * to two walks, the keyed records and the keyless ones, into one list.
 */
#include "ordered_records.h"

#include <algorithm>

namespace platform::cedb::detail {

bool FromKey(RecordShape shape, const std::vector<StoredValue>* equal, KeyPart part) {
    // A leading null cannot start from the key's rows, since a record that lacks the property has
    // no row there to find.
    return part == KeyPart::Keyed ||
           (shape == RecordShape::Records && equal && !equal->empty() && (*equal)[0].kind != SQLITE_NULL);
}

int JoinedKeys(const SORTORDERSPECEX* sort, const std::vector<StoredValue>* equal, RecordShape shape) {
    if (shape == RecordShape::Records) return equal ? static_cast<int>(equal->size()) : 0;
    return sort ? sort->wNumProps : 0;
}

std::string OrderedSql(CEOID database, const SORTORDERSPECEX* sort, const std::vector<StoredValue>* equal,
                       CEOID except, RecordShape shape, KeyPart part, bool sorted) {
    const std::string table = TableOf(database);
    const int keys = sort ? sort->wNumProps : 0;
    const int joined = JoinedKeys(sort, equal, shape);
    const int equals = equal ? static_cast<int>(equal->size()) : 0;
    // Parameters: ?1 the database, ?2 the record left out, then the key
    // properties and the key values.
    const bool fromKey = FromKey(shape, equal, part);
    const bool records = shape == RecordShape::Records;
    // The record table has a row for every record of the database: a walk
    // over whole records needs no `objects`.
    const std::string rec = fromKey ? "k0.rec" : records ? "r.rec" : "o.oid";
    std::string sql = "SELECT " + rec;
    if (records) sql += ", r.props";
    sql += fromKey   ? " FROM " + table + " k0"
           : records ? " FROM " + RecordTableOf(database) + " r"
                     : " FROM objects o";
    // The key's rows lead, each record's row found by its id.
    if (fromKey && records) sql += " CROSS JOIN " + RecordTableOf(database) + " r ON r.rec = k0.rec";
    // The left join keeps records that lack a key and reads its value as null. Key i has its
    // property at ?(i + 3), so k1 uses ?4; k0 is skipped when it already leads.
    for (int i = fromKey ? 1 : 0; i < joined; ++i) {
        const std::string k = "k" + std::to_string(i);
        sql += " LEFT JOIN " + table + " " + k + " ON " + k + ".rec = " + rec + " AND " + k + ".propid = ?" +
               std::to_string(i + 3);
    }
    std::string where;
    if (fromKey) where += " AND k0.propid = ?3";
    if (!fromKey && !records) where += " AND o.db = ?1";
    if (except) where += " AND " + rec + " != ?2";
    // This reads k0, so k0 must be joined above; for whole records it is joined only when values
    // are held equal.
    if (part == KeyPart::Keyless) where += " AND k0.rec IS NULL";
    // There may be no more equal values than joined keys. Values are numbered after all the sort's
    // keys, joined or not: with two keys and one value, the properties are ?3 and ?4 and the value
    // ?5.
    for (int i = 0; i < equals; ++i) {
        const std::string k = "k" + std::to_string(i);
        where += (*equal)[i].kind == SQLITE_NULL ? " AND " + k + ".v IS NULL"
                                                 : " AND " + k + ".v = ?" + std::to_string(i + 3 + keys);
    }
    // Each condition begins with " AND", and cutting the first four characters leaves the space
    // that must follow WHERE.
    if (!where.empty()) sql += " WHERE" + where.substr(4);
    if (!sorted) return sql;
    sql += " ORDER BY ";
    for (int i = 0; i < joined; ++i)
        sql +=
            "k" + std::to_string(i) + ".v" + ((sort->rgdwFlags[i] & CEDB_SORT_DESCENDING) ? " DESC, " : ", ");
    // The record id comes last and ascending whatever the keys' directions, so records with equal
    // keys have one fixed order.
    return sql + rec;
}

void BindOrdered(Statement& select, CEOID database, const SORTORDERSPECEX* sort,
                 const std::vector<StoredValue>* equal, CEOID except, RecordShape shape, KeyPart part) {
    const int keys = sort ? sort->wNumProps : 0;
    const int equals = equal ? static_cast<int>(equal->size()) : 0;
    if (except) select.Bind(2, except);
    // Bound only where the text has ?1: SQLite refuses an index above the highest parameter, and a
    // plain walk over whole records has none.
    if (shape == RecordShape::Ids && !FromKey(shape, equal, part)) select.Bind(1, database);
    for (int i = 0; i < JoinedKeys(sort, equal, shape); ++i) select.Bind(i + 3, sort->rgPropID[i]);
    for (int i = 0; i < equals; ++i) {
        // A null is written into the text as IS NULL and has no parameter, but the values after it
        // keep their numbers.
        if ((*equal)[i].kind != SQLITE_NULL) BindStored(select, i + 3 + keys, (*equal)[i]);
    }
}

Statement OrderedStatement(Volume& volume, CEOID database, const SORTORDERSPECEX* sort,
                           const std::vector<StoredValue>* equal, CEOID except, RecordShape shape,
                           KeyPart part) {
    Statement select = volume.Prepare(OrderedSql(database, sort, equal, except, shape, part));
    BindOrdered(select, database, sort, equal, except, shape, part);
    return select;
}

void KeyedDescending(Volume& volume, CEOID database, CEPROPID key, CEOID except,
                     std::vector<CEOID>& records) {
    Statement select =
        volume.Prepare("SELECT rec, v FROM " + TableOf(database) +
                       " WHERE propid = ?1 AND rec != ?2 ORDER BY propid DESC, v DESC, rec DESC");
    select.Bind(1, key).Bind(2, except);
    StoredValue previous;
    StoredValue value;
    // Runs are counted from what the caller's vector already holds, so earlier entries are never
    // turned. Rows of value 9 for records 7 and 4, then value 5 for record 8, come out as 4, 7, 8.
    size_t run = records.size();
    while (select.Step()) {
        ReadColumn(select.Get(), 1, value);
        if (records.size() > run && !SameValue(previous, value)) {
            std::reverse(records.begin() + static_cast<std::ptrdiff_t>(run), records.end());
            run = records.size();
        }
        std::swap(previous, value);
        records.push_back(static_cast<CEOID>(select.Int(0)));
    }
    // No later value ends the last run, so it is turned here; without rows the range is empty.
    std::reverse(records.begin() + static_cast<std::ptrdiff_t>(run), records.end());
}

std::vector<CEOID> OrderedRecords(Volume& volume, CEOID database, const SORTORDERSPECEX* sort,
                                  const std::vector<StoredValue>* equal, CEOID except) {
    auto collect = [&](KeyPart part, std::vector<CEOID>& records) {
        Statement select = OrderedStatement(volume, database, sort, equal, except, RecordShape::Ids, part);
        while (select.Step()) records.push_back(static_cast<CEOID>(select.Int(0)));
    };
    std::vector<CEOID> records;
    // One statement gives the whole answer here. Past this point the sort order must have at least
    // one key, as its first flag and property are read.
    if (!sort || equal) {
        collect(KeyPart::All, records);
        return records;
    }
    // The whole database in a sort order: the records with a first key come
    // in the value index's order; those without one, found only when there
    // are any, sort as the smallest values, first ascending or last
    // descending.
    if (sort->wNumProps == 1 && (sort->rgdwFlags[0] & CEDB_SORT_DESCENDING))
        KeyedDescending(volume, database, sort->rgPropID[0], except, records);
    else
        collect(KeyPart::Keyed, records);
    // Equal counts mean that no record lacks the first key, which spares the second walk.
    Statement all = volume.Prepare("SELECT count(*) FROM objects WHERE db = ?1 AND oid != ?2");
    all.Bind(1, database).Bind(2, except);
    all.Step();
    if (static_cast<int64_t>(records.size()) == all.Int(0)) return records;
    std::vector<CEOID> keyless;
    // Their first key is null throughout, so they come by the remaining keys and then by record.
    collect(KeyPart::Keyless, keyless);
    if (sort->rgdwFlags[0] & CEDB_SORT_DESCENDING)
        records.insert(records.end(), keyless.begin(), keyless.end());
    else
        records.insert(records.begin(), keyless.begin(), keyless.end());
    return records;
}

std::vector<StoredValue> KeyValuesOf(Volume& volume, CEOID database, CEOID record,
                                     const SORTORDERSPECEX& sort, WORD count) {
    std::vector<StoredValue> values;
    Statement select =
        volume.Prepare("SELECT v FROM " + TableOf(database) + " WHERE rec = ?1 AND propid = ?2");
    for (WORD i = 0; i < count; ++i) {
        select.Bind(1, record).Bind(2, sort.rgPropID[i]);
        // A key the record lacks still adds an entry, so values[i] belongs to the sort's key i.
        values.push_back(select.Step() ? ColumnValue(select.Get(), 0) : StoredValue{});
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the next
        // key needs this.
        sqlite3_reset(select.Get());
    }
    return values;
}

}  // namespace platform::cedb::detail
