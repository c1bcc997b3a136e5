/*
 * Tests the conversions between code pages and UTF-16 with fixed byte strings: the system code
 * page, UTF-8, other code pages chosen by number, and the runtime's u16mbstowcs. Successful
 * decoding mostly goes through ToWide, while failures are checked by a result of 0 and the last
 * error. That error is usually cleared first, so a code left by an earlier call cannot satisfy the
 * check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/crt.h"

namespace {

// Measures first, then converts into a string of that size and expects the same count again. The
// length is passed explicitly, so no terminator is counted. A failed conversion gives an empty
// string, which the caller's comparison then reports.
std::u16string ToWide(UINT codePage, DWORD flags, const std::string& in) {
    const int n = MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(), n),
                  n);
    }
    return out;
}

TEST(CodePage, SystemCodePageIsWindows1252) {
    // 0x80 and 0x9F map to other code points, while 0xE9 and 0xFF keep their value.
    EXPECT_EQ(ToWide(CP_ACP, 0, "A\x80\xe9\x9f\xff"), u"A\u20ac\u00e9\u0178\u00ff");
    // Undefined bytes keep their value unless invalid characters must fail.
    EXPECT_EQ(ToWide(CP_ACP, 0, "\x81"), u"\u0081");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "\x81", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    char out[8] = {};
    BOOL usedDefault = FALSE;
    // Three units give three bytes: the euro sign is 0x80, the Chinese character is not in the
    // code page and becomes '?', and U+0081 returns to its byte. The middle one sets usedDefault.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20ac\u4e2d\u0081", 3, out, 8, nullptr, &usedDefault), 3);
    EXPECT_EQ(std::string(out, 3), "\x80?\x81");
    EXPECT_TRUE(usedDefault);
    // A surrogate pair is two units but one character, so it yields a single default character,
    // here the one the caller supplied.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\U0001F600", 2, out, 8, "#", &usedDefault), 1);
    EXPECT_EQ(out[0], '#');
}

TEST(CodePage, Utf8) {
    EXPECT_EQ(ToWide(CP_UTF8, 0, "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"), u"\u00e9\u4e2d\U0001F600");
    // Each bad byte gets its own U+FFFD, so C0 AF gives two. The literal is split because 'b'
    // would otherwise be read as another hex digit of \xff.
    EXPECT_EQ(ToWide(CP_UTF8, 0,
                     "a\xff"
                     "b\xc0\xaf"),
              u"a\ufffdb\ufffd\ufffd");
    // In order: a byte that never occurs in UTF-8, an overlong form, an encoded surrogate, a
    // truncated sequence, and a value above U+10FFFF.
    const char* bad[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xe4\xb8", "\xf4\x90\x80\x80"};
    for (const char* text : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0), 0) << text;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }

    char out[16] = {};
    // Two bytes, four bytes and the terminator, which a length of -1 includes, make 7.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\U0001F600", -1, nullptr, 0, nullptr, nullptr), 7);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9\U0001F600", -1, out, 16, nullptr, nullptr), 7);
    EXPECT_EQ(std::string(out), "\xc3\xa9\xf0\x9f\x98\x80");
    // A lone surrogate is written as the three bytes of U+FFFD, unless the flag asks for failure.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xd800", 1, out, 16, nullptr, nullptr), 3);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xd800", 1, out, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(CodePage, OtherCodePagesGoThroughIconv) {
    EXPECT_EQ(ToWide(1251, 0, "\xc0\xe1"), u"\u0410\u0431");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(4242424, 0, "a", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, JapaneseAndCyrillicEncodingsByNumber) {
    // "日本" in each Japanese encoding, "Жж" in each KOI8.
    const struct {
        UINT codePage;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {932, "\x93\xfa\x96\x7b", u"\u65e5\u672c"},    {50220, "\x1b$BF|K\\\x1b(B", u"\u65e5\u672c"},
        {50221, "\x1b$BF|K\\\x1b(B", u"\u65e5\u672c"}, {51932, "\xc6\xfc\xcb\xdc", u"\u65e5\u672c"},
        {20866, "\xf6\xd6", u"\u0416\u0436"},          {21866, "\xf6\xd6", u"\u0416\u0436"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(IsValidCodePage(c.codePage)) << c.codePage;
        // The flag makes a byte that cannot be decoded fail the conversion instead of being
        // replaced.
        EXPECT_EQ(ToWide(c.codePage, MB_ERR_INVALID_CHARS, c.bytes), c.text) << c.codePage;
    }
    for (UINT valid : {1252u, 65001u, 1251u}) EXPECT_TRUE(IsValidCodePage(valid)) << valid;
    // CP_ACP is not a code page number, and unknown numbers are refused.
    for (UINT invalid : {0u, 4242424u}) EXPECT_FALSE(IsValidCodePage(invalid)) << invalid;
}

TEST(CodePage, ALoneSurrogateIsOneCharacterInEveryEncoder) {
    // A high surrogate followed by a letter: the letter is kept, and a pair
    // still counts as one character.
    const struct {
        UINT codePage;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {CP_ACP,
         u"\xd800"
         u"A",
         "?A"},
        {CP_ACP,
         u"\U0001F600"
         u"A",
         "?A"},
        {1251,
         u"\xd800"
         u"A",
         "?A"},
        {1251,
         u"\U0001F600"
         u"A",
         "?A"},
        {1251, u"A\xdc00", "A?"},
        {CP_UTF8,
         u"\xd800"
         u"A",
         "\xef\xbf\xbd"
         "A"},
        {CP_UTF8, u"\xdc00\xd800", "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        char out[16] = {};
        // The length is explicit, so n counts no terminator and can serve as the length of the
        // result.
        const int n = WideCharToMultiByte(c.codePage, 0, c.text.data(), static_cast<int>(c.text.size()), out,
                                          sizeof out, nullptr, nullptr);
        // The max keeps a negative result from turning into a huge size.
        EXPECT_EQ(std::string(out, static_cast<size_t>(std::max(n, 0))), c.bytes) << c.codePage;
    }
}

TEST(CodePage, SizesAndParameters) {
    char16_t wide[4] = {};
    // A length of -1 counts the terminator, so "abc" needs 4 units.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    SetLastError(0);
    // Seven units are needed and there is room for four.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    const struct {
        LPCSTR text;
        int bytes;
        LPWSTR out;
        int units;
    } bad[] = {{nullptr, 1, wide, 4},
               {"a", 0, wide, 4},
               {"a", -2, wide, 4},
               {"a", 1, nullptr, 4},
               {"a", 1, wide, -1}};
    // Each row breaks one rule: null text, a zero length, a negative length other than -1, a null
    // buffer with a size, and a negative size.
    for (const auto& row : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, row.text, row.bytes, row.out, row.units), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    BOOL used = FALSE;
    SetLastError(0);
    // UTF-8 does not accept a pointer for the used-default flag, even when only measuring.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, RuntimeMultiByteToWide) {
    // Filled with 'x', so a missing terminator would show in the string comparison below.
    char16_t out[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
    // With a null destination the function only counts, and the limit of 0 is not applied.
    EXPECT_EQ(u16mbstowcs(nullptr, "a\x80", 0), 2u);
    EXPECT_EQ(u16mbstowcs(out, "a\x80", 8), 2u);
    EXPECT_EQ(std::u16string(out), u"a\u20ac");
    EXPECT_EQ(u16mbstowcs(out, "abc", 2), 2u);
    // The zero was written by the call before last. That it is still there shows the limit of 2
    // kept 'c' out.
    EXPECT_EQ(out[2], 0);
    // 0x90 has no character in the code page. Here that is an error, whereas MultiByteToWideChar
    // without flags let 0x81 through above.
    EXPECT_EQ(u16mbstowcs(out, "a\x90", 8), static_cast<size_t>(-1));
}

}  // namespace
