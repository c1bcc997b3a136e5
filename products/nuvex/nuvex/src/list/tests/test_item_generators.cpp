/*
 * Checks how a generator turns the elements of an integer collection into hosted item nodes and
 * keeps them in step with the collection. Most tests bind a generator to a collection, attach a
 * recorder to its events, act, and compare the recorded text, so the order of events is checked as
 * well as their values. Clean-up of virtualised items is driven by hand: the test clock moves only
 * on Advance, and queued passes run only inside the host's Turn. Positions are view positions,
 * which a head item shifts by one against the collection's own.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "nuvex/ListGenerator.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Collection = boost::intrusive_ptr<VectorNotify<int>>;
using Generator = LibraryGenerator<int>;

Collection MakeCollection(std::initializer_list<int> values) {
    Collection collection(new VectorNotify<int>());
    for (int value : values) collection->push_back(value);
    return collection;
}

Collection MakeRange(int count) {
    Collection collection(new VectorNotify<int>());
    // Filling the vector directly fires no ItemsAdded, unlike push_back, so the collection should
    // be filled this way only before a generator listens to it.
    collection->m_Vector.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) collection->m_Vector[static_cast<size_t>(i)] = i;
    return collection;
}

// What a generator announces and tells, as text lines in order.
struct Recorder {
    // The recorder disconnects from the generator here, so it must be destroyed first. Declaring
    // it after the generator in a test ensures that.
    ~Recorder() {
        if (generator) Connect(false);
    }

    void Listen(ItemGeneratorBase<int>& listened) {
        generator = &listened;
        Connect(true);
    }

    void Connect(bool on) {
        Toggle(on, generator->ItemsAdded, &Recorder::Added);
        Toggle(on, generator->ItemsRemoved, &Recorder::Removed);
        Toggle(on, generator->ItemsReplaced, &Recorder::Replaced);
        Toggle(on, generator->CollectionReset, &Recorder::Reset);
        Toggle(on, generator->SelectedIndexChanged, &Recorder::Selected);
        Toggle(on, generator->ItemCreated, &Recorder::Created);
        Toggle(on, generator->ItemDestroyed, &Recorder::Destroyed);
        Toggle(on, generator->HeadItemCreated, &Recorder::HeadCreated);
        Toggle(on, generator->TailItemCreated, &Recorder::TailCreated);
    }

    template <class E, class F>
    void Toggle(bool on, E& event, F function) {
        if (on)
            event.Connect(this, function);
        else
            event.Disconnect(this, function);
    }

    void Added(int index, int count) { Line("added " + std::to_string(index) + " " + std::to_string(count)); }
    void Removed(int index, int count) {
        Line("removed " + std::to_string(index) + " " + std::to_string(count));
    }
    void Replaced(int index, int count) {
        Line("replaced " + std::to_string(index) + " " + std::to_string(count));
    }
    void Reset() { Line("reset"); }
    void Selected(int from, int to) { Line("selected " + std::to_string(from) + " " + std::to_string(to)); }
    void Created(const int* data, IListItem* item) {
        Line("created " + (data ? std::to_string(*data) : std::string("null")));
        last = item;
    }
    void Destroyed(IListItem* item) {
        Line("destroyed");
        // These pointers serve only for comparison, since the items may be gone by then. Take does
        // not clear this list, so it counts over the whole test.
        destroyed.push_back(item);
    }
    void HeadCreated(IListItem*) { Line("head"); }
    void TailCreated(IListItem*) { Line("tail"); }

    void Line(const std::string& line) { lines.push_back(line); }
    // Joins the lines gathered since the last call and empties the list, so each expectation
    // covers only what happened in between. Tests also call it just to discard the events of their
    // preparation.
    std::string Take() {
        std::string all;
        for (const std::string& line : lines) all += (all.empty() ? "" : ", ") + line;
        lines.clear();
        return all;
    }

    std::vector<std::string> lines;
    std::vector<IListItem*> destroyed;
    IListItem* last = nullptr;
    ItemGeneratorBase<int>* generator = nullptr;
};

class ItemGenerators : public ListWorld {
protected:
    std::shared_ptr<Generator> Make(ICollection<int>* collection) {
        // The returned pointer finalises the generator before deleting it, which needs the host
        // alive; test locals end before TearDown, so it is.
        return Start(new Generator(collection, GetMovie(), kListLibrary, kItemCharacter));
    }
};

TEST_F(ItemGenerators, CountsHeadAndTailAndRealisesEachOnce) {
    Collection data = MakeCollection({10, 11, 12, 13, 14});
    auto generator = Make(data.get());
    EXPECT_EQ(generator->GetCount(), 5);
    generator->SetHeadItemComponent(GetMovie(), kListLibrary, kHeadCharacter);
    generator->SetTailItemComponent(GetMovie(), kListLibrary, kTailCharacter);
    // Five elements plus head and tail. The head is position 0, the elements are 1 to 5 and the
    // tail is 6, so position 2 below shows the second element, 11.
    EXPECT_EQ(generator->GetCount(), 7);

    Recorder events;
    events.Listen(*generator);
    bool created = false;
    IListItem* head = generator->RealizeItem(0, &created);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(created);
    EXPECT_NE(generator->RealizeItem(6, nullptr), nullptr);
    IListItem* item = generator->RealizeItem(2, &created);
    EXPECT_EQ(events.Take(), "head, tail, created 11");
    EXPECT_EQ(dynamic_cast<ComponentListItem*>(item)->GetCharacter()->GetName(), Bstrlib::BString(u"Item"));
    EXPECT_EQ(dynamic_cast<ComponentListItem*>(head)->GetCharacter()->GetName(), Bstrlib::BString(u"Head"));
    EXPECT_EQ(m_host->HostedCount(), 3u);

    // Realising again hands out the same item and says nothing.
    EXPECT_EQ(generator->RealizeItem(2, &created), item);
    EXPECT_FALSE(created);
    EXPECT_EQ(generator->GetItem(2), item);
    EXPECT_EQ(events.Take(), "");
    EXPECT_EQ(*generator->GetData(2), 11);

    // Outside the view: traced, nothing realised.
    AssertLog log;
    // With a count of 7 the last valid position is 6, so 7 and -1 test both edges.
    EXPECT_EQ(generator->RealizeItem(7, &created), nullptr);
    EXPECT_EQ(generator->RealizeItem(-1, nullptr), nullptr);
    EXPECT_TRUE(log.Contains(u"Index >= 0 && Index < GetCount()"));
    EXPECT_EQ(generator->GetRealizedCount(), 3);
}

TEST_F(ItemGenerators, ItemCreatedCarriesTheElement) {
    Collection data = MakeCollection({7, 8, 9});
    auto generator = Make(data.get());
    Recorder events;
    events.Listen(*generator);
    generator->RealizeItem(1, nullptr);
    EXPECT_EQ(events.Take(), "created 8");
}

TEST_F(ItemGenerators, DeferredVirtualisationWaitsForQuietAndRunsWithoutSpinning) {
    Collection data = MakeRange(40);
    auto generator = Make(data.get());
    Recorder events;
    events.Listen(*generator);
    generator->RealizeRange(0, 20);
    events.Take();

    // Virtualising only marks the positions here: both items stay realised until a clean-up pass
    // ends them.
    generator->VirtualizeItem(2);
    generator->VirtualizeItem(3);
    EXPECT_EQ(generator->GetRealizedCount(), 20);
    // The pass comes, finds the list moved too recently and waits for a
    // timer instead of coming straight back.
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_TRUE(generator->IsCleanupPending());
    EXPECT_EQ(events.Take(), "");

    // Realised again in between: kept.
    IListItem* three = generator->GetItem(3);
    EXPECT_EQ(generator->RealizeItem(3, nullptr), three);
    // Exactly 1000 is still not quiet enough. The pass runs once more than 1000 has gone by, which
    // the further step of 1 brings about.
    m_clock.Advance(1000);
    EXPECT_EQ(m_host->Turn(), 0);
    EXPECT_EQ(generator->GetRealizedCount(), 20);
    m_clock.Advance(1);
    EXPECT_EQ(m_host->Turn(), 1);
    // One line only, for position 2: realising 3 again took it out of the pending ones.
    EXPECT_EQ(events.Take(), "destroyed");
    EXPECT_EQ(generator->GetItem(2), nullptr);
    EXPECT_EQ(generator->GetItem(3), three);
    EXPECT_FALSE(generator->IsCleanupPending());

    // Ten pending wait for the quiet time; the eleventh forces one pass that
    // ends them all at once, lowest first.
    for (int i = 4; i < 14; ++i) generator->VirtualizeItem(i);
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(generator->GetPendingCleanupCount(), 10);
    IListItem* lowest = generator->GetItem(4);
    generator->VirtualizeItem(14);
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(generator->GetPendingCleanupCount(), 0);
    // One item from the first pass, position 2, and eleven from this one, positions 4 to 14. Index
    // 1 is therefore the first item this pass ended.
    ASSERT_EQ(events.destroyed.size(), 12u);
    EXPECT_EQ(events.destroyed[1], lowest);

    events.Take();
    // Eleven positions again pass the maximum of ten, so no clock step is needed. Only 15 to 19
    // are realised, because the range at the start ended at 19; what remains is 0, 1 and 3.
    for (int i = 15; i < 26; ++i) generator->VirtualizeItem(i);
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(generator->GetPendingCleanupCount(), 0);
    EXPECT_EQ(generator->GetRealizedCount(), 3);
}

TEST_F(ItemGenerators, ForcedCleanupEndsAtOnceAndCancelsThePass) {
    Collection data = MakeRange(10);
    auto generator = Make(data.get());
    Recorder events;
    events.Listen(*generator);
    generator->RealizeRange(0, 5);
    events.Take();
    generator->VirtualizeItem(1);
    generator->VirtualizeItem(2);
    EXPECT_TRUE(generator->IsCleanupPending());
    // Switching to immediate clean-up also ends what is already pending, without a turn of the
    // loop.
    generator->SetForceImmediateCleanup(true);
    EXPECT_EQ(events.Take(), "destroyed, destroyed");
    EXPECT_FALSE(generator->IsCleanupPending());
    // Moves the clock beyond the quiet time to show that no leftover timer or job acts on the two
    // positions again.
    m_clock.Advance(2000);
    m_host->Turn();
    EXPECT_EQ(events.Take(), "");
    generator->VirtualizeItem(3);
    EXPECT_EQ(events.Take(), "destroyed");
    // Of the five realised positions, 1, 2 and 3 have ended, which leaves 0 and 4.
    EXPECT_EQ(m_host->HostedCount(), 2u);
}

TEST_F(ItemGenerators, RecyclingReusesTheNewestItemWithNewData) {
    Collection data = MakeRange(20);
    auto generator = Make(data.get());
    generator->SetForceImmediateCleanup(true);
    Recorder events;
    events.Listen(*generator);
    generator->RealizeRange(0, 5);
    IListItem* three = generator->GetItem(3);

    generator->SetRecycleItems(true);
    generator->VirtualizeItem(4);
    generator->VirtualizeItem(3);
    EXPECT_EQ(generator->GetRecycledCount(), 2);
    events.Take();
    // Recycled items come back last in, first out: 4 was given up before 3, so the item of 3 is
    // taken. ItemCreated still fires for a reused item, because it now carries the new element 9.
    EXPECT_EQ(generator->RealizeItem(9, nullptr), three);
    EXPECT_EQ(events.Take(), "created 9");

    // Turning recycling off deletes what was kept; new items are made.
    generator->SetRecycleItems(false);
    EXPECT_EQ(generator->GetRecycledCount(), 0);
    // With recycling off and immediate clean-up still on, this item is not kept, so the recycled
    // count stays 0 below.
    generator->VirtualizeItem(9);
    IListItem* fresh = generator->RealizeItem(10, nullptr);
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(generator->GetRecycledCount(), 0);
}

TEST_F(ItemGenerators, ScrollingAHundredThousandKeepsOnlyTheWindow) {
    Collection data = MakeRange(100000);
    auto generator = Make(data.get());
    generator->SetRecycleItems(true);
    constexpr int kWindow = 12;
    generator->RealizeRange(0, kWindow);
    // Each step gives up one window and realises the next. The condition keeps the highest
    // position, first + 23, below 100000: the last step starts at 99972 and realises 99984 to
    // 99995.
    for (int first = 0; first + 2 * kWindow <= 100000; first += kWindow) {
        // The end position is included: the first step gives up 0 to 11. These twelve exceed the
        // maximum of ten pending, so the pass in Turn ends them although the clock never moves.
        generator->VirtualizeItemsUpTo(first + kWindow - 1);
        generator->RealizeRange(first + kWindow, kWindow);
        m_host->Turn();
    }
    EXPECT_EQ(generator->GetRealizedCount(), kWindow);
    EXPECT_EQ(generator->GetPendingCleanupCount(), 0);
    // The store of recycled items must stay bounded as well, or memory would grow with the
    // distance scrolled instead of the window size.
    EXPECT_LE(generator->GetRecycledCount(), 2 * kWindow);
    EXPECT_EQ(m_host->HostedCount(), static_cast<size_t>(generator->GetRealizedCount()));
}

TEST_F(ItemGenerators, SelectIndexTable) {
    Collection data = MakeRange(5);
    auto generator = Make(data.get());
    Recorder events;
    events.Listen(*generator);
    IListItem* two = generator->RealizeItem(2, nullptr);
    events.Take();

    struct Row {
        int index;
        const char* expected;
        int selected;
    };
    // The rows run in order on one generator, each starting from the selection the row before
    // left. Selecting the same position again is silent, and -2 and 5 lie outside the five
    // elements and change nothing, while -1 is valid and clears the selection.
    const Row rows[] = {
        {2, "selected -1 2", 2},   {2, "", 2},   {-2, "", 2}, {5, "", 2}, {4, "selected 2 4", 4},
        {-1, "selected 4 -1", -1}, {-1, "", -1},
    };
    for (const Row& row : rows) {
        generator->SelectIndex(row.index);
        EXPECT_EQ(events.Take(), row.expected) << row.index;
        EXPECT_EQ(generator->GetSelectedIndex(), row.selected) << row.index;
    }
    // The item of position 2 was realised throughout, so its mark must have been taken back when
    // the selection moved to 4.
    EXPECT_FALSE(two->GetSelected());

    // An unrealised position is marked when it is realised.
    generator->SelectIndex(4);
    IListItem* four = generator->RealizeItem(4, nullptr);
    EXPECT_TRUE(four->GetSelected());
    generator->SelectIndex(2);
    EXPECT_FALSE(four->GetSelected());
    EXPECT_TRUE(two->GetSelected());

    // Reset: the selection ends first, then every item is destroyed.
    events.Take();
    // Listeners see the old selection end while its item still exists. The two destroyed items are
    // those of positions 2 and 4.
    generator->Reset();
    EXPECT_EQ(events.Take(), "selected 2 -1, destroyed, destroyed");
    EXPECT_EQ(m_host->HostedCount(), 0u);
}

TEST_F(ItemGenerators, ObjectsInsideItemsFindTheirPosition) {
    Collection data = MakeRange(5);
    auto generator = Make(data.get());
    IListItem* item = generator->RealizeItem(3, nullptr);
    auto* component = dynamic_cast<ComponentListItem*>(item);
    // The fixture nests "text" inside "label" inside the item's clip, so the lookups below have to
    // climb more than one parent to reach the item.
    Node* label = component->GetComponentClip()->GetChildNodes().front();
    Node* text = label->GetChildren()->front();
    EXPECT_EQ(generator->GetIndexForItem(text), 3);
    EXPECT_EQ(generator->GetChildNodeFromObject(text), item);
    EXPECT_EQ(*generator->GetDataForItem(label), 3);
    EXPECT_TRUE(generator->SelectObject(text));
    EXPECT_EQ(generator->GetSelectedIndex(), 3);
    EXPECT_TRUE(item->GetSelected());
    // A node outside the items is reported in two ways: the index lookup throws, because it has no
    // position to return, while the item lookup answers null.
    EXPECT_THROW(generator->GetIndexForItem(GetContainer()), std::out_of_range);
    EXPECT_EQ(generator->GetChildNodeFromObject(GetContainer()), nullptr);
    // Selecting null counts as success and clears the selection.
    EXPECT_TRUE(generator->SelectObject(nullptr));
    EXPECT_EQ(generator->GetSelectedIndex(), -1);
}

TEST_F(ItemGenerators, UnmatchedEnableHintDrivesTheCountNegative) {
    Collection data = MakeRange(20);
    auto generator = Make(data.get());
    generator->RealizeRange(0, 15);
    AssertLog log;
    generator->HintEnableVirtualization();
    EXPECT_TRUE(log.Contains(u"m_HintDelayVirtualization > 0"));
    // While the count is not 0 a pass is posted only past the maximum.
    for (int i = 0; i < 10; ++i) generator->VirtualizeItem(i);
    EXPECT_FALSE(generator->IsCleanupPending());
    // The eleventh pending position, 0 to 10, passes the maximum of ten and is the first to post a
    // pass.
    generator->VirtualizeItem(10);
    EXPECT_TRUE(generator->IsCleanupPending());
    generator->HintDelayVirtualization();
    generator->HintDelayVirtualization();
    // Delay hints given after the pass was posted do not hold it back: it ends all eleven
    // positions without a clock step.
    m_host->Turn();
    EXPECT_EQ(generator->GetPendingCleanupCount(), 0);
}

// The binding to the collection: each change shifts realised records,
// pending positions and the selection, and is announced in view positions.
TEST_F(ItemGenerators, CollectionChangesTable) {
    struct Row {
        const char* name;
        bool head;
        int selected;
        std::function<void(VectorNotify<int>&)> change;
        const char* announced;
        std::vector<int> realized;  // the elements of realised positions 0.. in order
        int selectedAfter;
    };
    // Announced positions include the head, so an insert at collection index 0 reads "added 1 1"
    // when there is one. A removal destroys the realised item first, then announces the removal,
    // then moves the selection. The selection is a position: removing the selected element 1
    // leaves 1 selected, now on the next element, without an event. Only when no element is left
    // there, as at 9 after the last one goes, does it become -1.
    const Row rows[] = {
        {"insert front",
         false,
         3,
         [](VectorNotify<int>& c) { c.insert(0, 100); },
         "added 0 1, selected 3 4",
         {0, 1, 2, 3, 4},
         4},
        {"insert front with head",
         true,
         3,
         [](VectorNotify<int>& c) { c.insert(0, 100); },
         "added 1 1, selected 3 4",
         {0, 1, 2, 3},
         4},
        {"remove middle",
         false,
         2,
         [](VectorNotify<int>& c) { c.remove(1); },
         "destroyed, removed 1 1, selected 2 1",
         {0, 2, 3, 4},
         1},
        {"remove selected",
         false,
         1,
         [](VectorNotify<int>& c) { c.remove(1); },
         "destroyed, removed 1 1",
         {0, 2, 3, 4},
         1},
        {"remove above",
         false,
         4,
         [](VectorNotify<int>& c) { c.remove(1); },
         "destroyed, removed 1 1, selected 4 3",
         {0, 2, 3, 4},
         3},
        {"remove last selected",
         false,
         9,
         [](VectorNotify<int>& c) { c.pop_back(); },
         "removed 9 1, selected 9 -1",
         {0, 1, 2, 3, 4},
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Collection data = MakeRange(10);
        auto generator = Make(data.get());
        if (row.head) generator->SetHeadItemComponent(GetMovie(), kListLibrary, kHeadCharacter);
        // With a head this range covers the head and four elements, which is why that row expects
        // one element fewer.
        generator->RealizeRange(0, 5);
        generator->SelectIndex(row.selected);
        Recorder events;
        events.Listen(*generator);
        row.change(*data);
        EXPECT_EQ(events.Take(), row.announced);
        std::vector<int> realized;
        for (int index = 0; index < generator->GetCount(); ++index) {
            // Positions without an item are skipped, so an element inserted by the change is
            // absent from the list: the existing items move, and nothing is realised for the
            // newcomer.
            if (!generator->GetItem(index)) continue;
            if (row.head && index == 0) continue;
            realized.push_back(*generator->GetData(index) % 100);
        }
        EXPECT_EQ(realized, row.realized);
        EXPECT_EQ(generator->GetSelectedIndex(), row.selectedAfter);
        // Checked after every change, so that no item node stays in the container without its
        // record.
        EXPECT_EQ(m_host->HostedCount(), static_cast<size_t>(generator->GetRealizedCount()));
    }
}

TEST_F(ItemGenerators, PendingPositionsFollowTheCollection) {
    Collection data = MakeRange(10);
    auto generator = Make(data.get());
    Recorder events;
    events.Listen(*generator);
    generator->RealizeRange(0, 8);
    generator->VirtualizeItem(2);
    generator->VirtualizeItem(6);
    events.Take();
    data->remove(2);  // the pending 2 goes with its element; 6 becomes 5
    EXPECT_EQ(events.Take(), "destroyed, removed 2 1");
    // The item of element 6, still pending, found at its new position after the removal.
    IListItem* five = generator->GetItem(5);
    EXPECT_EQ(generator->GetPendingCleanupCount(), 1);
    data->insert(0, 50);  // 5 becomes 6
    // The insert moved the pending position back to 6. Had it stayed 5, this pass would have ended
    // the item of a neighbouring element.
    m_clock.Advance(1001);
    m_host->Turn();
    EXPECT_EQ(events.destroyed.back(), five);
    EXPECT_EQ(generator->GetItem(6), nullptr);
}

TEST_F(ItemGenerators, RebindingAndResetReannounceEverything) {
    Collection data = MakeRange(4);
    auto generator = Make(data.get());
    generator->SetHeadItemComponent(GetMovie(), kListLibrary, kHeadCharacter);
    generator->RealizeRange(0, 3);
    Recorder events;
    events.Listen(*generator);

    // Binding the collection that is already bound does nothing, so realised items survive it.
    generator->SetCollection(data.get());
    EXPECT_EQ(events.Take(), "");

    Collection three = MakeRange(3);
    generator->SetCollection(three.get());
    // Three items were realised, but only those of the two elements are announced as destroyed.
    // The new contents start at view position 1, behind the head.
    EXPECT_EQ(events.Take(), "destroyed, destroyed, reset, added 1 3");
    EXPECT_EQ(generator->GetCount(), 4);

    generator->RealizeRange(1, 2);
    events.Take();
    generator->SetCollection(nullptr);
    EXPECT_EQ(events.Take(), "destroyed, destroyed, reset");
    // The head still counts without a collection, though no item node is hosted any more.
    EXPECT_EQ(generator->GetCount(), 1);
    EXPECT_EQ(m_host->HostedCount(), 0u);

    generator->SetCollection(data.get());
    events.Take();
    // Fired by hand because VectorNotify has no method that raises this event. No item is realised
    // at this point, so no destroyed line comes first.
    data->CollectionReset.Fire();
    EXPECT_EQ(events.Take(), "reset, added 1 4");

    generator->RealizeItem(2, nullptr);
    events.Take();
    // Collection index 1 is view position 2 because of the head. The realised item is destroyed
    // rather than given the new data.
    data->ItemsReplaced.Fire(1, 1);
    EXPECT_EQ(events.Take(), "destroyed, replaced 2 1");
}

TEST_F(ItemGenerators, SortedAndGroupedViews) {
    Collection data = MakeCollection({5, 1, 3});
    auto generator = Make(nullptr);
    Recorder events;
    events.Listen(*generator);
    generator->SetSortFunction([](const int* a, const int* b) { return *a - *b; });
    events.Take();
    generator->SetCollection(data.get());
    // With a sort function the elements enter one by one, each at its sorted place at that moment:
    // 5 at 0, then 1 before it at 0, then 3 between them at 1.
    EXPECT_EQ(events.Take(), "reset, added 0 1, added 0 1, added 1 1");
    const auto shown = [&] {
        std::vector<int> values;
        // Data is read by view position without realising items, so no created lines mix with the
        // events checked next.
        for (int i = 0; i < generator->GetCount(); ++i) values.push_back(*generator->GetData(i));
        return values;
    };
    EXPECT_EQ(shown(), (std::vector<int>{1, 3, 5}));
    data->push_back(2);
    EXPECT_EQ(events.Take(), "added 1 1");
    EXPECT_EQ(shown(), (std::vector<int>{1, 2, 3, 5}));
    // The collection now holds 5, 1, 3, 2. Removing its index 0 takes out the 5, which the sorted
    // view shows last, at position 3.
    data->remove(0);
    EXPECT_EQ(events.Take(), "removed 3 1");
    AssertLog log;
    // In a sorted view a replacement is expected to leave a traced assertion and announce nothing.
    data->ItemsReplaced.Fire(0, 1);
    EXPECT_EQ(events.Take(), "");
    EXPECT_TRUE(log.Contains(u"false"));

    Collection numbers = MakeCollection({1, 2, 3, 4});
    generator->SetCollection(numbers.get());
    // A result of 0 puts two elements into the same group, here numbers of equal parity. The sort
    // function set earlier is still in force.
    generator->SetGroupFunction([](const int* a, const int* b) { return (*a - *b) % 2; });
    // The first half comes from binding the new collection, the second from setting the group
    // function, which rebuilds the view. There 1 enters at 0 and 2 at 1, then 3 joins the group of
    // 1 at position 1 and pushes 2 back, and 4 follows 2 at 3.
    EXPECT_EQ(events.Take(),
              "reset, added 0 1, added 1 1, added 2 1, added 3 1, "
              "reset, added 0 1, added 1 1, added 1 1, added 3 1");
    EXPECT_EQ(shown(), (std::vector<int>{1, 3, 2, 4}));

    generator->SetGroupFunction(nullptr);
    generator->SetSortFunction(nullptr);
    events.Take();
    // Setting null again still rebuilds the view. With neither function set, the collection's own
    // order applies and all four elements are announced as one range.
    generator->SetSortFunction(nullptr);
    EXPECT_EQ(events.Take(), "reset, added 0 4");
    EXPECT_EQ(shown(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ItemGenerators, FinalizingWithAQueuedPassCancelsIt) {
    Collection data = MakeRange(30);
    auto generator = Make(data.get());
    generator->RealizeRange(0, 12);
    // Eleven pending positions are enough to have a pass queued for the next turn.
    for (int i = 0; i < 11; ++i) generator->VirtualizeItem(i);
    EXPECT_TRUE(generator->IsCleanupPending());
    // Runs the deleter, which finalises and then deletes the generator while the job is still in
    // the dispatcher's queue. The job must not reach the deleted generator when the queue is next
    // run.
    generator.reset();
    EXPECT_EQ(m_host->Turn(), 1);  // the cancelled job is dropped unrun
    EXPECT_EQ(m_host->HostedCount(), 0u);
}

}  // namespace
