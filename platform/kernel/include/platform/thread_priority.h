// Thread priorities: the platform's eight levels, 0 (time critical) to 7
// (idle), 3 being normal. The level a thread was given is kept for the
// thread, and passed to the host scheduler as a nice value where the host
// allows it (a process without the right to raise priorities keeps its own).
#pragma once

#include "platform/types.h"

#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7

namespace platform {

// Gives the calling thread the level: FALSE with ERROR_INVALID_PARAMETER for
// a level outside 0 to 7. The level is kept even when the host refuses the
// matching nice value.
BOOL SetCurrentThreadPriority(int level);
// The level the calling thread was given; THREAD_PRIORITY_NORMAL until then.
int GetCurrentThreadPriority();
// Whether the host took the nice value of the calling thread's last level.
bool CurrentThreadPriorityApplied();

}  // namespace platform
