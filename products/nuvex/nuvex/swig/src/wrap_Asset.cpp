// Script classes at the root of the scene graph: Asset (place in the tree,
// frame span, visibility, instance name, script events and a free script
// value), SceneGraphObject (an asset that takes the keyboard focus), Movie
// (scripts only restart its frame timing) and the namespaces through which
// scripts find assets by name.
#include "EngineModule.h"
#include "nuvex/Asset.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/SceneGraphObject.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using M = EngineModule;
using Bstrlib::BString;

// The three namespace classes keep their type slots here as file-local variables, while Asset,
// SceneGraphObject and Movie each supply a static s_pvSwigType. The class records below store only
// the address of a slot, so it may still be null when they are built.
void* g_pvNamespaceSwigType = nullptr;
void* g_pvObjectNamespaceSwigType = nullptr;
void* g_pvLuaObjectNamespaceSwigType = nullptr;

// Method tables carry no length and end at a row of nulls, so a class without methods of its own
// needs this one-row table.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// The script object an asset makes of itself (its most-derived script class),
// also while it belongs to no running hierarchy and has none stored yet.
struct ScriptObjectOf : Asset {
    // The member pointer is named through the derived struct because C++ lets a derived class name
    // an inherited protected member only through itself. As the struct declares no
    // CreateScriptObject of its own, the pointer still has the type of a member of Asset and
    // applies to any Asset, with no cast. Declaring one in the struct would change that type and
    // break the call. The asset must not be null.
    static corvane::SwigScriptObject Make(Asset* asset) {
        return (asset->*&ScriptObjectOf::CreateScriptObject)();
    }
};

// The asset registered under the name with its own script class; nil when
// the name is not registered.
corvane::SwigScriptObject FindName(INamespace& ns, const BString& name) {
    // A script object the namespace already holds wins over a newly made one. A null type is the
    // sign that it holds none.
    corvane::SwigScriptObject found = ns.FindScriptObject(name);
    if (found.type) return found;
    Asset* asset = nullptr;
    // The lookup reports through its result and through the out parameter. Both are tested, so a
    // successful lookup that leaves the asset null also gives the empty object instead of reaching
    // Make with a null pointer.
    if (!ns.FindName(name, asset) || !asset) return {};
    // Reached only for a registered asset for which the namespace gave no script object.
    return ScriptObjectOf::Make(asset);
}

// Asset
const swig_lua_method kAssetMethods[] = {
    {"Attach", B::Fn<&Asset::Attach>},
    {"Detach", B::Fn<&Asset::Detach>},
    {"GetMovie", B::Fn<&Asset::GetMovie>},
    {"GetMovieClip", B::Fn<&Asset::GetMovieClip>},
    {"TypeOf", B::Fn<&Asset::TypeOf>},
    {"GetVisible", B::Fn<&Asset::GetVisible>},
    {"SetVisible", B::Fn<&Asset::SetVisible>},
    {"GetNamespace", B::Fn<&Asset::GetNamespace>},
    {"GetInFrame", B::Fn<&Asset::GetInFrame>},
    {"SetInFrame", B::Fn<&Asset::SetInFrame>},
    {"GetDuration", B::Fn<&Asset::GetDuration>},
    {"SetDuration", B::Fn<&Asset::SetDuration>},
    {"GetParent", B::Fn<&Asset::GetParent>},
    {"GetMouseX", B::Fn<&Asset::GetMouseX>},
    {"GetMouseY", B::Fn<&Asset::GetMouseY>},
    {"GetInstanceName", B::Fn<&Asset::GetInstanceName>},
    {"GetTag", B::Fn<&Asset::GetTag>},
    {"SetTag", B::Fn<&Asset::SetTag>},
    {nullptr, nullptr},
};
// Most rows reuse the functions of the method table, so asset._visible = false does the same as
// asset:SetVisible(false), and a changed accessor must be changed in both tables. Rows with
// SWIG_Lua_set_immutable refuse assignment: scripts can read the instance name or the onLoad event
// but cannot replace them. Type has no twin above, since TypeOf is bound to a different function.
const swig_lua_attribute kAssetAttributes[] = {
    {"Type", B::Fn<&Asset::GetType>, SWIG_Lua_set_immutable},
    {"_visible", B::Fn<&Asset::GetVisible>, B::Fn<&Asset::SetVisible>},
    {"Namespace", B::Fn<&Asset::GetNamespace>, SWIG_Lua_set_immutable},
    {"InFrame", B::Fn<&Asset::GetInFrame>, B::Fn<&Asset::SetInFrame>},
    {"Duration", B::Fn<&Asset::GetDuration>, B::Fn<&Asset::SetDuration>},
    {"_parent", B::Fn<&Asset::GetParent>, SWIG_Lua_set_immutable},
    {"_xmouse", B::Fn<&Asset::GetMouseX>, SWIG_Lua_set_immutable},
    {"_ymouse", B::Fn<&Asset::GetMouseY>, SWIG_Lua_set_immutable},
    {"InstanceName", B::Fn<&Asset::GetInstanceName>, SWIG_Lua_set_immutable},
    {"Tag", B::Fn<&Asset::GetTag>, B::Fn<&Asset::SetTag>},
    {"onLoad", B::Fn<&Asset::GetOnLoad_Script>, SWIG_Lua_set_immutable},
    {"onUpdate", B::Fn<&Asset::GetOnUpdate>, SWIG_Lua_set_immutable},
    {"onUnload", B::Fn<&Asset::GetOnUnload_Script>, SWIG_Lua_set_immutable},
    {"onDetached", B::Fn<&Asset::GetOnDetached_Script>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kAssetBases[] = {nullptr};
// The fields are positional: name, type, constructor, destructor, methods, attributes, bases, base
// names and the address of the type slot.
swig_lua_class g_assetClass = {
    "Asset",          B::Slot<Asset>, B::Ctor<Asset>, B::Delete<Asset>,     kAssetMethods,
    kAssetAttributes, kAssetBases,    kNoBaseNames,   &Asset::s_pvSwigType,
};

// SceneGraphObject
constexpr auto kFocus = static_cast<bool (SceneGraphObject::*)()>(&SceneGraphObject::Focus);
// Focus goes through kFocus, whose cast selects the overload that takes no arguments and returns
// bool. Scripts therefore pass nothing but the object itself.
const swig_lua_method kSceneGraphObjectMethods[] = {
    {"Focus", B::Fn<kFocus>},
    {"HasFocus", B::Fn<&SceneGraphObject::HasFocus>},
    {nullptr, nullptr},
};
const swig_lua_attribute kSceneGraphObjectAttributes[] = {
    {"onFocusIn", B::Fn<&SceneGraphObject::GetOnFocusIn>, SWIG_Lua_set_immutable},
    {"onFocusOut", B::Fn<&SceneGraphObject::GetOnFocusOut>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// The base is found by this text, so it must equal the type string in Asset's entry below,
// including the space before the star.
const char* const kSceneGraphObjectBaseNames[] = {"nuvex::Asset *", nullptr};
// One null place for each base name plus the terminator. The SWIG runtime writes the resolved base
// class into the first place, so the array must be writable and must not be shared with another
// class.
swig_lua_class* kSceneGraphObjectBases[] = {nullptr, nullptr};
swig_lua_class g_sceneGraphObjectClass = {
    "SceneGraphObject",          B::Slot<SceneGraphObject>,  B::Ctor<SceneGraphObject>,
    B::Delete<SceneGraphObject>, kSceneGraphObjectMethods,   kSceneGraphObjectAttributes,
    kSceneGraphObjectBases,      kSceneGraphObjectBaseNames, &SceneGraphObject::s_pvSwigType,
};

// Movie: scripts only ever borrow the movie.
const swig_lua_method kMovieMethods[] = {
    {"UpdateReset", B::Fn<&Movie::UpdateReset>},
    {nullptr, nullptr},
};
swig_lua_class* kMovieBases[] = {nullptr};
// The two nulls stand where the constructor and destructor would be, so scripts can neither create
// a movie nor destroy one.
swig_lua_class g_movieClass = {
    "Movie",      B::Slot<Movie>,       nullptr, nullptr, kMovieMethods, kNoAttributes, kMovieBases,
    kNoBaseNames, &Movie::s_pvSwigType,
};

// Namespaces are counted by the assets that share them; scripts only borrow
// them.
const swig_lua_method kNamespaceMethods[] = {
    {"RegisterName", B::Fn<&INamespace::RegisterName>},
    {"UnregisterName", B::Fn<&INamespace::UnregisterName>},
    {"FindName", B::Fn<&FindName>},
    {nullptr, nullptr},
};
swig_lua_class* kNamespaceBases[] = {nullptr};
// FindName in the method table is this file's own function, not the member of INamespace: the
// member hands its asset back through an out parameter, while the function returns a script
// object.
swig_lua_class g_namespaceClass = {
    "INamespace", B::Slot<INamespace>,    nullptr, nullptr, kNamespaceMethods, kNoAttributes, kNamespaceBases,
    kNoBaseNames, &g_pvNamespaceSwigType,
};

const char* const kObjectNamespaceBaseNames[] = {"nuvex::INamespace *", nullptr};
swig_lua_class* kObjectNamespaceBases[] = {nullptr, nullptr};
// This class adds no methods. RegisterName, UnregisterName and FindName reach its objects through
// the INamespace base.
swig_lua_class g_objectNamespaceClass = {
    "ObjectNamespace",
    B::Slot<ObjectNamespace>,
    nullptr,
    nullptr,
    kNoMethods,
    kNoAttributes,
    kObjectNamespaceBases,
    kObjectNamespaceBaseNames,
    &g_pvObjectNamespaceSwigType,
};

const char* const kLuaObjectNamespaceBaseNames[] = {"nuvex::ObjectNamespace *", nullptr};
swig_lua_class* kLuaObjectNamespaceBases[] = {nullptr, nullptr};
// Lookup from here climbs two levels, first to ObjectNamespace and then to INamespace, where the
// methods are.
swig_lua_class g_luaObjectNamespaceClass = {
    "LUAObjectNamespace",
    B::Slot<LUAObjectNamespace>,
    nullptr,
    nullptr,
    kNoMethods,
    kNoAttributes,
    kLuaObjectNamespaceBases,
    kLuaObjectNamespaceBaseNames,
    &g_pvLuaObjectNamespaceSwigType,
};

// Each entry lists the conversions to all its script ancestors, not just the nearest one.
// LUAObjectNamespace names both ObjectNamespace and INamespace, because a SWIG cast goes directly
// from the object's type to the wanted one and does not follow a chain. A class added lower in the
// tree has to repeat the whole list.
const TypeEntry kEntries[] = {
    B::Entry<Asset>("_p_nuvex__Asset", "nuvex::Asset *", &g_assetClass),
    B::Entry<INamespace>("_p_nuvex__INamespace", "nuvex::INamespace *", &g_namespaceClass),
    B::Entry<LUAObjectNamespace, To<ObjectNamespace>, To<INamespace>>(
        "_p_nuvex__LUAObjectNamespace", "nuvex::LUAObjectNamespace *", &g_luaObjectNamespaceClass),
    B::Entry<Movie>("_p_nuvex__Movie", "nuvex::Movie *", &g_movieClass),
    B::Entry<ObjectNamespace, To<INamespace>>("_p_nuvex__ObjectNamespace", "nuvex::ObjectNamespace *",
                                              &g_objectNamespaceClass),
    B::Entry<SceneGraphObject, To<Asset>>("_p_nuvex__SceneGraphObject", "nuvex::SceneGraphObject *",
                                          &g_sceneGraphObjectClass),
};

}  // namespace

// The entries have no terminating row, so their number travels with the pointer. std::size takes
// it from the array, at present six, and follows when an entry is added.
const TypeTable kAssetTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
