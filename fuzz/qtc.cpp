// The QTC1 level table from any bytes: a refused buffer leaves the caller's
// list alone; an accepted one gives levels that lie one after another inside
// the buffer, each within the size limits and holding the bytes its pixels
// need.
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "nuvex/QTCFile.h"

using nuvex::QTCLevel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QTCLevel sentinel{7, 7, 7, 7, nullptr};
    std::vector<QTCLevel> levels{sentinel};
    if (!nuvex::ParseQTC(data, size, levels)) {
        FUZZ_CHECK(levels.size() == 1 && std::memcmp(&levels[0], &sentinel, sizeof sentinel) == 0);
        return 0;
    }
    uint32_t count = 0;
    std::memcpy(&count, data + 4, sizeof count);
    FUZZ_CHECK(std::memcmp(data, "QTC1", 4) == 0);
    FUZZ_CHECK(levels.size() == count && count > 0);
    const uint8_t* next = data + nuvex::kQTCHeaderSize;
    unsigned sum = 0;
    for (const QTCLevel& level : levels) {
        FUZZ_CHECK(level.data == next + nuvex::kQTCLevelHeaderSize);
        FUZZ_CHECK(level.width >= 1 && level.width <= nuvex::kQTCMaxSize);
        FUZZ_CHECK(level.height >= 1 && level.height <= nuvex::kQTCMaxSize);
        FUZZ_CHECK(level.dataSize <= size_t(data + size - level.data));
        // The upload reads every byte the level claims.
        for (uint32_t i = 0; i < level.dataSize; ++i) sum += level.data[i];
        next = level.data + level.dataSize;
    }
    static volatile unsigned sink;
    sink = sum;
    return 0;
}
