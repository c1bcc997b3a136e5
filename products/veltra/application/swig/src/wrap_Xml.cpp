// Script classes of the XML reader (documents, node handles, optional
// attribute texts) and of XML-node lists: a script's own collection of nodes
// and the engine's library generator over it. A node handle holds its
// document, so whatever a script keeps stays readable.
#include <memory>

#include "CoreModule.h"
#include "corvane/XmlDocument.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/XmlNodeEventArg.h"
#include "veltra/services/collections/SimpleCollection.h"

// Turns the node pointer of an event into the argument a Lua handler receives. The handler gets a
// handle to a copy of the node, not to the pointer it was fired with, so a script can store the
// argument after the event has returned.
void corvane::LuaEventArg<const corvane::XmlNode*>::Push(const LuaStateData& d,
                                                         const corvane::XmlNode* value) {
    // Two cases reach the handler as nil: a null pointer, and a process where XmlNode has no type
    // record yet, without which no handle can be made. Something is pushed on every path, so the
    // argument count stays right.
    if (!value || !Veltra::swig::B::TypeOf<corvane::XmlNode>()) {
        lua_pushnil(d.L);
        return;
    }
    // Passing a value rather than the pointer matters: pushing a pointer only lends the object,
    // and a handle kept by the script would then depend on the lifetime of the caller's node.
    Veltra::swig::B::Push(d.L, corvane::XmlNode(*value));
}

namespace Veltra::swig {

namespace {

using corvane::XmlDocument;
using corvane::XmlNode;
using nuvex::swig::To;
using NodeList = nuvex::swig::lists::ItemList<CoreModule, XmlNode>;
using Collection = NodeList::Collection;
using NodeCollection = Veltra::Services::Collections::SimpleCollection<XmlNode>;
using ItemGenerator = NodeList::ItemGenerator;
using LibraryGenerator = NodeList::LibraryGenerator;
using OptionalString = corvane::optional<BString>;
using OptionalBool = corvane::optional<bool>;

// XmlDocument

swig_lua_class* g_documentBases[] = {nullptr};
void* g_pvDocumentSwigType = nullptr;
// The null third entry leaves the class without a constructor and the method table is empty, so a
// script can only hold a document and let it go. The work on documents is bound as the two module
// functions at the end.
swig_lua_class g_documentClass = {
    "XmlDocument", B::Slot<XmlDocument>, nullptr,      B::Delete<XmlDocument>, kNoMethods,
    kNoAttributes, g_documentBases,      kNoBaseNames, &g_pvDocumentSwigType,
};

// XmlNode

constexpr auto kFirstChild = static_cast<XmlNode (XmlNode::*)() const>(&XmlNode::GetChild);
// GetChild and GetNextSibling are overloaded, so their bare address is ambiguous as a template
// argument; each cast fixes one signature. The forms without a parameter and those taking a UTF-16
// name are then offered side by side in the method table.
constexpr auto kNamedChild = static_cast<XmlNode (XmlNode::*)(const char16_t*) const>(&XmlNode::GetChild);
constexpr auto kNextSibling = static_cast<XmlNode (XmlNode::*)() const>(&XmlNode::GetNextSibling);
constexpr auto kNamedSibling =
    static_cast<XmlNode (XmlNode::*)(const char16_t*) const>(&XmlNode::GetNextSibling);

// The arguments choose the overload: node:GetChild() takes kFirstChild and node:GetChild('item')
// takes kNamedChild. The row of nulls ends the table and must stay last, since no length is passed
// along with it.
const swig_lua_method kNodeMethods[] = {
    {"GetName", B::Fn<&XmlNode::GetName>},
    {"GetValue", B::Fn<&XmlNode::GetValue>},
    {"GetChild", B::Overload<"XmlNode_GetChild", B::Case<kFirstChild>, B::Case<kNamedChild>>},
    {"GetNextSibling", B::Overload<"XmlNode_GetNextSibling", B::Case<kNextSibling>, B::Case<kNamedSibling>>},
    {"IsValid", B::Fn<&XmlNode::IsValid>},
    {"GetAttributeAsString", B::Fn<&XmlNode::GetAttributeAsString>},
    {"GetAttributeAsBool", B::Fn<&XmlNode::GetAttributeAsBool>},
    {nullptr, nullptr},
};
// Name and Value run the same getters as GetName and GetValue. Their setter raises an error, so an
// assignment such as node.Name = 'x' fails instead of being lost silently.
const swig_lua_attribute kNodeAttributes[] = {
    {"Name", B::Fn<&XmlNode::GetName>, SWIG_Lua_set_immutable},
    {"Value", B::Fn<&XmlNode::GetValue>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_nodeBases[] = {nullptr};
void* g_pvNodeSwigType = nullptr;
// No constructor is given, so scripts obtain nodes only from calls and events. B::Delete frees the
// node object a handle owns once the script drops it.
swig_lua_class g_nodeClass = {
    "XmlNode",       B::Slot<XmlNode>, nullptr,      B::Delete<XmlNode>, kNodeMethods,
    kNodeAttributes, g_nodeBases,      kNoBaseNames, &g_pvNodeSwigType,
};

// optionalstring, and the member-less holder of an optional flag (its class
// only frees the object when the script lets it go).

bool HasValue(OptionalString& text) {
    // Needed beside GetText, which answers an absent text and a present but empty one alike: for
    // the first this is false, for the second true.
    return text.has_value();
}
// Falls back to an empty string when there is no text, so a script may read the value without
// asking HasValue first.
BString GetText(OptionalString& text) {
    return text.value_or(BString());
}

// GetText is published under the script name GetValue; renaming either side means changing this
// row.
const swig_lua_method kOptionalStringMethods[] = {
    {"HasValue", B::Fn<&HasValue>},
    {"GetValue", B::Fn<&GetText>},
    {nullptr, nullptr},
};
swig_lua_class* g_optionalStringBases[] = {nullptr};
void* g_pvOptionalStringSwigType = nullptr;
swig_lua_class g_optionalStringClass = {
    "optionalstring",
    B::Slot<OptionalString>,
    nullptr,
    B::Delete<OptionalString>,
    kOptionalStringMethods,
    kNoAttributes,
    g_optionalStringBases,
    kNoBaseNames,
    &g_pvOptionalStringSwigType,
};

swig_lua_class* g_optionalBoolBases[] = {nullptr};
swig_lua_class g_optionalBoolClass = {
    "",
    B::Slot<OptionalBool>,
    nullptr,
    B::Delete<OptionalBool>,
    kNoMethods,
    kNoAttributes,
    g_optionalBoolBases,
    kNoBaseNames,
    nullptr,
};

// ICollectionXmlNode and SimpleCollectionXmlNode

swig_lua_class g_collectionClass = NodeList::CollectionClass("ICollectionXmlNode");
// The second string names the base class and has to match, including the space before the bracket,
// the type name that kEntries gives ICollectionXmlNode. The base is looked up by that text, so a
// differing spelling would lose the inherited members.
swig_lua_class g_nodeCollectionClass = NodeList::Filled<NodeCollection, false>::Class(
    "SimpleCollectionXmlNode", "ICollection<corvane::XmlNode > *");

// ItemGeneratorBaseXmlNode and LibraryGeneratorXmlNode

swig_lua_class g_generatorClass = NodeList::GeneratorClass("ItemGeneratorBaseXmlNode");
// The base is again found by its type name, here the one registered for ItemGeneratorBaseXmlNode
// in kEntries.
swig_lua_class g_libraryClass = NodeList::LibraryGeneratorClass(
    "LibraryGeneratorXmlNode", "nuvex::ItemGeneratorBase<corvane::XmlNode > *");

// Each row ties a C++ type to its mangled name, its readable name and its script class. The To<>
// arguments on the NodeCollection row list the bases it converts to, so a script's collection is
// accepted where an ICollection or an ICollectionNotify is expected. Rows with a null class add
// only the type record, which lets such objects pass through calls made here.
const TypeEntry kEntries[] = {
    B::Entry<XmlDocument>("_p_corvane__XmlDocument", "corvane::XmlDocument *", &g_documentClass),
    B::Entry<XmlNode>("_p_corvane__XmlNode", "corvane::XmlNode *", &g_nodeClass),
    B::Entry<OptionalString>("_p_corvane__optionalT_Veltra__string_t", "corvane::optional<Veltra::string > *",
                             &g_optionalStringClass),
    B::Entry<OptionalBool>("_p_corvane__optionalT_bool_t", "corvane::optional<bool > *",
                           &g_optionalBoolClass),
    NodeList::CollectionEntry("_p_ICollectionT_corvane__XmlNode_t", "ICollection<corvane::XmlNode > *",
                              &g_collectionClass),
    B::Entry<NodeCollection, To<Collection>, To<ICollectionNotify>>(
        "_p_Veltra__SimpleCollectionT_corvane__XmlNode_t", "Veltra::SimpleCollection<corvane::XmlNode > *",
        &g_nodeCollectionClass),
    NodeList::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_corvane__XmlNode_t",
                             "nuvex::ItemGeneratorBase<corvane::XmlNode > *", &g_generatorClass),
    NodeList::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_corvane__XmlNode_t",
                                    "nuvex::LibraryGenerator<corvane::XmlNode > *", &g_libraryClass),
    // The engine module's classes (the dialog item lists use them too).
    B::Entry<corvane::URL>("_p_corvane__URL", "corvane::URL *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

}  // namespace

// Stands outside the unnamed namespace so that the module's function table can refer to it; the
// binder does the argument checks and conversion.
int XmlDocument_Create(lua_State* L) {
    return B::Fn<&XmlDocument::Create>(L);
}

int XmlDocument_ToLuaTable(lua_State* L) {
    return B::Fn<&XmlDocument::ToLuaTable>(L);
}

const TypeTable kXmlTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
