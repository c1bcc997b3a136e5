#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/thread_priority.h"

namespace {

int HostNice() {
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST(ThreadPriority, EachThreadKeepsItsLevelAndLowerOnesReachTheHost) {
    int level = -1;
    int nice = 0;
    bool applied = false;
    // A fresh thread starts normal; lowering is always allowed by the host.
    std::thread([&] {
        EXPECT_EQ(platform::GetCurrentThreadPriority(), THREAD_PRIORITY_NORMAL);
        EXPECT_TRUE(platform::SetCurrentThreadPriority(THREAD_PRIORITY_IDLE));
        level = platform::GetCurrentThreadPriority();
        applied = platform::CurrentThreadPriorityApplied();
        nice = HostNice();
    }).join();
    EXPECT_EQ(level, THREAD_PRIORITY_IDLE);
    EXPECT_TRUE(applied);
    EXPECT_EQ(nice, 19);
    // The level is the thread's own: this thread was never changed.
    EXPECT_EQ(platform::GetCurrentThreadPriority(), THREAD_PRIORITY_NORMAL);

    // A raise the host refuses is still kept as the thread's level.
    std::thread([&] {
        EXPECT_TRUE(platform::SetCurrentThreadPriority(THREAD_PRIORITY_ABOVE_NORMAL));
        level = platform::GetCurrentThreadPriority();
        applied = platform::CurrentThreadPriorityApplied();
        nice = HostNice();
    }).join();
    EXPECT_EQ(level, THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(applied, nice == -5);
}

TEST(ThreadPriority, LevelsOutsideTheRangeAreRefused) {
    for (int bad : {-1, 8, 255}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(platform::SetCurrentThreadPriority(bad)) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(platform::GetCurrentThreadPriority(), THREAD_PRIORITY_NORMAL);
}

}  // namespace
