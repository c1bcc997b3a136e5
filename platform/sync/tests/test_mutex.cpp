#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/handles.h"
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

}  // namespace
