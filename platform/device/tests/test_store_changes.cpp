#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/device.h"
#include "platform/store_changes.h"

namespace {

// Only ends a hung test.
constexpr int kBoundMilliseconds = 30000;

// A store stand-in shared with a forked writer: one number, raised after
// each write as a store raises its signal after each commit.
class StoreChanges : public ::testing::Test {
protected:
    void SetUp() override {
        void* shared =
            mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        m_value = static_cast<uint64_t*>(shared);
    }
    void TearDown() override { munmap(m_value, sizeof(uint64_t)); }

    uint64_t Read() const { return std::atomic_ref<uint64_t>(*m_value).load(); }
    void Write(uint64_t value) const { std::atomic_ref<uint64_t>(*m_value).store(value); }

    // Runs the body in a child process and waits for its exit status.
    template <class Body>
    static int InChild(Body body) {
        const pid_t child = fork();
        if (child == 0) _exit(body() ? 0 : 1);
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

    platform::ScopedDeviceRoot m_root;
    uint64_t* m_value = nullptr;
};

TEST_F(StoreChanges, ARaiseFromAnotherProcessEndsTheWaitWheneverItCame) {
    const std::string store = platform::DeviceSystemPath("store.db");
    platform::StoreChangeListener listener;
    ASSERT_TRUE(listener.Watch(platform::StoreChangeSignal(store)));
    // Watching ends the first wait: the caller reads its stores with the new one.
    EXPECT_TRUE(listener.Wait(kBoundMilliseconds));
    EXPECT_FALSE(listener.Wait(0));

    // Raised between a return and the next wait, in a process that opened
    // the signal on its own.
    ASSERT_EQ(InChild([&] {
                  platform::StoreChangeSignal(store).Raise();
                  return true;
              }),
              0);
    EXPECT_TRUE(listener.Wait(kBoundMilliseconds));
    EXPECT_FALSE(listener.Wait(0));

    // Raised while the wait sleeps.
    const pid_t child = fork();
    if (child == 0) {
        // Lets the parent fall asleep most of the time; either order is heard.
        usleep(20000);
        platform::StoreChangeSignal(store).Raise();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(listener.Wait(kBoundMilliseconds));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);

    // A store no longer followed is not heard.
    listener.Unwatch(platform::StoreChangeSignal(store));
    platform::StoreChangeSignal(store).Raise();
    EXPECT_FALSE(listener.Wait(0));
}

TEST_F(StoreChanges, WakeEndsAWaitOfAnotherThread) {
    platform::StoreChangeListener listener;
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = listener.Wait(kBoundMilliseconds); });
    listener.Wake();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_FALSE(listener.Wait(0));
}

TEST_F(StoreChanges, SignalsAreSharedByPathWithinTheRoot) {
    const std::string store = platform::DeviceSystemPath("store.db");
    EXPECT_EQ(platform::StoreChangeSignal(store), platform::StoreChangeSignal(store));
    EXPECT_NE(platform::StoreChangeSignal(store), platform::StoreChangeSignal());
    // An inert signal is followed without effect.
    platform::StoreChangeListener listener;
    EXPECT_TRUE(listener.Watch(platform::StoreChangeSignal()));
    platform::StoreChangeSignal().Raise();
    EXPECT_TRUE(listener.Wait(kBoundMilliseconds));  // the Watch itself
    EXPECT_FALSE(listener.Wait(0));
}

TEST_F(StoreChanges, ACountersFileMadeAgainIsTheOneRaised) {
    const std::string store = platform::DeviceSystemPath("store.db");
    const std::string counters = platform::DeviceSystemPath("store_changes");
    auto content = [&] {
        std::ifstream file(counters, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const platform::StoreChangeSignal before(store);
    // As when the device root's folder is removed and made again.
    ASSERT_TRUE(std::filesystem::remove(counters));
    const platform::StoreChangeSignal after(store);
    EXPECT_NE(after, before);
    const std::string raised = content();
    after.Raise();
    EXPECT_NE(content(), raised);
}

// A writer process makes 10,000 changes, one at a time, each as soon as the
// watcher has seen the previous one; the watcher stops following the store
// and follows it again between any two, so each change lands before, during
// or after the registration, or while the watcher sleeps. A change that is
// not heard leaves the watcher asleep and the test fails at the bound.
TEST_F(StoreChanges, NoChangeIsLostAcrossRegistrations) {
    constexpr uint64_t kChanges = 10000;
    const std::string store = platform::DeviceSystemPath("store.db");
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(acks[1]);
        const platform::StoreChangeSignal signal(store);
        char ack = 0;
        for (uint64_t i = 1; i <= kChanges; ++i) {
            if (read(acks[0], &ack, 1) != 1) _exit(1);
            Write(i);
            signal.Raise();
        }
        _exit(0);
    }
    ASSERT_GT(writer, 0);
    close(acks[0]);

    const platform::StoreChangeSignal signal(store);
    platform::StoreChangeListener listener;
    uint64_t lost = 0;
    for (uint64_t i = 1; i <= kChanges && !lost; ++i) {
        listener.Unwatch(signal);
        const char ack = 1;
        ASSERT_EQ(write(acks[1], &ack, 1), 1);
        ASSERT_TRUE(listener.Watch(signal));
        while (Read() < i) {
            if (!listener.Wait(kBoundMilliseconds)) {
                lost = i;
                break;
            }
        }
    }
    close(acks[1]);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(lost, 0u) << "change " << lost << " was not heard";
}

}  // namespace
