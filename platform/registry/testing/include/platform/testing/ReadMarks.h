// Another process stopped in the middle of a read of a store, for tests and
// benchmarks of what a reader stopped there (in a debugger, swapped out)
// costs the store's writers.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::testing {

// Whether the process holds one of the read marks of the write-ahead index
// of the store file at `path` (the locks SQLite's readers take on bytes of
// its -shm file), as read from the system's table of locks.
bool HoldsReadMark(pid_t pid, const std::string& path);

// Stops the process, a child of this one, with SIGSTOP at moments of its
// reads of the store at `path` until it is seen stopped holding a read mark
// (it is let go on again and stopped anew each time it is not); false when
// it ended or was never seen so. SIGCONT lets it go on.
bool StopInsideARead(pid_t pid, const std::string& path);

}  // namespace platform::testing
