/*
 * Drives the telephony line calls against two simulated devices and checks their results and error
 * codes. Each test sets up a device root and a device list before lineInitializeEx, because the
 * count and the zero-based device ids come from that list. The app handle from that call goes into
 * the later line calls until lineShutdown ends it. Variable-length records follow the caller-sized
 * pattern: the caller sets dwTotalSize, and the answer gives the size needed and the offsets of
 * strings inside the same buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/tapi.h"

namespace {

constexpr DWORD kVersion = 0x00020000;

TEST(Tapi, LinesAnswerTheirNameAndAddressInRecordsThatGrowOnce) {
    platform::ScopedDeviceRoot root;
    platform::SetLineDevices({{u"Modem Line", u""}, {u"Cellular Line", u"+15551234"}});
    HLINEAPP app = nullptr;
    DWORD count = 0, version = kVersion;
    LINEINITIALIZEEXPARAMS params = {sizeof params, 0, 0, LINEINITIALIZEEXOPTION_USEEVENT, {}, 0};
    ASSERT_EQ(lineInitializeEx(&app, nullptr, nullptr, u"test", &count, &version, &params), 0);
    EXPECT_EQ(count, 2u);
    DWORD negotiated = 0;
    LINEEXTENSIONID extension;
    ASSERT_EQ(lineNegotiateAPIVersion(app, 1, kVersion, kVersion, &negotiated, &extension), 0);
    EXPECT_EQ(negotiated, kVersion);
    // Both bounds lie above what the device offers, so no version falls in the range. The device
    // id is valid, which keeps this error apart from the bad-id case after it.
    EXPECT_EQ(lineNegotiateAPIVersion(app, 1, 0x00030000, 0x00030000, &negotiated, &extension),
              LINEERR_INCOMPATIBLEAPIVERSION);
    // Two devices give ids 0 and 1, so 2 is the first id out of range.
    EXPECT_EQ(lineNegotiateAPIVersion(app, 2, kVersion, kVersion, &negotiated, &extension),
              LINEERR_BADDEVICEID);

    // Too small for the name: the fixed part and the size it needs.
    std::vector<DWORD> record(sizeof(LINEDEVCAPS) / sizeof(DWORD) + 2);
    // The two spare DWORDs leave 8 bytes after the fixed part, while the name takes 28: 13
    // characters and a terminator at 2 bytes each.
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(record.data());
    caps->dwTotalSize = static_cast<DWORD>(record.size() * sizeof(DWORD));
    ASSERT_EQ(lineGetDevCaps(app, 1, kVersion, 0, caps), 0);
    EXPECT_EQ(caps->dwLineNameSize, 0u);
    EXPECT_EQ(caps->dwNeededSize, sizeof(LINEDEVCAPS) + sizeof(u"Cellular Line"));
    // The division rounds down, so the extra DWORD covers a remainder. The pointer has to be taken
    // again because resize may move the storage.
    record.resize(caps->dwNeededSize / sizeof(DWORD) + 1);
    caps = reinterpret_cast<LINEDEVCAPS*>(record.data());
    caps->dwTotalSize = static_cast<DWORD>(record.size() * sizeof(DWORD));
    ASSERT_EQ(lineGetDevCaps(app, 1, kVersion, 0, caps), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(caps) +
                                                               caps->dwLineNameOffset)),
              u"Cellular Line");

    std::vector<DWORD> addressRecord(64);
    auto* address = reinterpret_cast<LINEADDRESSCAPS*>(addressRecord.data());
    address->dwTotalSize = static_cast<DWORD>(addressRecord.size() * sizeof(DWORD));
    ASSERT_EQ(lineGetAddressCaps(app, 1, 0, kVersion, 0, address), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(address) +
                                                               address->dwAddressOffset)),
              u"+15551234");
    // Address 0 was accepted just above, so this shows that the device has a single address.
    EXPECT_EQ(lineGetAddressCaps(app, 1, 1, kVersion, 0, address), LINEERR_INVALADDRESSID);
    // 8 bytes cannot hold even the fixed part, which is an error, unlike a record that merely
    // lacks room for its strings.
    address->dwTotalSize = 8;
    EXPECT_EQ(lineGetAddressCaps(app, 1, 0, kVersion, 0, address), LINEERR_STRUCTURETOOSMALL);

    EXPECT_EQ(platform::OpenLineApps(), 1u);
    EXPECT_EQ(lineShutdown(app), 0);
    // The handle is dead after lineShutdown, though the record passed with it is still valid.
    EXPECT_EQ(lineGetDevCaps(app, 1, kVersion, 0, caps), LINEERR_INVALAPPHANDLE);
    EXPECT_EQ(platform::OpenLineApps(), 0u);
}

TEST(Tapi, ADeviceOfAnOlderProviderRefusesANewerVersion) {
    platform::ScopedDeviceRoot root;
    platform::SetLineDevices({{u"Cellular Line", u"+1555", 0x00010004}, {u"Cellular Line", u"+1666"}});
    HLINEAPP app = nullptr;
    DWORD count = 0, version = kVersion;
    ASSERT_EQ(lineInitializeEx(&app, nullptr, nullptr, u"test", &count, &version, nullptr), 0);
    DWORD negotiated = 0;
    LINEEXTENSIONID extension;
    // Device 0 carries version 0x00010004, below the lowest version accepted here. With the lower
    // bound at 0x00010004 the next call succeeds and yields the device's version, not the upper
    // bound.
    EXPECT_EQ(lineNegotiateAPIVersion(app, 0, kVersion, kVersion, &negotiated, &extension),
              LINEERR_INCOMPATIBLEAPIVERSION);
    EXPECT_EQ(lineNegotiateAPIVersion(app, 0, 0x00010004, kVersion, &negotiated, &extension), 0);
    EXPECT_EQ(negotiated, 0x00010004u);
    // Device 1 names no version of its own and still reaches kVersion, so the limit belongs to the
    // device and not to the app handle.
    EXPECT_EQ(lineNegotiateAPIVersion(app, 1, kVersion, kVersion, &negotiated, &extension), 0);
    EXPECT_EQ(lineShutdown(app), 0);
}

}  // namespace
