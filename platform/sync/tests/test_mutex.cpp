#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace {

// Runs body in a child process and returns its exit code.
template <class F>
int InChild(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ExistsInChild(const char16_t* name) {
    return InChild([name] {
        HANDLE h = CreateMutex(nullptr, FALSE, name);
        const int answer = h == nullptr ? 2 : (GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0);
        CloseHandle(h);
        return answer;
    });
}

TEST(NamedMutex, ANameExistsWhileAnyProcessHoldsAHandle) {
    EXPECT_EQ(ExistsInChild(u"Veltra"), 0);

    HANDLE first = CreateMutex(nullptr, FALSE, u"Veltra");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Another process, and this one again, find it, whatever the case.
    EXPECT_EQ(ExistsInChild(u"VELTRA"), 1);
    HANDLE second = CreateMutex(nullptr, FALSE, u"veltra");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ExistsInChild(u"Other"), 0);

    CloseHandle(second);
    EXPECT_EQ(ExistsInChild(u"Veltra"), 1);
    CloseHandle(first);
    EXPECT_EQ(ExistsInChild(u"Veltra"), 0);
}

TEST(NamedMutex, AHolderThatEndsGivesTheNameBack) {
    // The child keeps its handle until it exits without closing it.
    EXPECT_EQ(InChild([] { return CreateMutex(nullptr, FALSE, u"Left") ? 0 : 1; }), 0);
    HANDLE h = CreateMutex(nullptr, FALSE, u"Left");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(h);
}

TEST(NamedMutex, OnlyTheOwnerReleases) {
    HANDLE owned = CreateMutex(nullptr, TRUE, u"Owned");
    HANDLE notOwned = CreateMutex(nullptr, FALSE, nullptr);
    EXPECT_TRUE(ReleaseMutex(owned));
    EXPECT_FALSE(ReleaseMutex(owned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_FALSE(ReleaseMutex(notOwned));
    CloseHandle(owned);
    CloseHandle(notOwned);
    EXPECT_FALSE(ReleaseMutex(owned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedMutex, WaitsTakeOwnershipAcrossThreadsAndProcesses) {
    HANDLE mine = CreateMutex(nullptr, TRUE, u"Shared");
    ASSERT_NE(mine, nullptr);
    // The owner takes it again; each take needs its release.
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mine));

    // Another thread of this process, through a handle of its own, and
    // another process wait in vain while it is owned.
    DWORD other = 0;
    std::thread([&] {
        HANDLE h = CreateMutex(nullptr, FALSE, u"Shared");
        other = WaitForSingleObject(h, 50);
        CloseHandle(h);
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT);
    EXPECT_EQ(InChild([] {
                  return static_cast<int>(WaitForSingleObject(CreateMutex(nullptr, FALSE, u"Shared"), 50));
              }),
              static_cast<int>(WAIT_TIMEOUT & 0xFF));

    // A release lets a waiting process in; it then owns it until it ends,
    // and its end lets the next waiter in.
    HANDLE waiting = CreateEvent(nullptr, TRUE, FALSE, u"Shared.Waiting");
    HANDLE taken = CreateEvent(nullptr, TRUE, FALSE, u"Shared.Taken");
    HANDLE leave = CreateEvent(nullptr, TRUE, FALSE, u"Shared.Leave");
    const pid_t child = fork();
    if (child == 0) {
        HANDLE h = CreateMutex(nullptr, FALSE, u"Shared");
        SetEvent(waiting);
        if (WaitForSingleObject(h, 60000) != WAIT_OBJECT_0) _exit(1);
        SetEvent(taken);
        WaitForSingleObject(leave, 60000);
        _exit(0);  // without releasing
    }
    ASSERT_EQ(WaitForSingleObject(waiting, 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mine));
    ASSERT_EQ(WaitForSingleObject(taken, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
    SetEvent(leave);
    EXPECT_EQ(WaitForSingleObject(mine, 60000), WAIT_OBJECT_0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ReleaseMutex(mine));
    for (HANDLE handle : {mine, waiting, taken, leave}) CloseHandle(handle);
}

}  // namespace
