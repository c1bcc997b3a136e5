// HTML mail bodies as senders write them: finding the declared character set
// and converting the bytes never faults, the name found is trimmed lower
// case, and what comes out is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/crt.h"
#include "platform/utf.h"
#include "veltra/services/messaging/Charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html(reinterpret_cast<const char*>(data), size);
    Bstrlib::BString charset;
    UINT codePage = Veltra::Services::Messaging::HtmlCodePage(html.c_str(), charset);
    const std::u16string_view name = charset.View();
    for (char16_t unit : name) FUZZ_CHECK(!(unit >= u'A' && unit <= u'Z'));
    if (!name.empty()) {
        FUZZ_CHECK(name.front() != u' ' && name.back() != u' ');
    }
    if (!IsValidCodePage(codePage)) codePage = CP_UTF8;
    const std::string text = Veltra::Services::Messaging::ConvertToUtf8(codePage, charset, html.c_str());
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const size_t length = platform::Utf8Sequence(std::string_view(text).substr(at), cp);
        FUZZ_CHECK(length > 0);
        at += length;
    }
    return 0;
}
