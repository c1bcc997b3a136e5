// A writer of calls killed at random moments while another process copies
// the call log's volume: copies made amid the writer's commits, copies the
// kill may land in, and copies of what the kill left. Every copy is whole to
// plain SQLite and holds the calls committed up to one moment: all of them
// and no other, a prefix of the committed calls in their order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/testing/host_paths.h"
#include "platform/phone.h"
#include "platform/testing/ChildProcess.h"
#include "support/VolumeCalls.h"

namespace {

using platform::testing::HostOf;

using phone_test::NumberedCall;
using platform::testing::ChildProcess;

constexpr int kKills = 30;
constexpr int64_t kNumbersPerKill = 1000000;
constexpr auto kLongestPause = std::chrono::milliseconds(20);
constexpr char16_t kCopy[] = u"\\copy.vol";

// What the copier reports of a copy, in two numbers: the count of its calls
// and a hash of their numbers in order; or one of these, then 0.
constexpr int64_t kRefused = -1;  // refused as in use
constexpr int64_t kTorn = -2;     // not whole to plain SQLite
constexpr int64_t kFailed = -3;   // not made for another reason

int64_t HashOf(const std::vector<int64_t>& numbers, size_t count) {
    uint64_t hash = 14695981039346656037u;
    for (size_t i = 0; i < count; ++i) hash = (hash ^ static_cast<uint64_t>(numbers[i])) * 1099511628211u;
    return static_cast<int64_t>(hash >> 1);
}

// Copies the log once for each byte read from `requests`, until it ends, and
// reports each copy.
void CopyWhenAsked(int requests, const ChildProcess::Report& report) {
    char asked = 0;
    while (read(requests, &asked, 1) == 1) {
        if (!CopyFile(platform::kCallLogVolume, kCopy, FALSE)) {
            report(GetLastError() == ERROR_SHARING_VIOLATION ? kRefused : kFailed);
            report(0);
            continue;
        }
        const phone_test::VolumeContents copy = phone_test::ReadVolume(HostOf(kCopy));
        const bool whole = copy.integrity == "ok" && copy.read;
        report(whole ? static_cast<int64_t>(copy.calls.size()) : kTorn);
        report(whole ? HashOf(copy.calls, copy.calls.size()) : 0);
        DeleteFile(kCopy);
    }
}

// The copier, and the copies asked of it and reported so far.
class Copier {
public:
    Copier() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_ask = fds[1];
        const int requests = fds[0];
        m_child = std::make_unique<ChildProcess>([requests, this](const ChildProcess::Report& report) {
            close(m_ask);
            CopyWhenAsked(requests, report);
        });
        close(requests);
    }
    ~Copier() {
        if (m_ask >= 0) close(m_ask);
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    void Ask() {
        if (write(m_ask, "c", 1) == 1) ++m_asked;
    }
    // Waits for every copy asked for so far.
    bool AwaitAll() {
        for (; m_reported < 2 * m_asked; ++m_reported) {
            if (!m_child->WaitForReport()) return false;
        }
        return true;
    }
    // Ends the copier once it has made every copy asked for; what it reported.
    std::vector<int64_t> Finish() {
        close(m_ask);
        m_ask = -1;
        bool clean = false;
        std::vector<int64_t> reported = m_child->Wait(&clean);
        if (!clean) reported.clear();
        return reported;
    }

private:
    int m_ask = -1;
    std::unique_ptr<ChildProcess> m_child;
    int m_asked = 0;
    int m_reported = 0;
};

TEST(VolumeCopyKills, EveryCopyMadeWhileAWriterIsKilledAtRandomIsWholeAndHoldsAPrefixOfTheCalls) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::RecordCall(NumberedCall(0)));
    Copier copier;
    std::vector<int64_t> committed = {0};
    // The calls each copy holds at the least: those reported committed
    // before it was asked for.
    std::vector<size_t> least;
    std::mt19937_64 random(kKills);
    std::uniform_int_distribution<int64_t> pause(0, std::chrono::microseconds(kLongestPause).count());
    for (int kill = 0; kill < kKills; ++kill) {
        const int64_t first = (kill + 1) * kNumbersPerKill;
        ChildProcess writer([first](const ChildProcess::Report& report) {
            for (int64_t n = first; platform::RecordCall(NumberedCall(n)); ++n) report(n);
        });
        // A copy amid the writer's commits; another the kill may land in;
        // and one of what the kill left.
        ASSERT_TRUE(writer.WaitForReport());
        for (int amid = 0; amid < 2; ++amid) least.push_back(committed.size() + 1);
        copier.Ask();
        ASSERT_TRUE(copier.AwaitAll());
        copier.Ask();
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const std::vector<int64_t> reported = writer.Kill();
        committed.insert(committed.end(), reported.begin(), reported.end());
        least.push_back(committed.size());
        copier.Ask();
        ASSERT_TRUE(copier.AwaitAll());
    }
    const std::vector<int64_t> copies = copier.Finish();
    ASSERT_EQ(copies.size(), static_cast<size_t>(6 * kKills)) << "the copier ended early";

    // Every call committed, in the order of its commit: each writer's in
    // order, and each writer's after the one before's.
    const phone_test::VolumeContents log = phone_test::ReadVolume(HostOf(platform::kCallLogVolume));
    ASSERT_EQ(log.integrity, "ok");
    ASSERT_TRUE(log.read);
    const std::set<int64_t> there(log.calls.begin(), log.calls.end());
    for (int64_t n : committed) ASSERT_TRUE(there.count(n)) << "recorded call " << n << " lost";

    int whole = 0;
    int refused = 0;
    for (size_t i = 0; i < copies.size(); i += 2) {
        SCOPED_TRACE("copy " + std::to_string(i / 2));
        const int64_t calls = copies[i];
        EXPECT_NE(calls, kTorn) << "a copy is not whole";
        EXPECT_NE(calls, kFailed) << "a copy failed other than as in use";
        refused += calls == kRefused;
        if (calls < 0) continue;
        ++whole;
        ASSERT_LE(static_cast<size_t>(calls), log.calls.size());
        EXPECT_GE(static_cast<size_t>(calls), least[i / 2]) << "the copy lacks committed calls";
        EXPECT_EQ(copies[i + 1], HashOf(log.calls, static_cast<size_t>(calls)))
            << "the copy's " << calls << " calls are not the first committed";
    }
    EXPECT_GT(whole, 0) << refused << " copies refused as in use";
}

}  // namespace
