// A frame (update and render, headless) of each list view scrolling with
// momentum over 100 and over 100,000 items: a SequentialListView with a
// SequentialLayout and a ListView with a TileLayout, whose rows are library
// components holding a sprite, seen through a 2D camera. Its floor
// (BM_RestingFrame) is the same frame with the list at rest. The cost per
// frame must not grow with the collection.
//
// BM_FlingToRest flings a list from its start and runs frames until it rests:
// the layout passes and frames it takes, each fling and each spring's end
// running a full Lua collection of the scene's state.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <memory>

#include "HeadlessScene.h"
#include "nuvex/GLESStage.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/ListSequentialLayout.h"
#include "nuvex/ListTileLayout.h"
#include "nuvex/ListView.h"
#include "nuvex/ResourceCache.h"
#include "nuvex/testing/PackageWriter.h"

namespace {

using namespace nuvex;
using bench::kHeight;
using bench::kWidth;
using bench::Whole;
using nuvex::testing::PackageNode;

constexpr float kRow = 40.0f;

template <class T>
void Set(PackageNode& object, const char16_t* name, const T& value) {
    object.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

// The package "benchrows": a row character (a 240 x 20 sprite), and a scene
// whose 2D camera holds one view of each kind side by side, 300 high.
bool WritePackage() {
    nuvex::testing::PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    Set(movie, u"Platform", u"GLESPlatform");
    PackageNode& character = movie.Child(u"LibraryManager")
                                 .Child(u"Library")
                                 .Child(u"Character")
                                 .Value(u"Type", u"ComponentClipCharacter");
    Set(character, u"LibraryID", 1);
    Set(character, u"Name", u"Row");
    PackageNode& sprite = character.Child(u"Object")
                              .Value(u"Type", u"ComponentClip")
                              .Child(u"Children")
                              .Child(u"Object")
                              .Value(u"Type", u"GLESSprite2D");
    Set(sprite, u"Size", Size(Whole(240), Whole(20)));
    Set(sprite, u"Color", Color(255, 0, 0));
    PackageNode& scene = movie.Child(u"Scene");
    Set(scene, u"Instance Name", u"main");
    PackageNode& camera = scene.Child(u"Children").Child(u"Object").Value(u"Type", u"2D Camera");
    Set(camera, u"Viewport", RectF(Whole(0), Whole(0), Whole(kWidth), Whole(kHeight)));
    Set(camera, u"View Right", Whole(kWidth));
    Set(camera, u"View Bottom", Whole(-kHeight));
    PackageNode& views = camera.Child(u"Children");
    int x = 0;
    for (const char16_t* type : {u"SequentialListView", u"ListView"}) {
        PackageNode& view = views.Child(u"Object").Value(u"Type", type);
        view.Child(u"CharacterReference").Value(u"LibraryName", u"benchrows").Value(u"Value", 1);
        Set(view, u"Position", Vector3(Whole(x), Whole(0), Whole(0)));
        Set(view, u"Viewport", Vector3(Whole(240), Whole(300), Whole(0)));
        x += 240;
    }
    return writer.WriteXml(u"\\bench\\benchrows.nx");
}

// The headless surface, made once.
struct Surface {
    Surface() {
        window = bench::OpenHeadlessWindow(u"ListBench");
        ready = window && stage.Initialize(window) && WritePackage();
        context.GetSurfaceRect() = Rect(0, 0, kWidth, kHeight);
    }
    HWND window = nullptr;
    GLESStage stage;
    RenderContext context;
    bool ready = false;
};

Surface& GetSurface() {
    static Surface surface;
    return surface;
}

// The package loaded, with one of its views given a generator and a layout
// over a collection of the size; the other view stays empty.
class World {
public:
    World(bool tiles, int count) {
        Surface& surface = GetSurface();
        if (!surface.ready) return;
        m_data.reset(new VectorNotify<int>());
        for (int i = 0; i < count; ++i) m_data->push_back(i);
        m_movie = std::make_unique<Movie>();
        m_movie->Initialize(nullptr);
        if (!m_movie->Load(u"\\bench\\benchrows.nx", u"en-us", false)) return;
        Scene* scene = m_movie->GetActiveScene();
        if (!scene || scene->GetChildNodes().empty()) return;
        for (Asset* child : *scene->GetChildNodes().front()->GetChildren()) {
            if (auto* view = dynamic_cast<SequentialListView*>(child); view && !tiles) {
                view->SetGenerator(
                    new SequentialLibraryGenerator<int>(m_data.get(), m_movie.get(), u"benchrows", 1));
                auto* layout = new SequentialLayout();
                layout->SetItemSize(Vector3F(0.0f, kRow, 0.0f));
                view->SetLayout(layout);
                m_sequential = view;
                m_layout = layout;
            }
            if (auto* view = dynamic_cast<ListView*>(child); view && tiles) {
                view->SetGenerator(new LibraryGenerator<int>(m_data.get(), m_movie.get(), u"benchrows", 1));
                auto* layout = new TileLayout();
                layout->SetItemSize(Vector3F(240.0f, kRow, 0.0f));
                view->SetLayout(layout);
                m_list = view;
                m_layout = layout;
            }
        }
        m_ready = m_layout != nullptr;
        Frame();
    }

    ~World() {
        m_movie.reset();
        ResourceCache::Destroy();
    }

    bool Ready() const { return m_ready; }

    void Frame() {
        m_movie->UpdateReset();
        m_movie->UpdateAndRender(&GetSurface().stage, &GetSurface().context);
        glFinish();
    }

    // Keeps the list moving at the speed, turning at either end of the run.
    void Push(float speed) {
        const float at = m_layout->GetScrollOffset().y;
        if (at > m_turnAt) m_direction = -1.0f;
        if (at < kRow * 4.0f) m_direction = 1.0f;
        m_layout->ClearMomentum();
        ApplyMomentum(Vector3F(0.0f, m_direction * speed, 0.0f));
    }

    void ApplyMomentum(const Vector3F& velocity) {
        if (m_sequential) m_sequential->ApplyMomentum(velocity);
        if (m_list) m_list->ApplyMomentum(velocity);
    }

    bool IsScrolling() { return m_layout->IsScrolling(); }
    void SetTurn(float at) { m_turnAt = at; }

private:
    boost::intrusive_ptr<VectorNotify<int>> m_data;
    std::unique_ptr<Movie> m_movie;
    SequentialListView* m_sequential = nullptr;
    ListView* m_list = nullptr;
    ILayout* m_layout = nullptr;
    float m_direction = 1.0f;
    float m_turnAt = 2000.0f;
    bool m_ready = false;
};

// range(0): 0 the sequential view, 1 the tile view; range(1): the items.
void BothViewsAtBothSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"tiles", "items"});
    for (int tiles : {0, 1}) {
        for (int items : {100, 100000}) b->Args({tiles, items});
    }
    b->Unit(benchmark::kMillisecond);
}

void BM_ScrollingFrame(benchmark::State& state) {
    World world(state.range(0) == 1, static_cast<int>(state.range(1)));
    if (!world.Ready()) {
        state.SkipWithError("no headless GLES surface or package");
        return;
    }
    // Over 100 items (4000 high) the run turns before the end; over 100,000
    // it goes as far as the same distance.
    world.SetTurn(2500.0f);
    for (auto _ : state) {
        world.Push(12.0f);
        world.Frame();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollingFrame)->Apply(BothViewsAtBothSizes);

// The floor: the same frame with the list at rest.
void BM_RestingFrame(benchmark::State& state) {
    World world(state.range(0) == 1, static_cast<int>(state.range(1)));
    if (!world.Ready()) {
        state.SkipWithError("no headless GLES surface or package");
        return;
    }
    for (auto _ : state) world.Frame();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RestingFrame)->Apply(BothViewsAtBothSizes);

// A fling from the start until the list rests; counters: frames per fling.
void BM_FlingToRest(benchmark::State& state) {
    World world(state.range(0) == 1, static_cast<int>(state.range(1)));
    if (!world.Ready()) {
        state.SkipWithError("no headless GLES surface or package");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        world.ApplyMomentum(Vector3F(0.0f, 60.0f, 0.0f));
        int n = 0;
        do {
            world.Frame();
            ++n;
        } while (world.IsScrolling() && n < 2000);
        frames += n;
        state.PauseTiming();
        // Back to the start, at rest, for the next fling.
        world.ApplyMomentum(Vector3F(0.0f, -60.0f, 0.0f));
        for (int k = 0; k < 2000 && world.IsScrolling(); ++k) world.Frame();
        state.ResumeTiming();
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FlingToRest)
    ->ArgNames({"tiles", "items"})
    ->Args({0, 100000})
    ->Args({1, 100000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
