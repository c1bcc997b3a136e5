// The launcher's icons: a start menu of 200 shortcuts, each to a program with
// a 48 x 48 PNG picture beside it. BM_LaunchItemsCold lists the items and
// draws every icon (GetLaunchItems and GetIcon of each item, the first draw);
// BM_LaunchItemsWarm lists them and serves the icons the loader's cache holds
// (its 80 entries) through AsyncIconLoader. BM_WalkAndDecodeFloor/N walks the
// start menu's folder on the host and decodes N of the pictures with
// FreeImage (through an engine image, FreeImage's decoder and nothing else):
// the bare work. Cold / floor(200) and warm / floor(80) are the
// launcher's costs in bare work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/icon_pictures.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/services/launcher/Managers.h"

namespace {

using namespace Veltra::Services::Launcher;

constexpr int kShortcuts = 200;
constexpr int kSide = 48;

std::u16string Number(int n) {
    const std::string text = std::to_string(1000 + n).substr(1);
    return std::u16string(text.begin(), text.end());
}

// The device with the start menu, the UI thread's dispatcher, and a test
// clock that lets the icon thread skip its start-up wait.
struct Device {
    Device() {
        platform::KeepHeapForRendering();
        CThreadDispatcher::RegisterMain(&ui);
        for (int i = 0; i < kShortcuts; ++i) {
            platform::IconPixels picture =
                platform::testing::PlainIcon(kSide, kSide, 0xFF000000u | (i * 0x010203u));
            for (size_t p = 0; p < picture.pixels.size(); p += 7) picture.pixels[p] ^= 0x00FFFFFF;
            const std::u16string program = u"\\Windows\\Programs\\tool" + Number(i);
            platform::testing::WriteIconPicture(program + u".png", picture);
            const std::u16string shortcut = u"\\Windows\\Start Menu\\Programs\\Tool " + Number(i) + u".lnk";
            const std::u16string target = program + u".exe";
            platform::WriteDeviceFile(shortcut, std::string(target.begin(), target.end()));
            std::string host;
            platform::DevicePathToHost(program + u".png", host);
            pictures.push_back(host);
        }
        platform::DevicePathToHost(u"\\Windows\\Start Menu", startMenu);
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

void BM_LaunchItemsCold(benchmark::State& state) {
    TheDevice();
    auto* manager = ProgramFolderManager::Instance();
    for (auto _ : state) {
        auto items = manager->GetLaunchItems();
        for (int i = 0; i < items->GetCount(); ++i) benchmark::DoNotOptimize(items->GetItem(i)->GetIcon());
    }
}
BENCHMARK(BM_LaunchItemsCold)->Unit(benchmark::kMillisecond);

void BM_LaunchItemsWarm(benchmark::State& state) {
    Device& device = TheDevice();
    platform::TestClock clock;
    IconLoader& loader = IconLoader::Instance();
    clock.Advance(IconLoader::kFirstStartDelayMs);
    while (loader.GetDrawCount() < static_cast<unsigned>(kShortcuts))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

void BM_WalkAndDecodeFloor(benchmark::State& state) {
    Device& device = TheDevice();
    const auto count = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(device.startMenu))
            files += entry.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(files);
        for (size_t i = 0; i < count; ++i) {
            std::string bytes;
            if (std::FILE* file = std::fopen(device.pictures[i].c_str(), "rb")) {
                char chunk[4096];
                for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
                    bytes.append(chunk, got);
                std::fclose(file);
            }
            nuvex::Image picture;
            benchmark::DoNotOptimize(picture.LoadMemory(reinterpret_cast<unsigned char*>(bytes.data()),
                                                        static_cast<unsigned long>(bytes.size())));
        }
    }
}
BENCHMARK(BM_WalkAndDecodeFloor)->Arg(kShortcuts)->Arg(80)->Unit(benchmark::kMillisecond);

}  // namespace
