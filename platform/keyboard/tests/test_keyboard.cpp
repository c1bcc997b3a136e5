/*
 * Drives the keyboard device through CreateFile, DeviceIoControl and CloseHandle as a program
 * would, then reads back the recorded injections. Refused calls are mixed with accepted ones, so
 * the final record also shows that a refusal leaves no trace.
 */
#include <gtest/gtest.h>

#include "platform/keyboard.h"

namespace {

class KeyboardTest : public ::testing::Test {
protected:
    platform::ScopedDeviceRoot root;

    // The size is a separate argument so that a test can announce a wrong length for an input that
    // is otherwise good.
    static BOOL Inject(HANDLE device, DWORD code, DWORD input, DWORD size = sizeof(DWORD)) {
        return DeviceIoControl(device, code, &input, size, nullptr, 0, nullptr, nullptr);
    }
};

TEST_F(KeyboardTest, RecordsEachInjectedKeyAndState) {
    HANDLE device = CreateFile(u"KBD1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Packs key 0x72 into the upper half and state 1, pressed, into the lower; the next call
    // releases the same key.
    EXPECT_TRUE(Inject(device, IOCTL_KBD_INJECT_KEY, (0x72u << 16) | 1));
    EXPECT_TRUE(Inject(device, IOCTL_KBD_INJECT_KEY, (0x72u << 16) | 0));
    EXPECT_TRUE(CloseHandle(device));

    // The name compares without case; each open is a device of its own.
    device = CreateFile(u"kbd1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(Inject(device, IOCTL_KBD_INJECT_KEY, (0x73u << 16) | 1));

    // Wrong controls and inputs inject nothing.
    EXPECT_FALSE(Inject(device, 0xB2020, 0x00730001));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(Inject(device, IOCTL_KBD_INJECT_KEY, 0x00730001, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseHandle(device);
    // The handle is already closed, so the call fails before it can reach the driver.
    EXPECT_FALSE(Inject(device, IOCTL_KBD_INJECT_KEY, 0x00730000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    const auto keys = platform::InjectedKeys();
    // Two injections came through the first handle and one through the second: the record outlives
    // the handle that wrote it.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].key, 0x72);
    EXPECT_EQ(keys[0].state, 1);
    EXPECT_EQ(keys[1].state, 0);
    EXPECT_EQ(keys[2].key, 0x73);
}

TEST_F(KeyboardTest, OtherDeviceNamesAndFilesAreNotTheDriver) {
    EXPECT_EQ(CreateFile(u"KBD2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    ASSERT_TRUE(platform::WriteDeviceFile(u"\\file.txt", "x"));
    HANDLE file = CreateFile(u"\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Code and input would be valid for the keyboard, so the refusal comes from the handle being a
    // plain file.
    DWORD input = 0x00720001;
    EXPECT_FALSE(DeviceIoControl(file, IOCTL_KBD_INJECT_KEY, &input, 4, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(file);
    EXPECT_TRUE(platform::InjectedKeys().empty());
}

}  // namespace
