/*
 * Finds the shell's window, asks it to close and, when told to wait, ends its process if it does
 * not go in time. It also keeps the time of the last launch in the registry as eight bytes that
 * the save and read functions must lay out alike.
 */
#include "veltra/today/ShellControl.h"

#include <string>

#include "corvane/CloseMarkers.h"
#include "platform/case_fold.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace Veltra::Today {

HWND FindShellWindow() {
    return FindWindow(kShellWindowClass, nullptr);
}

HANDLE OpenShellProcess(HWND window) {
    DWORD processId = 0;
    if (!window || !GetWindowThreadProcessId(window, &processId) || processId == 0) return nullptr;
    // The image name cannot be read for another user's process, so this also
    // keeps the companions to their own user's shell.
    std::u16string image;
    if (!platform::GetProcessImageName(processId, &image) || !platform::FoldedEqual(image, kShellProgram))
        return nullptr;
    // The caller owns the handle and must close it. Its rights cover waiting and terminating,
    // nothing else.
    return OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
}

bool CloseShell(HWND window, bool wait) {
    if (!window) return false;
    // The process is opened before the message is posted, because a window that has already closed
    // can no longer lead to it.
    HANDLE process = wait ? OpenShellProcess(window) : nullptr;
    const corvane::CloseMarkers markers = corvane::ReadCloseMarkers();
    PostMessage(window, WM_CLOSE, markers.wParam, static_cast<LPARAM>(markers.lParam));
    if (process) {
        // A wait that fails counts like one that runs out.
        if (WaitForSingleObject(process, kCloseWaitMs) != WAIT_OBJECT_0)
            TerminateProcess(process, kTerminatedExitCode);
        CloseHandle(process);
    }
    return true;
}

bool SaveLastLaunch(const FILETIME& time) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                       nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // Low half first, low byte first: a low half of 0x01020304 starts the value with 04 03 02 01.
    BYTE bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<BYTE>(time.dwLowDateTime >> (8 * i));
        bytes[4 + i] = static_cast<BYTE>(time.dwHighDateTime >> (8 * i));
    }
    const bool written =
        RegSetValueEx(key, kLastLaunchValue, 0, REG_BINARY, bytes, sizeof bytes) == ERROR_SUCCESS;
    RegFlushKey(key);
    RegCloseKey(key);
    return written;
}

bool ReadLastLaunch(FILETIME& time) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE bytes[8] = {};
    // Goes in as the buffer's capacity and comes back as the stored length.
    DWORD type = 0, size = sizeof bytes;
    const bool read = RegQueryValueEx(key, kLastLaunchValue, nullptr, &type, bytes, &size) == ERROR_SUCCESS &&
                      type == REG_BINARY && size == sizeof bytes;
    RegCloseKey(key);
    if (!read) return false;
    // Cleared because the loop only sets bits.
    time = FILETIME{0, 0};
    for (int i = 0; i < 4; ++i) {
        time.dwLowDateTime |= static_cast<DWORD>(bytes[i]) << (8 * i);
        time.dwHighDateTime |= static_cast<DWORD>(bytes[4 + i]) << (8 * i);
    }
    return true;
}

}  // namespace Veltra::Today
