// What one write costs a process that opens the call log's volume for it and
// holds no other connection to it: a call deleted from the first screen the
// shell shows, and a call recorded, each in a process of its own. Its commit
// is durable when it returns through one sync of the write-ahead file, after
// every write of the commit, and nothing is copied into the volume's file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/StoreFileCalls.h"
#include "support/CallLogTest.h"
#include "veltra/services/call_log/CallLogDatabase.h"

namespace call_log_test {
namespace {

using Veltra::Services::CallLog::CallLogDatabase;
using Veltra::Services::Database::DatabaseOperationResult;

// Beneath every store file this program opens, a work's process's too.
const bool kWatched = platform::testing::WatchStoreFileCalls();

// The calls of the log, and how many of them a first screen shows.
constexpr int kCalls = 25;
constexpr int kShown = 20;

uint64_t Ticks(const FILETIME& time) {
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

std::string VolumePath() {
    std::string host;
    platform::DevicePathToHost(platform::kCallLogVolume, host);
    return host;
}

// A work's process: "delete" shows the first screen and deletes its top
// call; "record" records a call newer than the log's. Calls have no number,
// so that the screen looks up no contact.
constexpr char kWork[] = "VELTRA_CALL_LOG_SYNCS_WORK";

bool DoWork(const std::string& work, int round) {
    if (work == "delete") {
        CallLogDatabase database;
        database.LastNumberOfCalls = kShown;
        const auto screen = database.Select(nullptr, nullptr);
        return screen->GetCount() == kShown &&
               database.Delete(*screen->GetItem(0)) == DatabaseOperationResult::Success;
    }
    platform::RecordedCall call;
    call.kind = IOM_INCOMING;
    call.start = At(kCalls + round);
    call.end = At(kCalls + round + 1);
    return platform::RecordCall(call);
}

// The work done, then whether it was and the volume's syncs, on one line.
const bool kIsWork = [] {
    const char* asked = std::getenv(kWork);
    if (!asked) return false;
    char work[16] = {};
    int round = 0;
    const bool done = std::sscanf(asked, "%15s %d", work, &round) == 2 && DoWork(work, round);
    const platform::testing::StoreFileSyncs syncs = platform::testing::SyncsOf(VolumePath());
    std::printf("%d %llu %llu %llu\n", done ? 1 : 0, static_cast<unsigned long long>(syncs.store),
                static_cast<unsigned long long>(syncs.writeAhead),
                static_cast<unsigned long long>(syncs.writeAheadWritesSinceSync));
    std::fflush(stdout);
    std::_Exit(0);
}();

struct WorkDone {
    bool done = false;
    platform::testing::StoreFileSyncs syncs;
};

// Runs the work in a process of this program started anew.
WorkDone RunWork(const std::string& work, int round) {
    setenv(kWork, (work + " " + std::to_string(round)).c_str(), 1);
    int output = -1;
    const pid_t pid = platform::testing::StartOnDeviceRoot("/proc/self/exe", {}, &output);
    unsetenv(kWork);
    WorkDone result;
    if (pid < 0) return result;
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(output);
    if (platform::testing::WaitForExit(pid) != 0) return result;
    int done = 0;
    unsigned long long store = 0, writeAhead = 0, unsynced = 0;
    if (std::sscanf(text.c_str(), "%d %llu %llu %llu", &done, &store, &writeAhead, &unsynced) != 4)
        return result;
    result.done = done == 1;
    result.syncs = {store, writeAhead, unsynced};
    return result;
}

using CommitSyncs = CallLogTest;

TEST_F(CommitSyncs, ADeleteFromTheFirstScreenAndARecordedCallEachSyncTheirCommitOnce) {
    ASSERT_TRUE(kWatched);
    for (int s = 0; s < kCalls; ++s) Record(IOM_INCOMING, At(s), At(s + 1));
    // Each again, as the log stands after the other's.
    for (int round = 0; round < 2; ++round) {
        for (const char* work : {"delete", "record"}) {
            SCOPED_TRACE(std::string(work) + " in round " + std::to_string(round));
            const WorkDone run = RunWork(work, round);
            ASSERT_TRUE(run.done);
            EXPECT_EQ(run.syncs.writeAhead, 1u) << "syncs of the write-ahead file";
            EXPECT_EQ(run.syncs.writeAheadWritesSinceSync, 0u) << "the sync came before writes of the commit";
            EXPECT_EQ(run.syncs.store, 0u) << "syncs of the volume's file";
        }
    }
    // Each round deleted the newest call and recorded a newer one: the
    // newest seeded went in the first, the first recorded in the second.
    std::vector<uint64_t> starts;
    for (const FILETIME& start : LogStarts()) starts.push_back(Ticks(start));
    ASSERT_EQ(starts.size(), static_cast<size_t>(kCalls));
    EXPECT_EQ(starts[0], Ticks(At(kCalls + 1)));
    EXPECT_EQ(starts[1], Ticks(At(kCalls - 2)));
}

}  // namespace
}  // namespace call_log_test
