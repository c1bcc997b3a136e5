// What the companions share about the shell: where it is found, the settings
// they keep for it under HKEY_CURRENT_USER "Software\NTQ\Veltra", and the
// only way they close it (WM_CLOSE carrying the close markers). A companion
// ends only the shell's own process: a window of class "Veltra" whose
// program is not the shell, or that another user runs, gets the close
// request and nothing more.
#pragma once

#include "platform/clock.h"
#include "platform/types.h"
#include "platform/window.h"

namespace Veltra::Today {

inline constexpr char16_t kShellWindowClass[] = u"Veltra";
inline constexpr char16_t kShellProgram[] = u"\\windows\\veltra.exe";
inline constexpr char16_t kActivateTodayProgram[] = u"\\windows\\VeltraActivateToday.exe";

inline constexpr char16_t kSettingsKey[] = u"Software\\NTQ\\Veltra";
inline constexpr char16_t kStopSignValue[] = u"StopSign";
inline constexpr char16_t kLaunchCounterValue[] = u"LaunchCounter";
inline constexpr char16_t kLastLaunchValue[] = u"LastLaunch";
inline constexpr char16_t kAutoLaunchTodayValue[] = u"AutoLaunchToday";

// Bring the shell to the front and show its home page.
inline constexpr UINT kBringToFrontMessage = 102037;

// How long a close request may take before the shell's process is ended.
inline constexpr DWORD kCloseWaitMs = 5000;
// The exit code of a shell that had to be ended.
inline constexpr UINT kTerminatedExitCode = 0xFFFFFFFFu;

// The shell's main window, or null.
HWND FindShellWindow();

// The process of the shell's window, when it runs the shell's program for
// this user; null otherwise.
HANDLE OpenShellProcess(HWND window);

// Posts the close request to the window. With `wait`, the window's process
// (when it is the shell's, see OpenShellProcess) is given kCloseWaitMs to end
// and then terminated. False when there is no window.
bool CloseShell(HWND window, bool wait);

// Writes "LastLaunch" (REG_BINARY, 8 bytes), creating the key when needed,
// and flushes it.
bool SaveLastLaunch(const FILETIME& time);
// Reads it; false (and `time` unchanged) when it is missing or not 8 bytes.
bool ReadLastLaunch(FILETIME& time);

}  // namespace Veltra::Today
