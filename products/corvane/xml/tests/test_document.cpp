/*
 * Checks the XML loader and the node handles it returns against real files: each test writes bytes
 * to a device path, creates a document from that path and walks the tree from the root handle.
 * Between them the tests cover lookups by position and name, text beyond Latin-1, attribute
 * reading, the encodings that are refused, null handles, mixed content and document lifetime. The
 * tests reuse one path, so each must write its file before it loads.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/XmlDocument.h"
#include "platform/utf.h"
#include "xml_files.h"

using corvane::BString;
using corvane::XmlDocument;
using corvane::XmlNode;

namespace {

constexpr const char16_t* kPath = u"\\Windows\\doc.xml";

// Writes the text with a byte order mark, without which the loader refuses it. Only the root
// handle is returned, and it alone keeps the document alive.
XmlNode Load(std::u16string_view text) {
    test::WriteUtf16(kPath, text);
    return XmlDocument::Create(corvane::URL(kPath));
}

TEST(XmlDocumentTest, WalksElementsByPositionAndExactName) {
    XmlNode root = Load(
        u"<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n"
        u"<!-- settings -->\r\n"
        u"<config>\r\n  <page name=\"a\"/>\r\n  <Item/>\r\n  <item>one</item>\r\n  <page name=\"b\"/>\r\n"
        u"  <item>two &amp; &lt;three&gt; &#x41;</item>\r\n</config>\r\n");
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root.GetName(), u"config");
    // The line breaks and indentation between the children make no text node, which is also why
    // the first child below is the page element.
    EXPECT_EQ(root.GetValue(), u"");

    XmlNode first = root.GetChild();
    EXPECT_EQ(first.GetName(), u"page");
    EXPECT_EQ(first.GetNextSibling().GetName(), u"Item");

    XmlNode item = root.GetChild(u"item");
    EXPECT_EQ(item.GetValue(), u"one");
    // The search starts after the node itself, so it finds the second item and, one step further,
    // nothing. The entities are decoded on the way: &#x41; is code 65, "A".
    EXPECT_EQ(item.GetNextSibling(u"item").GetValue(), u"two & <three> A");
    EXPECT_FALSE(item.GetNextSibling(u"item").GetNextSibling(u"item").IsValid());
    EXPECT_EQ(first.GetNextSibling(u"page").GetAttributeAsString(u"name").value(), u"b");
    // Names match by case and over their whole length, so neither "ITEM" nor the prefix "ite"
    // finds "item".
    EXPECT_FALSE(root.GetChild(u"ITEM").IsValid());
    EXPECT_FALSE(root.GetChild(u"ite").IsValid());
}

// The Korean element mixes literal text, references and a character that takes two UTF-16 units.
// Hex 4E2D is decimal 20013, so both references must give the same character.
TEST(XmlDocumentTest, TextOutsideLatin1SurvivesNamesValuesAndAttributes) {
    XmlNode root = Load(
        u"<設定 名前=\"值\" 언어=\"한국어\">"
        u"<項目 ラベル=\"日本語のテキスト\">中文内容</項目>"
        u"<항목>한글 &#x4E2D;&#20013; \U0001F600</항목>"
        u"</設定>");
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root.GetName(), u"設定");
    EXPECT_EQ(root.GetAttributeAsString(u"名前").value(), u"值");
    EXPECT_EQ(root.GetAttributeAsString(u"언어").value(), u"한국어");

    XmlNode japanese = root.GetChild(u"項目");
    ASSERT_TRUE(japanese.IsValid());
    EXPECT_EQ(japanese.GetValue(), u"中文内容");
    BString label;
    ASSERT_TRUE(japanese.GetStringAttribute(u"ラベル", label));
    EXPECT_EQ(label, u"日本語のテキスト");

    XmlNode korean = japanese.GetNextSibling(u"항목");
    ASSERT_TRUE(korean.IsValid());
    EXPECT_EQ(korean.GetValue(), u"한글 中中 \U0001F600");
}

TEST(XmlDocumentTest, AttributeLookups) {
    XmlNode root = Load(
        u"<a yes=\"TRUE\" lower=\"true\" mixed=\"tRuE\" word=\"yes\" one=\"1\" empty=\"\" "
        u"longer=\"truer\" Name=\"upper\" name=\"lower\"/>");
    ASSERT_TRUE(root.IsValid());

    // present is whether the lookup finds the attribute, value what it reads as; value means
    // nothing when present is false.
    struct Case {
        const char16_t* name;
        bool present;
        bool value;
    };
    for (const Case& c : {Case{u"yes", true, true}, Case{u"lower", true, true}, Case{u"mixed", true, true},
                          Case{u"word", true, false}, Case{u"one", true, false}, Case{u"empty", true, false},
                          Case{u"longer", true, false}, Case{u"missing", false, false}}) {
        corvane::optional<bool> flag = root.GetAttributeAsBool(c.name);
        EXPECT_EQ(flag.has_value(), c.present) << platform::Utf16ToUtf8(c.name);
        if (c.present) {
            EXPECT_EQ(flag.value(), c.value) << platform::Utf16ToUtf8(c.name);
        }
    }

    // Preset so that a write on the failing path would show; the empty attribute then has to
    // replace it with "".
    BString value = u"untouched";
    EXPECT_FALSE(root.GetStringAttribute(u"missing", value));
    EXPECT_EQ(value, u"untouched");
    EXPECT_TRUE(root.GetStringAttribute(u"empty", value));
    EXPECT_EQ(value, u"");
    EXPECT_FALSE(root.GetAttributeAsString(u"missing").has_value());
    // Two attributes that differ only in case are kept apart, each found by its exact name.
    EXPECT_EQ(root.GetAttributeAsString(u"Name").value(), u"upper");
    EXPECT_EQ(root.GetAttributeAsString(u"name").value(), u"lower");

    // A null name matches the first attribute in document order, here "yes".
    ASSERT_NE(root.FindAttribute(nullptr), nullptr);
    EXPECT_STREQ(root.FindAttribute(nullptr)->name(), "yes");
    EXPECT_EQ(root.FindAttribute(u"NAME"), nullptr);
}

TEST(XmlDocumentTest, OnlyUtf16WithByteOrderMarkLoads) {
    const std::u16string text = u"<config><item/></config>";
    const std::string utf8 = platform::Utf16ToUtf8(text);
    struct Case {
        const char* label;
        std::string bytes;
    };
    // The big-endian entry gives its length, 10, because the text holds zero bytes that would
    // otherwise end the string early. The last entries carry a proper mark and fail on their
    // content instead.
    const Case cases[] = {
        {"UTF-8", utf8},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + utf8},
        {"UTF-16 without mark", test::Utf16Bytes(text, 0)},
        {"UTF-16 big-endian", std::string("\xFE\xFF\0<\0c\0/\0>", 10)},
        {"empty file", ""},
        {"one byte", "\xFF"},
        {"mark only", test::Utf16Bytes(u"")},
        {"malformed", test::Utf16Bytes(u"<config><item></config>")},
        {"unterminated", test::Utf16Bytes(u"<config")},
        {"text at the top", test::Utf16Bytes(u"config")},
    };
    for (const Case& c : cases) {
        test::WriteFile(kPath, c.bytes);
        EXPECT_FALSE(XmlDocument::Create(corvane::URL(kPath)).IsValid()) << c.label;
    }
    // A missing file and an empty URL end the same way as bad content: in a null handle.
    EXPECT_FALSE(XmlDocument::Create(corvane::URL(u"\\Windows\\missing.xml")).IsValid());
    EXPECT_FALSE(XmlDocument::Create(corvane::URL()).IsValid());

    // The mark and 24 characters take 50 bytes, so the extra one makes 51 and leaves half a unit
    // at the end.
    test::WriteFile(kPath, test::Utf16Bytes(text) + "\x01");
    EXPECT_TRUE(XmlDocument::Create(corvane::URL(kPath)).IsValid()) << "odd trailing byte is dropped";
    // The swapped mark is taken as a mark; the text is never swapped, so only
    // little-endian text after it parses.
    test::WriteFile(kPath, test::Utf16Bytes(text, 0xFFFE));
    EXPECT_TRUE(XmlDocument::Create(corvane::URL(kPath)).IsValid());
}

// Every accessor has to answer on a null handle, since chained lookups rely on it. The leaf at the
// end shows that a live node with no child or sibling leads to the same null handles.
TEST(XmlDocumentTest, EmptyNodeAnswersEverythingEmpty) {
    const XmlNode empty;
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.GetChild().IsValid());
    EXPECT_FALSE(empty.GetChild(u"item").IsValid());
    EXPECT_FALSE(empty.GetNextSibling().IsValid());
    EXPECT_FALSE(empty.GetNextSibling(u"item").IsValid());
    EXPECT_EQ(empty.GetValue(), u"");
    EXPECT_EQ(empty.GetName(), u"");
    EXPECT_EQ(empty.FindAttribute(u"a"), nullptr);
    EXPECT_EQ(empty.FindAttribute(nullptr), nullptr);
    BString value = u"untouched";
    EXPECT_FALSE(empty.GetStringAttribute(u"a", value));
    EXPECT_EQ(value, u"untouched");
    EXPECT_FALSE(empty.GetAttributeAsString(u"a").has_value());
    EXPECT_FALSE(empty.GetAttributeAsBool(u"a").has_value());

    XmlNode leaf = Load(u"<leaf/>");
    ASSERT_TRUE(leaf.IsValid());
    EXPECT_FALSE(leaf.GetChild().IsValid());
    EXPECT_FALSE(leaf.GetNextSibling().IsValid());
}

// The parser stores text as a nameless child node and also gives the element the value of its
// first text. So "lead" is seen both on the root and on its first child, while "tail" does not
// show in the root's value.
TEST(XmlDocumentTest, MixedContentTextIsAChildNode) {
    XmlNode root = Load(u"<p>lead<b>bold</b>tail</p>");
    ASSERT_TRUE(root.IsValid());
    EXPECT_EQ(root.GetValue(), u"lead");
    XmlNode text = root.GetChild();
    ASSERT_TRUE(text.IsValid());
    EXPECT_EQ(text.GetName(), u"");
    EXPECT_EQ(text.GetValue(), u"lead");
    EXPECT_EQ(text.GetNextSibling().GetName(), u"b");
    EXPECT_EQ(root.GetChild(u"b").GetValue(), u"bold");
}

// Run under AddressSanitizer: a handle that outlives the others must still
// reach the document's text and tree.
TEST(XmlDocumentTest, AnyHandleKeepsTheDocumentAlive) {
    // Both are declared outside the block so that they outlive root, the handle the document was
    // loaded into.
    XmlNode deep;
    XmlNode copy;
    {
        XmlNode root = Load(u"<config><group><item key=\"値\">最後</item></group></config>");
        ASSERT_TRUE(root.IsValid());
        deep = root.GetChild().GetChild();
        copy = root;
    }
    // Replacing the file shows that the handles read the loaded document and do not go back to
    // disk. Clearing copy then leaves deep, two levels below the root, as the sole owner.
    test::WriteUtf16(kPath, u"<other/>");
    copy = XmlNode();
    ASSERT_TRUE(deep.IsValid());
    EXPECT_EQ(deep.GetName(), u"item");
    EXPECT_EQ(deep.GetValue(), u"最後");
    EXPECT_EQ(deep.GetAttributeAsString(u"key").value(), u"値");

    XmlNode self = deep;
    // Assigning a handle to itself must not lose its node or its hold on the document.
    self = self;
    EXPECT_EQ(self.GetValue(), u"最後");
}

}  // namespace
