#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The host's nice value of each level, highest priority first.
constexpr int kNiceOfLevel[] = {-15, -10, -5, 0, 5, 10, 15, 19};

thread_local int t_level = THREAD_PRIORITY_NORMAL;
thread_local bool t_applied = true;

}  // namespace

BOOL SetCurrentThreadPriority(int level) {
    if (level < THREAD_PRIORITY_TIME_CRITICAL || level > THREAD_PRIORITY_IDLE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_level = level;
    // On Linux a nice value belongs to one thread, named by its thread id.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    t_applied = setpriority(PRIO_PROCESS, thread, kNiceOfLevel[level]) == 0;
    return TRUE;
}

int GetCurrentThreadPriority() {
    return t_level;
}

bool CurrentThreadPriorityApplied() {
    return t_applied;
}

}  // namespace platform
