// From start to the first frame of the sample home screen: the shell's way
// (BM_ShellFirstFrame: the Application made, "veltra.xml" read, the stage
// started, the root package and the pages' package loaded, one frame drawn)
// beside the floor, the bare engine drawing the same root package into the
// same headless window (BM_EngineFirstFrame). Each reports the heap in use
// after its first frame and the process's peak resident size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include "HeadlessScene.h"
#include "nuvex/EngineStartup.h"
#include "nuvex/GLESStage.h"
#include "nuvex/Movie.h"
#include "nuvex/ResourceCache.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "veltra/Application.h"
#include "veltra/ShellState.h"

namespace {

namespace fs = std::filesystem;

// The sample laid out under "\Windows" of a fresh device root, once.
void LayOutSample() {
    static const bool done = [] {
        static platform::ScopedDeviceRoot root;
        platform::SetModuleFileName(u"\\Windows\\Veltra");
        const fs::path source =
            fs::path(VELTRA_SOURCE_DIR) / "products" / "veltra" / "application" / "sample";
        platform::CopyHostFolderToDevice(source.string(), u"\\Windows", ".py");
        return true;
    }();
    static_cast<void>(done);
}

double HeapInUse() {
    return static_cast<double>(mallinfo2().uordblks);
}

double PeakResident() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

HWND Window() {
    static HWND window = bench::OpenHeadlessWindow(u"ShellStart");
    return window;
}

void BM_ShellFirstFrame(benchmark::State& state) {
    LayOutSample();
    HWND window = Window();
    double heap = 0;
    for (auto _ : state) {
        Veltra::ResetShellState();
        Veltra::GetShellState().mainWindow = window;
        Veltra::Application* app = Veltra::Application::Instance();
        app->SetHWND(window);
        app->Launch();
        app->SetVisibility(true);
        app->GetMovie()->ForceUpdateEnable(true);
        app->UpdateAndRender(true);
        app->GetMovie()->ForceUpdateEnable(false);
        state.PauseTiming();
        heap = HeapInUse();
        Veltra::Application::DestroyInstance();
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        state.ResumeTiming();
    }
    state.counters["heap_after_first_frame"] = heap;
    state.counters["peak_resident"] = PeakResident();
}
BENCHMARK(BM_ShellFirstFrame)->Unit(benchmark::kMillisecond);

void BM_EngineFirstFrame(benchmark::State& state) {
    LayOutSample();
    HWND window = Window();
    double heap = 0;
    for (auto _ : state) {
        nuvexInitialize();
        auto stage = std::make_unique<nuvex::GLESStage>();
        stage->Initialize(window);
        nuvex::RenderContext context;
        context.GetSurfaceRect() = nuvex::Rect(0, 0, bench::kWidth, bench::kHeight);
        auto movie = std::make_unique<nuvex::Movie>();
        movie->Initialize(window);
        movie->Load(u"\\Windows\\Veltra.nx", u"en-us", false);
        movie->ForceUpdateEnable(true);
        movie->UpdateAndRender(stage.get(), &context);
        state.PauseTiming();
        heap = HeapInUse();
        movie.reset();
        stage.reset();
        nuvex::ResourceCache::Destroy();
        nuvexDeinitialize();
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        state.ResumeTiming();
    }
    state.counters["heap_after_first_frame"] = heap;
    state.counters["peak_resident"] = PeakResident();
}
BENCHMARK(BM_EngineFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
