// The plug-in's worker: waits until the phone has booted, starts the nightly
// companion once, hooks the desktop, plays the first-boot demo once, holds
// automatic starts of the shell to six in 300 seconds, starts the shell (or
// adopts a running one), watches it, and closes and restarts it when another
// program of the phone asks. Every wait also wakes on the stop event.
#include <pthread.h>

#include <string>

#include "Plugin.h"
#include "platform/case_fold.h"
#include "platform/gdi.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "veltra/today/ShellControl.h"

namespace Veltra::Today {

namespace {

constexpr char16_t kShellReadyEvent[] = u"SYSTEM/ShellAPIReady";
constexpr char16_t kAllAwakeEvent[] = u"All_Awake";
constexpr char16_t kBootedKey[] = u"SYSTEM\\Shell\\Booted";
constexpr char16_t kQuickSettingsClass[] = u"QSUpdate.MainWnd";
constexpr char16_t kPhoneStateKey[] = u"System\\State\\Phone";
constexpr DWORD kRadioReady = 8;
constexpr char16_t kPinProgram[] = u"\\windows\\cprog.exe";
constexpr char16_t kDesktopLibrary[] = u"VeltraDesktop";
constexpr char16_t kDemoProgram[] = u"\\windows\\reelkit.exe";
constexpr char16_t kDemoKey[] = u"Software\\NTQ\\Reelkit";
constexpr char16_t kDemoPlayedValue[] = u"ColdBootDemoPlayed";
constexpr char16_t kAutorunKey[] = u"Software\\NTQ\\AutoRun";

constexpr DWORD kSettleMs = 1000;
constexpr DWORD kPollMs = 200;
constexpr DWORD kSendTimeoutMs = 5000;
constexpr int kWindowPolls = 50;
constexpr DWORD kWindowPollMs = 100;
constexpr DWORD kRestartEndMs = 10000;
constexpr int64_t kLaunchWindowUnits = 3000000000;  // 300 s
constexpr DWORD kMaxLaunchCount = 5;
constexpr int kLaunchEscape = 100025;

// True when the stop event came within the time.
bool Stopped(DWORD ms) {
    return WaitForSingleObject(Globals().stopEvent, ms) == WAIT_OBJECT_0;
}

bool StartProgram(const char16_t* program, const char16_t* commandLine, PROCESS_INFORMATION* info) {
    PROCESS_INFORMATION started{};
    if (!CreateProcess(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &started))
        return false;
    if (info) {
        *info = started;
    } else {
        CloseHandle(started.hProcess);
        CloseHandle(started.hThread);
    }
    return true;
}

bool Plugin_WaitNamedEvent(const char16_t* name, DWORD timeoutMs) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name);
    if (!event) return false;
    const HANDLE objects[] = {event, Globals().stopEvent};
    const DWORD result = WaitForMultipleObjects(2, objects, FALSE, timeoutMs);
    CloseHandle(event);
    return result == WAIT_OBJECT_0;
}

// Waits while the PIN program is in front and the radio is not ready.
bool Plugin_IsSIMUnlocked() {
    Log(u"### Plugin_WaitForShell::Plugin_IsSIMUnlocked ###\n");
    if (ReadDWORD(HKEY_LOCAL_MACHINE, kPhoneStateKey, u"Radio Ready State", 0) & kRadioReady) return true;
    HWND front = GetForegroundWindow();
    DWORD process = 0;
    std::u16string image;
    if (!front || !GetWindowThreadProcessId(front, &process) ||
        !platform::GetProcessImageName(process, &image) || !platform::FoldedEqual(image, kPinProgram))
        return true;
    while (GetForegroundWindow() == front) {
        if (Stopped(kPollMs)) return false;
    }
    return true;
}

bool Plugin_LoadDesktopHook() {
    Log(u"### Plugin_WaitForShell::VeltraDesktop ###\n");
    if (GetModuleHandle(kDesktopLibrary)) return true;
    HMODULE library = LoadLibrary(kDesktopLibrary);
    if (!library) return false;
    auto initialize = reinterpret_cast<int (*)()>(GetProcAddress(library, u"Initialize"));
    if (!initialize || initialize() == 0) {
        FreeLibrary(library);
        return false;
    }
    return true;
}

bool Plugin_WaitForShell() {
    PluginGlobals& g = Globals();
    if (!Plugin_WaitNamedEvent(kShellReadyEvent, INFINITE) ||
        !Plugin_WaitNamedEvent(kAllAwakeEvent, INFINITE))
        return false;
    if (Stopped(kSettleMs)) return false;
    Log(u"### Plugin_WaitForShell::SYSTEM\\Shell\\Booted ###\n");
    for (;;) {
        HKEY booted = nullptr;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBootedKey, 0, KEY_READ, &booted) == ERROR_SUCCESS) {
            RegCloseKey(booted);
            break;
        }
        if (Stopped(kPollMs)) return false;
    }
    Log(u"### Plugin_WaitForShell::QSUpdate.MainWnd ###\n");
    HWND quickSettings = nullptr;
    while (!(quickSettings = FindWindow(kQuickSettingsClass, nullptr))) {
        if (Stopped(kPollMs)) return false;
    }
    // Bounded: that window's thread may be busy, even with this item's screen.
    SendMessageTimeout(quickSettings, WM_SETTINGCHANGE, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, nullptr);
    if (!g.companionStarted.exchange(true)) {
        Log(u"### Plugin_WaitForShell::Launch VeltraActivateToday ###\n");
        StartProgram(kActivateTodayProgram, u"-t", nullptr);
    }
    if (!Plugin_IsSIMUnlocked() || !Plugin_LoadDesktopHook()) return false;
    if (!g.itemShown.exchange(true)) {
        if (HWND item = g.itemWindow) PostMessage(item, WM_VTODAY_SHOWITEM, 0, 0);
    }
    return true;
}

// Plays the first-boot demo, once: its values say so afterwards.
bool Plugin_LaunchTutorialVideo() {
    if (ReadDWORD(HKEY_LOCAL_MACHINE, kDemoKey, kDemoPlayedValue, 0) != 0 ||
        ReadDWORD(HKEY_LOCAL_MACHINE, kAutorunKey, u"AutorunCounter", 0) != 1)
        return true;
    PROCESS_INFORMATION demo{};
    if (!StartProgram(kDemoProgram, u"/Demo", &demo)) return true;
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kDemoKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
        const DWORD played = 1;
        RegSetValueEx(key, kDemoPlayedValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&played),
                      sizeof played);
        RegFlushKey(key);
        RegCloseKey(key);
    }
    const HANDLE objects[] = {demo.hProcess, Globals().stopEvent};
    const DWORD result = WaitForMultipleObjects(2, objects, FALSE, INFINITE);
    CloseHandle(demo.hProcess);
    CloseHandle(demo.hThread);
    return result != WAIT_OBJECT_0 + 1;
}

// The throttle of automatic starts: the first after a quiet 300 s opens a
// window, in which five more are counted and any further one is refused.
bool Plugin_IsLaunchTimeValid() {
    PluginGlobals& g = Globals();
    const int64_t now = LocalNow();
    Plugin_ReadLastLaunchTime();
    const int64_t since = now - g.lastLaunch;
    if (since < 0 || since <= kLaunchWindowUnits) {
        const DWORD counter = ReadSetting(kLaunchCounterValue, 0);
        if (counter >= kMaxLaunchCount) {
            Log(u"### Plugin_IsLaunchTimeValid::Cannot launch veltra(LaunchCounter) ###\n");
            return false;
        }
        Log(u"### Plugin_IsLaunchTimeValid::Increase Launch Counter ###\n");
        WriteSetting(kLaunchCounterValue, counter + 1);
        return true;
    }
    g.lastLaunch = now;
    Plugin_SaveLastLaunchTime(now);
    Log(u"### Plugin_IsLaunchTimeValid::Reset Counter ###\n");
    WriteSetting(kLaunchCounterValue, 0);
    return true;
}

// Closes the shell for another program, hands over, and waits for it to be
// done; false when the stop event ended the wait.
bool Plugin_RestartShell() {
    PluginGlobals& g = Globals();
    Log(u"K4 Restart Event. Closing veltra\n");
    CloseShellWindow(true);
    if (g.restartReady) SetEvent(g.restartReady);
    if (!g.restartEnd) return true;
    Log(u"Waiting for K4 Restart Finish\n");
    const HANDLE objects[] = {g.restartEnd, g.stopEvent};
    const DWORD result = WaitForMultipleObjects(2, objects, FALSE, kRestartEndMs);
    Log(result == WAIT_OBJECT_0 ? u"Got restart end event\n"
                                : u"Timeout or unload waiting for K4 Restart end.\n");
    return result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT;
}

// Starts the shell and polls for its window; the process is the one to watch.
void LaunchShell(WorkerMode mode) {
    PluginGlobals& g = Globals();
    SetState(Launching);
    InvalidateItem();
    if (mode == WorkerMode::Tap || g.lastLaunch == 0) {
        const int64_t now = LocalNow();
        g.lastLaunch = now;
        Plugin_SaveLastLaunchTime(now);
        if (mode == WorkerMode::Tap) WriteSetting(kLaunchCounterValue, 0);
    }
    if (HDC screen = GetDC(nullptr)) {
        ExtEscape(screen, kLaunchEscape, 0, nullptr, 0, nullptr);
        ReleaseDC(nullptr, screen);
    }
    Log(u"### Launching veltra ###\n");
    // A notification or request signalled while nobody watched belongs to an
    // earlier shell: left set, it would close this one as soon as it starts.
    ResetEvent(g.startNotification);
    if (g.restartStart) ResetEvent(g.restartStart);
    PROCESS_INFORMATION shell{};
    if (!StartProgram(kShellProgram, u"", &shell)) return;
    HWND window = nullptr;
    for (int poll = 0; poll < kWindowPolls; ++poll) {
        window = FindShellWindow();
        if (window || WaitForSingleObject(shell.hProcess, 0) == WAIT_OBJECT_0) break;
        Sleep(kWindowPollMs);
    }
    g.shellProcess = shell.hProcess;
    CloseHandle(shell.hThread);
    g.shellWindow = window;
}

// Waits for any of the objects. While the shell's window is not known (a
// shell slower to show it than the launch's polls), it is looked for at the
// polls' pace, and once it shows the item says the shell runs.
DWORD WaitWatchingForWindow(DWORD count, const HANDLE* objects) {
    PluginGlobals& g = Globals();
    while (!g.shellWindow.load()) {
        const DWORD result = WaitForMultipleObjects(count, objects, FALSE, kWindowPollMs);
        if (result != WAIT_TIMEOUT) return result;
        if (HWND window = FindShellWindow()) {
            g.shellWindow = window;
            SetState(Running);
            InvalidateItem();
        }
    }
    return WaitForMultipleObjects(count, objects, FALSE, INFINITE);
}

// Watches the shell's process; false when the worker is to end without
// telling the item.
bool WatchShell() {
    PluginGlobals& g = Globals();
    HANDLE objects[4] = {g.stopEvent, g.startNotification, g.shellProcess, g.restartStart};
    const DWORD count = g.restartStart ? 4 : 3;
    bool tell = true;
    switch (WaitWatchingForWindow(count, objects)) {
        case WAIT_OBJECT_0 + 1:
            g.otherProgramStarted = true;
            g.lastLaunch = LocalNow();
            Plugin_SaveLastLaunchTime(g.lastLaunch);
            WriteSetting(kLaunchCounterValue, kMaxLaunchCount);
            CloseShellWindow(false);
            break;
        case WAIT_OBJECT_0 + 2:
            break;
        case WAIT_OBJECT_0 + 3:
            tell = Plugin_RestartShell();
            break;
        default:
            tell = false;
            break;
    }
    CloseHandle(g.shellProcess);
    g.shellProcess = nullptr;
    return tell;
}

}  // namespace

int64_t LocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME units{};
    SystemTimeToFileTime(&now, &units);
    return static_cast<int64_t>((static_cast<uint64_t>(units.dwHighDateTime) << 32) | units.dwLowDateTime);
}

void Plugin_SaveLastLaunchTime(int64_t value) {
    Log(u"### Plugin_SaveLastLaunchTime ###\n");
    const auto units = static_cast<uint64_t>(value);
    SaveLastLaunch(FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)});
}

void WorkerThread(WorkerMode mode) {
    pthread_setname_np(pthread_self(), "TodayWorker");
    PluginGlobals& g = Globals();
    Log(u"### Plugin_WaitForShell ###\n");
    if (!Plugin_WaitForShell()) {
        Log(u"### Plugin_WaitForShell failed ###\n");
        return;
    }
    Log(u"### Plugin_WaitForShell end ###\n");
    if (g.shellProcess) CloseHandle(g.shellProcess);
    g.shellProcess = nullptr;

    Log(u"### WorkerThread:: Plugin_LaunchTutorialVideo ###\n");
    if (!Plugin_LaunchTutorialVideo()) return;
    Log(u"### WorkerThread:: Plugin_LaunchTutorialVideo end ###\n");

    Log(u"### WorkerThread:: Plugin_IsLaunchTimeValid ###\n");
    // The throttle counts first, so that a start refused for AutoLaunchToday
    // is counted as well.
    if (mode == WorkerMode::Automatic && (!Plugin_IsLaunchTimeValid() || !g.autoLaunchToday)) {
        Log(u"### WorkerThread:: PluginState Waiting ###\n");
        SetState(Waiting);
        InvalidateItem();
        return;
    }
    Log(u"### WorkerThread:: Plugin_IsLaunchTimeValid end ###\n");

    if (HWND running = FindShellWindow()) {
        Log(u"### WorkerThread:: Veltra exists ###\n");
        g.shellWindow = running;
        g.shellProcess = OpenShellProcess(running);
    } else {
        LaunchShell(mode);
    }
    SetState(g.shellWindow.load() ? Running : Failed);
    InvalidateItem();

    if (g.shellProcess && !WatchShell()) return;
    g.shellWindow = nullptr;
    if (HWND item = g.itemWindow) PostMessage(item, WM_VTODAY_SHELLENDED, 0, 0);
}

}  // namespace Veltra::Today
