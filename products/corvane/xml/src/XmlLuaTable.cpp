#include <lua.hpp>

#include "XmlLoad.h"
#include "corvane/XmlDocument.h"
#include "platform/lua_runtime.h"

namespace corvane {

namespace {

// Stack slots one level of the conversion needs beyond its own table.
constexpr int kSlotsPerLevel = 6;

struct TableJob {
    const LuaObjectRef* table;
    XmlNode::Node* root;
};

void PushText(lua_State* L, const char* text, std::size_t size) {
    const BString wide = detail::XmlText(text, size);
    lua_pushwlstring(L, wide, static_cast<std::size_t>(wide.length()));
}

void PushName(lua_State* L, const XmlNode::Node* node) {
    PushText(L, node->name(), node->name_size());
}

void PushAttributes(lua_State* L, const XmlNode::Node* element) {
    lua_newtable(L);
    for (const XmlNode::Attribute* a = element->first_attribute(); a; a = a->next_attribute()) {
        PushText(L, a->name(), a->name_size());
        PushText(L, a->value(), a->value_size());
        // A repeated name keeps the last value.
        lua_rawset(L, -3);
    }
}

// Stores the table on top under the element's name in the table just below
// it, and pops it. A name already present becomes a collection.
void StoreInParent(lua_State* L, const XmlNode::Node* element) {
    const int t = lua_gettop(L);
    const int parent = t - 1;
    PushName(L, element);
    const int name = lua_gettop(L);
    lua_pushvalue(L, name);
    lua_rawget(L, parent);
    const int present = lua_gettop(L);
    if (lua_isnil(L, present)) {
        lua_pushvalue(L, name);
        lua_pushvalue(L, t);
        lua_rawset(L, parent);
    } else {
        // Reserved keys share the child names' space: anything that is not a
        // table holding "_count" turns into a collection of two.
        bool collection = false;
        if (lua_istable(L, present)) {
            lua_pushliteral(L, "_count");
            lua_rawget(L, present);
            collection = !lua_isnil(L, -1);
            if (collection) {
                const lua_Number count = lua_tonumber(L, -1) + 1;
                lua_pop(L, 1);
                lua_pushliteral(L, "_count");
                lua_pushnumber(L, count);
                lua_rawset(L, present);
                lua_pushnumber(L, count);
                lua_pushvalue(L, t);
                lua_rawset(L, present);
            } else {
                lua_pop(L, 1);
            }
        }
        if (!collection) {
            lua_createtable(L, 2, 1);
            lua_pushliteral(L, "_count");
            lua_pushnumber(L, 2);
            lua_rawset(L, -3);
            lua_pushvalue(L, present);
            lua_rawseti(L, -2, 1);
            lua_pushvalue(L, t);
            lua_rawseti(L, -2, 2);
            lua_pushvalue(L, name);
            lua_insert(L, -2);
            lua_rawset(L, parent);
        }
    }
    lua_settop(L, parent);
}

// With the parent table on top: adds the element's table to it. Leaves the
// stack as found.
void AddElement(lua_State* L, const XmlNode::Node* element) {
    luaL_checkstack(L, kSlotsPerLevel, "XML document nested too deeply");
    lua_newtable(L);
    lua_pushliteral(L, "_value");
    PushText(L, element->value(), element->value_size());
    lua_rawset(L, -3);
    if (element->first_attribute()) {
        lua_pushliteral(L, "_attribs");
        PushAttributes(L, element);
        lua_rawset(L, -3);
    }
    for (const XmlNode::Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element) AddElement(L, child);
    }
    StoreInParent(L, element);
}

// Runs protected, so that a script error (memory, stack depth) leaves the
// caller's table untouched: the element reaches it only as the last step.
int BuildTable(lua_State* L) {
    const auto* job = static_cast<const TableJob*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    job->table->Push();
    AddElement(L, job->root);
    return 0;
}

}  // namespace

void XmlDocument::ToLuaTable(URL url, LuaObjectRef table) {
    if (table.GetType() != LUA_TTABLE) return;
    std::shared_ptr<XmlDocumentHolder> holder = detail::LoadXmlDocument(url);
    if (!holder) return;
    XmlNode::Node* root = holder->m_document->first_node();
    if (!root || root->type() != rapidxml::node_element) return;
    lua_State* L = table.GetState();
    TableJob job{&table, root};
    if (lua_cpcall(L, BuildTable, &job) != 0) lua_pop(L, 1);
}

}  // namespace corvane
