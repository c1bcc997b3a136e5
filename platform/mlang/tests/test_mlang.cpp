/*
 * Exercises the multi-language object through CoCreateInstance, as a client would, so its
 * registration is tested along with its behaviour. One test looks names up; the other converts
 * short byte strings and checks the refusals. Conversions mostly go through a helper that makes
 * the size call and then the writing call.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/mlang.h"

namespace {

class MultiLanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp keeps the test body from running, so no test uses a null
        // interface pointer.
        ASSERT_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage,
                                   reinterpret_cast<void**>(language.Out())),
                  S_OK);
    }

    // The converted bytes, or "<failed>".
    std::string Convert(DWORD from, DWORD to, const std::string& bytes) {
        DWORD mode = 0;
        UINT in = static_cast<UINT>(bytes.size());
        UINT size = 0;
        const auto* source = reinterpret_cast<const BYTE*>(bytes.data());
        // The null destination makes this the size query; size then serves as the buffer's
        // capacity in the second call.
        if (language->ConvertString(&mode, from, to, source, &in, nullptr, &size) != S_OK) return "<failed>";
        std::string out(size, '\0');
        if (language->ConvertString(&mode, from, to, source, &in, reinterpret_cast<BYTE*>(out.data()),
                                    &size) != S_OK)
            return "<failed>";
        // The second call has replaced size with the count written, so the string is cut to that.
        out.resize(size);
        return out;
    }

    platform::ComPtr<IMultiLanguage> language;
};

// Several names differ in case from the table's spelling, so the lookup must ignore case.
// ISO-2022-JP and csISO2022JP share family 932 but must keep separate encodings, 50220 and 50221.
TEST_F(MultiLanguageTest, NamesGiveTheirFamilyCodePageAndEncoding) {
    const struct {
        const char16_t* name;
        UINT family;
        UINT encoding;
    } cases[] = {
        {u"ISO-2022-JP", 932, 50220}, {u"euc-jp", 932, 51932},       {u"csISO2022JP", 932, 50221},
        {u"Shift_JIS", 932, 932},     {u"koi8-r", 1251, 20866},      {u"KOI8-U", 1251, 21866},
        {u"utf-8", 65001, 65001},     {u"windows-1251", 1251, 1251},
    };
    for (const auto& c : cases) {
        MIMECSETINFO info{};
        ASSERT_EQ(language->GetCharsetInfo(c.name, &info), S_OK);
        EXPECT_EQ(info.uiCodePage, c.family);
        EXPECT_EQ(info.uiInternetEncoding, c.encoding);
    }
    MIMECSETINFO info{};
    EXPECT_EQ(language->GetCharsetInfo(u"x-no-such-set", &info), E_FAIL);
    // An empty name is not a null pointer, so it goes through the table and ends in E_FAIL, not
    // E_INVALIDARG.
    EXPECT_EQ(language->GetCharsetInfo(u"", &info), E_FAIL);
}

TEST_F(MultiLanguageTest, ConvertsBetweenEncodingsAndRefusesWhatItCannot) {
    // "日本" from ISO-2022-JP and EUC-JP to Shift-JIS; "Жж" from KOI8-R to 1251.
    EXPECT_EQ(Convert(50220, 932, "\x1b$BF|K\\\x1b(B"), "\x93\xfa\x96\x7b");
    EXPECT_EQ(Convert(51932, 932, "\xc6\xfc\xcb\xdc"), "\x93\xfa\x96\x7b");
    EXPECT_EQ(Convert(20866, 1251, "\xf6\xd6"), "\xc6\xe6");
    EXPECT_EQ(language->IsConvertible(20866, 1251), S_OK);
    EXPECT_EQ(language->IsConvertible(0, 1251), S_FALSE);
    // One unknown side is enough for S_FALSE, even with UTF-8 as the other.
    EXPECT_EQ(language->IsConvertible(4242424, 65001), S_FALSE);
    EXPECT_EQ(Convert(4242424, 65001, "abc"), "<failed>");
    // Bytes that are not UTF-8 do not convert from it.
    EXPECT_EQ(Convert(65001, 1251, "\xff\xfe"), "<failed>");

    // A destination too small fails without writing past it.
    DWORD mode = 0;
    UINT in = 2;
    // The 0x55 is a marker: two Cyrillic letters need two bytes in 1251 and size offers one, so
    // the marker must survive the refused call.
    BYTE small[1] = {0x55};
    UINT size = 1;
    EXPECT_EQ(language->ConvertString(&mode, 20866, 1251, reinterpret_cast<const BYTE*>("\xf6\xd6"), &in,
                                      small, &size),
              E_FAIL);
    EXPECT_EQ(small[0], 0x55);
}

}  // namespace
