// A list-view collection of pointers to items that live elsewhere: the
// collection never deletes them. Shared by an interlocked count.
#pragma once

#include <vector>

#include "nuvex/NotifyCollection.h"

namespace Veltra::Services::Collections {

template <class T>
class SimplePtrCollection : public ICollection<T> {
public:
    int GetCount() override { return static_cast<int>(m_Items.size()); }
    // Null outside 0 .. GetCount()-1.
    T* GetItem(int index) override {
        if (index < 0 || static_cast<size_t>(index) >= m_Items.size()) return nullptr;
        return m_Items[static_cast<size_t>(index)];
    }

    std::vector<T*> m_Items;
};

}  // namespace Veltra::Services::Collections
