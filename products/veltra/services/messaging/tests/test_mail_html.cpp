/*
 * Checks the HTML tokenizer of mail messages and the conversion to plain text built on it.
 * Conversion tests pass HTML through Text and compare UTF-8; tokenizer tests go through Tokens,
 * which feeds the input in pieces and writes each callback down as a line. The user interface
 * language is shared state that outlives a test, so each test that converts sets it first. The
 * last test wires sink and tokenizer by hand to reach the buffer limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/RegistryKey.h"
#include "platform/locale.h"
#include "support/Fixtures.h"
#include "veltra/services/messaging/HtmlTokenizer.h"
#include "veltra/services/messaging/MailHtml.h"

namespace {

using Veltra::Services::Messaging::HtmlAttribute;
using Veltra::Services::Messaging::HtmlSpan;
using Veltra::Services::Messaging::HtmlTokenizer;
using Veltra::Services::Messaging::MailHtmlSink;
using Veltra::Services::Messaging::MailHtmlText;

// The language decides whether decimal references are decoded: &#65; becomes A under kJapanese and
// kTaiwanese but stays as written under kEnglish and 0x0804.
constexpr LANGID kEnglish = 0x0409;
constexpr LANGID kJapanese = 0x0411;
constexpr LANGID kTaiwanese = 0x0404;

// Writes the language to the registry and checks that the system call reports it. Nothing restores
// the old value. A failed ASSERT leaves only this function, so the calling test runs on with the
// failure recorded.
void SetLanguage(LANGID language) {
    RegistryKey key(HKEY_CURRENT_USER, platform::kUILanguageKey);
    ASSERT_TRUE(key.WriteDWORD(platform::kUILanguageValue, language));
    ASSERT_EQ(GetUserDefaultUILanguage(), language);
}

std::string Fixture(const std::string& name) {
    return messaging_test::ReadFixture("html/" + name);
}

std::string Text(const std::string& html) {
    return MailHtmlText(html.data(), html.size()).ToUtf8();
}

TEST(MailHtml, FixturesAsTextInTheUserInterfaceLanguage) {
    const struct {
        const char* file;
        LANGID language;
        std::string text;
    } cases[] = {
        {"head_title.html", kEnglish, "Hello\nWorld"},
        {"outside_body.html", kEnglish, "inside after"},
        {"no_body.html", kEnglish, "shown text"},
        // What a later BODY removes leaves the white space after it as if it
        // had never been there.
        {"outside_body_space_after.html", kEnglish, "x y"},
        {"outside_body_space_before.html", kEnglish, "x y"},
        {"outside_body_line_breaks.html", kEnglish, "x\ny"},
        {"unclosed_head.html", kEnglish, "visible"},
        {"style_script.html", kEnglish, "abx=1c"},
        {"div.html", kEnglish, "ab\nc"},
        {"table.html", kEnglish, "1 2 \nx"},
        {"white_space.html", kEnglish, "a b \nc"},
        // Each reference is replaced once, after white space is collapsed.
        {"entities.html", kEnglish, "a  b &lt; &#65; <> \xc2\xa9\xe2\x82\xac\xc5\xb8I-\xe2\x84\xa2"},
        {"entities.html", kJapanese, "a  b &lt; &#65; <> \xc2\xa9\xe2\x82\xac\xc5\xb8I-\xe2\x84\xa2"},
        {"decimal_references.html", kEnglish, "&#65; \xd0\xbc&#128512;&#0;!"},
        {"decimal_references.html", kJapanese, "A \xd0\xbc\xf0\x9f\x98\x80!"},
        {"decimal_references.html", kTaiwanese, "A \xd0\xbc\xf0\x9f\x98\x80!"},
        {"decimal_references.html", 0x0804, "&#65; \xd0\xbc&#128512;&#0;!"},
        {"div_end_with_junk.html", kEnglish, "ab\nc"},
        {"declarations.html", kEnglish, "<?xml version=\"1.0\"?>x"},
        {"quoted_gt.html", kEnglish, "y\">link"},
        {"br_in_head.html", kEnglish, "a\nb"},
        {"comments.html", kEnglish, "abcd"},
        {"unterminated.html", kEnglish, "text"},
    };
    for (const auto& c : cases) {
        // Set anew for each row, because the same fixture appears under several languages with
        // different results.
        SetLanguage(c.language);
        EXPECT_EQ(Text(Fixture(c.file)), c.text) << c.file << " in " << std::hex << c.language;
    }
}

// A reference that is not decoded stays exactly as written. 55357 is 0xD83D, half of a surrogate
// pair, and 1114112 is 0x110000, one past the last code point, so neither is a character. Leading
// zeros do no harm. The & that comes from &amp; starts no new reference.
TEST(MailHtml, DecimalReferencesAreDecodedOnlyWhenWhole) {
    SetLanguage(kJapanese);
    const struct {
        std::string html;
        std::string text;
    } cases[] = {
        {"&#65 and more;", "&#65 and more;"},
        {"&#6x5;&#;&#-1;", "&#6x5;&#;&#-1;"},
        {"&#55357;&#1114112;&#0065;", "&#55357;&#1114112;A"},
        {"&amp;#65;", "&#65;"},
        {"&;&&amp", "&;&&amp"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.html), c.text) << c.html;
    std::string many;
    // One reference more than a conversion decodes: the first 250 become B and the 251st stays as
    // text.
    for (int i = 0; i < 251; ++i) many += "&#66;";
    EXPECT_EQ(Text(many), std::string(250, 'B') + "&#66;");
}

// Records what the tokenizer reports, one line an event; text that comes in
// pieces is joined.
struct Recorder {
    // Every event ends with a line break; Data relies on this to find the last one and add to it.
    std::string events;
    static void Data(void* user, HtmlSpan text) {
        std::string& out = static_cast<Recorder*>(user)->events;
        // Starting two from the end steps over the break that closes the last event. With "start
        // P\ntext u\n", 15 characters, the search from 13 finds the break at 7, so the last event
        // starts at 8 and more text goes in at 14.
        const size_t line = out.rfind('\n', out.size() - (out.empty() ? 0 : 2));
        const bool joins = out.compare(line == std::string::npos ? 0 : line + 1, 5, "text ") == 0;
        if (joins)
            out.insert(out.size() - 1, text.data, text.size);
        else
            out += "text " + std::string(text.data, text.size) + "\n";
    }
    static void Start(void* user, HtmlSpan name, const HtmlAttribute* attributes, size_t count) {
        std::string& out = static_cast<Recorder*>(user)->events;
        out += "start " + std::string(name.data, name.size);
        for (size_t i = 0; i < count; ++i) {
            out += " " + std::string(attributes[i].name.data, attributes[i].name.size);
            // Keeps an attribute without a value, written "checked", apart from one with an empty
            // value, written "class=[]".
            if (!attributes[i].noValue)
                out += "=[" + std::string(attributes[i].value.data, attributes[i].value.size) + "]";
        }
        out += "\n";
    }
    static void End(void* user, HtmlSpan name) {
        static_cast<Recorder*>(user)->events += "end " + std::string(name.data, name.size) + "\n";
    }
    static void Comment(void* user, HtmlSpan text) {
        static_cast<Recorder*>(user)->events += "comment " + std::string(text.data, text.size) + "\n";
    }
};

// The piece must not be zero, or the loop would never advance.
std::string Tokens(const std::string& html, size_t piece) {
    Recorder recorder;
    HtmlTokenizer* tokenizer = HtmlTokenizer::Create();
    // The callbacks get this pointer back as their user argument, so the recorder has to live as
    // long as the tokenizer reports.
    tokenizer->userData = &recorder;
    tokenizer->onData = Recorder::Data;
    tokenizer->onStartTag = Recorder::Start;
    tokenizer->onEndTag = Recorder::End;
    tokenizer->onComment = Recorder::Comment;
    for (size_t at = 0; at < html.size(); at += piece) {
        // The last piece may be shorter: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
        tokenizer->Feed(html.data() + at, std::min(piece, html.size() - at));
        tokenizer->Flush();
    }
    tokenizer->Destroy();
    return recorder.events;
}

TEST(HtmlTokenizer, ReportsTagsAttributesAndCommentsWhateverTheFeeding) {
    // The odd parts: "=bad" has no name and gives no attribute, "< b>" is text because of the
    // blank, "</>" is an end tag with an empty name, the doctype gives no event, and an end tag's
    // junk stays in its name.
    const std::string html =
        "<a href=\"x y\" id=z checked data-v = 'q' =bad>t</a ><!-- c -->< b></>"
        "<p class=>u<!doctype x></P junk>";
    // Tag names are upper-cased, attribute names keep their case.
    const std::string expected =
        "start A href=[x y] id=[z] checked data-v=[q]\n"
        "text t\n"
        "end A\n"
        "comment  c \n"
        "text < b>\n"
        "end \n"
        "start P class=[]\n"
        "text u\n"
        "end P JUNK\n";
    // The whole input at once, then cuts inside names, values and comment marks. One expected
    // string serves all three because Data joins split text.
    for (size_t piece : {html.size(), size_t{1}, size_t{3}})
        EXPECT_EQ(Tokens(html, piece), expected) << piece;
}

TEST(HtmlTokenizer, SplitSequencesLongRunsAndBadBytesStayInBounds) {
    SetLanguage(kEnglish);
    // A sequence split where the buffer fills: data comes in 4096-byte pieces.
    std::string split(HtmlTokenizer::kBufferStep - 1, 'x');
    // The run of x leaves one byte free in the first piece, so \xc3 ends it and \xa9 opens the
    // next.
    split += "\xc3\xa9 \xf0\x9f\x98\x80";
    EXPECT_EQ(Text(split), std::string(HtmlTokenizer::kBufferStep - 1, 'x') + "\xc3\xa9 \xf0\x9f\x98\x80");
    // Bad bytes become U+FFFD, also a sequence a tag cuts short.
    EXPECT_EQ(Text("a\xff\xc3<b>\xa9z\xe2\x82"),
              "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd");
    // Ten megabytes without "<".
    const std::string run(10 << 20, 'r');
    EXPECT_EQ(Text(run).size(), run.size());
    // Unfinished tags and comments at the end are dropped.
    EXPECT_EQ(Text("t<!-- " + std::string(100000, '-')), "t");
    // The value spans some 24 buffer steps and never closes, yet the text before the tag survives.
    EXPECT_EQ(Text("t<a title='" + std::string(100000, 'v')), "t");
    EXPECT_EQ(Text("t</div"), "t");
    EXPECT_EQ(Text("t<"), "t");
    EXPECT_EQ(Text("t<!-"), "t");
}

TEST(HtmlTokenizer, ABufferThatCannotGrowStopsTheConversionWithTheTextSoFar) {
    SetLanguage(kEnglish);
    Bstrlib::BString text;
    HtmlTokenizer* tokenizer = HtmlTokenizer::Create();
    // Two steps are 8192 bytes. The title alone is three steps long, so the tag needs a growth to
    // 12288, the number in the expected message.
    tokenizer->SetBufferLimit(2 * HtmlTokenizer::kBufferStep);
    MailHtmlSink sink(&text, tokenizer);
    tokenizer->userData = &sink;
    tokenizer->onData = Veltra::Services::Messaging::MailHtmlData;
    tokenizer->onStartTag = Veltra::Services::Messaging::MailHtmlStartTag;
    tokenizer->onEndTag = Veltra::Services::Messaging::MailHtmlEndTag;
    const std::string html =
        "kept &amp; <a title=\"" + std::string(3 * HtmlTokenizer::kBufferStep, 'v') + "\">lost</a>";
    // Has to start before the conversion, which writes the message.
    testing::internal::CaptureStderr();
    Veltra::Services::Messaging::MailHtmlToText(&sink, html.data(), html.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BAD! Can't allocate 12288 bytes in ekhtml_buffer_grow\n");
    // The reference in the kept text is decoded, while the blank before the tag that failed is not
    // in the result.
    EXPECT_EQ(text, u"kept &");
    EXPECT_TRUE(tokenizer->Failed());
    // The failure lasts: even four bytes that would fit are refused afterwards.
    EXPECT_FALSE(tokenizer->Feed("more", 4));
}

}  // namespace
