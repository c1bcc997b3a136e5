/*
 * Reads an XLIFF string table into a map from identifier to text and answers lookups in it. Load
 * takes the file through a chain of steps, from raw bytes to UTF-16 units, to UTF-8, to a parsed
 * tree and then to map entries. The map is cleared first, so a step that fails before the entries
 * are read leaves it empty. Create hands back the table whether or not its load succeeded.
 */
#include "nuvex/Language.h"

#include <cstdint>
#include <cstring>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "corvane/FileStream.h"
#include "corvane/XmlNesting.h"
#include "nuvex/Debug.h"
#include "platform/utf.h"

namespace nuvex {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
constexpr char16_t kSwappedByteOrderMark = 0xFFFE;

// The units of a whole file, in the host's byte order. A file written in the
// other byte order is swapped, so that its text reads the same.
bool ReadUnits(const char16_t* path, std::u16string& units) {
    corvane::FileStream file;
    if (!file.Open(path, 0)) return false;
    const int size = file.GetSize();
    // A file shorter than one unit cannot hold a mark. The test also stops a negative size from
    // reaching the cast to size_t below.
    if (size < static_cast<int>(sizeof(char16_t))) return false;
    std::vector<char> bytes(static_cast<size_t>(size));
    const int read = file.Read(bytes.data(), size);
    if (read < static_cast<int>(sizeof(char16_t))) return false;
    // Sized by what was read, not by the file size, so a short read leaves no zero units at the
    // end. The division drops an odd last byte: 7 bytes give 3 units.
    units.resize(static_cast<size_t>(read) / sizeof(char16_t));
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));

    // The swap covers the mark too, turning 0xFFFE into 0xFEFF, so the one test at the end accepts
    // both byte orders.
    if (units[0] == kSwappedByteOrderMark) {
        for (char16_t& unit : units) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
    }
    return units[0] == kByteOrderMark;
}

BString ToBString(const char* text, size_t bytes) {
    return BString::__UTF8ToBString(text, static_cast<int>(bytes));
}

}  // namespace

boost::shared_ptr<Language> Language::Create(const char16_t* path) {
    if (!path) {
        Debug::AssertFailure(u"wszPath", u".\\src\\Language", 21);
        return {};
    }
    boost::shared_ptr<Language> language(new Language());
    language->Load(path);
    return language;
}

bool Language::Load(const char16_t* path) {
    Clear();
    std::u16string units;
    if (!path || !ReadUnits(path, units)) return false;

    // The parser classifies characters by their low byte, so UTF-16 text is
    // parsed as UTF-8 and handed back as UTF-16.
    std::string text = platform::Utf16ToUtf8(std::u16string_view(units).substr(1));
    // Checked before parsing because rapidxml descends into nested elements by recursion, so each
    // level of depth costs stack.
    if (!corvane::XmlNestingWithin(text)) return false;
    rapidxml::xml_document<char> document;
    try {
        // The parser works in place: it writes into text, and the nodes point into it. text must
        // therefore stay alive and unchanged until the loop below is done.
        document.parse<rapidxml::parse_default>(text.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }

    const rapidxml::xml_node<char>* xliff = document.first_node("xliff");
    const rapidxml::xml_node<char>* file = xliff ? xliff->first_node("file") : nullptr;
    const rapidxml::xml_node<char>* body = file ? file->first_node("body") : nullptr;
    if (!body) return false;

    for (const rapidxml::xml_node<char>* unit = body->first_node("trans-unit"); unit;
         unit = unit->next_sibling("trans-unit")) {
        const rapidxml::xml_attribute<char>* id = unit->first_attribute("id");
        const rapidxml::xml_node<char>* source = unit->first_node("source");
        if (!id || id->value_size() == 0 || !source) continue;
        m_strings[ToBString(id->value(), id->value_size())] =
            ToBString(source->value(), source->value_size());
    }
    return true;
}

// A miss leaves text as it was, so a caller can try several tables with the same variable.
bool Language::Find(const BString& id, BString& text) const {
    const auto it = m_strings.find(id);
    if (it == m_strings.end()) return false;
    text = it->second;
    return true;
}

void Language::Set(const BString& id, const BString& text) {
    m_strings[id] = text;
}

}  // namespace nuvex
