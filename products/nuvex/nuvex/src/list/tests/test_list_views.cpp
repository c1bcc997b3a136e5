/*
 * Drives list views, mostly sequential ones, through binding a generator and a layout, replacing
 * them, scrolling, arrow keys and finding the row at a point. A view takes over the generator and
 * layout it is handed and deletes them when they are replaced or when it dies; counting subclasses
 * record this in the fixture's Deaths. Rows appear once the view is attached and has both parts,
 * and a layout pass runs, either through ForceLayout or as whole movie frames in RunFrames.
 */
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <limits>
#include <memory>

#include "corvane/fixed.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/ListSequentialLayout.h"
#include "nuvex/ListView.h"
#include "nuvex/Platform.h"
#include "support/ListHost.h"

namespace {

using namespace nuvex;
using namespace nuvex::testing;
using Collection = boost::intrusive_ptr<VectorNotify<int>>;
using Generator = SequentialLibraryGenerator<int>;

// Counts the layouts and generators that are gone, and whether each was
// finalised first.
struct Deaths {
    int layouts = 0;
    int generators = 0;
    // Layouts and generators together that were still initialised when their destructor ran.
    int unfinalised = 0;
};

class CountedLayout : public SequentialLayout {
public:
    explicit CountedLayout(Deaths& deaths) : m_deaths(deaths) {}
    ~CountedLayout() override {
        ++m_deaths.layouts;
        // The derived destructor runs before those of its bases, so this still reads the state the
        // layout was deleted in.
        if (IsInitialized()) ++m_deaths.unfinalised;
    }

private:
    // Refers to the fixture's counters, which outlive the layout: TearDown deletes the view, and
    // the layout with it, before the fixture goes.
    Deaths& m_deaths;
};

class CountedGenerator : public Generator {
public:
    CountedGenerator(ICollection<int>* data, Movie* movie, Deaths& deaths)
        : Generator(data, movie, kListLibrary, kItemCharacter), m_deaths(deaths) {}
    ~CountedGenerator() override {
        ++m_deaths.generators;
        if (IsInitialized()) ++m_deaths.unfinalised;
    }

private:
    Deaths& m_deaths;
};

// A view that counts the frames it asks its movie for.
class CountingView : public SequentialListView {
public:
    void RequestUpdate() override {
        ++requests;
        // Passed on to the base, so the view behaves as it would without the counter.
        SequentialListView::RequestUpdate();
    }
    int requests = 0;
};

class ListViews : public ListWorld {
protected:
    void SetUp() override {
        ListWorld::SetUp();
        m_data.reset(new VectorNotify<int>());
        // Element i holds the value i, so a value read back is also its collection index.
        for (int i = 0; i < 10000; ++i) m_data->push_back(i);
    }

    void TearDown() override {
        if (m_view) {
            // Covers a view attached straight to the container. A test that deletes its view
            // itself sets m_view to null, or the view would be deleted twice.
            if (m_view->GetParent()) m_container->Detach(m_view);
            delete m_view;
            m_view = nullptr;
        }
        m_data.reset();
        ListWorld::TearDown();
    }

    // A view made by the movie's platform for the package type, or one that
    // counts its frame requests.
    SequentialListView* MakeView(bool counting = false) {
        Asset* asset = nullptr;
        if (counting) {
            // The only place that sets m_counting, so a test that calls RunFrames must have called
            // MakeView(true) first.
            asset = m_counting = new CountingView();
        } else {
            EXPECT_TRUE(
                GetMovie()->GetPlatform()->CreateAsset(Bstrlib::BString(u"SequentialListView"), &asset));
        }
        m_view = dynamic_cast<SequentialListView*>(asset);
        EXPECT_NE(m_view, nullptr);
        const corvane::fixed w = corvane::FixedFromInt(480);
        // A height of 300 over rows of 40 has room for seven and a half rows, so eight are
        // realised with the list at its top.
        const corvane::fixed h = corvane::FixedFromInt(300);
        m_view->GetViewportProperty().Set(Vector3(w, h, corvane::fixed()));
        return m_view;
    }

    CountedLayout* NewLayout() {
        auto* layout = new CountedLayout(m_deaths);
        layout->SetItemSize(Vector3F(0.0f, 40.0f, 0.0f));
        return layout;
    }

    CountedGenerator* NewGenerator() { return new CountedGenerator(m_data.get(), GetMovie(), m_deaths); }

    // Runs whole frames of the movie until one passes in which the view asked
    // for no further frame; the frames run.
    int RunFrames(int limit = 2000) {
        int frames = 0;
        // No count of requests is -1, so at least one frame runs. The count is taken before each
        // frame: if it goes from 2 to 3 in the first frame and stays at 3 in the second, the loop
        // ends and returns 2. The limit ends the loop for a view that keeps asking.
        int before = -1;
        while (m_counting->requests != before && frames < limit) {
            before = m_counting->requests;
            m_movie->UpdateReset();
            m_movie->UpdateAndRender(nullptr, nullptr);
            ++frames;
        }
        return frames;
    }

    Collection m_data;
    SequentialListView* m_view = nullptr;
    CountingView* m_counting = nullptr;
    Deaths m_deaths;
};

TEST_F(ListViews, TheFactoryMakesBothKinds) {
    for (const char16_t* type : {u"ListView", u"SequentialListView"}) {
        Asset* asset = nullptr;
        ASSERT_TRUE(GetMovie()->GetPlatform()->CreateAsset(Bstrlib::BString(type), &asset));
        EXPECT_TRUE(asset->TypeOf(type));
        EXPECT_TRUE(asset->TypeOf(u"ListViewBase"));
        EXPECT_TRUE(asset->TypeOf(u"Node"));
        // The asset was never attached to a parent, so the test has to delete it.
        delete asset;
    }
}

// Generator and layout may come in either order, before or after the view is
// attached; in every case the view ends bound and lays out its rows.
TEST_F(ListViews, GeneratorAndLayoutInEitherOrderBeforeOrAfterAttach) {
    struct Case {
        bool generatorFirst;
        bool attachFirst;
    };
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        MakeView();
        if (c.attachFirst) m_container->Attach(m_view);
        CountedGenerator* generator = NewGenerator();
        CountedLayout* layout = NewLayout();
        if (c.generatorFirst) m_view->SetGenerator(generator);
        m_view->SetLayout(layout);
        if (!c.generatorFirst) m_view->SetGenerator(generator);
        if (!c.attachFirst) m_container->Attach(m_view);
        EXPECT_TRUE(generator->IsInitialized());
        EXPECT_TRUE(layout->IsInitialized());
        EXPECT_TRUE(m_view->HasGenerator() && m_view->HasLayout());
        EXPECT_EQ(m_view->GetLayout().object, static_cast<void*>(layout));
        m_view->ForceLayout();
        EXPECT_EQ(generator->GetRealizedItemCount(), 8) << c.generatorFirst << c.attachFirst;
        // In the view's own space y falls going down, so -45 lies in the second row, from -40 to
        // -80, which is index 1.
        EXPECT_EQ(m_view->GetIndexAtPoint(10.0f, -45.0f), 1);
        // Detaching finalises both objects but leaves them alive, as the next two checks read
        // them; deleting the view is what destroys them.
        m_container->Detach(m_view);
        EXPECT_FALSE(layout->IsInitialized());
        EXPECT_FALSE(generator->IsInitialized());
        delete m_view;
        m_view = nullptr;
    }
    EXPECT_EQ(m_deaths.layouts, 4);
    EXPECT_EQ(m_deaths.generators, 4);
    EXPECT_EQ(m_deaths.unfinalised, 0);
}

TEST_F(ListViews, ReplacingFinalisesAndDeletesTheOld) {
    MakeView();
    m_container->Attach(m_view);
    m_view->SetGenerator(NewGenerator());
    CountedLayout* first = NewLayout();
    m_view->SetLayout(first);
    m_view->ForceLayout();
    // Leaves the old layout scrolled, so that the offset of zero checked below shows the new
    // layout does not take over its position.
    m_view->ApplyScrollDelta(Vector3F(0.0f, 100.0f, 0.0f));

    m_view->SetLayout(NewLayout());
    EXPECT_EQ(m_deaths.layouts, 1);
    CountedGenerator* generator = NewGenerator();
    m_view->SetGenerator(generator);
    EXPECT_EQ(m_deaths.generators, 1);
    EXPECT_EQ(m_view->GetLayoutObject()->GetScrollOffset().y, 0.0f);
    // Handing in the generator the view already holds must not delete it, so the count stays at 1.
    m_view->SetGenerator(generator);
    EXPECT_EQ(m_deaths.generators, 1);

    // Handing in nothing lets go of the handle with the object.
    m_view->SetLayout(nullptr);
    EXPECT_EQ(m_deaths.layouts, 2);
    EXPECT_FALSE(m_view->HasLayout());
    EXPECT_EQ(m_view->GetIndexAtPoint(0.0f, 0.0f), -1);
    m_view->SetGenerator(nullptr);
    EXPECT_FALSE(m_view->HasGenerator());
    EXPECT_EQ(m_deaths.unfinalised, 0);

    // A layout that never met a generator goes without being finalised.
    AssertLog log;
    // The view has no generator at this point, so the first of these two layouts is never
    // initialised. The second replaces it, which makes it the third layout deleted.
    m_view->SetLayout(NewLayout());
    m_view->SetLayout(NewLayout());
    EXPECT_FALSE(log.Contains(u"m_Initialized"));
    EXPECT_EQ(m_deaths.layouts, 3);
}

TEST_F(ListViews, SequentialViewsTraceOnAbsoluteOffsetsAndWithoutACamera) {
    MakeView();
    m_container->Attach(m_view);
    m_view->SetGenerator(NewGenerator());
    m_view->SetLayout(NewLayout());
    AssertLog log;
    // A sequential view has no absolute offset to give: the read returns zero and leaves a trace
    // in the log, and the horizontal setter further down leaves the layout's offset alone.
    EXPECT_EQ(m_view->GetVerticalScrollOffset(), 0.0f);
    EXPECT_TRUE(log.Contains(u"false"));
    m_view->SetHorizontalScrollOffset(5.0f);
    EXPECT_EQ(m_view->GetLayoutObject()->GetScrollOffset().x, 0.0f);
    // No frame has run, so the view has no camera to map the point with and answers -1.
    EXPECT_EQ(m_view->GetIndexAtMousePoint(10.0f, 10.0f), -1);
    EXPECT_TRUE(log.Contains(u"m_Camera != NULL"));
    EXPECT_FALSE(m_view->HasComponent());
    EXPECT_EQ(m_view->GetComponentLibraryName(), Bstrlib::BString());
    EXPECT_EQ(m_view->GetComponentLibraryID(), 0);
}

// Pulled past its first row, the list springs back over whole frames, lands
// exactly at the top and the movie is asked for no further frame.
TEST_F(ListViews, OverscrollSpringsBackAndFramesStop) {
    MakeView(true);
    m_container->Attach(m_view);
    m_view->SetGenerator(NewGenerator());
    m_view->SetLayout(NewLayout());
    // Uses up the frames asked for by attaching and binding, so the next run counts only the
    // spring back.
    RunFrames();
    m_view->ApplyScrollDelta(Vector3F(0.0f, -120.0f, 0.0f));
    const int frames = RunFrames();
    // More than five frames means the list glides back instead of jumping, and fewer than 2000
    // means it stopped by itself and not at the limit of RunFrames.
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 2000);
    EXPECT_EQ(m_view->GetLayoutObject()->GetScrollOffset().y, 0.0f);
    EXPECT_FALSE(m_view->IsScrolling());

    m_view->ApplyMomentum(Vector3F(0.0f, 80.0f, 0.0f));
    EXPECT_LT(RunFrames(), 2000);
    EXPECT_GT(m_view->GetLayoutObject()->GetScrollOffset().y, 400.0f);
    EXPECT_FALSE(m_view->IsScrolling());
    // Released rows still count as realised until they are trimmed, so the bound is well above the
    // eight that fit the viewport.
    EXPECT_LE(m_view->GetGeneratorObject()->GetRealizedItemCount(), 40);
}

}  // namespace

namespace {

void MakeFocusable(const int*, IListItem* item) {
    item->SetFocusable(true);
}

// The arrow keys move the focus row by row through the layout, which selects
// the focused row; past the last row the key is not handled.
TEST_F(ListViews, ArrowKeysWalkTheRows) {
    // Three rows in place of the 10,000 let the test walk to the last one.
    m_data.reset(new VectorNotify<int>());
    for (int i = 0; i < 3; ++i) m_data->push_back(i);
    MakeView();
    m_container->Attach(m_view);
    CountedGenerator* generator = NewGenerator();
    // Connected before the view has a layout, so no row is created without becoming focusable.
    generator->ItemCreated.Connect(&MakeFocusable);
    m_view->SetGenerator(generator);
    m_view->SetLayout(NewLayout());
    m_view->ForceLayout();
    ISequentialListLayout* layout = m_view->GetLayoutObject();
    Key up(kKeyUp, false);
    Key down(kKeyDown, false);
    // KeyboardEvent::Up is the release of a key, not the up arrow; the release of the down arrow
    // is not handled.
    EXPECT_FALSE(layout->ProcessKeyPreFocus(KeyboardEvent::Up, down));
    // With no row focused yet, the first press lands on row 0 and does not skip to row 1.
    for (int expected : {0, 1, 2}) {
        EXPECT_TRUE(layout->ProcessKeyPreFocus(KeyboardEvent::Down, down)) << expected;
        EXPECT_EQ(generator->GetSelectedIndex(), expected);
    }
    EXPECT_FALSE(layout->ProcessKeyPreFocus(KeyboardEvent::Down, down));
    // The press that was not handled left the focus on row 2, so the up arrow goes to row 1.
    EXPECT_TRUE(layout->ProcessKeyPreFocus(KeyboardEvent::Down, up));
    EXPECT_EQ(generator->GetSelectedIndex(), 1);
}

}  // namespace

namespace {

// A tap finds its row through the 2D camera the view was last drawn with.
TEST_F(ListViews, TapsFindTheirRowThroughTheCamera) {
    Asset* camera = nullptr;
    ASSERT_TRUE(GetMovie()->GetPlatform()->CreateAsset(Bstrlib::BString(u"2D Camera"), &camera));
    m_container->Attach(camera);
    MakeView(true);
    camera->Attach(m_view);
    m_view->SetGenerator(NewGenerator());
    m_view->SetLayout(NewLayout());
    // The view gets its camera when a frame passes through it, so the lookups below need these
    // frames first.
    RunFrames();
    // Mouse points count y downwards from the top, so 45 falls in the second row, from 40 to 80.
    EXPECT_EQ(m_view->GetIndexAtMousePoint(10.0f, 45.0f), 1);
    EXPECT_EQ(m_view->GetIndexAtMousePoint(10.0f, 5.0f), 0);
    // Below the viewport, which ends at 300, there is no row to hit even though the collection
    // goes on.
    EXPECT_EQ(m_view->GetIndexAtMousePoint(10.0f, 400.0f), -1);
    EXPECT_EQ(m_view->GetIndexAtMousePoint(std::numeric_limits<float>::quiet_NaN(), 1.0e30f), -1);
    // The view has to leave the camera here, because TearDown would try to detach it from the
    // container, which is not its parent. The camera belongs to the test, which deletes it.
    camera->Detach(m_view);
    m_container->Detach(camera);
    delete camera;
}

}  // namespace
