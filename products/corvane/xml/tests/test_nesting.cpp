// The nesting guard the XML readers run before parsing, and the document
// loader refusing a document nested too deeply.
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>
#include <stdexcept>
#include <string>

#include "corvane/XmlDocument.h"
#include "corvane/XmlNesting.h"
#include "xml_files.h"

namespace {

std::u16string Nested(std::size_t depth) {
    std::u16string text;
    for (std::size_t i = 0; i < depth; ++i) text += u"<d>";
    for (std::size_t i = 0; i < depth; ++i) text += u"</d>";
    return text;
}

TEST(XmlNesting, CountsEveryElementAtItsLevel) {
    const struct {
        const char* text;
        std::size_t limit;
        bool within;
    } cases[] = {
        {"<a/>", 1, true},
        {"<a><b/></a>", 1, false},
        {"<a><b/></a>", 2, true},
        {"<a><b></b></a>", 1, false},
        {"<a><b></b></a>", 2, true},
        {"<a></a><a></a><a><b/></a>", 2, true},
        {"<a><!-- <b><c> --></a>", 1, true},
        {"<a><![CDATA[<b><c>]]></a>", 1, true},
        {"<?xml version='1.0'?><!DOCTYPE a [<!ELEMENT a ANY>]><a></a>", 1, true},
        {"<a x='>' y=\"/>\"><b/></a>", 2, true},
        {"<a x=\"/\"><b></b></a>", 1, false},
        {"<a><b", 1, false},  // the parser enters b before it fails
        {"<a><b", 2, true},
        {"", 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(corvane::XmlNestingWithin(c.text, c.limit), c.within) << c.text;
}

TEST(XmlNesting, ReadsTagsAndDeclarationsAsTheParserDoes) {
    // Each text holds an element at level 3 that a scan treating quotes,
    // brackets or markup otherwise than the parser would miss.
    const char* const texts[] = {
        "<e><\"><C/></></>",                          // a quote is a name character
        "<e b\"c='>'><x><C/></x></e>",                // and an attribute name character
        "<!DOCTYPE a \"x><e><x><C/></x></e>",         // a declaration ends at its first '>'
        "<!DOCTYPE a [ '[' ]> ]><e><x><C/></x></e>",  // brackets nest, quoted or not
        "<!-x><e><x><C/></x></e>",                    // an unknown declaration too
        "<e><!DOCTYPEx [>]<x><C/></x></e>",           // not a document type without a blank
        "<e<f><x><C/></x></e<f>",                     // '<' is a name character
        "<e><x>a > b &lt;<C/></x></e>",
        "\xEF\xBB\xBF<e><x><C/></x></e>",
        "<e><x><C",  // the parser descends before it fails
    };
    for (const char* text : texts) {
        EXPECT_FALSE(corvane::XmlNestingWithin(text, 2)) << text;
        EXPECT_TRUE(corvane::XmlNestingWithin(text, 3)) << text;
    }
    // What the parser skips does not count.
    for (const char* text : {"<?><e><x><C/></x></e>?><e/>", "<e><!-- --><!--><a><b>--></e>",
                             "<e><![CDATA[<x><C/>]]></e>", "<?xml version='1.0'?><e/>"}) {
        EXPECT_TRUE(corvane::XmlNestingWithin(text, 1)) << text;
    }
    // The parser stops at a zero byte, and so does the scan.
    EXPECT_TRUE(corvane::XmlNestingWithin(std::string_view("<e>\0<x><C/>", 11), 1));
}

TEST(XmlNesting, DocumentsNestedTooDeeplyAreRefused) {
    constexpr const char16_t* kPath = u"\\Windows\\deep.xml";
    test::WriteUtf16(kPath, Nested(corvane::kMaxXmlNesting));
    EXPECT_TRUE(corvane::XmlDocument::Create(corvane::URL(kPath)).IsValid());
    test::WriteUtf16(kPath, Nested(corvane::kMaxXmlNesting + 1));
    EXPECT_FALSE(corvane::XmlDocument::Create(corvane::URL(kPath)).IsValid());
    test::WriteUtf16(kPath, Nested(100000));
    EXPECT_FALSE(corvane::XmlDocument::Create(corvane::URL(kPath)).IsValid());
}

TEST(XmlNesting, HostileDocumentsAreRefusedBeforeTheParserDescends) {
    constexpr const char16_t* kPath = u"\\Windows\\hostile.xml";
    std::u16string open;
    for (int i = 0; i < 60000; ++i) open += u"<d>";
    for (const std::u16string& head :
         {std::u16string(u"<e><\"><C/></></>"), std::u16string(u"<!DOCTYPE a \"x>")}) {
        test::WriteUtf16(kPath, head + open);
        EXPECT_FALSE(corvane::XmlDocument::Create(corvane::URL(kPath)).IsValid());
    }
    // A leaf one level past the limit is one level too deep.
    const std::u16string d(u"<d>"), end(u"</d>");
    for (const std::size_t level : {corvane::kMaxXmlNesting, corvane::kMaxXmlNesting + 1}) {
        std::u16string text;
        for (std::size_t i = 1; i < level; ++i) text += d;
        text += u"<a/>";
        for (std::size_t i = 1; i < level; ++i) text += end;
        test::WriteUtf16(kPath, text);
        EXPECT_EQ(corvane::XmlDocument::Create(corvane::URL(kPath)).IsValid(),
                  level == corvane::kMaxXmlNesting);
    }
}

// Large documents parse without the nesting check, on a stack with room for
// every level they could open; small ones parse where they are, and what the
// parse throws reaches the caller either way.
TEST(XmlNesting, ParsesOnAStackDeepEnoughForTheText) {
    const char* const callerFrame = static_cast<const char*>(__builtin_frame_address(0));
    auto onCallerStack = [callerFrame] {
        const char* frame = static_cast<const char*>(__builtin_frame_address(0));
        return frame < callerFrame && callerFrame - frame < (1 << 20);
    };
    auto nested = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += "<d a='1'>";
        for (std::size_t i = 0; i < depth; ++i) text += "</d>";
        return text;
    };
    for (const std::size_t depth : {std::size_t(3), std::size_t(200000)}) {
        std::string text = nested(depth);
        bool parsedInPlace = false;
        std::size_t levels = 0;
        rapidxml::xml_document<char> document;
        EXPECT_TRUE(corvane::ParseXmlOnDeepEnoughStack(text, [&] {
            parsedInPlace = onCallerStack();
            document.parse<rapidxml::parse_no_data_nodes>(text.data());
        }));
        for (auto* node = document.first_node(); node; node = node->first_node()) ++levels;
        EXPECT_EQ(levels, depth);
        EXPECT_EQ(parsedInPlace, depth <= corvane::kMaxXmlNesting) << depth;
    }
    for (const std::size_t depth : {std::size_t(3), std::size_t(5000)}) {
        std::string text = nested(depth);
        text.resize(text.size() - 1);  // the last end tag left open
        rapidxml::xml_document<char> document;
        EXPECT_THROW(corvane::ParseXmlOnDeepEnoughStack(
                         text, [&] { document.parse<rapidxml::parse_no_data_nodes>(text.data()); }),
                     rapidxml::parse_error)
            << depth;
    }
    // A parse that parses a deep text again, then its own.
    {
        std::string outer = nested(3000);
        std::string inner = nested(4000);
        rapidxml::xml_document<char> outerDocument;
        rapidxml::xml_document<char> innerDocument;
        EXPECT_TRUE(corvane::ParseXmlOnDeepEnoughStack(outer, [&] {
            EXPECT_TRUE(corvane::ParseXmlOnDeepEnoughStack(
                inner, [&] { innerDocument.parse<rapidxml::parse_no_data_nodes>(inner.data()); }));
            outerDocument.parse<rapidxml::parse_no_data_nodes>(outer.data());
        }));
        std::size_t levels = 0;
        for (auto* node = innerDocument.first_node(); node; node = node->first_node()) ++levels;
        for (auto* node = outerDocument.first_node(); node; node = node->first_node()) ++levels;
        EXPECT_EQ(levels, 7000u);
    }
    // The limit still bounds a text parsed in place.
    bool ran = false;
    EXPECT_TRUE(corvane::ParseXmlOnDeepEnoughStack(
        "<a><b/></a>", [&] { ran = true; }, 4));
    EXPECT_TRUE(ran);
}

}  // namespace
