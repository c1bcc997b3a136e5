#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/case_fold.h"
#include "store_database.h"

namespace platform::mapi::detail {

namespace {

const MapiPropValue* Find(const TableRow& row, ULONG tag) {
    for (const MapiPropValue& value : row.props) {
        if (value.tag == tag) return &value;
    }
    return nullptr;
}

uint64_t FileTimeValue(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Negative, 0 or positive as a sorts before, with or after b; text compares
// without case, as the stores sort it.
int Compare(const MapiPropValue* a, const MapiPropValue* b) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    switch (PROP_TYPE(a->tag)) {
        case PT_LONG:
            return a->ul < b->ul ? -1 : a->ul > b->ul;
        case PT_BOOLEAN:
            return (a->b ? 1 : 0) - (b->b ? 1 : 0);
        case PT_SYSTIME: {
            const uint64_t x = FileTimeValue(a->ft), y = FileTimeValue(b->ft);
            return x < y ? -1 : x > y;
        }
        case PT_UNICODE:
            return platform::FoldCase(a->text).compare(platform::FoldCase(b->text));
        default:
            return a->bytes.compare(b->bytes);
    }
}

class Table : public Counted<IMapiTable> {
public:
    Table(std::vector<TableRow> rows, std::vector<ULONG> columns)
        : m_rows(std::move(rows)), m_columns(std::move(columns)) {}
    Table(RowReader reader, std::vector<ULONG> columns)
        : m_columns(std::move(columns)), m_reader(std::move(reader)), m_listed(false) {}

    HRESULT SetColumns(const ULONG* tags, ULONG count, ULONG) override {
        if (!tags && count > 0) return MAPI_E_INVALID_PARAMETER;
        m_columns.assign(tags, tags + count);
        return S_OK;
    }

    HRESULT QueryRows(LONG count, ULONG, MapiRowSet** rows) override {
        if (!rows || count < 0) return MAPI_E_INVALID_PARAMETER;
        if (const HRESULT read = Read(); FAILED(read)) return read;
        auto set = std::make_unique<MapiRowSet>();
        for (; count > 0 && m_cursor < m_rows.size(); --count, ++m_cursor) {
            MapiRow row;
            row.props.reserve(m_columns.size());
            for (ULONG tag : m_columns) row.props.push_back(Column(m_rows[m_cursor], tag));
            set->rows.push_back(std::move(row));
        }
        *rows = set.release();
        return S_OK;
    }

    // The keys' values may not be read yet: the rows are sorted when they
    // are next asked for, by every order given until then, in turn.
    HRESULT SortTable(const MapiSortOrderSet* order, ULONG) override {
        if (!order) return MAPI_E_INVALID_PARAMETER;
        m_orders.push_back(*order);
        m_cursor = 0;
        return S_OK;
    }

    HRESULT GetRowCount(ULONG, ULONG* count) override {
        if (!count) return MAPI_E_INVALID_PARAMETER;
        if (const HRESULT read = Read(); FAILED(read)) return read;
        *count = static_cast<ULONG>(m_rows.size());
        return S_OK;
    }

private:
    // Reads the values of the columns and sort keys not read yet, then
    // applies the orders given since the last read.
    HRESULT Read() {
        std::vector<ULONG> missing, missingKeys;
        const auto need = [](const std::vector<ULONG>& done, std::vector<ULONG>& wanted, ULONG tag) {
            if (std::find(done.begin(), done.end(), tag) == done.end() &&
                std::find(wanted.begin(), wanted.end(), tag) == wanted.end())
                wanted.push_back(tag);
        };
        for (ULONG tag : m_columns) need(m_read, missing, tag);
        for (const MapiSortOrderSet& order : m_orders) {
            for (const MapiSortKey& key : order.keys) {
                need(m_read, missing, key.tag);
                need(m_ranked, missingKeys, key.tag);
            }
        }
        if (m_reader && (!m_listed || !missing.empty() || !missingKeys.empty())) {
            // A read that fails partway (damage of the store, say) leaves the
            // rows as they were, so that a later read neither lists a row
            // twice nor shows values of one read and not the other.
            std::vector<size_t> values(m_rows.size());
            for (size_t i = 0; i < m_rows.size(); ++i) values[i] = m_rows[i].props.size();
            if (const HRESULT read = m_reader(missing, missingKeys, m_listed, m_rows, m_ranks);
                FAILED(read)) {
                if (!m_listed) {
                    m_rows.clear();
                } else {
                    for (size_t i = 0; i < values.size(); ++i)
                        m_rows[i].props.erase(m_rows[i].props.begin() + static_cast<ptrdiff_t>(values[i]),
                                              m_rows[i].props.end());
                }
                for (ULONG key : missingKeys) m_ranks.erase(key);
                return read;
            }
            m_listed = true;
            m_read.insert(m_read.end(), missing.begin(), missing.end());
            m_ranked.insert(m_ranked.end(), missingKeys.begin(), missingKeys.end());
        }
        for (const MapiSortOrderSet& order : m_orders) Sort(order);
        m_orders.clear();
        return S_OK;
    }

    // Each row's keys are found once, not at every comparison. A cut value
    // orders as its whole value does wherever the heads differ; rows whose
    // heads are equal compare by their ranks. A row without a rank (its
    // message left before the ranks were taken) comes after the ranked rows
    // of its head, so that every pair of rows compares by one order.
    struct Key {
        const MapiPropValue* value = nullptr;
        const int64_t* rank = nullptr;
    };
    static int CompareKeys(const Key& a, const Key& b) {
        if (const int heads = Compare(a.value, b.value); heads != 0) return heads;
        if (!a.rank || !b.rank) return (a.rank ? 0 : 1) - (b.rank ? 0 : 1);
        return *a.rank < *b.rank ? -1 : *a.rank > *b.rank;
    }

    void Sort(const MapiSortOrderSet& order) {
        const size_t count = order.keys.size();
        std::vector<Key> keys(m_rows.size() * count);
        for (size_t key = 0; key < count; ++key) {
            const ULONG tag = order.keys[key].tag;
            const auto ranked = m_ranks.find(tag);
            for (size_t row = 0; row < m_rows.size(); ++row) {
                Key& found = keys[row * count + key];
                found.value = Find(m_rows[row], tag);
                if (ranked == m_ranks.end()) continue;
                const auto rank = ranked->second.find(m_rows[row].key);
                if (rank != ranked->second.end()) found.rank = &rank->second;
            }
        }
        std::vector<size_t> positions(m_rows.size());
        std::iota(positions.begin(), positions.end(), size_t{0});
        std::stable_sort(positions.begin(), positions.end(), [&](size_t a, size_t b) {
            for (size_t key = 0; key < count; ++key) {
                const int result = CompareKeys(keys[a * count + key], keys[b * count + key]);
                if (result != 0) return order.keys[key].order == TABLE_SORT_DESCEND ? result > 0 : result < 0;
            }
            return false;
        });
        std::vector<TableRow> sorted;
        sorted.reserve(m_rows.size());
        for (size_t position : positions) sorted.push_back(std::move(m_rows[position]));
        m_rows = std::move(sorted);
    }

    static MapiPropValue Column(const TableRow& row, ULONG tag) {
        if (row.errorColumn != 0 && row.errorColumn == tag) {
            MapiPropValue error;
            error.tag = PT_ERROR;
            error.ul = static_cast<ULONG>(MAPI_E_NOT_FOUND);
            return error;
        }
        if (const MapiPropValue* value = Find(row, tag)) return *value;
        MapiPropValue missing;
        missing.tag = (tag & 0xFFFF0000u) | PT_ERROR;
        missing.ul = static_cast<ULONG>(MAPI_E_NOT_FOUND);
        return missing;
    }

    std::vector<TableRow> m_rows;
    std::vector<ULONG> m_columns;
    std::vector<MapiSortOrderSet> m_orders;  // given since the last read
    RowReader m_reader;                      // none when the rows came whole
    std::vector<ULONG> m_read;               // the tags the reader read
    std::vector<ULONG> m_ranked;             // the sort keys the reader ranked
    std::map<ULONG, RowRanks> m_ranks;       // by sort key
    bool m_listed = true;
    size_t m_cursor = 0;
};

}  // namespace

IMapiTable* NewTable(std::vector<TableRow> rows, std::vector<ULONG> defaultColumns) {
    return new Table(std::move(rows), std::move(defaultColumns));
}

IMapiTable* NewTable(RowReader reader, std::vector<ULONG> defaultColumns) {
    return new Table(std::move(reader), std::move(defaultColumns));
}

}  // namespace platform::mapi::detail
