/*
 * Runs a Today screen in a message loop and lets a client drive it with window messages. The
 * client sends a command to the view window and ViewProc hands it to RunCommand on the screen's
 * thread, so Host needs no lock there. The item is a window from a loaded library, whose requests
 * also arrive at ViewProc. Painted pixels travel back through a file, as a message answer carries
 * one number. Quit shuts down the item and the boot objects, then ends the loop, after which
 * RunTodayHost destroys its windows.
 */
#include "platform/today_host.h"

#include <pthread.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "platform/device.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/todaycmn.h"

namespace platform::today {

namespace {

// Commands to the view window.
enum Command : UINT {
    // ViewProc takes the whole range from kLoadItem to kQuit as commands, so new ones belong
    // between these two. Starting above WM_APP keeps them clear of the WM_USER messages the item
    // sends to the same window.
    kLoadItem = WM_APP + 1,
    kUnloadItem,
    kBoot,
    kTap,
    kState,
    kPaint,
    kRefreshCache,
    kSelect,
    kLoseSelection,
    kActivateDesktop,
    kTookSelectionCount,
    kSettingChangeCount,
    kItemHeight,
    kItemVisible,
    kQuit,
};

constexpr DWORD kCommandTimeoutMs = 10000;
constexpr UINT kItemGetState = 1025;
constexpr WPARAM kSettingChangeItems = 242;
// Written by Paint on the screen's side and read by the client's Paint; both resolve it with
// DeviceSystemPath, so they must share a device root.
constexpr char kPixelsFile[] = "today-item.pixels";

// The entries of the item's library that the screen binds by ordinal, by name.
struct OrdinalName {
    WORD ordinal;
    const char16_t* name;
};
constexpr OrdinalName kItemExports[] = {{ORDINAL_INITIALIZEITEM, u"InitializeCustomItem"}};

// Gives null for an ordinal that is not in the table, so a new ordinal needs an entry there first.
const char16_t* ExportName(WORD ordinal) {
    for (const OrdinalName& entry : kItemExports)
        if (entry.ordinal == ordinal) return entry.name;
    return nullptr;
}

// State of one running screen. The screen's thread owns it, and the quick-settings thread holds a
// pointer to it, so it must outlive that thread.
struct Host {
    HostOptions options;
    HWND view = nullptr;
    HWND desktop = nullptr;
    HWND taskBar = nullptr;
    HMODULE library = nullptr;
    // The item receives this record's address when it is created and again on a cache refresh, so
    // the record must not move while the item lives.
    TODAYLISTITEM item{};
    HWND itemWindow = nullptr;
    // Kept open on purpose: a named event disappears with its last handle, and a program that
    // looks for it later would then find no boot signal.
    std::vector<HANDLE> bootEvents;
    std::thread quickSettings;
    // Atomic because the quick-settings thread writes it and the screen's thread reads it.
    std::atomic<DWORD> quickSettingsThread{0};
    int tookSelection = 0;
    int settingChanges = 0;
};

LRESULT DefaultProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(window, message, wParam, lParam);
}

// The quick-settings window, another program's on the phone: a thread of its own.
void RunQuickSettings(Host* host) {
    pthread_setname_np(pthread_self(), "QuickSettings");
    // Created here and not in Boot, because a window's messages go to the thread that made it.
    HWND window =
        CreateWindowEx(0, kQuickSettingsClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    host->quickSettingsThread = GetCurrentThreadId();
    if (!window) return;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(window);
}

bool EnsureItemSetting() {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kItemsKey) + u"\\" + kItemName;
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                       nullptr) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = 0;
    // Only asks whether the value exists. One already there is kept, so an item that was disabled
    // with 0 is not switched on again.
    if (RegQueryValueEx(key, u"Enabled", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        const DWORD enabled = 1;
        RegSetValueEx(key, u"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);
    }
    RegCloseKey(key);
    return true;
}

bool LoadItem(Host& host) {
    // A second load keeps the present item and counts as success.
    if (host.itemWindow) return true;
    EnsureItemSetting();
    // The library can still be loaded from an attempt that gave no window, and is then reused
    // instead of being loaded twice.
    if (!host.library) host.library = LoadLibrary(host.options.library.c_str());
    if (!host.library) return false;
    auto initialize = reinterpret_cast<PFNCUSTOMINITIALIZEITEM>(
        GetProcAddress(host.library, ExportName(ORDINAL_INITIALIZEITEM)));
    if (!initialize) return false;
    host.item = TODAYLISTITEM{};
    // Copies at most 31 of the 32 characters; the record was just zeroed, so the name always ends
    // in a null.
    std::u16string(kItemName).copy(host.item.szName, 31);
    host.item.tlit = tlitCustom;
    host.item.fEnabled = TRUE;
    host.item.hinstDLL = host.library;
    // The item makes its window as a child of the view, and may fill in its record, such as the
    // height it asks for.
    host.itemWindow = initialize(&host.item, host.view);
    host.item.hwndCustom = host.itemWindow;
    return host.itemWindow != nullptr;
}

bool UnloadItem(Host& host) {
    // The window goes first: its procedure is code in the library, and destroying it after
    // FreeLibrary would call into unmapped memory.
    if (host.itemWindow) DestroyWindow(host.itemWindow);
    host.itemWindow = nullptr;
    if (host.library) FreeLibrary(host.library);
    host.library = nullptr;
    return true;
}

bool Boot(Host& host) {
    if (host.bootEvents.empty()) {
        for (const char16_t* name : kBootEvents) {
            // Manual reset, so once set the event stays signalled for each program that waits,
            // however late it comes.
            HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name);
            if (!event) return false;
            SetEvent(event);
            host.bootEvents.push_back(event);
        }
    }
    HKEY booted = nullptr;
    // The key's existence is the signal, so it is closed again with no value written.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBootedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &booted,
                       nullptr) == ERROR_SUCCESS)
        RegCloseKey(booted);
    if (!host.quickSettings.joinable()) {
        host.quickSettings = std::thread(RunQuickSettings, &host);
        // The window appears on another thread, so this polls up to 1000 times 5 ms. These 5
        // seconds stay below the client's 10-second command timeout.
        for (int i = 0; i < 1000 && !FindWindow(kQuickSettingsClass, nullptr); ++i) Sleep(5);
    }
    return FindWindow(kQuickSettingsClass, nullptr) != nullptr;
}

// Paints the item and leaves its pixels in the device root for the client.
bool Paint(Host& host) {
    if (!host.itemWindow) return false;
    // UpdateWindow sends WM_PAINT at once when something is invalid. Without the two calls the
    // pixels read below could be from an earlier state.
    InvalidateRect(host.itemWindow, nullptr, TRUE);
    UpdateWindow(host.itemWindow);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    if (!gdi::ReadWindowPixels(host.itemWindow, &width, &height, pixels)) return false;
    std::ofstream out(DeviceSystemPath(kPixelsFile), std::ios::binary | std::ios::trunc);
    // The file holds two 32-bit sizes and then 4 bytes a pixel: 240 x 100 makes 8 + 96000 bytes.
    const int32_t size[2] = {width, height};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
    // The flush puts the data in the file before the command is answered, as the client opens it
    // straight after. Its result also covers any earlier write that failed.
    return static_cast<bool>(out.flush());
}

// Unloads the item and ends what Boot started; again harmless.
void ShutDown(Host& host) {
    // Runs on kQuit and once more after the message loop. The second pass finds a null window, a
    // null library, no joinable thread and no events.
    UnloadItem(host);
    if (host.quickSettings.joinable()) {
        PostThreadMessage(host.quickSettingsThread, WM_QUIT, 0, 0);
        host.quickSettings.join();
    }
    for (HANDLE event : host.bootEvents) CloseHandle(event);
    host.bootEvents.clear();
}

LRESULT RunCommand(Host& host, UINT command, WPARAM wParam) {
    switch (command) {
        case kLoadItem:
            return LoadItem(host);
        case kUnloadItem:
            return UnloadItem(host);
        case kBoot:
            return Boot(host);
        case kTap:
            if (!host.itemWindow) return FALSE;
            // SendMessage returns only when the item has handled the click, so a state asked for
            // next already reflects the tap.
            SendMessage(host.itemWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
            SendMessage(host.itemWindow, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
            return TRUE;
        case kState:
            // -1 stands for a missing item, the same value the client gets when no answer comes.
            return host.itemWindow ? SendMessage(host.itemWindow, kItemGetState, 0, 0) : -1;
        case kPaint:
            return Paint(host);
        case kRefreshCache:
            return host.itemWindow ? SendMessage(host.itemWindow, WM_TODAYCUSTOM_QUERYREFRESHCACHE,
                                                 reinterpret_cast<WPARAM>(&host.item), 0)
                                   : -1;
        case kSelect:
            return host.itemWindow ? SendMessage(host.itemWindow, WM_TODAYCUSTOM_RECEIVEDSELECTION, wParam, 0)
                                   : -1;
        case kLoseSelection:
            if (!host.itemWindow) return FALSE;
            SendMessage(host.itemWindow, WM_TODAYCUSTOM_LOSTSELECTION, 0, 0);
            return TRUE;
        case kActivateDesktop:
            // The view comes forward first, so that bringing up the desktop window is a real
            // change of foreground even if it was in front before.
            SetForegroundWindow(host.view);
            return SetForegroundWindow(host.desktop);
        case kTookSelectionCount:
            return host.tookSelection;
        case kSettingChangeCount:
            return host.settingChanges;
        case kItemHeight:
            return static_cast<LRESULT>(host.item.cyp);
        case kItemVisible:
            return host.itemWindow && IsWindowVisible(host.itemWindow);
        case kQuit:
            // Done before the answer goes out, so when the client's Quit gets its reply the item
            // and its library are already gone.
            ShutDown(host);
            PostQuitMessage(0);
            return TRUE;
        default:
            return 0;
    }
}

LRESULT ViewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null while CreateWindowEx is still running and again during teardown, so each use of host
    // below is guarded. A command arriving then falls through to the default procedure.
    auto* host = reinterpret_cast<Host*>(GetWindowLongPtr(window, GWL_USERDATA));
    if (host && message >= kLoadItem && message <= kQuit) return RunCommand(*host, message, wParam);
    switch (message) {
        case TODAYM_GETCOLOR:
            // The two text colours are the ones on offer; other requests, TODAYCOLOR_HIGHLIGHT
            // among them, get CLR_INVALID.
            if (wParam == TODAYCOLOR_TEXT) return kTextColor;
            if (wParam == TODAYCOLOR_HIGHLIGHTEDTEXT) return kHighlightedTextColor;
            return CLR_INVALID;
        case TODAYM_DRAWWATERMARK: {
            const auto* info = reinterpret_cast<const TODAYDRAWWATERMARKINFO*>(lParam);
            // Answering 0 tells the item that nothing was drawn behind it; 1 means that its
            // rectangle has been filled.
            if (!host || !host->options.watermark || !info) return 0;
            HBRUSH brush = CreateSolidBrush(kWatermarkColor);
            FillRect(info->hdc, &info->rc, brush);
            DeleteObject(brush);
            return 1;
        }
        case TODAYM_TOOKSELECTION:
            if (host) ++host->tookSelection;
            return 0;
        case WM_SETTINGCHANGE:
            // Counts just the broadcasts whose wParam is 242; other setting changes are ignored.
            if (host && wParam == kSettingChangeItems) ++host->settingChanges;
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

bool Register(const char16_t* name, WNDPROC proc) {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = proc;
    windowClass.lpszClassName = name;
    // An existing class is accepted, so a second screen started in the same process can reuse the
    // classes of the first.
    return RegisterClass(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

int RunTodayHost(const HostOptions& options) {
    if (!Register(kViewClass, &ViewProc) || !Register(kDesktopClass, &DefaultProc) ||
        !Register(kTaskBarClass, &DefaultProc) || !Register(kQuickSettingsClass, &DefaultProc))
        return 1;
    // On the heap so that its address stays fixed for the view's user data, the quick-settings
    // thread and the item's record.
    auto host = std::make_unique<Host>();
    host->options = options;
    RECT work{};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    host->desktop =
        CreateWindowEx(0, kDesktopClass, u"Desktop", WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                       GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, nullptr, nullptr);
    // The taskbar takes the strip above the work area and the view fills the work area. With a
    // work area from (0, 26) to (240, 320), the bar is 240 x 26 and the view 240 x 294 at y = 26.
    host->taskBar = CreateWindowEx(0, kTaskBarClass, u"", WS_VISIBLE, 0, 0, work.right, work.top, nullptr,
                                   nullptr, nullptr, nullptr);
    host->view =
        CreateWindowEx(0, kViewClass, u"Today", WS_VISIBLE, work.left, work.top, work.right - work.left,
                       work.bottom - work.top, nullptr, nullptr, nullptr, nullptr);
    if (!host->desktop || !host->taskBar || !host->view) return 1;
    SetWindowLongPtr(host->view, GWL_USERDATA, reinterpret_cast<LONG_PTR>(host.get()));
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    // Covers a loop that ended without a kQuit command, for instance through a WM_QUIT posted by
    // other code.
    ShutDown(*host);
    // Cleared before the windows go, so messages sent during their destruction no longer reach
    // Host.
    SetWindowLongPtr(host->view, GWL_USERDATA, 0);
    DestroyWindow(host->view);
    DestroyWindow(host->taskBar);
    DestroyWindow(host->desktop);
    return 0;
}

bool TodayHostClient::Connect(DWORD timeoutMs) {
    // Looks before it sleeps, so a timeout of 0 still tries once. Only the 10 ms sleeps are
    // counted, so the real wait can be slightly longer.
    for (DWORD waited = 0;; waited += 10) {
        m_view = FindWindow(kViewClass, nullptr);
        if (m_view || waited >= timeoutMs) return m_view != nullptr;
        Sleep(10);
    }
}

LRESULT TodayHostClient::Command(UINT command, WPARAM wParam) {
    DWORD_PTR result = 0;
    // No connection, a timeout and a failed send all become -1. The wrappers that return bool
    // compare with TRUE, so that -1 reads as false and not as a non-zero success.
    if (!m_view || !SendMessageTimeout(m_view, command, wParam, 0, SMTO_NORMAL, kCommandTimeoutMs, &result))
        return -1;
    return static_cast<LRESULT>(result);
}

bool TodayHostClient::LoadItem() {
    return Command(kLoadItem) == TRUE;
}

bool TodayHostClient::UnloadItem() {
    return Command(kUnloadItem) == TRUE;
}

bool TodayHostClient::Boot() {
    return Command(kBoot) == TRUE;
}

bool TodayHostClient::Tap() {
    return Command(kTap) == TRUE;
}

int TodayHostClient::State() {
    return static_cast<int>(Command(kState));
}

bool TodayHostClient::Paint(int* width, int* height, std::vector<uint32_t>& pixels) {
    // A TRUE answer means that the file is complete. Reading it before the command returns could
    // give the pixels of an earlier paint.
    if (Command(kPaint) != TRUE) return false;
    std::ifstream in(DeviceSystemPath(kPixelsFile), std::ios::binary);
    int32_t size[2] = {0, 0};
    // Rejects a truncated header and empty sizes before they reach the resize. *width and *height
    // are set only once the pixels have been read too, while the vector may already have been
    // resized on failure.
    if (!in.read(reinterpret_cast<char*>(size), sizeof size) || size[0] <= 0 || size[1] <= 0) return false;
    pixels.resize(static_cast<size_t>(size[0]) * size[1]);
    if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4)))
        return false;
    *width = size[0];
    *height = size[1];
    return true;
}

LRESULT TodayHostClient::RefreshCache() {
    return Command(kRefreshCache);
}

LRESULT TodayHostClient::Select(UINT key) {
    return Command(kSelect, key);
}

bool TodayHostClient::LoseSelection() {
    return Command(kLoseSelection) == TRUE;
}

bool TodayHostClient::ActivateDesktop() {
    return Command(kActivateDesktop) == TRUE;
}

int TodayHostClient::TookSelectionCount() {
    return static_cast<int>(Command(kTookSelectionCount));
}

int TodayHostClient::SettingChangeCount() {
    return static_cast<int>(Command(kSettingChangeCount));
}

int TodayHostClient::ItemHeight() {
    return static_cast<int>(Command(kItemHeight));
}

bool TodayHostClient::ItemVisible() {
    return Command(kItemVisible) == TRUE;
}

void TodayHostClient::Quit() {
    Command(kQuit);
    // Forgets the window, so later commands answer -1 at once until Connect is called again.
    m_view = nullptr;
}

TodayHostThread::TodayHostThread(HostOptions options)
    : m_thread([options = std::move(options)] {
          pthread_setname_np(pthread_self(), "TodayHost");
          RunTodayHost(options);
      }) {
    // Waits for the view window, so the caller can normally send commands as soon as the
    // constructor returns.
    m_client.Connect();
}

TodayHostThread::~TodayHostThread() {
    // Quit must come first: it ends the message loop, and without that the join would wait for a
    // thread that never finishes.
    m_client.Quit();
    m_thread.join();
}

}  // namespace platform::today
