/*
 * Checks the UTF-16 printf and scanf families against literal results. Most formatting cases go
 * through a helper that runs the va_list form on a fixed buffer, while the bounded-output test
 * calls u16snprintf directly to see truncation and the returned length. Scanning cases check the
 * returned count together with the stored values, including variables that must stay untouched
 * after a mismatch.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "platform/crt.h"

namespace {

// The result must fit in 255 units plus the terminator. A longer one makes u16vsnprintf return the
// full length, which no longer equals the length of the cut text, so the expectation below fails.
std::u16string Format(const char16_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char16_t buf[256];
    const int n = u16vsnprintf(buf, 256, fmt, args);
    va_end(args);
    EXPECT_EQ(n, static_cast<int>(u16len(buf)));
    return buf;
}

TEST(U16Format, Conversions) {
    EXPECT_EQ(Format(u"%d|%i|%u", -42, 7, 4000000000u), u"-42|7|4000000000");
    // The sign counts towards a zero-padded width: -42 in five places gets two zeros, after the
    // minus.
    EXPECT_EQ(Format(u"%5d|%-5d|%05d|%+d|% d", 42, 42, -42, 42, 42), u"   42|42   |-0042|+42| 42");
    EXPECT_EQ(Format(u"%x|%X|%#x|%o|%#o", 255u, 255u, 255u, 8u, 8u), u"ff|FF|0xff|10|010");
    // The `h` and `hh` arguments are narrowed before printing: 70000 - 65536 = 4464, and 257 - 256
    // = 1.
    EXPECT_EQ(Format(u"%ld|%lld|%hd|%hhu|%lu", LONG{-5}, -9000000000LL, 70000, 257, DWORD{1}),
              u"-5|-9000000000|4464|1|1");
    // `l` is the platform's 32-bit LONG and DWORD.
    EXPECT_EQ(Format(u"%ld|%lu|%lx|%li", LONG{INT32_MIN}, DWORD{4000000000u}, DWORD{0xFFFFFFFFu}, LONG{-1}),
              u"-2147483648|4000000000|ffffffff|-1");
    EXPECT_EQ(Format(u"%I32d|%I32u|%ws|%wc", -7, 7u, u"w", u'c'), u"-7|7|w|c");
    EXPECT_EQ(Format(u"%I64d|%zu", 1LL << 40, size_t{3}), u"1099511627776|3");
    // A star takes its number from the argument before the value. The pair -3, 2 prints 2
    // left-justified in three places.
    EXPECT_EQ(Format(u"%.3d|%*d|%-*d|%.*d", 5, 4, 1, -3, 2, 2, 9), u"005|   1|2  |09");
    EXPECT_EQ(Format(u"%02d:%02d", 7, 5), u"07:05");
    // %g turns to exponent form once the exponent reaches the default precision of 6, so 1e20 does
    // and 0.0001 does not.
    EXPECT_EQ(Format(u"%f|%.2f|%e|%g|%g", 1.5, 2.345, 1234.5, 0.0001, 1e20),
              u"1.500000|2.35|1.234500e+03|0.0001|1e+20");
    EXPECT_EQ(Format(u"%8.3f|%-8.1f|", 3.14159, 2.0), u"   3.142|2.0     |");
    EXPECT_EQ(Format(u"100%%"), u"100%");
}

TEST(U16Format, WideAndNarrowText) {
    // Plain %s takes UTF-16 here, while %hs and %S take narrow text; %hs decodes UTF-8, so the
    // bytes C3 A9 become one unit.
    EXPECT_EQ(Format(u"%s|%ls|%hs|%S", u"wide", u"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9", "n"),
              u"wide|\u00e9t\u00e9|\u00e9t\u00e9|n");
    EXPECT_EQ(Format(u"[%6s][%-6s][%.2s][%.3hs]", u"ab", u"ab", u"abcdef", "abcdef"),
              u"[    ab][ab    ][ab][abc]");
    // A precision that cuts a UTF-8 sequence stops before it.
    EXPECT_EQ(Format(u"[%.2hs]", "a\xc3\xa9"), u"[a]");
    EXPECT_EQ(Format(u"%c%c|%hc|%C|%3c", u'\u4e2d', u'A', 'b', 'c', u'x'), u"\u4e2dA|b|c|  x");
    // A lone 0x80 is not valid UTF-8; the expected euro sign is what Windows-1252 assigns to that
    // byte.
    EXPECT_EQ(Format(u"%hc", 0x80), u"\u20ac");
    EXPECT_EQ(Format(u"%s|%hs", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
              u"(null)|(null)");
}

TEST(U16Format, PointersAndUnknownConversions) {
    EXPECT_EQ(Format(u"%p", reinterpret_cast<void*>(0xBEEF)), u"000000000000BEEF");
    // An unknown conversion and a trailing percent sign are copied as they stand.
    EXPECT_EQ(Format(u"%y|%", 1), u"%y|%");
}

TEST(U16Format, BoundedOutputReportsTheFullLength) {
    // The x filling makes a write past the given count visible.
    char16_t buf[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    // The whole text "1234-ab" has 7 units; a count of 4 stores three of them and the terminator.
    EXPECT_EQ(u16snprintf(buf, 4, u"%d-%s", 1234, u"ab"), 7);
    EXPECT_EQ(std::u16string(buf), u"123");
    EXPECT_EQ(buf[4], u'x');
    // A null buffer with count 0 only measures, which NKDbgPrintfW relies on to size its text.
    EXPECT_EQ(u16snprintf(nullptr, 0, u"%s", u"abc"), 3);
    EXPECT_EQ(u16snprintf(buf, 6, nullptr), -1);
    EXPECT_EQ(u16snprintf(buf, 1, u"abc"), 3);
    EXPECT_EQ(buf[0], 0);
}

TEST(U16Scan, Conversions) {
    int d = 0;
    unsigned u = 0;
    LONG l = 0;
    unsigned x = 0;
    EXPECT_EQ(u16sscanf(u"  -12 34 99 ff", u"%d %u %ld %x", &d, &u, &l, &x), 4);
    EXPECT_EQ(d, -12);
    EXPECT_EQ(u, 34u);
    EXPECT_EQ(l, 99);
    EXPECT_EQ(x, 255u);

    int a = 0, b = 0, c = 0;
    // %i takes the base from the prefix: 0x1A is 16 + 10 = 26, 010 is octal 8, and 12 stays
    // decimal.
    EXPECT_EQ(u16sscanf(u"0x1A 010 12", u"%i %i %i", &a, &b, &c), 3);
    EXPECT_EQ(a, 26);
    EXPECT_EQ(b, 8);
    EXPECT_EQ(c, 12);

    EXPECT_EQ(u16sscanf(u"12ab", u"%d", &d), 1);
    EXPECT_EQ(d, 12);
    EXPECT_EQ(u16sscanf(u"12345", u"%2d%d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 345);
    // %*d reads the 7 without storing or counting it, so the only pointer receives the 8.
    EXPECT_EQ(u16sscanf(u"7,8", u"%*d,%d", &a), 1);
    EXPECT_EQ(a, 8);

    double f = 0;
    float g = 0;
    EXPECT_EQ(u16sscanf(u"2.5 -1e2", u"%lf %f", &f, &g), 2);
    EXPECT_EQ(f, 2.5);
    EXPECT_EQ(g, -100.0f);
}

TEST(U16Scan, OutOfRangeSaturates) {
    int d = 0;
    unsigned u = 0;
    EXPECT_EQ(u16sscanf(u"99999999999", u"%d", &d), 1);
    EXPECT_EQ(d, INT_MAX);
    // This value is past 64 bits too, so clamping must also hold when a wider accumulator would
    // overflow.
    EXPECT_EQ(u16sscanf(u"-99999999999999999999999", u"%d", &d), 1);
    EXPECT_EQ(d, INT_MIN);
    EXPECT_EQ(u16sscanf(u"-2147483648", u"%d", &d), 1);
    EXPECT_EQ(d, INT_MIN);
    // A minus sign is accepted by %u and wraps modulo 2^32 instead of clamping to 0.
    EXPECT_EQ(u16sscanf(u"-1", u"%u", &u), 1);
    EXPECT_EQ(u, UINT_MAX);
}

// `l` stores the platform's 32-bit LONG and DWORD: the word after the field
// is left alone, and values past 32 bits saturate there.
TEST(U16Scan, LongFieldsAreThirtyTwoBits) {
    struct Guarded {
        DWORD value;
        DWORD guard;
    };
    // The guard is non-zero because a 64-bit store of 4000000000 would write zeros into it.
    Guarded unsignedField{0, 0xA5A5A5A5u};
    EXPECT_EQ(u16sscanf(u"4000000000", u"%lu", &unsignedField.value), 1);
    EXPECT_EQ(unsignedField.value, 4000000000u);
    EXPECT_EQ(unsignedField.guard, 0xA5A5A5A5u);
    EXPECT_EQ(u16sscanf(u"99999999999", u"%lx", &unsignedField.value), 1);
    EXPECT_EQ(unsignedField.value, 0xFFFFFFFFu);
    EXPECT_EQ(unsignedField.guard, 0xA5A5A5A5u);

    struct GuardedSigned {
        LONG value;
        LONG guard;
    };
    GuardedSigned signedField{0, 0x5A5A5A5A};
    EXPECT_EQ(u16sscanf(u"-7", u"%ld", &signedField.value), 1);
    EXPECT_EQ(signedField.value, -7);
    EXPECT_EQ(signedField.guard, 0x5A5A5A5A);
    EXPECT_EQ(u16sscanf(u"-9000000000", u"%ld", &signedField.value), 1);
    EXPECT_EQ(signedField.value, INT32_MIN);
    EXPECT_EQ(signedField.guard, 0x5A5A5A5A);

    int thirtyTwo = 0;
    EXPECT_EQ(u16sscanf(u"-12", u"%I32d", &thirtyTwo), 1);
    EXPECT_EQ(thirtyTwo, -12);
}

TEST(U16Scan, StringsAndUnits) {
    char16_t word[16] = {};
    char16_t rest[16] = {};
    char16_t two[2] = {};
    // %c does not skip blanks itself; the space before it in the format consumes both spaces. It
    // also writes no terminator, so the units are checked one by one.
    EXPECT_EQ(u16sscanf(u"  h\u00e9llo w  xy", u"%s %s %c%c", word, rest, &two[0], &two[1]), 4);
    EXPECT_EQ(std::u16string(word), u"h\u00e9llo");
    EXPECT_EQ(std::u16string(rest), u"w");
    EXPECT_EQ(two[0], u'x');
    EXPECT_EQ(two[1], u'y');
    char narrow[16] = {};
    // The width counts UTF-16 units read, not bytes written: 3 units become 5 bytes and a
    // terminator.
    EXPECT_EQ(u16sscanf(u"\u00e9t\u00e9 ", u"%3hs", narrow), 1);
    EXPECT_EQ(std::string(narrow), "\xc3\xa9t\xc3\xa9");
    // The buffer still holds the earlier, longer word, so this also shows that a terminator is
    // written after a width cut.
    EXPECT_EQ(u16sscanf(u"abcdef", u"%3s", word), 1);
    EXPECT_EQ(std::u16string(word), u"abc");
}

TEST(U16Scan, PartialScansKeepWhatConverted) {
    int a = 0, b = -1, c = -1;
    // The scan stops at the x, so the 7 is never tried for c.
    EXPECT_EQ(u16sscanf(u"5 x 7", u"%d %d %d", &a, &b, &c), 1);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, -1);
    // Input that ends after a successful conversion gives the count, not -1.
    EXPECT_EQ(u16sscanf(u"6 ", u"%d %d", &a, &b), 1);
    EXPECT_EQ(a, 6);
    EXPECT_EQ(u16sscanf(u"key=9", u"key=%d", &a), 1);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(u16sscanf(u"kex=9", u"key=%d", &a), 0);
}

TEST(U16Scan, InputEndingBeforeTheFirstConversionIsEof) {
    int a = 0;
    EXPECT_EQ(u16sscanf(u"", u"%d", &a), -1);
    EXPECT_EQ(u16sscanf(u"   ", u"%d", &a), -1);
    // Running out of input inside the literal counts as end of input, whereas a differing
    // character gives 0.
    EXPECT_EQ(u16sscanf(u"ke", u"key%d", &a), -1);
    EXPECT_EQ(u16sscanf(u"abc", u"%d", &a), 0);
    // There is input here but no digit after the sign, so this is a failed match and not end of
    // input.
    EXPECT_EQ(u16sscanf(u"-", u"%d", &a), 0);
    EXPECT_EQ(u16sscanf(nullptr, u"%d", &a), -1);
}

}  // namespace
