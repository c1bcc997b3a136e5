/*
 * Exercises the XML classes as Lua scripts see them: walking nodes, turning a document into a
 * table, and holding nodes in collections that feed a list generator. Tests write UTF-16 files to
 * the device, open them by URL in a script, and compare results as text. Much of the checking
 * concerns lifetime, since nodes, items and collections must stay usable after the file, the
 * script's handle or the generator is gone.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "support/CoreScriptTest.h"

const bool test::CoreScriptTest::kEngineFirst = true;

namespace test {
namespace {

// UTF-16LE bytes of the text, after a byte-order mark unless told otherwise.
std::string Utf16(std::u16string_view text, bool mark = true) {
    std::string bytes;
    // Writes the low byte first: U+0436 becomes 36 04, and the mark U+FEFF becomes FF FE.
    auto put = [&bytes](char16_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    };
    if (mark) put(0xFEFF);
    for (char16_t unit : text) put(unit);
    return bytes;
}

// A document at "\list.xml", read by the scripts as "root".
class XmlBindings : public CoreScriptTest {
protected:
    // A second call overwrites the file and the global root; nodes taken from the earlier document
    // are not touched.
    void Load(std::u16string_view text) {
        platform::WriteDeviceFile(u"\\list.xml", Utf16(text));
        Ok("root = XmlDocument_Create(URL('\\\\list.xml'))");
    }
};

TEST_F(XmlBindings, WalksElementsAndAttributes) {
    Load(
        u"<list title='Días 日本' on='TRUE'><head/><item n='1'>one</item><note/><item "
        u"n='2'>two</item></list>");
    EXPECT_EQ(Eval("root.Name .. '|' .. root:GetAttributeAsString('title'):GetValue()"), "list|Días 日本");
    // A name given to GetChild or GetNextSibling skips other elements, here head and note.
    Ok("first = root:GetChild('item') second = first:GetNextSibling('item')");
    // Without a name the first child of whatever name is returned, which is head.
    EXPECT_EQ(Eval("first:GetValue() .. second.Value .. root:GetChild():GetName()"), "onetwohead");
    EXPECT_EQ(Eval("second:GetNextSibling('item'):IsValid()"), "false");
    EXPECT_EQ(Eval("second:GetNextSibling():IsValid()"), "false") << "the last sibling";
    // Attribute names are case-sensitive: the element has n, not N. The absent value reads as
    // empty text and raises no error.
    Ok("missing = first:GetAttributeAsString('N')");
    EXPECT_EQ(Eval("tostring(missing:HasValue()) .. '[' .. missing:GetValue() .. ']'"), "false[]");
    Ok("flag = root:GetAttributeAsBool('on')");
    EXPECT_EQ(Eval("swig_type(flag)"), "corvane::optional<bool > *");
    EXPECT_NE(Run("flag:HasValue()"), "") << "the flag has no members";
    for (const char* call : {"root:GetChild('a', 'b')", "root:GetNextSibling(1, 2)"})
        EXPECT_NE(Run(call).find("No matching function for overloaded 'XmlNode_Get"), std::string::npos)
            << call;
    EXPECT_NE(Run("root.Name = 'x'").find("Attempt to set immutable variable: Name"), std::string::npos);
    // A plain string is not converted to a URL.
    EXPECT_EQ(Run("XmlDocument_Create('\\\\list.xml')"), "Invalid argument 1");
    // A kept node keeps its document after the file changes.
    Load(u"<other/>");
    // The old node still reads "one", while root already belongs to the new document.
    EXPECT_EQ(Eval("first.Value .. root.Name"), "oneother");
}

TEST_F(XmlBindings, UnreadableFilesGiveEmptyNodesThatAnswerEmpty) {
    platform::WriteDeviceFile(u"\\plain.xml", Utf16(u"<list><item/></list>", false));
    // The file lacks the byte-order mark, and that alone makes it unreadable here; the result is
    // an invalid node, not an error.
    Ok("node = XmlDocument_Create(URL('\\\\plain.xml'))");
    EXPECT_EQ(Eval("node:IsValid()"), "false");
    EXPECT_EQ(Eval("'[' .. node.Name .. node:GetValue() .. ']'"), "[]");
    EXPECT_EQ(Eval("node:GetChild('item'):IsValid() or node:GetNextSibling():IsValid()"), "false");
    EXPECT_EQ(Eval("node:GetAttributeAsString('a'):HasValue()"), "false");
    EXPECT_EQ(Eval("XmlDocument_Create(URL('\\\\missing.xml')):IsValid()"), "false");
}

TEST_F(XmlBindings, ToLuaTableShape) {
    platform::WriteDeviceFile(u"\\t.xml", Utf16(u"<cfg v='1'>top<a>x</a><b>1</b><b>ж</b></cfg>"));
    Ok("t = {} XmlDocument_ToLuaTable(URL('\\\\t.xml'), t)");
    // Text goes under _value and attributes under _attribs, which is absent when an element has
    // none. The pieces join as "top", "1", "x" and "nil".
    EXPECT_EQ(Eval("t.cfg._value .. t.cfg._attribs.v .. t.cfg.a._value .. tostring(t.cfg.a._attribs)"),
              "top1xnil");
    // Siblings of the same name share one entry with a _count and indexes from 1: count 2, then
    // "1", then "ж".
    EXPECT_EQ(Eval("t.cfg.b._count .. t.cfg.b[1]._value .. t.cfg.b[2]._value"), "21ж");
    EXPECT_EQ(Run("XmlDocument_ToLuaTable(nil, t)"), "Invalid argument 1");
    Ok("XmlDocument_ToLuaTable(URL('\\\\t.xml'), 5)");  // not a table: nothing happens
}

// Documents built to exhaust a recursive reader: refused or read whole,
// never a crash.
TEST_F(XmlBindings, ToLuaTableSurvivesHostileDocuments) {
    const int kDepth = 100000;
    std::u16string deep;
    for (int i = 0; i < kDepth; ++i) deep += u"<n>";
    for (int i = 0; i < kDepth; ++i) deep += u"</n>";
    std::u16string wide = u"<w a='" + std::u16string(1 << 20, u'x') + u"'/>";
    std::u16string many = u"<m";
    // The names cycle through 26 letters and 10 digits, so 260 differ and then repeat: i = 0 gives
    // aa_0, i = 27 gives ab_1. Every occurrence has the value 1, so the check does not depend on
    // which duplicate is kept.
    for (int i = 0; i < 100000; ++i)
        many +=
            u" a" + std::u16string(1, u'a' + i % 26) + u"_" + std::u16string(1, u'0' + i / 26 % 10) + u"='1'";
    many += u"/>";
    // Each check is a Lua expression on the filled table t. The deep document must leave t empty;
    // the other two must be read.
    struct {
        const char* name;
        const std::u16string& text;
        const char* check;
    } const cases[] = {
        {"deep", deep, "next(t) == nil"},
        {"long attribute", wide, "#t.w._attribs.a == 1048576"},
        {"many attributes", many, "t.m._attribs.aa_0 == '1'"},
    };
    for (const auto& c : cases) {
        platform::WriteDeviceFile(u"\\hostile.xml", Utf16(c.text));
        // The same file also goes through XmlDocument_Create, where it is enough that the call
        // returns without an error.
        Ok("t = {} XmlDocument_ToLuaTable(URL('\\\\hostile.xml'), t) node = "
           "XmlDocument_Create(URL('\\\\hostile.xml'))");
        EXPECT_EQ(Eval(std::string("tostring(") + c.check + ")"), "true") << c.name;
    }
}

TEST_F(XmlBindings, CollectionsAndTheirGenerator) {
    Load(u"<list><item>a</item><item>b</item></list>");
    Ok("c = SimpleCollectionXmlNode() gen = LibraryGeneratorXmlNode(c, nil, 'lib', 1)");
    EXPECT_EQ(Eval("c:GetCount() .. ' ' .. gen:GetCount()"), "0 0");
    EXPECT_NE(Run("c:GetItem(0)").find("out of range"), std::string::npos);
    // The walk ends at the invalid node that follows the last item.
    Ok("n = root:GetChild('item') while n:IsValid() do c:AddItem(n) n = n:GetNextSibling('item') end");
    // Indexes start at 0, so item 1 is the second node, "b".
    EXPECT_EQ(Eval("c:GetCount() .. ' ' .. c:GetItem(1).Name .. c:GetItem(1).Value"), "2 itemb");
    Ok("gen.Collection = c");
    EXPECT_EQ(Eval("gen:GetCount() .. gen:GetData(0).Value"), "2a");
    Ok("back = gen.Collection");
    // The generator hands its collection back as the interface type, not as the SimpleCollection
    // that was assigned.
    EXPECT_EQ(Eval("swig_type(back)"), "ICollection<corvane::XmlNode > *");
    EXPECT_EQ(Eval("back:GetItem(0).Value"), "a");
    for (const char* call : {"c:GetItem(2)", "c:GetItem(-1)", "back:GetItem(5)", "gen:GetData(9)"})
        EXPECT_NE(Run(call), "") << call;
    // Called with a dot, c itself is argument 1, so the nil node is argument 2.
    EXPECT_EQ(Run("c.AddItem(c, nil)"), "Invalid argument 2");
    EXPECT_EQ(Run("LibraryGeneratorXmlNode(root, nil, 'lib', 1)"), "Invalid argument 1");
    // The collection outlives the script's handle while the generator holds it.
    Ok("c = nil back = nil collectgarbage() collectgarbage()");
    // Only the generator still holds the collection at this point.
    EXPECT_EQ(Eval("gen.Collection:GetItem(1).Value"), "b");
    Ok("gen.Collection = nil");
    EXPECT_EQ(Eval("tostring(gen.Collection)"), "nil");
}

// An item a script keeps is a part of the collection it came from: it stays
// readable while the collection grows, and keeps the collection alive after
// the script let go of it, through either of the collection's faces.
TEST_F(XmlBindings, KeptItemsSurviveTheCollectionGrowingAndGoing) {
    Load(u"<list><item>a</item></list>");
    // x is taken through the collection and y through the generator's interface handle, so both
    // routes are tested. The 200 additions join the first item, giving 201.
    Ok("n = root:GetChild('item') c = SimpleCollectionXmlNode() c:AddItem(n) x = c:GetItem(0) "
       "gen = LibraryGeneratorXmlNode(c, nil, 'lib', 1) y = gen.Collection:GetItem(0) "
       "for i = 1, 200 do c:AddItem(n) end");
    EXPECT_EQ(Eval("c:GetCount() .. x.Value .. y.Value"), "201aa");
    Ok("c = nil gen = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("x.Value .. y.Value"), "aa");
    // With y gone, x alone has to keep the collection alive.
    Ok("y = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(Eval("x.Value"), "a");
}

}  // namespace
}  // namespace test
