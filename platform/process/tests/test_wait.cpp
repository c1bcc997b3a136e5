/*
 * Checks waiting on, opening and terminating processes with real children, and waiting on events
 * beside them. One program sleeps far longer than the short waits, to show a timeout; the other
 * ends by itself, to show a signal. Process handles come from CreateProcess or, by number, from
 * OpenProcess, and both kinds must work for the wait and the exit code.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/device.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/testing/DeviceProcess.h"

namespace {

// The longest wait for a started program to end: it only ends a test that
// hangs, and holds on a machine loaded to five times its cores.
constexpr DWORD kProgramWaitMs = 120000;

class WaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\sleeper.exe", {"sleep", "30"}));
        ASSERT_TRUE(
            platform::RegisterProgram(u"\\Windows\\quick.exe", {PROCESS_PEER_PATH, "write", "/dev/null"}));
    }

    // The thread handle is closed here; the caller must close the process handle.
    static PROCESS_INFORMATION Start(const char16_t* image) {
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcess(image, u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
        CloseHandle(info.hThread);
        return info;
    }

    platform::ScopedDeviceRoot root;
};

TEST_F(WaitTest, AWaitEndsWithTheFirstSignalledObjectInItsOrder) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    PROCESS_INFORMATION child = Start(u"quick.exe");
    HANDLE both[] = {event, child.hProcess};
    // The event is not set, so only the child can end this wait, and the answer is its index, 1.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kProgramWaitMs), WAIT_OBJECT_0 + 1);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    EXPECT_EQ(code, 7u);
    SetEvent(event);
    // Both are signalled now, as an ended process stays so, and the lower index wins. A timeout of
    // 0 looks without waiting.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);

    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE unknown[] = {event, reinterpret_cast<HANDLE>(0x1234)};
    EXPECT_EQ(WaitForMultipleObjects(2, unknown, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(child.hProcess);
    CloseHandle(event);
}

TEST_F(WaitTest, TerminatingAChildEndsItWithTheGivenCodeOnce) {
    PROCESS_INFORMATION child = Start(u"sleeper.exe");
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 20), WAIT_TIMEOUT);
    // A second handle, opened by number, names the same child.
    HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, child.dwProcessId);
    ASSERT_NE(opened, nullptr);
    // The full 32-bit code must come back below, although a Unix exit status keeps only 8 bits,
    // which would read as 255.
    ASSERT_TRUE(TerminateProcess(opened, 0xFFFFFFFFu));
    EXPECT_EQ(WaitForSingleObject(child.hProcess, kProgramWaitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    EXPECT_EQ(code, 0xFFFFFFFFu);
    EXPECT_FALSE(TerminateProcess(child.hProcess, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(opened);
    CloseHandle(child.hProcess);
}

TEST_F(WaitTest, AProcessAnotherStartedIsOpenedWaitedForAndEnded) {
    const pid_t other = platform::testing::StartOnDeviceRoot("/bin/sleep", {"30"}, nullptr);
    ASSERT_GT(other, 0);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(other));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    // Asking a running process for its code succeeds and gives STILL_ACTIVE, so success alone does
    // not mean it has ended.
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(TerminateProcess(process, 5));
    EXPECT_EQ(WaitForSingleObject(process, kProgramWaitMs), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(process);
    // An ended child keeps its number until it is reaped. Only after this does the number name no
    // process, so that opening it must fail.
    waitpid(other, nullptr, 0);

    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(other)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(WaitTest, AnotherUsersProcessIsNotOpened) {
    // Only root may switch the child to another user with setuid.
    if (getuid() != 0) GTEST_SKIP() << "needs to start a process as another user";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        close(ready[0]);
        if (setuid(65534) != 0) _exit(1);
        const char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    ASSERT_GT(other, 0);
    // With this write end closed, a child that exits early makes the read return 0 instead of
    // blocking for good.
    close(ready[1]);
    // Once it is the other user's.
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // This process is root here, so the kernel itself would let it signal the child; the refusal
    // has to come from OpenProcess.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(other)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The child pauses until a signal comes, so it is killed and reaped here.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

}  // namespace
