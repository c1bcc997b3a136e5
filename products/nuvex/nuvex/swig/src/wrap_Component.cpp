// Script classes Component and ComponentClip: scripts swap the character a
// component shows, by a name in the library of the clip around it or by
// library and character name, and control the timeline of its clip.
#include "EngineModule.h"
#include "nuvex/Component.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;

constexpr auto kByName =
    static_cast<bool (Component::*)(const BString&)>(&Component::SetComponentClipCharacter);
constexpr auto kByLibraryAndName =
    static_cast<bool (Component::*)(const BString&, const BString&)>(&Component::SetComponentClipCharacter);

// "play" and "stop" answer false, doing nothing, while the component has no
// clip to act on.
const swig_lua_method kComponentMethods[] = {
    {"play", B::Fn<&Component::Play>},
    {"stop", B::Fn<&Component::Stop>},
    {"GetComponentClip", B::Fn<&Component::GetComponentClipLUA>},
    {"SetComponentClipCharacter",
     B::Overload<"Component_SetComponentClipCharacter", B::Case<kByName>, B::Case<kByLibraryAndName>>},
    {nullptr, nullptr},
};
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

const char* const kComponentBaseNames[] = {"nuvex::Node *", nullptr};
swig_lua_class* g_componentBases[] = {nullptr, nullptr};
const char* const kClipBaseNames[] = {"nuvex::MovieClip *", nullptr};
swig_lua_class* g_clipBases[] = {nullptr, nullptr};

swig_lua_class g_componentClass = {
    "Component",   B::Slot<Component>, B::Ctor<Component>,  B::Delete<Component>,     kComponentMethods,
    kNoAttributes, g_componentBases,   kComponentBaseNames, &Component::s_pvSwigType,
};

swig_lua_class g_componentClipClass = {
    "ComponentClip",
    B::Slot<ComponentClip>,
    B::Ctor<ComponentClip>,
    B::Delete<ComponentClip>,
    kNoMethods,
    kNoAttributes,
    g_clipBases,
    kClipBaseNames,
    &ComponentClip::s_pvSwigType,
};

// Node is a virtual base of Component: its casts adjust through the object.
const TypeEntry kEntries[] = {
    B::Entry<Component, To<Node>, To<SceneGraphObject>, To<Asset>>("_p_nuvex__Component",
                                                                   "nuvex::Component *", &g_componentClass),
    B::Entry<ComponentClip, To<MovieClip>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__ComponentClip", "nuvex::ComponentClip *", &g_componentClipClass),
};

}  // namespace

const TypeTable kComponentTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
