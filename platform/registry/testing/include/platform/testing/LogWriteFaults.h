// Writes of the stores' write-ahead logs that fail, as on a failing or full
// disk: put in SQLite's own file layer, under every store layer, so that a
// write fails exactly where the system would have failed it.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform::testing {

// From the first LogWriteFaults on, this process's writes of any file whose
// name ends in "-wal" are counted, through SQLite's system call table; while
// one lives, the `first`-th write it counts (from 1) and the `count` after it
// fail with `error`, writing nothing. Other files are written as ever. The
// last to go leaves every write to succeed again.
class LogWriteFaults {
public:
    explicit LogWriteFaults(uint64_t first = 0, uint64_t count = UINT64_MAX, int error = EIO);
    ~LogWriteFaults();
    LogWriteFaults(const LogWriteFaults&) = delete;
    LogWriteFaults& operator=(const LogWriteFaults&) = delete;

    // Writes of the logs counted since this one was made, and how many of
    // them failed.
    uint64_t Writes() const;
    uint64_t Failed() const;

private:
    uint64_t m_writesBefore = 0;
    uint64_t m_failedBefore = 0;
};

}  // namespace platform::testing
