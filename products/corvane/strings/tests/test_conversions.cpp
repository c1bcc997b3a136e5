/*
 * Checks formatting and the conversions between the string's UTF-16 units, UTF-8 and the system
 * code page. Besides the resulting text it fixes how failures show: a null format writes a
 * diagnostic line, while null byte pointers and undefined code page bytes throw.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "corvane/BString.h"
#include "platform/debug_output.h"

using Bstrlib::BString;

namespace {

TEST(BStringFormat, FormatsIntoTheString) {
    BString s(u"old");
    // Both %s and %ls take 16-bit text, while %hs takes UTF-8 bytes, so C3 A9 becomes one unit.
    s.format(u"%u|%d|%02d|%ls|%s|%c|%i|%hs", 7u, -3, 4, u"wide", u"also", u'Z', 12, "utf\xc3\xa9");
    EXPECT_EQ(s, u"7|-3|04|wide|also|Z|12|utf\u00e9");
    // 2.25 is exact in binary, so one decimal is a true tie, and it goes to the even digit: 2.2.
    s.format(u"[%-4s][%4s][%.1f]", u"ab", u"cd", 2.25);
    EXPECT_EQ(s, u"[ab  ][  cd][2.2]");
}

TEST(BStringFormat, ResultsOfEveryLengthAroundTheBuffer) {
    // The first buffer holds 16 units for a short format: results just below,
    // at and above it, and far above, all come out whole.
    for (const int length : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
        const std::u16string expected(static_cast<size_t>(length), u'x');
        BString s;
        s.format(u"%s", expected.c_str());
        EXPECT_EQ(s.View(), expected) << length;
    }
}

TEST(BStringFormat, NullFormat) {
    platform::DebugCapture capture;
    BString s(u"text");
    // The old text is replaced by the literal "<NULL>", not kept.
    s.format(nullptr);
    EXPECT_EQ(s, u"<NULL>");
    EXPECT_EQ(capture.Text(), "BString::BString::format (NULL, ...) is erroneous.\n");
}

TEST(BStringConvert, Utf8) {
    EXPECT_EQ(BString::__UTF8ToBString("h\xc3\xa9llo \xe4\xb8\xad \xf0\x9f\x98\x80"),
              u"h\u00e9llo \u4e2d \U0001F600");
    EXPECT_EQ(BString::__UTF8ToBString("abcdef", 3), u"abc");
    // A count of zero, like an empty text, gives a handle without a body.
    const BString none = BString::__UTF8ToBString("abc", 0);
    EXPECT_FALSE(none.hasBody());
    const BString empty = BString::__UTF8ToBString("");
    EXPECT_FALSE(empty.hasBody());
    // An invalid UTF-8 byte turns into U+FFFD and does not throw, unlike an undefined byte in the
    // code page conversion.
    EXPECT_EQ(BString::__UTF8ToBString("\xff"), u"\ufffd");

    try {
        BString::__UTF8ToBString(nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "BString::__UTF8ToBString -- null pointer passed.");
    }
    EXPECT_THROW(BString::__UTF8ToBString(nullptr, 4), std::exception);
}

TEST(BStringConvert, SystemCodePage) {
    // Byte 0x80 gives the euro sign, as in Windows-1252.
    EXPECT_EQ(BString::__ASCIIToBString("caf\xe9 \x80"), u"caf\u00e9 \u20ac");
    EXPECT_EQ(BString::__ASCIIToBString("abcdef", 2), u"ab");
    try {
        BString::__ASCIIToBString(nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "BString::__ASCIIToBString -- null pointer passed.");
    }
    // A byte the code page leaves undefined is a conversion error.
    EXPECT_THROW(BString::__ASCIIToBString("a\x81"), std::exception);
}

TEST(BStringConvert, Utf8OutAndStreams) {
    const BString s(u"\u00e9t\u00e9 \U0001F600");
    EXPECT_EQ(s.ToUtf8(), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80");
    std::ostringstream out;
    // Streaming writes UTF-8, and the empty handle adds nothing after the bar.
    out << s << '|' << BString();
    EXPECT_EQ(out.str(), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80|");
    EXPECT_EQ(::testing::PrintToString(BString(u"ab")), "u\"ab\"");
}

}  // namespace
