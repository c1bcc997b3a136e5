/*
 * Reads and writes bytes through one cursor, over either a borrowed array of fixed size or an
 * owned heap block that Write can grow. Seek moves the cursor unchecked, so Read and Write test it
 * before they copy. A refused Read or Write returns -1 and leaves the cursor unmoved.
 */
#include <cstring>

#include "nuvex/Binary.h"
#include "platform/fast_alloc.h"

namespace nuvex {

MemoryStream::MemoryStream(uint8_t* data, int size) noexcept
    : m_nSize(data && size > 0 ? size : 0), m_pData(data), m_bOwns(false) {}

MemoryStream::~MemoryStream() {
    if (m_bOwns) fast_free(m_pData);
}

int MemoryStream::GetSize() {
    return m_nSize;
}

int MemoryStream::GetPosition() {
    return m_nPosition;
}

int MemoryStream::ReadAt(void*, int, int) {
    return -1;
}

int MemoryStream::Read(void* buffer, int bytes) {
    // Seek does not check its range, so a position outside the data is
    // refused here rather than read from.
    if (!buffer || bytes < 0 || m_nPosition < 0 || int64_t(m_nPosition) + bytes > m_nSize) return -1;
    if (bytes > 0) std::memcpy(buffer, m_pData + m_nPosition, size_t(bytes));
    m_nPosition += bytes;
    return bytes;
}

int MemoryStream::Seek(int offset, int origin) {
    int64_t base;
    switch (origin) {
        case 0:
            base = 0;
            break;
        case 1:
            base = m_nPosition;
            break;
        case 2:
            base = m_nSize;
            break;
        default:
            return m_nPosition;
    }
    // The position wraps as a 32-bit word would; Read and Write check it.
    m_nPosition = int32_t(uint32_t(base + offset));
    return m_nPosition;
}

int MemoryStream::Write(const void* buffer, int bytes) {
    if (!buffer || bytes < 0 || m_nPosition < 0) return -1;
    // Summed in 64 bits, since a cursor near INT32_MAX plus the byte count would overflow an int.
    const int64_t end = int64_t(m_nPosition) + bytes;
    if (end > m_nSize) {
        // With 10 bytes held and the cursor at 20, writing 4 grows the block to 24; Resize zeroes
        // bytes 10 to 23, so the skipped 10 to 19 read as 0.
        if (!m_bOwns || end > INT32_MAX || !Resize(int(end))) return -1;
    }
    if (!m_pData) return 0;
    if (bytes > 0) std::memcpy(m_pData + m_nPosition, buffer, size_t(bytes));
    m_nPosition += bytes;
    return bytes;
}

// Ownership is kept, so an owning stream can be written again from empty.
void MemoryStream::Close() {
    if (m_bOwns) fast_free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
    m_nPosition = 0;
}

// Leaves the cursor alone, so after shrinking it may lie past the end.
bool MemoryStream::Resize(int size) {
    if (!m_bOwns || size < 0) return false;
    if (size == 0) {
        fast_free(m_pData);
        m_pData = nullptr;
        m_nSize = 0;
        return true;
    }
    auto* data = static_cast<uint8_t*>(fast_realloc(m_pData, size_t(size)));
    if (!data) return false;
    if (size > m_nSize) std::memset(data + m_nSize, 0, size_t(size - m_nSize));
    m_pData = data;
    m_nSize = size;
    return true;
}

}  // namespace nuvex
