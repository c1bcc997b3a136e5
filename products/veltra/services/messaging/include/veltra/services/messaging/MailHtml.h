// HTML mail bodies as plain text: the tokenizer's handlers keep a stack of
// open elements, drop the text of hidden ones (HEAD, STYLE), turn block ends
// into line breaks and collapse white space; afterwards character references
// are replaced in one pass and the text is trimmed.
#pragma once

#include <string>
#include <vector>

#include "corvane/BString.h"
#include "veltra/services/messaging/HtmlTokenizer.h"

namespace Veltra::Services::Messaging {

struct MailHtmlElement {
    std::string name;  // upper case
    bool shows;        // its direct text is kept
    bool hidden;       // inside a hidden element
};

// The converter's state for one conversion. It owns the tokenizer.
class MailHtmlSink {
public:
    MailHtmlSink(Bstrlib::BString* output, HtmlTokenizer* tokenizer);
    ~MailHtmlSink();
    MailHtmlSink(const MailHtmlSink&) = delete;
    MailHtmlSink& operator=(const MailHtmlSink&) = delete;

    Bstrlib::BString* output;
    HtmlTokenizer* tokenizer;
    std::vector<MailHtmlElement> stack;

    // The text so far, before references are replaced.
    std::u16string text;
    // The end of a UTF-8 sequence that the tokenizer split between two
    // pieces of text.
    std::string partialSequence;
    bool sawBody = false;
    // Text written directly inside HTML before any BODY is shown only when
    // the document turns out to have no BODY. Once there is some, the text
    // is also kept as it stands without it, white space collapsed as if it
    // had never been there, for a BODY that comes later.
    bool outsideBody = false;
    std::u16string textWithoutOutside;
};

// The handlers that MailHtmlToText's tokenizer calls, with the sink as user
// data.
void MailHtmlData(void* sink, HtmlSpan text);
void MailHtmlStartTag(void* sink, HtmlSpan name, const HtmlAttribute* attributes, size_t count);
void MailHtmlEndTag(void* sink, HtmlSpan name);

// Feeds the UTF-8 HTML through the sink's tokenizer and leaves the plain
// text in the sink's output. The references &#N; are decoded only when the
// user-interface language is Japanese or Chinese (Taiwan); the entity table's
// own are decoded always.
void MailHtmlToText(MailHtmlSink* sink, const char* bytes, size_t count);

// One conversion with a sink and tokenizer of its own.
Bstrlib::BString MailHtmlText(const char* utf8, size_t count);

}  // namespace Veltra::Services::Messaging
