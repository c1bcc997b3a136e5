// The key with which binary root packages seal their trailer: the shell checks
// it before playing the root package, and whatever writes root packages uses
// the same. It is a setting, so that a device can carry a key of its own; the
// built-in value serves where none is set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvane {

using PackageTrailerKey = std::array<uint8_t, 32>;

inline constexpr PackageTrailerKey kDefaultPackageTrailerKey = {
    0x5a, 0x17, 0xc3, 0x8e, 0x21, 0x9b, 0x64, 0xf0, 0x0d, 0xb2, 0x4e, 0x79, 0xa6, 0x33, 0xd8, 0x15,
    0x92, 0x6c, 0x0f, 0xe4, 0x57, 0xbb, 0x28, 0x81, 0xcd, 0x3a, 0x76, 0x1e, 0xf9, 0x44, 0x9d, 0x62,
};

// Where the setting lives: a binary value of exactly 32 bytes under
// HKEY_LOCAL_MACHINE.
inline constexpr char16_t kPackageTrailerKeyPath[] = u"Software\\NTQ\\Veltra";
inline constexpr char16_t kPackageTrailerKeyName[] = u"PackageTrailerKey";

// The setting, or the built-in value when it is absent or not 32 bytes long.
PackageTrailerKey ReadPackageTrailerKey();

// Seals data (any length of at least 64) the way a checked package is sealed:
// the last 32 bytes become the 32 before them combined with key.
void SealPackageTrailer(uint8_t* data, size_t size, const PackageTrailerKey& key);

}  // namespace corvane
