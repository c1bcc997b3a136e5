// Waits block on the thing they wait for: a thread waiting on an event, on a
// process that another process started, on a mutex that another process
// owns, or under a test clock, does not wake until it has reason to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "veltra/testing/Wait.h"

namespace {

using namespace std::chrono_literals;

std::string TaskFile(pid_t thread, const char* name) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How often the thread has blocked so far.
long Blocks(pid_t thread) {
    const std::string status = TaskFile(thread, "status");
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 24));
}

bool Sleeping(pid_t thread) {
    const std::string stat = TaskFile(thread, "stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'S';
}

// A wait on a thread of its own, which reports the result.
class Waiter {
public:
    explicit Waiter(std::function<DWORD()> wait)
        : m_thread([this, wait] {
              m_id = gettid();
              m_result = wait();
          }) {}
    ~Waiter() {
        if (m_thread.joinable()) m_thread.join();
    }

    // Until the thread sleeps in its wait (a generous bound ends a hung test).
    bool Blocked() const {
        return veltra::testing::WaitUntil([this] { return m_id != 0 && Sleeping(m_id); });
    }
    long BlocksSoFar() const { return Blocks(m_id); }
    DWORD Result() {
        m_thread.join();
        return m_result;
    }
    bool Done() const { return m_result != kPending; }

private:
    static constexpr DWORD kPending = 0xDEADu;
    std::atomic<pid_t> m_id{0};
    std::atomic<DWORD> m_result{kPending};
    std::thread m_thread;
};

// A process of its own that this one did not start through CreateProcess: it
// ends when told through the pipe (by a byte: a later fork holds the pipe too).
struct Forked {
    pid_t pid = -1;
    int tell = -1;

    template <class F>
    explicit Forked(F before) {
        int ends[2];
        if (pipe(ends) != 0) return;
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ends[1]);
            close(ready[0]);
            before();
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(2);
            if (read(ends[0], &c, 1) != 1) _exit(3);
            _exit(0);  // without releasing what it holds
        }
        close(ends[0]);
        close(ready[1]);
        tell = ends[1];
        char c = 0;
        if (read(ready[0], &c, 1) != 1) pid = -1;
        close(ready[0]);
    }
    void End() {
        const char c = 1;
        if (write(tell, &c, 1) != 1) return;
        close(tell);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

// Each waiter is watched over one span of two seconds: a wait that looks
// again in slices, short or up to a second long, blocks more than once.
TEST(Waits, BlockUntilTheirObjectIsSignalledAndNotInSlices) {
    platform::ScopedDeviceRoot root;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, u"Waits.Event");
    Forked owner([] { CreateMutex(nullptr, TRUE, u"Waits.Mutex"); });
    ASSERT_GT(owner.pid, 0);
    HANDLE mutex = CreateMutex(nullptr, FALSE, u"Waits.Mutex");
    Forked other([] {});
    ASSERT_GT(other.pid, 0);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(other.pid));
    ASSERT_NE(process, nullptr);

    struct Case {
        const char* name;
        HANDLE object;
        DWORD timeoutMs;
        std::function<void()> signal;
    };
    const Case cases[] = {
        {"an event without limit", event, INFINITE, [&] { SetEvent(event); }},
        {"a mutex another process owns", mutex, 600000, [&] { owner.End(); }},
        {"a process another process started", process, INFINITE, [&] { other.End(); }},
    };
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (const Case& c : cases)
        waiters.push_back(
            std::make_unique<Waiter>([&c] { return WaitForSingleObject(c.object, c.timeoutMs); }));
    for (const auto& waiter : waiters) ASSERT_TRUE(waiter->Blocked());
    // A waiter may first sleep on the way into its wait (a lock another one
    // holds on a busy machine); the span starts once none has moved for a
    // tenth of a second, or after five seconds, when a slicing wait never rests.
    std::vector<long> before;
    for (int look = 0; look < 50; ++look) {
        std::vector<long> now;
        for (const auto& waiter : waiters) now.push_back(waiter->BlocksSoFar());
        if (now == before) break;
        before = std::move(now);
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2100ms);
    for (size_t i = 0; i < waiters.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(waiters[i]->Done());
        EXPECT_LE(waiters[i]->BlocksSoFar() - before[i], 1);
    }
    for (size_t i = 0; i < waiters.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        cases[i].signal();
        EXPECT_EQ(waiters[i]->Result(), WAIT_OBJECT_0);
    }
    for (HANDLE handle : {event, mutex, process}) CloseHandle(handle);
}

// A time-out runs on the process clock: under a test clock the wait lasts
// until the clock has moved past it, however long that takes in real time,
// and blocks meanwhile.
TEST(Waits, ATimeOutFollowsTheTestClock) {
    platform::ScopedDeviceRoot root;
    platform::TestClock clock;
    HANDLE events[2] = {CreateEvent(nullptr, TRUE, FALSE, nullptr),
                        CreateEvent(nullptr, TRUE, FALSE, nullptr)};
    Waiter waiter([&events] { return WaitForMultipleObjects(2, events, FALSE, 10000); });
    ASSERT_TRUE(waiter.Blocked());
    const long before = waiter.BlocksSoFar();
    clock.Advance(9999);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(waiter.Done());
    // The move woke it once; it looked and went back to sleep.
    EXPECT_LE(waiter.BlocksSoFar() - before, 2);
    clock.Advance(1);
    EXPECT_EQ(waiter.Result(), WAIT_TIMEOUT);

    // A manual-reset event stays signalled for every wait until reset.
    ASSERT_TRUE(SetEvent(events[1]));
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(events[1]));
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);
    for (HANDLE event : events) CloseHandle(event);
}

}  // namespace
