/*
 * Turns mail text of a named character set into UTF-8. A code page is first found for the charset,
 * either from its name or from the markup of an HTML body, and ConvertToUtf8 then takes that code
 * page, the name and the bytes. For the Japanese and Cyrillic families the code page alone does
 * not tell the encoding, so the name picks the real one and MLang first converts the bytes to the
 * family's code page. The text then goes through UTF-16 to UTF-8. No state is kept between calls.
 */
#include "veltra/services/messaging/Charsets.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/com.h"
#include "platform/crt.h"
#include "platform/mlang.h"
#include "platform/utf.h"

namespace Veltra::Services::Messaging {

namespace {

constexpr UINT kJapaneseFamily = 932;
constexpr UINT kCyrillicFamily = 1251;

bool Create(platform::ComPtr<IMultiLanguage>& language) {
    return SUCCEEDED(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_INPROC_SERVER, IID_IMultiLanguage,
                                      language.OutVoid())) &&
           language;
}

// The encoding the bytes of a family's charset are in.
UINT SourceEncoding(UINT codePage, const Bstrlib::BString& charset) {
    // The comparisons are case-sensitive, so only a lower-case name selects a special encoding;
    // any other name counts as the family's own code page.
    const std::u16string_view name = charset.View();
    if (codePage == kJapaneseFamily) {
        if (name == u"iso-2022-jp") return 50220;
        if (name == u"euc-jp") return 51932;
        if (name == u"csiso2022jp") return 50221;
        return kJapaneseFamily;
    }
    if (name == u"koi8-r") return 20866;
    if (name == u"koi8-u") return 21866;
    return kCyrillicFamily;
}

}  // namespace

// Gives 0 when MLang cannot be created or does not know the name. The result is the family's code
// page, not the exact encoding: koi8-r gives 1251, which is why ConvertToUtf8 needs the name as
// well.
UINT CodePageFromCharset(const Bstrlib::BString& charset) {
    Bstrlib::BString lower(charset);
    lower.tolower();
    if (lower == u"utf-8") return CP_UTF8;
    platform::ComPtr<IMultiLanguage> language;
    if (!Create(language)) return 0;
    MIMECSETINFO info{};
    if (FAILED(language->GetCharsetInfo(charset, &info))) return 0;
    return info.uiCodePage;
}

bool ConvertWithMLang(UINT sourceEncoding, UINT targetCodePage, const char* bytes, std::vector<char>& out) {
    out.clear();
    platform::ComPtr<IMultiLanguage> language;
    // IsConvertible answers S_FALSE for an unsupported pair, which SUCCEEDED would accept, hence
    // the comparison with S_OK.
    if (!bytes || !Create(language) || language->IsConvertible(sourceEncoding, targetCodePage) != S_OK)
        return false;
    DWORD mode = 0;
    UINT length = static_cast<UINT>(std::strlen(bytes));
    UINT size = 0;
    const auto* source = reinterpret_cast<const BYTE*>(bytes);
    // Without a destination this call only measures the output.
    if (FAILED(language->ConvertString(&mode, sourceEncoding, targetCodePage, source, &length, nullptr,
                                       &size)) ||
        size == 0)
        return false;
    // The extra zero byte ends the text, as ConvertToUtf8 measures the result with strlen.
    out.assign(size + 1, '\0');
    if (FAILED(language->ConvertString(&mode, sourceEncoding, targetCodePage, source, &length,
                                       reinterpret_cast<BYTE*>(out.data()), &size)) ||
        size == 0) {
        out.clear();
        return false;
    }
    return true;
}

UINT HtmlCodePage(const char* html, Bstrlib::BString& charset) {
    charset = Bstrlib::BString();
    std::string lower(html ? html : "");
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "charset" is looked for from the start, not after "content-type".
    const size_t found = lower.find("charset");
    if (lower.find("content-type") == std::string::npos || found == std::string::npos) return 0;
    // In content="text/html; charset=koi8-r" the rest starts at charset, with the equals sign at 7
    // and the closing quote at 14, so the name is the 6 characters koi8-r.
    const std::string rest = lower.substr(found);
    const size_t equals = rest.find('=');
    const size_t quote = rest.find('"');
    std::string name;
    if (quote != std::string::npos) {
        if (equals == std::string::npos)
            name = rest.substr(0, quote);
        else if (equals < quote)
            name = rest.substr(equals + 1, quote - equals - 1);
    }
    const char* blanks = " \t\v\f\r\n";
    const size_t first = name.find_first_not_of(blanks);
    // The npos test comes first because substr throws for a start past the end.
    name = first == std::string::npos ? std::string()
                                      : name.substr(first, name.find_last_not_of(blanks) - first + 1);
    charset = Bstrlib::BString::__UTF8ToBString(name.c_str());
    if (name == "utf-8" || name == "gb18030") return CP_UTF8;
    return CodePageFromCharset(charset);
}

std::string ConvertToUtf8(UINT codePage, const Bstrlib::BString& charset, const char* bytes) {
    if (!bytes) return {};
    // Declared outside the if because bytes may point into it until the end. When MLang fails,
    // bytes still points to the input, which is then decoded as the family's code page.
    std::vector<char> family;
    if ((codePage == kJapaneseFamily || codePage == kCyrillicFamily) &&
        ConvertWithMLang(SourceEncoding(codePage, charset), codePage, bytes, family))
        bytes = family.data();
    const int length = static_cast<int>(std::strlen(bytes));
    if (length == 0) return {};
    // Well-formed UTF-8 comes back from the round trip as it went in.
    const std::string_view source(bytes, static_cast<size_t>(length));
    if (codePage == CP_UTF8 && platform::IsWellFormedUtf8(source)) return std::string(source);
    const int units = MultiByteToWideChar(codePage, 0, bytes, length, nullptr, 0);
    if (units <= 0) return {};
    std::u16string text(static_cast<size_t>(units), u'\0');
    MultiByteToWideChar(codePage, 0, bytes, length, text.data(), units);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), units, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

}  // namespace Veltra::Services::Messaging
