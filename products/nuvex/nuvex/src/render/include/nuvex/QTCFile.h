// The QTC1 compressed-texture container: the bytes "QTC1", a 32-bit level
// count and the mipmap levels (level 0 first), each a 24-byte little-endian
// record (width, height, format, reserved, data size, reserved) followed by
// its pixel data.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nuvex/TextureResource.h"

namespace nuvex {

enum QTCFormat : uint32_t {
    kQTCRGBA8888 = 1,
    kQTCRGB888 = 2,
    kQTCRGB565 = 3,
    kQTCATCExplicitAlpha = 20,
    kQTCATC = 21,
};

inline constexpr uint32_t kQTCMagic = 0x31435451;
inline constexpr uint32_t kQTCMaxSize = 1024;
inline constexpr size_t kQTCHeaderSize = 8;
inline constexpr size_t kQTCLevelHeaderSize = 24;

struct QTCLevel {
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t dataSize;
    const uint8_t* data;
};

// Reads the level table of a whole QTC1 buffer. False when the magic is
// missing, there are no levels or more than the buffer can hold, a level is 0
// or above 1024 pixels in either direction, has an unknown format, its data
// runs past the end of the buffer, or holds fewer bytes than its pixels need
// (uncompressed rows as GL reads them, padded to 4 bytes; ATC in 4 x 4 blocks).
// A refused buffer leaves levels as it was.
bool ParseQTC(const uint8_t* data, size_t size, std::vector<QTCLevel>& levels);

// Uploads a QTC1 buffer into a new texture, each level as its mip level.
// Needs a current GL context. ATC levels need the GL's ATC extension (Mesa
// has none) and are refused without it. A failed upload deletes the texture.
bool CreateQTCTexture(const uint8_t* data, size_t size, boost::shared_ptr<TextureResource>& out);

}  // namespace nuvex
