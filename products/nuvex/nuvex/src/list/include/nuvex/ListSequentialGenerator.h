// Sequential item generators: they keep one contiguous run of the collection
// realised, the window, which the layout grows and shrinks an entry at a time
// at either end, with a header entry wherever the group changes between two
// neighbouring items. Entries that leave the window keep their nodes until an
// idle pass trims them, so a list that scrolls back and forth reuses them.
// Group tests, nodes, header capability and sizes come from script call-outs
// unless a derived generator answers them. UI thread only.
#pragma once

#include <algorithm>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "nuvex/CalloutEvent.h"
#include "nuvex/ListGenerator.h"
#include "nuvex/swig/OutParam.h"

// A vector reaches Lua handlers as a Vector3F script object of its own.
template <>
struct corvane::LuaEventArg<nuvex::Vector3F> {
    static void Push(const LuaStateData& d, const nuvex::Vector3F& value);
};

namespace nuvex {

// An element as the group function's handlers receive it. By default it
// reaches Lua as the element itself; an item type may hand handlers
// something else (a copy valid for the call) by its own LuaEventArg.
template <class T>
struct GroupItem {
    // Points at the collection's own element and owns nothing, so it is for use during the call.
    // It can be null, because GroupDiffers passes on whatever Data returned.
    const T* item;
};

}  // namespace nuvex

// Covers every element type at once. A type with its own rule needs a full specialisation of
// LuaEventArg for its GroupItem, declared before the first use with that type; otherwise this one
// is instantiated.
template <class T>
struct corvane::LuaEventArg<nuvex::GroupItem<T>> {
    static void Push(const LuaStateData& d, const nuvex::GroupItem<T>& value) {
        LuaEventArg<const T*>::Push(d, value.item);
    }
};

namespace nuvex {

// The window operations a sequential layout and its view use. Positions are
// realised positions (0 is the first entry, headers included); collection
// indices count elements.
class ISequentialItemGenerator : public IGenerator {
public:
    // Discards the current entries and begins a window of one entry. The moves below fail until
    // this has been called, and have to wait for it again after ReleaseRealizedItems.
    virtual void SetStartIndex(int Index) = 0;
    virtual bool CanMovePreviousHead() = 0;
    virtual bool CanMoveNextTail() = 0;
    // Each growing move adds one entry, either a header or an item, so crossing a group boundary
    // takes two calls. False means that the collection has no further entry on that side.
    virtual bool MovePreviousHead() = 0;
    virtual bool MoveNextTail() = 0;
    // The shrinking moves keep at least one entry in the window and return false once head and
    // tail meet.
    virtual bool MoveNextHead() = 0;
    virtual bool MovePreviousTail() = 0;
    virtual void ReleaseRealizedItems() = 0;
    // Head and tail are realised positions, both inclusive. Entries before the head or after the
    // tail can still exist while they wait to be trimmed, so the realised count may exceed the
    // window's length.
    virtual int GetHeadIndex() = 0;
    virtual int GetTailIndex() = 0;
    virtual int GetRealizedItemCount() = 0;
    // The position operations trace a position outside the entries and
    // answer -1, null or false.
    virtual int RealizedIndexToCollectionIndex(int position) = 0;
    // Makes the node on the first request for it. Null also comes back when no node could be made,
    // and a later call then tries again.
    virtual IListItem* GetItem(int position) = 0;
    virtual bool IsRealizedItemAHeader(int position) = 0;
    virtual int GetRealizedIndexForItem(Asset* node) = 0;
    virtual IListItem* GetChildNodeFromObject(Asset* node) = 0;
    // The first answer is kept per entry, so other viewport or default sizes passed later have no
    // effect until that entry's size is invalidated.
    virtual Vector3F GetRealizedItemSize(int position, Vector3F viewport, Vector3F itemSize,
                                         Vector3F headerSize) = 0;
    // Takes -1 to clear the selection; other positions outside the entries are ignored without a
    // trace.
    virtual void SelectRealizedIndex(int position) = 0;
    virtual bool SelectObject(Asset* node) = 0;
    virtual int GetSelectedIndex() = 0;
    virtual bool GetRecycleItems() = 0;
    virtual void SetRecycleItems(bool recycle) = 0;
    virtual bool GetRecycleHeaders() = 0;
    virtual void SetRecycleHeaders(bool recycle) = 0;
    virtual corvane::SwigScriptObject GetScriptObject() = 0;

    static void* s_pvSwigType;
};

namespace detail {
inline constexpr char16_t kSequentialSource[] = u"include\\ListSequentialGenerator";
// Reports a failed condition. Callers carry on after it, so a check that must stop the operation
// needs its own return. The line is an argument and does not follow the position of the call in
// this file.
void SequentialAssert(const char16_t* condition, int line);
}  // namespace detail

// A size call-out: viewport, item size, header size, realised position, the
// size answered and the handled flag.
using SizeCallout =
    corvane::event<void(Vector3F, Vector3F, Vector3F, const int*, out_param<Vector3F>, out_param<bool>)>;

namespace detail {
inline constexpr GeneratorSource kSequentialGeneratorSource{kSequentialSource, 84, 91, 106, 693};
}  // namespace detail

// Holds the entries in one table and describes the window by two positions in it. The layout moves
// those positions; growing first takes back entries still in the table and extends the table only
// at its end, while shrinking just marks entries released. Nodes are made lazily in RealizeEntry
// and given up in VirtualizeEntry or ReleaseRealizedItems. Collection events renumber the table
// before they are passed on, so listeners of this generator's own events see positions that are
// already up to date. The virtual methods are the points where derived generators replace script
// call-outs.
template <class T>
class SequentialItemGeneratorBase : public GeneratorBase<ISequentialItemGenerator> {
public:
    using NodeCallout = corvane::event<void(const T*, out_param<IListItem*>, out_param<bool>)>;
    using NativeGroupFunction = std::function<bool(const T&, const T&)>;

    // SetCollection is virtual, but during construction the call reaches this class's version and
    // not an override in a derived generator.
    explicit SequentialItemGeneratorBase(ICollection<T>* collection)
        : GeneratorBase(detail::kSequentialGeneratorSource, [this] { IdleCleanup(); }) {
        SetCollection(collection);
    }

    // Owners finalise first: entries or pooled nodes still held are traced and
    // their nodes left alone.
    ~SequentialItemGeneratorBase() override {
        // The idle callback captures this, so the cleanup object is released before anything else
        // is torn down.
        m_Cleanup.Release();
        // The derived part is already destroyed here, so its overrides of DeleteItem and
        // DeleteHeader could no longer be reached. Nodes therefore have to be released before
        // destruction starts.
        if (!m_RealizedItems.empty()) detail::SequentialAssert(u"m_RealizedItems.empty()", 72);
        if (!m_RecycledItems.empty()) detail::SequentialAssert(u"m_RecycledItems.empty()", 73);
        if (!m_RecycledHeaders.empty()) detail::SequentialAssert(u"m_RecycledHeaders.empty()", 74);
        Disconnect();
    }

    int GetCount() override { return m_Collection ? m_Collection->GetCount() : 0; }

    void SetStartIndex(int Index) override {
        if (Index < 0 || Index >= GetCount()) {
            detail::SequentialAssert(u"Index >= 0 && Index < GetCount()", 165);
            return;
        }
        ReleaseRealizedItems();
        // The first element opens a group by definition and has no predecessor to compare with.
        // For any other element the header depends on its neighbour. When a header is due, the
        // window starts with it and the item itself follows on the next MoveNextTail.
        const bool header = HeadersEnabled() && (Index == 0 || GroupDiffers(Data(Index), Data(Index - 1)));
        m_RealizedItems.push_back(NewEntry(Index, header));
        m_HeadIndex = 0;
        m_TailIndex = 0;
    }

    bool CanMovePreviousHead() override {
        if (m_RealizedItems.empty()) return false;
        const RealizedItem& head = m_RealizedItems[static_cast<size_t>(m_HeadIndex)];
        // Element 0 can still be preceded by its own header, so an item at index 0 is not the
        // beginning while headers are enabled.
        return head.Index != 0 || (!head.IsHeader && HeadersEnabled());
    }

    bool CanMoveNextTail() override {
        if (m_RealizedItems.empty()) return false;
        const RealizedItem& tail = m_RealizedItems[static_cast<size_t>(m_TailIndex)];
        // A header on the last element still has its item to come. With 5 elements, a tail header
        // of index 4 gives true and the item of index 4 gives false.
        return tail.Index + 1 != GetCount() || tail.IsHeader;
    }

    bool MovePreviousHead() override {
        if (m_RealizedItems.empty()) {
            detail::SequentialAssert(u"m_RealizedItems.size() != 0", 224);
            return false;
        }
        // Entries released earlier lie before the head; taking one back keeps its node and cached
        // size and needs no group test.
        if (m_HeadIndex > 0) {
            --m_HeadIndex;
            SetItemReleased(m_HeadIndex, false);
            return true;
        }
        const RealizedItem first = m_RealizedItems.front();
        // A header at the front already marks the group boundary, so the entry before it must be
        // the previous element's item. Leaving headers false in that case skips the group test,
        // which would otherwise produce the same header again.
        const bool headers = first.IsHeader ? false : HeadersEnabled();
        if (first.Index == 0 && (first.IsHeader || !headers)) return false;
        RealizedItem entry = NewEntry(first.Index - 1, false);
        // Walking back over a group change between elements 2 and 3: with item 3 in front the test
        // differs and header 3 is added; the next call finds that header in front and adds item 2.
        // At item 0 the header is added without a test, and the call after that returns false.
        if (headers && (first.Index == 0 || GroupDiffers(Data(first.Index), Data(first.Index - 1))))
            entry = NewEntry(first.Index, true);
        m_RealizedItems.push_front(entry);
        // The new entry takes position 0 and becomes the head, so the head index stays while the
        // tail and the selected position move up by one.
        ++m_TailIndex;
        if (m_SelectedIndex >= 0 && ++m_SelectedIndex >= GetRealizedItemCount()) ClearSelection();
        return true;
    }

    bool MoveNextTail() override {
        if (m_RealizedItems.empty()) {
            detail::SequentialAssert(u"m_RealizedItems.size() != 0", 287);
            return false;
        }
        // Counterpart of the reuse in MovePreviousHead: a released entry after the tail rejoins
        // the window as it is.
        if (m_TailIndex < GetRealizedItemCount() - 1) {
            ++m_TailIndex;
            SetItemReleased(m_TailIndex, false);
            return true;
        }
        const RealizedItem last = m_RealizedItems.back();
        if (last.Index >= GetCount()) {
            detail::SequentialAssert(u"CurrentTail.Index < GetCount()", 299);
            return false;
        }
        const bool headers = HeadersEnabled();
        // The last element's item ends the list, but its header does not, because the item still
        // has to follow.
        if (last.Index + 1 == GetCount() && (!last.IsHeader || !headers)) return false;
        RealizedItem entry = NewEntry(last.Index + 1, false);
        // A header is followed by the item of the same index, anything else by the next index.
        // With a group change between 2 and 3, item 2 is followed by header 3 and header 3 by item
        // 3.
        if (headers && last.IsHeader) {
            entry = NewEntry(last.Index, false);
        } else if (headers) {
            entry.IsHeader = GroupDiffers(Data(last.Index), Data(last.Index + 1));
        }
        m_RealizedItems.push_back(entry);
        ++m_TailIndex;
        return true;
    }

    bool MoveNextHead() override {
        // Refuses to empty the window: the head may reach the tail but not pass it.
        if (m_RealizedItems.size() <= 1 || m_HeadIndex >= m_TailIndex) return false;
        // The mark, the new head and the time must all be in place before RequestCleanup. It may
        // trim at once, and TrimHead refuses while the head is 0; the idle pass measures its quiet
        // period from the stored time.
        SetItemReleased(m_HeadIndex, true);
        ++m_HeadIndex;
        m_LastReleaseTime = GetTickCount();
        RequestCleanup();
        return true;
    }

    bool MovePreviousTail() override {
        if (m_RealizedItems.size() <= 1 || m_HeadIndex >= m_TailIndex) return false;
        // Same order as in MoveNextHead: TrimTail refuses while the tail is the last entry, so the
        // tail has to move before cleanup is requested.
        SetItemReleased(m_TailIndex, true);
        --m_TailIndex;
        m_LastReleaseTime = GetTickCount();
        RequestCleanup();
        return true;
    }

    void ReleaseRealizedItems() override {
        // Works on a copy with the table already cleared, so handlers of the destroyed events find
        // no entries and cannot reach a node that is about to be deleted through a position.
        std::vector<RealizedItem> entries(m_RealizedItems.begin(), m_RealizedItems.end());
        m_RealizedItems.clear();
        // Nodes are deleted here even when recycling is on, and the pools are emptied below as
        // well. Each node is announced first, then unhosted, then deleted, so handlers receive a
        // live node that is still hosted.
        for (const RealizedItem& entry : entries) {
            if (!entry.Item) continue;
            if (entry.IsHeader) {
                OnHeaderDestroyed(entry.Item);
                UnhostItem(entry.Item);
                DeleteHeader(entry.Item);
            } else {
                OnItemDestroyed(entry.Item);
                UnhostItem(entry.Item);
                DeleteItem(entry.Item);
            }
        }
        DeletePool(m_RecycledItems, false);
        DeletePool(m_RecycledHeaders, true);
        m_SelectedIndex = -1;
        // Dropped without SetSelected(false), because the node has just been deleted. No
        // OnDeselected fires for it.
        m_SelectedItem = nullptr;
        m_HeadIndex = 0;
        m_TailIndex = 0;
    }

    int GetHeadIndex() override { return m_HeadIndex; }
    int GetTailIndex() override { return m_TailIndex; }
    int GetRealizedItemCount() override { return static_cast<int>(m_RealizedItems.size()); }

    int RealizedIndexToCollectionIndex(int position) override {
        return CheckPosition(position) ? m_RealizedItems[static_cast<size_t>(position)].Index : -1;
    }

    IListItem* GetItem(int position) override {
        return CheckPosition(position) ? RealizeEntry(position) : nullptr;
    }

    bool IsRealizedItemAHeader(int position) override {
        return CheckPosition(position) && m_RealizedItems[static_cast<size_t>(position)].IsHeader;
    }

    int GetRealizedIndexForItem(Asset* node) override {
        IListItem* item = GetChildNodeFromObject(node);
        if (!item) return -1;
        // The lookup goes through the node index and is projected to the positional index, whose
        // distance from begin is the position. GetChildNodeFromObject has already confirmed that
        // the node is in the table, so the iterator is valid.
        const auto& byItem = m_RealizedItems.template get<ByItem>();
        const auto it = byItem.find(item);
        return static_cast<int>(m_RealizedItems.template project<0>(it) - m_RealizedItems.begin());
    }

    IListItem* GetChildNodeFromObject(Asset* node) override {
        auto* found = dynamic_cast<IListItem*>(FindItemNode(node));
        if (!found) return nullptr;
        // Finding an item node under the host is not enough: it must belong to an entry of this
        // generator, otherwise the answer is null.
        const auto& byItem = m_RealizedItems.template get<ByItem>();
        return byItem.find(found) == byItem.end() ? nullptr : found;
    }

    Vector3F GetRealizedItemSize(int position, Vector3F viewport, Vector3F itemSize,
                                 Vector3F headerSize) override {
        if (!CheckPosition(position)) return Vector3F();
        const auto at = m_RealizedItems.begin() + position;
        if (!at->SizeValid) {
            const Vector3F size = at->IsHeader ? GetHeaderSize(viewport, itemSize, headerSize, position)
                                               : GetItemSize(viewport, itemSize, headerSize, position);
            // Elements of the table are const when reached through an iterator. Changes go through
            // modify, which also keeps the node index in step when Item changes.
            m_RealizedItems.modify(m_RealizedItems.begin() + position, [size](RealizedItem& entry) {
                entry.Size = size;
                entry.SizeValid = true;
            });
        }
        return m_RealizedItems[static_cast<size_t>(position)].Size;
    }

    void SelectRealizedIndex(int position) override {
        if (position < -1 || position >= GetRealizedItemCount() || position == m_SelectedIndex) return;
        // The old node is deselected before the index changes, so its OnDeselected handlers still
        // read the old position from GetSelectedIndex.
        if (m_SelectedItem) {
            m_SelectedItem->SetSelected(false);
            m_SelectedItem = nullptr;
        }
        // Stored before GetItem, because RealizeEntry compares the position with it and selects a
        // node that it has just made. The SetSelected(true) below is then a repeat and fires no
        // second event. If no node can be made the position stays selected, and the node is
        // selected when a later request succeeds.
        m_SelectedIndex = position;
        if (position < 0) return;
        if (IListItem* item = GetItem(position)) {
            item->SetSelected(true);
            m_SelectedItem = item;
        }
    }

    bool SelectObject(Asset* node) override {
        if (!node) {
            // A null node clears the selection, while a node that belongs to no entry leaves it
            // alone. The result is true in each case, so it does not tell whether anything was
            // selected.
            SelectRealizedIndex(-1);
        } else if (FindItemNode(node)) {
            const int position = GetRealizedIndexForItem(node);
            if (position >= 0) SelectRealizedIndex(position);
        }
        return true;
    }

    int GetSelectedIndex() override { return m_SelectedIndex; }

    bool GetRecycleItems() override { return m_RecycleItems; }
    void SetRecycleItems(bool recycle) override {
        if (recycle == m_RecycleItems) return;
        m_RecycleItems = recycle;
        // Pooled nodes would have no further use once recycling is off, so they are deleted now.
        // Nodes held by entries stay, and are deleted when their entries are given up.
        if (!recycle) DeletePool(m_RecycledItems, false);
    }
    bool GetRecycleHeaders() override { return m_RecycleHeaders; }
    void SetRecycleHeaders(bool recycle) override {
        if (recycle == m_RecycleHeaders) return;
        m_RecycleHeaders = recycle;
        if (!recycle) DeletePool(m_RecycledHeaders, true);
    }

    // Each derived generator overrides this to pair its own type pointer with its own object
    // pointer.
    corvane::SwigScriptObject GetScriptObject() override { return {s_pvSwigType, this, 0}; }

    virtual void SetCollection(ICollection<T>* collection) {
        if (collection == m_Collection.get()) return;
        Disconnect();
        // The member is an intrusive pointer and keeps a reference to the collection. The old
        // handlers are disconnected before this assignment, while the old collection is still
        // reachable.
        m_Collection = collection;
        if (m_Collection) {
            m_Collection->ItemsAdded.Connect(this, &SequentialItemGeneratorBase::OnItemsAdded);
            m_Collection->ItemsRemoved.Connect(this, &SequentialItemGeneratorBase::OnItemsRemoved);
            m_Collection->ItemsReplaced.Connect(this, &SequentialItemGeneratorBase::OnItemsReplaced);
            m_Collection->ItemsMoved.Connect(this, &SequentialItemGeneratorBase::OnItemsMoved);
            m_Collection->CollectionReset.Connect(this, &SequentialItemGeneratorBase::OnCollectionReset);
        }
        // The entries index the previous collection and are dropped. No CollectionReset is fired
        // for the change, and the window stays empty until SetStartIndex is called.
        ReleaseRealizedItems();
    }

    virtual boost::intrusive_ptr<ICollection<T>> GetCollection() { return m_Collection; }

    // The element of the entry (a header gives the element it precedes);
    // null outside the entries.
    virtual T* GetDataByRealizedIndex(int position) {
        // Item 2 and a header of index 2 both give element 2.
        return CheckPosition(position) ? Data(m_RealizedItems[static_cast<size_t>(position)].Index) : nullptr;
    }

    // Needed whenever the data or viewport behind a size changes, since GetRealizedItemSize
    // otherwise repeats the stored one. Only this entry is asked about again.
    virtual void InvalidateRealizedItemSize(int position) {
        if (!CheckPosition(position)) return;
        m_RealizedItems.modify(m_RealizedItems.begin() + position, [](RealizedItem& entry) {
            entry.SizeValid = false;
            entry.Size = Vector3F();
        });
    }

    virtual Asset* FindItemNode(Asset* node) {
        return m_Host ? detail::FindItemNodeUnder(m_Host->GetHostObject(), node) : nullptr;
    }

    // Evaluated anew at each use and not cached, so by default the header call-out runs for many
    // window moves. Changing the answer affects entries added later; headers already in the table
    // stay.
    virtual bool HeadersEnabled() { return CanCreateHeaders() && HasGroupFunction(); }
    virtual bool HasGroupFunction() { return ScriptGroupFunction.HasHandlers() || m_NativeGroupFunction; }

    virtual bool CanCreateHeaders() {
        bool handled = false;
        const out_param<bool> handledParam(&handled);
        const bool answer = ExtendCanCreateHeaders.Fire(false, handledParam);
        // An answer counts only when the handler also sets the handled flag; without a handler
        // there are no headers.
        return handled && answer;
    }

    virtual Vector3F GetHeaderSize(Vector3F viewport, Vector3F itemSize, Vector3F headerSize, int position) {
        return AskSize(ExtendInternalGetHeaderSize, viewport, itemSize, headerSize, position, headerSize);
    }
    virtual Vector3F GetItemSize(Vector3F viewport, Vector3F itemSize, Vector3F headerSize, int position) {
        return AskSize(ExtendInternalGetItemSize, viewport, itemSize, headerSize, position, itemSize);
    }

    // Does not check the position; callers pass the window's own ends.
    virtual void SetItemReleased(int position, bool released) {
        m_RealizedItems.modify(m_RealizedItems.begin() + position,
                               [released](RealizedItem& entry) { entry.Released = released; });
    }

    virtual bool TrimHead() {
        // Refuses when the front entry is part of the window or is the sole entry. It does not
        // look at the released mark, which callers test first through FrontReleased.
        if (m_RealizedItems.size() < 2 || m_HeadIndex == 0 || m_TailIndex == 0) return false;
        // Must run before the pop, because it takes the node out of the entry and gives it up.
        // Popping first would lose the pointer.
        VirtualizeEntry(0);
        m_RealizedItems.pop_front();
        // Everything moves down by one: head 2, tail 4 and selection 3 become 1, 3 and 2. A
        // selection on the trimmed entry itself reaches -1 and is cleared.
        if (m_SelectedIndex >= 0 && --m_SelectedIndex < 0) ClearSelection();
        --m_HeadIndex;
        --m_TailIndex;
        return true;
    }

    virtual bool TrimTail() {
        const int size = GetRealizedItemCount();
        if (size < 2 || m_TailIndex >= size - 1) return false;
        VirtualizeEntry(size - 1);
        m_RealizedItems.pop_back();
        // Head and tail lie before the removed entry and keep their values. The selected position
        // is cleared only when it was the entry just removed.
        if (m_SelectedIndex >= GetRealizedItemCount()) ClearSelection();
        return true;
    }

    // Makes the node for an entry, or returns the one it has. The position must be valid; GetItem
    // checks it for outside callers. A selected entry whose node did not exist yet receives its
    // selected state here.
    virtual IListItem* RealizeEntry(int position) {
        const auto at = m_RealizedItems.begin() + position;
        if (at->IsRealized) return at->Item;
        const T* data = Data(at->Index);
        IListItem* node = at->IsHeader ? AcquireHeader(data) : AcquireItem(data);
        m_RealizedItems.modify(m_RealizedItems.begin() + position, [node](RealizedItem& entry) {
            entry.Item = node;
            // A failed creation leaves the entry unrealised, so the next request asks again.
            entry.IsRealized = node != nullptr;
        });
        if (node && position == m_SelectedIndex) {
            m_SelectedItem = node;
            node->SetSelected(true);
        }
        return node;
    }

    virtual IListItem* AcquireItem(const T* data) {
        // The pool is tried before a new node is created. A recycled node still carries its former
        // content, so the created event fires for it as well, and handlers must fill the node from
        // the given element each time.
        IListItem* node = TakeFromPool(m_RecycleItems, m_RecycledItems);
        if (!node) node = CreateItem(data);
        // The node is hosted before the event, so handlers receive it in the host when there is
        // one.
        HostItem(node);
        OnItemCreated(data, node);
        return node;
    }
    virtual IListItem* CreateItem(const T* data) { return AskNode(ExtendInternalCreateNode, data); }
    virtual IListItem* AcquireHeader(const T* data) {
        IListItem* node = TakeFromPool(m_RecycleHeaders, m_RecycledHeaders);
        if (!node) node = CreateHeader(data);
        HostItem(node);
        OnHeaderCreated(data, node);
        return node;
    }
    virtual IListItem* CreateHeader(const T* data) { return AskNode(ExtendInternalCreateHeader, data); }

    // Takes the node away from an entry but leaves the entry in the table. Callers remove the
    // entry afterwards, while the entry's kind decides between the item and header paths, each
    // with its own events and pool.
    virtual void VirtualizeEntry(int position) {
        const RealizedItem entry = m_RealizedItems[static_cast<size_t>(position)];
        if (!entry.IsRealized) return;
        if (entry.IsHeader) {
            ReleaseHeader(entry.Item);
        } else {
            ReleaseItem(entry.Item);
        }
        m_RealizedItems.modify(m_RealizedItems.begin() + position, [](RealizedItem& e) {
            e.Item = nullptr;
            e.IsRealized = false;
        });
    }

    // Overridable together with DeleteItem: this one ends the node's use by an entry and may pool
    // it, whereas DeleteItem destroys it.
    virtual void ReleaseItem(IListItem* node) { GiveUp(node, false); }
    virtual void ReleaseHeader(IListItem* node) { GiveUp(node, true); }
    virtual void DeleteItem(IListItem* node) { delete node; }
    virtual void DeleteHeader(IListItem* node) { delete node; }
    virtual void OnItemCreated(const T* data, IListItem* node) { ItemCreated.Fire(data, node); }
    virtual void OnHeaderCreated(const T* data, IListItem* node) { HeaderCreated.Fire(data, node); }
    virtual void OnItemDestroyed(IListItem* node) { ItemDestroyed.Fire(node); }
    virtual void OnHeaderDestroyed(IListItem* node) { HeaderDestroyed.Fire(node); }

    // A native group test that replaces the script's; empty restores it.
    void SetNativeGroupFunction(NativeGroupFunction function) { m_NativeGroupFunction = std::move(function); }
    // Does not check the position, unlike the operations of the interface.
    bool IsEntryReleased(int position) const {
        return m_RealizedItems[static_cast<size_t>(position)].Released;
    }

    corvane::event<void(const T*, IListItem*)> ItemCreated;
    ListItemEvent ItemDestroyed;
    corvane::event<void(const T*, IListItem*)> HeaderCreated;
    ListItemEvent HeaderDestroyed;
    // A non-zero answer means different groups. Having a handler here, or a native function, is
    // one of the two conditions for headers.
    CalloutEvent<int(GroupItem<T>, GroupItem<T>)> ScriptGroupFunction;
    CalloutEvent<bool(out_param<bool>)> ExtendCanCreateHeaders;
    NodeCallout ExtendInternalCreateHeader;
    NodeCallout ExtendInternalCreateNode;
    SizeCallout ExtendInternalGetHeaderSize;
    SizeCallout ExtendInternalGetItemSize;

    static inline void* s_pvSwigType = nullptr;

protected:
    void EndAll() override { ReleaseRealizedItems(); }

private:
    // One entry of the table. A header carries the index of the item it precedes, so indices rise
    // but may repeat once: for elements in groups A, A, B the table is header 0, item 0, item 1,
    // header 2, item 2. Position 3 therefore maps to collection index 2.
    struct RealizedItem {
        int Index = 0;
        IListItem* Item = nullptr;
        // Kept in step with Item: true while a node is present.
        bool IsRealized = false;
        bool IsHeader = false;
        bool SizeValid = false;
        Vector3F Size;
        // True for entries that left the window and may be trimmed. OnItemsRemoved also uses it to
        // find the window's ends again.
        bool Released = false;
    };
    // Tags the index that finds entries by node. It is non-unique because entries without a node
    // share the null key.
    struct ByItem {};
    using EntryTable = boost::multi_index_container<
        RealizedItem, boost::multi_index::indexed_by<
                          boost::multi_index::random_access<>,
                          boost::multi_index::hashed_non_unique<
                              boost::multi_index::tag<ByItem>,
                              boost::multi_index::member<RealizedItem, IListItem*, &RealizedItem::Item>>>>;

    // A fresh entry has no node and no valid size and is not released.
    static RealizedItem NewEntry(int index, bool header) {
        RealizedItem entry;
        entry.Index = index;
        entry.IsHeader = header;
        return entry;
    }

    T* Data(int index) { return m_Collection ? m_Collection->GetItem(index) : nullptr; }

    bool CheckPosition(int position) {
        if (position >= 0 && position < GetRealizedItemCount()) return true;
        detail::SequentialAssert(u"Index >= 0 && Index < GetRealizedItemCount()", 470);
        return false;
    }

    bool GroupDiffers(const T* a, const T* b) {
        // The native function wins over the script's and is not called with a null element; such a
        // pair counts as one group. Callers differ in order: SetStartIndex passes the later
        // element first, MoveNextTail the earlier one, so a group function has to be symmetric.
        if (m_NativeGroupFunction) return a && b && m_NativeGroupFunction(*a, *b);
        if (!ScriptGroupFunction.HasHandlers()) detail::SequentialAssert(u"ScriptGroupFunction.IsSet()", 756);
        return ScriptGroupFunction.Fire(0, GroupItem<T>{a}, GroupItem<T>{b}) != 0;
    }

    Vector3F AskSize(SizeCallout& callout, Vector3F viewport, Vector3F itemSize, Vector3F headerSize,
                     int position, Vector3F fallback) {
        // A size that a handler writes without setting the handled flag is ignored in favour of
        // the fallback, which is the caller's default for this kind of entry.
        Vector3F size;
        bool handled = false;
        callout.Fire(viewport, itemSize, headerSize, &position, out_param<Vector3F>(&size),
                     out_param<bool>(&handled));
        return handled ? size : fallback;
    }

    IListItem* AskNode(NodeCallout& callout, const T* data) {
        IListItem* node = nullptr;
        bool handled = false;
        callout.Fire(data, out_param<IListItem*>(&node), out_param<bool>(&handled));
        // Only a handled answer is adopted. A node written without the flag does not become an
        // entry, and AdoptNode is not told of it.
        return handled ? AdoptNode(node) : nullptr;
    }

protected:
    // A node a script handed back as created; the generator owns it from now.
    virtual IListItem* AdoptNode(IListItem* node) { return node; }

private:
    void ClearSelection() {
        // The index is reset before the node is deselected, so OnDeselected handlers already read
        // -1 from GetSelectedIndex.
        m_SelectedIndex = -1;
        if (m_SelectedItem) {
            m_SelectedItem->SetSelected(false);
            m_SelectedItem = nullptr;
        }
    }

    void HostItem(IListItem* node) {
        if (m_Host) m_Host->HostItem(node);
    }
    void UnhostItem(IListItem* node) {
        if (m_Host && node) m_Host->UnhostItem(node);
    }

    static IListItem* TakeFromPool(bool recycle, std::vector<IListItem*>& pool) {
        if (!recycle || pool.empty()) return nullptr;
        // Takes the most recently pooled node.
        IListItem* node = pool.back();
        pool.pop_back();
        return node;
    }

    void GiveUp(IListItem* node, bool header) {
        if (!node) return;
        // The order matters to handlers and to the pool: the destroyed event sees the node still
        // selected and hosted, then it is deselected so that it does not enter the pool in the
        // selected state, then it is unhosted. The selected position is left for the caller to
        // adjust.
        header ? OnHeaderDestroyed(node) : OnItemDestroyed(node);
        if (node == m_SelectedItem) {
            node->SetSelected(false);
            m_SelectedItem = nullptr;
        }
        UnhostItem(node);
        const bool recycle = header ? m_RecycleHeaders : m_RecycleItems;
        std::vector<IListItem*>& pool = header ? m_RecycledHeaders : m_RecycledItems;
        if (!recycle) {
            header ? DeleteHeader(node) : DeleteItem(node);
        } else if (std::find(pool.begin(), pool.end(), node) == pool.end()) {
            pool.push_back(node);
        }
    }

    void DeletePool(std::vector<IListItem*>& pool, bool header) {
        std::vector<IListItem*> nodes;
        // The pool is emptied before deletion starts, so code run by a node's destruction does not
        // find these nodes there.
        nodes.swap(pool);
        for (IListItem* node : nodes) header ? DeleteHeader(node) : DeleteItem(node);
    }

    // Mirrors the connections made in SetCollection; an event added there has to be added here
    // too, or a collection that outlives the generator would keep a handler on it.
    void Disconnect() {
        if (!m_Collection) return;
        m_Collection->ItemsAdded.Disconnect(this, &SequentialItemGeneratorBase::OnItemsAdded);
        m_Collection->ItemsRemoved.Disconnect(this, &SequentialItemGeneratorBase::OnItemsRemoved);
        m_Collection->ItemsReplaced.Disconnect(this, &SequentialItemGeneratorBase::OnItemsReplaced);
        m_Collection->ItemsMoved.Disconnect(this, &SequentialItemGeneratorBase::OnItemsMoved);
        m_Collection->CollectionReset.Disconnect(this, &SequentialItemGeneratorBase::OnCollectionReset);
    }

    void RequestCleanup() override {
        // Trims within the call, so positions may already have shifted when MoveNextHead returns.
        if (m_ForceImmediateCleanup) {
            FlushReleased();
            return;
        }
        // While the delay hint is set, released entries just accumulate and no pass is posted.
        if (m_HintDelayVirtualization > 0) return;
        // More entries wait than the list tolerates: the pass comes now, also
        // in place of one waiting for the list to be quiet.
        if (m_Cleanup.IsPending() &&
            !(m_Cleanup.IsWaiting() && OutsideWindow() > m_MaximumItemsPendingCleanup))
            return;
        m_Cleanup.Post();
    }

    // The entries before the head and after the tail.
    int OutsideWindow() const {
        // With 10 entries, head 2 and tail 6, there are 2 before and 9 - 6 = 3 after, so 5.
        if (m_RealizedItems.empty()) return 0;
        return m_HeadIndex + (static_cast<int>(m_RealizedItems.size()) - 1 - m_TailIndex);
    }

    // Trims a released entry at the end that holds more entries outside the
    // window (the front on a tie), else at the other end.
    bool TrimFarthest() {
        // With head 2 and 3 entries after the tail, the back is tried first and the front only if
        // nothing could be trimmed there.
        const int after = static_cast<int>(m_RealizedItems.size()) - 1 - m_TailIndex;
        if (m_HeadIndex >= after) return TrimOne();
        return (BackReleased() && TrimTail()) || (FrontReleased() && TrimHead());
    }

    // Whether the first or the last of two or more entries is released.
    bool FrontReleased() const { return m_RealizedItems.size() >= 2 && m_RealizedItems.front().Released; }
    bool BackReleased() const { return m_RealizedItems.size() >= 2 && m_RealizedItems.back().Released; }

    bool EndReleased() const { return FrontReleased() || BackReleased(); }

    bool TrimOne() { return (FrontReleased() && TrimHead()) || (BackReleased() && TrimTail()); }

    // Runs in one of two modes. Soon after a move it removes just the excess and postpones the
    // rest; after a quiet period it trims everything released, in slices, so that the UI thread is
    // not held for long.
    void IdleCleanup() {
        const DWORD t0 = GetTickCount();
        if (detail::WithinDelay(t0, m_LastReleaseTime, m_CleanupIdleDelay)) {
            // Moved too recently: only the entries beyond the number the list
            // tolerates go now, farthest from the window first, so that a
            // scroll back still finds the nearest ones; the pass comes back
            // for the rest once the list has been quiet.
            while (OutsideWindow() > m_MaximumItemsPendingCleanup && TrimFarthest()) {
            }
            // The pass is postponed only if a released end is left to trim and no delay hint is
            // active.
            if (EndReleased() && m_HintDelayVirtualization <= 0)
                m_Cleanup.PostAfter(detail::RemainingDelay(t0, m_LastReleaseTime, m_CleanupIdleDelay));
            return;
        }
        // Once the time slice is used up, trimming goes on only while one side is still well
        // filled. With a maximum of 10, half is 5: a head of 6 continues, while a head of 5 with
        // 20 entries and tail 15 stops. The second count includes the tail itself.
        const int half = m_MaximumItemsPendingCleanup / 2;
        while (TrimOne()) {
            // Unsigned subtraction gives the right elapsed time even when the tick counter wraps
            // during the pass.
            if (static_cast<DWORD>(GetTickCount() - t0) < detail::kCleanupSliceMilliseconds) continue;
            if (m_RealizedItems.empty() ||
                !(m_HeadIndex > half || GetRealizedItemCount() - m_TailIndex > half))
                break;
        }
        // Whatever the slice left over goes to another pass under the usual conditions of
        // RequestCleanup.
        if (EndReleased()) RequestCleanup();
    }

    void FlushReleased() {
        // The pending pass is cancelled first, since its work is done here synchronously.
        // Afterwards the window is expected to span the whole table, head at 0 and tail at the
        // last entry, which the checks below trace.
        m_Cleanup.Cancel();
        while (FrontReleased() && TrimHead()) {
        }
        while (BackReleased() && TrimTail()) {
        }
        if (m_RealizedItems.empty()) detail::SequentialAssert(u"m_RealizedItems.size() > 0", 876);
        if (m_HeadIndex != 0) detail::SequentialAssert(u"m_HeadIndex == 0", 877);
        if (!m_RealizedItems.empty() && m_TailIndex != GetRealizedItemCount() - 1)
            detail::SequentialAssert(u"m_TailIndex == m_RealizedItems.size() - 1", 878);
    }

    // Inserts an entry before position, keeping the window's ends in place
    // relative to the entries.
    void InsertEntry(int position, const RealizedItem& entry) {
        // Changes the table alone. AddInside shifts the window's ends by its total when it has
        // finished, and OnItemsRemoved works them out anew.
        m_RealizedItems.insert(m_RealizedItems.begin() + position, entry);
    }

    void RemoveEntry(int position) {
        // The node is given up while the entry still holds it. The window's ends are left to the
        // caller.
        VirtualizeEntry(position);
        m_RealizedItems.erase(m_RealizedItems.begin() + position);
    }

    void Renumber(int from, int delta) {
        for (auto it = m_RealizedItems.begin(); it != m_RealizedItems.end(); ++it) {
            // A header and its item share an index and so move together. Index is not a key of the
            // table, so modifying it during the walk does not disturb the iteration.
            if (it->Index >= from) m_RealizedItems.modify(it, [delta](RealizedItem& e) { e.Index += delta; });
        }
    }

    void OnItemsAdded(int a, int count) {
        if (!m_RealizedItems.empty()) {
            const int first = m_RealizedItems.front().Index;
            const int last = m_RealizedItems.back().Index;
            // With entries for elements 5 to 9, an insertion at 7 lies inside, at 5 it comes
            // before, and at 10 or later the table needs no change because MoveNextTail will reach
            // the new elements.
            if (a > first && last >= a) {
                AddInside(a, count);
            } else if (a <= first) {
                AddBefore(a, count);
            }
        }
        ItemsAdded.Fire(a, count);
    }

    void AddInside(int a, int count) {
        int before = 0;
        // Counts the entries that stay in front. If element a has a header, that header has index
        // a and is not counted, so new entries go in before it.
        while (before < GetRealizedItemCount() && m_RealizedItems[static_cast<size_t>(before)].Index < a)
            ++before;
        // The collection already contains the new elements, so the old entries must take their new
        // indices before any group test reads Data.
        Renumber(a, count);
        int at = before;  // P, the entry now following the new items
        int g = 0;
        if (HeadersEnabled()) {
            for (int i = a; i < a + count; ++i) {
                // Each new element is compared with its predecessor; the first one meets an
                // element that was there before, which exists because a is greater than the first
                // index.
                if (GroupDiffers(Data(i), Data(i - 1))) {
                    InsertEntry(at++, NewEntry(i, true));
                    ++g;
                }
                InsertEntry(at++, NewEntry(i, false));
                ++g;
            }
            if (at < GetRealizedItemCount()) {
                // The entry after the insertion has a new neighbour, so its header may be missing
                // or superfluous. Groups A, A, B with another B added at 2: header 2 and item 2
                // are inserted, the old header, now index 3, compares equal and is removed. The
                // net change g is 2 - 1 = 1.
                const RealizedItem p = m_RealizedItems[static_cast<size_t>(at)];
                const bool differs = GroupDiffers(Data(a + count - 1), Data(a + count));
                if (differs && !p.IsHeader) {
                    InsertEntry(at, NewEntry(a + count, true));
                    ++g;
                } else if (!differs && p.IsHeader) {
                    RemoveEntry(at);
                    --g;
                }
            }
        } else {
            for (int i = a; i < a + count; ++i) InsertEntry(at++, NewEntry(i, false));
            g = count;
        }
        // An end at or behind the insertion point moves by the net change and so stays on its
        // entry. New entries directly before the head or after the tail remain outside the window.
        if (m_HeadIndex >= before) m_HeadIndex += g;
        if (m_TailIndex >= before) m_TailIndex += g;
    }

    void AddBefore(int a, int count) {
        // The minimum int makes the condition true for every entry. No entries are inserted: the
        // new elements are reached later through MovePreviousHead.
        Renumber(std::numeric_limits<int>::min(), count);
        const RealizedItem first = m_RealizedItems.front();
        // Matters only when the new elements directly precede a header in front. Adding 2 at 5
        // turns header 5 into header 7, and 5 + 2 = 7; if elements 7 and 6 share a group, the
        // header is no longer due. A header that becomes necessary instead is added by
        // MovePreviousHead.
        if (HeadersEnabled() && a + count == first.Index && first.IsHeader &&
            !GroupDiffers(Data(first.Index), Data(first.Index - 1))) {
            RemoveEntry(0);
            --m_TailIndex;
            if (m_HeadIndex > 0) --m_HeadIndex;
        }
    }

    void OnItemsRemoved(int a, int count) {
        if (!m_RealizedItems.empty()) {
            // Released entries go first, so the loop deals with the window alone and its ends can
            // be derived afterwards from the table.
            FlushReleased();
            if (m_HeadIndex != 0) detail::SequentialAssert(u"m_HeadIndex == 0", 1329);
            if (m_TailIndex != GetRealizedItemCount() - 1)
                detail::SequentialAssert(u"m_TailIndex == m_RealizedItems.size() - 1", 1330);
            int shifted = -1;
            for (int position = 0; position < GetRealizedItemCount();) {
                const int index = m_RealizedItems[static_cast<size_t>(position)].Index;
                if (index >= a && index < a + count) {
                    // The position is not advanced, because the next entry slides into it. A
                    // header goes together with its item, having the same index.
                    RemoveEntry(position);
                    continue;
                }
                if (index >= a + count) {
                    m_RealizedItems.modify(m_RealizedItems.begin() + position,
                                           [count](RealizedItem& e) { e.Index -= count; });
                    if (index - count >= GetCount())
                        detail::SequentialAssert(u"It->Index < GetCount()", 1364);
                    // Remembers the first survivor behind the gap, the one entry whose predecessor
                    // has changed.
                    if (shifted < 0) shifted = position;
                }
                ++position;
            }
            // At position 0 there is no realised neighbour in front, so no test is made. Elements
            // A, A, B, B, A without 2 and 3: header 4 becomes header 2 at position 3, elements 2
            // and 1 are both A, and the header is removed.
            if (shifted > 0 && HeadersEnabled()) {
                const RealizedItem e = m_RealizedItems[static_cast<size_t>(shifted)];
                const bool differs = GroupDiffers(Data(e.Index), Data(e.Index - 1));
                if (differs && !e.IsHeader) {
                    InsertEntry(shifted, NewEntry(e.Index, true));
                } else if (!differs && e.IsHeader) {
                    RemoveEntry(shifted);
                }
            }
            m_HeadIndex = 0;
            // An emptied table gives 0 for both ends instead of a tail of -1.
            m_TailIndex = std::max(0, GetRealizedItemCount() - 1);
            while (m_HeadIndex < m_TailIndex && m_RealizedItems[static_cast<size_t>(m_HeadIndex)].Released)
                ++m_HeadIndex;
            while (m_TailIndex > m_HeadIndex && m_RealizedItems[static_cast<size_t>(m_TailIndex)].Released)
                --m_TailIndex;
        }
        ItemsRemoved.Fire(a, count);
    }

    void OnItemsReplaced(int a, int count) {
        // Replacement, moves and resets are not applied entry by entry: the table is dropped with
        // its nodes, pools and selection. The event follows afterwards, and SetStartIndex has to
        // be called again before the window can move.
        ReleaseRealizedItems();
        ItemsReplaced.Fire(a, count);
    }
    void OnItemsMoved(int a, int b, int c) {
        ReleaseRealizedItems();
        ItemsMoved.Fire(a, b, c);
    }
    void OnCollectionReset() {
        ReleaseRealizedItems();
        CollectionReset.Fire();
    }

    boost::intrusive_ptr<ICollection<T>> m_Collection;
    EntryTable m_RealizedItems;
    // Nodes in the pools are owned here, already unhosted and announced as destroyed, and belong
    // to no entry.
    std::vector<IListItem*> m_RecycledHeaders;
    std::vector<IListItem*> m_RecycledItems;
    NativeGroupFunction m_NativeGroupFunction;
    // Both ends are inclusive positions in the table, and 0 when it is empty.
    int m_HeadIndex = 0;
    int m_TailIndex = 0;
    int m_SelectedIndex = -1;
    // Null while the selected position has no node, so the index and not this pointer tells
    // whether something is selected.
    IListItem* m_SelectedItem = nullptr;
    bool m_RecycleItems = false;
    bool m_RecycleHeaders = false;
    // Tick count of the last shrinking move, the start of the quiet period.
    DWORD m_LastReleaseTime = 0;
};

// Makes item and header nodes from two library characters; it can make
// headers once its header character is set.
template <class T>
class SequentialLibraryGenerator : public SequentialItemGeneratorBase<T> {
public:
    SequentialLibraryGenerator(ICollection<T>* collection, Movie* movie, Bstrlib::BString LibraryName,
                               int CharacterId)
        : SequentialItemGeneratorBase<T>(collection) {
        m_ItemComponent.Initialize(movie, LibraryName, CharacterId);
    }

    void SetHeaderComponent(Movie* movie, Bstrlib::BString LibraryName, int CharacterId) {
        m_HeaderComponent.Initialize(movie, LibraryName, CharacterId);
    }
    void SetHeaderComponent(Movie* movie, Bstrlib::BString LibraryName, Bstrlib::BString CharacterName) {
        m_HeaderComponent.InitializeByName(movie, LibraryName, CharacterName);
    }

    corvane::SwigScriptObject GetScriptObject() override {
        return {s_pvSwigType, static_cast<SequentialLibraryGenerator*>(this), 0};
    }
    // A header character alone is not enough for headers: HeadersEnabled also asks for a group
    // function.
    bool CanCreateHeaders() override { return m_HeaderComponent.IsInitialized(); }
    IListItem* CreateItem(const T*) override {
        // The element plays no part in making the node; ItemCreated handlers fill it in. The
        // this-> is required because m_Host belongs to a base that depends on T.
        return detail::MakeLibraryItem(m_ItemComponent, this->m_Host);
    }
    IListItem* CreateHeader(const T*) override {
        return detail::MakeLibraryItem(m_HeaderComponent, this->m_Host);
    }

    static inline void* s_pvSwigType = nullptr;

private:
    CharacterReference<ComponentClipCharacter> m_ItemComponent;
    CharacterReference<ComponentClipCharacter> m_HeaderComponent;
};

// Leaves its nodes to scripts, which build them with CreateComponentFromLibrary
// inside their "ExtendInternalCreateNode" and "ExtendInternalCreateHeader"
// handlers. The generator owns every node it made: those handed back become
// entries, the others are deleted when it is finalised or destroyed.
template <class T>
class LUASequentialGenerator : public SequentialItemGeneratorBase<T> {
public:
    explicit LUASequentialGenerator(ICollection<T>* collection)
        : SequentialItemGeneratorBase<T>(collection) {}
    ~LUASequentialGenerator() override { m_Unclaimed.clear(); }

    void Finalize() override {
        // The base finalises first; nodes that no entry took over are deleted after it.
        SequentialItemGeneratorBase<T>::Finalize();
        m_Unclaimed.clear();
    }

    corvane::SwigScriptObject GetScriptObject() override {
        return {s_pvSwigType, static_cast<LUASequentialGenerator*>(this), 0};
    }

    // A new node of the character, prepared for the host; null, traced,
    // while the generator has no host.
    virtual IListItem* CreateComponentFromLibrary(Movie* movie, Bstrlib::BString LibraryName,
                                                  int CharacterId) {
        if (!this->m_Host) {
            detail::SequentialAssert(u"m_pHost != NULL", 1004);
            return nullptr;
        }
        CharacterReference<ComponentClipCharacter> reference;
        reference.Initialize(movie, LibraryName, CharacterId);
        // Owned here until a handler hands it back. The returned pointer survives growth of the
        // vector, which moves the owning pointers and not the nodes.
        m_Unclaimed.emplace_back(detail::MakeLibraryItem(reference, this->m_Host));
        return m_Unclaimed.back().get();
    }

    static inline void* s_pvSwigType = nullptr;

protected:
    IListItem* AdoptNode(IListItem* node) override {
        for (auto it = m_Unclaimed.begin(); it != m_Unclaimed.end(); ++it) {
            if (it->get() == node) {
                // Ownership is given up before the erase, which would otherwise delete the node
                // that is about to become an entry. A node not found in the list is returned
                // unchanged.
                it->release();
                m_Unclaimed.erase(it);
                break;
            }
        }
        return node;
    }

private:
    // Nodes made by CreateComponentFromLibrary and not yet handed back, for instance when a
    // handler fails to set the handled flag.
    std::vector<std::unique_ptr<ComponentListItem>> m_Unclaimed;
};

// These suppress implicit instantiation wherever the header is included; each needs one matching
// explicit instantiation in a source file. Other element types are instantiated where they are
// used.
extern template class SequentialItemGeneratorBase<int>;
extern template class SequentialItemGeneratorBase<corvane::LuaObjectRef>;
extern template class SequentialLibraryGenerator<int>;
extern template class SequentialLibraryGenerator<corvane::LuaObjectRef>;
extern template class LUASequentialGenerator<int>;

}  // namespace nuvex
