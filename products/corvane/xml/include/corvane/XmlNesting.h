// A guard for the XML readers: the parser descends one call per element
// level, so a document nested deeply enough would exhaust the stack. Readers
// refuse such a document before parsing it.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// Far deeper than any package, string table or script document nests.
inline constexpr std::size_t kMaxXmlNesting = 1000;

// True when no element of the UTF-8 text, a leaf (<a/>) as much as an open
// one, lies deeper than limit levels. The text is read as the parser reads it
// (quotes are name characters in tags, a declaration ends at its first '>'
// outside brackets), so whatever the parser would descend through is counted;
// text the parser refuses before reaching the limit is left to it to refuse.
bool XmlNestingWithin(std::string_view text, std::size_t limit = kMaxXmlNesting);

}  // namespace corvane
