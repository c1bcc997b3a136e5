// The bytes of a loaded binary package, shared by the document and every node
// read from it, and the aligned copies of texts handed out of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "nuvex/Binary.h"

namespace nuvex {

class PackageBuffer {
public:
    MemoryStream& GetStream() noexcept { return m_stream; }

    // A terminated text of the given units at payload (which sits inside this
    // buffer and may be unaligned), valid while the buffer lives.
    const char16_t* GetText(const uint8_t* payload, uint32_t units);

private:
    friend void intrusive_ptr_add_ref(PackageBuffer* buffer) noexcept;
    friend void intrusive_ptr_release(PackageBuffer* buffer) noexcept;

    std::atomic<long> m_nRefs{0};
    MemoryStream m_stream;
    std::mutex m_textLock;
    std::unordered_map<const uint8_t*, std::u16string> m_texts;
};

}  // namespace nuvex
