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
//
// The program itself runs in a process of its own too, on a device root laid
// out as the build lays it out: at rest after it has settled, every thread's
// wakeups (the times it blocked) and the CPU time are counted from /proc, each
// thread over its own part of the ten seconds, with the threads that ended, for
// the sample home screen and for a home screen whose script requires every
// service module and keeps one object of each; then it is asked to close the
// way the companions ask it, and the time until its process has ended (every
// thread gone) is taken. The floor of both is the companions' shell stand-in:
// one window and its message loop.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ThreadActivity.h"
#include "VirtualScreen.h"
#include "WindowList.h"
#include "corvane/CloseMarkers.h"
#include "platform/device.h"
#include "platform/process.h"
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

// ---- The program in a process of its own ----

enum Program { kShellPeer, kSample, kEveryService, kPrograms };
const char* const kProgramNames[kPrograms] = {"floor: a window and its loop", "the sample",
                                              "every service module loaded"};

struct ProgramRun {
    bool ran = false;
    bool ready = false;  // started, shown and settled
    bool ended = false;  // ended on the close request
    double wakeupsPerSecond = 0;
    double cpuPer10Seconds = 0;
    int threadsEnded = 0;  // threads that ended during the rest
    double closeSeconds = 0;
};

// Ten seconds at rest: CPU time is counted in clock ticks of 10 ms.
UINT ProgramRestMs() {
    return bench::BriefRun() ? 200 : 10000;
}

// The window of class "Veltra" that the process opened; null after 120 s.
HWND WindowOf(DWORD processId) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        HWND window = FindWindow(u"Veltra", nullptr);
        DWORD owner = 0;
        if (window && GetWindowThreadProcessId(window, &owner) && owner == processId) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// Until the process has used no CPU time for a second (at most a minute).
void SettleProcess(DWORD processId) {
    bench::ThreadActivity activity(processId);
    double cpu = -1;
    for (int second = 0; second < 60; ++second) {
        activity.Read();
        const double now = activity.Total().cpuSeconds;
        if (now == cpu) return;
        cpu = now;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

// The process's threads over the rest, read every tenth of a second, so that
// a thread that ends during it (the launcher's icon thread stops after 10 s
// without a request) leaves little of its count unread.
bench::ThreadActivity::Totals RestOf(DWORD processId, double& seconds) {
    constexpr auto kReadEvery = std::chrono::milliseconds(100);
    bench::ThreadActivity activity(processId);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(ProgramRestMs());
    activity.Read();
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kReadEvery, end - now));
        activity.Read();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return activity.Total();
}

const ProgramRun& RunProgramOnce(int which) {
    static ProgramRun runs[kPrograms];
    ProgramRun& run = runs[which];
    if (run.ran) return run;
    run.ran = true;
    platform::ScopedDeviceRoot root;
    const char16_t* image = u"\\windows\\veltra.exe";
    std::vector<std::string> command{SHELL_PEER_PROGRAM};
    if (which != kShellPeer) {
        command = {VELTRA_PROGRAM, "--keep-running"};
        if (!platform::CopyHostFolderToDevice(VELTRA_DEVICE_DIR, u"\\")) return run;
    }
    if (which == kEveryService) {
        std::string home;
        if (!platform::ReadDeviceFile(u"\\Windows\\home.lua", home)) return run;
        const size_t end = home.rfind("return home");
        if (end == std::string::npos) return run;
        const fs::path script = fs::path(VELTRA_SOURCE_DIR) / "products" / "veltra" / "application" / "app" /
                                "tests" / "support" / "every_service.lua";
        home.insert(end, bench::ReadFileText(script.string()) + "\n");
        if (!platform::WriteDeviceFile(u"\\Windows\\home.lua", home)) return run;
    }
    if (!platform::RegisterProgram(image, command)) return run;
    PROCESS_INFORMATION info{};
    if (!CreateProcess(image, u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info)) return run;
    CloseHandle(info.hThread);
    if (HWND window = WindowOf(info.dwProcessId)) {
        SettleProcess(info.dwProcessId);
        double seconds = 0;
        const bench::ThreadActivity::Totals rest = RestOf(info.dwProcessId, seconds);
        run.wakeupsPerSecond = static_cast<double>(rest.wakeups) / seconds;
        run.cpuPer10Seconds = rest.cpuSeconds * 10.0 / seconds;
        run.threadsEnded = rest.ended;
        run.ready = true;

        const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
        const auto asked = std::chrono::steady_clock::now();
        PostMessage(window, WM_CLOSE, markers.wParam, static_cast<LPARAM>(markers.lParam));
        run.ended = WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0;
        run.closeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    }
    if (!run.ended) TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hProcess);
    return run;
}

// range(0): the program (see Program). The time column is the CPU time per
// 10 s at rest.
void BM_ProgramAtRest(benchmark::State& state) {
    bench::EnsureX11Display();
    const ProgramRun& run = RunProgramOnce(static_cast<int>(state.range(0)));
    if (!run.ready) {
        state.SkipWithError("the program did not show its window");
        return;
    }
    for (auto _ : state) state.SetIterationTime(run.cpuPer10Seconds);
    state.SetLabel(kProgramNames[state.range(0)]);
    state.counters["wakeups_per_s"] = run.wakeupsPerSecond;
    state.counters["cpu_s_per_10s"] = run.cpuPer10Seconds;
    state.counters["threads_ended"] = run.threadsEnded;
}
BENCHMARK(BM_ProgramAtRest)
    ->ArgName("program")
    ->DenseRange(0, kPrograms - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// From the close request to the end of the process, every thread joined.
void BM_ProgramClose(benchmark::State& state) {
    bench::EnsureX11Display();
    const ProgramRun& run = RunProgramOnce(static_cast<int>(state.range(0)));
    if (!run.ended) {
        state.SkipWithError("the program did not end on its close request");
        return;
    }
    for (auto _ : state) state.SetIterationTime(run.closeSeconds);
    state.SetLabel(kProgramNames[state.range(0)]);
}
BENCHMARK(BM_ProgramClose)
    ->ArgName("program")
    ->DenseRange(0, kPrograms - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
