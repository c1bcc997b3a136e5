// A guard for the XML readers: the parser descends one call per element
// level, so a document nested deeply enough would exhaust the stack. Readers
// refuse such a document before parsing it.
#pragma once

#include <cstddef>
#include <functional>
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

// Runs parse, which parses the UTF-8 text and descends one call per element
// level as the readers' parser does, where the stack holds every level the
// text can open. Each level opens at a '<' of its own, so a text with no more
// than limit of them parses on the caller's stack, as a text the nesting check
// passes would. A longer text parses on the calling thread on a stack of its
// own with room for a level at every '<', which spares large documents the
// nesting check; the caller measures the depth of what was parsed afterwards
// if it keeps a limit. A text too large for such a stack is checked with
// XmlNestingWithin first. What parse throws is thrown here; false, with parse
// not run, when the text nests deeper than limit.
bool ParseXmlOnDeepEnoughStack(std::string_view text, const std::function<void()>& parse,
                               std::size_t limit = kMaxXmlNesting);

// The same for a reader that counted the '<' of the text while writing it:
// openers is that count, or more (never fewer, or the stack may not hold the
// parse).
bool ParseXmlOnDeepEnoughStack(std::string_view text, std::size_t openers, const std::function<void()>& parse,
                               std::size_t limit = kMaxXmlNesting);

}  // namespace corvane
