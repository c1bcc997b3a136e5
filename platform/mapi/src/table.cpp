#include <algorithm>
#include <cstring>
#include <numeric>

#include "platform/case_fold.h"
#include "prop_values.h"
#include "store_database.h"

namespace platform::mapi::detail {

namespace {

// Negative, 0 or positive as a sorts before, with or after b; a missing
// value sorts first, text compares without case, as the stores sort it.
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
            return platform::FoldedCompare(a->text, b->text);
        default:
            return a->bytes.compare(b->bytes);
    }
}

// Rows held whole: listed and sorted in memory, by their positions.
class HeldRows final : public RowSource {
public:
    explicit HeldRows(std::vector<TableRow> rows) : m_rows(std::move(rows)) {}

    HRESULT CanRestrict(const MapiRestriction&) const override { return MAPI_E_TOO_COMPLEX; }

    HRESULT Open(const MapiRestriction*, const std::vector<MapiSortOrderSet>& orders,
                 size_t& count) override {
        m_order.resize(m_rows.size());
        std::iota(m_order.begin(), m_order.end(), size_t{0});
        for (const MapiSortOrderSet& order : orders) Sort(order);
        count = m_order.size();
        return S_OK;
    }

    HRESULT Read(size_t position, size_t count, const std::vector<ULONG>& columns,
                 std::vector<MapiRow>& rows) override {
        rows.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const TableRow& row = m_rows[m_order[position + i]];
            rows[i].props.clear();
            rows[i].props.reserve(columns.size());
            for (ULONG tag : columns) rows[i].props.push_back(Column(row, tag));
        }
        return S_OK;
    }

    void Close() override {}

private:
    static const MapiPropValue* Find(const TableRow& row, ULONG tag) {
        for (const MapiPropValue& value : row.props) {
            if (value.tag == tag) return &value;
        }
        return nullptr;
    }

    static MapiPropValue Column(const TableRow& row, ULONG tag) {
        if (row.errorColumn != 0 && row.errorColumn == tag) {
            MapiPropValue error;
            error.tag = PT_ERROR;
            error.ul = static_cast<ULONG>(MAPI_E_NOT_FOUND);
            return error;
        }
        if (const MapiPropValue* value = Find(row, tag)) return *value;
        return MissingColumn(tag);
    }

    // Each row's keys are found once, not at every comparison.
    void Sort(const MapiSortOrderSet& order) {
        const size_t count = order.keys.size();
        std::vector<const MapiPropValue*> values(m_rows.size() * count);
        for (size_t row = 0; row < m_rows.size(); ++row) {
            for (size_t key = 0; key < count; ++key)
                values[row * count + key] = Find(m_rows[row], order.keys[key].tag);
        }
        std::stable_sort(m_order.begin(), m_order.end(), [&](size_t a, size_t b) {
            for (size_t key = 0; key < count; ++key) {
                const int result = Compare(values[a * count + key], values[b * count + key]);
                if (result != 0) return order.keys[key].order == TABLE_SORT_DESCEND ? result > 0 : result < 0;
            }
            return false;
        });
    }

    std::vector<TableRow> m_rows;
    std::vector<size_t> m_order;  // the rows' positions in the listing's order
};

class Table : public Counted<IMapiTable> {
public:
    Table(std::unique_ptr<RowSource> source, std::vector<ULONG> columns)
        : m_source(std::move(source)), m_columns(std::move(columns)) {}

    HRESULT SetColumns(const ULONG* tags, ULONG count, ULONG) override {
        if (!tags && count > 0) return MAPI_E_INVALID_PARAMETER;
        m_columns.assign(tags, tags + count);
        return S_OK;
    }

    HRESULT QueryRows(LONG count, ULONG, MapiRowSet** rows) override {
        if (!rows || count < 0) return MAPI_E_INVALID_PARAMETER;
        if (const HRESULT listed = List(); FAILED(listed)) return listed;
        const size_t wanted = std::min(static_cast<size_t>(count), m_count - m_cursor);
        auto set = std::make_unique<MapiRowSet>();
        if (wanted > 0) {
            if (const HRESULT read = m_source->Read(m_cursor, wanted, m_columns, set->rows); FAILED(read)) {
                m_listed = false;
                return read;
            }
            m_cursor += wanted;
        }
        *rows = set.release();
        return S_OK;
    }

    HRESULT SortTable(const MapiSortOrderSet* order, ULONG) override {
        if (!order) return MAPI_E_INVALID_PARAMETER;
        // A sort is stable over the ones before: the rows are ordered by its
        // keys, then by those of the sorts before, the latest first. A key of
        // a tag that an earlier (more significant) key has already decided
        // adds nothing, since rows it would order have equal values of that
        // tag: only the first key of each tag is kept, so that sorting again
        // and again orders by no more keys than tags sorted by.
        MapiSortOrderSet merged;
        const auto add = [&merged](const std::vector<MapiSortKey>& keys) {
            for (const MapiSortKey& key : keys) {
                if (std::none_of(merged.keys.begin(), merged.keys.end(),
                                 [&key](const MapiSortKey& kept) { return kept.tag == key.tag; }))
                    merged.keys.push_back(key);
            }
        };
        add(order->keys);
        for (auto earlier = m_orders.rbegin(); earlier != m_orders.rend(); ++earlier) add(earlier->keys);
        m_orders.assign(1, std::move(merged));
        Unlist();
        return S_OK;
    }

    HRESULT GetRowCount(ULONG, ULONG* count) override {
        if (!count) return MAPI_E_INVALID_PARAMETER;
        if (const HRESULT listed = List(); FAILED(listed)) return listed;
        *count = static_cast<ULONG>(m_count);
        return S_OK;
    }

    HRESULT Restrict(const MapiRestriction* restriction, ULONG) override {
        if (restriction) {
            if (const HRESULT answerable = m_source->CanRestrict(*restriction); FAILED(answerable))
                return answerable;
            m_restriction = std::make_unique<MapiRestriction>(*restriction);
        } else {
            m_restriction.reset();
        }
        Unlist();
        return S_OK;
    }

private:
    ~Table() override { m_source->Close(); }

    // A listing after a failed read goes on where the cursor stands.
    HRESULT List() {
        if (m_listed) return S_OK;
        size_t count = 0;
        if (const HRESULT listed = m_source->Open(m_restriction.get(), m_orders, count); FAILED(listed))
            return listed;
        m_count = count;
        m_cursor = std::min(m_cursor, m_count);
        m_listed = true;
        return S_OK;
    }

    void Unlist() {
        m_source->Close();
        m_listed = false;
        m_count = 0;
        m_cursor = 0;
    }

    std::unique_ptr<RowSource> m_source;
    std::vector<ULONG> m_columns;
    std::vector<MapiSortOrderSet> m_orders;  // the orders given, as one: its keys, the most significant first
    std::unique_ptr<MapiRestriction> m_restriction;
    bool m_listed = false;
    size_t m_count = 0;
    size_t m_cursor = 0;
};

}  // namespace

MapiPropValue MissingColumn(ULONG tag) {
    MapiPropValue missing;
    missing.tag = (tag & 0xFFFF0000u) | PT_ERROR;
    missing.ul = static_cast<ULONG>(MAPI_E_NOT_FOUND);
    return missing;
}

IMapiTable* NewTable(std::vector<TableRow> rows, std::vector<ULONG> defaultColumns) {
    return NewTable(std::make_unique<HeldRows>(std::move(rows)), std::move(defaultColumns));
}

IMapiTable* NewTable(std::unique_ptr<RowSource> source, std::vector<ULONG> defaultColumns) {
    return new Table(std::move(source), std::move(defaultColumns));
}

}  // namespace platform::mapi::detail
