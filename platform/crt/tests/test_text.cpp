/*
 * Pins the UTF-16 helpers for length, comparison, case mapping and blanks. The case checks reach
 * past ASCII into accented Latin, Greek, Cyrillic, Armenian and fullwidth letters, and units
 * without a case partner must come back unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crt.h"

namespace {

TEST(U16Text, CompareHelpers) {
    EXPECT_EQ(u16len(u"abc"), 3u);
    EXPECT_EQ(u16len(nullptr), 0u);
    EXPECT_EQ(u16cmp(u"abc", u"abc"), 0);
    EXPECT_LT(u16cmp(u"ab", u"abc"), 0);
    EXPECT_GT(u16cmp(u"\u4e2d", u"a"), 0);
    EXPECT_EQ(u16ncmp(u"abcX", u"abcY", 3), 0);
    EXPECT_EQ(u16icmp(u"\u00c9COLE", u"\u00e9cole"), 0);
    // Case is folded before ordering: by raw value a (0x61) would come after B (0x42).
    EXPECT_LT(u16icmp(u"a", u"B"), 0);
    EXPECT_EQ(u16nicmp(u"HELLOx", u"helloy", 5), 0);
    // The platform's caseless rule, as names compare in the file system: the
    // long s and the Kelvin sign meet their letters through the capital.
    EXPECT_EQ(u16icmp(u"\u017fYSTEM", u"system"), 0);
    EXPECT_EQ(u16icmp(u"\u212a", u"k"), 0);
    // The capital of U+00FF is U+0178, outside Latin-1, so folding limited to the first 256 units
    // would miss it.
    EXPECT_EQ(u16icmp(u"\u0178x", u"\u00ffX"), 0);
}

TEST(U16Text, CaseMappingCoversTheBmp) {
    struct Row {
        char16_t lower;
        char16_t upper;
    };
    const Row rows[] = {
        {u'a', u'A'},           {u'\u00e9', u'\u00c9'}, {u'\u03b1', u'\u0391'},
        {u'\u0434', u'\u0414'}, {u'\u0561', u'\u0531'}, {u'\uff41', u'\uff21'},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(u16toupper(row.lower), row.upper) << static_cast<int>(row.lower);
        EXPECT_EQ(u16tolower(row.upper), row.lower) << static_cast<int>(row.upper);
    }
    EXPECT_EQ(u16toupper(u'1'), u'1');
    EXPECT_EQ(u16toupper(u'\u4e2d'), u'\u4e2d');
    // Mapping works on one unit at a time, so half of a surrogate pair has to pass through
    // untouched.
    EXPECT_EQ(u16toupper(char16_t{0xD801}), 0xD801);
    EXPECT_EQ(u16tolower(char16_t{0xDC00}), 0xDC00);
}

TEST(U16Text, Blanks) {
    EXPECT_TRUE(u16isspace(u' '));
    EXPECT_TRUE(u16isspace(u'\t'));
    EXPECT_TRUE(u16isspace(u'\u3000'));
    EXPECT_FALSE(u16isspace(u'a'));
    EXPECT_FALSE(u16isspace(0));
}

}  // namespace
