// Item generators: between a collection and the layout of a list view. A
// generator realises list items only for the view positions the layout asks
// for (from a recycle store or from a library character), ends those the
// layout no longer needs, by default later and in idle slices of about 20 ms
// on the UI thread's dispatcher, keeps the selection and the realised
// positions in step with every change of its collection, and re-announces
// those changes, in view positions, through its own ICollectionNotify events.
// UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include "corvane/ScriptLifeline.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/Vector3.h"
#include "nuvex/CharacterReference.h"
#include "nuvex/Debug.h"
#include "nuvex/IdleCleanup.h"
#include "nuvex/ListItem.h"
#include "nuvex/NotifyCollection.h"
#include "platform/clock.h"

// Element data reaches Lua handlers as the value it holds: a whole number, a
// string, or the referenced Lua value (0, an empty string or nil without one).
template <>
struct corvane::LuaEventArg<const int*> {
    static void Push(const LuaStateData& d, const int* value) {
        LuaEventArg<int>::Push(d, value ? *value : 0);
    }
};
template <>
struct corvane::LuaEventArg<const Bstrlib::BString*> {
    static void Push(const LuaStateData& d, const Bstrlib::BString* value) {
        LuaEventArg<Bstrlib::BString>::Push(d, value ? *value : Bstrlib::BString());
    }
};
template <>
struct corvane::LuaEventArg<const corvane::LuaObjectRef*> {
    static void Push(const LuaStateData& d, const LuaObjectRef* value) {
        d.PushRef(value ? *value : LuaObjectRef());
    }
};

namespace nuvex {

class Library;
class Movie;
class Platform;

// What a generator needs of the list view that hosts its items.
class IItemHost {
public:
    virtual ~IItemHost() = default;

    // Makes the node a child of the view's item container, and takes it out.
    virtual void HostItem(Node* node) = 0;
    // The generator recycles or deletes the node right after this call, so an implementation must
    // neither delete it nor keep a pointer to it.
    virtual void UnhostItem(Node* node) = 0;
    virtual Vector3F GetViewport() = 0;
    // The container under which item nodes live.
    virtual Asset* GetHostObject() = 0;
    virtual void RequestUpdate() = 0;
    // The UI thread's dispatcher, on which clean-up passes run.
    virtual CThreadDispatcher* GetDispatcher() = 0;

    static void* s_pvSwigType;
};

// The clean-up tuning that every generator shares, and its binding to a host.
// Scripts may keep a handle to a generator after a list view took it over;
// the handle goes stale when the generator is deleted.
class IGenerator : public ICollectionNotify, public corvane::ScriptTracked {
public:
    // When true, virtualised items end within the call that virtualises them instead of in a later
    // pass.
    virtual bool GetForceImmediateCleanup() = 0;
    virtual void SetForceImmediateCleanup(bool force) = 0;
    // Hints nest: each delay needs its own HintEnableVirtualization, and the last of these asks
    // for the clean-up that was held back.
    virtual void HintDelayVirtualization() = 0;
    virtual void HintEnableVirtualization() = 0;
    virtual int GetMaximumItemsPendingCleanup() = 0;
    virtual void SetMaximumItemsPendingCleanup(int count) = 0;
    virtual int GetCleanupIdleDelay() = 0;
    virtual void SetCleanupIdleDelay(int milliseconds) = 0;
    virtual bool IsInitialized() = 0;
    // The three pointers are borrowed and must stay valid until Finalize.
    virtual void Initialize(IItemHost* pHost, Platform* pPlatform, Library* pLibrary) = 0;
    virtual void Finalize() = 0;

    static void* s_pvSwigType;
};

// The per-item callback of ForEachRealizedItem.
class IRealizedItemVisitor {
public:
    // Both walks in this header pass false for flag. The item can be null when an earlier visit
    // ended it.
    virtual void VisitRealizedItem(int index, IListItem* item, bool flag, void* context) = 0;

protected:
    // Protected and not virtual, so a visitor cannot be deleted through this interface; a
    // generator merely borrows it.
    ~IRealizedItemVisitor() = default;
};

// A random-access generator: realise, virtualise, look up and select by view
// position. Positions are view positions: the head item (when there is one)
// is 0, the tail item (when there is one) the last.
class IItemGenerator : public IGenerator {
public:
    virtual void RealizeRange(int First, int Count) = 0;
    virtual IListItem* RealizeItem(int Index, bool* pCreated) = 0;
    virtual void VirtualizeItem(int Index) = 0;
    virtual IListItem* GetItem(int Index) = 0;
    virtual void Reset() = 0;
    virtual void VirtualizeItemsUpTo(int Index) = 0;
    virtual void VirtualizeItemsFrom(int Index) = 0;
    virtual void SelectIndex(int Index) = 0;
    virtual bool SelectObject(Asset* Object) = 0;
    virtual int GetSelectedIndex() = 0;
    // Throws std::out_of_range when the object is part of no realised item.
    virtual int GetIndexForItem(Asset* Object) = 0;
    virtual IListItem* GetChildNodeFromObject(Asset* Object) = 0;
    virtual bool GetRecycleItems() = 0;
    virtual void SetRecycleItems(bool recycle) = 0;
    virtual void ForEachRealizedItem(IRealizedItemVisitor* visitor, void* context) = 0;
    virtual void ForEachRealizedItemReverse(IRealizedItemVisitor* visitor, void* context) = 0;
    virtual corvane::SwigScriptObject GetScriptObject() = 0;
    virtual corvane::detail::ILuaEvent& GetItemCreated() = 0;
    virtual corvane::detail::ILuaEvent& GetItemDestroyed() = 0;
    virtual corvane::detail::ILuaEvent& GetHeadItemCreated() = 0;
    virtual corvane::detail::ILuaEvent& GetHeadItemDestroyed() = 0;
    virtual corvane::detail::ILuaEvent& GetTailItemCreated() = 0;
    virtual corvane::detail::ILuaEvent& GetTailItemDestroyed() = 0;

    // (old index, new index)
    corvane::event<void(int, int)> SelectedIndexChanged;

    static void* s_pvSwigType;
};

// Generators whose items come from library characters: the optional head and
// tail items. An empty name or a negative id removes the item.
class ILibraryGenerator {
public:
    virtual ~ILibraryGenerator() = default;
    virtual void SetHeadItemComponent(Movie* movie, Bstrlib::BString LibraryName, int CharacterId) = 0;
    virtual void SetTailItemComponent(Movie* movie, Bstrlib::BString LibraryName, int CharacterId) = 0;

    static void* s_pvSwigType;
};

namespace detail {

inline constexpr char16_t kListGeneratorSource[] = u"include\\ListGenerator";
void ListGeneratorAssert(const char16_t* condition, int line);

// Walks from the object up its parents to the one whose parent is the host
// object (the object itself included); null when there is none.
Asset* FindItemNodeUnder(Asset* hostObject, Asset* object);

// A new list item of the character, its Duration taken from the host object;
// null without a character.
ComponentListItem* MakeLibraryItem(CharacterReference<ComponentClipCharacter>& reference, IItemHost* host);

// Whether an unsigned 32-bit tick difference is within the delay.
inline bool WithinDelay(DWORD now, DWORD since, int delay) {
    // The unsigned subtraction stays right when the tick counter wraps: since = 0xFFFFFFF0 and now
    // = 0x10 differ by 32. A difference equal to the delay still counts as within it.
    return static_cast<DWORD>(now - since) <= static_cast<DWORD>(delay);
}

// The milliseconds until a delay counted from `since` will have passed.
inline DWORD RemainingDelay(DWORD now, DWORD since, int delay) {
    // Meant for a moment when WithinDelay holds; later the subtraction would wrap to a huge wait.
    // The added millisecond is needed because WithinDelay includes its limit: with a delay of
    // 1000, since 5000 and now 5300 the answer is 701, and at 6001 the difference of 1001 is
    // outside the delay.
    return static_cast<DWORD>(delay) - static_cast<DWORD>(now - since) + 1;
}

// The time after which a pass stops ending items. It is checked between items, so one slow item
// can overrun it.
inline constexpr DWORD kCleanupSliceMilliseconds = 20;

}  // namespace detail

// The generator's view of its collection: holds it with one reference, passes
// its changes on and maps view positions to elements, in the collection's own
// order or, with a sort or group function installed, sorted or gathered into
// groups.
template <class T>
class CollectionView : public ICollectionNotify {
public:
    // Negative: a before b (sorting); 0: one group (grouping).
    using Function = std::function<int(const T*, const T*)>;

    CollectionView() = default;
    // The collection may outlive this view, and its events would otherwise still call into the
    // destroyed object.
    ~CollectionView() override { Disconnect(); }

    // Arranging reorders elements but hides none, so the collection's own count holds in every
    // mode.
    int GetCount() override { return m_Collection ? m_Collection->GetCount() : 0; }

    ICollection<T>* GetCollection() const { return m_Collection.get(); }

    // Setting the same collection again changes nothing. Otherwise the old one is disconnected
    // before its reference is released, and Rebuild then announces a reset followed by the new
    // contents. Null leaves an empty view after the reset.
    void SetCollection(ICollection<T>* collection) {
        if (collection == m_Collection.get()) return;
        Disconnect();
        m_Collection = collection;
        Connect();
        Rebuild();
    }

    // An empty function returns the view to the collection's order. While a group function is
    // installed the sort function is kept but has no effect.
    void SetSortFunction(Function function) {
        m_SortFunction = std::move(function);
        Rebuild();
    }

    void SetGroupFunction(Function function) {
        m_GroupFunction = std::move(function);
        Rebuild();
    }

    // The element at view position q; null outside the view.
    T* GetData(int q) {
        if (!m_Collection || q < 0 || q >= GetCount()) return nullptr;
        // During Rebuild the positions are placed and announced one by one, so a listener can ask
        // while m_Sorted is still shorter than the collection; such positions give null.
        if (Sorted())
            return q < static_cast<int>(m_Sorted.size()) ? m_Collection->GetItem(m_Sorted[q]) : nullptr;
        if (Grouped()) {
            // Walks the groups and takes each group's size off q. With the groups {0, 2} and {1},
            // q = 2 passes the first group, becomes 0 and finds collection position 1.
            for (const std::vector<int>& group : m_Groups) {
                if (q < static_cast<int>(group.size())) return m_Collection->GetItem(group[q]);
                q -= static_cast<int>(group.size());
            }
            return nullptr;
        }
        return m_Collection->GetItem(q);
    }

private:
    bool Grouped() const { return static_cast<bool>(m_GroupFunction); }
    // Grouping takes precedence, so Sorted and Grouped are never both true.
    bool Sorted() const { return m_SortFunction && !m_GroupFunction; }
    bool Arranged() const { return m_SortFunction || m_GroupFunction; }

    void Connect() {
        if (!m_Collection) return;
        m_Collection->ItemsAdded.Connect(this, &CollectionView::OnItemsAdded);
        m_Collection->ItemsRemoved.Connect(this, &CollectionView::OnItemsRemoved);
        m_Collection->ItemsReplaced.Connect(this, &CollectionView::OnItemsReplaced);
        m_Collection->ItemsMoved.Connect(this, &CollectionView::OnItemsMoved);
        m_Collection->CollectionReset.Connect(this, &CollectionView::OnCollectionReset);
    }

    void Disconnect() {
        if (!m_Collection) return;
        m_Collection->ItemsAdded.Disconnect(this, &CollectionView::OnItemsAdded);
        m_Collection->ItemsRemoved.Disconnect(this, &CollectionView::OnItemsRemoved);
        m_Collection->ItemsReplaced.Disconnect(this, &CollectionView::OnItemsReplaced);
        m_Collection->ItemsMoved.Disconnect(this, &CollectionView::OnItemsMoved);
        m_Collection->CollectionReset.Disconnect(this, &CollectionView::OnCollectionReset);
    }

    // Listeners first hear a reset and then the contents as added: one event for the whole range
    // in the collection's own order, or one for each element in an arranged view. An empty
    // collection gives the reset alone.
    void Rebuild() {
        m_Sorted.clear();
        m_Groups.clear();
        CollectionReset.Fire();
        const int count = GetCount();
        if (count > 0) OnItemsAdded(0, count);
    }

    void OnItemsAdded(int Index, int Count) {
        if (!Arranged()) {
            ItemsAdded.Fire(Index, Count);
            return;
        }
        // Neighbours in the collection may land far apart in the view, so each is placed and
        // announced by itself. Going upwards keeps the renumbering right: when positions 2 to 4
        // are added, the entry for old position 2 is raised three times and ends at 5.
        for (int i = Index; i < Index + Count; ++i) PlaceAddedPosition(i);
    }

    void OnItemsRemoved(int Index, int Count) {
        if (!Arranged()) {
            ItemsRemoved.Fire(Index, Count);
            return;
        }
        // The same index is used each time, because every step lowers the entries above it and the
        // next removed element then stands at Index.
        for (int n = 0; n < Count; ++n) TakeRemovedPosition(Index);
    }

    void OnItemsReplaced(int Index, int Count) {
        // Replacements are passed on only in the collection's own order; an arranged view asserts
        // and announces nothing.
        if (Arranged()) {
            detail::ListGeneratorAssert(u"false", 524);
            return;
        }
        ItemsReplaced.Fire(Index, Count);
    }

    void OnItemsMoved(int a, int b, int c) {
        if (Arranged()) {
            detail::ListGeneratorAssert(u"false", 500);
            return;
        }
        ItemsMoved.Fire(a, b, c);
    }

    // Nothing is known about what changed, so the arrangement is built anew and everything is
    // announced again.
    void OnCollectionReset() { Rebuild(); }

    // Shifts the collection positions at or above from, leaving their order in the view alone.
    // From 2 by 1 turns {3, 0, 2} into {4, 0, 3}.
    static void Renumber(std::vector<int>& entries, int from, int delta) {
        for (int& position : entries) {
            if (position >= from) position += delta;
        }
    }

    // Enters collection position i into the arrangement and announces the view position it
    // received. Existing entries are renumbered first, so that i is free and they refer to their
    // shifted elements.
    void PlaceAddedPosition(int i) {
        const T* x = m_Collection->GetItem(i);
        if (Sorted()) {
            Renumber(m_Sorted, i, 1);
            size_t place = 0;
            // Moves past elements that compare equal, so a newcomer goes behind its equals. Adding
            // 20 to 10, 20, 20, 30 gives place 3.
            while (place < m_Sorted.size() && m_SortFunction(x, m_Collection->GetItem(m_Sorted[place])) >= 0)
                ++place;
            m_Sorted.insert(m_Sorted.begin() + static_cast<ptrdiff_t>(place), i);
            ItemsAdded.Fire(static_cast<int>(place), 1);
            return;
        }
        for (std::vector<int>& group : m_Groups) Renumber(group, i, 1);
        int before = 0;
        for (std::vector<int>& group : m_Groups) {
            // The first element stands for its whole group, which is why no group may be empty.
            if (m_GroupFunction(m_Collection->GetItem(group.front()), x) == 0) {
                // Inside a group the entries stay in collection order. Position 3 joins {1, 4}
                // between the two at place 1, and the event adds the sizes of the groups before
                // it.
                auto at = group.begin();
                while (at != group.end() && *at < i) ++at;
                const int place = static_cast<int>(at - group.begin());
                group.insert(at, i);
                ItemsAdded.Fire(before + place, 1);
                return;
            }
            before += static_cast<int>(group.size());
        }
        // No group took the element, so it starts one of its own. This search passes the arguments
        // the other way round; with a function that answers alike both ways it runs to the end,
        // and n becomes the number of elements in front of the new group.
        auto at = m_Groups.begin();
        int n = 0;
        while (at != m_Groups.end() && m_GroupFunction(x, m_Collection->GetItem(at->front())) != 0) {
            n += static_cast<int>(at->size());
            ++at;
        }
        m_Groups.insert(at, std::vector<int>{i});
        ItemsAdded.Fire(n, 1);
    }

    // Finds the view position that shows collection position i, takes it out and lowers the higher
    // entries to close the gap.
    void TakeRemovedPosition(int i) {
        int p = -1;
        if (Sorted()) {
            for (size_t place = 0; place < m_Sorted.size(); ++place) {
                if (m_Sorted[place] == i) {
                    p = static_cast<int>(place);
                    m_Sorted.erase(m_Sorted.begin() + static_cast<ptrdiff_t>(place));
                    break;
                }
            }
            // Position i itself has been erased by now, so this moves just the entries above it.
            Renumber(m_Sorted, i, -1);
        } else {
            int before = 0;
            for (auto group = m_Groups.begin(); group != m_Groups.end() && p < 0; ++group) {
                for (size_t place = 0; place < group->size(); ++place) {
                    if ((*group)[place] != i) continue;
                    p = before + static_cast<int>(place);
                    group->erase(group->begin() + static_cast<ptrdiff_t>(place));
                    // An emptied group must go, since placing an element reads the front of each
                    // group.
                    if (group->empty()) m_Groups.erase(group);
                    break;
                }
                if (p < 0) before += static_cast<int>(group->size());
            }
            for (std::vector<int>& group : m_Groups) Renumber(group, i, -1);
        }
        // Announced after the tables are updated, so a handler that calls GetData sees the new
        // order. A position that was not found announces nothing.
        if (p >= 0) ItemsRemoved.Fire(p, 1);
    }

    boost::intrusive_ptr<ICollection<T>> m_Collection;
    Function m_SortFunction;
    Function m_GroupFunction;
    // Collection positions in view order: the sorted sequence, or the groups.
    std::vector<int> m_Sorted;
    std::vector<std::vector<int>> m_Groups;
};

namespace detail {

// Where a kind of generator points its assertions.
struct GeneratorSource {
    const char16_t* file;
    int secondInitialize;
    // The first of three consecutive lines: Initialize adds 1 for a missing platform and 2 for a
    // missing library, giving 923, 924 and 925 for the item generators.
    int noHost;
    int notInitialized;
    int unbalancedHint;
};

}  // namespace detail

// What every generator does the same way: its binding to a host between
// Initialize and Finalize, and the clean-up tuning. Derived generators end
// their items (EndAll) and decide when a clean-up pass is due
// (RequestCleanup).
template <class Interface>
class GeneratorBase : public Interface {
public:
    bool GetForceImmediateCleanup() override { return m_ForceImmediateCleanup; }
    // Switching this on ends the waiting items at once through RequestCleanup. Switching it off
    // affects later calls alone.
    void SetForceImmediateCleanup(bool force) override {
        m_ForceImmediateCleanup = force;
        if (force) RequestCleanup();
    }
    void HintDelayVirtualization() override { ++m_HintDelayVirtualization; }
    void HintEnableVirtualization() override {
        if (m_HintDelayVirtualization <= 0) Assert(u"m_HintDelayVirtualization > 0", m_Source.unbalancedHint);
        // Only the outermost hint triggers the clean-up: after two delays the first enable leaves
        // the count at 1 and the second asks for a pass.
        if (--m_HintDelayVirtualization == 0) RequestCleanup();
    }
    int GetMaximumItemsPendingCleanup() override { return m_MaximumItemsPendingCleanup; }
    // Stores the limit without starting a pass; the next request or the next running pass takes it
    // into account.
    void SetMaximumItemsPendingCleanup(int count) override { m_MaximumItemsPendingCleanup = count; }
    int GetCleanupIdleDelay() override { return m_CleanupIdleDelay; }
    void SetCleanupIdleDelay(int milliseconds) override { m_CleanupIdleDelay = milliseconds; }

    bool IsInitialized() override { return m_Initialized; }

    void Initialize(IItemHost* pHost, Platform* pPlatform, Library* pLibrary) override {
        // A generator that is still bound asserts and is finalised first, so items from the old
        // host do not carry over.
        if (m_Initialized) {
            Assert(u"!m_Initialized", m_Source.secondInitialize);
            Finalize();
        }
        if (!pHost) Assert(u"pHost != NULL", m_Source.noHost);
        // A missing platform or library is reported but does not stop the binding, unlike a
        // missing host.
        if (!pPlatform) Assert(u"pPlatform != NULL", m_Source.noHost + 1);
        if (!pLibrary) Assert(u"pLibrary != NULL", m_Source.noHost + 2);
        // Nothing can be hosted without a host: the generator stays idle.
        if (!pHost) return;
        m_Host = pHost;
        m_Platform = pPlatform;
        m_Library = pLibrary;
        m_Cleanup.Reserve(pHost->GetDispatcher());
        m_Initialized = true;
    }

    // Ends everything and cancels a queued clean-up pass.
    void Finalize() override {
        if (!m_Initialized) Assert(u"m_Initialized", m_Source.notInitialized);
        // Must come before the host is cleared: items are taken out of the host as they end, and
        // without m_Host that step would be skipped.
        EndAll();
        m_Cleanup.Release();
        m_Host = nullptr;
        m_Platform = nullptr;
        m_Library = nullptr;
        m_Initialized = false;
    }

    bool IsCleanupPending() const { return m_Cleanup.IsPending(); }

protected:
    GeneratorBase(const detail::GeneratorSource& source, std::function<void()> pass)
        : m_Source(source), m_Cleanup(std::move(pass)) {}
    ~GeneratorBase() override = default;

    virtual void EndAll() = 0;
    // Called whenever something may have made a pass due; the implementation decides whether to
    // run, queue or ignore it.
    virtual void RequestCleanup() = 0;

    void Assert(const char16_t* condition, int line) const {
        Debug::AssertFailure(condition, m_Source.file, line);
    }

    // Held by reference, so the description must outlive the generator, as the constants in this
    // header do.
    const detail::GeneratorSource& m_Source;
    bool m_Initialized = false;
    IItemHost* m_Host = nullptr;
    Platform* m_Platform = nullptr;
    Library* m_Library = nullptr;
    IdleCleanupJob m_Cleanup;
    // The number of open delay hints; while it is not zero, a small backlog stays where it is.
    int m_HintDelayVirtualization = 0;
    bool m_ForceImmediateCleanup = false;
    // A backlog above this number overrides both the quiet time and the delay hints.
    int m_MaximumItemsPendingCleanup = 10;
    // How many milliseconds must pass since the last virtualisation before a small backlog is
    // ended.
    int m_CleanupIdleDelay = 1000;
};

namespace detail {
inline constexpr GeneratorSource kItemGeneratorSource{kListGeneratorSource, 916, 923, 938, 1456};
}  // namespace detail

// The whole mechanism of a random-access generator for elements of type T.
// It cannot make items: a derived generator does.
template <class T>
class ItemGeneratorBase : public GeneratorBase<IItemGenerator> {
public:
    using DataFunction = typename CollectionView<T>::Function;

    // The handlers are connected before the collection is set, so they receive its first
    // announcements. Virtual calls made during construction reach this class's versions, not those
    // of a derived generator.
    explicit ItemGeneratorBase(ICollection<T>* Collection)
        : GeneratorBase(detail::kItemGeneratorSource, [this] { IdleCleanup(); }) {
        m_View.ItemsAdded.Connect(this, &ItemGeneratorBase::OnItemsAdded);
        m_View.ItemsRemoved.Connect(this, &ItemGeneratorBase::OnItemsRemoved);
        m_View.ItemsReplaced.Connect(this, &ItemGeneratorBase::OnItemsReplaced);
        m_View.ItemsMoved.Connect(this, &ItemGeneratorBase::OnItemsMoved);
        m_View.CollectionReset.Connect(this, &ItemGeneratorBase::OnCollectionReset);
        SetCollection(Collection);
    }

    // Owners finalise first: items still held are traced and left alone.
    ~ItemGeneratorBase() override {
        // Cancelled first, because a queued pass or a waiting timer would call back into this
        // object.
        m_Cleanup.Release();
        m_View.ItemsAdded.Disconnect(this, &ItemGeneratorBase::OnItemsAdded);
        m_View.ItemsRemoved.Disconnect(this, &ItemGeneratorBase::OnItemsRemoved);
        m_View.ItemsReplaced.Disconnect(this, &ItemGeneratorBase::OnItemsReplaced);
        m_View.ItemsMoved.Disconnect(this, &ItemGeneratorBase::OnItemsMoved);
        m_View.CollectionReset.Disconnect(this, &ItemGeneratorBase::OnCollectionReset);
        if (!m_RealizedItems.empty()) detail::ListGeneratorAssert(u"m_RealizedItems.empty()", 905);
        if (!m_RecycledItems.empty()) detail::ListGeneratorAssert(u"m_RecycledItems.empty()", 906);
        // A cached head or tail item that is not shown belongs to nobody else.
        if (m_HeadItem && !m_HeadItemInUse) delete m_HeadItem;
        if (m_TailItem && !m_TailItemInUse) delete m_TailItem;
    }

    // Counts elements plus the optional head and tail. Five elements with both give 7: the head at
    // 0, the elements at 1 to 5 and the tail at 6.
    int GetCount() override { return m_View.GetCount() + HeadOffset() + (HasTailItem() ? 1 : 0); }

    void RealizeRange(int First, int Count) override {
        // Positions already realised keep their items, so overlapping ranges cost little more than
        // a lookup.
        for (int i = First; i < First + Count; ++i) RealizeItem(i, nullptr);
    }

    // Returns the item at a view position, making it if necessary. An existing item comes back
    // with *pCreated false; a new or recycled one is recorded, hosted, announced and then marked
    // selected if its position is the selected one. A position outside the list, a missing host or
    // a failed creation asserts and gives null.
    IListItem* RealizeItem(int Index, bool* pCreated) override {
        if (pCreated) *pCreated = false;
        // The unsigned comparison covers both ends at once, as -1 becomes the largest unsigned
        // value.
        if (static_cast<unsigned>(Index) >= static_cast<unsigned>(GetCount())) {
            detail::ListGeneratorAssert(u"Index >= 0 && Index < GetCount()", 989);
            return nullptr;
        }
        if (!m_Host) {
            detail::ListGeneratorAssert(u"m_Initialized", 938);
            return nullptr;
        }
        // The position is wanted again, so its postponed ending is called off. An item that was
        // waiting for clean-up is still realised and is returned by the next line.
        m_PendingCleanup.erase(Index);
        if (IListItem* realized = FindItem(Index)) return realized;

        const T* data = nullptr;
        IListItem* item = nullptr;
        const ItemKind kind = KindOf(Index);
        if (kind == ItemKind::Head) {
            item = AcquireHeadItem();
        } else if (kind == ItemKind::Tail) {
            item = AcquireTailItem();
        } else {
            data = m_View.GetData(Index - HeadOffset());
            // The recycled item put away last is used first. It still carries what its former
            // element left in it, and the created event below fires for it too, which lets
            // handlers fill it with the new data.
            if (m_RecycleItems && !m_RecycledItems.empty()) {
                item = m_RecycledItems.back();
                m_RecycledItems.pop_back();
            } else {
                item = CreateItem(data);
            }
        }
        if (!item) {
            detail::ListGeneratorAssert(u"Item != NULL", 2117);
            return nullptr;
        }
        // Recorded before hosting and before the event, so code called from either can already
        // find the item by position or node.
        m_RealizedItems.insert(ItemRecord{Index, item, item});
        m_Host->HostItem(item);
        if (kind == ItemKind::Head) {
            HeadItemCreated.Fire(item);
        } else if (kind == ItemKind::Tail) {
            TailItemCreated.Fire(item);
        } else {
            OnItemCreated(data, item);
        }
        if (pCreated) *pCreated = true;
        // The selection belongs to a position, not to an item. A selected item that was
        // virtualised is marked again here when its position comes back.
        if (Index == m_SelectedIndex) {
            if (m_SelectedItem && m_SelectedItem != item) {
                m_SelectedItem->SetSelected(false);
                m_SelectedItem = nullptr;
            }
            m_SelectedItem = item;
            item->SetSelected(true);
        }
        return item;
    }

    // Normally notes the position and leaves the item realised and hosted until a clean-up pass,
    // so scrolling back soon costs nothing. A position noted twice is kept once, and one without a
    // realised item is ignored when its turn comes.
    void VirtualizeItem(int Index) override {
        if (m_ForceImmediateCleanup) {
            VirtualizeNow(Index);
            return;
        }
        m_PendingCleanup.insert(Index);
        // Each call starts the quiet time afresh.
        m_LastVirtualizeTick = GetTickCount();
        RequestCleanup();
    }

    IListItem* GetItem(int Index) override {
        // A position outside the list asserts, whereas a valid one that is not realised quietly
        // gives null.
        if (static_cast<unsigned>(Index) >= static_cast<unsigned>(GetCount())) {
            detail::ListGeneratorAssert(u"Index >= 0 && Index < GetCount()", 1099);
            return nullptr;
        }
        return FindItem(Index);
    }

    // Ends all realised and recycled items by deleting them, even when recycling is on, and
    // cancels the clean-up. A cached head or tail item that is not shown is kept for later use.
    void Reset() override {
        // Cleared first so that SelectIndex does not call SetSelected on an item about to be
        // deleted. Listeners still hear of the selection going to -1 if there was one.
        m_SelectedItem = nullptr;
        SelectIndex(-1);
        // Works on a copy with the table already empty, so handlers find no realised items and
        // cannot disturb the loop. For each item the event comes first, then unhosting, then
        // deletion, so a handler still gets a live, hosted item.
        std::vector<ItemRecord> records(m_RealizedItems.begin(), m_RealizedItems.end());
        m_RealizedItems.clear();
        for (const ItemRecord& record : records) {
            const ItemKind kind = KindOf(record.Index);
            if (kind == ItemKind::Head) {
                HeadItemDestroyed.Fire(record.Item);
                UnhostItem(record.Node);
                // The cache must forget the item before it is deleted, or AcquireHeadItem would
                // hand out a dangling pointer.
                DropHeadCache(record.Item);
                DeleteHeadItem(record.Item);
            } else if (kind == ItemKind::Tail) {
                TailItemDestroyed.Fire(record.Item);
                UnhostItem(record.Node);
                DropTailCache(record.Item);
                DeleteTailItem(record.Item);
            } else {
                OnItemDestroyed(record.Item);
                UnhostItem(record.Node);
                DeleteItem(record.Item);
            }
        }
        m_HeadItemInUse = false;
        m_TailItemInUse = false;
        std::vector<IListItem*> recycled;
        // Swapped out so that the store is already empty while the items are being deleted.
        recycled.swap(m_RecycledItems);
        for (IListItem* item : recycled) DeleteItem(item);
        m_PendingCleanup.clear();
        m_Cleanup.Cancel();
    }

    // Index itself is included. The positions are collected first because immediate clean-up
    // removes records from the table, which would invalidate an iterator running over it.
    void VirtualizeItemsUpTo(int Index) override {
        std::vector<int> indices;
        for (const ItemRecord& record : m_RealizedItems) {
            if (record.Index <= Index) indices.push_back(record.Index);
        }
        for (int index : indices) VirtualizeItem(index);
    }

    void VirtualizeItemsFrom(int Index) override {
        std::vector<int> indices;
        // Runs from the end towards Index, so the items farthest down the list are handed over
        // first.
        for (auto it = m_RealizedItems.rbegin(); it != m_RealizedItems.rend(); ++it) {
            if (it->Index >= Index) indices.push_back(it->Index);
        }
        for (int index : indices) VirtualizeItem(index);
    }

    // Ignores a position below -1, one past the end and the current one, without an assertion; -1
    // clears the selection. Going from 2 to 5 unmarks the item at 2, marks the one at 5 if they
    // are realised, and fires (2, 5). Both members are set before any of these calls, so a handler
    // reads the new state.
    void SelectIndex(int Index) override {
        if (Index < -1 || Index >= GetCount() || Index == m_SelectedIndex) return;
        const int old = m_SelectedIndex;
        IListItem* previous = m_SelectedItem;
        m_SelectedIndex = Index;
        m_SelectedItem = Index >= 0 ? FindItem(Index) : nullptr;
        if (previous) previous->SetSelected(false);
        if (m_SelectedItem) m_SelectedItem->SetSelected(true);
        SelectedIndexChanged.Fire(old, Index);
    }

    // Null clears the selection and an object outside the host changes nothing; both still answer
    // true. A node directly under the host that is no realised item makes GetIndexForItem throw.
    bool SelectObject(Asset* Object) override {
        if (!Object) {
            SelectIndex(-1);
        } else if (FindItemNode(Object)) {
            SelectIndex(GetIndexForItem(Object));
        }
        return true;
    }

    // Between a removal's announcement and the adjustment of the selection the stored position can
    // lie past the end, and handlers then get -1.
    int GetSelectedIndex() override { return m_SelectedIndex < GetCount() ? m_SelectedIndex : -1; }

    // Any object inside an item will do: it is first traced up to the item's node, and that node
    // is the key of the lookup.
    int GetIndexForItem(Asset* Object) override {
        const auto& byNode = m_RealizedItems.template get<ByNode>();
        const auto it = byNode.find(dynamic_cast<Node*>(FindItemNode(Object)));
        if (!Object || it == byNode.end()) throw std::out_of_range("the object is part of no realized item");
        return it->Index;
    }

    // The counterpart of GetIndexForItem that answers null instead of throwing.
    IListItem* GetChildNodeFromObject(Asset* Object) override {
        const auto& byNode = m_RealizedItems.template get<ByNode>();
        Node* node = dynamic_cast<Node*>(FindItemNode(Object));
        const auto it = node ? byNode.find(node) : byNode.end();
        return it == byNode.end() ? nullptr : it->Item;
    }

    bool GetRecycleItems() override { return m_RecycleItems; }

    // Switching off deletes the stored items. A change in either direction also deletes a cached
    // head or tail item that is not shown; one in use stays until it is released.
    void SetRecycleItems(bool recycle) override {
        if (recycle == m_RecycleItems) return;
        m_RecycleItems = recycle;
        if (!recycle) {
            std::vector<IListItem*> recycled;
            recycled.swap(m_RecycledItems);
            for (IListItem* item : recycled) DeleteItem(item);
        }
        if (HasHeadItem() && !m_HeadItemInUse && m_HeadItem) {
            DeleteHeadItem(m_HeadItem);
            m_HeadItem = nullptr;
        }
        if (HasTailItem() && !m_TailItemInUse && m_TailItem) {
            DeleteTailItem(m_TailItem);
            m_TailItem = nullptr;
        }
    }

    // Visits a snapshot of the positions in ascending order and looks each item up again, so the
    // visitor may end items during the walk.
    void ForEachRealizedItem(IRealizedItemVisitor* visitor, void* context) override {
        std::vector<int> indices;
        for (const ItemRecord& record : m_RealizedItems) indices.push_back(record.Index);
        for (int index : indices) visitor->VisitRealizedItem(index, GetItem(index), false, context);
    }

    void ForEachRealizedItemReverse(IRealizedItemVisitor* visitor, void* context) override {
        std::vector<int> indices;
        for (auto it = m_RealizedItems.rbegin(); it != m_RealizedItems.rend(); ++it)
            indices.push_back(it->Index);
        for (int index : indices) visitor->VisitRealizedItem(index, GetItem(index), false, context);
    }

    corvane::detail::ILuaEvent& GetItemCreated() override { return ItemCreated; }
    corvane::detail::ILuaEvent& GetItemDestroyed() override { return ItemDestroyed; }
    corvane::detail::ILuaEvent& GetHeadItemCreated() override { return HeadItemCreated; }
    corvane::detail::ILuaEvent& GetHeadItemDestroyed() override { return HeadItemDestroyed; }
    corvane::detail::ILuaEvent& GetTailItemCreated() override { return TailItemCreated; }
    corvane::detail::ILuaEvent& GetTailItemDestroyed() override { return TailItemDestroyed; }

    virtual void SetCollection(ICollection<T>* Collection) { m_View.SetCollection(Collection); }
    // The bound collection with one reference for the caller, or null.
    virtual boost::intrusive_ptr<ICollection<T>> GetCollection() {
        // Wrapping the plain pointer adds a reference, so the result stays valid even if the
        // generator is given another collection.
        return boost::intrusive_ptr<ICollection<T>>(m_View.GetCollection());
    }

    // The element at a view position; null at the head and tail positions
    // and outside the view.
    virtual T* GetData(int Index) {
        // With a head item, view position 3 is element 2. Position 0 asserts and becomes -1, for
        // which the view answers null; the tail position lies one past the last element and gives
        // null as well.
        if (HasHeadItem()) {
            if (Index == 0) detail::ListGeneratorAssert(u"Index > 0", 1119);
            --Index;
        }
        return m_View.GetData(Index);
    }
    // Throws std::out_of_range, as GetIndexForItem does, for an object in no realised item.
    virtual T* GetDataForItem(Asset* Object) { return GetData(GetIndexForItem(Object)); }
    virtual Asset* FindItemNode(Asset* Object) {
        return m_Host ? detail::FindItemNodeUnder(m_Host->GetHostObject(), Object) : nullptr;
    }
    virtual void SetSortFunction(DataFunction function) { m_View.SetSortFunction(std::move(function)); }
    virtual void SetGroupFunction(DataFunction function) { m_View.SetGroupFunction(std::move(function)); }

    // Makes nothing by itself, so RealizeItem asserts and returns null for elements unless a
    // derived generator overrides this.
    virtual IListItem* CreateItem(const T*) { return nullptr; }
    // The counterpart of CreateItem; a derived generator whose items do not come from new must
    // override both.
    virtual void DeleteItem(IListItem* item) { delete item; }
    virtual void OnItemCreated(const T* Data, IListItem* item) { ItemCreated.Fire(Data, item); }
    virtual void OnItemDestroyed(IListItem* item) { ItemDestroyed.Fire(item); }
    virtual bool HasHeadItem() { return false; }
    // Creates the head item on first use and returns the cached one afterwards. The in-use flag
    // tells SetRecycleItems and the destructor to leave a shown item alone.
    virtual IListItem* AcquireHeadItem() {
        if (!m_HeadItem) m_HeadItem = CreateHeadItem();
        m_HeadItemInUse = true;
        return m_HeadItem;
    }
    // With recycling the item stays in the cache for the next AcquireHeadItem; without it the
    // cache is cleared and the item deleted. The caller has already unhosted it.
    virtual void ReleaseHeadItem(IListItem* item) {
        m_HeadItemInUse = false;
        if (item == m_SelectedItem) m_SelectedItem = nullptr;
        if (!m_RecycleItems) {
            DropHeadCache(item);
            DeleteHeadItem(item);
        }
    }
    virtual IListItem* CreateHeadItem() { return nullptr; }
    virtual void DeleteHeadItem(IListItem* item) { delete item; }
    virtual bool HasTailItem() { return false; }
    virtual IListItem* AcquireTailItem() {
        if (!m_TailItem) m_TailItem = CreateTailItem();
        m_TailItemInUse = true;
        return m_TailItem;
    }
    virtual IListItem* CreateTailItem() { return nullptr; }
    // Follows the same rule as the head item: kept when recycling, otherwise dropped from the
    // cache and deleted.
    virtual void ReleaseTailItem(IListItem* item) {
        m_TailItemInUse = false;
        if (item == m_SelectedItem) m_SelectedItem = nullptr;
        if (!m_RecycleItems) {
            DropTailCache(item);
            DeleteTailItem(item);
        }
    }
    virtual void DeleteTailItem(IListItem* item) { delete item; }

    // How many items exist now: realised, recycled and cached head and tail.
    int GetRealizedCount() const { return static_cast<int>(m_RealizedItems.size()); }
    int GetRecycledCount() const { return static_cast<int>(m_RecycledItems.size()); }
    int GetPendingCleanupCount() const { return static_cast<int>(m_PendingCleanup.size()); }
    corvane::event<void(const T*, IListItem*)> ItemCreated;
    ListItemEvent ItemDestroyed;
    ListItemEvent HeadItemCreated;
    ListItemEvent HeadItemDestroyed;
    ListItemEvent TailItemCreated;
    ListItemEvent TailItemDestroyed;

    static inline void* s_pvSwigType = nullptr;

protected:
    // Finalize reaches Reset through this hook, while the host is still set.
    void EndAll() override { Reset(); }

private:
    // Item and Node hold the same object under two types, so a node found in the scene leads
    // straight back to its item and position.
    struct ItemRecord {
        int Index;
        IListItem* Item;
        nuvex::Node* Node;
    };
    // Tags for the three unique indexes of the table. The ordered one by position comes first and
    // therefore serves plain calls such as find, begin and lower_bound.
    struct ByIndex {};
    struct ByItem {};
    struct ByNode {};
    using RecordTable = boost::multi_index_container<
        ItemRecord, boost::multi_index::indexed_by<
                        boost::multi_index::ordered_unique<
                            boost::multi_index::tag<ByIndex>,
                            boost::multi_index::member<ItemRecord, int, &ItemRecord::Index>>,
                        boost::multi_index::hashed_unique<
                            boost::multi_index::tag<ByItem>,
                            boost::multi_index::member<ItemRecord, IListItem*, &ItemRecord::Item>>,
                        boost::multi_index::hashed_unique<
                            boost::multi_index::tag<ByNode>,
                            boost::multi_index::member<ItemRecord, nuvex::Node*, &ItemRecord::Node>>>>;

    enum class ItemKind { Head, Tail, Element };

    int HeadOffset() { return HasHeadItem() ? 1 : 0; }

    // Judged by the current count, so the answer for the last position changes as the collection
    // grows or shrinks. With a head, five elements and a tail, 0 is Head, 6 is Tail and the rest
    // are Element.
    ItemKind KindOf(int Index) {
        if (Index == 0 && HasHeadItem()) return ItemKind::Head;
        if (HasTailItem() && Index == GetCount() - 1) return ItemKind::Tail;
        return ItemKind::Element;
    }

    IListItem* FindItem(int Index) const {
        const auto it = m_RealizedItems.find(Index);
        return it == m_RealizedItems.end() ? nullptr : it->Item;
    }

    void UnhostItem(nuvex::Node* node) {
        if (m_Host) m_Host->UnhostItem(node);
    }

    void DropHeadCache(IListItem* item) {
        // Clears the cache only if it holds this very item.
        if (item == m_HeadItem) m_HeadItem = nullptr;
    }
    void DropTailCache(IListItem* item) {
        if (item == m_TailItem) m_TailItem = nullptr;
    }

    // Ends the item at a position, or returns quietly if none is realised there. The record is
    // erased first, so a handler's GetItem no longer finds the item; then come the event,
    // unmarking, unhosting and finally release. m_SelectedIndex is kept, so the item made for this
    // position later is marked again.
    void VirtualizeNow(int Index) {
        const auto it = m_RealizedItems.find(Index);
        if (it == m_RealizedItems.end()) return;
        // Copied because erasing the record would leave a reference to it dangling.
        const ItemRecord record = *it;
        const ItemKind kind = KindOf(Index);
        m_RealizedItems.erase(it);
        if (kind == ItemKind::Head) {
            HeadItemDestroyed.Fire(record.Item);
        } else if (kind == ItemKind::Tail) {
            TailItemDestroyed.Fire(record.Item);
        } else {
            OnItemDestroyed(record.Item);
        }
        if (record.Item == m_SelectedItem) {
            record.Item->SetSelected(false);
            m_SelectedItem = nullptr;
        }
        UnhostItem(record.Node);
        if (kind == ItemKind::Head) {
            ReleaseHeadItem(record.Item);
        } else if (kind == ItemKind::Tail) {
            ReleaseTailItem(record.Item);
        } else {
            RecycleOrDelete(record.Item);
        }
    }

    // The item must already be unhosted and out of the table. It ends here either deleted or in
    // the store from which RealizeItem takes items.
    void RecycleOrDelete(IListItem* item) {
        if (item == m_SelectedItem) m_SelectedItem = nullptr;
        if (!m_RecycleItems) {
            DeleteItem(item);
            return;
        }
        if (!item) {
            detail::ListGeneratorAssert(u"Item != NULL", 2127);
            return;
        }
        m_RecycledItems.push_back(item);
    }

    // Ends one realised item whose element left or was replaced.
    void EndElementItem(const ItemRecord& record) {
        // The caller has erased the record already. The event fires while the item is still hosted
        // and alive.
        OnItemDestroyed(record.Item);
        if (record.Item == m_SelectedItem) {
            record.Item->SetSelected(false);
            m_SelectedItem = nullptr;
        }
        UnhostItem(record.Node);
        RecycleOrDelete(record.Item);
    }

    void VirtualizePendingNow() {
        while (!m_PendingCleanup.empty()) {
            const int index = *m_PendingCleanup.begin();
            // Taken out before the item ends, since handlers may add or drop waiting positions
            // meanwhile; each round therefore starts again from the lowest one left.
            m_PendingCleanup.erase(m_PendingCleanup.begin());
            VirtualizeNow(index);
        }
    }

    // Decides whether a pass is due. Immediate mode cancels any queued pass and ends everything on
    // the spot; otherwise at most one pass is queued, and open delay hints hold it back.
    void RequestCleanup() override {
        if (m_ForceImmediateCleanup) {
            m_Cleanup.Cancel();
            VirtualizePendingNow();
            return;
        }
        const int pending = static_cast<int>(m_PendingCleanup.size());
        // A pass waiting for the quiet time comes at once past the maximum.
        if (m_Cleanup.IsPending() && !(m_Cleanup.IsWaiting() && pending > m_MaximumItemsPendingCleanup))
            return;
        // Hints hold back a backlog up to the maximum: with the default of 10, ten waiting items
        // stay and the eleventh brings a pass.
        if (m_HintDelayVirtualization != 0 && pending <= m_MaximumItemsPendingCleanup) return;
        m_Cleanup.Post();
    }

    // One clean-up pass, run by the dispatcher. It waits longer while the list is still active, or
    // ends items from the lowest position up for about one time slice and asks for another pass if
    // some remain.
    void IdleCleanup() {
        const DWORD now = GetTickCount();
        const auto pending = [this] { return static_cast<int>(m_PendingCleanup.size()); };
        if (m_PendingCleanup.empty()) return;
        // Both conditions must hold to wait, so a backlog over the maximum is worked off even
        // while the list moves. With hints open no timer is started, because the last
        // HintEnableVirtualization asks for a pass itself.
        if (detail::WithinDelay(now, m_LastVirtualizeTick, m_CleanupIdleDelay) &&
            pending() <= m_MaximumItemsPendingCleanup) {
            // Too early: come back once the list has been quiet long enough.
            if (m_HintDelayVirtualization == 0)
                m_Cleanup.PostAfter(detail::RemainingDelay(now, m_LastVirtualizeTick, m_CleanupIdleDelay));
            return;
        }
        // Ends at least one item and goes on until the slice is used up, but past it while the
        // backlog exceeds the maximum. With 30 waiting and a maximum of 10, at least 20 end in
        // this pass.
        do {
            const int index = *m_PendingCleanup.begin();
            m_PendingCleanup.erase(m_PendingCleanup.begin());
            VirtualizeNow(index);
        } while ((static_cast<DWORD>(GetTickCount() - now) < detail::kCleanupSliceMilliseconds &&
                  !m_PendingCleanup.empty()) ||
                 pending() > m_MaximumItemsPendingCleanup);
        // The rest goes into a new job, so the dispatcher can run other work in between.
        if (!m_PendingCleanup.empty()) RequestCleanup();
    }

    // The view's changes, kept in step and passed on in view positions.
    void OnItemsAdded(int Index, int Count) {
        // From here on positions are the generator's own, which count the head item.
        const int p = Index + HeadOffset();
        std::vector<int> moved;
        for (auto it = m_RealizedItems.rbegin(); it != m_RealizedItems.rend() && it->Index >= p; ++it)
            moved.push_back(it->Index);
        // Raised from the top down because positions are unique in the table. For items at 3 and 4
        // and one addition, 4 becomes 5 before 3 becomes 4; the other way round the two would
        // collide, and modify removes a record that collides.
        for (int index : moved) {
            const auto it = m_RealizedItems.find(index);
            m_RealizedItems.modify(it, [Count](ItemRecord& record) { record.Index += Count; });
        }
        ShiftPending(p, Count);
        ItemsAdded.Fire(p, Count);
        // The selection follows its element after listeners have heard of the addition: with
        // position 4 selected, two elements added at 1 move it to 6 and fire (4, 6).
        if (m_SelectedIndex >= p) SelectIndex(m_SelectedIndex + Count);
    }

    void OnItemsRemoved(int Index, int Count) {
        const int p = Index + HeadOffset();
        // Removed items end before the others are renumbered, which frees the positions that the
        // items above move into.
        EndRange(p, Count);
        std::vector<int> above;
        for (auto it = m_RealizedItems.lower_bound(p + Count); it != m_RealizedItems.end(); ++it)
            above.push_back(it->Index);
        // Lowered in ascending order, the mirror image of an addition, so that each record moves
        // into a position already free.
        for (int index : above) {
            const auto it = m_RealizedItems.find(index);
            m_RealizedItems.modify(it, [Count](ItemRecord& record) { record.Index -= Count; });
        }
        // Waiting positions inside the removed range must go before the higher ones move down, or
        // they would end items that now belong to other elements.
        DropPending(p, Count);
        ShiftPending(p + Count, -Count);
        ItemsRemoved.Fire(p, Count);
        // A selection above the range moves down with its element: with two removed at 3, 6
        // becomes 4. If the selected element itself left, as with 4 here, the selection goes to 3,
        // or to -1 when the list now ends before that.
        const int s = m_SelectedIndex;
        if (s >= p + Count) {
            SelectIndex(s - Count);
        } else if (s >= p) {
            SelectIndex(p >= 0 && p < GetCount() ? p : -1);
        }
    }

    void OnItemsReplaced(int Index, int Count) {
        const int p = Index + HeadOffset();
        // The old items end but no new ones are made; they appear when RealizeItem is next called
        // for these positions. Other positions and the selected index stay the same.
        EndRange(p, Count);
        DropPending(p, Count);
        ItemsReplaced.Fire(p, Count);
    }

    void OnItemsMoved(int a, int b, int c) {
        detail::ListGeneratorAssert(u"false", 1904);
        ItemsMoved.Fire(a + HeadOffset(), b + HeadOffset(), c);
    }

    void OnCollectionReset() {
        // Items are ended before the reset is passed on, so listeners find nothing realised.
        Reset();
        CollectionReset.Fire();
    }

    // Ends the realised items from p up to but not including p + Count. They are copied out first
    // because erasing records and running handlers both change the table.
    void EndRange(int p, int Count) {
        std::vector<ItemRecord> ended;
        for (auto it = m_RealizedItems.lower_bound(p); it != m_RealizedItems.end() && it->Index < p + Count;
             ++it)
            ended.push_back(*it);
        for (const ItemRecord& record : ended) {
            m_RealizedItems.erase(record.Index);
            EndElementItem(record);
        }
    }

    void DropPending(int p, int Count) {
        // Both bounds are lower bounds, so position p + Count itself is kept.
        m_PendingCleanup.erase(m_PendingCleanup.lower_bound(p), m_PendingCleanup.lower_bound(p + Count));
    }

    // The keys of a set cannot be changed in place, so a new set is built. From 5 by 2 turns {2,
    // 5, 7} into {2, 7, 9}.
    void ShiftPending(int from, int delta) {
        std::set<int> shifted;
        for (int index : m_PendingCleanup) shifted.insert(index >= from ? index + delta : index);
        m_PendingCleanup.swap(shifted);
    }

    // The generator owns the items recorded here; the host just has them as children while they
    // are realised.
    RecordTable m_RealizedItems;
    bool m_HeadItemInUse = false;
    // May be set while the item is not shown, namely when recycling keeps it; m_HeadItemInUse
    // tells the two states apart.
    IListItem* m_HeadItem = nullptr;
    bool m_TailItemInUse = false;
    IListItem* m_TailItem = nullptr;
    CollectionView<T> m_View;
    bool m_RecycleItems = false;
    // Unhosted items that belong to the generator and wait for reuse; Reset or switching recycling
    // off deletes them.
    std::vector<IListItem*> m_RecycledItems;
    // A view position, or -1 for none. It may name a position whose item is not realised.
    int m_SelectedIndex = -1;
    // Null while the selected position has no realised item; cleared whenever that item ends, so
    // it does not dangle.
    IListItem* m_SelectedItem = nullptr;
    // View positions, not items, so every change of the collection has to shift or drop them along
    // with the records.
    std::set<int> m_PendingCleanup;
    DWORD m_LastVirtualizeTick = 0;
};

// A generator that makes ComponentListItems from library characters: its
// items, and optionally a head and a tail item.
template <class T>
class LibraryGenerator : public ItemGeneratorBase<T>, public ILibraryGenerator {
public:
    // The base class receives the collection before the item character is set. That order is
    // harmless because items are made only by RealizeItem, which needs a host.
    LibraryGenerator(ICollection<T>* Collection, Movie* movie, Bstrlib::BString LibraryName, int CharacterId)
        : ItemGeneratorBase<T>(Collection) {
        m_ItemComponent.Initialize(movie, LibraryName, CharacterId);
    }

    // Setting or removing the head changes HasHeadItem, and with it the offset of every element
    // position, without announcing anything or renumbering records. It therefore belongs before
    // the first item is realised.
    void SetHeadItemComponent(Movie* movie, Bstrlib::BString LibraryName, int CharacterId) override {
        m_HeadComponent.Initialize(movie, LibraryName, CharacterId);
    }
    void SetTailItemComponent(Movie* movie, Bstrlib::BString LibraryName, int CharacterId) override {
        m_TailComponent.Initialize(movie, LibraryName, CharacterId);
    }

    corvane::SwigScriptObject GetScriptObject() override {
        // Descriptor and pointer must name the same class: with two base classes, a pointer to one
        // of the bases can hold a different address.
        return {s_pvSwigType, static_cast<LibraryGenerator*>(this), 0};
    }

    // Ignores the element, since all items come from one character; handlers of ItemCreated
    // receive the data and can fill the item in.
    IListItem* CreateItem(const T*) override {
        return detail::MakeLibraryItem(m_ItemComponent, this->m_Host);
    }
    bool HasHeadItem() override { return m_HeadComponent.IsInitialized(); }
    IListItem* CreateHeadItem() override { return detail::MakeLibraryItem(m_HeadComponent, this->m_Host); }
    bool HasTailItem() override { return m_TailComponent.IsInitialized(); }
    IListItem* CreateTailItem() override { return detail::MakeLibraryItem(m_TailComponent, this->m_Host); }

    static inline void* s_pvSwigType = nullptr;

private:
    CharacterReference<ComponentClipCharacter> m_ItemComponent;
    CharacterReference<ComponentClipCharacter> m_HeadComponent;
    CharacterReference<ComponentClipCharacter> m_TailComponent;
};

// Spares each including source its own copy for these two element types; their code comes from
// explicit instantiations compiled once elsewhere.
extern template class CollectionView<int>;
extern template class CollectionView<Bstrlib::BString>;
extern template class ItemGeneratorBase<int>;
extern template class ItemGeneratorBase<Bstrlib::BString>;
extern template class LibraryGenerator<int>;
extern template class LibraryGenerator<Bstrlib::BString>;

}  // namespace nuvex
