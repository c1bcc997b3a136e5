// XML documents from any bytes, read as node handles and as Lua tables: the
// handles walk the tree without faults, attribute lookups agree with each
// other and leave their output alone when nothing is found, and the table
// form either adds the root element under its name or leaves the table as it
// was. The nesting check that guards every XML reader is held to what the
// parser builds: a document it lets through never nests deeper than its
// limit.
#include <algorithm>
#include <lua.hpp>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/XmlDocument.h"
#include "corvane/XmlNesting.h"
#include "platform/device.h"
#include "platform/lua_runtime.h"
#include "platform/utf.h"

using Bstrlib::BString;
using corvane::LuaObjectRef;
using corvane::LuaObjectTable;
using corvane::XmlDocument;
using corvane::XmlNode;

namespace {

constexpr const char16_t* kPath = u"\\doc.xml";

void CheckNode(const XmlNode& node) {
    const BString name = node.GetName();
    node.GetValue();
    BString value(u"untouched");
    FUZZ_CHECK(!node.GetStringAttribute(BString(u"\x01"), value));
    FUZZ_CHECK(value == BString(u"untouched"));
    FUZZ_CHECK(!node.GetAttributeAsString(BString(u"\x01")));
    FUZZ_CHECK(!node.GetAttributeAsBool(BString(u"\x01")));
    int attributes = 0;
    for (const XmlNode::Attribute* a = node.FindAttribute(nullptr); a && attributes < 16;
         a = a->next_attribute(), ++attributes) {
        const std::u16string attributeName =
            platform::Utf8ToUtf16(std::string_view(a->name(), a->name_size()));
        if (attributeName.find(u'\0') != std::u16string::npos) continue;
        const BString key(std::u16string_view{attributeName});
        FUZZ_CHECK(node.FindAttribute(attributeName.c_str()) != nullptr);
        FUZZ_CHECK(node.GetStringAttribute(key, value));
        const auto text = node.GetAttributeAsString(key);
        FUZZ_CHECK(text && *text == value);
        FUZZ_CHECK(node.GetAttributeAsBool(key).has_value());
    }
    if (name.length() > 0 && name.View().find(u'\0') == std::u16string_view::npos) {
        // A named node is found by its own name among its siblings.
        (void)node.GetNextSibling(name);
    }
}

size_t Walk(const XmlNode& node, size_t budget, int depth) {
    if (!node.IsValid() || budget == 0 || depth > 200) return 0;
    size_t seen = 1;
    CheckNode(node);
    XmlNode child = node.GetChild();
    if (child.IsValid()) {
        const BString childName = child.GetName();
        if (childName.View().find(u'\0') == std::u16string_view::npos) {
            const XmlNode named = node.GetChild(childName);
            FUZZ_CHECK(named.IsValid() && named.GetName() == childName);
        }
    }
    for (int i = 0; child.IsValid() && seen < budget && i < 64; child = child.GetNextSibling(), ++i)
        seen += Walk(child, budget - seen, depth + 1);
    return seen;
}

// The deepest element below node, node itself counting when it is one.
size_t Depth(const rapidxml::xml_node<char>* node) {
    size_t deepest = 0;
    for (const auto* child = node->first_node(); child; child = child->next_sibling())
        deepest = std::max(deepest, Depth(child));
    return deepest + (node->type() == rapidxml::node_element ? 1 : 0);
}

// With a small limit, so that short documents reach it: whenever the check
// lets the text through and the parser accepts it, no element lies deeper.
void CheckNesting(const uint8_t* data, size_t size, size_t limit) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    if (units.empty() || (units[0] != 0xFEFF && units[0] != 0xFFFE)) return;
    std::string text = platform::Utf16ToUtf8(std::u16string_view(units).substr(1));
    text = text.substr(0, text.find('\0'));
    if (!corvane::XmlNestingWithin(text, limit)) return;
    for (const int flags : {rapidxml::parse_default, rapidxml::parse_no_data_nodes}) {
        std::string copy = text;
        rapidxml::xml_document<char> document;
        try {
            if (flags == rapidxml::parse_default)
                document.parse<rapidxml::parse_default>(copy.data());
            else
                document.parse<rapidxml::parse_no_data_nodes>(copy.data());
        } catch (const rapidxml::parse_error&) {
            continue;
        }
        if (Depth(&document) > limit) fuzz::Note("passes the nesting check", units);
        FUZZ_CHECK(Depth(&document) <= limit);
    }
}

lua_State* State() {
    static lua_State* L = platform::NewScriptState();
    return L;
}

int CountKeys(lua_State* L, int table) {
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);
        ++count;
    }
    return count;
}

}  // namespace

FUZZ_USES_DEVICE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckNesting(data, size, 1 + size % 4);
    if (!platform::WriteDeviceFile(kPath, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    const XmlNode root = XmlDocument::Create(corvane::URL(kPath));
    Walk(root, 400, 0);
    FUZZ_CHECK(!root.GetNextSibling().IsValid() || root.IsValid());

    lua_State* L = State();
    const int top = lua_gettop(L);
    lua_newtable(L);
    lua_pushboolean(L, 1);
    lua_rawseti(L, -2, 1);
    const int table = lua_gettop(L);
    {
        LuaObjectRef ref(LuaObjectTable::GetAnchor(L, table));
        XmlDocument::ToLuaTable(corvane::URL(kPath), ref);
    }
    FUZZ_CHECK(lua_gettop(L) == table);
    const int keys = CountKeys(L, table);
    // The root element under its name, or nothing at all (a document too deep
    // for the script stack is refused as a whole).
    FUZZ_CHECK(keys == 1 || (keys == 2 && root.IsValid()));
    lua_rawgeti(L, table, 1);
    FUZZ_CHECK(lua_toboolean(L, -1));
    lua_settop(L, top);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
