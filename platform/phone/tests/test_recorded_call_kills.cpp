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

namespace {

using platform::testing::ChildProcess;

constexpr int kKills = 100;
constexpr DWORD kDay = 0x01d5c000;

// Call n: its start time tells n, its end time the second after, and its
// number n again, so that a record mixed of two calls or cut short shows.
platform::RecordedCall Call(int64_t n) {
    platform::RecordedCall call;
    call.kind = IOM_OUTGOING;
    call.start = {static_cast<DWORD>(n), kDay};
    call.end = {static_cast<DWORD>(n + 10000000), kDay};
    for (char digit : std::to_string(n)) call.number.push_back(static_cast<char16_t>(digit));
    return call;
}

int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// A text as the volume stores it: UTF-16BE.
std::string Stored(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit >> 8));
        bytes.push_back(static_cast<char>(unit & 0xff));
    }
    return bytes;
}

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
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid FROM databases", -1, &find, nullptr);
    const std::string table =
        sqlite3_step(find) == SQLITE_ROW ? "d" + std::to_string(sqlite3_column_int64(find, 0)) : "";
    sqlite3_finalize(find);
    if (table.empty()) std::_Exit(1);
    sqlite3_stmt* calls = nullptr;
    sqlite3_prepare_v2(db,
                       ("SELECT s.v, e.v, n.v FROM " + table + " s JOIN " + table +
                        " e ON e.rec = s.rec AND e.propid = ?2 JOIN " + table +
                        " n ON n.rec = s.rec AND n.propid = ?3 WHERE s.propid = ?1")
                           .c_str(),
                       -1, &calls, nullptr);
    sqlite3_bind_int64(calls, 1, platform::calllog::kStartTime);
    sqlite3_bind_int64(calls, 2, platform::calllog::kEndTime);
    sqlite3_bind_int64(calls, 3, platform::calllog::kNumber);
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(calls)) == SQLITE_ROW) {
        const int64_t n = sqlite3_column_int64(calls, 0) & 0xffffffff;
        const platform::RecordedCall call = Call(n);
        const std::string number(static_cast<const char*>(sqlite3_column_blob(calls, 2)),
                                 static_cast<size_t>(sqlite3_column_bytes(calls, 2)));
        if (sqlite3_column_int64(calls, 0) == Ticks(call.start) &&
            sqlite3_column_int64(calls, 1) == Ticks(call.end) && number == Stored(call.number))
            report(n);
    }
    sqlite3_finalize(calls);
    if (stepped != SQLITE_DONE || sqlite3_close(db) != SQLITE_OK) std::_Exit(1);
}

TEST(RecordedCallKills, AWriterKilledAtAnyMomentLosesNoCallItRecordedToTheBuildBefore) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::RecordCall(Call(0)));
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        for (int64_t n = first; platform::RecordCall(Call(n)); ++n) report(n);
    };
    const auto killed = platform::testing::KillWritersAtRandom(kKills, std::chrono::milliseconds(20), write,
                                                               FindAsTheBuildBefore);
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " recorded calls lost, the first "
                                     << (killed.lost.empty() ? 0 : killed.lost.front());
}

}  // namespace
