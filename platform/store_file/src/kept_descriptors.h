// Descriptors whose locks belong to the open file (OFD and flock locks):
// a child forked while one is open would hold its locks too, as long as its
// copy stays open, and keep them after this process let go of them or ended.
// The child closes them all before anything else runs in it.
#pragma once

#include <cstdint>

namespace platform::detail {

// Opens `path` as open(2) would, the descriptor closed in a fork's child;
// -1 (errno set) when it cannot be opened or too many are kept already. A
// fork waits while a descriptor is opened or closed here, so none is ever
// copied unknown.
int OpenKept(const char* path, int flags, unsigned mode = 0);
// Closes a descriptor of OpenKept, unless a fork's child already did.
void CloseKept(int fd);
// How many forks this process's memory has come through: what a descriptor
// was kept in an earlier generation is no longer this process's to use.
uint64_t ForkGeneration();

// Holds, while it lives, the lock that a fork holds from before it until
// after it: what is kept under it (the kept descriptors, and what a caller
// keeps beside them) is never copied into a child half changed. On the
// thread of a fork, whose other handlers of the fork run meanwhile (a pool
// that closes its connections before a fork), it takes nothing: the fork
// holds it already. It is not taken again while held: OpenKept and
// CloseKept take it themselves.
class ForkLock {
public:
    ForkLock();
    ~ForkLock();
    ForkLock(const ForkLock&) = delete;
    ForkLock& operator=(const ForkLock&) = delete;

private:
    bool m_locks;
};

}  // namespace platform::detail
