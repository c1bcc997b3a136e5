// A guard for the XML readers: the parser descends one call per element
// level, so a document nested deeply enough would exhaust the stack. Readers
// refuse such a document before parsing it.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// Far deeper than any package, string table or script document nests.
inline constexpr std::size_t kMaxXmlNesting = 1000;

// True when no element of the UTF-8 text lies deeper than limit levels.
// Comments, character data, declarations and processing instructions do not
// count, nor does markup inside them or inside attribute values; text that is
// not well-formed is left to the parser to refuse.
bool XmlNestingWithin(std::string_view text, std::size_t limit = kMaxXmlNesting);

}  // namespace corvane
