/*
 * Counts the commits that leave a store's write-ahead file at or past a bound although the count
 * of outlasted waits has not moved since the file last shrank. Each AfterCommit compares with the
 * size the previous call saw, so it belongs after every commit.
 */
#include "platform/testing/WriteAheadBound.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/store_file.h"

namespace platform::testing {

off_t WriteAheadBytes(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined counts as empty.
    return stat((path + "-wal").c_str(), &st) == 0 ? st.st_size : 0;
}

WriteAheadBound::WriteAheadBound(std::string path, off_t bound)
    : m_path(std::move(path)),
      m_bound(bound),
      m_before(WriteAheadBytes(m_path)),
      m_outlastedAtEmptying(CommitsThatWaitedForReaders().outlasted) {}

void WriteAheadBound::AfterCommit() {
    const off_t now = WriteAheadBytes(m_path);
    const uint64_t outlasted = CommitsThatWaitedForReaders().outlasted;
    // Only emptying makes the file shorter.
    if (now < m_before)
        m_outlastedAtEmptying = outlasted;
    else if (now >= m_bound && outlasted == m_outlastedAtEmptying)
        ++m_pastWithoutCause;
    m_longest = std::max(m_longest, now);
    m_before = now;
}

}  // namespace platform::testing
