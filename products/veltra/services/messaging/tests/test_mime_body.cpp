#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/utf.h"
#include "support/Fixtures.h"
#include "veltra/services/messaging/MimeBody.h"
#include "veltra/testing/RecordingLog.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Messaging::kMimeNestingLimit;
using Veltra::Services::Messaging::MimeBodySink;

std::string Fixture(const std::string& name) {
    return messaging_test::ReadFixture("mime/" + name);
}

struct Parsed {
    std::string body;  // UTF-8
    std::string to;
    std::string type;
    std::string bytes;
};

Parsed Parse(const std::string& source) {
    BString body;
    BString to(u"from the store");
    MimeBodySink sink(&to, &body);
    sink.Parse(reinterpret_cast<const BYTE*>(source.data()), static_cast<ULONG>(source.size()));
    return {body.ToUtf8(), to.ToUtf8(), sink.ChosenType(), sink.ChosenBytes()};
}

// The same, the source handed over `block` bytes at a time.
Parsed ParseInBlocks(const std::string& source, size_t block) {
    BString body;
    BString to(u"from the store");
    MimeBodySink sink(&to, &body);
    sink.Reserve(source.size());
    for (size_t at = 0; at < source.size(); at += block)
        sink.Write(reinterpret_cast<const BYTE*>(source.data() + at),
                   static_cast<ULONG>(std::min(block, source.size() - at)));
    sink.End();
    return {body.ToUtf8(), to.ToUtf8(), sink.ChosenType(), sink.ChosenBytes()};
}

const char* const kKept = "from the store";

const struct MimeCase {
    const char* file;
    std::string body;
    std::string to;
    // Read as the reference library reads it; the others are not well-formed
    // or hold soft breaks with blanks (trailing blanks are padding that a
    // decoder deletes first, so "=" before them still ends the line).
    bool asReference = true;
} kMimeCases[] = {
    {"alternative_plain_first.eml", "plain part", "bob@example.com"},
    {"alternative_html_first.eml", "html part", "bob@example.com"},
    {"nested_related_mixed.eml", "nested text", kKept},
    // Type, encoding and parameter names in any case.
    {"capitals.eml", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", kKept},
    {"quoted_printable.eml", "a=b=c softbreak\r\n", kKept},
    {"quoted_printable_lf.eml", "barelf\n", kKept},
    {"quoted_printable_padded.eml", "spacedbreak and barelf\r\n", kKept, false},
    {"base64_lines.eml", "Hello, world!", kKept},
    {"base64_tail_two.eml", "Hello A", kKept, false},
    {"base64_tail_three.eml", "Hello AB", kKept, false},
    // The continuation joins its line without the blank.
    {"folded_header.eml", "\xd0\x96\xd0\xb6\r\n", "Carl<carl@example.com>"},
    // An empty value is empty, not the value of the field before.
    {"empty_value.eml", "text\r\n", ""},
    {"three_dashes.eml", "first\r\n---XB1\r\nstill first", kKept},
    {"epilogue.eml", "", kKept},
    {"headerless_part.eml", "headerless text", kKept},
    {"to_display_name.eml", "text\r\n", "\"Carl Smith\" <carl@example.com>"},
    {"no_content_type.eml", "Just plain text.\r\nSecond line.\r\n", kKept},
    // A delimiter is a whole line: "--n1" with nothing after it but blanks.
    {"boundary_in_text.eml", "see x--n1 here\r\n--n10\r\n--n1 x\r\nend", kKept},
    {"loose_values.eml", "loose", kKept},
    {"no_subtype.eml", "no subtype\r\n", kKept, false},
    {"charset_iso2022jp.eml", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\r\n", kKept},
    {"charset_shift_jis.eml", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", kKept},
    {"charset_utf8.eml", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac", kKept},
};

TEST(MimeBody, FixturesGiveTheirTextAndReceiver) {
    for (const MimeCase& c : kMimeCases) {
        const Parsed parsed = Parse(Fixture(c.file));
        EXPECT_EQ(parsed.body, c.body) << c.file;
        EXPECT_EQ(parsed.to, c.to) << c.file;
    }
}

// The first text/plain or text/html part in document order, and its decoded
// bytes, as the reference library reads the same source.
struct Reference {
    std::string type;
    std::string bytes;
};

bool FindText(GMimeObject* object, Reference& found) {
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i)
            if (FindText(g_mime_multipart_get_part(multipart, i), found)) return true;
        return false;
    }
    if (!GMIME_IS_PART(object)) return false;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool plain = g_mime_content_type_is_type(type, "text", "plain");
    if (!plain && !g_mime_content_type_is_type(type, "text", "html")) return false;
    found.type = plain ? "text/plain" : "text/html";
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (content) {
        GMimeStream* out = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(content, out);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        found.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_object_unref(out);
    }
    return true;
}

Reference ReferenceText(const std::string& source) {
    g_mime_init();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(source.data(), source.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    Reference found;
    if (message) {
        FindText(g_mime_message_get_mime_part(message), found);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return found;
}

TEST(MimeBody, ChoosesAndDecodesTheSamePartAsTheReferenceLibrary) {
    for (const MimeCase& c : kMimeCases) {
        if (!c.asReference) continue;
        const std::string source = Fixture(c.file);
        const Parsed parsed = Parse(source);
        const Reference reference = ReferenceText(source);
        EXPECT_EQ(parsed.type, reference.type) << c.file;
        EXPECT_EQ(parsed.bytes, reference.bytes) << c.file;
    }
}

// A text part inside `levels` nested multipart bodies.
std::string Nested(int levels) {
    std::string source;
    for (int i = 0; i < levels; ++i)
        source += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
                  std::to_string(i) + "\r\n";
    source += "Content-Type: text/plain\r\n\r\ndeep";
    for (int i = levels; i-- > 0;) source += "\r\n--b" + std::to_string(i) + "--";
    return source;
}

TEST(MimeBody, MultipartBodiesNestOnlyToTheLimit) {
    EXPECT_EQ(Parse(Nested(1)).body, "deep");
    EXPECT_EQ(Parse(Nested(kMimeNestingLimit - 1)).body, "deep");
    EXPECT_EQ(Parse(Nested(kMimeNestingLimit)).body, "deep");
    // Below the limit a multipart part is a leaf: not text, so nothing shows.
    EXPECT_EQ(Parse(Nested(kMimeNestingLimit + 1)).body, "");
    EXPECT_EQ(Parse(Nested(1000)).body, "");
}

TEST(MimeBody, BrokenSourcesGiveWhatTheyHoldAndNoMore) {
    const struct {
        std::string source;
        std::string body;
    } cases[] = {
        {"Content-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29y!!\r\nbG", "Hello worl"},
        {"Content-Transfer-Encoding: base64\r\n\r\nS", ""},
        {"Content-Transfer-Encoding: quoted-printable\r\n\r\nabc=4", "abc"},
        {"Content-Transfer-Encoding: quoted-printable\r\n\r\nabc=", "abc"},
        {"Content-Transfer-Encoding: quoted-printable\r\n\r\na=4x=\rb==3D", "a=4x=\rb=="},
        {"Content-Type: multipart/mixed; boundary=never\r\n\r\n--nev\r\ntext", ""},
        {"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nno end", "no end"},
        {"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nlast\r\n--b--", "last"},
        {"Content-Type: multipart/mixed\r\n\r\n--\r\n\r\nno boundary", ""},
        {"To: x\r\n", ""},
        {":\r\n\r\nbody", "\r\nbody"},
        {"\r\nno headers", "no headers"},
        {"garbage line\r\n\r\ntext", "text"},
        {"Content-Type: text/plain\r\n\r\n" + std::string("ab\0cd", 5), "ab"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.source).body, c.body) << c.source;
}

// Block edges fall inside header lines, delimiters, "=XX" escapes, base64
// quads and CR LF pairs; none of them changes what a source gives.
TEST(MimeBody, ASourceInBlocksGivesWhatItGivesWhole) {
    std::vector<std::string> sources = {
        Nested(3),
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: "
        "quoted-printable\r\n\r\nGr=C3=BC=\r\n=C3=9Fe\r\n--b--\r\n",
    };
    for (const MimeCase& c : kMimeCases) sources.push_back(Fixture(c.file));
    for (const std::string& source : sources) {
        const Parsed whole = Parse(source);
        for (size_t block : {1, 2, 3, 5, 8}) {
            const Parsed parsed = ParseInBlocks(source, block);
            EXPECT_EQ(parsed.body, whole.body) << block << ": " << source;
            EXPECT_EQ(parsed.to, whole.to) << block << ": " << source;
            EXPECT_EQ(parsed.type, whole.type) << block << ": " << source;
            EXPECT_EQ(parsed.bytes, whole.bytes) << block << ": " << source;
        }
    }
}

TEST(MimeBody, OnlyTheRequestedOutputsAreWritten) {
    const std::string source = Fixture("alternative_plain_first.eml");
    BString to;
    MimeBodySink receiverOnly(&to, nullptr);
    receiverOnly.Parse(reinterpret_cast<const BYTE*>(source.data()), static_cast<ULONG>(source.size()));
    EXPECT_EQ(to, u"bob@example.com");
    EXPECT_EQ(receiverOnly.ChosenBytes(), "");

    BString body;
    MimeBodySink bodyOnly(nullptr, &body);
    bodyOnly.Parse(reinterpret_cast<const BYTE*>(source.data()), static_cast<ULONG>(source.size()));
    EXPECT_EQ(body, u"plain part");
    // A sink reads one source.
    bodyOnly.Parse(reinterpret_cast<const BYTE*>("x"), 1);
    EXPECT_EQ(body, u"plain part");
}

// A sink that keeps only the receiver is done at the first byte after the
// message's own headers, with the receiver the whole source gives; a source
// that ends in its headers never makes it done. A sink that keeps the body
// is never done.
TEST(MimeBody, AReceiverOnlySinkIsDoneOnceTheMessagesHeadersEnd) {
    std::vector<std::string> sources = {"To: a\r\n\r\n", "To: a\r\nSubject: s\r\n", "To: a\n\nb", "\r\nbody",
                                        "To: a\r\n\r\nb"};
    for (const MimeCase& c : kMimeCases) sources.push_back(Fixture(c.file));
    for (const std::string& source : sources) {
        BString to(u"from the store");
        MimeBodySink sink(&to, nullptr);
        size_t written = 0;
        while (written < source.size() && !sink.Done())
            sink.Write(reinterpret_cast<const BYTE*>(source.data() + written++), 1);
        const bool done = sink.Done();
        sink.End();
        EXPECT_EQ(to.ToUtf8(), Parse(source).to) << source;
        // Where the first empty line ends.
        const size_t crlf = source.find("\r\n\r\n");
        const size_t lf = source.find("\n\n");
        size_t bodyStart = crlf == std::string::npos ? source.size() : crlf + 4;
        if (lf != std::string::npos) bodyStart = std::min(bodyStart, lf + 2);
        if (source.rfind("\r\n", 0) == 0) {
            EXPECT_EQ(written, 3u) << source;  // an empty line first: no headers
        } else if (bodyStart >= source.size()) {
            EXPECT_FALSE(done) << source;
        } else {
            EXPECT_TRUE(done) << source;
            EXPECT_EQ(written, bodyStart + 1) << source;
        }

        BString body;
        MimeBodySink both(&to, &body);
        both.Parse(reinterpret_cast<const BYTE*>(source.data()), static_cast<ULONG>(source.size()));
        EXPECT_FALSE(both.Done());
    }
}

// The chosen part's character set is traced at the detail level, and nothing
// goes to the debug output.
TEST(MimeBody, TheChosenCharsetGoesToTheLogOnly) {
    const std::string source = Fixture("charset_utf8.eml");
    veltra::testing::RecordingLog log(u"Messaging");
    platform::DebugCapture capture;
    BString body;
    MimeBodySink sink(nullptr, &body, log.Log());
    sink.Parse(reinterpret_cast<const BYTE*>(source.data()), static_cast<ULONG>(source.size()));
    EXPECT_EQ(log.lines, std::vector<std::string>{"0 Body charset: utf-8"});
    EXPECT_EQ(capture.Text(), "");
}

}  // namespace
