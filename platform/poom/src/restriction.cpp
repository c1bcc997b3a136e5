/*
 * Turns the text of a contact filter into a tree and the tree into an SQL condition. A recursive
 * descent parser reads comparisons such as [Name] = "x" and parenthesized pairs joined by AND or
 * OR, asking the caller's resolver for each property's id. Any mistake in the text gives a null
 * tree instead of a partial one. The tree is then walked left to right, building the condition's
 * text and appending its parameters in step, so that the positional placeholders and the values
 * agree.
 */
#include "platform/locale.h"
#include "platform/poom.h"
#include "platform/poom_restriction.h"
#include "platform/utf.h"

namespace platform::poom {
namespace {

// Bounds the recursion, so long runs of opening parentheses cannot exhaust the stack. The
// outermost level is 0: operands inside 64 parentheses still parse, while a 65th fails.
constexpr int kMaximumDepth = 64;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Folds only a to z, which is enough for the keywords and does not depend on a locale; other
// characters pass unchanged.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

class Parser {
public:
    // Only a view and a reference are kept, so the text and the resolver must outlive the parser.
    Parser(std::u16string_view text, const PropertyResolver& resolve) : m_text(text), m_resolve(resolve) {}

    std::unique_ptr<RestrictionNode> ParseAll() {
        auto node = Restriction(0);
        SkipSpace();
        // Text left over after a complete restriction is an error: [A] = 1 AND [B] = 2 fails
        // without its parentheses, since parsing stops before AND.
        if (!node || m_pos != m_text.size()) return nullptr;
        return node;
    }

private:
    // A parenthesis holds exactly two operands, so ([A] = 1) fails and three conditions need
    // nesting, as in (([A] = 1 AND [B] = 2) OR [C] = 3). A finished group has both children and a
    // comparison has neither, which is how RestrictionToSql tells them apart.
    std::unique_ptr<RestrictionNode> Restriction(int depth) {
        if (depth > kMaximumDepth) return nullptr;
        SkipSpace();
        if (Accept(u'(')) {
            auto node = std::make_unique<RestrictionNode>();
            node->left = Restriction(depth + 1);
            if (!node->left) return nullptr;
            SkipSpace();
            // AcceptWord moves m_pos only on a match, so OR is tried at the same place when AND
            // fails.
            if (AcceptWord(u"AND"))
                node->isOr = false;
            else if (AcceptWord(u"OR"))
                node->isOr = true;
            else
                return nullptr;
            node->right = Restriction(depth + 1);
            SkipSpace();
            if (!node->right || !Accept(u')')) return nullptr;
            return node;
        }
        return Comparison();
    }

    std::unique_ptr<RestrictionNode> Comparison() {
        if (!Accept(u'[')) return nullptr;
        const size_t close = m_text.find(u']', m_pos);
        if (close == std::u16string_view::npos) return nullptr;
        auto node = std::make_unique<RestrictionNode>();
        // The resolver gets the characters between the brackets as written, spaces and case
        // included. The first closing bracket ends the name, so a name cannot contain one.
        if (!m_resolve(m_text.substr(m_pos, close - m_pos), &node->property)) return nullptr;
        m_pos = close + 1;
        SkipSpace();
        if (!Operator(&node->op)) return nullptr;
        SkipSpace();
        if (!Value(&node->value)) return nullptr;
        return node;
    }

    bool Operator(CompareOp* op) {
        if (Accept(u'=')) {
            *op = CompareOp::Equal;
        } else if (Accept(u'<')) {
            // The second character is tried at once, with no space skipped: <= is one operator,
            // while < = reads as Less and then fails at the value.
            if (Accept(u'>'))
                *op = CompareOp::NotEqual;
            else if (Accept(u'='))
                *op = CompareOp::LessEqual;
            else
                *op = CompareOp::Less;
        } else if (Accept(u'>')) {
            *op = Accept(u'=') ? CompareOp::GreaterEqual : CompareOp::Greater;
        } else {
            return false;
        }
        return true;
    }

    // Accepts quoted text, TRUE or FALSE as 1 or 0, an integer, or a date written month/day/year.
    // Everything but quoted text ends up as an int64_t.
    bool Value(std::variant<std::u16string, int64_t>* value) {
        if (Accept(u'"')) return QuotedText(value);
        if (AcceptWord(u"TRUE")) {
            *value = int64_t{1};
            return true;
        }
        if (AcceptWord(u"FALSE")) {
            *value = int64_t{0};
            return true;
        }
        const bool negative = Accept(u'-');
        int64_t first = 0;
        // Ten digits reach at most 9999999999, which cannot overflow an int64_t. The number may
        // yet prove to be a month, which is known only at the slash.
        if (!Digits(&first, 10)) return false;
        // After a minus sign the slash is not consumed, so -3/4/2001 yields -3 and the parse then
        // fails on the rest.
        if (negative || !Accept(u'/')) {
            *value = negative ? -first : first;
            return true;
        }
        int64_t day = 0, year = 0;
        // The month is bounded before it is narrowed to a WORD: 65537 would otherwise wrap to 1
        // and pass for January.
        if (!Digits(&day, 2) || !Accept(u'/') || !Digits(&year, 4) || first > 12) return false;
        SYSTEMTIME date{};
        date.wYear = static_cast<WORD>(year);
        date.wMonth = static_cast<WORD>(first);
        date.wDay = static_cast<WORD>(day);
        FILETIME time{};
        // The conversion refuses days the month lacks, such as 2/30/2001, and years before 1601.
        // The result is midnight in 100-nanosecond units since the start of 1601, so 1/2/1601
        // becomes 864000000000.
        if (!SystemTimeToFileTime(&date, &time)) return false;
        *value =
            static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
        return true;
    }

    // The opening quote is already consumed. A doubled quote stands for one, so "a""b" gives a"b,
    // and text that ends before a closing quote fails.
    bool QuotedText(std::variant<std::u16string, int64_t>* value) {
        std::u16string text;
        for (;;) {
            if (m_pos >= m_text.size()) return false;
            const char16_t c = m_text[m_pos++];
            if (c == u'"') {
                if (m_pos < m_text.size() && m_text[m_pos] == u'"') {
                    text.push_back(u'"');
                    ++m_pos;
                    continue;
                }
                break;
            }
            text.push_back(c);
        }
        *value = std::move(text);
        return true;
    }

    // At most maxDigits digits (none: no limit beyond what fits).
    bool Digits(int64_t* number, size_t maxDigits) {
        const size_t start = m_pos;
        int64_t n = 0;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) {
            // One digit too many fails the parse instead of ending the number, so a day of 123 is
            // not read as 12.
            if (m_pos - start >= maxDigits) return false;
            n = n * 10 + (m_text[m_pos] - u'0');
            ++m_pos;
        }
        if (m_pos == start) return false;
        *number = n;
        return true;
    }

    void SkipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == u' ' || m_text[m_pos] == u'\t')) ++m_pos;
    }

    bool Accept(char16_t c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // A keyword, compared without case, not followed by a letter or digit.
    bool AcceptWord(std::u16string_view word) {
        // m_pos never passes the end of the text, so the subtraction cannot wrap. Only the text is
        // folded, so word must be given in capitals.
        if (m_text.size() - m_pos < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            if (Upper(m_text[m_pos + i]) != word[i]) return false;
        }
        const size_t end = m_pos + word.size();
        if (end < m_text.size()) {
            const char16_t next = Upper(m_text[end]);
            // Keeps ORDER from being read as OR, while a bracket or parenthesis may follow a
            // keyword directly.
            if (IsDigit(next) || (next >= u'A' && next <= u'Z') || next == u'_') return false;
        }
        m_pos = end;
        return true;
    }

    std::u16string_view m_text;
    const PropertyResolver& m_resolve;
    size_t m_pos = 0;
};

const char* SqlOperator(CompareOp op) {
    switch (op) {
        case CompareOp::Equal:
            return " = ";
        case CompareOp::NotEqual:
            return " <> ";
        case CompareOp::Less:
            return " < ";
        case CompareOp::Greater:
            return " > ";
        case CompareOp::LessEqual:
            return " <= ";
        case CompareOp::GreaterEqual:
            return " >= ";
    }
    return " = ";
}

}  // namespace

// Returns null for any text that does not parse completely, empty text included.
std::unique_ptr<RestrictionNode> ParseRestriction(std::u16string_view text, const PropertyResolver& resolve) {
    return Parser(text, resolve).ParseAll();
}

// The SQL refers to the contacts table as c, and its values go through placeholders, never into
// the text. Parameters are appended to those already there, so several restrictions can share one
// list.
std::string RestrictionToSql(const RestrictionNode& node, const IndexedEquality& indexed,
                             std::vector<SqlValue>* parameters, const RowKey& rowKey) {
    if (node.left) {
        // The left side's parameters come first, as its placeholders do.
        const std::string left = RestrictionToSql(*node.left, indexed, parameters, rowKey);
        const std::string right = RestrictionToSql(*node.right, indexed, parameters, rowKey);
        return "(" + left + (node.isOr ? " OR " : " AND ") + right + ")";
    }
    SqlValue value;
    if (const auto* text = std::get_if<std::u16string>(&node.value))
        value = {true, Utf16ToUtf8(*text), 0};
    else
        value = {false, {}, std::get<int64_t>(node.value)};
    // rowKey may be an empty function, which counts as having no key. The identifier is a column
    // of the contacts table and needs none.
    const std::string key = rowKey && node.property != PIMPR_OID ? rowKey(node.property) : std::string();
    // The indexed lookup is tried only for equality on a property without a key. Only the value is
    // pushed for it, so the SQL it returns must contain exactly one placeholder; an empty answer
    // falls through to the general form.
    if (key.empty() && node.op == CompareOp::Equal && node.property != PIMPR_OID) {
        std::string sql = indexed(node.property, value);
        if (!sql.empty()) {
            parameters->push_back(std::move(value));
            return sql;
        }
    }
    std::string sql;
    if (node.property == PIMPR_OID) {
        sql = "c.oid";
    } else if (!key.empty()) {
        // A key that holds the value compares as the value does; its index
        // finds the range of any comparison.
        sql = key;
    } else {
        // A contact without the property has no value: no comparison holds.
        sql = ContactValueSql();
        // The id's placeholder lies inside the subquery, left of the operator, so it is pushed
        // before the value: for [A] = 5 the list gains A's id, then 5.
        parameters->push_back({false, {}, static_cast<int64_t>(node.property)});
    }
    sql += SqlOperator(node.op);
    // The explicit collation applies to the whole comparison even though it stands on the right.
    // NOCASE folds ASCII letters only and does not affect integers.
    sql += "? COLLATE NOCASE";
    parameters->push_back(std::move(value));
    return sql;
}

}  // namespace platform::poom
