// The nightly close-and-reschedule program `VeltraActivateToday`: the timer
// service starts it at midnight; when the phone has just resumed it closes
// the shell (so that the Today plug-in starts it afresh), and every run
// schedules the next one at the coming midnight. "-t" only schedules.
#pragma once

#include "platform/locale.h"
#include "platform/types.h"

namespace Veltra::ActivateToday {

// The program's run: reads the power state, holds unattended mode for the
// run, and schedules (and, at a resume, closes the shell first). Returns the
// exit code, 0.
int WinMain(LPCWSTR commandLine);

// Waits up to 5 s each for the system's ready events and, when both came,
// schedules the next run (NextRunTime of the local time now).
void WaitReadyAndScheduleNextRun();

// Closes a running shell with the close request, ending it when it has not
// gone after 5 s, and clears "LastLaunch" so that the plug-in's next
// automatic start is not held back; then waits 5 s more.
void CloseRunningShell();

// The coming midnight after a local time; a run after 23:50 goes to the
// midnight after that one, so that a run started a little early does not
// land on the midnight it belongs to.
SYSTEMTIME NextRunTime(const SYSTEMTIME& localNow);

}  // namespace Veltra::ActivateToday
