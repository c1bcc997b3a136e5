// The operator's widget list: GetAllWidgets of 20 widgets through the widget
// service program (five window messages of its own and one per widget, a
// 16 KB copy, an image load and a flip per widget) beside 20 bare
// Image::LoadMemory calls on the same pixels (BM_LoadFloor). The case's time
// divided by its floor's is what the exchange with the service costs.
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "nuvex/Image.h"
#include "platform/device.h"
#include "platform/testing/DeviceProcess.h"
#include "veltra/operators/zyp/ZypManager.h"

namespace {

constexpr int kWidgets = 20;
constexpr int kSide = 64;

// A 64 x 64 icon of 32 bits, different for each widget.
void WriteIcon(const std::string& path, int variant) {
    FIBITMAP* bitmap = FreeImage_Allocate(kSide, kSide, 32);
    for (int y = 0; y < kSide; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < kSide * 4; ++x) line[x] = static_cast<BYTE>(x * 3 + y * 5 + variant * 11);
    }
    FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
}

void AddWord(std::string& block, uint32_t value) {
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<char>(value >> (8 * i)));
}

void BM_GetAllWidgets(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    CThreadDispatcher ui;
    CThreadDispatcher::RegisterMain(&ui);
    std::string block;
    AddWord(block, kWidgets);
    for (int i = 0; i < kWidgets; ++i) {
        AddWord(block, 100 + i);
        AddWord(block, 0);
        AddWord(block, 4);
        block += std::string("w\0i\0d\0g\0", 8);
        WriteIcon(root.Path() + "/icon-" + std::to_string(100 + i) + ".png", i);
    }
    std::ofstream(root.Path() + "/widgets.bin", std::ios::binary) << block;
    int output = -1;
    const pid_t service = platform::testing::StartOnDeviceRoot(ZYP_SERVICE_PROGRAM, {root.Path()}, &output);
    FILE* ready = fdopen(output, "r");
    char line[16] = {};
    if (service <= 0 || !ready || !fgets(line, sizeof line, ready)) {
        state.SkipWithError("the widget service did not start");
    } else {
        Veltra::Operators::Zyp::ZypManager manager;
        for (auto _ : state) {
            auto widgets = manager.GetAllWidgets();
            if (widgets->GetCount() != kWidgets) state.SkipWithError("widgets missing");
            benchmark::DoNotOptimize(widgets.get());
        }
    }
    if (ready) fclose(ready);
    if (service > 0) {
        kill(service, SIGTERM);
        platform::testing::WaitForExit(service);
    }
    CThreadDispatcher::UnregisterMain();
}
BENCHMARK(BM_GetAllWidgets)->Unit(benchmark::kMillisecond);

void BM_LoadFloor(benchmark::State& state) {
    std::vector<std::vector<unsigned char>> icons(kWidgets, std::vector<unsigned char>(kSide * kSide * 4));
    for (int i = 0; i < kWidgets; ++i)
        for (size_t b = 0; b < icons[i].size(); ++b) icons[i][b] = static_cast<unsigned char>(b * 3 + i * 11);
    for (auto _ : state) {
        for (auto& pixels : icons) {
            nuvex::Image image;
            image.LoadMemory(pixels.data(), kSide, kSide, 32);
            benchmark::DoNotOptimize(image.GetWidth());
        }
    }
}
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond);

}  // namespace
