// The nesting guard the XML readers run before parsing, and the document
// loader refusing a document nested too deeply.
#include <gtest/gtest.h>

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

TEST(XmlNesting, CountsOnlyOpenElements) {
    const struct {
        const char* text;
        std::size_t limit;
        bool within;
    } cases[] = {
        {"<a><b/></a>", 1, true},
        {"<a><b></b></a>", 1, false},
        {"<a><b></b></a>", 2, true},
        {"<a></a><a></a><a><b/></a>", 1, true},
        {"<a><!-- <b><c> --></a>", 1, true},
        {"<a><![CDATA[<b><c>]]></a>", 1, true},
        {"<?xml version='1.0'?><!DOCTYPE a [<!ELEMENT a ANY>]><a></a>", 1, true},
        {"<a x='>' y=\"/>\"><b/></a>", 1, true},
        {"<a x=\"/\"><b></b></a>", 1, false},
        {"<a><b", 1, true},
        {"", 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(corvane::XmlNestingWithin(c.text, c.limit), c.within) << c.text;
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

}  // namespace
