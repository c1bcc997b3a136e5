// Starting programs. The phone's programs do not exist on the host: a launch
// table maps a device program path (\Windows\ctlpnl.exe) to a host command,
// a real tool or a simulator the project builds. A program is started with an
// argument vector, the host command's words followed by the command line split
// by the platform's rules, never through a shell. Every start is recorded in
// the device root, so a test sees the starts of every process of the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/device.h"
#include "platform/handles.h"
#include "platform/types.h"
#include "platform/waitable.h"

// Start-up information is accepted and not used: programs have no console or
// window position here.
struct STARTUPINFO {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwFlags;
    WORD wShowWindow;
};
typedef STARTUPINFO* LPSTARTUPINFO;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define CREATE_NEW_CONSOLE 0x00000010u
#define STILL_ACTIVE 259u

#define PROCESS_TERMINATE 0x0001u
#define SYNCHRONIZE 0x00100000u
#define PROCESS_ALL_ACCESS 0x001F0FFFu

// Starts the program `imageName` names with `commandLine` as its arguments.
// A name without a folder is looked up in \Windows, and a name without an
// extension also as ".exe". With a null image name the first word of the
// command line names the program. A program the launch table does not know,
// or whose host command cannot be started, fails with ERROR_FILE_NOT_FOUND
// and is not recorded. Environment and working folder must be null (the child
// runs on this process's device root); the others are accepted and ignored.
// With `processInformation`, hProcess and hThread are handles to close.
BOOL CreateProcess(LPCWSTR imageName, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                   LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFO startupInfo,
                   LPPROCESS_INFORMATION processInformation);

// STILL_ACTIVE while the process runs, then its exit status (128 plus the
// signal number when a signal ended it, the code TerminateProcess gave when
// that ended it). A process that another process started reports its end
// only when this process terminated it: otherwise FALSE with
// ERROR_NOT_SUPPORTED once it has ended.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// A handle to a running process of this user (access rights are accepted, not
// enforced): FALSE-like null with ERROR_ACCESS_DENIED for another user's
// process, ERROR_INVALID_PARAMETER when no such process runs.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// Ends the process at once; its exit code becomes `exitCode`. FALSE with
// ERROR_ACCESS_DENIED when it has already ended.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Waits for events (platform/sync.h) and processes, which are signalled when
// they end. Time-outs are in milliseconds of the process clock, which a
// platform::TestClock drives (INFINITE: no limit). Only
// waitAll FALSE is offered, as on the phone: WAIT_FAILED with
// ERROR_INVALID_PARAMETER otherwise, and for no or more than
// MAXIMUM_WAIT_OBJECTS handles; WAIT_FAILED with ERROR_INVALID_HANDLE for a
// handle that cannot be waited for.
DWORD WaitForSingleObject(HANDLE object, DWORD timeoutMs);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD timeoutMs);

namespace platform {

// The platform's command-line rules: spaces and tabs separate words (line
// breaks and other controls do not); double quotes group and are dropped;
// inside quotes two quotes in a row are one literal quote; 2n backslashes
// before a quote give n backslashes and the quote groups, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal. A quoted
// empty word ("") is a word.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// One argument written so that SplitCommandLine gives it back as one word.
// Plain words stay as they are unless `alwaysQuote`; words with blanks or
// quotes, and the empty word, are quoted.
std::u16string QuoteCommandLineArgument(std::u16string_view argument, bool alwaysQuote = false);

// The arguments quoted and joined by single spaces.
std::u16string JoinCommandLine(const std::vector<std::u16string>& arguments);

// The launch table, a file in the device root's system folder shared by every
// process. An entry maps a device program path (compared without case) to a
// host command: the program (looked up in PATH when it has no '/') and any
// words that come before the program's own arguments. Registering a path
// again replaces its entry; fields with tabs or line breaks, and a path that
// is not well-formed UTF-16 (a lone surrogate), are refused.
//
// The file is UTF-8 text that a build may lay out by hand: one entry a line,
// the device path, a tab, the host program, and a tab before each further
// word; blank lines and lines that begin with '#' are skipped.
std::string LaunchTablePath();
bool RegisterProgram(std::u16string_view devicePath, const std::vector<std::string>& hostCommand);
bool UnregisterProgram(std::u16string_view devicePath);

// The device path an image name stands for (see CreateProcess) and the host
// command of its entry; false when the table has none.
bool FindProgram(std::u16string_view imageName, std::u16string& devicePath,
                 std::vector<std::string>& hostCommand);

// One start of a program, as any process of the device root made it.
struct ProcessStart {
    std::u16string image;        // the image name as the caller gave it
    std::u16string program;      // the device path of the launch table's entry
    std::u16string commandLine;  // the command line as given
    DWORD creationFlags = 0;
    DWORD processId = 0;
};

// Every start recorded on this device root, oldest first.
std::vector<ProcessStart> ProcessStarts();

// Waits at most timeoutMs real milliseconds (INFINITE for no limit) for the
// process to end; true with its exit code when it has.
bool WaitForProcessExit(HANDLE process, DWORD timeoutMs, DWORD* exitCode);

}  // namespace platform
