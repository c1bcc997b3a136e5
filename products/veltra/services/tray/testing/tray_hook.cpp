// A tray hook for the tests: another process of the device that writes the
// icon records as the phone's hook does. One command per run (the root comes
// from VELTRA_DEVICE_ROOT); the records live while a reader maps them.
//   set <slot> <message> <flags> <uid> <callback> <hwnd> <argb>
//        puts a 2 x 2 icon of that colour in the icon store (none for argb 0),
//        writes the slot under the lock, touches the change key; prints the
//        icon handle
//   empty <slot>      marks the slot empty
//   hold <event>      takes the lock, prints "held", keeps it until the
//                     named (manual-reset) event is set
//   window            makes a window, prints its handle, then prints the
//                     first message it gets above WM_USER as
//                     "<message> <wParam> <lParam>" and ends
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/broker.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "platform/process.h"
#include "platform/shared_lock.h"
#include "platform/shell_icons.h"
#include "platform/sync.h"
#include "platform/utf.h"
#include "platform/window.h"
#include "veltra/services/tray/ShellNotifyIcon.h"

using namespace Veltra::Services::Tray;

namespace {

struct Mappings {
    HANDLE data = nullptr;
    HANDLE lock = nullptr;
    uint8_t* records = nullptr;
    void* lockView = nullptr;

    bool Open() {
        data = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kDataMappingSize,
                                 kDataMappingName);
        lock = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, LockMappingSize(),
                                 kLockMappingName);
        if (!data || !lock) return false;
        records = static_cast<uint8_t*>(MapViewOfFile(data, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        lockView = MapViewOfFile(lock, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        return records && lockView && platform::PrepareSharedLock(lockView, 2000);
    }

    platform::GuardedView View() const { return {records, kDataMappingSize}; }
};

uint32_t Number(const char* text) {
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

void Touch() {
    static DWORD tick = static_cast<DWORD>(std::chrono::steady_clock::now().time_since_epoch().count());
    RegistrySetDWORD(HKEY_CURRENT_USER, kChangeKey, u"Change", ++tick);
}

LRESULT HookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message > WM_USER) {
        std::printf("%u %lu %ld\n", message, static_cast<unsigned long>(wParam), static_cast<long>(lParam));
        std::fflush(stdout);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

int Window() {
    WNDCLASS cls{};
    cls.lpfnWndProc = &HookProc;
    cls.lpszClassName = u"TrayHookWindow";
    if (!RegisterClass(&cls)) return 1;
    HWND hwnd = CreateWindow(u"TrayHookWindow", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!hwnd) return 1;
    std::printf("%lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    std::fflush(stdout);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "window") return Window();
    Mappings mappings;
    if (!mappings.Open()) return 1;
    if (command == "hold" && argc == 3) {
        // Keeps the lock until the named event is set.
        HANDLE release = CreateEvent(nullptr, TRUE, FALSE, platform::Utf8ToUtf16(argv[2]).c_str());
        if (!release || !platform::EnterSharedLock(mappings.lockView, 2000, mappings.View())) return 1;
        std::printf("held\n");
        std::fflush(stdout);
        WaitForSingleObject(release, INFINITE);
        platform::LeaveSharedLock(mappings.lockView);
        CloseHandle(release);
        return 0;
    }
    ShellNotifyIconRecord record{};
    int slot = -1;
    if (command == "set" && argc == 9) {
        slot = static_cast<int>(Number(argv[2]));
        record.dwMessage = Number(argv[3]);
        record.cbSize = kRecordSize - 4;
        record.uFlags = Number(argv[4]);
        record.uID = Number(argv[5]);
        record.uCallbackMessage = Number(argv[6]);
        record.hWnd = Number(argv[7]);
        const uint32_t argb = Number(argv[8]);
        if (argb) {
            platform::IconPixels pixels{2, 2, {argb, argb, argb, argb}};
            record.hIcon =
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(platform::CreateStoredIcon(pixels)));
            if (!record.hIcon) return 1;
        }
    } else if (command == "empty" && argc == 3) {
        slot = static_cast<int>(Number(argv[2]));
        record.dwMessage = kEmptySlot;
    }
    if (slot < 0 || slot >= kSlotCount) return 2;
    if (!platform::EnterSharedLock(mappings.lockView, 2000, mappings.View())) return 1;
    const bool written = platform::WriteUnderSharedLock(mappings.lockView, mappings.View(),
                                                        slot * kRecordSize, &record, sizeof record);
    platform::LeaveSharedLock(mappings.lockView);
    if (!written) return 1;
    Touch();
    std::printf("%u\n", record.hIcon);
    std::fflush(stdout);
    return 0;
}
