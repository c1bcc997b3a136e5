// Script classes of the list views' data side: the collection interfaces and
// the vector collections scripts fill (shared by one count: each script object
// holds a reference), list items, the item host and the layout interfaces,
// and the out-parameters through which call-out handlers answer with a node
// or a size. Positions a script passes are checked: one outside the
// collection raises a script error and changes nothing.
#include <stdexcept>

#include "EngineModule.h"
#include "EventAttribute.h"
#include "nuvex/ListItem.h"
#include "nuvex/ListView.h"
#include "nuvex/NotifyCollection.h"
#include "nuvex/Property.h"
#include "nuvex/swig/OutParamClass.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;
using corvane::LuaObjectRef;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
// Shared by the classes without a base. SWIG's Lua runtime looks up each name in a class's
// base-name list and writes the class it finds into the matching slot of this array. With an empty
// name list nothing is written, so one array can serve several classes. A class that does name a
// base needs an array of its own, with one slot per name and a closing null.
swig_lua_class* g_noBases[] = {nullptr};

// Accepts 0 to count - 1 and throws otherwise, so an empty collection accepts no index. The
// callers run it before they touch the collection, which is why a rejected call leaves the
// contents as they were. With count 3, indices 0 to 2 pass, while -1 and 3 throw.
void CheckPosition(int index, int count) {
    if (index < 0 || index >= count) throw std::out_of_range("index out of range");
}

// ICollectionNotify

template <auto Event>
constexpr lua_CFunction kNotifyEvent = &GetEventAttribute<ICollectionNotify, Event>;

// The count is bound once, here. The element collections and the vectors name this class as a
// direct or indirect base and do not repeat it in their own tables.
const swig_lua_method kNotifyMethods[] = {
    {"GetCount", B::Fn<&ICollectionNotify::GetCount>},
    {nullptr, nullptr},
};
// The events are read-only attributes: a script reads the event, and assigning to the attribute
// ends in SWIG's immutable error, so the event itself cannot be replaced.
const swig_lua_attribute kNotifyAttributes[] = {
    {"ItemsAdded", kNotifyEvent<&ICollectionNotify::ItemsAdded>, SWIG_Lua_set_immutable},
    {"ItemsRemoved", kNotifyEvent<&ICollectionNotify::ItemsRemoved>, SWIG_Lua_set_immutable},
    {"ItemsReplaced", kNotifyEvent<&ICollectionNotify::ItemsReplaced>, SWIG_Lua_set_immutable},
    {"ItemsMoved", kNotifyEvent<&ICollectionNotify::ItemsMoved>, SWIG_Lua_set_immutable},
    {"CollectionReset", kNotifyEvent<&ICollectionNotify::CollectionReset>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// The type slot is a static of this file, while classes such as IListItem bring their own
// s_pvSwigType member. The class record stores its address, so it has to outlive the record.
void* g_pvNotifySwigType = nullptr;
swig_lua_class g_notifyClass = {
    "ICollectionNotify", B::Slot<ICollectionNotify>, nullptr,   B::Delete<ICollectionNotify>,
    kNotifyMethods,      kNotifyAttributes,          g_noBases, kNoBaseNames,
    &g_pvNotifySwigType,
};

// ICollection<T> and VectorNotify<T>: a collected script object lets go of
// its reference.

template <class C>
void ReleaseCollection(void* collection) {
    // Gives back a reference instead of deleting, since C++ code may still hold the collection
    // when the script object goes. For vectors this balances the AddRef in NewVector.
    static_cast<C*>(collection)->Release();
}

// The result is a pointer to the element, wrapped as a dependent of the collection, so a script
// that keeps the element also keeps the collection's script object alive. It is not a copied
// value: an ICollection<int> yields an "int *" object, not a Lua number.
template <class T>
Dependent<T> GetElement(ICollection<T>& collection, int index) {
    // The check has to come before GetItem, because the index arrives from the script unchecked.
    CheckPosition(index, collection.GetCount());
    return {collection.GetItem(index)};
}

// Script constructor of the vector classes. It takes no arguments and leaves one result on the Lua
// stack, the new and empty collection.
template <class T>
int NewVector(lua_State* L) {
    return Guarded(L, [L] {
        // The unique_ptr owns the vector until the script object has been made, so an exception
        // before that point deletes it.
        auto vector = std::make_unique<VectorNotify<T>>();
        // The final 1 makes the script object an owner, so that collecting it runs the class's
        // destructor entry, ReleaseCollection.
        SWIG_Lua_NewPointerObj(L, vector.get(), B::TypeOf<VectorNotify<T>>(), 1);
        // Ownership passes from the unique_ptr to the reference count. This one reference belongs
        // to the script object; without it, the Release at collection would have no matching
        // AddRef.
        vector.release()->AddRef();
        return 1;
    });
}

// A free function whose first parameter is the vector, so the binder can expose it as a method.
// The value arrives as this function's own copy and is moved into the collection.
template <class T>
void PushBack(VectorNotify<T>& vector, T value) {
    vector.push_back(std::move(value));
}

template <class T>
void PopBack(VectorNotify<T>& vector) {
    // An empty collection has no last element to remove, so the call ends in an exception before
    // pop_back is reached.
    if (vector.GetCount() == 0) throw std::out_of_range("pop_back on an empty collection");
    vector.pop_back();
}

template <class T>
void Insert(VectorNotify<T>& vector, int index, T value) {
    // The count is raised by one because inserting just behind the last element is allowed. With 3
    // elements, indices 0 to 3 pass and 3 appends, while 4 throws. An empty collection accepts
    // only 0.
    CheckPosition(index, vector.GetCount() + 1);
    vector.insert(index, std::move(value));
}

template <class T>
void Remove(VectorNotify<T>& vector, int index) {
    // Unlike Insert, the position must name an existing element: with 3 elements, 2 is the last
    // valid index and 3 throws.
    CheckPosition(index, vector.GetCount());
    vector.remove(index);
}

// Static storage for the class records of one element type. The records keep pointers to these
// arrays and to the type slot, so they must live as long as the program. Being members of a
// template, they exist separately for each T, which keeps the int, string and Lua object classes
// from overwriting each other's base and type slots.
template <class T>
struct CollectionClasses {
    // Reading is bound on the interface, so a script can read from a collection it cannot change;
    // the changing methods are in the vector table alone.
    static constexpr swig_lua_method kInterfaceMethods[] = {
        {"GetItem", B::Fn<&GetElement<T>>},
        {nullptr, nullptr},
    };
    static constexpr swig_lua_method kVectorMethods[] = {
        {"push_back", B::Fn<&PushBack<T>>},
        {"pop_back", B::Fn<&PopBack<T>>},
        {"insert", B::Fn<&Insert<T>>},
        {"remove", B::Fn<&Remove<T>>},
        {nullptr, nullptr},
    };
    static inline const char* const kInterfaceBaseNames[] = {"ICollectionNotify *", nullptr};
    // Two slots for one base name and the closing null. It is not const because the base class is
    // filled in at run time.
    static inline swig_lua_class* interfaceBases[] = {nullptr, nullptr};
    static inline void* interfaceSwigType = nullptr;
    static inline swig_lua_class* vectorBases[] = {nullptr, nullptr};
};

// Builds the record of a read-only collection class. The constructor entry is null, so scripts
// receive such collections but cannot create them. The record is returned by value, yet its
// pointers lead to statics and to the caller's string literal, so they remain valid after the
// return.
template <class T>
swig_lua_class MakeInterfaceClass(const char* name) {
    using C = CollectionClasses<T>;
    return {name,
            B::Slot<ICollection<T>>,
            nullptr,
            &ReleaseCollection<ICollection<T>>,
            C::kInterfaceMethods,
            kNoAttributes,
            C::interfaceBases,
            C::kInterfaceBaseNames,
            &C::interfaceSwigType};
}

// The base names come in as a parameter because the name of the direct base, ICollection of T,
// differs for each element type, whereas the interface classes all share the base
// "ICollectionNotify *".
template <class T>
swig_lua_class MakeVectorClass(const char* name, const char* const* baseNames) {
    using C = CollectionClasses<T>;
    return {name,
            B::Slot<VectorNotify<T>>,
            &NewVector<T>,
            &ReleaseCollection<VectorNotify<T>>,
            C::kVectorMethods,
            kNoAttributes,
            C::vectorBases,
            baseNames,
            &VectorNotify<T>::s_pvSwigType};
}

// These strings must equal the type names given in kEntries, down to the space before the closing
// bracket. With a different spelling the base would not be found, and the vector would lose
// GetItem and GetCount in scripts.
const char* const kIntVectorBases[] = {"ICollection<int > *", nullptr};
const char* const kStringVectorBases[] = {"ICollection<string > *", nullptr};
const char* const kLuaVectorBases[] = {"ICollection<LuaObjectRef > *", nullptr};

// kEntries stores only the addresses of these records, so it does not depend on the order in which
// the records are initialised.
swig_lua_class g_collectionInt = MakeInterfaceClass<int>("ICollectionint");
swig_lua_class g_collectionString = MakeInterfaceClass<BString>("ICollectionstring");
swig_lua_class g_collectionLua = MakeInterfaceClass<LuaObjectRef>("ICollectionLuaObject");
swig_lua_class g_vectorInt = MakeVectorClass<int>("VectorNotifyint", kIntVectorBases);
swig_lua_class g_vectorString = MakeVectorClass<BString>("VectorNotifystring", kStringVectorBases);
swig_lua_class g_vectorLua = MakeVectorClass<LuaObjectRef>("VectorNotifyLuaObject", kLuaVectorBases);

// IListItem and ComponentListItem

template <auto Event>
constexpr lua_CFunction kItemEvent = &GetEventAttribute<IListItem, Event>;

const swig_lua_method kItemMethods[] = {
    {"GetOnSelected", B::Fn<&IListItem::GetOnSelected>},
    {"GetOnDeselected", B::Fn<&IListItem::GetOnDeselected>},
    {"GetSelected", B::Fn<&IListItem::GetSelected>},
    {"SetSelected", B::Fn<&IListItem::SetSelected>},
    {nullptr, nullptr},
};
// Selected can be read as an attribute but not assigned; a script changes the selection with the
// SetSelected method.
const swig_lua_attribute kItemAttributes[] = {
    {"OnSelected", kItemEvent<&IListItem::OnSelected>, SWIG_Lua_set_immutable},
    {"OnDeselected", kItemEvent<&IListItem::OnDeselected>, SWIG_Lua_set_immutable},
    {"Selected", B::Fn<&IListItem::GetSelected>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
const char* const kItemBaseNames[] = {"nuvex::Node *", nullptr};
swig_lua_class* g_itemBases[] = {nullptr, nullptr};
// Has no constructor entry: scripts that need a new list item create a ComponentListItem, which
// has this class as a base.
swig_lua_class g_itemClass = {
    "IListItem",     B::Slot<IListItem>, nullptr,        B::Delete<IListItem>,     kItemMethods,
    kItemAttributes, g_itemBases,        kItemBaseNames, &IListItem::s_pvSwigType,
};

const char* const kComponentItemBaseNames[] = {"nuvex::Component *", "nuvex::IListItem *", nullptr};
// Three slots: the class has two bases, Component and IListItem, and the array ends with a null.
// Its own method and attribute tables are empty, so what a script can call comes from those bases.
swig_lua_class* g_componentItemBases[] = {nullptr, nullptr, nullptr};
swig_lua_class g_componentItemClass = {
    "ComponentListItem",
    B::Slot<ComponentListItem>,
    B::Ctor<ComponentListItem>,
    B::Delete<ComponentListItem>,
    kNoMethods,
    kNoAttributes,
    g_componentItemBases,
    kComponentItemBaseNames,
    &ComponentListItem::s_pvSwigType,
};

// IItemHost

const swig_lua_method kHostMethods[] = {
    {"HostItem", B::Fn<&IItemHost::HostItem>},
    {"UnhostItem", B::Fn<&IItemHost::UnhostItem>},
    {"GetViewport", B::Fn<&IItemHost::GetViewport>},
    {"GetHostObject", B::Fn<&IItemHost::GetHostObject>},
    {nullptr, nullptr},
};
// Both the constructor and the destructor entry are null, so this class gives scripts no way to
// create or delete a host; they only use one they are handed. ILayout and the two list layout
// classes follow the same rule.
swig_lua_class g_hostClass = {
    "IItemHost",  B::Slot<IItemHost>,       nullptr, nullptr, kHostMethods, kNoAttributes, g_noBases,
    kNoBaseNames, &IItemHost::s_pvSwigType,
};

// ILayout, IListLayout, ISequentialListLayout

constexpr auto kJumpToIndex = static_cast<void (ILayout::*)(int)>(&ILayout::JumpToIndex);
// JumpToIndex is overloaded, so the casts pick one member each. Scripts see a single name: a call
// with just an index, such as 5, matches the first form, and a call with an index, an alignment
// and options matches this one.
constexpr auto kJumpToIndexAligned =
    static_cast<void (ILayout::*)(int, ListAlignment, ListAlignmentOptions)>(&ILayout::JumpToIndex);

const swig_lua_method kLayoutMethods[] = {
    {"GetAllowScrollToEnd", B::Fn<&ILayout::GetAllowScrollToEnd>},
    {"SetAllowScrollToEnd", B::Fn<&ILayout::SetAllowScrollToEnd>},
    {"ResetScrolling", B::Fn<&ILayout::ResetScrolling>},
    {"SupportsRelativeScrolling", B::Fn<&ILayout::SupportsRelativeScrolling>},
    {"ApplyScrollDelta", B::Fn<&ILayout::ApplyScrollDelta>},
    {"SupportsAbsoluteScrolling", B::Fn<&ILayout::SupportsAbsoluteScrolling>},
    {"GetScrollOffset", B::Fn<&ILayout::GetScrollOffset>},
    {"SetScrollOffset", B::Fn<&ILayout::SetScrollOffset>},
    {"SupportsMomentum", B::Fn<&ILayout::SupportsMomentum>},
    {"ApplyMomentum", B::Fn<&ILayout::ApplyMomentum>},
    {"EnableMomentum", B::Fn<&ILayout::EnableMomentum>},
    {"DisableMomentum", B::Fn<&ILayout::DisableMomentum>},
    {"IsScrolling", B::Fn<&ILayout::IsScrolling>},
    {"JumpToIndex", B::Overload<"ILayout_JumpToIndex", B::Case<kJumpToIndex>, B::Case<kJumpToIndexAligned>>},
    {"JumpToFirstVisible", B::Fn<&ILayout::JumpToFirstVisible>},
    {"GetDisableVirtualization", B::Fn<&ILayout::GetDisableVirtualization>},
    {"SetDisableVirtualization", B::Fn<&ILayout::SetDisableVirtualization>},
    {nullptr, nullptr},
};
const swig_lua_attribute kLayoutAttributes[] = {
    {"DisableVirtualization", B::Fn<&ILayout::GetDisableVirtualization>,
     B::Fn<&ILayout::SetDisableVirtualization>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class g_layoutClass = {
    "ILayout",    B::Slot<ILayout>,       nullptr, nullptr, kLayoutMethods, kLayoutAttributes, g_noBases,
    kNoBaseNames, &ILayout::s_pvSwigType,
};

// A point in the view's space from two script numbers.
int ListIndexAtPoint(IListLayout& layout, float x, float y) {
    return layout.GetIndexAtPoint(Vector3F(x, y, 0.0f));
}
// Needs its own wrapper because this layout is asked through GetRealizedIndexAtPoint, not
// GetIndexAtPoint. The point again lies at z = 0.
int SequentialIndexAtPoint(ISequentialListLayout& layout, float x, float y) {
    return layout.GetRealizedIndexAtPoint(Vector3F(x, y, 0.0f));
}

// A layout a list view holds is bound and unbound by that view alone: a
// script doing it could pull the generator from under a running pass.
template <class Layout>
void RequireFree(Layout& layout) {
    // Throws before the layout is touched, so a refused call leaves the view's binding as it was.
    if (layout.GetScriptLifeline()->IsHeld()) throw std::invalid_argument("layout belongs to a list view");
}
// The generator type is a parameter because the two layout interfaces are bound with different
// ones: IListLayout with an IItemGenerator, ISequentialListLayout with an
// ISequentialItemGenerator.
template <class Layout, class Generator>
void InitializeFree(Layout& layout, Generator* generator, IItemHost* host) {
    RequireFree(layout);
    layout.Initialize(generator, host);
}
template <class Layout>
void FinalizeFree(Layout& layout) {
    // The check is repeated here because a layout may have been taken in by a view after a script
    // initialised it.
    RequireFree(layout);
    layout.Finalize();
}

// Initialize and Finalize must stay bound to the checking wrappers. Binding the layout's members
// directly would let scripts bypass RequireFree.
const swig_lua_method kListLayoutMethods[] = {
    {"IsInitialized", B::Fn<&IListLayout::IsInitialized>},
    {"Initialize", B::Fn<&InitializeFree<IListLayout, IItemGenerator>>},
    {"Finalize", B::Fn<&FinalizeFree<IListLayout>>},
    {"GetIndexAtPoint", B::Fn<&ListIndexAtPoint>},
    {nullptr, nullptr},
};
const swig_lua_method kSequentialLayoutMethods[] = {
    {"IsInitialized", B::Fn<&ISequentialListLayout::IsInitialized>},
    {"Initialize", B::Fn<&InitializeFree<ISequentialListLayout, ISequentialItemGenerator>>},
    {"Finalize", B::Fn<&FinalizeFree<ISequentialListLayout>>},
    {"GetRealizedIndexAtPoint", B::Fn<&SequentialIndexAtPoint>},
    {nullptr, nullptr},
};
// Both layout classes can share this list of names, since it is only read; each still has its own
// base array, which is written to.
const char* const kLayoutBaseNames[] = {"nuvex::ILayout *", nullptr};
swig_lua_class* g_listLayoutBases[] = {nullptr, nullptr};
swig_lua_class* g_sequentialLayoutBases[] = {nullptr, nullptr};
swig_lua_class g_listLayoutClass = {
    "IListLayout",     B::Slot<IListLayout>, nullptr,
    nullptr,           kListLayoutMethods,   kNoAttributes,
    g_listLayoutBases, kLayoutBaseNames,     &IListLayout::s_pvSwigType,
};
swig_lua_class g_sequentialLayoutClass = {
    "ISequentialListLayout",
    B::Slot<ISequentialListLayout>,
    nullptr,
    nullptr,
    kSequentialLayoutMethods,
    kNoAttributes,
    g_sequentialLayoutBases,
    kLayoutBaseNames,
    &ISequentialListLayout::s_pvSwigType,
};

// Out-parameters of the call-outs. A node or list item a handler stores
// passes to the engine, which takes it over.
using OutItem = OutParamPointerClass<EngineModule, IListItem, "out_paramIListItemp", OutPointerGet::Slot>;
using OutNode = OutParamPointerClass<EngineModule, Node, "out_paramNodep", OutPointerGet::Slot>;
using OutSize = OutParamObjectClass<EngineModule, Vector3F, "out_paramVector3F">;
using OutPosition = OutParamObjectClass<EngineModule, Vector3, "out_paramVector3">;
using OutRect = OutParamObjectClass<EngineModule, RectFProperty, "out_paramRectFProperty">;

// An entry names its indirect bases as well as the direct one, because SWIG looks for a conversion
// in the type's own list and does not chain through a base's list. VectorNotify<int> therefore
// lists ICollectionNotify next to ICollection<int>. The entries for int, BString and LuaObjectRef
// have no class: they give the element pointers returned by GetItem a type, but no methods.
const TypeEntry kEntries[] = {
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", &g_notifyClass),
    B::Entry<ICollection<int>, To<ICollectionNotify>>("_p_ICollectionT_int_t", "ICollection<int > *",
                                                      &g_collectionInt),
    B::Entry<ICollection<BString>, To<ICollectionNotify>>("_p_ICollectionT_string_t",
                                                          "ICollection<string > *", &g_collectionString),
    B::Entry<ICollection<LuaObjectRef>, To<ICollectionNotify>>(
        "_p_ICollectionT_LuaObjectRef_t", "ICollection<LuaObjectRef > *", &g_collectionLua),
    B::Entry<VectorNotify<int>, To<ICollection<int>>, To<ICollectionNotify>>(
        "_p_VectorNotifyT_int_t", "VectorNotify<int > *", &g_vectorInt),
    B::Entry<VectorNotify<BString>, To<ICollection<BString>>, To<ICollectionNotify>>(
        "_p_VectorNotifyT_string_t", "VectorNotify<string > *", &g_vectorString),
    B::Entry<VectorNotify<LuaObjectRef>, To<ICollection<LuaObjectRef>>, To<ICollectionNotify>>(
        "_p_VectorNotifyT_LuaObjectRef_t", "VectorNotify<LuaObjectRef > *", &g_vectorLua),
    B::Entry<int>("_p_int", "int *", nullptr),
    B::Entry<BString>("_p_string", "string *", nullptr),
    B::Entry<LuaObjectRef>("_p_LuaObjectRef", "LuaObjectRef *", nullptr),
    B::Entry<IListItem, To<Node>, To<SceneGraphObject>, To<Asset>>("_p_nuvex__IListItem",
                                                                   "nuvex::IListItem *", &g_itemClass),
    B::Entry<ComponentListItem, To<Component>, To<IListItem>, To<Node>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ComponentListItem", "nuvex::ComponentListItem *", &g_componentItemClass),
    B::Entry<IListItem*>("_p_p_nuvex__IListItem", "nuvex::IListItem **", nullptr),
    B::Entry<IItemHost>("_p_nuvex__IItemHost", "nuvex::IItemHost *", &g_hostClass),
    B::Entry<ILayout>("_p_nuvex__ILayout", "nuvex::ILayout *", &g_layoutClass),
    B::Entry<IListLayout, To<ILayout>>("_p_nuvex__IListLayout", "nuvex::IListLayout *", &g_listLayoutClass),
    B::Entry<ISequentialListLayout, To<ILayout>>("_p_nuvex__ISequentialListLayout",
                                                 "nuvex::ISequentialListLayout *", &g_sequentialLayoutClass),
    B::Entry<Node*>("_p_p_nuvex__Node", "nuvex::Node **", nullptr),
    OutItem::Entry("_p_out_paramT_nuvex__IListItem_p_t", "out_param<nuvex::IListItem * > *"),
    OutNode::Entry("_p_out_paramT_nuvex__Node_p_t", "out_param<nuvex::Node * > *"),
    OutSize::Entry("_p_out_paramT_nuvex__Vector3F_t", "out_param<nuvex::Vector3F > *"),
    OutPosition::Entry("_p_out_paramT_nuvex__Vector3_t", "out_param<nuvex::Vector3 > *"),
    OutRect::Entry("_p_out_paramT_nuvex__RectFProperty_t", "out_param<nuvex::RectFProperty > *"),
};

}  // namespace

// The length is taken from the array, which has no closing null entry, so a new entry in kEntries
// is counted without a change here.
const TypeTable kListTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
