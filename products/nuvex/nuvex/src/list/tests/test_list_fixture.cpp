// The list fixture package end to end, headless: a script in it builds a
// sequential list and a grid over 10,000 items whose rows are library
// components holding a sprite; frames are drawn through the real 2D camera
// and read back.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "corvane/fixed.h"
#include "nuvex/GLESStage.h"
#include "nuvex/ListView.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/Platform.h"
#include "nuvex/ResourceCache.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/display.h"
#include "platform/window.h"

namespace {

using namespace nuvex;
using nuvex::testing::PackageNode;
using nuvex::testing::PackageWriter;

constexpr int kWidth = 480;
constexpr int kHeight = 536;

corvane::fixed Whole(int n) {
    return corvane::FixedFromInt(n);
}

void Named(PackageNode& object, const char16_t* name) {
    object.Child(u"Property").Value(u"Name", u"Instance Name").Value(u"Value", name);
}

template <class T>
void Set(PackageNode& object, const char16_t* name, const T& value) {
    object.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// The package's library is named after its file: "rows". A library
// character whose clip holds one sprite of the size and colour at
// its top-left corner.
void AddRow(PackageNode& library, int id, const char16_t* name, int width, int height, Color color) {
    PackageNode& character = library.Child(u"Character").Value(u"Type", u"ComponentClipCharacter");
    Set(character, u"LibraryID", id);
    Set(character, u"Name", name);
    PackageNode& clip = character.Child(u"Object").Value(u"Type", u"ComponentClip");
    PackageNode& sprite = clip.Child(u"Children").Child(u"Object").Value(u"Type", u"GLESSprite2D");
    Named(sprite, u"bar");
    Set(sprite, u"Size", Size(Whole(width), Whole(height)));
    Set(sprite, u"Color", color);
}

// The grid's script, run as it loads: both lists over one collection of
// 10,000 numbers.
constexpr char kScript[] = R"(
    local names = this:GetNamespace()
    seq = names:FindName("seq")
    grid = this
    data = VectorNotifyint()
    for i = 1, 10000 do data:push_back(i) end
    local movie = this:GetMovie()
    seq:SetGenerator(SequentialLibraryGeneratorint(data, movie, "rows", 1))
    local column = SequentialLayout()
    column.ItemSize = Vector3F(0, 40, 0)
    seq:SetLayout(column)
    grid:SetGenerator(LibraryGeneratorint(data, movie, "rows", 2))
    local tiles = TileLayout()
    tiles.ItemSize = Vector3F(80, 40, 0)
    grid:SetLayout(tiles)
    ready = true
)";

void WriteFixture(const char16_t* path) {
    PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    Set(movie, u"Platform", u"GLESPlatform");
    PackageNode& library = movie.Child(u"LibraryManager").Child(u"Library");
    AddRow(library, 1, u"Row", 240, 20, Color(255, 0, 0));
    AddRow(library, 2, u"Cell", 40, 20, Color(0, 255, 0));
    PackageNode& scene = movie.Child(u"Scene");
    Named(scene, u"main");
    PackageNode& camera = scene.Child(u"Children").Child(u"Object").Value(u"Type", u"2D Camera");
    Named(camera, u"camera");
    Set(camera, u"Viewport", RectF(Whole(0), Whole(0), Whole(kWidth), Whole(kHeight)));
    Set(camera, u"View Right", Whole(kWidth));
    Set(camera, u"View Bottom", Whole(-kHeight));
    PackageNode& views = camera.Child(u"Children");
    PackageNode& seq = views.Child(u"Object").Value(u"Type", u"SequentialListView");
    Named(seq, u"seq");
    // A view's own component: the library it belongs to.
    seq.Child(u"CharacterReference").Value(u"LibraryName", u"rows").Value(u"Value", 1);
    Set(seq, u"Viewport", Vector3(Whole(240), Whole(300), Whole(0)));
    PackageNode& grid = views.Child(u"Object").Value(u"Type", u"ListView");
    Named(grid, u"grid");
    grid.Child(u"CharacterReference").Value(u"LibraryName", u"rows").Value(u"Value", 2);
    Set(grid, u"Position", Vector3(Whole(240), Whole(0), Whole(0)));
    Set(grid, u"Viewport", Vector3(Whole(240), Whole(300), Whole(0)));
    grid.Child(u"Property").Value(u"Name", u"Script").Script(u"Value", kScript);
    ASSERT_TRUE(writer.WriteXml(path));
}

// The colour class of a pixel: red, green or black, within the tolerance of
// a 5-6-5 surface.
char ClassOf(int x, int y) {
    std::vector<uint8_t> rgba;
    if (!platform::ReadFramePixels(x, y, 1, 1, rgba) || rgba.size() < 3) return '?';
    auto high = [](int v) { return v > 200; };
    auto low = [](int v) { return v < 40; };
    if (high(rgba[0]) && low(rgba[1]) && low(rgba[2])) return 'r';
    if (low(rgba[0]) && high(rgba[1]) && low(rgba[2])) return 'g';
    if (low(rgba[0]) && low(rgba[1]) && low(rgba[2])) return '.';
    return '?';
}

class ListFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::KeepHeapForRendering();
        if (const char* display = std::getenv("DISPLAY")) {
            m_display = display;
            unsetenv("DISPLAY");
        }
        Movie::SetUIThread(GetCurrentThreadId());
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"ListFixtureWindow";
        RegisterClass(&cls);
        m_window = CreateWindow(u"ListFixtureWindow", u"Lists", WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(m_stage.Initialize(m_window));
        m_context.GetSurfaceRect() = Rect(0, 0, kWidth, kHeight);
        WriteFixture(u"\\ui\\rows.nx");
        m_movie = std::make_unique<Movie>();
        m_movie->Initialize(nullptr);
        ASSERT_TRUE(m_movie->Load(u"\\ui\\rows.nx", u"en-us", false));
        Frame();
        Scene* scene = m_movie->GetActiveScene();
        ASSERT_NE(scene, nullptr);
        ASSERT_FALSE(scene->GetChildNodes().empty());
        Node* camera = scene->GetChildNodes().front();
        for (Asset* child : *camera->GetChildren()) {
            if (auto* seq = dynamic_cast<SequentialListView*>(child)) m_seq = seq;
            if (auto* grid = dynamic_cast<ListView*>(child)) m_grid = grid;
        }
        ASSERT_NE(m_seq, nullptr);
        ASSERT_NE(m_grid, nullptr);
        ASSERT_TRUE(m_seq->HasLayout() && m_grid->HasLayout()) << "the scene script did not run";
    }

    void TearDown() override {
        m_movie.reset();
        ResourceCache::Destroy();
        if (m_window) DestroyWindow(m_window);
        if (!m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
    }

    void Frame() {
        m_movie->UpdateReset();
        m_movie->UpdateAndRender(&m_stage, &m_context);
        glFinish();
    }

    // The colour classes down a column of pixels at x, every 5 pixels from 2:
    // off the rows' edges, which the projection's rounding moves by up to a
    // pixel toward the bottom of the view.
    std::string Column(int x, int bottom = 400) {
        std::string classes;
        for (int y = 2; y < bottom; y += 5) classes += ClassOf(x, y);
        return classes;
    }

    std::string m_display;
    HWND m_window = nullptr;
    GLESStage m_stage;
    RenderContext m_context;
    std::unique_ptr<Movie> m_movie;
    SequentialListView* m_seq = nullptr;
    ListView* m_grid = nullptr;
};

// Rows of 40 whose top 20 pixels are drawn, in a viewport 300 high: eight
// rows (the last one cut by the viewport's edge) and nothing below.
std::string Rows(int offset) {
    std::string classes;
    for (int y = 2; y < 400; y += 5) {
        const int content = y + offset;
        const bool shown = y < 320 - offset % 40 && content % 40 < 20;
        classes += shown ? 'r' : '.';
    }
    return classes;
}

TEST_F(ListFixture, DrawsOnlyTheVisibleRowsScrollsToRestAndReusesItems) {
    Frame();
    EXPECT_EQ(Column(10), Rows(0));
    // Cells of 80 x 40 in three columns; the sprites are 40 x 20.
    EXPECT_EQ(ClassOf(245, 5), 'g');
    EXPECT_EQ(ClassOf(245 + 45, 5), '.');
    EXPECT_EQ(ClassOf(245 + 80, 45), 'g');
    EXPECT_EQ(ClassOf(245, 330), '.');
    EXPECT_LE(m_seq->GetChildren()->size(), 9u);
    EXPECT_EQ(m_grid->GetChildren()->size(), 24u);

    // Taps through the camera the views were last drawn with.
    EXPECT_EQ(m_seq->GetIndexAtMousePoint(10.0f, 45.0f), 1);
    EXPECT_EQ(m_grid->GetIndexAtMousePoint(245.0f + 85.0f, 45.0f), 4);
    EXPECT_EQ(m_grid->GetIndexAtMousePoint(245.0f + 85.0f, 310.0f), -1);

    // A fling: the lists move until at rest, holding few items throughout.
    std::set<Asset*> seen;
    auto note = [&seen](Node* view) {
        for (Asset* child : *view->GetChildren()) seen.insert(child);
    };
    m_seq->ApplyMomentum(Vector3F(0.0f, 40.0f, 0.0f));
    m_grid->ApplyMomentum(Vector3F(0.0f, 40.0f, 0.0f));
    int frames = 0;
    while ((m_seq->IsScrolling() || m_grid->IsScrolling()) && frames < 500) {
        Frame();
        note(m_seq);
        note(m_grid);
        EXPECT_LE(m_seq->GetChildren()->size(), 40u);
        ++frames;
    }
    EXPECT_LT(frames, 500);
    EXPECT_GT(frames, 10);
    EXPECT_GT(m_grid->GetVerticalScrollOffset(), 300.0f);
    // The row under the top of the sequential list is far down the list now.
    const int top = m_seq->GetIndexAtMousePoint(10.0f, 5.0f);
    ASSERT_GE(top, 0);
    EXPECT_GT(m_seq->GetGeneratorObject()->RealizedIndexToCollectionIndex(top), 7);
    // Far fewer nodes were ever made than rows went by.
    EXPECT_LT(seen.size(), 120u);

    // Put at 400, the grid shows rows 10 .. 17 from the top of its viewport.
    m_grid->SetVerticalScrollOffset(400.0f);
    Frame();
    std::string green = Rows(400);
    for (char& c : green) c = c == 'r' ? 'g' : c;
    EXPECT_EQ(Column(245), green);
    EXPECT_EQ(m_grid->GetIndexAtMousePoint(250.0f, 5.0f), 30);
}

}  // namespace
