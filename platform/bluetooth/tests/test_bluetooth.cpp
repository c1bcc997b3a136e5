/*
 * Sets each mode over a value that already holds another bit, then checks the raw value and the
 * mode read back.
 */
#include <gtest/gtest.h>

#include "platform/bluetooth.h"
#include "platform/broker.h"

namespace {

TEST(Bluetooth, TheModeIsPublishedBesideTheOtherBits) {
    platform::ScopedDeviceRoot root;
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Bluetooth", 0x8), S_OK);
    struct Row {
        DWORD mode;
        DWORD published;
    };
    // Going from 0xB to 0x9 needs bit 0x2 cleared, so merely OR-ing the new bits in would fail
    // here.
    for (const Row& row : {Row{BTH_DISCOVERABLE, 0xB}, Row{BTH_CONNECTABLE, 0x9}, Row{BTH_POWER_OFF, 0x8}}) {
        ASSERT_EQ(BthSetMode(row.mode), ERROR_SUCCESS);
        // 9 is no mode, so a get that stores nothing fails the comparison below.
        DWORD published = 0, mode = 9;
        ASSERT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Bluetooth", &published),
                  S_OK);
        EXPECT_EQ(published, row.published);
        ASSERT_EQ(BthGetMode(&mode), ERROR_SUCCESS);
        EXPECT_EQ(mode, row.mode);
    }
    EXPECT_EQ(BthSetMode(3), ERROR_INVALID_PARAMETER);
}

}  // namespace
