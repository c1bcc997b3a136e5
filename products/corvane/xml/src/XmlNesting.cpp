#include "corvane/XmlNesting.h"

#include <algorithm>

namespace corvane {

namespace {

// Reads the text the way the readers' parser does, one step where the parser
// takes one, so that the depth seen here is the depth the parser reaches. The
// parser stops at a zero byte as at the end.
class NestingScan {
public:
    explicit NestingScan(std::string_view text) : m_text(text) {}

    // False as soon as an element lies deeper than limit levels; true when
    // the text ends, or where the parser stops with an error, before that.
    bool Within(std::size_t limit) {
        m_limit = limit;
        if (At(0) == '\xEF' && At(1) == '\xBB' && At(2) == '\xBF') m_at = 3;
        while (true) {
            SkipWhitespace();
            const char c = At(0);
            if (c == '\0') return true;  // the end, or an element left open
            if (m_depth == 0 && c != '<') return true;
            if (c != '<') {
                while (At(0) != '<' && At(0) != '\0') ++m_at;  // character data
                continue;
            }
            if (m_depth > 0 && At(1) == '/') {
                m_at += 2;
                while (IsNameChar(At(0))) ++m_at;
                SkipWhitespace();
                if (At(0) != '>') return true;
                ++m_at;
                --m_depth;
                continue;
            }
            ++m_at;
            const Step step = Node();
            if (step == Step::TooDeep) return false;
            if (step == Step::Error) return true;
        }
    }

private:
    enum class Step { Done, Error, TooDeep };

    char At(std::size_t ahead) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }

    static bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static bool IsNameChar(char c) {
        return c != '\0' && !IsWhitespace(c) && c != '/' && c != '>' && c != '?';
    }

    static bool IsAttributeNameChar(char c) { return IsNameChar(c) && c != '<' && c != '=' && c != '!'; }

    bool LookingAt(std::string_view marker) const {
        return m_text.substr(std::min(m_at, m_text.size())).starts_with(marker);
    }

    void SkipWhitespace() {
        while (IsWhitespace(At(0))) ++m_at;
    }

    // Moves past the end marker; false at the end of the text.
    bool SkipPast(std::string_view end) {
        while (!LookingAt(end)) {
            if (At(0) == '\0') return false;
            ++m_at;
        }
        m_at += end.size();
        return true;
    }

    // Moves past the next '>'; false at the end of the text.
    bool SkipPastTagEnd() {
        while (At(0) != '>') {
            if (At(0) == '\0') return false;
            ++m_at;
        }
        ++m_at;
        return true;
    }

    // A document type declaration: up to a '>' outside brackets, where
    // brackets nest and nothing else, quotes included, counts.
    bool SkipDoctype() {
        while (At(0) != '>') {
            if (At(0) == '\0') return false;
            if (At(0) != '[') {
                ++m_at;
                continue;
            }
            ++m_at;
            for (std::size_t brackets = 1; brackets > 0; ++m_at) {
                if (At(0) == '\0') return false;
                if (At(0) == '[') ++brackets;
                if (At(0) == ']') --brackets;
            }
        }
        ++m_at;
        return true;
    }

    // After a '<' that does not close an element.
    Step Node() {
        if (At(0) == '?') {
            ++m_at;
            return SkipPast("?>") ? Step::Done : Step::Error;
        }
        if (At(0) != '!') return Element();
        if (LookingAt("!--")) {
            m_at += 3;
            return SkipPast("-->") ? Step::Done : Step::Error;
        }
        if (LookingAt("![CDATA[")) {
            m_at += 8;
            return SkipPast("]]>") ? Step::Done : Step::Error;
        }
        if (LookingAt("!DOCTYPE") && IsWhitespace(At(8))) {
            m_at += 9;
            return SkipDoctype() ? Step::Done : Step::Error;
        }
        ++m_at;
        return SkipPastTagEnd() ? Step::Done : Step::Error;
    }

    // An element's start tag: a name of any characters but blanks, '/', '>'
    // and '?' (quotes too), then attributes with quoted values.
    Step Element() {
        const std::size_t name = m_at;
        while (IsNameChar(At(0))) ++m_at;
        if (m_at == name) return Step::Error;
        // The parser is one level down from here on, whatever follows.
        if (m_depth + 1 > m_limit) return Step::TooDeep;
        SkipWhitespace();
        while (IsAttributeNameChar(At(0))) {
            while (IsAttributeNameChar(At(0))) ++m_at;
            SkipWhitespace();
            if (At(0) != '=') return Step::Error;
            ++m_at;
            SkipWhitespace();
            const char quote = At(0);
            if (quote != '"' && quote != '\'') return Step::Error;
            ++m_at;
            while (At(0) != quote && At(0) != '\0') ++m_at;
            if (At(0) != quote) return Step::Error;
            ++m_at;
            SkipWhitespace();
        }
        if (At(0) == '>') {
            ++m_at;
            ++m_depth;
            return Step::Done;
        }
        if (At(0) == '/' && At(1) == '>') {
            m_at += 2;
            return Step::Done;
        }
        return Step::Error;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_depth = 0;  // elements open around m_at
    std::size_t m_limit = 0;
};

}  // namespace

bool XmlNestingWithin(std::string_view text, std::size_t limit) {
    return NestingScan(text).Within(limit);
}

}  // namespace corvane
