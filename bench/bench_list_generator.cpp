// A list generator scrolled a screen (12 positions) at a time through a
// collection of 100,000 and of 100 elements: each step virtualises the
// positions that left, realises the new ones (list items from a library
// character, hosted under a real node) and lets the dispatcher run one
// clean-up pass; with recycling on and off. Its floor (BM_ScrollFloor) does
// the same item work with bare containers: a map of the window's items and a
// vector of kept ones. The time per step must not grow with the collection.
//
// BM_IdleAfterScroll counts the dispatcher's turns and the time the clean-up
// takes after a scroll (the list waits for 1000 ms of quiet before it ends
// the items that left).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "nuvex/ListGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/device.h"
#include "platform/window.h"

namespace {

using namespace nuvex;

constexpr int kScreen = 12;
constexpr char16_t kLibrary[] = u"benchlist";

class BenchHost : public IItemHost {
public:
    explicit BenchHost(Node* container) : m_container(container) {}
    void HostItem(Node* node) override {
        if (node) m_container->Attach(node);
    }
    void UnhostItem(Node* node) override {
        if (node) m_container->Detach(node);
    }
    Vector3F GetViewport() override { return Vector3F(480.0f, 536.0f, 0.0f); }
    Asset* GetHostObject() override { return m_container; }
    void RequestUpdate() override {}
    CThreadDispatcher* GetDispatcher() override { return &dispatcher; }

    // One turn of the UI thread's loop: due timers, then one job.
    bool Turn() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        if (dispatcher.jobs.empty()) return false;
        dispatcher.RunPending();
        return true;
    }

    CThreadDispatcher dispatcher;

private:
    Node* m_container;
};

// A movie whose library holds the item character (a clip with a label
// group), its scene's first node as the item container.
struct World {
    World() {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        testing::PackageWriter writer;
        auto& movie = writer.Child(u"Movie");
        movie.Child(u"Property").Value(u"Name", u"Platform").Value(u"Value", u"GLESPlatform");
        auto& character = movie.Child(u"LibraryManager").Child(u"Library").Child(u"Character");
        character.Value(u"Type", u"ComponentClipCharacter");
        character.Child(u"Property").Value(u"Name", u"LibraryID").Value(u"Value", 1);
        character.Child(u"Property").Value(u"Name", u"Name").Value(u"Value", u"Item");
        auto& label =
            character.Child(u"Object").Value(u"Type", u"ComponentClip").Child(u"Children").Child(u"Object");
        label.Value(u"Type", u"Group");
        auto& scene = movie.Child(u"Scene");
        scene.Child(u"Children").Child(u"Object").Value(u"Type", u"Group");
        writer.WriteXml(u"\\ui\\BenchList.nx");
        this->movie.Initialize(nullptr);
        this->movie.Load(u"\\ui\\BenchList.nx", u"en-us", false);
        host = std::make_unique<BenchHost>(this->movie.GetActiveScene()->GetChildNodes().front());
    }

    platform::ScopedDeviceRoot root;
    Movie movie;
    std::unique_ptr<BenchHost> host;
};

World& GetWorld() {
    static World world;
    return world;
}

boost::intrusive_ptr<VectorNotify<int>> MakeRange(int count) {
    boost::intrusive_ptr<VectorNotify<int>> collection(new VectorNotify<int>());
    collection->m_Vector.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) collection->m_Vector[static_cast<size_t>(i)] = i;
    return collection;
}

void BM_ScrollGenerator(benchmark::State& state) {
    World& world = GetWorld();
    const int count = static_cast<int>(state.range(0));
    auto data = MakeRange(count);
    LibraryGenerator<int> generator(data.get(), &world.movie, kLibrary, 1);
    generator.Initialize(world.host.get(), world.movie.GetPlatform(), world.movie.GetLibrary());
    generator.SetRecycleItems(state.range(1) != 0);
    int first = 0;
    generator.RealizeRange(first, kScreen);
    for (auto _ : state) {
        const int next = first + kScreen + kScreen <= count ? first + kScreen : 0;
        generator.VirtualizeItemsUpTo(first + kScreen - 1);
        generator.RealizeRange(next, kScreen);
        world.host->Turn();
        first = next;
    }
    state.counters["realized"] = generator.GetRealizedCount();
    generator.Finalize();
    while (world.host->Turn()) {
    }
}

// The same items kept by hand: made, hosted, ended and (with recycling) kept
// for reuse, in a map of the window.
void BM_ScrollFloor(benchmark::State& state) {
    World& world = GetWorld();
    const int count = static_cast<int>(state.range(0));
    const bool recycle = state.range(1) != 0;
    CharacterReference<ComponentClipCharacter> character;
    character.Initialize(&world.movie, kLibrary, 1);
    std::map<int, ComponentListItem*> window;
    std::vector<ComponentListItem*> kept;
    const auto realize = [&](int index) {
        ComponentListItem* item = nullptr;
        if (recycle && !kept.empty()) {
            item = kept.back();
            kept.pop_back();
        } else {
            item = new ComponentListItem();
            item->SetComponentClipCharacter(character.GetCharacter());
        }
        window[index] = item;
        world.host->HostItem(item);
    };
    int first = 0;
    for (int i = 0; i < kScreen; ++i) realize(i);
    for (auto _ : state) {
        const int next = first + kScreen + kScreen <= count ? first + kScreen : 0;
        for (int i = first; i < first + kScreen; ++i) {
            ComponentListItem* item = window[i];
            window.erase(i);
            world.host->UnhostItem(item);
            if (recycle)
                kept.push_back(item);
            else
                delete item;
        }
        for (int i = next; i < next + kScreen; ++i) realize(i);
        first = next;
    }
    for (auto& [index, item] : window) {
        world.host->UnhostItem(item);
        delete item;
    }
    for (ComponentListItem* item : kept) delete item;
}

// Five positions virtualised, then the dispatcher driven for 1.1 s of real
// time (the quiet time and the pass that follows it): the turns it took and
// the time spent in them.
void BM_IdleAfterScroll(benchmark::State& state) {
    World& world = GetWorld();
    auto data = MakeRange(1000);
    LibraryGenerator<int> generator(data.get(), &world.movie, kLibrary, 1);
    generator.Initialize(world.host.get(), world.movie.GetPlatform(), world.movie.GetLibrary());
    int64_t turns = 0;
    double busy = 0.0;
    for (auto _ : state) {
        generator.RealizeRange(0, 2 * 5);
        for (int i = 0; i < 5; ++i) generator.VirtualizeItem(i);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1100)) {
            const auto before = std::chrono::steady_clock::now();
            if (world.host->Turn()) {
                ++turns;
                busy += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                            .count();
            } else {
                Sleep(1);
            }
        }
        generator.Reset();
    }
    state.counters["turns"] =
        benchmark::Counter(static_cast<double>(turns), benchmark::Counter::kAvgIterations);
    state.counters["busy_ms"] = benchmark::Counter(busy, benchmark::Counter::kAvgIterations);
    generator.Finalize();
}

}  // namespace

BENCHMARK(BM_ScrollGenerator)->Args({100000, 1})->Args({100, 1})->Args({100000, 0})->Args({100, 0});
BENCHMARK(BM_ScrollFloor)->Args({100000, 1})->Args({100, 1})->Args({100000, 0})->Args({100, 0});
BENCHMARK(BM_IdleAfterScroll)->Iterations(2)->Unit(benchmark::kMillisecond);
