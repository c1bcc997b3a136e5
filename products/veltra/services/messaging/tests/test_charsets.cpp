#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltra/services/messaging/Charsets.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Messaging::CodePageFromCharset;
using Veltra::Services::Messaging::ConvertToUtf8;
using Veltra::Services::Messaging::ConvertWithMLang;

TEST(Charsets, NamesGiveTheirFamilyCodePage) {
    const struct {
        const char16_t* name;
        UINT codePage;
    } cases[] = {
        {u"utf-8", 65001},     {u"UTF-8", 65001}, {u"iso-2022-jp", 932}, {u"EUC-JP", 932},
        {u"shift_jis", 932},   {u"koi8-r", 1251}, {u"koi8-u", 1251},     {u"windows-1251", 1251},
        {u"x-no-such-set", 0}, {u"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CodePageFromCharset(c.name), c.codePage) << BString(c.name);
}

TEST(Charsets, JapaneseAndCyrillicTextReachesUtf8FromEveryEncodingOfItsFamily) {
    const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";             // 日本語
    const std::string russian = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";  // Привет
    const struct {
        UINT codePage;
        const char16_t* charset;
        std::string bytes;
        std::string text;
    } cases[] = {
        {932, u"iso-2022-jp", "\x1b$BF|K\\8l\x1b(B", japanese},
        {932, u"csiso2022jp", "\x1b$BF|K\\8l\x1b(B", japanese},
        {932, u"euc-jp", "\xc6\xfc\xcb\xdc\xb8\xec", japanese},
        {932, u"shift_jis", "\x93\xfa\x96\x7b\x8c\xea", japanese},
        {1251, u"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", russian},
        {1251, u"koi8-u", "\xf0\xd2\xc9\xd7\xc5\xd4", russian},
        {1251, u"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2", russian},
        {65001, u"utf-8", russian, russian},
        // Only the bytes up to the first zero byte count.
        {65001, u"utf-8", std::string("ab\0cd", 5), "ab"},
        // A bad byte, an overlong form and an encoded surrogate each read as
        // U+FFFD per byte; the text around them stays.
        {65001, u"utf-8", "a\xff" + russian, "a\xef\xbf\xbd" + russian},
        {65001, u"utf-8", "\xc0\xafx", "\xef\xbf\xbd\xef\xbf\xbdx"},
        {65001, u"utf-8", "\xed\xa0\x80!", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertToUtf8(c.codePage, c.charset, c.bytes.c_str()), c.text) << BString(c.charset);
}

TEST(Charsets, AnHtmlBodysCharsetIsTheTextBetweenEqualsAndTheNextQuote) {
    const struct {
        const char* html;
        UINT codePage;
        const char16_t* charset;
    } cases[] = {
        {"<meta content=\"text/html; charset=KOI8-R\" http-equiv=\"Content-Type\">", 1251, u"koi8-r"},
        {"<meta http-equiv=\"content-type\" content=\"text/html; charset= shift_jis \">", 932, u"shift_jis"},
        // "charset" is found from the start, also before "content-type".
        {"charset=UTF-8\" ... Content-Type", 65001, u"utf-8"},
        {"content-type charset=gb18030\"", 65001, u"gb18030"},
        // A quote right after the equals sign or before it, or none at all,
        // names nothing.
        {"content-type charset\"x\"=koi8-r\"", 0, u""},
        {"content-type <meta charset=\"koi8-r\">", 0, u""},
        {"content-type; charset=koi8-r", 0, u""},
        // Without an equals sign the name runs from "charset" to the quote.
        {"content-type charset\"", 0, u"charset"},
        {"<meta charset=koi8-r\">", 0, u""},  // no content-type
        {"", 0, u""},
    };
    for (const auto& c : cases) {
        BString charset(u"stale");
        EXPECT_EQ(Veltra::Services::Messaging::HtmlCodePage(c.html, charset), c.codePage) << c.html;
        EXPECT_EQ(charset, c.charset) << c.html;
    }
}

TEST(Charsets, ConversionsThatCannotBeMadeFailWithNothing) {
    std::vector<char> out{'x'};
    EXPECT_FALSE(ConvertWithMLang(4242424, 932, "abc", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(ConvertWithMLang(20866, 1251, "", out));  // nothing to convert
    ASSERT_TRUE(ConvertWithMLang(20866, 1251, "\xf0", out));
    EXPECT_EQ(std::string(out.data()), "\xcf");
    EXPECT_EQ(out.size(), 2u);  // zero-terminated
}

}  // namespace
