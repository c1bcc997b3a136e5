/*
 * Forks children that send numbers to the parent as eight raw bytes each through a pipe, and
 * builds on them a common start, a load of busy loops and a run of writers killed at random
 * moments. The parent keeps the pipe's read end while a child is its own. Kill and Wait both end
 * in Collect, which drains the pipe, reaps the child and forgets both, so a second call answers an
 * empty list. WaitForReport may take bytes earlier and leaves them in m_read, where Collect picks
 * them up first.
 */
#include "platform/testing/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace platform::testing {

namespace {

// Enough room that a writer reporting every commit is not held back by a
// parent that reads only after the child has ended.
constexpr int kPipeBytes = 1 << 20;

}  // namespace

ChildProcess::ChildProcess(const std::function<void(const Report&)>& body) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // At 8 bytes a number, 1048576 bytes hold 131072 reports before a child's write blocks.
    fcntl(fds[1], F_SETPIPE_SZ, kPipeBytes);
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        const int out = fds[1];
        body([out](int64_t value) {
            ssize_t written;
            do {
                // Eight bytes are below PIPE_BUF, so the write is atomic: a SIGKILL leaves the
                // whole number in the pipe or none of it.
                written = write(out, &value, sizeof value);
            } while (written < 0 && errno == EINTR);
        });
        // No exit handlers or static destructors: they belong to the parent.
        _exit(0);
    }
    // While the parent held a write end, its reads would never see the end of the pipe. Closing it
    // here also keeps children forked later from inheriting it.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        return;
    }
    m_fd = fds[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) Kill();
}

StartLine::StartLine() {
    if (pipe(m_fds) != 0) m_fds[0] = m_fds[1] = -1;
}

StartLine::~StartLine() {
    close(m_fds[0]);
    close(m_fds[1]);
}

// Each read takes a single byte, so one byte frees one child. The children must be forked after
// the line is made, to share its pipe.
bool StartLine::Wait() const {
    char byte = 0;
    return read(m_fds[0], &byte, 1) == 1;
}

// For 3 children it writes "ggg". The bytes stay in the pipe, so a child that reaches Wait only
// later still gets through.
bool StartLine::Go(int children) const {
    const std::string bytes(static_cast<size_t>(children), 'g');
    return write(m_fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

EveryCoreBusy::EveryCoreBusy() {
    // hardware_concurrency may answer 0 when the count is unknown; one loop runs then.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i) {
        m_loops.push_back(std::make_unique<ChildProcess>([](const ChildProcess::Report&) {
            // The volatile counter keeps the endless loop from being optimized away. The body
            // never returns, so the child ends only when its ChildProcess kills it.
            for (volatile uint64_t spins = 0;; spins = spins + 1) {
            }
        }));
    }
}

std::vector<int64_t> ChildProcess::Kill() {
    // A child that has already ended keeps its id until Collect waits for it, so the signal cannot
    // reach a stranger.
    if (m_pid > 0) kill(m_pid, SIGKILL);
    return Collect(nullptr);
}

std::vector<int64_t> ChildProcess::Wait(bool* exitedCleanly) {
    return Collect(exitedCleanly);
}

bool ChildProcess::WaitForReport() {
    if (m_fd < 0) return false;
    // Rounds up to the next whole number: with 8 bytes held it wants 16, with 3 held it wants 8
    // and asks for the missing 5. So a read never asks for more than the buffer holds.
    const size_t wanted = (m_read.size() / sizeof(int64_t) + 1) * sizeof(int64_t);
    char buffer[sizeof(int64_t)];
    while (m_read.size() < wanted) {
        const ssize_t got = read(m_fd, buffer, wanted - m_read.size());
        if (got > 0) {
            m_read.insert(m_read.end(), buffer, buffer + got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The pipe is drained before waitpid because a child blocked on a full pipe could not end while
// the parent only waited for it.
std::vector<int64_t> ChildProcess::Collect(bool* exitedCleanly) {
    std::vector<int64_t> values;
    if (exitedCleanly) *exitedCleanly = false;
    if (m_pid <= 0) return values;
    // Reading to the end of the pipe also waits for the child to end.
    std::vector<char> bytes = std::move(m_read);
    m_read.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(m_fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.insert(bytes.end(), buffer, buffer + got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(m_fd);
    m_fd = -1;
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as reaped, so that the destructor does not signal an id the system may have
    // given to another process.
    m_pid = -1;
    if (exitedCleanly) *exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (size_t at = 0; at + sizeof(int64_t) <= bytes.size(); at += sizeof(int64_t)) {
        int64_t value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        values.push_back(value);
    }
    return values;
}

// The seed comes from the arguments alone, so equal arguments draw the same pauses, though where
// each kill lands still depends on scheduling.
KilledWriters KillWritersAtRandom(
    int kills, std::chrono::microseconds longest,
    const std::function<void(int64_t first, const ChildProcess::Report&)>& write,
    const std::function<void(const ChildProcess::Report&)>& find) {
    constexpr int64_t kNumbersPerKill = 1000000;
    KilledWriters result;
    std::vector<int64_t> committed;
    std::mt19937_64 random(static_cast<uint64_t>(kills) * 7919u + static_cast<uint64_t>(longest.count()));
    std::uniform_int_distribution<int64_t> pause(0, longest.count());
    for (int kill = 0; kill < kills; ++kill) {
        // The first writer starts at 1000000, the second at 2000000; the ranges stay apart as long
        // as a writer uses fewer than a million numbers.
        const int64_t first = (kill + 1) * kNumbersPerKill;
        ChildProcess writer([&](const ChildProcess::Report& report) { write(first, report); });
        // Every other writer is killed only once it has committed a write, so
        // that on a machine slow enough for a writer to spend the longest
        // pause starting, kills still land among commits as well as before
        // the first one.
        if (kill % 2 == 1) writer.WaitForReport();
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const std::vector<int64_t> reported = writer.Kill();
        committed.insert(committed.end(), reported.begin(), reported.end());

        ChildProcess looker([&](const ChildProcess::Report& report) { find(report); });
        bool clean = false;
        const std::vector<int64_t> found = looker.Wait(&clean);
        result.found = result.found && clean;
        const std::set<int64_t> there(found.begin(), found.end());
        // Rebuilt after each kill against all numbers committed so far, so sets of earlier writers
        // are looked for again and the answer is that of the last look.
        result.lost.clear();
        for (int64_t number : committed) {
            if (!there.count(number)) result.lost.push_back(number);
        }
    }
    result.committed = committed.size();
    return result;
}

}  // namespace platform::testing
