#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/handles.h"
#include "platform/shared_lock.h"
#include "platform/testing/ChildProcess.h"
#include "veltra/testing/Wait.h"

namespace {

using platform::testing::ChildProcess;

// One set per writer: its number, then bytes that all tell the number, so
// that a set cut short or mixed from two writes shows.
constexpr size_t kSetBytes = 4096;
constexpr int kKills = 24;
constexpr size_t kSlots = kKills + 1;
constexpr int64_t kNumbersPerKill = 1000000;
// A taker that waits this long for the lock is blocked: the holders hold it
// for a copy of a few pages.
constexpr DWORD kPatience = veltra::testing::kHangBoundMilliseconds;

std::vector<uint8_t> SetOf(int64_t number) {
    std::vector<uint8_t> set(kSetBytes, static_cast<uint8_t>(number % 251));
    std::memcpy(set.data(), &number, sizeof number);
    return set;
}

// The number of the whole set at `data`; 0 for a slot never written, -1 for
// a set that is not whole.
int64_t NumberOf(const uint8_t* data) {
    int64_t number = 0;
    std::memcpy(&number, data, sizeof number);
    const std::vector<uint8_t> whole = number == 0 ? std::vector<uint8_t>(kSetBytes, 0) : SetOf(number);
    return std::memcmp(data, whole.data(), kSetBytes) == 0 ? number : -1;
}

// This process's handles and views of the named data and its lock; the lock
// made ready unless told not to.
struct Shared {
    explicit Shared(bool prepare = true) {
        data = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSlots * kSetBytes,
                                 u"KillTestData");
        lock = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(platform::SharedLockSize()), u"KillTestLock");
        sets = data ? static_cast<uint8_t*>(MapViewOfFile(data, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
        lockView = lock ? MapViewOfFile(lock, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
        ready = sets && lockView && (!prepare || platform::PrepareSharedLock(lockView, kPatience));
    }
    ~Shared() {
        if (sets) UnmapViewOfFile(sets);
        if (lockView) UnmapViewOfFile(lockView);
        if (data) CloseHandle(data);
        if (lock) CloseHandle(lock);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    platform::GuardedView View() const { return {sets, kSlots * kSetBytes}; }

    HANDLE data = nullptr;
    HANDLE lock = nullptr;
    uint8_t* sets = nullptr;
    void* lockView = nullptr;
    bool ready = false;
};

TEST(SharedLock, AWriteThatDoesNotFitIsRefusedAndWritesNothing) {
    std::vector<uint64_t> lock((platform::SharedLockSize() + 7) / 8, 0);
    ASSERT_TRUE(platform::PrepareSharedLock(lock.data(), kPatience));
    std::vector<uint8_t> memory(2 * platform::kLargestSharedWrite, 7);
    const platform::GuardedView view{memory.data(), memory.size()};
    const std::vector<uint8_t> source(platform::kLargestSharedWrite + 1, 1);
    const struct {
        size_t offset;
        size_t size;
    } refused[] = {
        {0, platform::kLargestSharedWrite + 1},  // larger than a write may be
        {memory.size() - 1, 2},                  // past the end
        {memory.size() + 1, 0},                  // starts past the end
        {SIZE_MAX, 2},                           // the end wraps round
    };
    ASSERT_TRUE(platform::EnterSharedLock(lock.data(), kPatience, view));
    for (const auto& write : refused) {
        SCOPED_TRACE(testing::Message() << write.offset << " + " << write.size);
        EXPECT_FALSE(
            platform::WriteUnderSharedLock(lock.data(), view, write.offset, source.data(), write.size));
    }
    EXPECT_EQ(memory, std::vector<uint8_t>(memory.size(), 7));
    EXPECT_TRUE(platform::WriteUnderSharedLock(lock.data(), view, memory.size() - 2, source.data(), 2));
    platform::LeaveSharedLock(lock.data());
    EXPECT_EQ(memory.back(), 1);
}

enum : int64_t { kReading = 1, kTorn = 2, kBlocked = 3 };

TEST(SharedLockProcesses, AWriterKilledHoldingTheLockBlocksNoReaderAndLeavesNoHalfWrittenSet) {
    platform::ScopedDeviceRoot root;
    // Held all along, as the shell holds its mappings, so that the memory
    // outlives every writer.
    Shared shared;
    ASSERT_TRUE(shared.ready);

    ChildProcess reader([](const ChildProcess::Report& report) {
        Shared mine;
        std::vector<uint8_t> copy(kSetBytes);
        // One slot at a time, so that writers wait little for the lock.
        for (size_t read = 0;; ++read) {
            if (!mine.ready || !platform::EnterSharedLock(mine.lockView, kPatience, mine.View())) {
                report(kBlocked);
                return;
            }
            std::memcpy(copy.data(), mine.sets + read % kSlots * kSetBytes, kSetBytes);
            platform::LeaveSharedLock(mine.lockView);
            if (NumberOf(copy.data()) < 0) {
                report(kTorn);
                return;
            }
            if (read + 1 == kSlots) report(kReading);
        }
    });
    ASSERT_TRUE(reader.WaitForReport());

    // Each writer rewrites the slot of its kill with ever newer sets.
    const auto write = [](int64_t first, const ChildProcess::Report& report) {
        Shared mine;
        if (!mine.ready) return;
        const size_t offset = static_cast<size_t>(first / kNumbersPerKill) * kSetBytes;
        for (int64_t n = first;; ++n) {
            const std::vector<uint8_t> set = SetOf(n);
            if (!platform::EnterSharedLock(mine.lockView, kPatience, mine.View())) return;
            const bool written =
                platform::WriteUnderSharedLock(mine.lockView, mine.View(), offset, set.data(), set.size());
            platform::LeaveSharedLock(mine.lockView);
            if (!written) return;
            report(n);
        }
    };
    // A slot that holds set n holds every earlier set of its writer, each
    // replaced by the next: all of them are there.
    const auto find = [](const ChildProcess::Report& report) {
        Shared mine;
        if (!mine.ready || !platform::EnterSharedLock(mine.lockView, kPatience, mine.View())) return;
        for (size_t slot = 1; slot < kSlots; ++slot) {
            const int64_t last = NumberOf(mine.sets + slot * kSetBytes);
            for (int64_t n = static_cast<int64_t>(slot) * kNumbersPerKill; n <= last; ++n) report(n);
        }
        platform::LeaveSharedLock(mine.lockView);
    };
    const auto killed =
        platform::testing::KillWritersAtRandom(kKills, std::chrono::milliseconds(20), write, find);
    EXPECT_EQ(reader.Kill(), std::vector<int64_t>{kReading}) << "a reader saw half of a set or was blocked";
    EXPECT_TRUE(killed.found);
    EXPECT_GT(killed.committed, 0u);
    EXPECT_TRUE(killed.lost.empty()) << killed.lost.size() << " committed sets lost";
}

// Leaves the lock as a process leaves it that dies while it sets the lock
// up: the record's first word says "preparing" (1) with the preparer's id in
// its upper half, and the mutex after it is half written.
void LeaveHalfPrepared(void* lock) {
    static_cast<std::atomic<uint64_t>*>(lock)->store(1 | static_cast<uint64_t>(getpid()) << 32);
    std::memset(static_cast<uint8_t*>(lock) + sizeof(uint64_t), 0xa5, sizeof(pthread_mutex_t));
}

// A half-prepared lock, left by a child that ends at once or lives until it
// is killed.
std::unique_ptr<ChildProcess> LeaveHalfPreparedInChild() {
    auto preparer = std::make_unique<ChildProcess>([](const ChildProcess::Report& report) {
        Shared mine(false);
        if (mine.ready) LeaveHalfPrepared(mine.lockView);
        report(mine.ready);
        pause();
    });
    EXPECT_TRUE(preparer->WaitForReport());
    return preparer;
}

TEST(SharedLockProcesses, ASetUpThatADeadProcessLeftHalfDoneIsDoneAgainByOneOfTheNextTakers) {
    platform::ScopedDeviceRoot root;
    Shared shared(false);
    ASSERT_TRUE(shared.ready);
    EXPECT_EQ(LeaveHalfPreparedInChild()->Kill(), std::vector<int64_t>{true});

    // Takers that come at once all find the lock ready, and under it no
    // increment of the count is lost, as some would be to a set-up done again
    // while a taker held the lock.
    constexpr int kTakers = 6;
    constexpr int64_t kIncrements = 300;
    std::vector<std::unique_ptr<ChildProcess>> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.push_back(std::make_unique<ChildProcess>([](const ChildProcess::Report& report) {
            Shared mine;
            if (!mine.ready) return;
            for (int64_t n = 0; n < kIncrements; ++n) {
                if (!platform::EnterSharedLock(mine.lockView, kPatience, mine.View())) return;
                int64_t count = 0;
                std::memcpy(&count, mine.sets, sizeof count);
                ++count;
                platform::WriteUnderSharedLock(mine.lockView, mine.View(), 0, &count, sizeof count);
                platform::LeaveSharedLock(mine.lockView);
            }
            report(kIncrements);
        }));
    }
    for (auto& taker : takers) EXPECT_EQ(taker->Wait(), std::vector<int64_t>{kIncrements});
    ASSERT_TRUE(platform::PrepareSharedLock(shared.lockView, kPatience));
    ASSERT_TRUE(platform::EnterSharedLock(shared.lockView, kPatience, shared.View()));
    int64_t count = 0;
    std::memcpy(&count, shared.sets, sizeof count);
    platform::LeaveSharedLock(shared.lockView);
    EXPECT_EQ(count, kTakers * kIncrements);
}

TEST(SharedLockProcesses, AProcessSettingTheLockUpIsWaitedForWhileItLivesAndNoLonger) {
    platform::ScopedDeviceRoot root;
    Shared shared(false);
    ASSERT_TRUE(shared.ready);
    std::unique_ptr<ChildProcess> preparer = LeaveHalfPreparedInChild();

    EXPECT_FALSE(platform::PrepareSharedLock(shared.lockView, 100))
        << "a live preparer's set-up is not taken";
    // A taker that waits when the preparer dies, or comes after, takes the
    // set-up over.
    std::atomic<bool> prepared{false};
    std::thread taker([&] { prepared = platform::PrepareSharedLock(shared.lockView, kPatience); });
    EXPECT_EQ(preparer->Kill(), std::vector<int64_t>{true});
    taker.join();
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(platform::EnterSharedLock(shared.lockView, kPatience, shared.View()));
    platform::LeaveSharedLock(shared.lockView);
}

}  // namespace
