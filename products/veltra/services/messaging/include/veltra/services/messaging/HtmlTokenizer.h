// A small streaming HTML tokenizer over 8-bit bytes: text, start tags with
// their attributes, end tags and comments go to handlers as spans into its
// buffer, without a document tree. Incomplete input waits for more bytes.
#pragma once

#include <cstddef>
#include <vector>

namespace Veltra::Services::Messaging {

// Bytes in the tokenizer's buffer, valid only during the handler's call.
struct HtmlSpan {
    const char* data;
    size_t size;
};

struct HtmlAttribute {
    HtmlSpan name;
    HtmlSpan value;
    bool noValue;
};

using HtmlDataHandler = void (*)(void* user, HtmlSpan text);
// Tag names arrive upper-cased (ASCII).
using HtmlStartTagHandler = void (*)(void* user, HtmlSpan name, const HtmlAttribute* attributes,
                                     size_t count);
using HtmlEndTagHandler = void (*)(void* user, HtmlSpan name);
using HtmlCommentHandler = void (*)(void* user, HtmlSpan text);

class HtmlTokenizer {
public:
    static constexpr size_t kBufferStep = 4096;

    // A tokenizer with no handlers and an empty buffer; null without memory.
    static HtmlTokenizer* Create();
    // Frees the buffer and the tokenizer; bytes still held are dropped.
    void Destroy();

    // Appends the bytes, processing the buffer whenever it is full and
    // growing it when that frees no room. False when the buffer cannot grow:
    // the error output says so, the bytes from there on are dropped and the
    // tokenizer keeps its buffer; every later Feed fails the same way.
    bool Feed(const char* bytes, size_t count);
    // Processes what it can; incomplete input stays. True when anything was
    // processed.
    bool Flush();

    // The largest the buffer may grow to; growing past it fails as running
    // out of memory does.
    void SetBufferLimit(size_t bytes) { m_Limit = bytes; }
    bool Failed() const { return m_Failed; }

    void* userData = nullptr;
    HtmlDataHandler onData = nullptr;
    HtmlStartTagHandler onStartTag = nullptr;
    HtmlEndTagHandler onEndTag = nullptr;
    HtmlCommentHandler onComment = nullptr;

private:
    HtmlTokenizer() = default;
    ~HtmlTokenizer();

    enum class State { None, Data, DataAfterLt, StartTag, EndTag, Declaration, Comment };
    enum class Mode { Name, Between, AttributeName, AfterName, ValueStart, Quoted, Unquoted, Junk };

    bool Grow();
    // Each step works on the tag starting at `at`; it answers the bytes it
    // consumed, or 0 when it needs more input (its progress is kept).
    size_t StartTag(size_t at);
    size_t EndTag(size_t at);
    size_t Declaration(size_t at);
    size_t Comment(size_t at);
    void FinishAttribute(size_t at, size_t valueEnd, bool noValue);

    char* m_Buffer = nullptr;
    size_t m_Size = 0;
    size_t m_Held = 0;
    size_t m_Limit = static_cast<size_t>(-1);
    bool m_Failed = false;
    State m_State = State::None;

    // Progress of an unfinished tag, as offsets from its start.
    size_t m_Scan = 0;
    size_t m_NameEnd = 0;
    Mode m_Mode = Mode::Name;
    char m_Quote = 0;
    size_t m_LastNonBlank = 0;
    bool m_Dashes = false;
    size_t m_DashesAt = 0;
    struct Record {
        size_t nameAt, nameSize, valueAt, valueSize;
        bool noValue;
    };
    Record m_Current{};
    std::vector<Record> m_Records;  // reused from tag to tag
    std::vector<HtmlAttribute> m_Attributes;
};

}  // namespace Veltra::Services::Messaging
