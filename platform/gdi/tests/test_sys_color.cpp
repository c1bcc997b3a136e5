/*
 * Checks that system colours read as fixed defaults until they are set, and that the index flag
 * makes no difference to reading or setting.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/sys_color.h"

namespace {

TEST(SysColor, DefaultsUntilSetWithOrWithoutTheIndexFlag) {
    platform::ScopedDeviceRoot root;
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x00FFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_WINDOW | SYS_COLOR_INDEX_FLAG), 0x00FFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_INFOBK), 0x00E1FFFFu);
    // An index with no colour reads as 0 instead of reporting an error.
    EXPECT_EQ(GetSysColor(99), 0u);

    const int indices[] = {COLOR_WINDOW | SYS_COLOR_INDEX_FLAG, COLOR_WINDOWTEXT};
    const COLORREF colors[] = {0x00102030, 0x00FFFFFF};
    ASSERT_TRUE(SetSysColors(2, indices, colors));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW | SYS_COLOR_INDEX_FLAG), 0x00102030u);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0x00FFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), 0x00C0C0C0u);

    // Index 40 makes the call fail, although COLOR_WINDOW before it is valid.
    const int unknown[] = {COLOR_WINDOW, 40};
    EXPECT_FALSE(SetSysColors(2, unknown, colors));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x00102030u);
}

}  // namespace
