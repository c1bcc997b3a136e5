// A writer of calls killed at random moments while the test process takes
// the call log's volume from under it: moves it away and back over the one
// made meanwhile, moves or copies another volume over it, deletes it; the
// writer opens the volume for each call, or keeps the log open. Each
// is refused as in use, or done whole: every call the writer was told was
// committed is in the volume whose name it was written under, while that
// volume is at the name, and in no other; and plain SQLite finds the volume
// sound.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/phone.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/host_paths.h"
#include "support/VolumeCalls.h"

namespace {

using phone_test::NumberedCall;
using platform::testing::ChildProcess;
using platform::testing::HostExists;
using platform::testing::HostOf;

constexpr int kRounds = 30;
constexpr int kRoundsPerLogKeptOpen = 5;
constexpr int kSeedCalls = 40;
constexpr int64_t kNumbersPerRound = 1000000;
constexpr auto kLongestPause = std::chrono::milliseconds(20);
// A move refused as in use is tried again, up to so many times: the writer
// has the volume open for each call, and closes it in between.
constexpr int kMoveTries = 50;
// Only ends a test whose writer stopped recording.
constexpr auto kLongestWait = std::chrono::seconds(120);
constexpr char16_t kAway[] = u"\\away.vol";
constexpr char16_t kOther[] = u"\\other.vol";
constexpr char16_t kSeed[] = u"\\seed.vol";

enum class Taking { AwayAndBack, MoveOver, CopyOver, Delete };

// The last call the writer was told was committed, seen by the test process
// at once (-1 before the first).
class LastAcknowledged {
public:
    LastAcknowledged() {
        void* shared = mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared != MAP_FAILED) m_last = new (shared) std::atomic<int64_t>(-1);
    }
    ~LastAcknowledged() {
        if (m_last) munmap(m_last, sizeof(std::atomic<int64_t>));
    }
    LastAcknowledged(const LastAcknowledged&) = delete;
    LastAcknowledged& operator=(const LastAcknowledged&) = delete;

    bool Ready() const { return m_last != nullptr; }
    std::atomic<int64_t>& Value() { return *m_last; }
    // Waits until a call after `after` was acknowledged; false when none came.
    bool AwaitPast(int64_t after) {
        const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
        while (m_last->load() <= after) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::atomic<int64_t>* m_last = nullptr;
};

// Tries `move` until it is done or refused other than as in use.
bool MoveUntilDone(const std::function<BOOL()>& move) {
    for (int tries = 0; tries < kMoveTries; ++tries) {
        if (move()) return true;
        if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
    }
    return false;
}

// What a round's writer was told, in order, and where each call must be
// afterwards: the calls acknowledged by the time the volume was first taken
// (up to `beforeTaking`) were written to the volume then at the name; those
// acknowledged after the next one that began once it was all done (past
// `afterTaking` + 1) were written to the volume at the name since; the calls
// between may be in either.
struct Round {
    std::vector<int64_t> acknowledged;
    int64_t beforeTaking = -1;
    int64_t afterTaking = -1;
    bool done = false;
};

// Whether each acknowledged call is in `found`, as runs: true, false, true
// for calls in, then out, then in again.
std::vector<bool> RunsIn(const std::vector<int64_t>& acknowledged, const std::set<int64_t>& found) {
    std::vector<bool> runs;
    for (int64_t n : acknowledged) {
        const bool in = found.count(n) > 0;
        if (runs.empty() || runs.back() != in) runs.push_back(in);
    }
    return runs;
}

class VolumeMoveKills : public ::testing::TestWithParam<Taking> {
protected:
    // Takes the volume from under the writer; whether it was done.
    bool Take(LastAcknowledged& last, std::mt19937_64& random) {
        std::uniform_int_distribution<int64_t> pause(0, std::chrono::microseconds(kLongestPause).count());
        switch (GetParam()) {
            case Taking::AwayAndBack: {
                if (!MoveFileEx(platform::kCallLogVolume, kAway, 0)) return false;
                // The writer made a new volume at the name and wrote to it.
                EXPECT_TRUE(last.AwaitPast(last.Value().load() + 1)) << "the writer stopped";
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                const bool back = MoveUntilDone(
                    [] { return MoveFileEx(kAway, platform::kCallLogVolume, MOVEFILE_REPLACE_EXISTING); });
                EXPECT_TRUE(back) << "moved away, never back: " << GetLastError();
                return back;
            }
            case Taking::MoveOver:
                return MoveFileEx(kOther, platform::kCallLogVolume, MOVEFILE_REPLACE_EXISTING);
            case Taking::CopyOver:
                return CopyFile(kSeed, platform::kCallLogVolume, FALSE);
            case Taking::Delete:
                return DeleteFile(platform::kCallLogVolume);
        }
        return false;
    }
};

TEST_P(VolumeMoveKills, EachIsRefusedOrDoneWholeAndNoAcknowledgedCallIsLostOrElsewhere) {
    platform::ScopedDeviceRoot root;
    for (int n = 0; n < kSeedCalls; ++n) ASSERT_TRUE(platform::RecordCall(NumberedCall(n)));
    ASSERT_TRUE(CopyFile(platform::kCallLogVolume, kSeed, TRUE));
    const std::vector<int64_t> seed = phone_test::ReadVolume(HostOf(kSeed)).calls;
    ASSERT_EQ(seed.size(), static_cast<size_t>(kSeedCalls));
    LastAcknowledged last;
    ASSERT_TRUE(last.Ready());
    std::mt19937_64 random(kRounds);
    std::uniform_int_distribution<int64_t> pause(0, std::chrono::microseconds(kLongestPause).count());
    int done = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<int64_t> before = phone_test::ReadVolume(HostOf(platform::kCallLogVolume)).calls;
        if (GetParam() == Taking::MoveOver) {
            ASSERT_TRUE(CopyFile(kSeed, kOther, FALSE));
        }
        const int64_t first = (round + 1) * kNumbersPerRound;
        last.Value() = -1;
        std::atomic<int64_t>* acknowledged = &last.Value();
        // Some writers keep the log open as they record: their connection to
        // the volume lives on between their calls, where the others' open
        // the volume for each. Those are waited for (and refused) at length.
        const bool keepsLogOpen = round % kRoundsPerLogKeptOpen == kRoundsPerLogKeptOpen - 1;
        ChildProcess writer([first, acknowledged, keepsLogOpen](const ChildProcess::Report& report) {
            HANDLE log = nullptr;
            if (keepsLogOpen && FAILED(PhoneOpenCallLog(&log))) return;
            for (int64_t n = first;; ++n) {
                if (!platform::RecordCall(NumberedCall(n))) continue;
                report(n);
                acknowledged->store(n);
            }
        });
        ASSERT_TRUE(writer.WaitForReport());
        Round taken;
        taken.beforeTaking = last.Value().load();
        taken.done = Take(last, random);
        taken.afterTaking = last.Value().load();
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        taken.acknowledged = writer.Kill();
        done += taken.done;

        // The volume at the name now, and what of it the round decides.
        const std::string host = HostOf(platform::kCallLogVolume);
        phone_test::VolumeContents volume;
        // A deleted volume is made anew by the writer's next call, first
        // without the log, which that call then makes: the kill may land in
        // between.
        const bool madeAnew = taken.done && GetParam() == Taking::Delete;
        if (HostExists(host)) {
            volume = phone_test::ReadVolume(host);
            ASSERT_EQ(volume.integrity, "ok");
            ASSERT_TRUE(volume.read || madeAnew) << "the log cannot be read";
        } else {
            ASSERT_TRUE(madeAnew) << "the volume is gone";
        }
        std::set<int64_t> found;
        std::vector<int64_t> others;
        for (int64_t n : volume.calls) {
            if (n >= first && n < first + kNumbersPerRound)
                found.insert(n);
            else
                others.push_back(n);
        }
        // The volume that was at the name stays, or is the one put there.
        const bool replaced = taken.done && GetParam() != Taking::AwayAndBack;
        if (!replaced) {
            EXPECT_EQ(others, before) << "calls from before the round lost or added";
        } else {
            EXPECT_EQ(others, GetParam() == Taking::Delete ? std::vector<int64_t>{} : seed);
        }
        EXPECT_FALSE(HostExists(HostOf(kAway)));

        for (int64_t n : taken.acknowledged) {
            if (n <= taken.beforeTaking) {
                EXPECT_EQ(found.count(n), replaced ? 0u : 1u) << "call " << n << ", written before";
            } else if (n > taken.afterTaking + 1) {
                EXPECT_EQ(found.count(n), 1u) << "call " << n << ", written after";
            }
        }
        // Calls written while the volume was away went to the one made at
        // the name, which the move back replaced: they are out, between
        // calls in. Calls written before a volume was put in place, or the
        // volume deleted, are out, then the calls after are in.
        const std::vector<bool> runs = RunsIn(taken.acknowledged, found);
        std::vector<bool> shape = {true};
        if (taken.done)
            shape = GetParam() == Taking::AwayAndBack ? std::vector<bool>{true, false, true}
                                                      : std::vector<bool>{false, true};
        const bool fits = std::search(shape.begin(), shape.end(), runs.begin(), runs.end()) != shape.end();
        EXPECT_TRUE(fits) << runs.size() << " runs of calls in and out of the volume";
    }
    EXPECT_GT(done, 0) << "every taking was refused";
}

INSTANTIATE_TEST_SUITE_P(Takings, VolumeMoveKills,
                         ::testing::Values(Taking::AwayAndBack, Taking::MoveOver, Taking::CopyOver,
                                           Taking::Delete),
                         [](const ::testing::TestParamInfo<Taking>& info) {
                             switch (info.param) {
                                 case Taking::AwayAndBack:
                                     return std::string("AwayAndBack");
                                 case Taking::MoveOver:
                                     return std::string("MoveOver");
                                 case Taking::CopyOver:
                                     return std::string("CopyOver");
                                 case Taking::Delete:
                                     return std::string("Delete");
                             }
                             return std::string();
                         });

}  // namespace
