#include "index_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::detail {

namespace {

// The index is mapped in regions of this size; its header is at the head of
// the first: 12 words a copy, a byte that marks it made, and two words that
// sum the words before them. Of the header, the word that counts the log's
// frames; past its two copies, the word that counts those a checkpoint
// copied into the store.
constexpr int kIndexRegionBytes = 32 * 1024;
constexpr size_t kIndexHeaderWords = 12;
constexpr size_t kIndexMadeByte = 12;
constexpr size_t kIndexSummedWords = 10;
constexpr size_t kIndexFramesWord = 4;
constexpr size_t kIndexCopiedWord = 24;

// The index's first region as this process maps it; null when it has none.
const uint32_t* HeaderWords(sqlite3_file* system) {
    void volatile* region = nullptr;
    if (system->pMethods->xShmMap(system, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK || !region)
        return nullptr;
    return static_cast<const uint32_t*>(const_cast<const void*>(region));
}

}  // namespace

bool IndexHeaderWhole(sqlite3_file* system) {
    const uint32_t* words = HeaderWords(system);
    if (!words) return false;
    uint32_t first[kIndexHeaderWords];
    uint32_t second[kIndexHeaderWords];
    for (size_t i = 0; i < kIndexHeaderWords; ++i) first[i] = __atomic_load_n(&words[i], __ATOMIC_ACQUIRE);
    for (size_t i = 0; i < kIndexHeaderWords; ++i)
        second[i] = __atomic_load_n(&words[kIndexHeaderWords + i], __ATOMIC_ACQUIRE);
    if (std::memcmp(first, second, sizeof first) != 0) return false;
    if (reinterpret_cast<const unsigned char*>(first)[kIndexMadeByte] == 0) return false;
    // The sums SQLite keeps of the words before them, in this machine's order.
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    for (size_t i = 0; i < kIndexSummedWords; i += 2) {
        sum1 += first[i] + sum2;
        sum2 += first[i + 1] + sum1;
    }
    return sum1 == first[kIndexSummedWords] && sum2 == first[kIndexSummedWords + 1];
}

bool LogCopiedWhole(sqlite3_file* system) {
    if (!IndexHeaderWhole(system)) return false;
    const uint32_t* words = HeaderWords(system);
    const uint32_t frames = __atomic_load_n(&words[kIndexFramesWord], __ATOMIC_ACQUIRE);
    const uint32_t copied = __atomic_load_n(&words[kIndexCopiedWord], __ATOMIC_ACQUIRE);
    return frames > 0 && copied == frames;
}

}  // namespace platform::detail
