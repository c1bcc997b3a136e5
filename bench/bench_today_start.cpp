// From a tap on the Today item to the item showing `Running`, in the Today
// screen stand-in (the program `today-host`) with a shell stand-in that opens
// its window at once (BM_TodayTapToRunning), beside the floor: the bare start
// of that program through the launch table until its window can be found
// (BM_ShellStartToWindow). The plug-in's worker waits 1 s for the system to
// settle on every run and polls for the window every 100 ms; those waits are
// its own and are part of what the first measures.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include "platform/device.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/today_host.h"
#include "platform/window.h"

namespace {

constexpr char16_t kShellProgram[] = u"\\windows\\veltra.exe";

// A device root with the libraries and the programs, once.
void LayOut() {
    static const bool done = [] {
        static platform::ScopedDeviceRoot root;
        platform::InstallLibrary(u"\\Windows\\VeltraToday.dll", VELTRA_TODAY_LIBRARY);
        platform::InstallLibrary(u"\\Windows\\VeltraDesktop.dll", VELTRA_DESKTOP_LIBRARY);
        platform::RegisterProgram(kShellProgram, {SHELL_PEER_PROGRAM});
        platform::RegisterProgram(u"\\windows\\VeltraActivateToday.exe", {"true"});
        return true;
    }();
    static_cast<void>(done);
}

// Ends the running shell stand-in and waits until its window is gone.
void EndShell() {
    HWND window = FindWindow(u"Veltra", nullptr);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (HANDLE process =
            processId ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId) : nullptr) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    while (FindWindow(u"Veltra", nullptr)) Sleep(1);
}

void BM_TodayTapToRunning(benchmark::State& state) {
    LayOut();
    // Automatic starts off: the item waits for taps.
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                   nullptr);
    const DWORD off = 0;
    RegSetValueEx(key, u"AutoLaunchToday", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof off);
    RegCloseKey(key);
    const pid_t host = platform::testing::StartOnDeviceRoot(TODAY_HOST_PROGRAM, {}, nullptr);
    platform::today::TodayHostClient screen;
    if (!screen.Connect(30000) || !screen.LoadItem() || !screen.Boot()) {
        state.SkipWithError("the Today screen did not start");
        return;
    }
    constexpr int kRunning = 3;
    constexpr int kWaiting = 1;
    while (screen.State() != kWaiting) Sleep(1);
    for (auto _ : state) {
        screen.Tap();
        while (screen.State() != kRunning) Sleep(1);
        state.PauseTiming();
        EndShell();
        while (screen.State() != kWaiting) Sleep(1);
        state.ResumeTiming();
    }
    screen.Quit();
    waitpid(host, nullptr, 0);
}
BENCHMARK(BM_TodayTapToRunning)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShellStartToWindow(benchmark::State& state) {
    LayOut();
    for (auto _ : state) {
        PROCESS_INFORMATION shell{};
        CreateProcess(kShellProgram, u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &shell);
        while (!FindWindow(u"Veltra", nullptr)) Sleep(1);
        state.PauseTiming();
        TerminateProcess(shell.hProcess, 0);
        WaitForSingleObject(shell.hProcess, 10000);
        CloseHandle(shell.hProcess);
        CloseHandle(shell.hThread);
        while (FindWindow(u"Veltra", nullptr)) Sleep(1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShellStartToWindow)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
