// The pixels of rendered texts, kept in memory for the whole process so that
// a text node that must make its texture again (shown again, back in its
// frame window) can skip drawing when nothing that changes the picture has
// changed. Bounded to 16 MiB; the least recently used pictures go first.
// UI thread only.
#pragma once

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "corvane/BString.h"

namespace nuvex {

// What a picture was drawn from, as one text, and the text's name hash. The
// text is the identity: pictures whose keys share a hash are kept apart.
struct TextCacheKey {
    uint32_t hash = 0;
    std::u16string text;

    bool operator==(const TextCacheKey& other) const { return hash == other.hash && text == other.text; }
};

class TextCache {
public:
    static constexpr size_t kMaxCachedSize = 0x1000000;
    // Seconds since 1 January 1970 (UTC).
    using Clock = int64_t (*)();

    explicit TextCache(Clock clock = &SystemSeconds);
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // The process's cache, made on first use and never destroyed.
    static TextCache& Instance();
    static int64_t SystemSeconds();

    // The key of a text drawn with the font, the box's integer size in
    // pixels, the drawing flags and the localised text.
    static TextCacheKey MakeKey(const Bstrlib::BString& fontPath, const Bstrlib::BString& fontName,
                                int fontSize, bool bold, bool italic, bool underline, bool strikeout,
                                int width, int height, unsigned flags, const Bstrlib::BString& text);

    bool InternalExistEleemnt(const TextCacheKey& key) const;
    // On a hit the entry counts as used now; the data stays valid until the
    // entry is replaced, evicted or cleared.
    bool Lookup(const TextCacheKey& key, const uint8_t*& data, size_t& length);
    // Stores a copy under a key that is not present, evicting the oldest
    // pictures to make room. A present key is refused before anything is
    // evicted. A picture larger than the cap empties the cache and fails.
    // Throws std::bad_exception for no data and std::bad_alloc when the copy
    // cannot be had.
    bool Insert(const TextCacheKey& key, const void* data, size_t length);
    // Replaces the pixels of a present key with a copy, evicting others to
    // make room; an absent key empties the cache and fails.
    bool Replace(const TextCacheKey& key, const void* data, size_t length);
    bool EvictOldest();
    void Clear();

    size_t GetCachedSize() const { return m_nCachedSize; }
    size_t GetCount() const { return m_TextCacheItems.size(); }

private:
    struct TextCacheItem {
        TextCacheKey m_Key;
        int64_t m_nAccessTime = 0;
        std::shared_ptr<uint8_t[]> m_pData;
        size_t m_nDataLength = 0;
    };
    struct KeyHash {
        size_t operator()(const TextCacheKey& key) const { return key.hash; }
    };
    struct IndexHashTag {};
    struct IndexAccessTimeTag {};

    using Items = boost::multi_index_container<
        TextCacheItem,
        boost::multi_index::indexed_by<
            boost::multi_index::hashed_unique<
                boost::multi_index::tag<IndexHashTag>,
                boost::multi_index::member<TextCacheItem, TextCacheKey, &TextCacheItem::m_Key>, KeyHash>,
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<IndexAccessTimeTag>,
                boost::multi_index::member<TextCacheItem, int64_t, &TextCacheItem::m_nAccessTime>>>>;

    static std::shared_ptr<uint8_t[]> Copy(const void* data, size_t length);
    void Touch(Items::iterator item);

    Items m_TextCacheItems;
    size_t m_nCachedSize = 0;
    Clock m_Clock;
};

}  // namespace nuvex
