#include "veltra/PackageTrailer.h"

#include <cstring>

#include "corvane/FileStream.h"

namespace Veltra {

bool CheckPackageTrailer(const Bstrlib::BString& path) {
    return CheckPackageTrailer(path, corvane::ReadPackageTrailerKey());
}

bool CheckPackageTrailer(const Bstrlib::BString& path, const corvane::PackageTrailerKey& key) {
    corvane::FileStream file;
    if (!file.Open(path, 0)) return false;
    const int size = file.GetSize();
    if (size < 0) return false;
    if (size < 32) return true;
    if (size < 64) return false;
    // Read at an absolute position: a stream seek answers 0 for a failure,
    // which cannot be told from a 64-byte file's first block.
    uint8_t blocks[64];
    if (file.ReadAt(blocks, size - 64, 64) != 64) return false;
    file.Close();
    for (size_t i = 0; i < key.size(); ++i) blocks[i] ^= key[i];
    return std::memcmp(blocks, blocks + 32, 32) == 0;
}

}  // namespace Veltra
