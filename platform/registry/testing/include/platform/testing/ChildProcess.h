// A process forked from this one, for tests of what a process killed at any
// moment leaves behind and of what another process sees meanwhile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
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
    // Kills the child with SIGKILL wherever it is, waits for it and answers
    // every number it reported.
    std::vector<int64_t> Kill();
    // Waits for the child to end by itself and answers what it reported;
    // `exitedCleanly` tells whether it ended normally with status 0.
    std::vector<int64_t> Wait(bool* exitedCleanly = nullptr);

private:
    std::vector<int64_t> Collect(bool* exitedCleanly);

    pid_t m_pid = -1;
    int m_fd = -1;
};

}  // namespace platform::testing
