/*
 * Manages the heap block behind a Blob and the reference counts that decide when a deserializer
 * node is deleted. Copying a Blob duplicates its bytes through Resize, while moving hands the
 * block over and leaves the source empty, so each block has one owner.
 */
#include <cstring>
#include <utility>

#include "corvane/AssertHandler.h"
#include "nuvex/Binary.h"
#include "platform/fast_alloc.h"

namespace nuvex {

namespace {

// Where the engine's assertion report places a failed blob growth.
constexpr int kBlobGrowthLine = 60;

}  // namespace

Blob::~Blob() {
    fast_free(m_pData);
}

Blob::Blob(const Blob& other) {
    if (other.m_nSize && Resize(other.m_nSize)) std::memcpy(m_pData, other.m_pData, m_nSize);
}

Blob& Blob::operator=(const Blob& other) {
    if (this != &other) {
        // Dropped before growing, so a failed Resize leaves this blob empty rather than holding
        // its old bytes. The self check above matters because this would otherwise destroy the
        // source.
        Free();
        if (other.m_nSize && Resize(other.m_nSize)) std::memcpy(m_pData, other.m_pData, m_nSize);
    }
    return *this;
}

Blob::Blob(Blob&& other) noexcept
    : m_pData(std::exchange(other.m_pData, nullptr)), m_nSize(std::exchange(other.m_nSize, 0)) {}

Blob& Blob::operator=(Blob&& other) noexcept {
    if (this != &other) {
        fast_free(m_pData);
        m_pData = std::exchange(other.m_pData, nullptr);
        m_nSize = std::exchange(other.m_nSize, 0);
    }
    return *this;
}

bool Blob::Resize(uint32_t size) {
    if (size == 0) {
        Free();
        return true;
    }
    // Kept apart from m_pData until it is known to be non-null, so a failure leaves the old
    // pointer and size in place.
    auto* data = static_cast<uint8_t*>(fast_realloc(m_pData, size));
    if (!data) {
        corvane::ReportAssertFailure(u"false", u"include\\Binary", kBlobGrowthLine);
        return false;
    }
    m_pData = data;
    m_nSize = size;
    return true;
}

void Blob::Free() noexcept {
    fast_free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

IDeserializerNode::~IDeserializerNode() = default;

void intrusive_ptr_add_ref(IDeserializerNode* node) noexcept {
    node->m_nRefs.fetch_add(1, std::memory_order_relaxed);
}

void intrusive_ptr_release(IDeserializerNode* node) noexcept {
    // fetch_sub returns the count before the decrement, so 1 marks the last reference.
    if (node->m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
}

IDeserializer::~IDeserializer() = default;

bool IDeserializer::Reserved() const {
    return false;
}

}  // namespace nuvex
