// StripTags over any UTF-16 text from the outside ticker: the result holds
// no "<", never grows, keeps every unit before the first "<", and is the
// input itself when that has no "<".
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "FuzzCheck.h"
#include "veltra/operators/rss/RSSReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::u16string text;
    while (input.remaining_bytes() >= 2) text.push_back(input.ConsumeIntegral<char16_t>());
    const Bstrlib::BString stripped =
        Veltra::Operators::RSS::StripTags(Bstrlib::BString(std::u16string_view(text)));
    const std::u16string_view result = stripped.View();
    FUZZ_CHECK(result.find(u'<') == std::u16string_view::npos);
    FUZZ_CHECK(result.size() <= text.size());
    const size_t open = text.find(u'<');
    if (open == std::u16string::npos) {
        FUZZ_CHECK(result == std::u16string_view(text));
    } else {
        FUZZ_CHECK(result.substr(0, open) == std::u16string_view(text).substr(0, open));
    }
    return 0;
}
