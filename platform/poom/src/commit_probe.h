// Tells whether any connection of any process may have committed to a store
// file in write-ahead mode since a moment, without a transaction: each commit
// publishes a new header in the file's shared write-ahead index, which the
// connection has mapped, and readers find new commits only through it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>

namespace platform::poom {

class CommitProbe {
public:
    // The index's header as published: every commit changes it.
    using Header = std::array<uint32_t, 12>;

    // Follows the connection's main file once its write-ahead index is
    // mapped (after its first read in write-ahead mode); until then, and
    // for a file not in that mode, it tells nothing.
    void Attach(sqlite3* db);

    // The header as it stands; false when it cannot tell (not attached, a
    // writer publishing one right now, an index not yet built), which the
    // caller takes as a change.
    bool Read(Header* header) const;

private:
    sqlite3_file* m_file = nullptr;
    const volatile uint32_t* m_index = nullptr;
};

}  // namespace platform::poom
