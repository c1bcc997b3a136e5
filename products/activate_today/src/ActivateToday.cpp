/*
 * Books the program's next nightly run and, at a resume, closes the running shell beforehand.
 * WinMain reads the power state, scans the command line and calls the other functions in that
 * order. Scheduling happens only after both ready events were seen; otherwise the run ends without
 * booking a successor.
 */
#include "veltra/today/ActivateToday.h"

#include <string>

#include "platform/debug_output.h"
#include "platform/notify.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "veltra/today/ShellControl.h"

namespace Veltra::ActivateToday {

namespace {

constexpr char16_t kShellReadyEvent[] = u"SYSTEM/ShellAPIReady";
constexpr char16_t kNotificationsReadyEvent[] = u"system/events/notify/APIReady";
constexpr char16_t kResumingState[] = u"resuming";
constexpr DWORD kReadyWaitMs = 5000;
constexpr DWORD kAfterCloseMs = 5000;
// File times count in steps of 100 ns, ten million to the second.
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kUnitsPerDay = kUnitsPerSecond * 86400;

enum class Ready { Signalled, NotSignalled, NoEvent };

Ready WaitReady(const char16_t* name) {
    // Opens the named event or creates it unset, so an event nobody has set yet costs the full
    // wait and gives NotSignalled, not NoEvent.
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, name);
    if (!event) return Ready::NoEvent;
    const DWORD result = WaitForSingleObject(event, kReadyWaitMs);
    CloseHandle(event);
    return result == WAIT_OBJECT_0 ? Ready::Signalled : Ready::NotSignalled;
}

int64_t Units(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FileTime(int64_t units) {
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(units)),
                    static_cast<DWORD>(static_cast<uint64_t>(units) >> 32)};
}

}  // namespace

SYSTEMTIME NextRunTime(const SYSTEMTIME& localNow) {
    // 23:50:59 still counts as early; late begins at 23:51:00.
    const bool late = localNow.wHour == 23 && localNow.wMinute > 50;
    SYSTEMTIME lastSecond = localNow;
    lastSecond.wHour = 23;
    lastSecond.wMinute = 59;
    lastSecond.wSecond = 59;
    lastSecond.wMilliseconds = 0;
    FILETIME units{};
    SystemTimeToFileTime(&lastSecond, &units);
    // One second past 23:59:59 is midnight, and file time arithmetic carries over month and year
    // ends. From 23:51 on 1 June this gives 2 June 0:00, and the extra day makes it 3 June.
    int64_t next = Units(units) + kUnitsPerSecond;
    if (late) next += kUnitsPerDay;
    SYSTEMTIME result{};
    const FILETIME nextTime = FileTime(next);
    FileTimeToSystemTime(&nextTime, &result);
    return result;
}

void WaitReadyAndScheduleNextRun() {
    OutputDebugString(u"[VeltraActivateToday]: [WaitEvent] SYSTEM/ShellAPIReady\n");
    if (WaitReady(kShellReadyEvent) != Ready::Signalled) return;
    OutputDebugString(u"[VeltraActivateToday]: [WaitEvent] SYSTEM/ShellAPIReady OK\n");
    OutputDebugString(u"[VeltraActivateToday]: [WaitEvent] NOTIFICATIONAPIReady\n");
    const Ready notifications = WaitReady(kNotificationsReadyEvent);
    if (notifications == Ready::NoEvent) return;
    if (notifications == Ready::NotSignalled) {
        OutputDebugString(u"[VeltraActivateToday]: [WaitEvent] NOTIFICATIONAPIReady Fail\n");
        return;
    }
    OutputDebugString(u"[VeltraActivateToday]: [WaitEvent] NOTIFICATIONAPIReady OK\n");

    SYSTEMTIME now{};
    GetLocalTime(&now);
    const SYSTEMTIME next = NextRunTime(now);
    CeRunAppAtTime(Today::kActivateTodayProgram, &next);
}

void CloseRunningShell() {
    HWND shell = Today::FindShellWindow();
    // Without a shell "LastLaunch" stays untouched and the wait is skipped.
    if (!shell) return;
    Today::SaveLastLaunch(FILETIME{0, 0});
    Today::CloseShell(shell, true);
    Sleep(kAfterCloseMs);
}

int WinMain(LPCWSTR commandLine) {
    WCHAR state[MAX_PATH] = {};
    DWORD flags = 0;
    // A failed read counts as not resuming: the shell is left alone and the run still schedules.
    if (GetSystemPowerState(state, MAX_PATH, &flags) != ERROR_SUCCESS) state[0] = 0;
    PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE);

    // Every "-t" schedules; any other letter after a '-' is skipped, and the
    // scan stops at anything else.
    bool scheduleOnly = false;
    const char16_t* at = commandLine ? commandLine : u"";
    for (;;) {
        while (*at == u' ' || *at == u'\t') ++at;
        if (*at != u'-') break;
        ++at;
        if (*at == u't') {
            WaitReadyAndScheduleNextRun();
            scheduleOnly = true;
        }
        // Stays on the terminator when the line ends in a bare '-', so the scan cannot run past
        // the end.
        if (*at) ++at;
    }
    if (!scheduleOnly) {
        if (std::u16string_view(state) == kResumingState) CloseRunningShell();
        WaitReadyAndScheduleNextRun();
    }

    PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
    return 0;
}

}  // namespace Veltra::ActivateToday
