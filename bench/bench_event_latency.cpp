// How late another process hears a named event: one process sets an
// auto-reset event, the other, blocked in WaitForSingleObject, wakes and
// takes the time since the set; then it answers through a second event and
// the next round begins. Median and 99th percentile of the delay, beside the
// floor: the same rounds through a pair of pipes (a bare wake between the two
// processes).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/device.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace {

constexpr int kMaxRounds = 4000;

// Shared by the two processes.
struct Rounds {
    int64_t setAt;
    int64_t delays[kMaxRounds];
};

int64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int RoundsToRun(const benchmark::State& state) {
    return static_cast<int>(std::min<int64_t>(state.range(1), kMaxRounds));
}

void Report(benchmark::State& state, std::vector<int64_t> delays) {
    std::sort(delays.begin(), delays.end());
    const double median = delays.empty() ? 0.0 : static_cast<double>(delays[delays.size() / 2]);
    const double p99 = delays.empty() ? 0.0 : static_cast<double>(delays[delays.size() * 99 / 100]);
    state.SetIterationTime(median * 1e-9);
    state.counters["median_us"] = median / 1000.0;
    state.counters["p99_us"] = p99 / 1000.0;
}

// The rounds through two named events of a device root of its own.
std::vector<int64_t> EventRounds(int rounds) {
    platform::ScopedDeviceRoot root;
    auto* shared = static_cast<Rounds*>(
        mmap(nullptr, sizeof(Rounds), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) return {};
    HANDLE go = CreateEvent(nullptr, FALSE, FALSE, u"Latency.Go");
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, u"Latency.Done");
    const pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < rounds; ++i) {
            if (WaitForSingleObject(go, INFINITE) != WAIT_OBJECT_0) _exit(1);
            shared->delays[i] = Now() - shared->setAt;
            SetEvent(done);
        }
        _exit(0);
    }
    std::vector<int64_t> delays;
    if (child > 0) {
        bool answered = true;
        for (int i = 0; i < rounds && answered; ++i) {
            shared->setAt = Now();
            SetEvent(go);
            answered = WaitForSingleObject(done, 60000) == WAIT_OBJECT_0;
        }
        if (!answered) kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            delays.assign(shared->delays, shared->delays + rounds);
    }
    CloseHandle(go);
    CloseHandle(done);
    munmap(shared, sizeof(Rounds));
    return delays;
}

// The same rounds through two pipes.
std::vector<int64_t> PipeRounds(int rounds) {
    int go[2], done[2];
    if (pipe(go) != 0) return {};
    if (pipe(done) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(go[1]);
        close(done[0]);
        for (int i = 0; i < rounds; ++i) {
            int64_t setAt = 0;
            if (read(go[0], &setAt, sizeof setAt) != sizeof setAt) _exit(1);
            const int64_t delay = Now() - setAt;
            if (write(done[1], &delay, sizeof delay) != sizeof delay) _exit(1);
        }
        _exit(0);
    }
    close(go[0]);
    close(done[1]);
    std::vector<int64_t> delays;
    for (int i = 0; child > 0 && i < rounds; ++i) {
        const int64_t setAt = Now();
        int64_t delay = 0;
        if (write(go[1], &setAt, sizeof setAt) != sizeof setAt ||
            read(done[0], &delay, sizeof delay) != sizeof delay)
            break;
        delays.push_back(delay);
    }
    close(go[1]);
    close(done[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return delays;
}

// range(0): 0 the pipes (the floor), 1 the named events; range(1): rounds.
void BM_CrossProcessWake(benchmark::State& state) {
    std::vector<int64_t> delays;
    for (auto _ : state) {
        delays = state.range(0) == 0 ? PipeRounds(RoundsToRun(state)) : EventRounds(RoundsToRun(state));
        if (static_cast<int>(delays.size()) != RoundsToRun(state)) {
            state.SkipWithError("the other process did not answer every round");
            return;
        }
        Report(state, delays);
    }
    state.SetLabel(state.range(0) == 0 ? "floor: a pipe" : "a named event");
}
BENCHMARK(BM_CrossProcessWake)
    ->ArgNames({"event", "rounds"})
    ->Args({0, 2000})
    ->Args({1, 2000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
