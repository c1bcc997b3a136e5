#include "platform/testing/ReadCalls.h"

#include <fstream>
#include <string>

namespace platform::testing {

uint64_t ReadCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return 0;
}

}  // namespace platform::testing
