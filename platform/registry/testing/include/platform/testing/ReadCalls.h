// How many times this process has asked the system to read, for tests of how
// few reads a store makes of its file (not of how long they take).
#pragma once

#include <cstdint>

namespace platform::testing {

// The read system calls of this process so far, of all its threads.
uint64_t ReadCalls();

}  // namespace platform::testing
