#include "item_collection.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "contact_item.h"
#include "guarded.h"
#include "platform/poom_restriction.h"

namespace platform::poom {
namespace {

// The contacts that match the restrictions, in the sort order; looked up
// again whenever the store has changed.
class ItemCollection final
    : public platform::ComObject<IPOutlookItemCollection, IID_IPOutlookItemCollection> {
public:
    ItemCollection(std::shared_ptr<Store> store, Store::Restrictions restrictions, CEPROPID sortBy,
                   bool descending)
        : m_store(std::move(store)),
          m_restrictions(std::move(restrictions)),
          m_sortBy(sortBy),
          m_descending(descending) {}

    HRESULT Restrict(LPCWSTR restriction, IPOutlookItemCollection** result) override {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (!restriction) return E_INVALIDARG;
        return Guarded([&]() -> HRESULT {
            std::shared_ptr<const RestrictionNode> parsed = ParseRestriction(
                restriction,
                [this](std::u16string_view name, CEPROPID* id) { return m_store->Resolve(name, id); });
            if (!parsed) return E_INVALIDARG;
            Store::Restrictions restrictions = m_restrictions;
            restrictions.push_back(std::move(parsed));
            *result = new ItemCollection(m_store, std::move(restrictions), m_sortBy, m_descending);
            return S_OK;
        });
    }

    HRESULT Sort(LPCWSTR property, VARIANT_BOOL descending) override {
        if (!property) return E_INVALIDARG;
        std::u16string_view name(property);
        if (name.size() >= 2 && name.front() == u'[' && name.back() == u']')
            name = name.substr(1, name.size() - 2);
        return Guarded([&]() -> HRESULT {
            CEPROPID id = 0;
            if (!m_store->Resolve(name, &id)) return E_INVALIDARG;
            m_sortBy = id;
            m_descending = descending != VARIANT_FALSE;
            m_current = false;
            return S_OK;
        });
    }

    HRESULT get_Count(int* count) override {
        if (!count) return E_POINTER;
        return Guarded([&]() -> HRESULT {
            Refresh();
            if (!m_count) m_count = m_whole ? m_oids.size() : m_store->Count(m_restrictions);
            *count = static_cast<int>(*m_count);
            return S_OK;
        });
    }

    HRESULT Item(int index, IUnknown** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        return Guarded([&]() -> HRESULT {
            Refresh();
            if (index < 1) return E_INVALIDARG;
            const auto position = static_cast<size_t>(index);
            if (position > m_oids.size() && !m_whole) {
                // A list reads its first screen: the contacts up to the one
                // asked for are selected, twice as many as before at least,
                // rather than every match of a store of thousands.
                const size_t wanted = std::max({kFirstRows, position, 2 * m_oids.size()});
                m_oids = m_store->Select(m_restrictions, m_sortBy, m_descending, wanted);
                m_whole = m_oids.size() < wanted;
            }
            if (position > m_oids.size()) return E_INVALIDARG;
            *item = NewContactItem(m_store, m_oids[position - 1]);
            return S_OK;
        });
    }

private:
    // The rows selected first: a screen of a contact list and more.
    static constexpr size_t kFirstRows = 32;

    void Refresh() {
        const auto version = m_store->Version();
        if (m_current && version == m_version) return;
        m_oids.clear();
        m_whole = false;
        m_count.reset();
        m_version = version;
        m_current = true;
    }

    std::shared_ptr<Store> m_store;
    const Store::Restrictions m_restrictions;
    CEPROPID m_sortBy;
    bool m_descending;
    // The first of the matches in order (all of them when whole), and their
    // count once asked for, as of m_version.
    std::vector<CEOID> m_oids;
    bool m_whole = false;
    std::optional<size_t> m_count;
    std::pair<int64_t, uint64_t> m_version{-1, 0};
    bool m_current = false;
};

}  // namespace

IPOutlookItemCollection* NewItemCollection(std::shared_ptr<Store> store, Store::Restrictions restrictions,
                                           CEPROPID sortBy, bool descending) {
    return new (std::nothrow) ItemCollection(std::move(store), std::move(restrictions), sortBy, descending);
}

}  // namespace platform::poom
