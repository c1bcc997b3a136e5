/*
 * Allocates the pixel memory of a picture at two bytes per pixel and frees it on destruction; a
 * zero or negative side counts as a failed allocation.
 */
#include "veltra/services/camera_album/caps/Buffer.h"

#include <cstdlib>

#include "veltra/services/camera_album/AlbumTrace.h"

namespace caps {

Buffer::Buffer(int width, int height) {
    // Rows are padded to four bytes: width 5 needs 10 bytes and gets 12.
    const uint64_t stride = (uint64_t(width > 0 ? width : 0) * 2 + 3) / 4 * 4;
    const uint64_t size = stride * uint64_t(height > 0 ? height : 0);
    void* pixels = size > 0 && size <= UINT32_MAX ? std::malloc(size) : nullptr;
    if (!pixels) {
        Veltra::Services::CameraAlbum::AlbumTrace("ERROR %s %d", "caps\\Buffer", __LINE__);
        return;
    }
    m_buffer = {static_cast<uint32_t>(size), static_cast<uint8_t*>(pixels)};
    m_stride = static_cast<uint32_t>(stride);
}

Buffer::~Buffer() {
    std::free(m_buffer.data);
}

}  // namespace caps
