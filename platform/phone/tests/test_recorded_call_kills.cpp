// A process that records calls, killed at any moment of a call's record (the
// volume opened, the commit, the volume closed), loses no call whose record
// returned; and the build before this one, which reads the volume with plain
// SQLite and removes its write-ahead file on its last close, reads them all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/phone.h"
#include "platform/testing/ChildProcess.h"
#include "support/VolumeCalls.h"

namespace {

using platform::testing::ChildProcess;

constexpr int kKills = 100;

using phone_test::NumberedCall;

// The calls whole in the log, read as the build before read its volumes:
// plain SQLite in write-ahead mode with synchronous NORMAL, whose close, the
// last of the file's, copies the write-ahead file into the volume's file and
// removes it. A look that cannot read the log ends in failure.
void FindAsTheBuildBefore(const ChildProcess::Report& report) {
    std::string host;
    platform::DevicePathToHost(platform::kCallLogVolume, host);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::_Exit(1);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (!phone_test::ForEachWholeCall(db, report) || sqlite3_close(db) != SQLITE_OK) std::_Exit(1);
}

TEST(RecordedCallKills, AWriterKilledAtAnyMomentLosesNoCallItRecordedToTheBuildBefore) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::RecordCall(NumberedCall(0)));
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        for (int64_t n = first; platform::RecordCall(NumberedCall(n)); ++n) report(n);
    };
    const auto killed = platform::testing::KillWritersAtRandom(kKills, std::chrono::milliseconds(20), write,
                                                               FindAsTheBuildBefore);
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " recorded calls lost, the first "
                                     << (killed.lost.empty() ? 0 : killed.lost.front());
}

}  // namespace
