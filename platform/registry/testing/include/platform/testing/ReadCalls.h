// How many times this process has asked the system to read, and how many
// bytes it was given, for tests and benchmarks of how little a reader reads
// of its file (not of how long it takes).
#pragma once

#include <cstdint>

namespace platform::testing {

// The read system calls of this process so far, of all its threads.
uint64_t ReadCalls();
// The bytes those reads gave so far, from files, pipes and the page cache
// alike.
uint64_t ReadBytes();

}  // namespace platform::testing
