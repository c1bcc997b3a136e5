/*
 * Tests the UTF conversions in both directions, the single-sequence reader and the well-formedness
 * checks. Ill-formed input is given to both kinds of function, as the converters must replace what
 * the checks refuse. The last test covers the raw-byte converter with unaligned input and both
 * treatments of a zero unit.
 */
#include <gtest/gtest.h>

#include "platform/utf.h"

namespace {

struct Utf8Case {
    std::string utf8;
    std::u16string utf16;
};

TEST(Utf, RoundTripsTheWholeRange) {
    // Besides the empty text, the rows cover UTF-8 sequences of one, two, three and four bytes,
    // the last needing a surrogate pair.
    const Utf8Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf, IllFormedInputBecomesReplacementCharacters) {
    // The literal is split because a hex escape would otherwise take the b as another digit.
    EXPECT_EQ(platform::Utf8ToUtf16("a\xFF"
                                    "b"),
              u"a\uFFFDb");
    EXPECT_EQ(platform::Utf8ToUtf16("\xE4\xB8"), u"\uFFFD\uFFFD");
    EXPECT_EQ(platform::Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf, Utf16SequencesAndStrictUtf8) {
    char32_t cp = 0;
    EXPECT_EQ(platform::Utf16Sequence(u"a", cp), 1u);
    EXPECT_EQ(cp, U'a');
    EXPECT_EQ(platform::Utf16Sequence(u"\U0001F600", cp), 2u);
    EXPECT_EQ(cp, U'\U0001F600');
    EXPECT_EQ(platform::Utf16Sequence(u"", cp), 0u);
    EXPECT_EQ(platform::Utf16Sequence(std::u16string(1, char16_t(0xD83D)), cp), 0u);
    EXPECT_EQ(platform::Utf16Sequence(u"\xD83Dx", cp), 0u);
    // Two surrogates in the wrong order do not make a pair.
    EXPECT_EQ(platform::Utf16Sequence(u"\xDE00\xD83D", cp), 0u);

    EXPECT_TRUE(platform::IsWellFormedUtf8(""));
    EXPECT_TRUE(platform::IsWellFormedUtf8("a\xC3\xA9\xF0\x9F\x98\x80"));
    // In order: an overlong zero, an encoded surrogate (0xD800), a value past the range
    // (0x110000), a cut-off sequence and a byte that cannot start one.
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8", "a\xFF"}) {
        EXPECT_FALSE(platform::IsWellFormedUtf8(bad)) << bad;
    }
    EXPECT_TRUE(platform::IsWellFormedUtf16(u""));
    EXPECT_TRUE(platform::IsWellFormedUtf16(u"a\xE9\U0001F600\xFFFD"));
    for (const std::u16string& bad :
         {std::u16string(1, char16_t(0xD83D)), std::u16string(u"\xDE00x"), std::u16string(u"a\xD83Dx")}) {
        EXPECT_FALSE(platform::IsWellFormedUtf16(bad));
    }
}

TEST(Utf, Utf16LeBytesInAnyAlignment) {
    // Offset by one byte so the units are unaligned; the second row stops at
    // its zero unit, the first converts it.
    const std::string bytes =
        std::string("\x01", 1) + std::string("A\0\xE9\0\x3D\xD8\x00\xDE\0\0B\0\x00\xD8Z\0", 16);
    // The eight units are A, U+00E9, the pair D83D DE00, zero, B, a lone D800 and Z. Converted in
    // full they take 1 + 2 + 4 + 1 + 1 + 3 + 1 = 13 bytes, so the expected text needs an explicit
    // length to keep its zero.
    const struct {
        platform::ZeroUnit zero;
        std::string utf8;
    } cases[] = {
        {platform::ZeroUnit::Converted, std::string("A\xC3\xA9\xF0\x9F\x98\x80\0B\xEF\xBF\xBDZ", 13)},
        {platform::ZeroUnit::Ends, "A\xC3\xA9\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        // Three bytes for each of the eight units, the most the converter can write.
        std::string out(8 * 3, '#');
        out.resize(platform::Utf16LeToUtf8(bytes.data() + 1, 8, out.data(), c.zero));
        EXPECT_EQ(out, c.utf8);
    }
    // A high surrogate in the last unit has no partner to read.
    char out[3];
    ASSERT_EQ(platform::Utf16LeToUtf8("\x3D\xD8", 1, out, platform::ZeroUnit::Ends), 3u);
    EXPECT_EQ(std::string(out, 3), "\xEF\xBF\xBD");
}

}  // namespace
