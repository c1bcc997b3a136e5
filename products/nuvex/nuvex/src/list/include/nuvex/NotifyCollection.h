// Observable collections: the data of list views. A collection says how many
// elements it has, hands out the element at a position and announces every
// change through five script events; generators and scripts listen there.
// Collections are shared by an interlocked count: nobody deletes one directly.
// UI thread only, except for the count.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/event.h"

class ICollectionNotify {
public:
    ICollectionNotify() = default;
    ICollectionNotify(const ICollectionNotify&) = delete;
    ICollectionNotify& operator=(const ICollectionNotify&) = delete;
    virtual ~ICollectionNotify() = default;

    virtual int GetCount() = 0;

    // Count elements now occupy Index .. Index+Count-1; later ones moved up.
    corvane::event<void(int, int)> ItemsAdded;
    // The elements that were at Index .. Index+Count-1 are gone.
    corvane::event<void(int, int)> ItemsRemoved;
    // The elements at Index .. Index+Count-1 were replaced in place.
    corvane::event<void(int, int)> ItemsReplaced;
    // Elements changed places: two positions and a count.
    corvane::event<void(int, int, int)> ItemsMoved;
    // The contents changed wholesale.
    corvane::event<void()> CollectionReset;
};

template <class T>
class ICollection : public ICollectionNotify, public corvane::ScriptOwnedObject {
public:
    // The element at Index, owned by the collection and valid until it next
    // changes; null outside 0 .. GetCount()-1.
    virtual T* GetItem(int Index) = 0;
};

// Holders keep collections through boost::intrusive_ptr.
template <class T>
void intrusive_ptr_add_ref(ICollection<T>* collection) {
    collection->AddRef();
}
template <class T>
void intrusive_ptr_release(ICollection<T>* collection) {
    collection->Release();
}

namespace nuvex::detail {
// Traces the collection's failed precondition.
void CollectionAssert(const char16_t* condition, int line);
inline constexpr int kCollectionIndexLine = 75;
inline constexpr int kCollectionPopLine = 88;
inline constexpr int kCollectionInsertLine = 96;
inline constexpr int kCollectionRemoveLine = 103;
}  // namespace nuvex::detail

// A collection backed by a vector, filled by scripts. Every change completes
// before its one event fires, so listeners see the new contents. Positions
// outside the contract are traced and change nothing; each mutator tells
// whether it acted.
template <class T>
class VectorNotify : public ICollection<T> {
public:
    int GetCount() override { return static_cast<int>(m_Vector.size()); }

    T* GetItem(int Index) override {
        if (Index < 0 || static_cast<size_t>(Index) >= m_Vector.size()) {
            nuvex::detail::CollectionAssert(u"Index < (unsigned int) m_Vector.size() && Index >= 0",
                                            nuvex::detail::kCollectionIndexLine);
            return nullptr;
        }
        return &m_Vector[static_cast<size_t>(Index)];
    }

    void push_back(T value) {
        m_Vector.push_back(std::move(value));
        this->ItemsAdded.Fire(GetCount() - 1, 1);
    }

    bool pop_back() {
        if (m_Vector.empty()) {
            nuvex::detail::CollectionAssert(u"!m_Vector.empty()", nuvex::detail::kCollectionPopLine);
            return false;
        }
        m_Vector.pop_back();
        this->ItemsRemoved.Fire(GetCount(), 1);
        return true;
    }

    bool insert(int Index, T value) {
        if (Index < 0 || Index > GetCount()) {
            nuvex::detail::CollectionAssert(u"Index >= 0 && Index <= (int) m_Vector.size()",
                                            nuvex::detail::kCollectionInsertLine);
            return false;
        }
        m_Vector.insert(m_Vector.begin() + Index, std::move(value));
        this->ItemsAdded.Fire(Index, 1);
        return true;
    }

    bool remove(int Index) {
        if (Index < 0 || Index >= GetCount()) {
            nuvex::detail::CollectionAssert(u"Index >= 0 && Index < (int) m_Vector.size()",
                                            nuvex::detail::kCollectionRemoveLine);
            return false;
        }
        m_Vector.erase(m_Vector.begin() + Index);
        this->ItemsRemoved.Fire(Index, 1);
        return true;
    }

    // The script type of the instance, filled by the engine's script module.
    static inline void* s_pvSwigType = nullptr;

    std::vector<T> m_Vector;
};

extern template class VectorNotify<int>;
extern template class VectorNotify<Bstrlib::BString>;
extern template class VectorNotify<corvane::LuaObjectRef>;
