/*
 * Runs SequentialLayout one pass at a time against a host, checking realised rows, node positions
 * and scroll offsets with exact float comparison. Build creates the collection, generator and
 * layout in that order. The layout then advances through Update, by single passes or by Settle
 * until no pass is wanted. The layout and generator take raw pointers, so a layout is finalised
 * before the generator it was given is replaced or released. Row arithmetic rests on a row height
 * of 40 and a viewport height of 300.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <limits>
#include <memory>

#include "corvane/fixed.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/ListSequentialLayout.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Collection = boost::intrusive_ptr<VectorNotify<int>>;
using Generator = SequentialLibraryGenerator<int>;

constexpr float kRow = 40.0f;
constexpr float kViewport = 300.0f;

// A column of rows 40 high in a viewport 480 x 300.
class SequentialLayouts : public ListWorld {
protected:
    // May be called repeatedly within one test, as the case loops do. Each call replaces
    // collection, generator and layout, so property values set for one case do not reach the next.
    // The previous layout must be finalised first, because the old generator is released here
    // while that layout object still exists.
    void Build(int count) {
        m_data.reset(new VectorNotify<int>());
        for (int i = 0; i < count; ++i) m_data->push_back(i);
        m_generator = Start(new Generator(m_data.get(), GetMovie(), kListLibrary, kItemCharacter));
        m_host->SetViewport(Vector3F(480.0f, kViewport, 0.0f));
        m_layout = std::make_unique<SequentialLayout>();
        // The width is left at 0, which makes a row take the viewport's width; the first test
        // reads back 480 for it.
        m_layout->SetItemSize(Vector3F(0.0f, kRow, 0.0f));
        m_layout->Initialize(m_generator.get(), m_host.get());
    }

    void TearDown() override {
        // Tests that finalise the layout themselves arrive here uninitialised, and a second
        // Finalize would trace an assertion, hence the check. The resets below run from user to
        // used: layout, generator, collection.
        if (m_layout && m_layout->IsInitialized()) m_layout->Finalize();
        m_layout.reset();
        m_generator.reset();
        m_data.reset();
        ListWorld::TearDown();
    }

    float Offset() { return m_layout->GetScrollOffset().y; }

    // Runs passes until the layout stops asking for one; the passes run.
    int Settle(int limit = 1000) {
        // The first Update is not counted, so a layout already at rest after it returns 0. The
        // limit stops a layout that never settles from hanging the test. A return value equal to
        // the limit therefore means it did not come to rest, which is why callers expect less than
        // the limit.
        int passes = 0;
        m_layout->Update();
        while (m_layout->NeedsLayout() && passes < limit) {
            m_layout->Update();
            ++passes;
        }
        return passes;
    }

    // The local y at which the node of the realised entry stands.
    float NodeY(int position) {
        // Node y falls going down the list while scroll offsets grow, so a node stands at offset
        // minus row top. Unscrolled, row 3 is at 0 - 120 = -120.
        return corvane::FixedToFloat(m_generator->GetItem(position)->GetPosition().Get().GetY());
    }

    Collection m_data;
    std::shared_ptr<Generator> m_generator;
    std::unique_ptr<SequentialLayout> m_layout;
};

TEST_F(SequentialLayouts, RealisesOnlyTheRowsCoveringTheViewport) {
    Build(10000);
    m_layout->Update();
    // 300 / 40 is 7.5, so eight rows are needed, and the extent is their whole height, 8 * 40 =
    // 320, not the viewport's.
    EXPECT_EQ(m_generator->GetRealizedItemCount(), 8);
    EXPECT_EQ(m_layout->GetExtent(), 320.0f);
    const Vector3F size = m_generator->GetRealizedItemSize(0, Vector3F(), Vector3F(), Vector3F());
    EXPECT_EQ(size.x, 480.0f);
    EXPECT_EQ(size.y, kRow);
    EXPECT_EQ(NodeY(0), 0.0f);
    EXPECT_EQ(NodeY(3), -120.0f);

    // Scrolled by 1000 the window moves: rows 24 .. 32 touch 1000 .. 1300 (a
    // row whose edge meets the viewport's stays), and idle clean-up ends the
    // rows that left.
    m_layout->ApplyScrollDelta(Vector3F(0.0f, 1000.0f, 0.0f));
    m_layout->Update();
    const int head = m_generator->GetHeadIndex();
    EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(head), 24);
    EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(m_generator->GetTailIndex()), 32);
    // The head offset is the top of row 24 in the content, 24 * 40 = 960. With the list scrolled
    // to 1000 its node stands at 1000 - 960 = 40, just above the viewport, and row 26 at 1000 -
    // 1040 = -40.
    EXPECT_EQ(m_layout->GetHeadOffset(), 960.0f);
    EXPECT_EQ(NodeY(head), 40.0f);
    EXPECT_EQ(NodeY(head + 2), -40.0f);
    // The clock has to move between two turns of the host before the rows that left are gone. The
    // bound of 10 is one more than the nine rows 24 to 32.
    m_host->Turn();
    m_clock.Advance(5000);
    m_host->Turn();
    EXPECT_LE(m_host->HostedCount(), 10u);

    // Clean-up renumbers the realised positions.
    const int trimmed = m_generator->GetHeadIndex();
    EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(trimmed), 24);
    // A point is turned into a content position by subtracting its y from the offset: 1000 + 45 =
    // 1045 falls in row 26, two after the head, and 1000 - 30 = 970 in row 24.
    EXPECT_EQ(m_layout->GetRealizedIndexAtPoint(Vector3F(10.0f, -45.0f, 0.0f)), trimmed + 2);
    EXPECT_EQ(m_layout->GetRealizedIndexAtPoint(Vector3F(10.0f, 30.0f, 0.0f)), trimmed);
    m_layout->ResetScrolling();
    m_layout->Update();
    // Back at offset 0, a y of 10 lies above the first row and hits nothing. A y of -319 is below
    // the viewport but still inside the realised extent of 320, so it finds row 7.
    EXPECT_EQ(m_layout->GetRealizedIndexAtPoint(Vector3F(10.0f, 10.0f, 0.0f)), -1);
    EXPECT_EQ(m_layout->GetRealizedIndexAtPoint(Vector3F(10.0f, -319.0f, 0.0f)), 7);
}

TEST_F(SequentialLayouts, MomentumDecaysByTheDragAndStopsBelowTheThreshold) {
    Build(10000);
    m_layout->SetScrollOffset(Vector3F(0.0f, 1000.0f, 0.0f));
    m_layout->Update();
    m_layout->ApplyMomentum(Vector3F(0.0f, 10.0f, 0.0f));
    EXPECT_TRUE(m_layout->IsScrolling());
    m_layout->Update();
    // A pass moves the list by the full momentum first and decays it afterwards: 1000 + 10, then
    // 10 * 0.9 = 9. The factor is spelled as 90 * 0.01 in floats because the comparison is exact.
    EXPECT_EQ(Offset(), 1010.0f);
    EXPECT_EQ(m_layout->GetMomentum().y, 10.0f * (90.0f * 0.01f));
    EXPECT_TRUE(m_layout->NeedsLayout());

    // Clears the 9 left over so that the tiny push is judged alone. It decays to about 0.0099,
    // which is cut to exactly 0, and that ends the scrolling and the requests for passes.
    m_layout->ClearMomentum();
    m_layout->ApplyMomentum(Vector3F(0.0f, 0.011f, 0.0f));
    m_layout->Update();
    EXPECT_EQ(m_layout->GetMomentum().y, 0.0f);
    EXPECT_FALSE(m_layout->IsScrolling());
    EXPECT_FALSE(m_layout->NeedsLayout());
}

TEST_F(SequentialLayouts, MomentumOffClampsToTheEnds) {
    struct Case {
        float offset;
        bool toEnd;
        float expected;
    };
    // 100 rows make 4000; the end leaves the viewport or the last row shown.
    const Case cases[] = {
        {100000.0f, false, 4000.0f - kViewport},
        {100000.0f, true, 4000.0f - kRow},
        {-50.0f, false, 0.0f},
        {1234.0f, false, 1234.0f},
    };
    for (const Case& c : cases) {
        Build(100);
        m_layout->DisableMomentum();
        m_layout->SetAllowScrollToEnd(c.toEnd);
        m_layout->SetScrollOffset(Vector3F(0.0f, c.offset, 0.0f));
        Settle();
        EXPECT_EQ(Offset(), c.expected) << c.offset << " " << c.toEnd;
        m_layout->Finalize();
    }

    // Rows that all fit rest at 0 from either side; clamping can be turned off.
    Build(3);
    m_layout->DisableMomentum();
    m_layout->SetScrollOffset(Vector3F(0.0f, 70.0f, 0.0f));
    Settle();
    EXPECT_EQ(Offset(), 0.0f);
    // Momentum is still off on this layout, so the only change from the run above is the clamping,
    // and the offset of 70 now stays.
    m_layout->SetDisableScrollClamping(true);
    m_layout->SetScrollOffset(Vector3F(0.0f, 70.0f, 0.0f));
    Settle();
    EXPECT_EQ(Offset(), 70.0f);
}

// An overscrolled list springs back, lands exactly on its limit and then asks
// for no more frames.
TEST_F(SequentialLayouts, SpringSettlesOnTheLimitAndStopsRequestingFrames) {
    struct Case {
        int count;
        float offset;
        float limit;
    };
    // Three rows are 120 high and fit in 300, so both ends share the limit 0. A hundred rows end
    // at 4000 - 300 = 3700, and the third case starts 80 beyond that.
    const Case cases[] = {
        {3, -50.0f, 0.0f},
        {3, 90.0f, 0.0f},
        {100, 4000.0f - kViewport + 80.0f, 4000.0f - kViewport},
        {100, -500.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Build(c.count);
        m_layout->SetScrollOffset(Vector3F(0.0f, c.offset, 0.0f));
        const int passes = Settle();
        EXPECT_LT(passes, 1000) << c.offset;
        EXPECT_EQ(Offset(), c.limit) << c.offset;
        EXPECT_FALSE(m_layout->IsScrolling());
        EXPECT_FALSE(m_layout->IsSpringActive());
        // Being at rest must also hold for further passes: five more updates may not ask the host
        // for another frame, or an idle list would keep redrawing.
        const int requests = m_host->Requests();
        for (int i = 0; i < 5; ++i) m_layout->Update();
        EXPECT_EQ(m_host->Requests(), requests);
        m_layout->Finalize();
    }
}

TEST_F(SequentialLayouts, FlingPastTheEndComesBackToTheLimit) {
    Build(100);
    m_layout->SetScrollOffset(Vector3F(0.0f, 3500.0f, 0.0f));
    m_layout->Update();
    // With nine tenths kept per pass, a fling of 60 would travel about 60 / 0.1 = 600 if nothing
    // held it, enough to pass 3700 from 3500. The furthest offset is recorded to prove that it
    // really overshot before coming back.
    m_layout->ApplyMomentum(Vector3F(0.0f, 60.0f, 0.0f));
    float furthest = 0.0f;
    int passes = 0;
    while (m_layout->NeedsLayout() && passes < 1000) {
        m_layout->Update();
        furthest = std::max(furthest, Offset());
        ++passes;
    }
    EXPECT_GT(furthest, 3700.0f);
    EXPECT_EQ(Offset(), 3700.0f);
    EXPECT_FALSE(m_layout->IsScrolling());
}

// Flung past the end of a long list, the spring lands on the limit even where
// the spacing of floats (from 32768 on) exceeds the spring's damped pull, and
// the layout then asks for no more frames.
TEST_F(SequentialLayouts, FlingToTheEndOfALongListLandsOnItsLimit) {
    struct Case {
        int count;
        float before;  // the distance from the limit the fling starts at
    };
    // A fling realises every row it passes: long lists are flung from near
    // their end (the rows before it are realised once on the way there).
    for (const Case& c : {Case{100, 3700.0f}, Case{827, 2000.0f}, Case{4000, 1000.0f}}) {
        const int count = c.count;
        Build(count);
        const float limit = static_cast<float>(count) * kRow - kViewport;
        m_layout->SetScrollOffset(Vector3F(0.0f, limit - c.before, 0.0f));
        m_layout->Update();
        // Undisturbed, a fling travels about ten times its start value, so this one aims 300 past
        // the limit whatever the distance: 3700 * 0.1 + 30 = 400, for a reach of about 4000.
        m_layout->ApplyMomentum(Vector3F(0.0f, c.before * 0.1f + 30.0f, 0.0f));
        EXPECT_LT(Settle(), 1000) << count;
        EXPECT_EQ(Offset(), limit) << count;
        EXPECT_FALSE(m_layout->IsSpringActive()) << count;
        const int requests = m_host->Requests();
        m_layout->Update();
        EXPECT_EQ(m_host->Requests(), requests) << count;
        m_layout->Finalize();
    }
}

// Property values that would divide by nothing or never let motion end.
TEST_F(SequentialLayouts, ExtremePropertiesStillComeToRest) {
    struct Case {
        float drag;
        float maxElasticity;
        float fling;
        float start;
        float rest;
    };
    // A drag of 100 or more would keep or grow the momentum, yet the list must end on 3700. A drag
    // of -300 leaves no momentum after the first step, giving 1000 + 30 = 1030. The elasticity
    // cases start overscrolled without a fling, so only the return to the limit is tested.
    const Case cases[] = {
        {100.0f, 50.0f, 30.0f, 1000.0f, 3700.0f},  {250.0f, 50.0f, 30.0f, 1000.0f, 3700.0f},
        {90.0f, 0.0f, 0.0f, -80.0f, 0.0f},         {90.0f, -5.0f, 0.0f, 3780.0f, 3700.0f},
        {-300.0f, 50.0f, 30.0f, 1000.0f, 1030.0f},
    };
    for (const Case& c : cases) {
        Build(100);
        m_layout->SetDragValue(c.drag);
        m_layout->SetMaxElasticity(c.maxElasticity);
        m_layout->SetScrollOffset(Vector3F(0.0f, c.start, 0.0f));
        m_layout->ApplyMomentum(Vector3F(0.0f, c.fling, 0.0f));
        EXPECT_LT(Settle(100000), 100000) << c.drag << " " << c.maxElasticity;
        EXPECT_EQ(Offset(), c.rest) << c.drag << " " << c.maxElasticity;
        m_layout->Finalize();
    }
}

TEST_F(SequentialLayouts, JumpToIndex) {
    Build(100);
    m_layout->Update();
    m_layout->JumpToIndex(50, ListAlignment_Bottom, ListAlignmentOptions_Snap);
    // After a jump the offset counts from the top of the target row, not from the start of the
    // collection. Bottom alignment puts that row's end at the viewport's end: 40 - 300 = -260.
    // Realised position 0 is the target until the next pass fills in the rows before it.
    EXPECT_EQ(Offset(), kRow - kViewport);
    EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(0), 50);
    EXPECT_TRUE(m_layout->NeedsLayout());
    m_layout->Update();
    EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(m_generator->GetTailIndex()), 50);
    EXPECT_EQ(NodeY(m_generator->GetTailIndex()), -(kViewport - kRow));

    m_layout->JumpToIndex(20);
    EXPECT_EQ(Offset(), 0.0f);
    m_layout->Update();
    EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(m_generator->GetHeadIndex()), 20);

    // Positions outside the collection change nothing.
    for (int index : {100, 1000, -1, std::numeric_limits<int>::min()}) {
        m_layout->ApplyScrollDelta(Vector3F(0.0f, 7.0f, 0.0f));
        m_layout->Update();
        const float before = Offset();
        const int head = m_generator->RealizedIndexToCollectionIndex(m_generator->GetHeadIndex());
        m_layout->JumpToIndex(index, ListAlignment_Bottom, ListAlignmentOptions_Snap);
        EXPECT_EQ(Offset(), before) << index;
        EXPECT_EQ(m_generator->RealizedIndexToCollectionIndex(m_generator->GetHeadIndex()), head) << index;
    }
}

TEST_F(SequentialLayouts, CollectionChangesRemeasureAndRelayout) {
    Build(5);
    m_layout->Update();
    EXPECT_EQ(m_layout->GetExtent(), 200.0f);
    m_data->push_back(5);
    EXPECT_TRUE(m_layout->NeedsLayout());
    m_layout->Update();
    EXPECT_EQ(m_layout->GetExtent(), 240.0f);
    m_data->remove(0);
    m_layout->Update();
    EXPECT_EQ(m_layout->GetExtent(), 200.0f);
    EXPECT_EQ(NodeY(4), -160.0f);

    m_layout->Finalize();
    EXPECT_EQ(m_generator->GetRealizedItemCount(), 0);
    // The collection outlives the layout's use of it, so it can still change after Finalize has
    // dropped the realised entries.
    m_data->push_back(6);
    EXPECT_FALSE(m_layout->NeedsLayout() && m_layout->IsInitialized());
}

TEST_F(SequentialLayouts, InitialisingTwiceOrWithoutPartsTraces) {
    Build(3);
    // Misuse is traced and the call returns, so the test can go on and read the assertion texts
    // from the log.
    AssertLog log;
    m_layout->Initialize(m_generator.get(), m_host.get());
    EXPECT_TRUE(log.Contains(u"!m_Initialized"));
    SequentialLayout loose;
    loose.Finalize();
    EXPECT_TRUE(log.Contains(u"m_Initialized"));
    loose.Initialize(nullptr, nullptr);
    EXPECT_TRUE(log.Contains(u"pGenerator != NULL"));
    EXPECT_TRUE(log.Contains(u"pHost != NULL"));
    // A layout whose Initialize was refused has neither generator nor host, so each of these calls
    // has to return without using them: no hit, no focus, no jump.
    loose.Update();
    EXPECT_EQ(loose.GetRealizedIndexAtPoint(Vector3F()), -1);
    EXPECT_FALSE(loose.AcceptsFocus());
    loose.JumpToIndex(0);
    loose.Finalize();
}

// A script generator that makes nodes for odd numbers only: the entries of
// even numbers have none. They keep their height in the column, and placement
// and focus pass over them.
LUASequentialGenerator<int>* g_scripted = nullptr;
// The handler below is a plain function and can carry no state, so it reaches the generator and
// the movie through these two pointers. They must be set before the layout first realises an
// entry.
Movie* g_movie = nullptr;

void OddNodesOnly(const int* data, out_param<IListItem*> node, out_param<bool> handled) {
    // Returning with handled untouched leaves the entry without a node.
    if (!data || *data % 2 == 0) return;
    *node.Slot() = g_scripted->CreateComponentFromLibrary(g_movie, kListLibrary, kItemCharacter);
    // The focus check at the end of the test needs nodes that can take focus.
    if (*node.Slot()) (*node.Slot())->SetFocusable(true);
    *handled.Slot() = true;
}

TEST_F(SequentialLayouts, EntriesWithoutNodesKeepTheirPlace) {
    m_data.reset(new VectorNotify<int>());
    for (int i = 0; i < 10; ++i) m_data->push_back(i);
    auto scripted = Start(new LUASequentialGenerator<int>(m_data.get()));
    g_scripted = scripted.get();
    g_movie = GetMovie();
    scripted->ExtendInternalCreateNode.Connect(&OddNodesOnly);
    m_host->SetViewport(Vector3F(480.0f, kViewport, 0.0f));
    m_layout = std::make_unique<SequentialLayout>();
    m_layout->SetItemSize(Vector3F(0.0f, kRow, 0.0f));
    m_layout->Initialize(scripted.get(), m_host.get());
    AssertLog log;
    m_layout->Update();
    EXPECT_TRUE(log.Contains(u"pNode != NULL"));
    // Entries without nodes count like the others, so eight still cover the viewport. Number 3
    // stands at -120 because 0 and 2 keep their 40 each although they have no node.
    ASSERT_EQ(scripted->GetRealizedItemCount(), 8);
    EXPECT_EQ(scripted->GetItem(0), nullptr);
    ASSERT_NE(scripted->GetItem(3), nullptr);
    EXPECT_EQ(corvane::FixedToFloat(scripted->GetItem(3)->GetPosition().Get().GetY()), -3.0f * kRow);
    // Focus from the top lands on the first entry that has a node.
    EXPECT_TRUE(m_layout->AcceptFocus(FocusMovedDirection::Down));
    EXPECT_TRUE(scripted->GetItem(1)->HasFocus());
    // The generator is held by a local here, not by the fixture, so the layout is finalised before
    // the test body ends instead of in TearDown.
    m_layout->Finalize();
    m_layout.reset();
    g_scripted = nullptr;
}

}  // namespace
