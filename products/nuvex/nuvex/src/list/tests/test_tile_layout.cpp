#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "corvane/fixed.h"
#include "nuvex/ListTileLayout.h"
#include "nuvex/Platform.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Collection = boost::intrusive_ptr<VectorNotify<int>>;
using Generator = LibraryGenerator<int>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Cells 160 x 120 in a viewport 480 x 300: three columns.
class TileLayouts : public ListWorld {
protected:
    template <class L = TileLayout>
    L* Build(int count, Vector3F cell = Vector3F(160.0f, 120.0f, 0.0f)) {
        m_data.reset(new VectorNotify<int>());
        for (int i = 0; i < count; ++i) m_data->push_back(i);
        m_generator = Start(new Generator(m_data.get(), GetMovie(), kListLibrary, kItemCharacter));
        m_host->SetViewport(Vector3F(480.0f, 300.0f, 0.0f));
        auto* layout = new L();
        m_layout.reset(layout);
        m_layout->SetItemSize(cell);
        m_layout->Initialize(m_generator.get(), m_host.get());
        m_layout->onMomentumFinish.Connect(this, &TileLayouts::CountFinish);
        return layout;
    }

    void TearDown() override {
        if (m_layout && m_layout->IsInitialized()) m_layout->Finalize();
        m_layout.reset();
        m_generator.reset();
        m_data.reset();
        ListWorld::TearDown();
    }

    void CountFinish() { ++m_finished; }

    // Runs passes until the layout stops asking for one; the passes run.
    int Settle(int limit = 2000) {
        int passes = 0;
        m_layout->Update();
        while (m_layout->NeedsLayout() && passes < limit) {
            m_layout->Update();
            ++passes;
        }
        return passes;
    }

    Vector3F Position(int index) { return Vector3F(m_generator->GetItem(index)->GetPosition().Get()); }
    Vector3F Offset() { return m_layout->GetScrollOffset(); }

    Collection m_data;
    std::shared_ptr<Generator> m_generator;
    std::unique_ptr<TileLayout> m_layout;
    int m_finished = 0;
};

TEST_F(TileLayouts, LaysTheGridOutAndRealisesTheVisibleRows) {
    Build(10, Vector3F(160.0f, 120.0f, 0.0f));
    const Vector3F content = m_layout->GetContentSize(Vector3F(480.0f, 300.0f, 0.0f));
    EXPECT_EQ(content.x, 480.0f);
    EXPECT_EQ(content.y, 480.0f);  // 3 columns x 4 rows
    m_layout->Update();
    EXPECT_EQ(m_layout->GetFirstVisible(), 0);
    EXPECT_EQ(m_layout->GetVisibleCount(), 9);
    EXPECT_EQ(m_host->HostedCount(), 9u);
    EXPECT_EQ(Position(4).x, 160.0f);
    EXPECT_EQ(Position(4).y, -120.0f);
    EXPECT_EQ(Position(8).x, 320.0f);
    EXPECT_EQ(Position(8).y, -240.0f);

    // Scrolled down by 130, rows 1 .. 3 cover the viewport.
    m_layout->SetScrollOffset(Vector3F(0.0f, 130.0f, 0.0f));
    m_layout->Update();
    EXPECT_EQ(m_layout->GetFirstVisible(), 3);
    EXPECT_EQ(m_layout->GetVisibleCount(), 7);
    EXPECT_EQ(Position(4).y, 130.0f - 120.0f);
    EXPECT_EQ(m_layout->GetIndexAtPoint(Vector3F(170.0f, -0.0f, 0.0f)), 4);
    EXPECT_EQ(m_layout->GetIndexAtPoint(Vector3F(10.0f, -299.0f, 0.0f)), 9);
    EXPECT_EQ(m_layout->GetIndexAtPoint(Vector3F(170.0f, -299.0f, 0.0f)), -1);  // past the last item
    EXPECT_EQ(m_layout->GetIndexAtPoint(Vector3F(-1.0f, -10.0f, 0.0f)), -1);
    EXPECT_EQ(m_layout->GetIndexAtPoint(Vector3F(kNaN, -10.0f, 0.0f)), -1);
}

TEST_F(TileLayouts, AZeroCellSideTakesTheViewports) {
    Build(5, Vector3F(0.0f, 100.0f, 0.0f));
    const Vector3F content = m_layout->GetContentSize(Vector3F(480.0f, 300.0f, 0.0f));
    EXPECT_EQ(content.x, 480.0f);
    EXPECT_EQ(content.y, 500.0f);
    m_layout->Update();
    EXPECT_EQ(m_layout->GetVisibleCount(), 3);
    EXPECT_EQ(Position(2).x, 0.0f);
    EXPECT_EQ(Position(2).y, -200.0f);
    EXPECT_EQ(m_layout->GetIndexAtPoint(Vector3F(479.0f, -150.0f, 0.0f)), 1);
}

// Rows and columns from huge or NaN offsets are bounded before they become
// integers.
TEST_F(TileLayouts, VisibleRangeOfOrdinaryHugeAndNaNOffsets) {
    Build(10);
    struct Case {
        float offset;
        int first;
        int count;
    };
    const Case cases[] = {
        {0.0f, 0, 9},
        {130.0f, 3, 7},
        {-200.0f, 0, 3},
        {-500.0f, 0, 0},
        {1.0e30f, 0, 0},
        {-1.0e30f, 0, 0},
        {std::numeric_limits<float>::infinity(), 0, 0},
        {kNaN, 0, 3},
    };
    const Vector3F cell(160.0f, 120.0f, 0.0f);
    for (const Case& c : cases) {
        int first = -1;
        int count = -1;
        m_layout->GetVisibleRange(Vector3F(0.0f, 0.0f, 0.0f), Vector3F(480.0f, 300.0f, 0.0f),
                                  Vector3F(0.0f, c.offset, 0.0f), 4, 3, cell, 10, first, count);
        EXPECT_EQ(first, c.first) << c.offset;
        EXPECT_EQ(count, c.count) << c.offset;
    }
}

TEST_F(TileLayouts, ClampingOfScrollOffsets) {
    struct Case {
        bool toEnd;
        bool noClamp;
        float asked;
        float expected;
    };
    // 4 rows of 120 in 300: the end limit is 180, or 360 when the last row
    // may scroll to the top.
    const Case cases[] = {
        {false, false, 500.0f, 180.0f}, {false, false, -20.0f, 0.0f},  {false, false, 90.0f, 90.0f},
        {true, false, 500.0f, 360.0f},  {false, true, 500.0f, 500.0f}, {false, true, -20.0f, -20.0f},
        {false, false, kNaN, 0.0f},
    };
    Build(10);
    for (const Case& c : cases) {
        m_layout->SetAllowScrollToEnd(c.toEnd);
        m_layout->SetDisableScrollClamping(c.noClamp);
        m_layout->SetScrollOffset(Vector3F(70.0f, c.asked, 0.0f));
        EXPECT_EQ(Offset().y, c.expected) << c.asked << " " << c.toEnd << c.noClamp;
        // Across, the grid fills the viewport: only scrolling to the end lets
        // it move (up to its last column).
        EXPECT_EQ(Offset().x, c.noClamp || c.toEnd ? 70.0f : 0.0f) << c.asked << " " << c.toEnd << c.noClamp;
    }
}

TEST_F(TileLayouts, MomentumDecaysAndEveryPassAtRestReportsIt) {
    Build(1000);
    m_layout->SetScrollOffset(Vector3F(0.0f, 1000.0f, 0.0f));
    m_layout->Update();
    EXPECT_EQ(m_finished, 1);
    m_layout->ApplyMomentum(Vector3F(0.0f, 10.0f, 0.0f));
    m_layout->Update();
    EXPECT_EQ(Offset().y, 1010.0f);
    EXPECT_EQ(m_layout->GetMomentum().y, 10.0f * (90.0f * 0.01f));
    EXPECT_TRUE(m_layout->IsVirtualizationDelayed());
    EXPECT_EQ(m_finished, 1);
    EXPECT_GT(Settle(), 10);
    EXPECT_FALSE(m_layout->IsScrolling());
    EXPECT_FALSE(m_layout->IsVirtualizationDelayed());
    EXPECT_EQ(m_finished, 2);

    m_layout->ApplyMomentum(Vector3F(0.0f, 0.011f, 0.0f));
    m_layout->Update();
    EXPECT_EQ(m_layout->GetMomentum().y, 0.0f);
    EXPECT_EQ(m_finished, 3);
    // A drag is a pass at rest too.
    m_layout->ApplyScrollDelta(Vector3F(0.0f, 5.0f, 0.0f));
    m_layout->Update();
    EXPECT_EQ(m_finished, 4);
    // A pass that has nothing to do reports nothing.
    m_layout->Update();
    EXPECT_EQ(m_finished, 4);
}

// Overscrolled past either end on either axis, the springs bring the list
// back exactly onto its limit and the layout stops asking for passes.
TEST_F(TileLayouts, OverscrollSpringsBackOntoTheLimitAndStops) {
    struct Case {
        Vector3F fling;
        Vector3F rest;
    };
    // 100 items in 3 columns: 34 rows of 120, limit 34 * 120 - 300.
    const Case cases[] = {
        {Vector3F(0.0f, -40.0f, 0.0f), Vector3F(0.0f, 0.0f, 0.0f)},
        {Vector3F(0.0f, 5000.0f, 0.0f), Vector3F(0.0f, 3780.0f, 0.0f)},
        {Vector3F(-30.0f, 0.0f, 0.0f), Vector3F(0.0f, 0.0f, 0.0f)},
        {Vector3F(25.0f, -7.0f, 0.0f), Vector3F(0.0f, 0.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        Build(100);
        m_layout->Update();
        m_layout->ApplyMomentum(c.fling);
        const int before = m_host->Requests();
        const int passes = Settle();
        EXPECT_LT(passes, 2000);
        EXPECT_EQ(Offset().x, c.rest.x);
        EXPECT_EQ(Offset().y, c.rest.y);
        EXPECT_FALSE(m_layout->IsSpringActive(0));
        EXPECT_FALSE(m_layout->IsSpringActive(1));
        EXPECT_EQ(m_host->Requests() - before, passes);
        m_layout->Update();
        EXPECT_EQ(m_host->Requests() - before, passes);
        m_layout->Finalize();
    }
}

// Flung past the end of a long grid, the spring lands on the limit even where
// the spacing of floats (from 32768 on) exceeds the spring's damped pull.
// Close to the target it lands only by a step: a pass that leaves the list
// still and within 0.01 of the target keeps the spring, and the next one
// steps exactly onto it.
TEST_F(TileLayouts, FlingToTheEndLandsOnTheLimitByAStep) {
    int closeAndStill = 0;
    for (const int rows : {34, 35, 37, 40, 280, 1000, 40000}) {
        Build(rows * 3);
        const float limit = static_cast<float>(rows) * 120.0f - 300.0f;
        m_layout->Update();
        m_layout->ApplyMomentum(Vector3F(0.0f, limit * 0.1f + 30.0f, 0.0f));
        int passes = 0;
        m_layout->Update();
        while (m_layout->NeedsLayout() && passes < 1000) {
            const float gap = limit - Offset().y;
            const bool still = m_layout->IsSpringActive(1) && m_layout->GetMomentum().y == 0.0f &&
                               gap != 0.0f && std::fabs(gap) <= 0.01f;
            m_layout->Update();
            ++passes;
            if (!still) continue;
            ++closeAndStill;
            EXPECT_EQ(Offset().y, limit) << rows;
            EXPECT_FALSE(m_layout->IsSpringActive(1)) << rows;
        }
        EXPECT_LT(passes, 1000) << rows;
        EXPECT_EQ(Offset().y, limit) << rows;
        EXPECT_FALSE(m_layout->IsSpringActive(1)) << rows;
        m_layout->Finalize();
    }
    EXPECT_GT(closeAndStill, 0);
}

// Tuning values that would divide by zero or never settle get a defined end.
TEST_F(TileLayouts, ExtremeTuningStillComesToRest) {
    struct Case {
        float drag;
        float maxElasticity;
    };
    const Case cases[] = {{100.0f, 50.0f}, {250.0f, 50.0f}, {-5.0f, 50.0f}, {90.0f, 0.0f}, {90.0f, kNaN}};
    for (const Case& c : cases) {
        Build(100);
        m_layout->SetDragValue(c.drag);
        m_layout->SetMaxElasticity(c.maxElasticity);
        m_layout->Update();
        m_layout->ApplyMomentum(Vector3F(0.0f, -30.0f, 0.0f));
        EXPECT_LT(Settle(), 2000) << c.drag << " " << c.maxElasticity;
        EXPECT_EQ(Offset().y, 0.0f);
        m_layout->Finalize();
    }
}

TEST_F(TileLayouts, JumpToIndexAlignsOrAnimates) {
    struct Case {
        int index;
        int alignment;
        float y;
    };
    // From an offset of 120 in 10 rows (limit 900); the end of row 5 is 720.
    const Case cases[] = {
        {15, ListAlignment_Top, 600.0f},
        {15, ListAlignment_Bottom, 420.0f},
        {15, ListAlignment_ClosestVertical, 420.0f},
        {0, ListAlignment_ClosestVertical, 0.0f},
        {4, ListAlignment_ClosestVertical, 120.0f},
        {29, ListAlignment_Top, 900.0f},
        {30, ListAlignment_Top, 120.0f},
        {-1, ListAlignment_Top, 120.0f},
    };
    Build(30);
    for (const Case& c : cases) {
        m_layout->SetScrollOffset(Vector3F(0.0f, 120.0f, 0.0f));
        m_layout->JumpToIndex(c.index, static_cast<ListAlignment>(c.alignment), ListAlignmentOptions_Snap);
        EXPECT_EQ(Offset().y, c.y) << c.index << " " << c.alignment;
    }

    // Animated, both springs start; the one whose axis is already there ends
    // at the next pass, the other carries the list to the row.
    m_layout->SetScrollOffset(Vector3F(0.0f, 0.0f, 0.0f));
    m_layout->Update();
    m_layout->JumpToIndex(15, ListAlignment_Top, ListAlignmentOptions_Animate);
    EXPECT_TRUE(m_layout->IsSpringActive(0));
    EXPECT_TRUE(m_layout->IsSpringActive(1));
    EXPECT_EQ(m_layout->GetSpringTarget().y, 600.0f);
    m_layout->Update();
    EXPECT_FALSE(m_layout->IsSpringActive(0));
    EXPECT_TRUE(m_layout->IsSpringActive(1));
    EXPECT_LT(Settle(), 2000);
    EXPECT_EQ(Offset().y, 600.0f);
    EXPECT_EQ(m_layout->GetFirstVisible(), 15);
}

// The selector shows behind the selected cell and hides when the selection
// goes or scrolls out; scripts may take showing and hiding over.
int g_shown = 0;

TEST_F(TileLayouts, TheSelectorFollowsTheSelection) {
    Build(30);
    // Rows that leave the viewport go at once, not at the next idle pass.
    m_generator->SetForceImmediateCleanup(true);
    auto owned = std::make_unique<Node>();
    Node& selector = *owned;
    m_layout->SetSelectionNode(&selector);
    EXPECT_EQ(selector.GetParent(), GetContainer());
    m_layout->Update();
    EXPECT_FALSE(selector.GetVisible());

    g_shown = 0;
    m_layout->ExtendShowSelector.Connect(+[](corvane::SwigScriptObject, out_param<bool>) { ++g_shown; });
    m_generator->SelectIndex(4);
    EXPECT_EQ(g_shown, 1);
    EXPECT_TRUE(selector.GetVisible());
    m_layout->Update();
    EXPECT_EQ(Vector3F(selector.GetPosition().Get()).x, 160.0f);
    EXPECT_EQ(Vector3F(selector.GetPosition().Get()).y, -120.0f);

    m_layout->SetScrollOffset(Vector3F(0.0f, 500.0f, 0.0f));
    m_layout->Update();
    EXPECT_FALSE(selector.GetVisible());
    m_layout->SetScrollOffset(Vector3F(0.0f, 0.0f, 0.0f));
    m_layout->Update();
    EXPECT_TRUE(selector.GetVisible());

    // A handler that answers keeps the selector as it is.
    m_layout->ExtendHideSelector.Connect(
        +[](corvane::SwigScriptObject, out_param<bool> handled) { *handled.Slot() = true; });
    m_generator->SelectIndex(-1);
    EXPECT_TRUE(selector.GetVisible());
    m_layout->Finalize();
    GetContainer()->Detach(&selector);
}

// A list view with a tile layout: keys walk the grid from the selection.
class TileViews : public ListWorld {
protected:
    void SetUp() override {
        ListWorld::SetUp();
        m_data.reset(new VectorNotify<int>());
        for (int i = 0; i < 10; ++i) m_data->push_back(i);
        Asset* asset = nullptr;
        ASSERT_TRUE(GetMovie()->GetPlatform()->CreateAsset(Bstrlib::BString(u"ListView"), &asset));
        m_view = dynamic_cast<ListView*>(asset);
        ASSERT_NE(m_view, nullptr);
        m_view->GetViewportProperty().Set(
            Vector3(corvane::FixedFromInt(480), corvane::FixedFromInt(300), corvane::fixed()));
        m_container->Attach(m_view);
        m_generator = new Generator(m_data.get(), GetMovie(), kListLibrary, kItemCharacter);
        m_generator->ItemCreated.Connect(&MakeFocusable);
        m_view->SetGenerator(m_generator);
        m_layout = new TileLayout();
        m_layout->SetItemSize(Vector3F(160.0f, 120.0f, 0.0f));
        m_view->SetLayout(m_layout);
        m_view->ForceLayout();
    }

    void TearDown() override {
        m_container->Detach(m_view);
        delete m_view;
        m_data.reset();
        ListWorld::TearDown();
    }

    static void MakeFocusable(const int*, IListItem* item) { item->SetFocusable(true); }

    // Presses the key codes one after another; the selected index after each.
    std::vector<int> Walk(std::initializer_list<unsigned int> codes) {
        std::vector<int> selected;
        for (unsigned int code : codes) {
            Key key(code, false);
            m_layout->ProcessKeyPreFocus(KeyboardEvent::Down, key);
            m_view->ForceLayout();
            selected.push_back(m_generator->GetSelectedIndex());
        }
        return selected;
    }

    Collection m_data;
    ListView* m_view = nullptr;
    Generator* m_generator = nullptr;
    TileLayout* m_layout = nullptr;
};

TEST_F(TileViews, NormalKeysMoveByCellsAndStopAtTheEdges) {
    Key up(kKeyUp, false);
    EXPECT_FALSE(m_layout->ProcessKeyPreFocus(KeyboardEvent::Up, up));
    // Down without a selection takes the first visible cell; right stops at
    // the last column, left at the first; down past the end goes nowhere.
    EXPECT_EQ(Walk({kKeyDown, kKeyRight, kKeyRight, kKeyRight, kKeyDown, kKeyLeft, kKeyDown, kKeyDown,
                    kKeyDown, kKeySwipeLeft, kKeyLeft, kKeySwipeUp}),
              (std::vector<int>{0, 1, 2, 2, 5, 4, 7, 7, 7, 6, 6, 3}));
    // Other keys do nothing.
    Key other(13, false);
    EXPECT_FALSE(m_layout->ProcessKeyPreFocus(KeyboardEvent::Down, other));
}

TEST_F(TileViews, SnakeKeysRunAcrossRows) {
    m_layout->SetScrollBehavior(ScrollBehavior_Snake);
    // Up without a selection takes the last visible cell (8 of rows 0 .. 2).
    EXPECT_EQ(Walk({kKeyUp, kKeyDown, kKeyDown, kKeyRight, kKeyUp}), (std::vector<int>{8, 9, 9, 9, 8}));
    m_layout->SetScrollBehavior(7);
    Key down(kKeyDown, false);
    EXPECT_FALSE(m_layout->ProcessKeyPreFocus(KeyboardEvent::Down, down));
}

}  // namespace

namespace {

using TilePaths = TileLayouts;

// Where each realised item stands.
std::vector<Vector3F> Positions(Generator& generator, int count) {
    std::vector<Vector3F> positions;
    for (int i = 0; i < count; ++i) {
        IListItem* item = generator.GetItem(i);
        positions.push_back(item ? Vector3F(item->GetPosition().Get()) : Vector3F(-1.0f, -1.0f, -1.0f));
    }
    return positions;
}

TEST_F(TilePaths, WithoutHandlersAPathLayoutPlacesLikeATileLayout) {
    std::vector<std::vector<Vector3F>> placed;
    for (bool path : {false, true}) {
        if (path) {
            PathLayout* layout = Build<PathLayout>(30);
            // Asked, but nobody answers: the defaults apply.
            layout->UsePositionPath = true;
            layout->UseOpacityPath = true;
            layout->UseScalePath = true;
            layout->UseRotationPath = true;
        } else {
            Build(30);
        }
        m_layout->SetScrollOffset(Vector3F(0.0f, 130.0f, 0.0f));
        m_layout->Update();
        placed.push_back(Positions(*m_generator, 12));
        EXPECT_FALSE(m_layout->NeedsLayout());
        if (path) {
            IListItem* item = m_generator->GetItem(5);
            EXPECT_EQ(corvane::FixedToFloat(item->GetOpacity().Get()), 100.0f);
            EXPECT_EQ(Vector3F(item->GetScale().Get()), Vector3F(1.0f, 1.0f, 1.0f));
            EXPECT_EQ(Vector3F(item->GetRotation().Get()), Vector3F(0.0f, 0.0f, 0.0f));
        }
        m_layout->Finalize();
    }
    EXPECT_EQ(placed[0], placed[1]);
}

// Handlers: the position answer moves items along a path (here: shifted
// right by their row's fraction of the viewport); an opacity written but not
// marked handled leaves the default; every arranged item is reported.
int g_arranged = 0;

TEST_F(TilePaths, AnsweredCalloutsPlaceTheItems) {
    PathLayout* layout = Build<PathLayout>(30);
    layout->UsePositionPath = true;
    layout->UseOpacityPath = true;
    layout->ExtendGetPositionAtPoint.Connect(
        +[](int, Vector3F cell, Vector3F point, out_param<Vector3F> result, out_param<bool> handled) {
            *result.Slot() = Vector3F(cell.x + 100.0f * point.y, cell.y, 0.0f);
            *handled.Slot() = true;
        });
    layout->ExtendGetOpacityAtPoint.Connect(
        +[](int, Vector3F, Vector3F, out_param<float> result, out_param<bool>) { *result.Slot() = 5.0f; });
    g_arranged = 0;
    layout->OnItemArranged.Connect(+[](int, corvane::SwigScriptObject, Vector3F, Vector3F) { ++g_arranged; });
    m_layout->Update();
    // Item 4: cell (160, -120), point (1/3, 120/300).
    EXPECT_EQ(Position(4).x, 160.0f + 100.0f * (120.0f / 300.0f));
    EXPECT_EQ(Position(4).y, -120.0f);
    EXPECT_EQ(corvane::FixedToFloat(m_generator->GetItem(4)->GetOpacity().Get()), 100.0f);
    // Nine items placed once as they were made and once by the pass.
    EXPECT_EQ(g_arranged, 18);
}

// Smoothed, a moved item closes 1/factor of its gap per pass until it is
// within reach, then lands and passes stop; factors that cannot ease (0,
// below 1, NaN) land at once.
TEST_F(TilePaths, SmoothingEasesAndEnds) {
    struct Case {
        float factor;
        int minPasses;
        int maxPasses;
    };
    const Case cases[] = {{12.0f, 20, 200}, {0.0f, 0, 1}, {0.5f, 0, 1}, {-3.0f, 0, 1}, {kNaN, 0, 1}};
    for (const Case& c : cases) {
        PathLayout* layout = Build<PathLayout>(30);
        layout->SmoothPosition = true;
        layout->PositionSmoothFactor = c.factor;
        m_layout->Update();
        EXPECT_EQ(Position(4).y, -120.0f);  // made this pass: placed at once
        m_layout->DisableMomentum();
        m_layout->SetScrollOffset(Vector3F(0.0f, 60.0f, 0.0f));
        m_layout->Update();
        if (c.factor == 12.0f)
            EXPECT_EQ(Position(4).y, -120.0f + corvane::FixedToFloat(corvane::FixedFromFloat(5.0f)));
        const int passes = Settle();
        EXPECT_GE(passes, c.minPasses) << c.factor;
        EXPECT_LE(passes, c.maxPasses) << c.factor;
        EXPECT_EQ(Position(4).y, -60.0f) << c.factor;
        m_layout->Finalize();
    }
}

// The realised area can be widened by a script: one more row below.
TEST_F(TilePaths, TheRealizedViewportHookWidensTheRange) {
    PathLayout* layout = Build<PathLayout>(30);
    layout->ExtendGetRealizedViewport.Connect(+[](out_param<Vector3F>, out_param<Vector3F> viewport,
                                                  out_param<bool>) { viewport.Slot()->y += 120.0f; });
    m_layout->Update();
    EXPECT_EQ(m_layout->GetVisibleCount(), 12);
}

}  // namespace
