/*
 * Keeps finished text pictures in memory and drops the least recently used ones when their total
 * size would pass a limit. A caller builds a key with MakeKey, tries Lookup, and stores a new
 * picture with Insert or, for a key already present, Replace. Lookup and Replace renew an entry's
 * access time, by which EvictOldest picks its victim. m_nCachedSize has to equal the sum of all
 * stored lengths, so each change to the entries adjusts it too. No method takes a lock, so calls
 * must not overlap.
 */
#include "nuvex/TextCache.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "corvane/NameHash.h"
#include "nuvex/Debug.h"

namespace nuvex {

using Bstrlib::BString;

namespace {

constexpr const char16_t* kSource = u".\\src\\TextCache";

}  // namespace

TextCache::TextCache(Clock clock) : m_Clock(clock) {}

TextCache& TextCache::Instance() {
    static TextCache* cache = new TextCache;
    return *cache;
}

int64_t TextCache::SystemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TextCacheKey TextCache::MakeKey(const BString& fontPath, const BString& fontName, int fontSize, bool bold,
                                bool italic, bool underline, bool strikeout, int width, int height,
                                unsigned flags, const BString& text) {
    BString formatted;
    // Everything that affects the picture belongs in this string, or two different pictures would
    // share an entry. Size 12 in bold for a 200 by 50 box gives "12,1,0,0,0,200,50" between the
    // font name and the flags.
    formatted.format(u"%s,%s,%d,%d,%d,%d,%d,%d,%d,%u,%s", static_cast<const char16_t*>(fontPath),
                     static_cast<const char16_t*>(fontName), fontSize, bold ? 1 : 0, italic ? 1 : 0,
                     underline ? 1 : 0, strikeout ? 1 : 0, width, height, flags,
                     static_cast<const char16_t*>(text));
    TextCacheKey key;
    key.text = std::u16string(formatted.View());
    key.hash = NameHash(key.text);
    return key;
}

std::shared_ptr<uint8_t[]> TextCache::Copy(const void* data, size_t length) {
    if (!data || length < 1) throw std::bad_exception();
    std::shared_ptr<uint8_t[]> copy(new uint8_t[length]);
    std::memcpy(copy.get(), data, length);
    return copy;
}

void TextCache::Touch(Items::iterator item) {
    const int64_t now = m_Clock();
    // The change goes through modify so that the index by access time moves the entry to its new
    // place.
    m_TextCacheItems.modify(item, [now](TextCacheItem& entry) { entry.m_nAccessTime = now; });
}

bool TextCache::InternalExistEleemnt(const TextCacheKey& key) const {
    if (key.hash == 0) Debug::AssertFailure(u"nHashValue != 0", kSource, 189);
    return m_TextCacheItems.find(key) != m_TextCacheItems.end();
}

bool TextCache::Lookup(const TextCacheKey& key, const uint8_t*& data, size_t& length) {
    if (key.hash == 0) Debug::AssertFailure(u"0 != nHashValue", kSource, 196);
    auto found = m_TextCacheItems.find(key);
    if (found == m_TextCacheItems.end()) return false;
    Touch(found);
    // The pointer is lent, not copied out: it holds only until this entry is replaced, evicted or
    // cleared.
    data = found->m_pData.get();
    length = found->m_nDataLength;
    return true;
}

bool TextCache::Insert(const TextCacheKey& key, const void* data, size_t length) {
    if (InternalExistEleemnt(key)) {
        Debug::AssertFailure(u"InternalExistEleemnt( nHashValue ) == false", kSource, 227);
        return false;
    }
    // With a limit of 100, entries of 40 and 50 and a new one of 30, evicting the older 40 is
    // enough. A picture larger than the whole limit empties the cache and is not stored.
    while (m_nCachedSize + length > kMaxCachedSize) {
        if (!EvictOldest()) {
            Clear();
            return false;
        }
    }
    // The copy is made before the total grows, so an exception from Copy leaves the total correct.
    TextCacheItem item{key, m_Clock(), Copy(data, length), length};
    m_nCachedSize += length;
    if (!m_TextCacheItems.insert(std::move(item)).second) {
        m_nCachedSize -= length;
        return false;
    }
    return true;
}

bool TextCache::Replace(const TextCacheKey& key, const void* data, size_t length) {
    if (!InternalExistEleemnt(key))
        Debug::AssertFailure(u"InternalExistEleemnt( nHashValue ) == true", kSource, 260);
    auto found = m_TextCacheItems.find(key);
    if (found == m_TextCacheItems.end()) {
        Debug::AssertFailure(u"itrAccessTime != m_TextCacheItems.get<IndexAccessTimeTag>().end()", kSource,
                             272);
        Clear();
        return false;
    }
    Touch(found);
    const size_t oldLength = found->m_nDataLength;
    // The old length is taken off first because the entry is still part of the total. Each
    // eviction may remove the entry itself, so it is looked up again afterwards.
    while (m_nCachedSize - oldLength + length > kMaxCachedSize) {
        if (!EvictOldest()) {
            Clear();
            return false;
        }
        found = m_TextCacheItems.find(key);
        // Refreshed last, the entry itself goes only when nothing else is left.
        if (found == m_TextCacheItems.end()) return Insert(key, data, length);
    }
    // Copying before anything is changed leaves the old picture and total intact if Copy throws.
    std::shared_ptr<uint8_t[]> copy = Copy(data, length);
    m_nCachedSize = m_nCachedSize - oldLength + length;
    m_TextCacheItems.modify(found, [&](TextCacheItem& entry) {
        entry.m_pData = std::move(copy);
        entry.m_nDataLength = length;
    });
    return true;
}

bool TextCache::EvictOldest() {
    auto& byTime = m_TextCacheItems.get<IndexAccessTimeTag>();
    if (byTime.empty()) return false;
    auto oldest = byTime.begin();
    // The sizes are unsigned, so subtracting more than the total would wrap to a huge value and
    // make the cache seem full.
    if (m_nCachedSize < oldest->m_nDataLength) {
        Debug::AssertFailure(u"m_nCachedSize >= itrOldestAccessTime->m_nDataLength", kSource, 325);
        m_nCachedSize = 0;
    } else {
        m_nCachedSize -= oldest->m_nDataLength;
    }
    byTime.erase(oldest);
    return true;
}

void TextCache::Clear() {
    m_TextCacheItems.clear();
    m_nCachedSize = 0;
}

}  // namespace nuvex
