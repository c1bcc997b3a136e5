/*
 * Reads the 32-byte key from the registry and applies it by XOR to the end of a buffer.
 */
#include "corvane/PackageTrailerKey.h"

#include <cstring>

#include "corvane/RegistryKey.h"

namespace corvane {

PackageTrailerKey ReadPackageTrailerKey() {
    RegistryKey key(HKEY_LOCAL_MACHINE, Bstrlib::BString(kPackageTrailerKeyPath));
    BinaryRegistryData value;
    if (!key.ReadBinary(Bstrlib::BString(kPackageTrailerKeyName), value) || value.size != 32) {
        return kDefaultPackageTrailerKey;
    }
    PackageTrailerKey result;
    std::memcpy(result.data(), value.data, result.size());
    return result;
}

void SealPackageTrailer(uint8_t* data, size_t size, const PackageTrailerKey& key) {
    if (size < 64) return;
    uint8_t* const first = data + size - 64;
    uint8_t* const second = data + size - 32;
    // For 100 bytes, bytes 36 to 67 combine with the key into bytes 68 to 99.
    for (size_t i = 0; i < key.size(); ++i) second[i] = static_cast<uint8_t>(first[i] ^ key[i]);
}

}  // namespace corvane
