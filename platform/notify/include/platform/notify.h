// Timed program starts of the notification service. The schedule is the
// device's: one entry per program (device paths compared without case) in a
// file of the device root's system folder, so that every process sees it and
// it outlives them. The runner starts the entries that are due by the local
// time (which follows a test wall clock), through the launch table.
#pragma once

#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/types.h"

// The command line a timed start gets.
#define APP_RUN_AT_TIME u"AppRunAtTime"

// Schedules the program to start at the local time, replacing its earlier
// entry; a null time removes the entry. FALSE with ERROR_INVALID_PARAMETER for
// a null or empty program or a time that is not a valid date and time.
BOOL CeRunAppAtTime(LPCWSTR appName, const SYSTEMTIME* localTime);

namespace platform {

struct ScheduledRun {
    std::u16string program;  // as it was scheduled
    SYSTEMTIME time;         // local
};

// The schedule, soonest first.
std::vector<ScheduledRun> ScheduledRuns();

// Starts every entry due by the local time now with the command line
// APP_RUN_AT_TIME and removes it (also when the start fails, as the service
// does). The started processes' handles, which the caller closes.
std::vector<HANDLE> RunDueApps();

}  // namespace platform
