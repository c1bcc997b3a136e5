/*
 * Seeds two connections in a device root of its own and follows them through listing, status and
 * hang-up, including the answers to a short buffer, a dead handle and a wrong structure size.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/ras.h"

namespace {

// The capacity must be at least 1, as the first record carries the structure size. A failed call
// gives an empty vector.
std::vector<RASCONN> Enumerate(DWORD capacity, DWORD& result) {
    std::vector<RASCONN> records(capacity);
    records[0].dwSize = sizeof(RASCONN);
    DWORD size = capacity * sizeof(RASCONN), count = 0;
    result = RasEnumConnections(records.data(), &size, &count);
    records.resize(result == ERROR_SUCCESS ? count : 0);
    return records;
}

TEST(Ras, ListsTheConnectionsAndHangsOneUp) {
    platform::ScopedDeviceRoot root;
    platform::SetRasConnections({{u"GPRS", RASDT_Modem, u"Cellular Line"}, {u"Office", RASDT_Vpn, u"VPN"}});
    DWORD result = 0;
    EXPECT_TRUE(Enumerate(1, result).empty());
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_BUFFER_TOO_SMALL));
    std::vector<RASCONN> active = Enumerate(10, result);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(std::u16string(active[1].szEntryName), u"Office");

    RASCONNSTATUS status = {};
    status.dwSize = sizeof status;
    ASSERT_EQ(RasGetConnectStatus(active[0].hrasconn, &status), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(status.szDeviceType), u"modem");
    EXPECT_EQ(std::u16string(status.szDeviceName), u"Cellular Line");
    // Three 4-byte fields, then 17 and 129 units of 2 bytes: 12 + 34 + 258 = 304.
    EXPECT_EQ(sizeof status, 304u);

    EXPECT_EQ(RasHangUp(active[0].hrasconn), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(RasHangUp(active[0].hrasconn), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RasGetConnectStatus(active[0].hrasconn, &status), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_EQ(platform::RasConnections().size(), 1u);
    EXPECT_EQ(platform::RasConnections()[0].entryName, u"Office");
    // The remaining connection keeps its handle; hanging up does not renumber the list.
    EXPECT_EQ(Enumerate(10, result)[0].hrasconn, active[1].hrasconn);

    status.dwSize = 12;
    EXPECT_EQ(RasGetConnectStatus(active[1].hrasconn, &status), static_cast<DWORD>(ERROR_INVALID_SIZE));
}

}  // namespace
