/*
 * Drives a sequential generator over small collections and checks the entries it keeps realised,
 * both items and group headers. SetStartIndex opens a window at one entry; MoveNextTail and
 * MovePreviousHead grow it, while MoveNextHead and MovePreviousTail shrink it. Shrinking only
 * releases entries, which stay realised outside the window until a clean-up pass trims them. The
 * pass runs from the host's Turn and depends on the clock the tests advance, unless clean-up is
 * forced.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <initializer_list>
#include <string>

#include "nuvex/ListSequentialGenerator.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Collection = boost::intrusive_ptr<VectorNotify<int>>;
using Generator = SequentialLibraryGenerator<int>;

// Elements name their group by their tens: 10 and 11 are group A, 20 B.
Collection MakeCollection(std::initializer_list<int> values) {
    Collection collection(new VectorNotify<int>());
    for (int value : values) collection->push_back(value);
    return collection;
}

class SequentialGenerators : public ListWorld {
protected:
    std::shared_ptr<Generator> Make(ICollection<int>* collection, bool headers) {
        auto generator = Start(new Generator(collection, GetMovie(), kListLibrary, kItemCharacter));
        if (headers) {
            generator->SetHeaderComponent(GetMovie(), kListLibrary, Bstrlib::BString(u"Header"));
            // True where a new group starts: 11 and 20 give 1 and 2, so a header goes between
            // them, while 10 and 11 both give 1.
            generator->SetNativeGroupFunction([](const int& a, const int& b) { return a / 10 != b / 10; });
        }
        generator->ItemCreated.Connect(this, &SequentialGenerators::Created);
        generator->ItemDestroyed.Connect(this, &SequentialGenerators::Destroyed);
        return generator;
    }

    // The entries as "H<index>" for headers and "<index>" for items.
    static std::string Entries(Generator& generator) {
        std::string text;
        // Released entries outside the window are listed too; the head and tail indices say which
        // part of the text is the window.
        for (int i = 0; i < generator.GetRealizedItemCount(); ++i) {
            if (!text.empty()) text += " ";
            if (generator.IsRealizedItemAHeader(i)) text += "H";
            // A header reports the index of the first element of its group, so 10, 11, 20 read as
            // "H0 0 1 H2 2".
            text += std::to_string(generator.RealizedIndexToCollectionIndex(i));
        }
        return text;
    }

    // Grows the window to the last element and realises every entry.
    static void GrowToEnd(Generator& generator) {
        while (generator.MoveNextTail()) {
        }
        for (int i = 0; i < generator.GetRealizedItemCount(); ++i) generator.GetItem(i);
    }

    void Created(const int*, IListItem*) { ++m_created; }
    void Destroyed(IListItem*) { ++m_destroyed; }

    int m_created = 0;
    int m_destroyed = 0;
};

TEST_F(SequentialGenerators, HeadersStandWhereTheGroupChanges) {
    Collection data = MakeCollection({10, 11, 20, 21, 22});
    auto generator = Make(data.get(), true);
    generator->SetStartIndex(0);
    // Element 0 starts a group, so the window opens on its header alone and the element itself
    // comes with the next move of the tail.
    EXPECT_EQ(Entries(*generator), "H0");
    EXPECT_TRUE(generator->MoveNextTail());
    EXPECT_FALSE(generator->MovePreviousHead());
    GrowToEnd(*generator);
    EXPECT_EQ(Entries(*generator), "H0 0 1 H2 2 3 4");
    EXPECT_FALSE(generator->CanMoveNextTail());
    // Entry 3 is the header H2, and its data is the first element of its group.
    EXPECT_EQ(*generator->GetDataByRealizedIndex(3), 20);
    // Headers are hosted but do not fire ItemCreated: five items and two headers make the seven
    // hosted.
    EXPECT_EQ(m_created, 5);
    EXPECT_EQ(m_host->HostedCount(), 7u);

    // Starting inside a group and growing backwards finds the same headers.
    generator->SetStartIndex(3);
    while (generator->MovePreviousHead()) {
    }
    // Only the head moved, so the window still ends at element 3 and element 4 is absent.
    EXPECT_EQ(Entries(*generator), "H0 0 1 H2 2 3");
}

TEST_F(SequentialGenerators, RemovalMergesHeaders) {
    Collection data = MakeCollection({10, 20, 11});
    auto generator = Make(data.get(), true);
    generator->SetStartIndex(0);
    GrowToEnd(*generator);
    // Groups come from comparing neighbours, so 11 gets a header of its own although 10 belongs to
    // the same tens.
    EXPECT_EQ(Entries(*generator), "H0 0 H1 1 H2 2");
    // Without the 20, 10 and 11 are neighbours in one group, so H1 and H2 both go along with the
    // element and six entries become three.
    data->remove(1);
    EXPECT_EQ(Entries(*generator), "H0 0 1");
    EXPECT_EQ(generator->GetHeadIndex(), 0);
    EXPECT_EQ(generator->GetTailIndex(), 2);
    EXPECT_EQ(m_host->HostedCount(), 3u);

    // An insertion that starts a group again brings a header back.
    data->insert(1, 21);
    // 21 differs from both neighbours, so it needs a header and so does the 11 after it; the tail
    // index goes from 2 to 5.
    EXPECT_EQ(Entries(*generator), "H0 0 H1 1 H2 2");
    EXPECT_EQ(generator->GetTailIndex(), 5);
}

TEST_F(SequentialGenerators, TheWindowNeverEmptiesAndReleasedEntriesComeBack) {
    Collection data = MakeCollection({1, 2, 3, 4, 5, 6});
    auto generator = Make(data.get(), false);
    AssertLog log;
    Collection empty = MakeCollection({});
    generator->SetCollection(empty.get());
    // No start index is valid in an empty collection: the assert is logged, the window stays empty
    // and cannot grow.
    generator->SetStartIndex(0);
    EXPECT_TRUE(log.Contains(u"Index >= 0 && Index < GetCount()"));
    EXPECT_EQ(generator->GetRealizedItemCount(), 0);
    EXPECT_FALSE(generator->MoveNextTail());

    generator->SetCollection(data.get());
    generator->SetStartIndex(2);
    IListItem* first = generator->GetItem(0);
    // With a single entry in the window, neither end may move past the other.
    EXPECT_FALSE(generator->MoveNextHead());
    EXPECT_FALSE(generator->MovePreviousTail());
    ASSERT_TRUE(generator->MoveNextTail());
    generator->GetItem(1);
    EXPECT_TRUE(generator->MoveNextHead());
    EXPECT_FALSE(generator->MoveNextHead());
    // The entry has left the window but is still realised, which is what lets the next step get it
    // back.
    EXPECT_TRUE(generator->IsEntryReleased(0));

    const int created = m_created;
    EXPECT_TRUE(generator->MovePreviousHead());
    // Growing over a released entry takes up the same item again, so nothing new is created.
    EXPECT_EQ(generator->GetItem(0), first);
    EXPECT_EQ(m_created, created);
    EXPECT_FALSE(generator->IsEntryReleased(0));
}

TEST_F(SequentialGenerators, TheIdlePassTrimsReleasedEntriesOnceQuiet) {
    Collection data = MakeCollection({1, 2, 3, 4, 5, 6, 7, 8});
    auto generator = Make(data.get(), false);
    generator->SetStartIndex(0);
    GrowToEnd(*generator);
    // Releases elements 0, 1 and 2 at the head and then 7 at the tail, which leaves 3 to 6 in the
    // window.
    for (int i = 0; i < 3; ++i) generator->MoveNextHead();
    generator->MovePreviousTail();
    EXPECT_TRUE(generator->IsCleanupPending());

    // Too early: the pass waits for a timer, the dispatcher is idle.
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(generator->GetRealizedItemCount(), 8);
    m_clock.Advance(1000);
    // The wait has to be exceeded, not just reached: at 1000 nothing runs, one step later the pass
    // does.
    EXPECT_EQ(m_host->Turn(), 0);
    m_clock.Advance(1);
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(generator->GetRealizedItemCount(), 4);
    EXPECT_EQ(generator->GetHeadIndex(), 0);
    EXPECT_EQ(generator->GetTailIndex(), 3);
    // The three entries before the window are gone, so element 3 is now entry 0 and the head index
    // drops from 3 to 0.
    EXPECT_EQ(generator->RealizedIndexToCollectionIndex(0), 3);
    EXPECT_EQ(m_destroyed, 4);
    EXPECT_EQ(m_host->HostedCount(), 4u);
    EXPECT_FALSE(generator->IsCleanupPending());

    // Forced clean-up trims at once.
    generator->SetForceImmediateCleanup(true);
    generator->MoveNextHead();
    // Element 3 goes within the call itself, without a turn of the host.
    EXPECT_EQ(m_destroyed, 5);
    EXPECT_EQ(generator->GetRealizedItemCount(), 3);
}

TEST_F(SequentialGenerators, WhileTheListMovesOnlyEntriesBeyondTheToleratedNumberGo) {
    Collection data = MakeCollection({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    auto generator = Make(data.get(), false);
    generator->SetMaximumItemsPendingCleanup(2);
    generator->SetStartIndex(0);
    GrowToEnd(*generator);
    generator->MoveNextHead();
    generator->MoveNextHead();

    // As many as tolerated: they wait for the list to be quiet.
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(generator->GetRealizedItemCount(), 12);

    // More: the pass comes at once and trims the farthest, first at the end
    // that holds more, down to the tolerated number.
    for (int i = 0; i < 3; ++i) generator->MoveNextHead();
    // Five entries are now released at the head, 0 to 4, and one at the tail, 11. That is four
    // more than the two tolerated, so 0, 1, 2 and 3 go, and 4 and 11 stay, one at each end.
    generator->MovePreviousTail();
    EXPECT_EQ(m_host->Turn(), 1);
    EXPECT_EQ(Entries(*generator), "4 5 6 7 8 9 10 11");
    // The window is still 5 to 10; the released 4 stands before it as entry 0 and the released 11
    // after it as entry 7.
    EXPECT_EQ(generator->GetHeadIndex(), 1);
    EXPECT_EQ(generator->GetTailIndex(), 6);
    EXPECT_EQ(m_destroyed, 4);
    EXPECT_EQ(m_host->HostedCount(), 8u);

    // The nearest ones are still there for a scroll back.
    const int created = m_created;
    IListItem* kept = generator->GetItem(0);
    EXPECT_TRUE(generator->MovePreviousHead());
    EXPECT_EQ(generator->GetItem(0), kept);
    EXPECT_EQ(m_created, created);

    // Once quiet, the rest go as before.
    m_clock.Advance(1001);
    EXPECT_GE(m_host->Turn(), 1);
    // Element 4 is back in the window, so 11 was the last one released and the only one left to
    // trim.
    EXPECT_EQ(Entries(*generator), "4 5 6 7 8 9 10");
    EXPECT_FALSE(generator->IsCleanupPending());
}

TEST_F(SequentialGenerators, InsertionsInsideAndBeforeTheWindow) {
    Collection data = MakeCollection({0, 1, 2, 3, 4, 5, 6, 7});
    auto generator = Make(data.get(), false);
    generator->SetStartIndex(2);
    for (int i = 0; i < 3; ++i) generator->MoveNextTail();
    EXPECT_EQ(Entries(*generator), "2 3 4 5");
    // An insertion inside the window widens it: the old elements 4 and 5 become 5 and 6 and stay
    // in.
    data->insert(4, 40);
    EXPECT_EQ(Entries(*generator), "2 3 4 5 6");
    EXPECT_EQ(generator->GetTailIndex(), 4);
    // An insertion before the window only shifts the collection indices by one; the window keeps
    // its entries and its place.
    data->insert(0, 100);
    EXPECT_EQ(Entries(*generator), "3 4 5 6 7");
    EXPECT_EQ(generator->GetHeadIndex(), 0);
    EXPECT_EQ(generator->GetTailIndex(), 4);

    // A replacement empties the window; the layout starts again.
    data->ItemsReplaced.Fire(4, 1);
    EXPECT_EQ(generator->GetRealizedItemCount(), 0);
}

TEST_F(SequentialGenerators, SelectionAndRecycling) {
    Collection data = MakeCollection({10, 11, 20});
    auto generator = Make(data.get(), true);
    generator->SetStartIndex(0);
    GrowToEnd(*generator);
    IListItem* header = generator->GetItem(0);
    // Entry 0 is the header H0, so headers can be selected like items.
    generator->SelectRealizedIndex(0);
    EXPECT_TRUE(header->GetSelected());
    // -2 is ignored and the selection stays, whereas -1 below clears it.
    generator->SelectRealizedIndex(-2);
    EXPECT_EQ(generator->GetSelectedIndex(), 0);
    generator->SelectRealizedIndex(-1);
    EXPECT_FALSE(header->GetSelected());

    // A node from inside the item's clip, to show that the lookup finds the entry around it; entry
    // 1 is element 0, after its header.
    Node* inner =
        dynamic_cast<ComponentListItem*>(generator->GetItem(1))->GetComponentClip()->GetChildNodes().front();
    EXPECT_EQ(generator->GetRealizedIndexForItem(inner), 1);
    EXPECT_TRUE(generator->SelectObject(inner));
    EXPECT_EQ(generator->GetSelectedIndex(), 1);
    EXPECT_EQ(generator->GetRealizedIndexForItem(GetContainer()), -1);

    generator->SetRecycleItems(true);
    generator->SetForceImmediateCleanup(true);
    // The two moves drop element 2 and then its header H2. Only the item fires ItemDestroyed, so
    // the count is 1.
    generator->MovePreviousTail();
    generator->MovePreviousTail();
    EXPECT_EQ(m_destroyed, 1);
    generator->SetRecycleItems(false);
    generator->ReleaseRealizedItems();
    EXPECT_EQ(m_host->HostedCount(), 0u);
}

TEST_F(SequentialGenerators, DroppingAGeneratorRightAfterAScrollCancelsItsPass) {
    Collection data = MakeCollection({1, 2, 3, 4});
    auto generator = Make(data.get(), false);
    generator->SetStartIndex(0);
    GrowToEnd(*generator);
    generator->MoveNextHead();
    ASSERT_TRUE(generator->IsCleanupPending());
    // The generator goes while its pass is pending; the clock then moves well past the wait, so a
    // pass left behind would come due in the next turn.
    generator.reset();
    m_clock.Advance(2000);
    m_host->Turn();
    EXPECT_EQ(m_host->HostedCount(), 0u);

    // Deleted without being finalised, with its timer waiting.
    auto* dropped = new Generator(data.get(), GetMovie(), kListLibrary, kItemCharacter);
    // This generator does not go through Start, so the test initialises it, releases its entries
    // and deletes it by itself.
    dropped->Initialize(m_host.get(), GetMovie()->GetPlatform(), GetMovie()->GetLibrary());
    dropped->SetStartIndex(0);
    dropped->MoveNextTail();
    dropped->MoveNextHead();
    EXPECT_EQ(m_host->Turn(), 1);
    dropped->ReleaseRealizedItems();
    delete dropped;
    m_clock.Advance(2000);
    // Nothing may run here: a timer that outlived the generator would call into a deleted object.
    EXPECT_EQ(m_host->Turn(), 0);
}

}  // namespace
