// Contact restriction texts as the contact store parses them: a text either
// fails or becomes an SQL condition built only from the store's own pieces,
// with one bound parameter per placeholder and nothing of the text in it.
#include "platform/poom_restriction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text =
        platform::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto resolve = [](std::u16string_view name, CEPROPID* id) {
        if (name == u"FileAs")
            *id = 0x0080001F;
        else if (name == u"Birthday")
            *id = 0x00F00040;
        else if (name == u"OID")
            *id = 0x10000066;
        else if (name == u"Favorite")
            *id = 0x8000000B;
        else
            return false;
        return true;
    };
    const auto node = platform::poom::ParseRestriction(text, resolve);
    if (!node) return 0;
    std::vector<platform::poom::SqlValue> parameters;
    // The named property has an index, which finds its short values.
    const auto indexed = [](CEPROPID id, const platform::poom::SqlValue& value) {
        return id == 0x8000000B && value.text.size() < 8 ? platform::poom::IndexedEqualitySql(id)
                                                         : std::string();
    };
    const std::string sql = platform::poom::RestrictionToSql(*node, indexed, &parameters);
    FUZZ_CHECK(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')) == parameters.size());
    FUZZ_CHECK(sql.find_first_of("\"';-") == std::string::npos);
    return 0;
}
