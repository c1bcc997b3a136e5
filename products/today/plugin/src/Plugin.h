// Inside the Today plug-in `VeltraToday`: the state one load of the library
// keeps, and the steps that the item window's thread (the Today screen's)
// and the worker thread share. The state and flags are read and written by
// both threads, so each is atomic; the handles the item thread makes before
// a worker starts are read-only while it runs.
#pragma once

#include <atomic>
#include <thread>

#include "platform/broker.h"
#include "platform/gdi.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace Veltra::Today {

enum PluginState : int32_t {
    Initial = 0,    // nothing started yet
    Waiting = 1,    // an automatic start was refused; waits for a tap
    Launching = 2,  // the shell is being started
    Running = 3,    // the shell's window is known
    Ended = 4,      // the shell's process ended
    Failed = 5,     // the shell did not start, or a start was refused after a tap or an end
};

enum class WorkerMode { Tap, Automatic };

// The item window's messages.
inline constexpr UINT WM_VTODAY_SHELLENDED = 1024;
inline constexpr UINT WM_VTODAY_GETSTATE = 1025;
inline constexpr UINT WM_VTODAY_STOPSIGNCHANGED = 1026;
// The worker's request to show the item window, which the item's own thread
// carries out: the worker never waits on that thread.
inline constexpr UINT WM_VTODAY_SHOWITEM = 1027;

inline constexpr char16_t kItemWindowClass[] = u"F5AFB1F3-736E-40AB-8B19-343EF0C0FCA6";

struct PluginGlobals {
    HINSTANCE instance = nullptr;
    std::atomic<HWND> itemWindow{nullptr};
    std::atomic<int32_t> state{Initial};
    int itemHeight = 0;
    int lineHeight = 0;
    bool showLogo = false;
    bool useTodayWatermark = true;
    COLORREF backgroundColor = 0x000000;
    COLORREF normalTextColor = 0xFFFFFF;
    COLORREF hilightTextColor = 0xFFFFFF;
    HBITMAP logo = nullptr;

    HANDLE stopEvent = nullptr;
    HANDLE startNotification = nullptr;
    HANDLE restartStart = nullptr;
    HANDLE restartReady = nullptr;
    HANDLE restartEnd = nullptr;

    // FILETIME (local) that opened the current 300-second window, 0 for none.
    std::atomic<int64_t> lastLaunch{0};
    std::atomic<bool> autoLaunchToday{true};
    std::atomic<HWND> shellWindow{nullptr};
    // The watched shell process; the worker's while it runs.
    HANDLE shellProcess = nullptr;
    std::thread worker;
    std::atomic<bool> otherProgramStarted{false};
    HKEY stopSignKey = nullptr;
    HREGNOTIFY stopSignNotification = nullptr;
    LANGID uiLanguage = 0;
    int languageRow = 0;
    std::atomic<bool> itemShown{false};
    std::atomic<bool> companionStarted{false};
};

PluginGlobals& Globals();

void SetState(PluginState state);
void InvalidateItem();
// Writes "[VeltraToday]: " and the text, as one debug-output line.
void Log(const char16_t* text);

// The local time now as a FILETIME count.
int64_t LocalNow();

void Plugin_SaveLastLaunchTime(int64_t value);
// Reads the stored LastLaunch into memory; the value in memory stays when the
// registry has none.
void Plugin_ReadLastLaunchTime();
// A DWORD registry value; `fallback` when it is missing or of another type.
DWORD ReadDWORD(HKEY root, const char16_t* path, const char16_t* name, DWORD fallback);
// Writes a DWORD value, creating the key, and flushes it.
bool WriteDWORD(HKEY root, const char16_t* path, const char16_t* name, DWORD value);
// Reads a DWORD of HKEY_CURRENT_USER "Software\NTQ\Veltra"; `fallback` when missing.
DWORD ReadSetting(const char16_t* name, DWORD fallback);
// Writes a DWORD there and flushes the key.
void WriteSetting(const char16_t* name, DWORD value);

bool CloseShellWindow(bool wait);
bool GetVeltraStopSign(WorkerMode mode);
void Plugin_StopWorker();

// The worker (Worker.cpp).
void WorkerThread(WorkerMode mode);

// Painting (Paint.cpp).
HBITMAP Plugin_LoadLogo();
void Plugin_PaintItem(HWND window, HDC dc);

}  // namespace Veltra::Today
