/*
 * Adds, repeats and removes notifications under a scoped device root, comparing the shown list and
 * each result code.
 */
#include <gtest/gtest.h>

#include "platform/broker.h"
#include "platform/device.h"
#include "platform/notification.h"

namespace {

// Differs from kSms only in the first field, 5A against 5B.
constexpr CLSID kMail = {0xA877D65A, 0x239C, 0x47A7, {0x93, 0x04, 0x0D, 0x34, 0x7F, 0x58, 0x04, 0x08}};
constexpr CLSID kSms = {0xA877D65B, 0x239C, 0x47A7, {0x93, 0x04, 0x0D, 0x34, 0x7F, 0x58, 0x04, 0x08}};

TEST(Notifications, ShownOnesAreRemovedOnceAndAbsentOnesFail) {
    platform::ScopedDeviceRoot root;
    SHNOTIFICATIONDATA mail = {sizeof(SHNOTIFICATIONDATA), 0, kMail, u"Mail", u""};
    SHNOTIFICATIONDATA sms = {sizeof(SHNOTIFICATIONDATA), 2, kSms, u"SMS", u""};
    ASSERT_EQ(SHNotificationAdd(&mail), S_OK);
    ASSERT_EQ(SHNotificationAdd(&sms), S_OK);
    // The repeated class and id pair adds no third entry; mail now comes after SMS.
    ASSERT_EQ(SHNotificationAdd(&mail), S_OK);
    using Shown = std::vector<platform::ShownNotification>;
    EXPECT_EQ(platform::ShownNotifications(), (Shown{{kSms, 2}, {kMail, 0}}));

    // SMS is shown under id 2, so its class with id 0 matches nothing.
    EXPECT_EQ(SHNotificationRemove(&kSms, 0), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(SHNotificationRemove(&kMail, 0), S_OK);
    EXPECT_EQ(SHNotificationRemove(&kMail, 0), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    // Id 2 is on show, yet without a class the call is refused as invalid, not as not found.
    EXPECT_EQ(SHNotificationRemove(nullptr, 2), E_INVALIDARG);
    EXPECT_EQ(platform::ShownNotifications(), (Shown{{kSms, 2}}));
}

}  // namespace
