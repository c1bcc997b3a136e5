// The Today screen stand-in. It owns the windows of the phone's shell that the
// companions meet: the desktop window ("DesktopExplorerWindow"), the taskbar
// ("HHTaskBar"), the quick-settings window ("QSUpdate.MainWnd", on a thread
// of its own as another program's window, once the system has booted) and
// the Today view, which is the parent of the custom item. It loads the
// item's library (binding its entry's ordinal through a table of names, as
// this platform's libraries export by name only), creates the item, and
// answers the item's requests for colours, the watermark and the selection.
//
// A test commands it through the view window, from this process or another
// (the program `today-host` runs it alone): each command runs on the screen's
// thread, as the phone's Today screen would act.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/types.h"
#include "platform/window.h"

namespace platform::today {

inline constexpr char16_t kViewClass[] = u"TodayHostView";
inline constexpr char16_t kDesktopClass[] = u"DesktopExplorerWindow";
inline constexpr char16_t kTaskBarClass[] = u"HHTaskBar";
inline constexpr char16_t kQuickSettingsClass[] = u"QSUpdate.MainWnd";

// The items the screen lists, under HKEY_LOCAL_MACHINE; each subkey holds an
// item's "Enabled" value.
inline constexpr char16_t kItemsKey[] = u"Software\\Microsoft\\Today\\Items";
inline constexpr char16_t kItemName[] = u"Palmora 3D";

// The system's boot signals that the screen gives on Boot.
inline constexpr char16_t kBootedKey[] = u"SYSTEM\\Shell\\Booted";
inline constexpr const char16_t* kBootEvents[] = {u"SYSTEM/ShellAPIReady", u"All_Awake",
                                                  u"system/events/notify/APIReady"};

// The colours the screen gives its items.
inline constexpr COLORREF kWatermarkColor = RGB(0, 48, 96);
inline constexpr COLORREF kTextColor = RGB(255, 255, 255);
inline constexpr COLORREF kHighlightedTextColor = RGB(255, 208, 0);

struct HostOptions {
    std::u16string library = u"VeltraToday";  // the item's library
    bool watermark = true;  // false: the screen draws no watermark (TODAYM_DRAWWATERMARK answers 0)
};

// Runs the screen on the calling thread until a Quit command; returns 0, or 1
// when its windows cannot be made.
int RunTodayHost(const HostOptions& options);

// Commands to a running screen. Each waits for the screen's answer (up to
// 10 s); false or -1 when it did not come.
class TodayHostClient {
public:
    // Finds a screen of the device root, waiting up to timeoutMs.
    bool Connect(DWORD timeoutMs = 10000);

    // Loads the item's library and creates the item; false without an item window.
    bool LoadItem();
    // Destroys the item and frees its library.
    bool UnloadItem();
    // The system has booted: the boot events are set (the screen holds them),
    // the Booted key exists and the quick-settings window is there.
    bool Boot();

    bool Tap();
    // The item's state (WM_VTODAY_GETSTATE); -1 without an item.
    int State();
    // Paints the item and copies its pixels (0x00RRGGBB, rows top first).
    bool Paint(int* width, int* height, std::vector<uint32_t>& pixels);
    // WM_TODAYCUSTOM_QUERYREFRESHCACHE with the item record; the item's answer.
    LRESULT RefreshCache();
    // WM_TODAYCUSTOM_RECEIVEDSELECTION with the key; the item's answer.
    LRESULT Select(UINT key);
    bool LoseSelection();
    // Another window comes to the front, then the desktop window.
    bool ActivateDesktop();

    // What the screen saw: TODAYM_TOOKSELECTION requests, WM_SETTINGCHANGE
    // (242) broadcasts, the height the item asks for, whether the item is shown.
    int TookSelectionCount();
    int SettingChangeCount();
    int ItemHeight();
    bool ItemVisible();

    void Quit();

private:
    LRESULT Command(UINT command, WPARAM wParam = 0);

    HWND m_view = nullptr;
};

// A screen on a thread of this process; it quits and is joined on destruction.
class TodayHostThread {
public:
    explicit TodayHostThread(HostOptions options = {});
    ~TodayHostThread();
    TodayHostThread(const TodayHostThread&) = delete;
    TodayHostThread& operator=(const TodayHostThread&) = delete;

    TodayHostClient& Client() { return m_client; }

private:
    std::thread m_thread;
    TodayHostClient m_client;
};

}  // namespace platform::today
