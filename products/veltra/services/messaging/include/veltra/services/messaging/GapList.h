// A sequence in one block with a gap in it where the last insert or removal
// took place: the next one moves only the elements between the gap and its
// own place. A run of removals that goes one way through the sequence (a
// whole conversation deleted, each removal reported on its own) so moves
// about one element each, where a vector moves all that follow each one.
// Meant for smart pointers: the gap holds empty (default-made or moved-from)
// elements, and a removed element is released at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Veltra::Services::Messaging {

template <class T>
class GapList {
public:
    size_t size() const { return m_Slots.size() - m_GapSize; }
    bool empty() const { return size() == 0; }
    T& operator[](size_t index) { return m_Slots[Slot(index)]; }
    const T& operator[](size_t index) const { return m_Slots[Slot(index)]; }

    void insert(size_t index, T value) {
        if (m_GapSize == 0) Grow();
        MoveGapTo(index);
        m_Slots[m_GapStart++] = std::move(value);
        --m_GapSize;
    }
    void push_back(T value) { insert(size(), std::move(value)); }

    // Removes `count` elements from `index` on.
    void erase(size_t index, size_t count = 1) {
        MoveGapTo(index);
        for (size_t i = 0; i < count; ++i) m_Slots[m_GapStart + m_GapSize + i] = T();
        m_GapSize += count;
    }

    void clear() {
        m_Slots.clear();
        m_GapStart = m_GapSize = 0;
    }

    // The first index whose element `pred` is false for, the elements being
    // partitioned by it (true ones first), as std::partition_point finds it.
    template <class Pred>
    size_t PartitionPoint(Pred pred) const {
        size_t first = 0, count = size();
        while (count > 0) {
            const size_t half = count / 2;
            if (pred((*this)[first + half])) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return first;
    }

private:
    size_t Slot(size_t index) const { return index < m_GapStart ? index : index + m_GapSize; }

    void MoveGapTo(size_t index) {
        if (m_GapSize == 0) {
            m_GapStart = index;
            return;
        }
        const auto slots = m_Slots.begin();
        if (index < m_GapStart) {
            std::move_backward(slots + index, slots + m_GapStart, slots + m_GapStart + m_GapSize);
        } else if (index > m_GapStart) {
            const size_t end = m_GapStart + m_GapSize;
            std::move(slots + end, slots + end + (index - m_GapStart), slots + m_GapStart);
        }
        m_GapStart = index;
    }

    // Twice the room, the gap at the end.
    void Grow() {
        MoveGapTo(size());
        m_Slots.resize(std::max<size_t>(8, m_Slots.size() * 2));
        m_GapSize = m_Slots.size() - m_GapStart;
    }

    std::vector<T> m_Slots;
    size_t m_GapStart = 0;
    size_t m_GapSize = 0;
};

}  // namespace Veltra::Services::Messaging
