/*
 * Checks message queues, power notifications and the system power state through the public calls.
 * The fixture tests read their results from queues: a backlight change becomes a record in each
 * queue whose registration asks for it, and reading takes the oldest record out. The last test
 * works on a device root of its own and forks a child, to show that the state and the unattended
 * count are shared through that root and not through process memory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/handles.h"
#include "platform/power.h"

namespace {

// The default record size equals the 276-byte buffer that the backlight test reads into.
HANDLE NewQueue(DWORD maxBytes = 276) {
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 0, maxBytes, TRUE};
    return CreateMsgQueue(nullptr, &options);
}

class PowerTest : public ::testing::Test {
protected:
    // The backlight test ends with the light off, so the state is reset before another test can
    // see it.
    void TearDown() override { platform::ResetPowerStates(); }
};

TEST_F(PowerTest, QueueKeepsRecordsInOrderAndTimesOutWhenEmpty) {
    HANDLE queue = NewQueue(8);
    ASSERT_NE(queue, nullptr);
    char a[] = "one", b[] = "three";
    // The lengths count the terminating null, 4 for "one" and 6 for "three", which lets the buffer
    // be compared as a string after reading.
    ASSERT_TRUE(WriteMsgQueue(queue, a, 4, 0, 0));
    ASSERT_TRUE(WriteMsgQueue(queue, b, 6, 0, 0));
    char big[9] = {};
    EXPECT_FALSE(WriteMsgQueue(queue, big, 9, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char buffer[8];
    DWORD read = 0, flags = 0;
    // A buffer too small for the oldest record leaves it queued.
    EXPECT_FALSE(ReadMsgQueue(queue, buffer, 3, &read, 0, &flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));
    // The record's own length is reported, not the 8 bytes of the buffer.
    EXPECT_EQ(read, 4u);
    EXPECT_STREQ(buffer, "one");
    ASSERT_TRUE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));
    EXPECT_STREQ(buffer, "three");
    // With a time-out of 0 an empty queue fails at once instead of waiting.
    EXPECT_FALSE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_TRUE(CloseMsgQueue(queue));
    EXPECT_FALSE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));
}

TEST_F(PowerTest, BacklightChangesReachRegisteredQueuesAsTransitions) {
    HANDLE queue = NewQueue();
    HANDLE other = NewQueue();
    HANDLE all = RequestPowerNotifications(queue, POWER_NOTIFY_ALL);
    // Registered for resume only, so this queue must still be empty after the backlight has
    // changed.
    HANDLE resumeOnly = RequestPowerNotifications(other, PBT_RESUME);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(resumeOnly, nullptr);

    CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
    // Lower case here and upper case below: the device name is matched without case.
    ASSERT_EQ(GetDevicePower(u"bkl1:", POWER_NAME, &state), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(state, D0);

    platform::SetBacklightOn(false);
    ASSERT_EQ(GetDevicePower(u"BKL1:", POWER_NAME, &state), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(state, D4);
    // Turning it off again changes nothing and broadcasts nothing.
    platform::SetBacklightOn(false);

    char buffer[276];
    DWORD read = 0, flags = 0;
    ASSERT_TRUE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));
    EXPECT_EQ(reinterpret_cast<POWER_BROADCAST*>(buffer)->Message, static_cast<DWORD>(PBT_TRANSITION));
    // Two calls to switch off left one record, since only the first changed the state.
    EXPECT_FALSE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));
    EXPECT_FALSE(ReadMsgQueue(other, buffer, sizeof buffer, &read, 0, &flags));

    // A waiting reader wakes when the backlight comes back on; a stopped
    // registration hears nothing more.
    std::thread later([] {
        // The delay lets the reader below block first. Should the switch come earlier, the record
        // is already queued and the read succeeds all the same.
        Sleep(20);
        platform::SetBacklightOn(true);
    });
    // No time limit: a wake that never came would hang the test here rather than fail it.
    EXPECT_TRUE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, INFINITE, &flags));
    later.join();
    EXPECT_TRUE(StopPowerNotifications(all));
    platform::SetBacklightOn(false);
    EXPECT_FALSE(ReadMsgQueue(queue, buffer, sizeof buffer, &read, 0, &flags));

    StopPowerNotifications(resumeOnly);
    CloseMsgQueue(queue);
    CloseMsgQueue(other);
}

TEST_F(PowerTest, DevicePowerRefusesUnknownStates) {
    EXPECT_NE(SetDevicePower(u"BKL1:", POWER_NAME, PwrDeviceMaximum), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_NE(GetDevicePower(nullptr, POWER_NAME, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace

namespace {

// The new root holds no state file yet, so the first read returns the defaults.
TEST(SystemPower, TheStateAndUnattendedModeAreTheDevicesForEveryProcess) {
    platform::ScopedDeviceRoot root;
    WCHAR name[MAX_PATH] = {};
    DWORD flags = 0;
    ASSERT_EQ(GetSystemPowerState(name, MAX_PATH, &flags), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(name), u"on");
    EXPECT_EQ(flags, POWER_STATE_ON);

    ASSERT_EQ(SetSystemPowerState(u"resuming", POWER_STATE_ON, 0), static_cast<DWORD>(ERROR_SUCCESS));
    // Another process of the device sees the new state and asks for
    // unattended mode.
    const pid_t child = fork();
    if (child == 0) {
        WCHAR seen[MAX_PATH] = {};
        GetSystemPowerState(seen, MAX_PATH, nullptr);
        // The child reports through its exit status, because a failed expectation in it would not
        // reach the parent's results. _exit skips the destructors and exit handlers the child
        // inherited, which belong to the parent's run.
        _exit(std::u16string(seen) == u"resuming" && PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE) ? 0 : 1);
    }
    // Starts at -1 so that a failed waitpid cannot pass for a clean exit, which is 0.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    // The child's request outlives the child: it is a number in a file, and nothing gives it back
    // when the process ends.
    EXPECT_EQ(platform::UnattendedModeRequests(), 1);
    EXPECT_TRUE(PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE));
    EXPECT_EQ(platform::UnattendedModeRequests(), 0);
    // The count is already 0, so there is no request left to give back.
    EXPECT_FALSE(PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE));

    // The state is still "resuming", 8 characters and a null, which 4 units cannot hold.
    WCHAR small[4] = {};
    EXPECT_EQ(GetSystemPowerState(small, 4, nullptr), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(SetSystemPowerState(u"", 0, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(PowerPolicyNotify(PPN_REEVALUATESTATE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
