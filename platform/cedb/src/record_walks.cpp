// Walks over many records in one read: a handle's whole order or a run of
// equal keys, and pages read on from a record.
#include <algorithm>
#include <cstring>
#include <limits>

#include "database_handle.h"

namespace platform::cedb::detail {

namespace {

// Eight bytes as a number that orders as memcmp orders them.
uint64_t OrderedWord(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// How many leading bytes, of the first n, two byte strings share; compared
// a word at a time.
size_t SharedBytes(const char* a, const char* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t x = OrderedWord(a + i);
        const uint64_t y = OrderedWord(b + i);
        if (x != y) return i + static_cast<size_t>(__builtin_clzll(x ^ y)) / 8;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The order memcmp gives two byte strings, a shorter one first where it is
// the start of the other. The keys of a sort are mostly short texts, which
// this compares a word at a time, with no call.
int CompareBytes(const char* a, size_t aSize, const char* b, size_t bSize) {
    const size_t common = std::min(aSize, bSize);
    size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        const uint64_t x = OrderedWord(a + i);
        const uint64_t y = OrderedWord(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    for (; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
}

// SQLite's order of two values (nulls first, numbers, then bytes as memcmp
// orders them), which a walk that sorts its rows itself keeps.
int CompareRowValues(const RowValue& a, const RowValue& b, const char* bytes) {
    auto rank = [](int kind) { return kind == SQLITE_NULL ? 0 : kind == SQLITE_BLOB ? 2 : 1; };
    if (rank(a.kind) != rank(b.kind)) return rank(a.kind) < rank(b.kind) ? -1 : 1;
    if (a.kind == SQLITE_NULL) return 0;
    if (a.kind == SQLITE_INTEGER && b.kind == SQLITE_INTEGER)
        return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
    if (rank(a.kind) == 1) {
        const double x = a.kind == SQLITE_INTEGER ? static_cast<double>(a.integer) : a.real;
        const double y = b.kind == SQLITE_INTEGER ? static_cast<double>(b.integer) : b.real;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return CompareBytes(bytes + a.offset, a.size, bytes + b.offset, b.size);
}

}  // namespace

void DatabaseHandle::ReadInOrder(const CEPROPVAL* keys, WORD keyCount, const CEPROPID* propIds,
                                 WORD propCount, const platform::RecordVisitor& visit) {
    if (!propIds || !propCount) throw Failure{ERROR_INVALID_PARAMETER};
    std::vector<StoredValue>& values = m_walkValues;
    if (keyCount)
        SeekValues(reinterpret_cast<DWORD_PTR>(keys), keyCount, values);
    else
        values.clear();
    const RecordShape shape = RecordShape::Records;
    const std::vector<StoredValue>* equal = keyCount ? &values : nullptr;
    const SORTORDERSPECEX* sort = m_hasSort ? &m_sort : nullptr;
    // A run of every key comes in the value index's order; any other
    // order is sorted here, which costs far less than SQLite's sorter.
    const bool sortHere = m_hasSort && !(FromKey(shape, equal, KeyPart::All) && keyCount == m_sort.wNumProps);
    // The statement depends on the shape of the walk alone (the keys and
    // which of them are null): the handle keeps the one of the shape it
    // walks, and a walk of that shape only binds.
    const bool sameShape =
        m_walkKeys.size() == keyCount &&
        std::equal(values.begin(), values.end(), m_walkKeys.begin(),
                   [](const StoredValue& value, bool null) { return (value.kind == SQLITE_NULL) == null; });
    if (!sameShape || m_walkStatement.Empty()) {
        m_walkKeys.clear();
        for (const StoredValue& value : values) m_walkKeys.push_back(value.kind == SQLITE_NULL);
        m_walkStatement.SetText(OrderedSql(m_database, sort, equal, 0, shape, KeyPart::All, !sortHere));
    }
    m_walkProperties.assign(propIds, propIds + propCount);
    const std::vector<CEPROPID>& ids = m_walkProperties;
    Statement select = m_walkStatement.Use(On());
    BindOrdered(select, m_database, sort, equal, 0, shape, KeyPart::All);
    if (sortHere) {
        VisitSorted(select, ids, keyCount, visit);
        return;
    }
    // Each record is laid out from its row before the statement steps on.
    std::vector<ValueRef>& found = m_walkFound;
    while (select.Step()) {
        RecordReader(select.Get(), 1).Find(ids, found);
        if (!Visit(ids, found, static_cast<CEOID>(select.Int(0)), visit)) return;
    }
}

void DatabaseHandle::ReadAfter(CEOID after, const CEPROPVAL* afterKey, CEOID newest, DWORD skip, DWORD most,
                               const CEPROPID* propIds, WORD propCount,
                               const platform::RecordVisitor& visit) {
    if (!m_hasSort || m_sort.wNumProps != 1 || !propIds || !propCount ||
        (after && (!afterKey || afterKey->propid != m_sort.rgPropID[0])))
        throw Failure{ERROR_INVALID_PARAMETER};
    const bool descending = m_sort.rgdwFlags[0] & CEDB_SORT_DESCENDING;
    const bool afterKeyed = after && !(afterKey->wFlags & CEDB_PROPNOTFOUND);
    const StoredValue afterValue = afterKeyed ? StoredFrom(*afterKey) : StoredValue{};
    if (m_after[0].Empty()) {
        // ?1 the key, ?2 the newest record, ?3 the key value and ?4 the
        // record read on from.
        const std::string keyed =
            "SELECT rec, v FROM " + TableOf(m_database) + " WHERE propid = ?1 AND rec <= ?2";
        const std::string order =
            descending ? " ORDER BY propid DESC, v DESC, rec DESC" : " ORDER BY propid, v, rec";
        m_after[0].SetText(keyed + " AND v = ?3 AND rec > ?4 ORDER BY rec");
        m_after[1].SetText(keyed + (descending ? " AND v < ?3" : " AND v > ?3") + order);
        m_after[2].SetText(keyed + order);
    }
    const int64_t last = newest ? newest : std::numeric_limits<int64_t>::max();
    // The order and the records' rows are read from one state of the
    // volume, which a write meanwhile leaves as it was.
    ReadTransaction reading(On());
    PageWalk& walk = m_page;
    walk.Start(skip, most);
    // Takes the records of one of the statements until the page has what
    // it wants; runs of equal keys read backwards are turned.
    auto keyed = [&](int which, bool turnRuns) {
        if (!walk.Wants()) return;
        Statement select = m_after[which].Use(On());
        select.Bind(1, m_sort.rgPropID[0]).Bind(2, last);
        if (which < 2) BindStored(select, 3, afterValue);
        if (which == 0) select.Bind(4, after);
        while (select.Step()) {
            const auto record = static_cast<CEOID>(select.Int(0));
            if (turnRuns) {
                if (!walk.TakeTurned(record, select.Get(), 1)) break;
            } else {
                if (!walk.Wants()) break;
                walk.Take(record);
            }
        }
        walk.EndRun();
    };
    // Takes the records without a key whose ids come after `from`.
    auto keyless = [&](CEOID from) {
        if (!walk.Wants()) return;
        const std::vector<CEOID>& records = Keyless();
        for (auto it = std::upper_bound(records.begin(), records.end(), from);
             it != records.end() && *it <= last && walk.Wants(); ++it)
            walk.Take(*it);
    };
    if (descending) {
        if (!after || afterKeyed) {
            if (afterKeyed) keyed(0, false);
            keyed(afterKeyed ? 1 : 2, true);
        }
        keyless(afterKeyed ? 0 : after);
    } else {
        if (!after || !afterKeyed) keyless(after);
        if (afterKeyed) keyed(0, false);
        keyed(afterKeyed ? 1 : 2, false);
    }
    // Only the records on the page are read, each from its row, of
    // which only the values asked for are copied.
    const std::vector<CEPROPID> ids(propIds, propIds + propCount);
    std::vector<ValueRef>& found = m_walkFound;
    RecordRows rows(On(), m_database);
    for (CEOID record : walk.page) {
        RowReader<RowInPieces>(rows.Open(record), m_rowBytes).Find(ids, found);
        if (!Visit(ids, found, record, visit)) return;
    }
}

const std::vector<CEOID>& DatabaseHandle::Keyless() {
    const CEPROPID key = m_sort.rgPropID[0];
    KeylessRecords& known = On().Keyless(m_database, key);
    const VolumeVersion version = On().Version();
    if (known.seq >= 0 && known.version == version) return known.records;
    int64_t last = 0;
    bool logged = false;
    {
        Statement ends = On().Prepare(
            "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'changes'), 0), "
            "(SELECT min(seq) FROM changes)");
        ends.Step();
        last = ends.Int(0);
        // The log is cut from its first change on: it holds every change
        // after the one known while its first comes no later than the next.
        logged = known.seq >= 0 && known.seq <= last &&
                 (known.seq == last ||
                  (sqlite3_column_type(ends.Get(), 1) != SQLITE_NULL && ends.Int(1) <= known.seq + 1));
    }
    if (logged)
        UpdateKeyless(key, known.seq, known.records);
    else
        FindKeyless(key, known.records);
    known.seq = last;
    known.version = version;
    return known.records;
}

void DatabaseHandle::FindKeyless(CEPROPID key, std::vector<CEOID>& records) {
    std::vector<CEOID> keyed;
    Statement keys = On().Prepare("SELECT rec FROM " + TableOf(m_database) + " WHERE propid = ?1");
    keys.Bind(1, key);
    while (keys.Step()) keyed.push_back(static_cast<CEOID>(keys.Int(0)));
    std::sort(keyed.begin(), keyed.end());
    std::vector<CEOID> keyless;
    Statement all = On().Prepare("SELECT oid FROM objects WHERE db = ?1 ORDER BY oid");
    all.Bind(1, m_database);
    auto next = keyed.begin();
    while (all.Step()) {
        const auto record = static_cast<CEOID>(all.Int(0));
        while (next != keyed.end() && *next < record) ++next;
        if (next == keyed.end() || *next != record) keyless.push_back(record);
    }
    records.swap(keyless);
}

void DatabaseHandle::UpdateKeyless(CEPROPID key, int64_t seq, std::vector<CEOID>& records) {
    Statement changed = On().Prepare("SELECT DISTINCT oid FROM changes WHERE seq > ?1 AND db = ?2");
    changed.Bind(1, seq).Bind(2, m_database);
    const std::string keyed = "SELECT 1 FROM " + TableOf(m_database) + " WHERE rec = ?1 AND propid = ?3";
    Statement lacks = On().Prepare(
        "SELECT EXISTS (SELECT 1 FROM objects WHERE oid = ?1 AND db = ?2) AND NOT EXISTS (" + keyed + ")");
    while (changed.Step()) {
        const auto record = static_cast<CEOID>(changed.Int(0));
        lacks.Bind(1, record).Bind(2, m_database).Bind(3, key);
        lacks.Step();
        const bool keyless = lacks.Int(0) != 0;
        sqlite3_reset(lacks.Get());
        const auto at = std::lower_bound(records.begin(), records.end(), record);
        const bool known = at != records.end() && *at == record;
        if (keyless && !known) records.insert(at, record);
        if (!keyless && known) records.erase(at);
    }
}

bool DatabaseHandle::Visit(const std::vector<CEPROPID>& ids, const std::vector<ValueRef>& found, CEOID record,
                           const platform::RecordVisitor& visit) {
    // 8-byte aligned, as the values need; the layout writes every byte.
    std::vector<uint64_t>& buffer = m_walkBuffer;
    const size_t words = (LaidOutSize(ids, found) + 7) / 8;
    if (buffer.size() < words) buffer.resize(words);
    LayOut(ids, found, reinterpret_cast<BYTE*>(buffer.data()));
    return visit(record, reinterpret_cast<const CEPROPVAL*>(buffer.data()), static_cast<WORD>(ids.size()));
}

void DatabaseHandle::VisitSorted(Statement& select, const std::vector<CEPROPID>& ids, WORD equalKeys,
                                 const platform::RecordVisitor& visit) {
    SortedRows& rows = m_sorted;
    rows.Clear();
    // The cells of a record: the properties, then those of the keys to
    // sort by that are not among them.
    std::vector<CEPROPID>& cellIds = m_cellIds;
    cellIds = ids;
    for (WORD k = equalKeys; k < m_sort.wNumProps; ++k) {
        const auto read = std::find(ids.begin(), ids.end(), m_sort.rgPropID[k]);
        size_t column = static_cast<size_t>(read - ids.begin());
        if (read == ids.end()) {
            column = cellIds.size();
            cellIds.push_back(m_sort.rgPropID[k]);
        }
        rows.keys.push_back({column, (m_sort.rgdwFlags[k] & CEDB_SORT_DESCENDING) != 0});
    }
    const size_t columns = cellIds.size();
    while (select.Step()) {
        rows.records.push_back(static_cast<CEOID>(select.Int(0)));
        rows.cells.resize(rows.cells.size() + columns);
        RowValue* row = &rows.cells[rows.cells.size() - columns];
        RecordReader reader(select.Get(), 1);
        CEPROPID id;
        ValueRef value;
        while (reader.Next(id, value)) {
            if (!value.found) continue;
            for (size_t c = 0; c < columns; ++c) {
                if (cellIds[c] != id) continue;
                row[c] = RowValue{value.kind, value.integer, value.real, rows.bytes.size(), value.size};
                if (value.size) rows.bytes.append(value.bytes, value.size);
            }
        }
    }
    const char* bytes = rows.bytes.data();
    const RowValue* cells = rows.cells.data();
    rows.order.resize(rows.records.size());
    for (size_t i = 0; i < rows.order.size(); ++i) rows.order[i] = i;
    // Where the first key is bytes in every row, its first eight bytes
    // past those all rows share settle most comparisons as one number.
    const SortedRows::Key* first = rows.keys.empty() ? nullptr : &rows.keys.front();
    bool byLeads = first && !rows.records.empty();
    size_t shared = std::numeric_limits<size_t>::max();
    for (size_t row = 0; byLeads && row < rows.records.size(); ++row) {
        const RowValue& cell = cells[row * columns + first->column];
        const RowValue& top = cells[first->column];
        byLeads = cell.kind == SQLITE_BLOB;
        if (byLeads)
            shared =
                SharedBytes(bytes + cell.offset, bytes + top.offset, std::min({cell.size, top.size, shared}));
    }
    rows.leads.resize(byLeads ? rows.records.size() : 0);
    for (size_t row = 0; row < rows.leads.size(); ++row) {
        const RowValue& cell = cells[row * columns + first->column];
        const size_t start = cell.offset + shared;
        const size_t size = std::min<size_t>(8, cell.size - shared);
        // The word is read in one load where the buffer goes on past it,
        // the bytes past the key's end then masked to zero.
        if (start + 8 <= rows.bytes.size()) {
            const uint64_t kept = size == 8 ? ~uint64_t{0} : ~(~uint64_t{0} >> (8 * size));
            rows.leads[row] = OrderedWord(bytes + start) & kept;
        } else {
            char lead[8] = {};
            std::memcpy(lead, bytes + start, size);
            rows.leads[row] = OrderedWord(lead);
        }
    }
    std::sort(rows.order.begin(), rows.order.end(), [&](size_t a, size_t b) {
        // Different leads order as the bytes do; equal ones tell nothing.
        if (byLeads && rows.leads[a] != rows.leads[b])
            return (rows.leads[a] < rows.leads[b]) != first->descending;
        for (const SortedRows::Key& key : rows.keys) {
            const int compared =
                CompareRowValues(cells[a * columns + key.column], cells[b * columns + key.column], bytes);
            if (compared != 0) return key.descending ? compared > 0 : compared < 0;
        }
        return rows.records[a] < rows.records[b];
    });
    // Each record is laid out straight from its row's cells.
    std::vector<ValueRef>& found = m_walkFound;
    found.resize(ids.size());
    for (size_t row : rows.order) {
        for (size_t i = 0; i < ids.size(); ++i) {
            const RowValue& cell = cells[row * columns + i];
            found[i] = {cell.kind != SQLITE_NULL, cell.kind, cell.integer, cell.real,
                        bytes + cell.offset,      cell.size};
        }
        if (!Visit(ids, found, rows.records[row], visit)) break;
    }
    rows.LetGoOfMany();
}

}  // namespace platform::cedb::detail
