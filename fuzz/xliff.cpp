// XLIFF string tables from any bytes: a table that fails to load is empty,
// and one that loads holds exactly one text per distinct identifier of its
// units, the last unit of an identifier winning, however close two
// identifiers are.
#include <map>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "nuvex/Language.h"
#include "platform/device.h"
#include "platform/utf.h"

using Bstrlib::BString;

namespace {

constexpr const char16_t* kPath = u"\\strings.xml";

// The identifiers and texts of the document as the parser sees them.
std::map<std::u16string, std::u16string> Units(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    if (!units.empty() && units[0] == 0xFFFE)
        for (char16_t& unit : units) unit = char16_t((unit >> 8) | (unit << 8));
    std::string text = platform::Utf16ToUtf8(std::u16string_view(units).substr(1));
    rapidxml::xml_document<char> document;
    document.parse<rapidxml::parse_default>(text.data());
    std::map<std::u16string, std::u16string> out;
    const auto* body = document.first_node("xliff")->first_node("file")->first_node("body");
    for (const auto* unit = body->first_node("trans-unit"); unit; unit = unit->next_sibling("trans-unit")) {
        const auto* id = unit->first_attribute("id");
        const auto* source = unit->first_node("source");
        if (!id || id->value_size() == 0 || !source) continue;
        out[platform::Utf8ToUtf16(std::string_view(id->value(), id->value_size()))] =
            platform::Utf8ToUtf16(std::string_view(source->value(), source->value_size()));
    }
    return out;
}

}  // namespace

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!platform::WriteDeviceFile(kPath, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    nuvex::Language table;
    table.Set(BString(u"before"), BString(u"x"));
    if (!table.Load(kPath)) {
        FUZZ_CHECK(table.GetCount() == 0);
        return 0;
    }
    // The document loaded, so the same parse succeeds here.
    const auto expected = Units(data, size);
    if (table.GetCount() != expected.size())
        for (const auto& unit : expected) fuzz::Note("id", unit.first);
    FUZZ_CHECK(table.GetCount() == expected.size());
    for (const auto& [id, source] : expected) {
        BString text;
        FUZZ_CHECK(table.Find(BString(std::u16string_view(id)), text));
        FUZZ_CHECK(text.View() == source);
    }
    return 0;
}
