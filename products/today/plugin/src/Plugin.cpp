// The Today plug-in `VeltraToday`: a custom item of the Today screen that
// shows one line of text, starts the shell after boot and on a tap (through
// its worker, Worker.cpp), closes it on request and shows how the starts go.
#include "Plugin.h"

#include <string>

#include "platform/debug_output.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/todaycmn.h"
#include "platform/utf.h"
#include "veltra/today/Languages.h"
#include "veltra/today/ShellControl.h"

namespace Veltra::Today {

namespace {

constexpr char16_t kStartNotificationEvent[] = u"NTQ_VRD_D3D_Start_Notification";
constexpr char16_t kRestartStartEvent[] = u"NTQ_K4_RESTART_START";
constexpr char16_t kRestartReadyEvent[] = u"NTQ_K4_RESTART_READY";
constexpr char16_t kRestartEndEvent[] = u"NTQ_K4_RESTART_END";
constexpr char16_t kAllAwakeEvent[] = u"All_Awake";

constexpr char16_t kShellKeysKey[] = u"Software\\Microsoft\\Shell\\Keys\\40C3";
constexpr char16_t kTodayKey[] = u"Software\\Microsoft\\Today";
constexpr char16_t kTodayItemsKey[] = u"Software\\Microsoft\\Today\\Items";
constexpr char16_t kOwnItemName[] = u"Palmora 3D";
constexpr char16_t kOwnItemKey[] = u"Software\\Microsoft\\Today\\Items\\Palmora 3D";

constexpr DWORD kExtendedStyle = 0x20;
constexpr WPARAM kSettingChangeTodayItems = 242;
constexpr int kDefaultLineHeight = 22;
constexpr int kDefaultScreenHeight = 640;
// Must equal the size Paint.cpp draws the logo at, since the item's height is worked out from it
// here.
constexpr int kLogoSize = 185;
constexpr LONG_PTR kSelectedBit = 1;

PluginGlobals g_Plugin;

// Takes the handle by reference and clears it, so that a second call does nothing and later null
// tests see that the event is gone.
void CloseEvent(HANDLE& event) {
    if (event) CloseHandle(event);
    event = nullptr;
}

// The event is auto-reset: one signal wakes one wait. A null result is only logged, because the
// worker tests the restart handles before it uses them.
HANDLE MakeRestartEvent(const char16_t* name, const char16_t* missing) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name);
    if (!event) OutputDebugString(missing);
    return event;
}

// Prepares everything the window and the worker need, before either exists. Only the stop and
// start-notification events are essential; without one of them both are closed and the item is not
// created. On return the rectangle has the work area's width and the item's height.
bool Plugin_Init(RECT* rect) {
    PluginGlobals& g = g_Plugin;
    g.state = Initial;
    // Manual reset, so that once set it ends each of the worker's waits in turn until
    // GetVeltraStopSign resets it for the next worker.
    g.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g.startNotification = CreateEvent(nullptr, FALSE, FALSE, kStartNotificationEvent);
    if (!g.stopEvent || !g.startNotification) {
        CloseEvent(g.stopEvent);
        CloseEvent(g.startNotification);
        return false;
    }
    g.restartStart = MakeRestartEvent(kRestartStartEvent, u"Restart event null\n");
    g.restartReady = MakeRestartEvent(kRestartReadyEvent, u"Restart event ready null\n");
    g.restartEnd = MakeRestartEvent(kRestartEndEvent, u"Restart event end null\n");

    SystemParametersInfo(SPI_GETWORKAREA, 0, rect, 0);

    g.showLogo = ReadSetting(u"ShowLogo", 0) != 0;
    g.lineHeight = kDefaultLineHeight;
    int screenHeight = kDefaultScreenHeight;
    if (HDC screen = GetDC(nullptr)) {
        TEXTMETRIC metrics{};
        if (GetTextMetrics(screen, &metrics)) g.lineHeight = metrics.tmHeight + 6;
        screenHeight = GetDeviceCaps(screen, VERTRES);
        ReleaseDC(nullptr, screen);
    }
    // On a screen 640 high the item is (640 + 185) / 2 = 412 high with the logo; without it, a
    // line height of 22 gives 88.
    g.itemHeight = g.showLogo ? (screenHeight + kLogoSize) / 2 : 4 * g.lineHeight;
    rect->bottom = rect->top + g.itemHeight;

    g.backgroundColor = ReadSetting(u"BackGroundColor", 0x000000);
    g.normalTextColor = ReadSetting(u"NormalTextColor", 0xFFFFFF);
    g.hilightTextColor = ReadSetting(u"HilightTextColor", 0xFFFFFF);
    g.useTodayWatermark = ReadSetting(u"UseTodayWatermark", 1) != 0;
    Plugin_ReadLastLaunchTime();

    // A null logo is allowed: Plugin_PaintItem then draws the text alone.
    if (g.showLogo) g.logo = Plugin_LoadLogo();
    g.itemShown = false;
    if (HANDLE allAwake = CreateEvent(nullptr, TRUE, FALSE, kAllAwakeEvent)) {
        WaitForSingleObject(allAwake, 0);
        CloseHandle(allAwake);
    }
    return true;
}

// Switches every other Today item off, and has the screen reload its items
// when that changed one.
void Plugin_DisableOtherItems() {
    WriteDWORD(HKEY_LOCAL_MACHINE, kTodayKey, u"Date", 0);
    HKEY items = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTodayItemsKey, 0, KEY_READ, &items) != ERROR_SUCCESS) return;
    bool changed = false;
    for (DWORD index = 0;; ++index) {
        WCHAR name[MAX_PATH + 1] = {};
        // RegEnumKeyEx overwrites the length with that of the name it found, so it is set again
        // for each key.
        DWORD length = MAX_PATH;
        if (RegEnumKeyEx(items, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (platform::FoldedEqual(name, kOwnItemName)) continue;
        const std::u16string path = std::u16string(kTodayItemsKey) + u"\\" + name;
        // A missing "Enabled" reads as 0 and is left alone. Only a value that was on and was
        // really written counts as a change, so a second run broadcasts nothing.
        if (ReadDWORD(HKEY_LOCAL_MACHINE, path.c_str(), u"Enabled", 0) != 0 &&
            WriteDWORD(HKEY_LOCAL_MACHINE, path.c_str(), u"Enabled", 0))
            changed = true;
    }
    RegCloseKey(items);
    // Posted rather than sent, so that this thread does not wait for the other windows to handle
    // it.
    if (changed) PostMessage(HWND_BROADCAST, WM_SETTINGCHANGE, kSettingChangeTodayItems, 0);
}

// Opens the settings key and keeps it open for StopSignIsOn, adding the value as 0 when it is
// absent. On failure the handle stays null, which StopSignIsOn takes as off.
void Plugin_CreateStopSignKey() {
    PluginGlobals& g = g_Plugin;
    if (g.stopSignNotification || g.stopSignKey) return;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                       &g.stopSignKey, nullptr) != ERROR_SUCCESS) {
        g.stopSignKey = nullptr;
        Log(u"Create Veltra stop sign key failed\n");
        return;
    }
    DWORD type = 0, size = 0;
    if (RegQueryValueEx(g.stopSignKey, kStopSignValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        const DWORD off = 0;
        if (RegSetValueEx(g.stopSignKey, kStopSignValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off),
                          sizeof off) != ERROR_SUCCESS) {
            Log(u"Create Veltra stop sign key value failed\n");
            RegCloseKey(g.stopSignKey);
            g.stopSignKey = nullptr;
        }
    }
}

// Has each change of the value arrive as WM_VTODAY_STOPSIGNCHANGED on the window's own thread. If
// that cannot be set up, the failure is logged and the item goes on without the notification.
void Plugin_WatchStopSign(HWND window) {
    PluginGlobals& g = g_Plugin;
    if (g.stopSignNotification) return;
    Plugin_CreateStopSignKey();
    if (FAILED(RegistryNotifyWindow(HKEY_CURRENT_USER, kSettingsKey, kStopSignValue, window,
                                    WM_VTODAY_STOPSIGNCHANGED, 0, nullptr, &g.stopSignNotification))) {
        g.stopSignNotification = nullptr;
        Log(u"RegistryNotifyWindow failed\n");
    }
}

// Whether "StopSign" is on; a key or value that cannot be read counts as off.
bool StopSignIsOn() {
    PluginGlobals& g = g_Plugin;
    DWORD type = 0, value = 0, size = sizeof value;
    if (!g.stopSignKey) {
        Log(u"GetVeltraStopSign failed\n");
        return false;
    }
    if (RegQueryValueEx(g.stopSignKey, kStopSignValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                        &size) != ERROR_SUCCESS) {
        Log(u"GetVeltraStopSign value failed\n");
        Log(u"GetVeltraStopSign failed\n");
        return false;
    }
    if (type != REG_DWORD) {
        Log(u"GetVeltraStopSign failed\n");
        return false;
    }
    return value != 0;
}

// The states in which a start may begin; Launching and Running are left out. The state is passed
// by value, so all the comparisons see one reading even if the worker changes it meanwhile.
bool IsIdle(int32_t state) {
    return state == Initial || state == Waiting || state == Ended || state == Failed;
}

// Undoes Plugin_Init and WM_CREATE. The order matters: the notification is closed before the key
// it concerns, and the worker is joined before the process handle and the events it waits on are
// closed.
void OnDestroy() {
    PluginGlobals& g = g_Plugin;
    if (g.stopSignNotification) {
        RegistryCloseNotification(g.stopSignNotification);
        g.stopSignNotification = nullptr;
    }
    if (g.stopSignKey) RegCloseKey(g.stopSignKey);
    g.stopSignKey = nullptr;
    g.autoLaunchToday = false;
    Plugin_StopWorker();
    if (g.shellWindow.load()) {
        if (g.shellProcess) CloseHandle(g.shellProcess);
        g.shellProcess = nullptr;
        g.shellWindow = nullptr;
    }
    // Clearing the time in memory and in the registry makes the last start look long past, so the
    // next automatic start opens a new 300-second window instead of being counted in the old one.
    g.lastLaunch = 0;
    Plugin_SaveLastLaunchTime(0);
    g.itemWindow = nullptr;
    SetState(Waiting);
    if (g.logo) DeleteObject(g.logo);
    g.logo = nullptr;
    CloseEvent(g.stopEvent);
    CloseEvent(g.startNotification);
    CloseEvent(g.restartStart);
    CloseEvent(g.restartReady);
    CloseEvent(g.restartEnd);
}

// Tries one automatic restart after the worker reported the shell's end. When another program took
// over, the state stays Ended and the item offers the tap text. Failed shows when no worker was
// started, as with the stop sign on.
void OnShellEnded(HWND window) {
    PluginGlobals& g = g_Plugin;
    if (g.worker.joinable()) g.worker.join();
    // Set before a new worker can start, so that it cannot overwrite a state which that worker
    // sets.
    SetState(Ended);
    Log(u"#### Veltra terminated unexpectedly ###\n");
    if (g.otherProgramStarted) {
        Log(u"#### Detect VRD Event ###\n");
    } else if (!GetVeltraStopSign(WorkerMode::Automatic)) {
        SetState(Failed);
    }
    InvalidateRect(window, nullptr, TRUE);
}

// A write to "StopSign": on closes the shell and shows that nothing runs (the
// worker may end before it could tell); off starts it unless the item already
// runs or watches it, or another program took over.
void OnStopSignChanged(HWND window) {
    PluginGlobals& g = g_Plugin;
    if (StopSignIsOn()) {
        // With the sign on, GetVeltraStopSign closes the shell, joins the worker and returns
        // false, which leads to Failed.
        if (!GetVeltraStopSign(WorkerMode::Automatic)) SetState(Failed);
        InvalidateRect(window, nullptr, TRUE);
        return;
    }
    if (g.otherProgramStarted) {
        Log(u"#### Detect VRD Event ###\n");
        return;
    }
    if (!IsIdle(g.state)) return;
    // Without this, a counter already at 5 would make the throttle refuse the start. From 0, a
    // start inside the current window is counted as the first.
    WriteSetting(kLaunchCounterValue, 0);
    GetVeltraStopSign(WorkerMode::Automatic);
}

LRESULT TodayItemWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PluginGlobals& g = g_Plugin;
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtr(window, GWL_USERDATA, 0);
            Plugin_CreateStopSignKey();
            Plugin_WatchStopSign(window);
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            if (HDC dc = BeginPaint(window, &paint)) {
                Plugin_PaintItem(window, dc);
                EndPaint(window, &paint);
            }
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the background is erased, since Plugin_PaintItem fills the whole client area
            // itself; erasing first would only add flicker.
            return 1;
        case WM_LBUTTONDOWN:
            PostMessage(GetParent(window), TODAYM_TOOKSELECTION, reinterpret_cast<WPARAM>(window), 0);
            if (g.otherProgramStarted) {
                Log(u"#### Detect VRD Event ###\n");
                return 0;
            }
            // While a worker still waits for the boot the state is Initial, so a tap replaces it
            // with a worker in Tap mode, which skips the throttle. Once the shell is launching or
            // running, a tap leaves the worker alone.
            if (IsIdle(g.state)) {
                if (!GetVeltraStopSign(WorkerMode::Tap)) SetState(Failed);
                InvalidateRect(window, nullptr, TRUE);
            }
            return 0;
        case WM_VTODAY_SHELLENDED:
            OnShellEnded(window);
            return 0;
        case WM_VTODAY_GETSTATE:
            return g.state;
        case WM_VTODAY_STOPSIGNCHANGED:
            OnStopSignChanged(window);
            return 0;
        // The window is created without WS_VISIBLE and appears only through this message, which
        // the worker posts when the phone is ready.
        case WM_VTODAY_SHOWITEM:
            ShowWindow(window, SW_SHOWNA);
            return 0;
        case WM_TODAYCUSTOM_QUERYREFRESHCACHE: {
            auto* item = reinterpret_cast<TODAYLISTITEM*>(wParam);
            // Returning 1 tells the screen that the height changed. Once the two heights agree the
            // answer is 0, so the screen does not lay itself out again at each query.
            if (!item || static_cast<int>(item->cyp) == g.itemHeight) return 0;
            item->cyp = static_cast<DWORD>(g.itemHeight);
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
            return 1;
        }
        case WM_TODAYCUSTOM_RECEIVEDSELECTION:
            // The selection is accepted only when it arrives by the up or down key; 0 declines it.
            if (wParam != VK_UP && wParam != VK_DOWN) return 0;
            SetWindowLongPtr(window, GWL_USERDATA, GetWindowLongPtr(window, GWL_USERDATA) | kSelectedBit);
            return 1;
        case WM_TODAYCUSTOM_LOSTSELECTION:
            SetWindowLongPtr(window, GWL_USERDATA, GetWindowLongPtr(window, GWL_USERDATA) & ~kSelectedBit);
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

}  // namespace

PluginGlobals& Globals() {
    return g_Plugin;
}

DWORD ReadDWORD(HKEY root, const char16_t* path, const char16_t* name, DWORD fallback) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    DWORD type = 0, value = 0, size = sizeof value;
    // The size passed in is 4 bytes, so a longer value fails the query and a short one of another
    // type fails the type test; both give the fallback.
    const LONG read = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_DWORD ? value : fallback;
}

bool WriteDWORD(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // Only the setting of the value decides the result; a failed flush is not reported.
    const bool written = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                       sizeof value) == ERROR_SUCCESS;
    RegFlushKey(key);
    RegCloseKey(key);
    return written;
}

void Plugin_ReadLastLaunchTime() {
    FILETIME stored{};
    if (ReadLastLaunch(stored))
        g_Plugin.lastLaunch =
            static_cast<int64_t>((static_cast<uint64_t>(stored.dwHighDateTime) << 32) | stored.dwLowDateTime);
}

// Changes the state only; a caller that wants it seen must invalidate the item as well.
void SetState(PluginState state) {
    g_Plugin.state = state;
}

void InvalidateItem() {
    // The handle is read once, so the null test and the call use the same value even if the item
    // thread clears it in between.
    if (HWND window = g_Plugin.itemWindow) InvalidateRect(window, nullptr, TRUE);
}

void Log(const char16_t* text) {
    // Joined into one string first, so that output from the other thread cannot fall between the
    // prefix and the text.
    OutputDebugString((std::u16string(u"[VeltraToday]: ") + text).c_str());
}

DWORD ReadSetting(const char16_t* name, DWORD fallback) {
    return ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, name, fallback);
}

void WriteSetting(const char16_t* name, DWORD value) {
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, name, value);
}

bool CloseShellWindow(bool wait) {
    // Looks the window up afresh instead of using the stored one, so a shell the worker has not
    // yet found is covered too.
    return CloseShell(FindShellWindow(), wait);
}

// Sets the stop event and waits until the worker has returned. A worker that ended by itself is
// still joinable and is joined here at once. The event stays set afterwards. The worker must not
// call this, as a thread cannot join itself.
void Plugin_StopWorker() {
    PluginGlobals& g = g_Plugin;
    if (!g.worker.joinable()) return;
    if (g.stopEvent) SetEvent(g.stopEvent);
    g.worker.join();
}

// Acts on the stop sign as well as reading it: on closes the shell and ends the worker, off
// replaces the worker with a new one in the given mode. True means that a worker was started, not
// that the shell runs.
bool GetVeltraStopSign(WorkerMode mode) {
    PluginGlobals& g = g_Plugin;
    if (StopSignIsOn()) {
        CloseShellWindow(true);
        Log(u"Veltra StopSign is on\n");
        Plugin_StopWorker();
    } else {
        Log(u"Veltra StopSign is off\n");
        // The old worker must be joined first: resetting the event earlier could let it miss the
        // stop, and assigning to a thread that is still joinable ends the process.
        Plugin_StopWorker();
        if (g.stopEvent) {
            ResetEvent(g.stopEvent);
            g.worker = std::thread(WorkerThread, mode);
        }
    }
    return g.worker.joinable();
}

}  // namespace Veltra::Today

using namespace Veltra::Today;

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HANDLE module, DWORD reason, LPVOID) {
    PluginGlobals& g = g_Plugin;
    if (reason == DLL_PROCESS_ATTACH) {
        g.uiLanguage = GetUserDefaultUILanguage();
        g.languageRow = SelectLanguageRow(g.uiLanguage);
        g.lastLaunch = 0;
        g.otherProgramStarted = false;
        g.companionStarted = false;
        g.instance = module;
        DisableThreadLibraryCalls(static_cast<HMODULE>(module));
        WriteDWORD(HKEY_LOCAL_MACHINE, kShellKeysKey, u"Flags", 4);
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = &TodayItemWndProc;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kItemWindowClass;
        // FALSE makes the load of the library fail, as no item window could be created without the
        // class.
        return RegisterClass(&windowClass) != 0 ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) {
        // An item the screen left standing must not leave its worker running.
        Plugin_StopWorker();
        // A missing value counts as enabled here, so the shell is closed only when the item was
        // explicitly switched off.
        if (ReadDWORD(HKEY_LOCAL_MACHINE, kOwnItemKey, u"Enabled", 1) == 0) CloseShellWindow(false);
        UnregisterClass(kItemWindowClass, module);
    }
    return TRUE;
}

// The screen's entry point for the item. It returns the existing window if there is one, and null
// when the item is disabled or cannot be set up.
__attribute__((visibility("default"))) HWND InitializeCustomItem(TODAYLISTITEM* item, HWND parent) {
    PluginGlobals& g = g_Plugin;
    if (HWND existing = g.itemWindow) return existing;
    if (!item || !item->fEnabled) return nullptr;
    RECT rect{};
    if (!Plugin_Init(&rect)) return nullptr;
    item->cyp = static_cast<DWORD>(g.itemHeight);
    // WM_CREATE runs inside this call, so the stop sign's key has been opened before
    // GetVeltraStopSign reads it below.
    HWND window = CreateWindowEx(kExtendedStyle, kItemWindowClass, u"", WS_CHILD, 0, 0,
                                 rect.right - rect.left, g.itemHeight, parent, nullptr, g.instance, nullptr);
    if (!window) return nullptr;
    // Stored before the worker starts: the worker asks for the item to be shown only once, and
    // with no window known that request would be lost.
    g.itemWindow = window;
    Plugin_DisableOtherItems();
    // OnDestroy leaves this flag false, so it is read again before the new worker tests it.
    g.autoLaunchToday = ReadSetting(kAutoLaunchTodayValue, 1) != 0;
    GetVeltraStopSign(WorkerMode::Automatic);
    return window;
}

}  // extern "C"
