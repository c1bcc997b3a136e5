/*
 * Tests the size bound, eviction order, replacement and key identity of TextCache. The fixture's
 * cache takes its time from g_Now, so a test decides in which second each picture is used, and
 * eviction follows those times. Tests of the bound start from Fill, which brings the cache exactly
 * to its cap, so that whatever is added next has to push something out.
 */
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "nuvex/TextCache.h"

namespace nuvex {
namespace {

constexpr size_t kMiB = 0x100000;

// TextCache takes its clock as a bare function pointer, which cannot carry state, so the time has
// to be a global.
int64_t g_Now = 0;
int64_t TestNow() {
    return g_Now;
}

// Sets hash and text by hand, without MakeKey: Key(3) is hash 1003 with "text D".
TextCacheKey Key(int n) {
    const std::u16string text = u"text " + std::u16string(1, static_cast<char16_t>(u'A' + n));
    return {static_cast<uint32_t>(1000 + n), text};
}

// A cache on a clock the test moves, and pictures of one byte value.
class TextCacheTest : public ::testing::Test {
protected:
    // The global clock keeps its value from one test to the next, so each starts again at 100.
    void SetUp() override { g_Now = 100; }

    bool Insert(int n, size_t length = kMiB) {
        const std::vector<uint8_t> picture(length, static_cast<uint8_t>(n));
        return m_Cache.Insert(Key(n), picture.data(), picture.size());
    }
    bool Has(int n) const { return m_Cache.InternalExistEleemnt(Key(n)); }
    // Sixteen pictures of 1 MiB, used one a second in order.
    void Fill() {
        // The entries are stamped 100 to 115 and the clock is left at 116, so key 0 is the oldest
        // and anything used later is newer than all of them.
        for (int n = 0; n < 16; ++n, ++g_Now) ASSERT_TRUE(Insert(n));
    }

    TextCache m_Cache{&TestNow};
};

TEST_F(TextCacheTest, SixteenMebibytesAreKeptAndTheNextEvictsTheLeastRecentlyUsed) {
    Fill();
    EXPECT_EQ(m_Cache.GetCount(), 16u);
    EXPECT_EQ(m_Cache.GetCachedSize(), TextCache::kMaxCachedSize);
    ASSERT_TRUE(Insert(16));
    EXPECT_FALSE(Has(0));
    EXPECT_TRUE(Has(1));
    EXPECT_TRUE(Has(16));
    EXPECT_EQ(m_Cache.GetCachedSize(), TextCache::kMaxCachedSize);
}

TEST_F(TextCacheTest, AHitOutlivesEntriesUsedInEarlierSecondsButNotThoseOfItsOwnSecond) {
    Fill();
    const uint8_t* data = nullptr;
    size_t length = 0;
    // The hit restamps key 0 from 100 to 121, which leaves key 1, stamped 101, as the oldest.
    g_Now += 5;
    ASSERT_TRUE(m_Cache.Lookup(Key(0), data, length));
    EXPECT_EQ(length, kMiB);
    EXPECT_EQ(data[0], 0);
    ASSERT_TRUE(Insert(16));
    EXPECT_TRUE(Has(0));
    EXPECT_FALSE(Has(1));

    // Within one second a hit keeps its place among the entries of that second.
    m_Cache.Clear();
    // The clock stands still here, so all sixteen entries tie and the first one inserted is the
    // next to go.
    for (int n = 0; n < 16; ++n) ASSERT_TRUE(Insert(n));
    ASSERT_TRUE(m_Cache.Lookup(Key(0), data, length));
    ASSERT_TRUE(Insert(16));
    EXPECT_FALSE(Has(0));
    EXPECT_TRUE(Has(1));
}

TEST_F(TextCacheTest, MissesAndRefusedInsertionsChangeNothing) {
    Fill();
    const uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_FALSE(m_Cache.Lookup(Key(20), data, length));
    EXPECT_EQ(data, nullptr);
    // A key that is present is refused before anything is evicted.
    EXPECT_FALSE(Insert(3));
    EXPECT_EQ(m_Cache.GetCount(), 16u);
    // Making room before looking for the key would have cost this entry, the oldest.
    EXPECT_TRUE(Has(0));
    const std::vector<uint8_t> none;
    EXPECT_THROW(m_Cache.Insert(Key(21), nullptr, 4), std::bad_exception);
    EXPECT_THROW(m_Cache.Insert(Key(21), none.data(), 0), std::bad_exception);
}

TEST_F(TextCacheTest, ReplacingKeepsOrAdjustsTheSizeAndMakesRoom) {
    Fill();
    const std::vector<uint8_t> same(kMiB, 0xAB);
    ASSERT_TRUE(m_Cache.Replace(Key(5), same.data(), same.size()));
    EXPECT_EQ(m_Cache.GetCachedSize(), TextCache::kMaxCachedSize);
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(m_Cache.Lookup(Key(5), data, length));
    EXPECT_EQ(data[kMiB - 1], 0xAB);
    // Growing by 1 MiB evicts the oldest entry.
    const std::vector<uint8_t> larger(2 * kMiB, 0xCD);
    // Fifteen entries remain: fourteen of 1 MiB and this one of 2 MiB, which is the cap again.
    ASSERT_TRUE(m_Cache.Replace(Key(5), larger.data(), larger.size()));
    EXPECT_FALSE(Has(0));
    EXPECT_EQ(m_Cache.GetCount(), 15u);
    EXPECT_EQ(m_Cache.GetCachedSize(), TextCache::kMaxCachedSize);
    // An absent key empties the cache.
    EXPECT_FALSE(m_Cache.Replace(Key(30), same.data(), same.size()));
    EXPECT_EQ(m_Cache.GetCount(), 0u);
    EXPECT_EQ(m_Cache.GetCachedSize(), 0u);
}

TEST_F(TextCacheTest, APictureLargerThanTheCapEmptiesTheCacheAndFails) {
    Fill();
    EXPECT_FALSE(Insert(20, TextCache::kMaxCachedSize + 1));
    EXPECT_EQ(m_Cache.GetCount(), 0u);
    EXPECT_EQ(m_Cache.GetCachedSize(), 0u);
    // The cap itself is allowed; one byte more, as above, is not.
    EXPECT_TRUE(Insert(21, TextCache::kMaxCachedSize));
}

TEST_F(TextCacheTest, KeysThatShareAHashAreDifferentEntries) {
    // Equal hashes put both keys in one bucket, where comparing the texts tells them apart.
    const TextCacheKey first{77, u"first"};
    const TextCacheKey second{77, u"second"};
    const uint8_t a = 1, b = 2;
    ASSERT_TRUE(m_Cache.Insert(first, &a, 1));
    EXPECT_FALSE(m_Cache.InternalExistEleemnt(second));
    ASSERT_TRUE(m_Cache.Insert(second, &b, 1));
    const uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(m_Cache.Lookup(first, data, length));
    EXPECT_EQ(*data, 1);
    ASSERT_TRUE(m_Cache.Lookup(second, data, length));
    EXPECT_EQ(*data, 2);
}

TEST(TextCacheKeyTest, NamesTheFontTheBoxFlagsAndText) {
    using Bstrlib::BString;
    const TextCacheKey key = TextCache::MakeKey(BString(u"\\ui\\f.ttf"), BString(u"Sans"), 12, true, false,
                                                true, false, 200, 50, 0x8820, BString(u"Hello"));
    // Flags are written in decimal, 0x8820 as 34848, and the styles as 1 or 0.
    EXPECT_EQ(key.text, u"\\ui\\f.ttf,Sans,12,1,0,1,0,200,50,34848,Hello");
    // Works the hash out separately: 32-bit wrapping arithmetic, with the top bit cleared once at
    // the end.
    uint32_t hash = 5381;
    for (char16_t unit : key.text) hash = hash * 33 + unit;
    EXPECT_EQ(key.hash, hash & 0x7fffffffu);
    // Boxes that share a texture size do not share a picture.
    const TextCacheKey other = TextCache::MakeKey(BString(u"\\ui\\f.ttf"), BString(u"Sans"), 12, true, false,
                                                  true, false, 255, 63, 0x8820, BString(u"Hello"));
    EXPECT_FALSE(key == other);
}

}  // namespace
}  // namespace nuvex
