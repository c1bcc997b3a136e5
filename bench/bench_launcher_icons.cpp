// The launcher's icons: a start menu of 500 shortcuts, each to a program with
// a 48 x 48 PNG picture beside it (a disc on a clear ground), beside the bare
// work of walking the start menu's folder on the host and decoding the
// pictures with FreeImage (through engine images, kept until the pass ends,
// as the items keep their icons):
// - BM_EveryIcon: GetLaunchItems and the icon of every item (GetIcon), the
//   list made anew each pass, so every icon is made again; floor
//   BM_WalkAndDecodeFloor/500;
// - BM_FirstScreen: GetLaunchItems and the icons of the first screen's 16
//   items; floor BM_WalkAndDecodeFloor/16;
// - BM_EveryIconFirstTime, BM_FirstScreenFirstTime: the same work done
//   first in a fresh process of this program; floors
//   BM_WalkAndDecodeFirstTimeFloor/500 and /16, likewise. Counters: cpu_ms,
//   the fresh process's CPU time during the work (steadier than the time on
//   a loaded machine), and peak_MB, its peak resident size;
// - BM_LaunchItemsWarm: the list made anew and the icons the loader's cache
//   holds (its 80 entries) served through AsyncIconLoader; floor
//   BM_WalkAndDecodeFloor/80.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreshProcess.h"
#include "VirtualScreen.h"
#include "corvane/ThreadDispatcher.h"
#include "nuvex/UIThread.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/icon_pictures.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/services/launcher/Managers.h"

namespace {

using namespace Veltra::Services::Launcher;
using Clock = std::chrono::steady_clock;

constexpr int kPrograms = 500;
constexpr int kFirstScreen = 16;
constexpr int kSide = 48;
constexpr int kRim = 23;
constexpr double kMegabyte = 1e6;

std::u16string Number(int n) {
    const std::string text = std::to_string(1000 + n).substr(1);
    return std::u16string(text.begin(), text.end());
}

// A program's picture, as icons are drawn: a patterned disc on a clear
// ground, its rim half clear.
platform::IconPixels Picture(int i) {
    platform::IconPixels picture = platform::testing::PlainIcon(kSide, kSide, 0xFF000000u | (i * 0x010203u));
    const int middle = kSide / 2;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            uint32_t& pixel = picture.pixels[static_cast<size_t>(y * kSide + x)];
            if ((y * kSide + x) % 7 == 0) pixel ^= 0x00FFFFFF;
            const int distance = (x - middle) * (x - middle) + (y - middle) * (y - middle);
            if (distance > kRim * kRim)
                pixel = 0;
            else if (distance > (kRim - 2) * (kRim - 2))
                pixel = (pixel & 0x00FFFFFF) | 0x80000000u;
        }
    }
    return picture;
}

// What every process of the run does first: the heap kept as the shell keeps
// it, and this thread the engine's UI thread, where the launcher's items make
// their icons.
void StartAsTheShell() {
    platform::KeepHeapForRendering();
    nuvex::UIThread::Set(GetCurrentThreadId());
}

std::string StartMenuFolder() {
    std::string host;
    platform::DevicePathToHost(u"\\Windows\\Start Menu", host);
    return host;
}

std::string PictureFile(int i) {
    std::string host;
    platform::DevicePathToHost(u"\\Windows\\Programs\\tool" + Number(i) + u".png", host);
    return host;
}

// The device with the start menu, and the UI thread's dispatcher.
struct Device {
    Device() {
        StartAsTheShell();
        CThreadDispatcher::RegisterMain(&ui);
        for (int i = 0; i < kPrograms; ++i) {
            const std::u16string program = u"\\Windows\\Programs\\tool" + Number(i);
            platform::testing::WriteIconPicture(program + u".png", Picture(i));
            const std::u16string shortcut = u"\\Windows\\Start Menu\\Programs\\Tool " + Number(i) + u".lnk";
            const std::u16string target = program + u".exe";
            platform::WriteDeviceFile(shortcut, std::string(target.begin(), target.end()));
        }
        startMenu = StartMenuFolder();
        for (int i = 0; i < kPrograms; ++i) pictures.push_back(PictureFile(i));
    }

    platform::ScopedDeviceRoot root;
    CThreadDispatcher ui;
    std::string startMenu;
    std::vector<std::string> pictures;
};

Device& TheDevice() {
    static Device* device = new Device;
    return *device;
}

// The launcher's work: the list and the icons of its first `count` items.
void ListAndIcons(int count) {
    auto items = ProgramFolderManager::Instance()->GetLaunchItems();
    for (int i = 0; i < count && i < items->GetCount(); ++i)
        benchmark::DoNotOptimize(items->GetItem(i)->GetIcon());
}

// The floor's work: the folder walked and `count` pictures decoded.
void WalkAndDecode(const std::string& startMenu, const std::vector<std::string>& pictures, size_t count) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(startMenu))
        files += entry.is_regular_file() ? 1 : 0;
    benchmark::DoNotOptimize(files);
    std::vector<std::unique_ptr<nuvex::Image>> decoded;
    for (size_t i = 0; i < count && i < pictures.size(); ++i) {
        std::string bytes;
        if (std::FILE* file = std::fopen(pictures[i].c_str(), "rb")) {
            char chunk[4096];
            for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, got);
            std::fclose(file);
        }
        decoded.push_back(std::make_unique<nuvex::Image>());
        benchmark::DoNotOptimize(decoded.back()->LoadMemory(reinterpret_cast<unsigned char*>(bytes.data()),
                                                            static_cast<unsigned long>(bytes.size())));
    }
}

void BM_EveryIcon(benchmark::State& state) {
    TheDevice();
    for (auto _ : state) ListAndIcons(kPrograms);
}
BENCHMARK(BM_EveryIcon)->Unit(benchmark::kMillisecond);

void BM_FirstScreen(benchmark::State& state) {
    TheDevice();
    for (auto _ : state) ListAndIcons(kFirstScreen);
}
BENCHMARK(BM_FirstScreen)->Unit(benchmark::kMillisecond);

void BM_WalkAndDecodeFloor(benchmark::State& state) {
    Device& device = TheDevice();
    for (auto _ : state)
        WalkAndDecode(device.startMenu, device.pictures, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_WalkAndDecodeFloor)->Arg(kPrograms)->Arg(80)->Arg(kFirstScreen)->Unit(benchmark::kMillisecond);

// The work in a fresh process of this program on the device: its time and
// the CPU time of the process meanwhile (ms), and the process's peak resident
// size (MB).
std::vector<double> TimedFirst(const std::function<void()>& work) {
    StartAsTheShell();
    const double cpuBefore = bench::ProcessCpuSeconds();
    const Clock::time_point begin = Clock::now();
    work();
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    return {elapsed, (bench::ProcessCpuSeconds() - cpuBefore) * 1000,
            bench::ResidentBytes("VmHWM") / kMegabyte};
}

const bool g_FreshWorks = [] {
    for (int count : {kPrograms, kFirstScreen}) {
        bench::FreshWorks()["icons-" + std::to_string(count)] = [count] {
            return TimedFirst([count] { ListAndIcons(count); });
        };
        bench::FreshWorks()["floor-" + std::to_string(count)] = [count] {
            std::vector<std::string> pictures;
            for (int i = 0; i < count; ++i) pictures.push_back(PictureFile(i));
            const std::string startMenu = StartMenuFolder();
            return TimedFirst([&] { WalkAndDecode(startMenu, pictures, pictures.size()); });
        };
    }
    return true;
}();

// Each iteration the named work done first in a fresh process; its own time
// is the iteration's. Counters: its CPU time (cpu_ms, a mean) and the highest
// peak resident size (peak_MB).
void FirstInAFreshProcess(benchmark::State& state, const std::string& work) {
    TheDevice();
    double cpu = 0;
    double peak = 0;
    for (auto _ : state) {
        const std::vector<double> figures = bench::RunFresh(work, platform::DeviceRoot());
        if (figures.size() != 3) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(figures[0] / 1000);
        cpu += figures[1];
        peak = std::max(peak, figures[2]);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["peak_MB"] = peak;
}

void BM_EveryIconFirstTime(benchmark::State& state) {
    FirstInAFreshProcess(state, "icons-" + std::to_string(kPrograms));
}
BENCHMARK(BM_EveryIconFirstTime)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstScreenFirstTime(benchmark::State& state) {
    FirstInAFreshProcess(state, "icons-" + std::to_string(kFirstScreen));
}
BENCHMARK(BM_FirstScreenFirstTime)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WalkAndDecodeFirstTimeFloor(benchmark::State& state) {
    FirstInAFreshProcess(state, "floor-" + std::to_string(state.range(0)));
}
BENCHMARK(BM_WalkAndDecodeFirstTimeFloor)
    ->Arg(kPrograms)
    ->Arg(kFirstScreen)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The loader's thread draws every icon of the start menu first.
void BM_LaunchItemsWarm(benchmark::State& state) {
    Device& device = TheDevice();
    platform::TestClock clock;
    IconLoader& loader = IconLoader::Instance();
    clock.Advance(IconLoader::kFirstStartDelayMs);
    // The clock goes on moving: the thread may have begun its start-up wait
    // just after the advance, from the new time.
    while (loader.GetDrawCount() < static_cast<unsigned>(kPrograms)) {
        clock.Advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto* manager = ProgramFolderManager::Instance();
    auto items = manager->GetLaunchItems();
    std::vector<Bstrlib::BString> cached;
    for (int i = 0; i < items->GetCount(); ++i) {
        if (loader.IsCached(items->GetItem(i)->GetPath())) cached.push_back(items->GetItem(i)->GetPath());
    }
    std::vector<boost::intrusive_ptr<AsyncIconLoader>> requesters;
    for (size_t i = 0; i < cached.size(); ++i) requesters.emplace_back(new AsyncIconLoader);
    for (auto _ : state) {
        auto listed = manager->GetLaunchItems();
        benchmark::DoNotOptimize(listed->GetCount());
        for (size_t i = 0; i < cached.size(); ++i) requesters[i]->BeginLoadIcon(cached[i]);
        device.ui.RunAll();
    }
    state.counters["icons"] = static_cast<double>(cached.size());
    IconLoader::DestroyInstance();
    device.ui.RunAll();
}
BENCHMARK(BM_LaunchItemsWarm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const int fresh = bench::RunFreshIfAsked(argc, argv);
    if (fresh >= 0) return fresh;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
