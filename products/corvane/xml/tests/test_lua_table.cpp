/*
 * Checks how an XML document is turned into Lua tables. The fixture gives each test a fresh script
 * state, converts a file into the global table t, and judges the result by running Lua assertions
 * whose error text must be empty. An element becomes a table with its text in _value and its
 * attributes in _attribs; children sit under their own names, and repeated names become a
 * collection with _count. The remaining tests cover failures, which must leave the target table as
 * it was.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "corvane/LuaObjectRef.h"
#include "corvane/XmlDocument.h"
#include "platform/lua_runtime.h"
#include "xml_files.h"

using corvane::LuaObjectRef;
using corvane::LuaObjectTable;
using corvane::XmlDocument;

namespace {

constexpr const char16_t* kPath = u"\\doc.xml";

class XmlLuaTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        // L is null when a test has closed the state itself, which keeps it from being closed
        // twice.
        if (L) platform::CloseScriptState(L);
    }

    // Converts the document into the global table t (created when missing).
    void Convert(std::u16string_view text) {
        test::WriteUtf16(kPath, text);
        ConvertFile();
    }

    void ConvertFile() {
        lua_getglobal(L, "t");
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            lua_newtable(L);
            // lua_setglobal pops the value it stores, so a second reference is pushed to leave the
            // table on the stack for GetAnchor.
            lua_pushvalue(L, -1);
            lua_setglobal(L, "t");
        }
        LuaObjectRef table(LuaObjectTable::GetAnchor(L, -1));
        // The table leaves the stack before the top is recorded, so the check after the conversion
        // catches every slot it leaves behind or takes too many.
        lua_pop(L, 1);
        const int top = lua_gettop(L);
        XmlDocument::ToLuaTable(corvane::URL(kPath), table);
        EXPECT_EQ(lua_gettop(L), top);
    }

    // Runs a chunk of assertions; the error text, or "" when they all hold.
    std::string Check(const char* chunk) {
        if (luaL_dostring(L, chunk) == 0) return "";
        // Copied before the pop, after which Lua may collect the string.
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }

    lua_State* L = nullptr;
};

// A name used once leads straight to the child's table, while a repeated one leads to a collection
// numbered from 1. The items are gathered in document order even though another element stands
// between them. The third has no text of its own, hence the "".
TEST_F(XmlLuaTableTest, SingleChildrenAndCollections) {
    Convert(
        u"<config version=\"2\">\r\n"
        u"  <title>Home</title>\r\n"
        u"  <item id=\"1\">one</item>\r\n"
        u"  <other/>\r\n"
        u"  <item id=\"2\">two</item>\r\n"
        u"  <item id=\"3\"><sub>deep</sub></item>\r\n"
        u"</config>");
    EXPECT_EQ(Check(R"(
        local c = t.config
        assert(c._value == "", "root value")
        assert(c._attribs.version == "2", "root attribute")
        assert(c.title._value == "Home", "single child is its table")
        assert(c.title._count == nil and c.title[1] == nil, "single child is no collection")
        assert(c.title._attribs == nil, "no attributes, no _attribs")
        assert(c.other._value == "", "empty element value")
        assert(type(c.item._count) == "number" and c.item._count == 3, "collection count")
        for i, v in ipairs({"one", "two", ""}) do
            assert(c.item[i]._value == v, "document order " .. i)
            assert(c.item[i]._attribs.id == tostring(i), "attributes of " .. i)
        end
        assert(c.item[4] == nil, "nothing past the count")
        assert(c.item[3].sub._value == "deep", "nested child")
    )"),
              "");
}

TEST_F(XmlLuaTableTest, TextOutsideLatin1ArrivesAsUtf8) {
    Convert(u"<設定 名前=\"値\"><항목>한글</항목><项目>一</项目><项目>二</项目></設定>");
    EXPECT_EQ(Check(R"(
        local c = t["設定"]
        assert(c, "root under its name")
        assert(c._attribs["名前"] == "値", "attribute")
        assert(c["항목"]._value == "한글", "Korean")
        assert(c["项目"]._count == 2 and c["项目"][2]._value == "二", "Chinese collection")
    )"),
              "");
}

// Both attributes land on the same key of _attribs, so the later one overwrites the earlier.
TEST_F(XmlLuaTableTest, RepeatedAttributeKeepsTheLastValue) {
    Convert(u"<a k=\"first\" k=\"second\" other=\"x\"/>");
    EXPECT_EQ(Check(R"(
        assert(t.a._attribs.k == "second", tostring(t.a._attribs.k))
        assert(t.a._attribs.other == "x")
    )"),
              "");
}

// Reserved keys share the child names' space.
TEST_F(XmlLuaTableTest, ChildNamedCountMakesALaterSiblingJoinIt) {
    // The first entry's table already has a _count key from its child, so the second entry takes
    // it for a collection. That count is a table and not a number, so counting starts afresh: the
    // second entry goes to [1] and _count becomes 1. Under _value the root's own text comes first,
    // and the child of that name joins it as [2].
    Convert(
        u"<root>"
        u"<entry><_count>5</_count><v>a</v></entry>"
        u"<entry><v>b</v></entry>"
        u"<_value>child</_value>"
        u"</root>");
    EXPECT_EQ(Check(R"(
        local e = t.root.entry
        assert(e.v._value == "a", "the first entry stays in place")
        assert(e._count == 1 and e[1].v._value == "b", "its _count child counts as the collection's count")
        local v = t.root._value
        assert(type(v) == "table" and v._count == 2, "text and child collide")
        assert(v[1] == "" and v[2]._value == "child")
    )"),
              "");
}

TEST_F(XmlLuaTableTest, FailuresLeaveTheTableUntouched) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    const Case cases[] = {
        {"UTF-8", "<config><item/></config>"},
        {"no mark", test::Utf16Bytes(u"<config/>", 0)},
        {"malformed", test::Utf16Bytes(u"<config><item></config>")},
        {"empty", ""},
    };
    // The cases share this table, so a key left behind by one failure would also show in the cases
    // after it.
    Check("t = {keep = 1}");
    for (const Case& c : cases) {
        test::WriteFile(kPath, c.bytes);
        ConvertFile();
        EXPECT_EQ(Check("local n = 0 for _ in pairs(t) do n = n + 1 end assert(n == 1 and t.keep == 1)"), "")
            << c.label;
    }
}

TEST_F(XmlLuaTableTest, OnlyALiveTableIsFilled) {
    test::WriteUtf16(kPath, u"<config/>");
    // A reference to a string and an empty reference must both be ignored, with nothing left on
    // the stack.
    lua_pushliteral(L, "not a table");
    LuaObjectRef text(LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);
    XmlDocument::ToLuaTable(corvane::URL(kPath), text);
    XmlDocument::ToLuaTable(corvane::URL(kPath), LuaObjectRef());
    EXPECT_EQ(lua_gettop(L), 0);

    lua_newtable(L);
    LuaObjectRef table(LuaObjectTable::GetAnchor(L, -1));
    lua_pop(L, 1);
    platform::CloseScriptState(L);
    // Tells TearDown that the state is gone. The reference outlives it, and the conversion must
    // notice that instead of using the closed state.
    L = nullptr;
    XmlDocument::ToLuaTable(corvane::URL(kPath), table);
    EXPECT_FALSE(table.IsValid());
}

// The root goes into the target by the same rule as a repeated child: the table already there
// moves to [1] and the new one becomes [2].
TEST_F(XmlLuaTableTest, ExistingEntryOfTheRootNameBecomesACollection) {
    Check("t = {config = {_value = 'before'}}");
    Convert(u"<config>after</config>");
    EXPECT_EQ(Check(R"(
        assert(t.config._count == 2 and t.config[1]._value == "before" and t.config[2]._value == "after")
    )"),
              "");
}

// The document is well formed, so depth is its sole problem. The target must stay without a single
// key, not hold the outer levels, and Convert also checks that the stack is back at its old
// height.
TEST_F(XmlLuaTableTest, NestingBeyondTheScriptStackFailsCleanly) {
    std::u16string text;
    constexpr int kDepth = 9000;
    for (int i = 0; i < kDepth; ++i) text += u"<n>";
    for (int i = 0; i < kDepth; ++i) text += u"</n>";
    Check("t = {}");
    Convert(text);
    EXPECT_EQ(Check("assert(next(t) == nil)"), "");
}

}  // namespace
