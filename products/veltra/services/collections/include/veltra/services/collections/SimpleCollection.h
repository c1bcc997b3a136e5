// A list-view collection that holds its elements by value, filled by native
// code or a script. Adding fires no change event: a list view that already
// shows the collection makes no items for new elements until its generator
// is reset or handed the collection again. Elements never move, so an element
// a script holds stays valid while the collection grows. Shared by an
// interlocked count.
#pragma once

#include <deque>

#include "nuvex/NotifyCollection.h"

namespace Veltra::Services::Collections {

template <class T>
class SimpleCollection : public ICollection<T> {
public:
    int GetCount() override { return static_cast<int>(m_Items.size()); }
    // Null outside 0 .. GetCount()-1.
    T* GetItem(int index) override {
        if (index < 0 || static_cast<size_t>(index) >= m_Items.size()) return nullptr;
        return &m_Items[static_cast<size_t>(index)];
    }
    void AddItem(const T& item) { m_Items.push_back(item); }

private:
    // Adding at the end keeps every element where it is.
    std::deque<T> m_Items;
};

}  // namespace Veltra::Services::Collections
