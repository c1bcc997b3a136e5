#include "platform/testing/ReadCalls.h"

#include <fstream>
#include <string>

namespace platform::testing {

namespace {

// One count of /proc/self/io; 0 when it cannot be read.
uint64_t IoCount(const std::string& name) {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == name) return value;
    }
    return 0;
}

}  // namespace

uint64_t ReadCalls() {
    return IoCount("syscr:");
}

uint64_t ReadBytes() {
    return IoCount("rchar:");
}

}  // namespace platform::testing
