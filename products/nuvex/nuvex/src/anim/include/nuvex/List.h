// The engine's growable array of small values (mostly pointers): the scenes of
// a movie, the keys of a key-frame table. It never owns what its elements
// point to; a list that owns them deletes them before it goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "corvane/AssertHandler.h"

namespace nuvex {

namespace detail {
inline constexpr char16_t kListSource[] = u"include\\List";
inline constexpr int kListIndexLine = 103;
inline constexpr int kListGrowLine = 156;
}  // namespace detail

template <class T>
class List {
public:
    static constexpr int kDefaultGrowBy = 8;

    explicit List(int growBy = kDefaultGrowBy) noexcept : m_nGrowBy(growBy) {}
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    virtual ~List() { Free(); }

    int GetSize() const noexcept { return m_nSize; }
    int GetCapacity() const noexcept { return m_nCapacity; }
    bool IsEmpty() const noexcept { return m_nSize == 0; }
    // Empties the list; the elements are left to whoever owns them.
    void RemoveAll() noexcept { Free(); }

    // An index outside the list is reported and reaches a value-initialised
    // stand-in element, so a read finds null or zero and a write is lost.
    T& operator[](int value) {
        if (value >= 0 && value < m_nSize) return m_pItems[value];
        corvane::ReportAssertFailure(u"value >= 0 && value < m_nSize", detail::kListSource,
                                     detail::kListIndexLine);
        m_outside = T();
        return m_outside;
    }
    const T& operator[](int value) const { return const_cast<List&>(*this)[value]; }

    // Appends item; false, with the list unchanged, when the array cannot grow.
    bool Add(const T& item) {
        if (m_nSize == m_nCapacity && !Grow()) {
            corvane::ReportAssertFailure(u"false", detail::kListSource, detail::kListGrowLine);
            return false;
        }
        m_pItems[m_nSize++] = item;
        return true;
    }

    // Orders the elements by compare, which answers below, at or above zero
    // as the first argument sorts before, with or after the second.
    void Sort(int (*compare)(const T& a, const T& b)) {
        std::sort(m_pItems, m_pItems + m_nSize,
                  [compare](const T& a, const T& b) { return compare(a, b) < 0; });
    }

    T* begin() noexcept { return m_pItems; }
    T* end() noexcept { return m_pItems + m_nSize; }
    const T* begin() const noexcept { return m_pItems; }
    const T* end() const noexcept { return m_pItems + m_nSize; }

protected:
    // Frees the array only; the elements are left as they are.
    void Free() noexcept {
        delete[] m_pItems;
        m_pItems = nullptr;
        m_nSize = 0;
        m_nCapacity = 0;
    }

private:
    bool Grow() {
        int64_t capacity = int64_t{m_nCapacity} + m_nGrowBy;
        if (capacity < int64_t{m_nSize} + 1) capacity = int64_t{m_nSize} + 1;
        if (capacity > std::numeric_limits<int32_t>::max()) return false;
        T* items = new (std::nothrow) T[static_cast<size_t>(capacity)];
        if (!items) return false;
        std::move(m_pItems, m_pItems + m_nSize, items);
        delete[] m_pItems;
        m_pItems = items;
        m_nCapacity = static_cast<int>(capacity);
        return true;
    }

    T* m_pItems = nullptr;
    int32_t m_nSize = 0;
    int32_t m_nCapacity = 0;
    int32_t m_nGrowBy;
    T m_outside = T();
};

}  // namespace nuvex
