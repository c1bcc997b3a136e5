/*
 * Turns the HTML of a mail into plain text. HtmlTokenizer reports text, start tags and end tags to
 * three callbacks, which share a MailHtmlSink: its stack of open elements decides whether text is
 * shown, and its buffers gather that text with blanks collapsed. Line breaks come from BR and from
 * the ends of blocks such as P and TR. After the input has been fed, MailHtmlToText replaces the
 * character references, trims the ends and writes the caller's string. MailHtmlText sets up
 * tokenizer, sink and callbacks for one such run.
 */
#include "veltra/services/messaging/MailHtml.h"

#include <string_view>
#include <unordered_map>

#include "platform/locale.h"
#include "platform/utf.h"

namespace Veltra::Services::Messaging {

namespace {

// Under these two user interface languages MailHtmlToText has decimal references decoded that the
// table below lacks.
constexpr LANGID kJapanese = 0x0411;
constexpr LANGID kChineseTaiwan = 0x0404;
// Decimal references that the language decodes, at most this many a mail.
constexpr int kMaxDecimalReferences = 250;

// Names are matched with case, since "Aacute" and "aacute" are different letters. The text is one
// UTF-16 unit, so a character above 0xFFFF cannot stand in the table.
struct Reference {
    const char16_t* name;  // between "&" and ";"
    char16_t text;
};

// The references every mail has replaced, each by one character; the
// spaces of every width become a plain space.
constexpr Reference kReferences[] = {
    {u"#32", u' '},      {u"#43", u'+'},     {u"#153", 0x2122},   {u"#160", u' '},     {u"#163", 0xA3},
    {u"#164", 0xA4},     {u"#165", 0xA5},    {u"#169", 0xA9},     {u"#174", 0xAE},     {u"#176", 0xB0},
    {u"#177", 0xB1},     {u"#1084", 0x43C},  {u"Aacute", 0xC1},   {u"aacute", 0xE1},   {u"acirc", 0xE2},
    {u"Acirc", 0xC2},    {u"acute", 0xB4},   {u"AElig", 0xC6},    {u"aelig", 0xE6},    {u"agrave", 0xE0},
    {u"Agrave", 0xC0},   {u"amp", u'&'},     {u"aring", 0xE5},    {u"Aring", 0xC5},    {u"atilde", 0xE3},
    {u"Atilde", 0xC3},   {u"Auml", 0xC4},    {u"auml", 0xE4},     {u"bdquo", 0x201E},  {u"brvbar", 0xA6},
    {u"bull", 0x2022},   {u"ccedil", 0xE7},  {u"Ccedil", 0xC7},   {u"cedil", 0xB8},    {u"cent", 0xA2},
    {u"circ", 0x2C6},    {u"copy", 0xA9},    {u"curren", 0xA4},   {u"dagger", 0x2020}, {u"Dagger", 0x2021},
    {u"deg", 0xB0},      {u"divide", 0xF7},  {u"eacute", 0xE9},   {u"Eacute", 0xC9},   {u"Ecirc", 0xCA},
    {u"ecirc", 0xEA},    {u"Egrave", 0xC8},  {u"egrave", 0xE8},   {u"emsp", u' '},     {u"ensp", u' '},
    {u"ETH", 0xD0},      {u"eth", 0xF0},     {u"euml", 0xEB},     {u"Euml", 0xCB},     {u"euro", 0x20AC},
    {u"fnof", 0x192},    {u"frac12", 0xBD},  {u"frac14", 0xBC},   {u"frac34", 0xBE},   {u"gt", u'>'},
    {u"hellip", 0x2026}, {u"Iacute", 0xCD},  {u"iacute", 0xED},   {u"Icirc", 0xCE},    {u"icirc", 0xEE},
    {u"iexcl", 0xA1},    {u"igrave", 0xEC},  {u"Igrave", 0xCC},   {u"image", u'I'},    {u"iquest", 0xBF},
    {u"iuml", 0xEF},     {u"Iuml", 0xCF},    {u"laquo", 0xAB},    {u"ldquo", 0x201C},  {u"lsaquo", 0x2039},
    {u"lsquo", 0x2018},  {u"lt", u'<'},      {u"macr", 0xAF},     {u"mdash", 0x2014},  {u"micro", 0xB5},
    {u"middot", 0xB7},   {u"minus", u'-'},   {u"nbsp", u' '},     {u"ndash", 0x2013},  {u"not", 0xAC},
    {u"Ntilde", 0xD1},   {u"ntilde", 0xF1},  {u"Oacute", 0xD3},   {u"oacute", 0xF3},   {u"Ocirc", 0xD4},
    {u"ocirc", 0xF4},    {u"OElig", 0x152},  {u"oelig", 0x153},   {u"Ograve", 0xD2},   {u"ograve", 0xF2},
    {u"ordf", 0xAA},     {u"ordm", 0xBA},    {u"Oslash", 0xD8},   {u"oslash", 0xF8},   {u"otilde", 0xF5},
    {u"Otilde", 0xD5},   {u"Ouml", 0xD6},    {u"ouml", 0xF6},     {u"para", 0xB6},     {u"permil", 0x2030},
    {u"plusmn", 0xB1},   {u"pound", 0xA3},   {u"quot", u'"'},     {u"raquo", 0xBB},    {u"rdquo", 0x201D},
    {u"real", u'R'},     {u"reg", 0xAE},     {u"rsaquo", 0x203A}, {u"rsquo", 0x2019},  {u"sbquo", 0x201A},
    {u"scaron", 0x161},  {u"Scaron", 0x160}, {u"sect", 0xA7},     {u"shy", 0xAD},      {u"sup1", 0xB9},
    {u"sup2", 0xB2},     {u"sup3", 0xB3},    {u"szlig", 0xDF},    {u"thinsp", u' '},   {u"thorn", 0xFE},
    {u"THORN", 0xDE},    {u"tilde", 0x2DC},  {u"times", 0xD7},    {u"trade", 0x2122},  {u"uacute", 0xFA},
    {u"Uacute", 0xDA},   {u"ucirc", 0xFB},   {u"Ucirc", 0xDB},    {u"ugrave", 0xF9},   {u"Ugrave", 0xD9},
    {u"uml", 0xA8},      {u"uuml", 0xFC},    {u"Uuml", 0xDC},     {u"yacute", 0xFD},   {u"Yacute", 0xDD},
    {u"yen", 0xA5},      {u"yuml", 0xFF},    {u"Yuml", 0x178},
};
// A row added or removed must change this number too.
static_assert(std::size(kReferences) == 143);
// "&" and ";" around the longest name ("#1084", "frac12") or a decimal
// reference of up to seven digits.
constexpr size_t kLongestReference = 10;

// Built on the first call and kept until the process ends. The keys are views of string literals,
// which live as long.
const std::unordered_map<std::u16string_view, char16_t>& ReferenceTable() {
    static const auto* table = [] {
        auto* map = new std::unordered_map<std::u16string_view, char16_t>();
        for (const Reference& reference : kReferences) map->emplace(reference.name, reference.text);
        return map;
    }();
    return *table;
}

// The tokenizer passes its userData back untyped, so that pointer must be a MailHtmlSink.
MailHtmlSink& Sink(void* user) {
    return *static_cast<MailHtmlSink*>(user);
}

// Changes a to z alone, whatever the locale, so that "div" and "Div" both compare equal to "DIV".
std::string UpperName(HtmlSpan name) {
    std::string upper(name.data, name.size);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Adds no second break after a break, so nested blocks that end together leave no blank lines.
void BreakLine(std::u16string& out) {
    if (out.empty() || (out.back() != u'\n' && out.back() != u'\r')) out += u'\n';
}

// Runs of spaces and line breaks become one space, and none right after a
// line break.
void AppendCollapsed(std::u16string& out, std::u16string_view text) {
    // The state is taken from the end of out, so a run cut in two by separate calls still
    // collapses: "a " followed by " b" gives "a b".
    bool afterBreak = !out.empty() && (out.back() == u'\n' || out.back() == u'\r');
    bool afterSpace = !out.empty() && out.back() == u' ';
    for (char16_t unit : text) {
        if (unit == u'\n' || unit == u'\r' || unit == u' ') {
            // The flags below record the unit read, not the one written, and either of them holds
            // back the next blank. In "a\n \nb" the first break writes a space and the next two
            // units write nothing, which gives "a b". A tab is not treated as a blank.
            if (!afterBreak && !afterSpace) out += u' ';
            afterBreak = unit != u' ';
            afterSpace = unit == u' ';
        } else {
            out += unit;
            afterBreak = afterSpace = false;
        }
    }
}

// True while text found directly in HTML has been shown and no BODY has come. Two buffers then
// grow side by side: text with that outside text, and textWithoutOutside without it.
bool KeepsTextWithoutOutside(const MailHtmlSink& sink) {
    return sink.outsideBody && !sink.sawBody;
}

void LineBreak(MailHtmlSink& sink) {
    if (!sink.output) return;
    BreakLine(sink.text);
    if (KeepsTextWithoutOutside(sink)) BreakLine(sink.textWithoutOutside);
}

void CollapsingAppend(MailHtmlSink& sink, std::u16string_view text) {
    if (!sink.output) return;
    AppendCollapsed(sink.text, text);
    if (KeepsTextWithoutOutside(sink)) AppendCollapsed(sink.textWithoutOutside, text);
}

// Text is shown at top level or in a showing element. Text directly in HTML before a BODY is shown
// provisionally: "<html>Hi" gives "Hi", but in "<html>Hi<body>Bye" the BODY takes it back and
// "Bye" remains. Other text, such as that in HEAD or STYLE, is dropped.
void Show(MailHtmlSink& sink, std::u16string_view text) {
    if (!sink.output || text.empty()) return;
    if (sink.stack.empty() || sink.stack.back().shows) {
        CollapsingAppend(sink, text);
    } else if (sink.stack.back().name == "HTML" && !sink.stack.back().hidden && !sink.sawBody) {
        // The copy is taken before the first outside text is added, so it holds exactly what came
        // before.
        if (!sink.outsideBody) {
            sink.textWithoutOutside = sink.text;
            sink.outsideBody = true;
        }
        // CollapsingAppend would write the outside text into the copy as well, so the main buffer
        // is appended to directly.
        AppendCollapsed(sink.text, text);
    }
}

// The length of an unfinished UTF-8 sequence at the end of the bytes.
size_t UnfinishedSequence(std::string_view bytes) {
    // The longest sequence has four bytes, so an unfinished one has at most three. For the bytes
    // E2 82 the second step back finds the lead E2 of a sequence of three, and the answer is 2;
    // with E2 82 AC the third step finds it complete, and the answer is 0.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        // Bytes that cannot begin a valid sequence, such as C0 or F5, get length 0 and are not
        // held back.
        const size_t length = c >= 0xC2 && c < 0xE0   ? 2
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xF0 && c < 0xF5 ? 4
                                                      : 0;
        return length > back ? back : 0;
    }
    return 0;
}

// A tag ends the text before it: a sequence left unfinished there is shown
// as the bad bytes it is.
void EndText(MailHtmlSink& sink) {
    if (sink.partialSequence.empty()) return;
    Show(sink, platform::Utf8ToUtf16(sink.partialSequence));
    sink.partialSequence.clear();
}

// Makes one pass and does not look again at what it has written, so "&amp;lt;" becomes "&lt;" and
// not "<". References it cannot replace stay as they are.
void ReplaceReferences(std::u16string& text, bool decimals) {
    const auto& table = ReferenceTable();
    std::u16string out;
    out.reserve(text.size());
    int decoded = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'&') {
            out += text[i];
            continue;
        }
        const size_t semicolon = text.find(u';', i + 1);
        // The limit keeps a stray "&" from being paired with a semicolon far behind it.
        if (semicolon == std::u16string::npos || semicolon - i > kLongestReference) {
            out += text[i];
            continue;
        }
        const std::u16string_view name = std::u16string_view(text).substr(i + 1, semicolon - i - 1);
        const auto found = table.find(name);
        if (found != table.end()) {
            out += found->second;
            // The loop's own increment then steps past the semicolon.
            i = semicolon;
            continue;
        }
        // The table has been tried first, so "&#160;" becomes a plain space and does not count
        // towards the limit. Hexadecimal forms such as "&#x41;" fail the digit test and stay as
        // text.
        if (decimals && decoded < kMaxDecimalReferences && name.size() >= 2 && name[0] == u'#') {
            // The length limit leaves room for at most eight digits, so the value stays below
            // 100000000 and cannot wrap.
            char32_t value = 0;
            bool digits = true;
            for (char16_t unit : name.substr(1)) {
                if (unit < u'0' || unit > u'9') digits = false;
                if (digits) value = value * 10 + (unit - u'0');
            }
            // Surrogates and values above 0x10FFFF are not characters and stay as text. "&#0;"
            // vanishes, while "&#128512;" becomes the two units D83D DE00.
            if (digits && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                if (value != 0) platform::AppendUtf16(out, value);
                ++decoded;
                i = semicolon;
                continue;
            }
        }
        // Only the "&" is copied, and the scan goes on right behind it. In "a & b &lt; c" the
        // first "&" reaches the semicolon with an unknown name, yet "&lt;" is still found and
        // replaced.
        out += text[i];
    }
    text.swap(out);
}

}  // namespace

MailHtmlSink::MailHtmlSink(Bstrlib::BString* output, HtmlTokenizer* tokenizer)
    : output(output), tokenizer(tokenizer) {}

// The sink owns the tokenizer, so whoever made it must not destroy it as well.
MailHtmlSink::~MailHtmlSink() {
    if (tokenizer) tokenizer->Destroy();
}

// The tokenizer may cut text inside a character. The unfinished bytes wait in partialSequence and
// are put before the next piece: E2 82 followed by AC is converted once, as one euro sign.
void MailHtmlData(void* user, HtmlSpan text) {
    MailHtmlSink& sink = Sink(user);
    std::string_view bytes(text.data, text.size);
    // Declared out here because bytes may point into it until the end of the function.
    std::string joined;
    if (!sink.partialSequence.empty()) {
        joined = std::move(sink.partialSequence);
        joined.append(text.data, text.size);
        bytes = joined;
    }
    const size_t unfinished = UnfinishedSequence(bytes);
    sink.partialSequence.assign(bytes.substr(bytes.size() - unfinished));
    bytes.remove_suffix(unfinished);
    Show(sink, platform::Utf8ToUtf16(bytes));
}

void MailHtmlStartTag(void* user, HtmlSpan tagName, const HtmlAttribute*, size_t) {
    MailHtmlSink& sink = Sink(user);
    // Held bytes belong to the element open so far, so they are shown before the stack changes.
    EndText(sink);
    const std::string name = UpperName(tagName);
    // BR has no content and no end tag; on the stack it would remain the open element until an
    // outer one closed.
    if (name == "BR") {
        LineBreak(sink);
        return;
    }
    if (name == "BODY") {
        // A BODY ends a HEAD left open, and text outside it goes.
        for (size_t i = sink.stack.size(); i-- > 0;) {
            // BODY would otherwise inherit hidden from the open HEAD, and the whole mail would be
            // dropped. Elements left open inside the HEAD go with it.
            if (sink.stack[i].name == "HEAD") {
                sink.stack.resize(i);
                break;
            }
        }
        // Only the first BODY discards outside text; once sawBody is set, Show no longer accepts
        // text directly in HTML.
        if (!sink.sawBody) {
            if (sink.outsideBody) sink.text = std::move(sink.textWithoutOutside);
            sink.textWithoutOutside.clear();
            sink.outsideBody = false;
            sink.sawBody = true;
        }
    }
    // Hiding is inherited, so a TITLE inside HEAD is hidden without being named here.
    const bool hidden =
        name == "HEAD" || name == "STYLE" || (!sink.stack.empty() && sink.stack.back().hidden);
    // HTML neither shows nor hides, which is the state that Show tests for outside text; its
    // children can still show.
    sink.stack.push_back(MailHtmlElement{name, !hidden && name != "HTML", hidden});
}

void MailHtmlEndTag(void* user, HtmlSpan tagName) {
    MailHtmlSink& sink = Sink(user);
    EndText(sink);
    if (sink.stack.empty()) return;
    const std::string name = UpperName(tagName);
    if (name == "BR") return;
    // Rows end in a break and cells in a space, so a row with the cells a and b reads "a b" and
    // then a new line.
    if (name == "DIV" || name == "P" || name == "TABLE" || name == "TR") LineBreak(sink);
    if (name == "TD" || name == "TH") CollapsingAppend(sink, u" ");
    // The innermost match is closed along with the elements still open inside it, such as an IMG,
    // which has no end tag. An end tag that matches nothing leaves the stack as it is.
    for (size_t i = sink.stack.size(); i-- > 0;) {
        if (sink.stack[i].name == name) {
            sink.stack.resize(i);
            break;
        }
    }
}

void MailHtmlToText(MailHtmlSink* sink, const char* bytes, size_t count) {
    if (!sink || !sink->tokenizer) return;
    // The text is never longer in units than the bytes it comes from.
    if (sink->output) sink->text.reserve(sink->text.size() + count);
    // When the buffer cannot grow the conversion stops with the text so far.
    if (sink->tokenizer->Feed(bytes, count)) sink->tokenizer->Flush();
    // The input may end inside a character, with no tag behind it to bring out the held bytes.
    EndText(*sink);
    if (!sink->output) return;
    const LANGID language = GetUserDefaultUILanguage();
    // References are replaced after the parsing, so "&lt;b&gt;" cannot turn into a tag, and before
    // the trimming, so a "&nbsp;" at either end is cut off as a space.
    ReplaceReferences(sink->text, language == kJapanese || language == kChineseTaiwan);
    const std::u16string_view blanks = u" \t\n\v\f\r";
    // Text made up of blanks alone finds no first character and gives an empty string.
    const size_t first = sink->text.find_first_not_of(blanks);
    const std::u16string_view trimmed =
        first == std::u16string::npos
            ? std::u16string_view()
            : std::u16string_view(sink->text).substr(first, sink->text.find_last_not_of(blanks) - first + 1);
    *sink->output = Bstrlib::BString(trimmed);
}

// Returns an empty string when no tokenizer can be created.
Bstrlib::BString MailHtmlText(const char* utf8, size_t count) {
    Bstrlib::BString text;
    HtmlTokenizer* tokenizer = HtmlTokenizer::Create();
    if (!tokenizer) return text;
    // The sink takes over the tokenizer here and destroys it on return. It is declared after text,
    // so the string it points to outlives it.
    MailHtmlSink sink(&text, tokenizer);
    tokenizer->userData = &sink;
    tokenizer->onData = MailHtmlData;
    tokenizer->onStartTag = MailHtmlStartTag;
    tokenizer->onEndTag = MailHtmlEndTag;
    MailHtmlToText(&sink, utf8, count);
    return text;
}

}  // namespace Veltra::Services::Messaging
