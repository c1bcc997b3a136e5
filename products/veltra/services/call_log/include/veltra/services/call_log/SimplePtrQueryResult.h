// A snapshot query result over counted records: an array of references, in
// the order they were added, that native code and scripts may also work on as
// a vector. Each entry holds a reference to its record, so a record handed
// out stays valid for as long as someone holds it, whatever happens to the
// result. It listens to nothing and fires no event of its own.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <cstddef>
#include <vector>

#include "veltra/services/database/IQueryResult.h"

namespace Veltra::Services::CallLog {

// A vector of counted references to T (intrusive_ptr_add_ref and
// intrusive_ptr_release of T); null entries are kept as null.
template <class T>
class CountedPtrVector {
public:
    size_t size() const { return m_Items.size(); }
    bool empty() const { return m_Items.empty(); }
    void clear() { m_Items.clear(); }
    void push_back(T* item) { m_Items.emplace_back(item); }
    // Callers check that the vector is not empty.
    void pop_back() { m_Items.pop_back(); }
    T* front() const { return m_Items.front().get(); }
    T* back() const { return m_Items.back().get(); }
    // Callers check the index.
    T* at(size_t index) const { return m_Items[index].get(); }
    void set(size_t index, T* item) { m_Items[index] = item; }

private:
    std::vector<boost::intrusive_ptr<T>> m_Items;
};

template <class T>
class SimplePtrQueryResult : public Veltra::Services::Database::IQueryResult<T>, public CountedPtrVector<T> {
public:
    int GetCount() override { return static_cast<int>(this->size()); }
    // Null outside 0 .. GetCount()-1.
    T* GetItem(int index) override {
        if (index < 0 || static_cast<size_t>(index) >= this->size()) return nullptr;
        return this->at(static_cast<size_t>(index));
    }
    void AddItem(T* item) { this->push_back(item); }
};

}  // namespace Veltra::Services::CallLog
