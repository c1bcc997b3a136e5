// A shell at rest draws nothing. The sample shell runs in a real X11 window
// the way the program runs it (its entry, its message and render loop); after
// each step (the start's first frame, a tap on the tile, a page move by the
// left soft key) it is left to settle, then the frames it draws and the
// process's CPU time are taken over 2 s at rest: the goal is no frame after
// the one that shows the final state. The same is taken for a list of
// 100,000 rows flung past its end, whose spring lands at an offset near
// 4.8 million, where floats are half a pixel apart.
//
// The floor is the same window and surface with nothing asking for frames:
// what the process costs while it only waits. The time column is the CPU
// time at rest. With no display named in DISPLAY the benchmark starts a
// virtual 24-bit screen of its own; without one it skips. The test command's
// brief run (--benchmark_min_time below 0.1) shortens every span.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "VirtualScreen.h"
#include "WindowList.h"
#include "corvane/CloseMarkers.h"
#include "platform/device.h"
#include "veltra/Application.h"
#include "veltra/ProgramEntry.h"
#include "veltra/ScriptModules.h"
#include "veltra/ShellState.h"

namespace {

namespace fs = std::filesystem;

// Where the sample's tile lies in the window.
constexpr int kTileX = 240;
constexpr int kTileY = 268;

UINT SettleMs() {
    return bench::BriefRun() ? 700 : 1500;
}
UINT RestMs() {
    return bench::BriefRun() ? 200 : 2000;
}

struct Rest {
    unsigned settling = 0;  // frames from the step until the rest began
    unsigned atRest = 0;    // frames during the rest
    double cpuSeconds = 0;  // the process's CPU time during the rest
};

void Report(benchmark::State& state, const Rest& rest) {
    state.counters["frames_settling"] = rest.settling;
    state.counters["frames_at_rest"] = rest.atRest;
    state.counters["cpu_ms_at_rest"] = rest.cpuSeconds * 1000.0;
}

// The sample shell, run once through its entry; each step measured in turn
// by a chain of one-shot timers on the loop's thread.
enum Step { kStart, kTap, kPageMove, kSteps };
const char* const kStepNames[kSteps] = {"first frame", "tap", "page move"};

struct ShellRun {
    bool ran = false;
    bool drew = false;
    Rest rests[kSteps];
    int step = 0;
    unsigned frames = 0;
    double cpu = 0;
};

ShellRun& Run() {
    static ShellRun run;
    return run;
}

unsigned ShellFrames() {
    Veltra::Application* app = Veltra::Application::Existing();
    return app && app->GetMovie() ? app->GetMovie()->GetFramesRendered() : 0;
}

void OnRested(HWND, UINT, UINT_PTR id, DWORD);

void OnSettled(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    ShellRun& run = Run();
    run.rests[run.step].settling = ShellFrames() - run.frames;
    run.frames = ShellFrames();
    run.cpu = bench::ProcessCpuSeconds();
    SetTimer(nullptr, 0, RestMs(), &OnRested);
}

void OnRested(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    ShellRun& run = Run();
    Rest& rest = run.rests[run.step];
    rest.atRest = ShellFrames() - run.frames;
    rest.cpuSeconds = bench::ProcessCpuSeconds() - run.cpu;
    HWND shell = Veltra::GetShellState().mainWindow;
    if (++run.step == kSteps) {
        const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
        PostMessage(shell, WM_CLOSE, markers.wParam, markers.lParam);
        return;
    }
    run.frames = ShellFrames();
    if (run.step == kTap) {
        PostMessage(shell, WM_LBUTTONDOWN, 1, MAKELPARAM(kTileX, kTileY));
        PostMessage(shell, WM_LBUTTONUP, 0, MAKELPARAM(kTileX, kTileY));
    } else if (Veltra::Application* app = Veltra::Application::Existing()) {
        app->OnSoftkeyPressed(Veltra::SoftkeySide_Left);
    }
    SetTimer(nullptr, 0, SettleMs(), &OnSettled);
}

const ShellRun& RunShellOnce() {
    ShellRun& run = Run();
    if (run.ran) return run;
    run.ran = true;
    if (!bench::EnsureX11Display()) return run;
    platform::ScopedDeviceRoot root;
    platform::SetModuleFileName(u"\\Windows\\Veltra.exe");
    const fs::path sample = fs::path(VELTRA_SOURCE_DIR) / "products" / "veltra" / "application" / "sample";
    // The build lays the system's font beside the sample; so does this.
    if (!platform::CopyHostFolderToDevice(sample.string(), u"\\Windows", ".py") ||
        !bench::CopyFont(u"\\Windows\\DejaVuSans.ttf"))
        return run;
    platform::KeepHeapForRendering();
    Veltra::Application::SetScriptStateHook(&Veltra::RegisterShellScriptState);
    Veltra::ResetShellState();
    Veltra::GetShellState().firstFrameHook = [] {
        Run().drew = true;
        SetTimer(nullptr, 0, SettleMs(), &OnSettled);
    };
    std::u16string line;
    Veltra::WinMain(nullptr, nullptr, line.data(), SW_SHOW);
    Veltra::Application::SetScriptStateHook(nullptr);
    Veltra::ResetShellState();
    return run;
}

void BM_ShellAtRest(benchmark::State& state) {
    const ShellRun& run = RunShellOnce();
    if (bench::SkipWithoutScreen(state, run.drew)) return;
    if (run.step < kSteps) {
        state.SkipWithError("the shell ended before every step was measured");
        return;
    }
    const Rest& rest = run.rests[state.range(0)];
    for (auto _ : state) state.SetIterationTime(rest.cpuSeconds);
    state.SetLabel(std::string("after the ") + kStepNames[state.range(0)]);
    Report(state, rest);
}
BENCHMARK(BM_ShellAtRest)
    ->ArgName("step")
    ->DenseRange(0, kSteps - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The shell's loop until the engine has drawn nothing for a quarter second
// (or 20 s have passed); the frames it drew.
unsigned Settle(bench::RowList& list) {
    const unsigned before = list.Frames();
    for (int quarter = 0; quarter < 80; ++quarter) {
        const unsigned frames = list.Frames();
        list.RunLikeTheShell(250);
        if (list.Frames() == frames) break;
    }
    return list.Frames() - before;
}

Rest RestOf(bench::RowList& list) {
    Rest rest;
    const unsigned frames = list.Frames();
    const double cpu = bench::ProcessCpuSeconds();
    list.RunLikeTheShell(RestMs());
    rest.atRest = list.Frames() - frames;
    rest.cpuSeconds = bench::ProcessCpuSeconds() - cpu;
    return rest;
}

constexpr int kListRows = 100000;

// range(0): 1 flings the list past its end first; 0 leaves it at rest (the
// floor).
void BM_ListAtRest(benchmark::State& state) {
    // The list world in a window of its own, after the shell has gone.
    bench::RowScreen& screen = bench::GetRowScreen();
    if (bench::SkipWithoutScreen(state, screen.ready)) return;
    bench::RowList list(screen.window, screen.stage, kListRows, bench::RowView::Tiles);
    if (!list.Ready()) {
        state.SkipWithError("the rows package did not play");
        return;
    }
    Rest rest;
    for (auto _ : state) {
        list.Draw();
        const float end = static_cast<float>(kListRows * bench::kRowHeight - bench::kWindowHeight);
        if (state.range(0) == 1) {
            // From the start, fast enough to run past the end: about a
            // hundred passes with the default drag; the brief run starts a
            // little before the end.
            const float from = bench::BriefRun() ? end - 100.0f : 0.0f;
            list.ScrollTo(from);
            list.Draw();
            list.Layout().ApplyMomentum(nuvex::Vector3F(0.0f, (end - from) * 0.1f + 30.0f, 0.0f));
        }
        const unsigned settling = Settle(list);
        rest = RestOf(list);
        rest.settling = settling;
        state.SetIterationTime(rest.cpuSeconds);
        if (state.range(0) == 1 && list.Offset() != end) {
            const std::string error =
                "the list rests at " + std::to_string(list.Offset()) + ", not at its end";
            state.SkipWithError(error.c_str());
        }
    }
    state.SetLabel(state.range(0) == 1 ? "a list of 100,000 rows flung past its end" : "floor: nothing asks");
    Report(state, rest);
}
BENCHMARK(BM_ListAtRest)
    ->ArgName("flung")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
