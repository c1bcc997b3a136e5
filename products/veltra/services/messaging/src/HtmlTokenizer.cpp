/*
 * Cuts a stream of HTML bytes into text, start tags, end tags and comments and hands each to a
 * callback as spans into one buffer. Feed stores input and calls Flush when the buffer is full;
 * Flush picks a state from the first bytes of a token and lets a scanner return the bytes used, or
 * 0 when the end has not arrived. An unfinished token moves to the front and its scan resumes
 * later, which works because saved positions count from the token's start. After the last Feed the
 * caller needs one more Flush to get what is still held.
 */
#include "veltra/services/messaging/HtmlTokenizer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Veltra::Services::Messaging {

namespace {

bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool IsBlank(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool IsNameByte(unsigned char c) {
    return IsLetter(c) || IsDigit(c) || c == '-' || c == '.';
}

bool IsAttributeStart(unsigned char c) {
    return IsLetter(c) || c == '_';
}

bool IsAttributeName(unsigned char c) {
    return IsNameByte(c) || c == '_';
}

bool IsUnquotedValue(unsigned char c) {
    // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
    // first. The list holds '/', so in <a href=x/> the value is "x/".
    return IsAttributeName(c) || (c != 0 && std::strchr("!#$%&()*+/:=?@]~", c) != nullptr);
}

// A '<' ends a tag as well as '>', so an unclosed tag stops where the next one begins. The
// scanners consume the '>' but leave the '<' as the first byte of the next token.
bool EndsTag(unsigned char c) {
    return c == '>' || c == '<';
}

void UpperCase(char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] >= 'a' && bytes[i] <= 'z') bytes[i] = static_cast<char>(bytes[i] - 'a' + 'A');
}

}  // namespace

HtmlTokenizer* HtmlTokenizer::Create() {
    auto* tokenizer = new (std::nothrow) HtmlTokenizer();
    if (!tokenizer) return nullptr;
    tokenizer->m_Buffer = static_cast<char*>(std::malloc(kBufferStep));
    if (!tokenizer->m_Buffer) {
        // m_Buffer is null here, which the destructor's free accepts.
        delete tokenizer;
        return nullptr;
    }
    tokenizer->m_Size = kBufferStep;
    return tokenizer;
}

// The object must come from new, as in Create, and must not be touched after this call.
void HtmlTokenizer::Destroy() {
    delete this;
}

HtmlTokenizer::~HtmlTokenizer() {
    std::free(m_Buffer);
}

// Adds one kBufferStep, up to m_Limit. A failed realloc leaves the old block in place, so m_Buffer
// still owns it for the destructor to free. m_Failed then makes later calls to Feed return false.
bool HtmlTokenizer::Grow() {
    const size_t size = m_Size + kBufferStep;
    char* grown = size <= m_Limit ? static_cast<char*>(std::realloc(m_Buffer, size)) : nullptr;
    if (!grown) {
        std::fprintf(stderr, "BAD! Can't allocate %d bytes in ekhtml_buffer_grow\n", static_cast<int>(size));
        std::fflush(stderr);
        m_Failed = true;
        return false;
    }
    m_Buffer = grown;
    m_Size = size;
    return true;
}

// Bytes that fit are only stored, so their tokens wait for a later Flush. When this returns false,
// parts copied earlier may already have reached the callbacks.
bool HtmlTokenizer::Feed(const char* bytes, size_t count) {
    while (count > 0) {
        if (m_Failed) return false;
        if (m_Held == m_Size) {
            Flush();
            // Flush frees no room when one unfinished token fills the whole buffer; only then does
            // it grow.
            if (m_Held == m_Size && !Grow()) return false;
        }
        // With 10 bytes free and 25 to add, this takes 10, and the next pass flushes before it
        // copies more.
        const size_t part = count < m_Size - m_Held ? count : m_Size - m_Held;
        std::memcpy(m_Buffer + m_Held, bytes, part);
        m_Held += part;
        bytes += part;
        count -= part;
    }
    return !m_Failed;
}

// Returns true when at least one byte was used. The memmove below or a later Feed can overwrite
// the bytes behind a span, so a callback must copy what it wants to keep.
bool HtmlTokenizer::Flush() {
    size_t at = 0;
    while (at < m_Held) {
        if (m_State == State::None) {
            if (m_Buffer[at] != '<') {
                m_State = State::Data;
                continue;
            }
            // A '<' in last place could start anything; m_State stays None and the byte is looked
            // at again when more has come.
            if (at + 1 >= m_Held) break;
            const unsigned char next = static_cast<unsigned char>(m_Buffer[at + 1]);
            if (IsLetter(next)) {
                m_State = State::StartTag;
                m_Mode = Mode::Name;
                m_Scan = 2;
                m_NameEnd = 2;
                m_Records.clear();
            } else if (next == '/') {
                m_State = State::EndTag;
                m_Scan = 2;
                m_LastNonBlank = 2;
            } else if (next == '!') {
                // Telling "<!--" from another declaration takes four bytes.
                if (at + 3 >= m_Held) break;
                if (m_Buffer[at + 2] == '-' && m_Buffer[at + 3] == '-') {
                    m_State = State::Comment;
                    m_Scan = 4;
                    m_Dashes = false;
                } else {
                    m_State = State::Declaration;
                    m_Scan = 2;
                }
            } else {
                m_State = State::DataAfterLt;
            }
            continue;
        }
        if (m_State == State::Data || m_State == State::DataAfterLt) {
            // In DataAfterLt the first byte is a '<' that opens no tag. The search starts behind
            // it, or it would find that same '<' and never advance. For "a < b" the callbacks get
            // "a " and then "< b".
            const size_t from = at + (m_State == State::DataAfterLt ? 1 : 0);
            const void* lt = std::memchr(m_Buffer + from, '<', m_Held - from);
            const size_t end = lt ? static_cast<size_t>(static_cast<const char*>(lt) - m_Buffer) : m_Held;
            // Text does not wait for its end, so one run may arrive in several pieces, cut
            // wherever the held bytes stop.
            if (onData) onData(userData, HtmlSpan{m_Buffer + at, end - at});
            at = end;
            m_State = State::None;
            continue;
        }
        // The end tag test below reads the third byte. m_State is kept, so the next Flush comes
        // straight back to this point.
        if (m_Held - at < 3) break;
        if (m_State == State::EndTag && !IsLetter(static_cast<unsigned char>(m_Buffer[at + 2])) &&
            !EndsTag(static_cast<unsigned char>(m_Buffer[at + 2]))) {
            m_State = State::DataAfterLt;
            continue;
        }
        size_t used = 0;
        switch (m_State) {
            case State::StartTag:
                used = StartTag(at);
                break;
            case State::EndTag:
                used = EndTag(at);
                break;
            case State::Declaration:
                used = Declaration(at);
                break;
            default:
                used = Comment(at);
                break;
        }
        // A scanner that finishes returns at least 2, so 0 can only mean that the token goes on
        // past the held bytes.
        if (used == 0) break;
        at += used;
        m_State = State::None;
    }
    if (at > 0) {
        // Puts the unfinished token at offset 0, where the next Flush starts. The two ranges can
        // overlap, which rules out memcpy.
        std::memmove(m_Buffer, m_Buffer + at, m_Held - at);
        m_Held -= at;
    }
    return at > 0;
}

// Without a value the span is empty but still points into the tag; noValue tells this case from an
// empty value such as x="".
void HtmlTokenizer::FinishAttribute(size_t at, size_t valueEnd, bool noValue) {
    m_Current.noValue = noValue;
    if (noValue) {
        m_Current.valueAt = at;
        m_Current.valueSize = 0;
    } else {
        m_Current.valueSize = valueEnd - m_Current.valueAt;
    }
    m_Records.push_back(m_Current);
}

// Runs a state machine over the tag, kept in members so that it can stop at any byte. A pass that
// changes m_Mode without advancing m_Scan leaves the same byte to the new mode. m_Records holds
// offsets, not pointers, because Grow and Flush can move the bytes before the tag is complete.
size_t HtmlTokenizer::StartTag(size_t at) {
    char* tag = m_Buffer + at;
    const size_t available = m_Held - at;
    while (m_Scan < available) {
        const unsigned char c = static_cast<unsigned char>(tag[m_Scan]);
        bool ends = false;
        switch (m_Mode) {
            case Mode::Name:
                if (IsNameByte(c)) {
                    ++m_Scan;
                } else {
                    m_NameEnd = m_Scan;
                    m_Mode = Mode::Between;
                }
                break;
            case Mode::Between:
                if (IsBlank(c)) {
                    ++m_Scan;
                } else if (IsAttributeStart(c)) {
                    m_Current = Record{m_Scan, 0, 0, 0, true};
                    m_Mode = Mode::AttributeName;
                    ++m_Scan;
                } else {
                    // '>' and '<' also go this way and end the tag in Junk. After another byte,
                    // such as the '/' in <br/>, the rest of the tag is skipped, attributes
                    // included.
                    m_Mode = Mode::Junk;
                }
                break;
            case Mode::AttributeName:
                if (IsAttributeName(c)) {
                    ++m_Scan;
                    break;
                }
                m_Current.nameSize = m_Scan - m_Current.nameAt;
                if (c == '=') {
                    m_Mode = Mode::ValueStart;
                    ++m_Scan;
                } else if (IsBlank(c)) {
                    m_Mode = Mode::AfterName;
                    ++m_Scan;
                } else {
                    FinishAttribute(m_Scan, 0, true);
                    m_Mode = Mode::Junk;
                }
                break;
            case Mode::AfterName:
                if (IsBlank(c)) {
                    ++m_Scan;
                } else if (c == '=') {
                    m_Mode = Mode::ValueStart;
                    ++m_Scan;
                } else {
                    FinishAttribute(m_Scan, 0, true);
                    // In <input checked name=x> the 'n' finishes checked and is then read again in
                    // Between as the start of name.
                    m_Mode = IsAttributeStart(c) ? Mode::Between : Mode::Junk;
                }
                break;
            case Mode::ValueStart:
                if (IsBlank(c)) {
                    ++m_Scan;
                } else if (c == '"' || c == '\'') {
                    m_Quote = static_cast<char>(c);
                    m_Current.valueAt = ++m_Scan;
                    m_Mode = Mode::Quoted;
                } else if (IsUnquotedValue(c)) {
                    m_Current.valueAt = m_Scan;
                    m_Mode = Mode::Unquoted;
                } else {
                    m_Current.valueAt = m_Scan;
                    FinishAttribute(m_Scan, m_Scan, false);
                    m_Mode = Mode::Junk;
                }
                break;
            case Mode::Quoted:
                if (c == static_cast<unsigned char>(m_Quote)) {
                    FinishAttribute(m_Scan, m_Scan, false);
                    ++m_Scan;
                    m_Mode = Mode::Between;
                } else if (EndsTag(c)) {
                    // The tag ends here; the rest of the value is text.
                    FinishAttribute(m_Scan, m_Scan, false);
                    ends = true;
                } else {
                    ++m_Scan;
                }
                break;
            case Mode::Unquoted:
                if (IsUnquotedValue(c)) {
                    ++m_Scan;
                    break;
                }
                FinishAttribute(m_Scan, m_Scan, false);
                if (EndsTag(c))
                    ends = true;
                else
                    m_Mode = Mode::Between;
                break;
            case Mode::Junk:
                if (EndsTag(c))
                    ends = true;
                else
                    ++m_Scan;
                break;
        }
        if (!ends) continue;
        // For <td> m_NameEnd is 3 and the size 2. Attribute names keep their case.
        UpperCase(tag + 1, m_NameEnd - 1);
        m_Attributes.clear();
        for (const Record& record : m_Records)
            m_Attributes.push_back(HtmlAttribute{HtmlSpan{tag + record.nameAt, record.nameSize},
                                                 HtmlSpan{tag + record.valueAt, record.valueSize},
                                                 record.noValue});
        m_Records.clear();
        if (onStartTag)
            onStartTag(userData, HtmlSpan{tag + 1, m_NameEnd - 1}, m_Attributes.data(), m_Attributes.size());
        return c == '>' ? m_Scan + 1 : m_Scan;
    }
    return 0;
}

// m_LastNonBlank trims the blanks before the end of the tag. For "</td >" it is 3, so the size is
// 2 and the name is TD.
size_t HtmlTokenizer::EndTag(size_t at) {
    char* tag = m_Buffer + at;
    const size_t available = m_Held - at;
    if (EndsTag(static_cast<unsigned char>(tag[2]))) {
        if (onEndTag) onEndTag(userData, HtmlSpan{tag + 2, 0});
        return tag[2] == '>' ? 3 : 2;
    }
    for (; m_Scan < available; ++m_Scan) {
        const unsigned char c = static_cast<unsigned char>(tag[m_Scan]);
        if (EndsTag(c)) {
            // Whatever follows the name inside the tag belongs to the name.
            const size_t size = m_LastNonBlank - 1;
            UpperCase(tag + 2, size);
            if (onEndTag) onEndTag(userData, HtmlSpan{tag + 2, size});
            return c == '>' ? m_Scan + 1 : m_Scan;
        }
        if (!IsBlank(c)) m_LastNonBlank = m_Scan;
    }
    return 0;
}

// Calls no callback, so <!DOCTYPE html> is dropped without notice.
size_t HtmlTokenizer::Declaration(size_t at) {
    const char* tag = m_Buffer + at;
    const size_t available = m_Held - at;
    for (; m_Scan < available; ++m_Scan)
        if (EndsTag(static_cast<unsigned char>(tag[m_Scan]))) return tag[m_Scan] == '>' ? m_Scan + 1 : m_Scan;
    return 0;
}

// A comment ends at two dashes, optional blanks and '>'. In <!--a---> the pair at 5 is followed by
// another dash, so the search resumes at 6, finds the pair there and reports "a-".
size_t HtmlTokenizer::Comment(size_t at) {
    const char* tag = m_Buffer + at;
    const size_t available = m_Held - at;
    for (;;) {
        if (!m_Dashes) {
            // A single last byte has to wait, since it could be the first dash of a pair.
            if (m_Scan + 1 >= available) return 0;
            if (tag[m_Scan] == '-' && tag[m_Scan + 1] == '-') {
                m_Dashes = true;
                m_DashesAt = m_Scan;
                m_Scan += 2;
            } else {
                ++m_Scan;
            }
            continue;
        }
        if (m_Scan >= available) return 0;
        const unsigned char c = static_cast<unsigned char>(tag[m_Scan]);
        if (c == '>') {
            if (onComment) onComment(userData, HtmlSpan{tag + 4, m_DashesAt - 4});
            return m_Scan + 1;
        }
        if (IsBlank(c)) {
            ++m_Scan;
        } else {
            // Not the end yet: look for the dashes again, one byte on.
            m_Dashes = false;
            m_Scan = m_DashesAt + 1;
        }
    }
}

}  // namespace Veltra::Services::Messaging
