#include "commit_probe.h"

#include <cstddef>

namespace platform::poom {
namespace {

// The size of the index's regions, as SQLite maps them; the header starts the
// first one, written twice in a row.
constexpr int kIndexRegionBytes = 32768;
constexpr size_t kHeaderWords = std::tuple_size_v<CommitProbe::Header>;
// The byte of a header that says it was built (its `isInit`), in the fourth word.
constexpr size_t kBuiltByte = 12;

}  // namespace

void CommitProbe::Attach(sqlite3* db) {
    if (m_index) return;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return;
    // Without extending: only a region the connection already has. It stays
    // mapped for as long as the connection is open in write-ahead mode, which
    // a store's connection is from its opening to its end.
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK || !region) return;
    m_file = file;
    m_index = static_cast<const volatile uint32_t*>(region);
}

bool CommitProbe::Read(Header* header) const {
    if (!m_index) return false;
    // As SQLite's readers take it: the first copy, a barrier, the second. A
    // commit writes the second copy first, so equal copies are a header that
    // was published whole, and a commit under way leaves them unequal.
    Header second;
    for (size_t i = 0; i < kHeaderWords; ++i) (*header)[i] = __atomic_load_n(&m_index[i], __ATOMIC_ACQUIRE);
    m_file->pMethods->xShmBarrier(m_file);
    for (size_t i = 0; i < kHeaderWords; ++i)
        second[i] = __atomic_load_n(&m_index[kHeaderWords + i], __ATOMIC_ACQUIRE);
    if (*header != second) return false;
    // An index not built (or given up after a failed write) is built anew
    // by the next read, from the write-ahead file.
    const auto* bytes = reinterpret_cast<const unsigned char*>(header->data());
    return bytes[kBuiltByte] != 0;
}

}  // namespace platform::poom
