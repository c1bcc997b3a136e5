// The trailer that root packages in the binary form end with: two 32-byte
// blocks, the second the first combined byte by byte with this key by
// exclusive or. The shell refuses a root package without it; the tools that
// write root packages append it with the same key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvex {

inline constexpr size_t kPackageTrailerBlockSize = 32;
inline constexpr size_t kPackageTrailerSize = 2 * kPackageTrailerBlockSize;

inline constexpr uint8_t kPackageTrailerKey[kPackageTrailerBlockSize] = {
    0x5a, 0xc3, 0x17, 0x8e, 0x41, 0xf0, 0x2b, 0x96, 0xd4, 0x0d, 0x7b, 0xe2, 0x39, 0xa5, 0x60, 0x1f,
    0xbc, 0x74, 0x08, 0xe9, 0x33, 0x9a, 0x56, 0xcd, 0x12, 0x8f, 0xf6, 0x2e, 0x65, 0xb1, 0x47, 0xd8};

}  // namespace nuvex
