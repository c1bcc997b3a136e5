#include "corvane/XmlNesting.h"

namespace corvane {

namespace {

// The position just past the end marker found from at, or npos.
std::size_t SkipPast(std::string_view text, std::size_t at, std::string_view end) {
    const std::size_t found = text.find(end, at);
    return found == std::string_view::npos ? found : found + end.size();
}

// The position of the '>' closing a tag that starts at at, skipping quoted
// attribute values, or npos.
std::size_t TagEnd(std::string_view text, std::size_t at) {
    char quote = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The position just past a declaration starting at at, whose internal
// subset may hold '>' inside brackets, or npos.
std::size_t DeclarationEnd(std::string_view text, std::size_t at) {
    std::size_t brackets = 0;
    char quote = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++brackets;
        } else if (c == ']' && brackets > 0) {
            --brackets;
        } else if (c == '>' && brackets == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

bool XmlNestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        std::size_t next;
        if (rest.starts_with("<!--")) {
            next = SkipPast(text, at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            next = SkipPast(text, at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            next = SkipPast(text, at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            next = DeclarationEnd(text, at + 2);
        } else if (rest.starts_with("</")) {
            next = TagEnd(text, at + 2);
            if (next != std::string_view::npos) ++next;
            if (depth > 0) --depth;
        } else {
            next = TagEnd(text, at + 1);
            if (next == std::string_view::npos) break;
            const bool empty = text[next - 1] == '/';
            ++next;
            if (!empty && ++depth > limit) return false;
        }
        if (next == std::string_view::npos) break;
        at = text.find('<', next);
    }
    return true;
}

}  // namespace corvane
