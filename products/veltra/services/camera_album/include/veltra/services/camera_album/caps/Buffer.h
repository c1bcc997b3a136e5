// Pixels a thumbnail is rendered into: 16 bits a pixel, rows padded to four
// bytes, from the program heap.
#pragma once

#include <cstdint>

#include "platform/imaging_kit.h"

namespace caps {

class Buffer {
public:
    // A failed allocation is traced and leaves size and stride 0.
    Buffer(int width, int height);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    bool IsValid() const { return m_buffer.data != nullptr; }
    uint32_t GetSize() const { return m_buffer.size; }
    uint8_t* GetPixels() const { return m_buffer.data; }
    uint32_t GetStride() const { return m_stride; }
    // The kit's view of the pixels.
    KIT_BUFFER* GetKitBuffer() { return &m_buffer; }

private:
    KIT_BUFFER m_buffer{0, nullptr};
    uint32_t m_stride = 0;
};

}  // namespace caps
