/*
 * Implements the LocalAlloc family on the C heap, with a size header before the memory the caller
 * sees.
 */
#include <cstdlib>
#include <cstring>

#include "platform/local_memory.h"

// Blocks carry their size in front, so that a zeroing reallocation knows how
// much of the block is new.
namespace {

// The alignment makes the header's size a multiple of the strictest standard alignment, so the
// memory after it stays aligned for any ordinary type.
struct alignas(std::max_align_t) Header {
    size_t size;
};

Header* HeaderOf(HLOCAL memory) {
    return static_cast<Header*>(memory) - 1;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    auto* header = static_cast<Header*>((flags & LMEM_ZEROINIT) ? std::calloc(1, sizeof(Header) + bytes)
                                                                : std::malloc(sizeof(Header) + bytes));
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->size = bytes;
    return header + 1;
}

HLOCAL LocalReAlloc(HLOCAL memory, size_t bytes, UINT flags) {
    if (!memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Must be read before realloc, which may free the old block.
    const size_t old = HeaderOf(memory)->size;
    auto* header = static_cast<Header*>(std::realloc(HeaderOf(memory), sizeof(Header) + bytes));
    // After a failed realloc the old block is still valid and still the caller's to free.
    if (!header) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->size = bytes;
    // Growing from 4 to 4096 bytes clears 4092 bytes from offset 4; shrinking clears nothing.
    if ((flags & LMEM_ZEROINIT) && bytes > old)
        std::memset(reinterpret_cast<char*>(header + 1) + old, 0, bytes - old);
    return header + 1;
}

HLOCAL LocalFree(HLOCAL memory) {
    if (memory) std::free(HeaderOf(memory));
    return nullptr;
}
