/*
 * Checks events through the public calls, with signals coming from a second handle, a second
 * thread or a separately started program. The named cases meet that program only through the state
 * mapped from the name's presence file, so its exit code is checked before the event is waited on.
 * Waits of 0 ms serve as a look at the current state.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/testing/DeviceProcess.h"

namespace {

int SignalFromAnotherProcess(std::vector<std::string> arguments) {
    return platform::testing::WaitForExit(
        platform::testing::StartOnDeviceRoot(SIGNAL_EVENT_PROGRAM, arguments, nullptr));
}

TEST(NamedEvent, AnotherProcessSignalsItAndAnAutoResetSignalGoesToOneWait) {
    platform::ScopedDeviceRoot root;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, u"NTQ_K4_RESTART_START");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    // The name compares without regard to case.
    ASSERT_EQ(SignalFromAnotherProcess({"ntq_k4_restart_start"}), 0);
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
    // The wait before exchanged the signalled word from 1 to 0, so the same signal cannot satisfy
    // this one.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(NamedEvent, ANameKeepsItsKindAndStateWhileHeldAndStartsAfreshAfterwards) {
    platform::ScopedDeviceRoot root;
    HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, u"SYSTEM/ShellAPIReady");
    ASSERT_NE(manual, nullptr);
    // Opened again as auto-reset and unsignalled: it stays what it is.
    HANDLE again = CreateEvent(nullptr, FALSE, FALSE, u"SYSTEM/ShellAPIReady");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ASSERT_EQ(SignalFromAnotherProcess({"--reset", "SYSTEM/ShellAPIReady"}), 0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    // Leaves the signalled word at 1 in the presence file, which closing both handles does not
    // clear; only the next creation that finds no holder overwrites it.
    SetEvent(again);
    CloseHandle(manual);
    CloseHandle(again);

    // Nobody holds it: a signal meanwhile leaves nothing behind.
    ASSERT_EQ(SignalFromAnotherProcess({"SYSTEM/ShellAPIReady"}), 0);
    HANDLE fresh = CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/ShellAPIReady");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

TEST(NamedEvent, ASignalFromAnotherThreadEndsAWaitWithoutLimit) {
    platform::ScopedDeviceRoot root;
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Either order passes: the pause lets the wait below block first, but a signal that came
    // earlier would still be seen, since a manual-reset event stays signalled.
    std::thread signaller([event] {
        Sleep(50);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    signaller.join();
    EXPECT_FALSE(SetEvent(reinterpret_cast<HANDLE>(0x1234)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
}

}  // namespace
