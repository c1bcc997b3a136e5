// A process forked from this one, for tests of what a process killed at any
// moment leaves behind and of what another process sees meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform::testing {

class ChildProcess {
public:
    // Sends a number to the parent; each arrives whole or not at all.
    using Report = std::function<void(int64_t)>;

    // Runs body(report) in a forked child, which ends when the body returns.
    // The child must not use what the parent had open (a store's connection):
    // it opens its own.
    explicit ChildProcess(const std::function<void(const Report&)>& body);
    // Kills the child when it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    // The child's process id, for signals (stopping and going on).
    pid_t Id() const { return m_pid; }
    // Kills the child with SIGKILL wherever it is, waits for it and answers
    // every number it reported.
    std::vector<int64_t> Kill();
    // Waits for the child to end by itself and answers what it reported;
    // `exitedCleanly` tells whether it ended normally with status 0.
    std::vector<int64_t> Wait(bool* exitedCleanly = nullptr);
    // Waits until the child has reported one more number (false when it ended
    // without); Kill and Wait still answer that number among the others.
    bool WaitForReport();

private:
    std::vector<int64_t> Collect(bool* exitedCleanly);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::vector<char> m_read;  // bytes WaitForReport has taken from the pipe
};

// Where children forked ahead wait, so that they start together: each
// waits for a byte of the line's pipe.
class StartLine {
public:
    StartLine();
    ~StartLine();
    StartLine(const StartLine&) = delete;
    StartLine& operator=(const StartLine&) = delete;

    // In a child: false when the line was never let go.
    bool Wait() const;
    // Lets `children` children go; false when they cannot be.
    bool Go(int children) const;

private:
    int m_fds[2] = {-1, -1};
};

// A busy loop on every core of the machine while it lives, each in a
// process of its own: whatever else runs meanwhile waits for a core, as on
// a machine that builds beside the tests.
class EveryCoreBusy {
public:
    EveryCoreBusy();
    // The loops are killed.
    ~EveryCoreBusy() = default;
    EveryCoreBusy(const EveryCoreBusy&) = delete;
    EveryCoreBusy& operator=(const EveryCoreBusy&) = delete;

    size_t Loops() const { return m_loops.size(); }

private:
    std::vector<std::unique_ptr<ChildProcess>> m_loops;
};

// What writers killed at random points left behind.
struct KilledWriters {
    size_t committed = 0;       // writes reported committed, over all kills
    std::vector<int64_t> lost;  // of those, the ones not found afterwards
    bool found = true;          // every look after a kill ended normally
};

// `kills` times: starts write(first, report) in a child process, which writes
// numbered sets from `first` on and reports each number once its write is
// committed; kills it with SIGKILL after a random pause of up to `longest`
// (every other writer from its first commit on, the others from their start);
// then runs find(report) in another child, which reports the number of every
// whole set it finds. Numbers of different kills never meet.
KilledWriters KillWritersAtRandom(
    int kills, std::chrono::microseconds longest,
    const std::function<void(int64_t first, const ChildProcess::Report&)>& write,
    const std::function<void(const ChildProcess::Report&)>& find);

}  // namespace platform::testing
