// The bound a store keeps its write-ahead file within, watched commit by
// commit: readers that run keep the file within it, and a reader that
// outlasts a commit's brief wait for it (stopped, or run so late by a busy
// machine) lets the file grow until it moves. So the file may be past its
// bound only after such a wait since the file was last emptied.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::testing {

// The length of the write-ahead file of the store file at `path`; 0 when
// there is none.
off_t WriteAheadBytes(const std::string& path);

class WriteAheadBound {
public:
    WriteAheadBound(std::string path, off_t bound);

    // Called after each commit of this process to the store.
    void AfterCommit();
    // The commits after which the file was past its bound while no wait of
    // this process's commits had been outlasted since the file was emptied.
    int PastWithoutCause() const { return m_pastWithoutCause; }
    off_t Longest() const { return m_longest; }

private:
    std::string m_path;
    off_t m_bound;
    off_t m_before;
    off_t m_longest = 0;
    uint64_t m_outlastedAtEmptying;
    int m_pastWithoutCause = 0;
};

}  // namespace platform::testing
