// Script class Node: what scripts use most on every visible element of a
// scene: the five transform properties, the children as script objects, the
// focus neighbours by instance name, the timeline controls of all clips below,
// child reordering, and the ten input events.
#include <type_traits>

#include "EngineModule.h"
#include "EventAttribute.h"
#include "nuvex/Node.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

// Reading a property attribute yields the node's own property, a dependent of
// the node: a property kept by a script keeps a node the script owns alive.
template <auto Member>
auto PropertyAttribute(Node& node) {
    auto& property = (node.*Member)();
    return Dependent<std::remove_reference_t<decltype(property)>>{&property};
}

// Assigning a property attribute copies the value of another property of the
// same class into the node's own (announced only when it differs); the
// animation state of the node's property stays its own. Nil assigns nothing.
template <auto Member, class P>
int SetPropertyAttribute(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        Node* self = detail::TryConvert<EngineModule, Node>(L, 1, &failed);
        P* value = detail::TryConvert<EngineModule, P>(L, 2, &failed);
        if (failed) return 0;
        if (self && value) (self->*Member)().Assign(*value);
        return 0;
    });
}

template <auto Event>
constexpr lua_CFunction kEvent = &GetEventAttribute<Node, Event>;

const swig_lua_method kMethods[] = {
    {"GetLuaNodes", B::Fn<&Node::GetLuaNodes>},
    {"GetFocusable", B::Fn<&Node::GetFocusable>},
    {"SetFocusable", B::Fn<&Node::SetFocusable>},
    {"GetFocusUpName", B::Fn<&Node::GetFocusUpName>},
    {"GetFocusDownName", B::Fn<&Node::GetFocusDownName>},
    {"GetFocusLeftName", B::Fn<&Node::GetFocusLeftName>},
    {"GetFocusRightName", B::Fn<&Node::GetFocusRightName>},
    {"SetFocusUpName", B::Fn<&Node::SetFocusUpName>},
    {"SetFocusDownName", B::Fn<&Node::SetFocusDownName>},
    {"SetFocusLeftName", B::Fn<&Node::SetFocusLeftName>},
    {"SetFocusRightName", B::Fn<&Node::SetFocusRightName>},
    {"PlayAll", B::Fn<&Node::PlayAll>},
    {"StopAll", B::Fn<&Node::StopAll>},
    {"SetFrameAll", B::Fn<&Node::SetFrameAll>},
    {"MoveAssetToEnd", B::Fn<&Node::MoveAssetToEnd>},
    {"MoveAssetToBeginning", B::Fn<&Node::MoveAssetToBeginning>},
    {nullptr, nullptr},
};

const swig_lua_attribute kAttributes[] = {
    {"Position", B::Fn<&PropertyAttribute<&Node::GetPosition>>,
     &SetPropertyAttribute<&Node::GetPosition, Vector3Property>},
    {"Rotation", B::Fn<&PropertyAttribute<&Node::GetRotation>>,
     &SetPropertyAttribute<&Node::GetRotation, Vector3Property>},
    {"Scale", B::Fn<&PropertyAttribute<&Node::GetScale>>,
     &SetPropertyAttribute<&Node::GetScale, Vector3Property>},
    {"Center", B::Fn<&PropertyAttribute<&Node::GetCenter>>,
     &SetPropertyAttribute<&Node::GetCenter, Vector3Property>},
    {"Opacity", B::Fn<&PropertyAttribute<&Node::GetOpacity>>,
     &SetPropertyAttribute<&Node::GetOpacity, FixedProperty>},
    {"Nodes", B::Fn<&Node::GetLuaNodes>, SWIG_Lua_set_immutable},
    {"Focusable", B::Fn<&Node::GetFocusable>, B::Fn<&Node::SetFocusable>},
    {"FocusUpName", B::Fn<&Node::GetFocusUpName>, B::Fn<&Node::SetFocusUpName>},
    {"FocusDownName", B::Fn<&Node::GetFocusDownName>, B::Fn<&Node::SetFocusDownName>},
    {"FocusLeftName", B::Fn<&Node::GetFocusLeftName>, B::Fn<&Node::SetFocusLeftName>},
    {"FocusRightName", B::Fn<&Node::GetFocusRightName>, B::Fn<&Node::SetFocusRightName>},
    {"onMouseDown", kEvent<&Node::GetOnMouseDown>, SWIG_Lua_set_immutable},
    {"onMouseMove", kEvent<&Node::GetOnMouseMove>, SWIG_Lua_set_immutable},
    {"onMouseUp", kEvent<&Node::GetOnMouseUp>, SWIG_Lua_set_immutable},
    {"onPress", kEvent<&Node::GetOnPress>, SWIG_Lua_set_immutable},
    {"onRelease", kEvent<&Node::GetOnRelease>, SWIG_Lua_set_immutable},
    {"onReleaseOutside", kEvent<&Node::GetOnReleaseOutside>, SWIG_Lua_set_immutable},
    {"onRollOver", kEvent<&Node::GetOnRollOver>, SWIG_Lua_set_immutable},
    {"onRollOut", kEvent<&Node::GetOnRollOut>, SWIG_Lua_set_immutable},
    {"onKeyDown", kEvent<&Node::GetOnKeyDown>, SWIG_Lua_set_immutable},
    {"onKeyUp", kEvent<&Node::GetOnKeyUp>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};

const char* const kBaseNames[] = {"nuvex::SceneGraphObject *", nullptr};
swig_lua_class* kBases[] = {nullptr, nullptr};

// A node made by the constructor belongs to the scripts; a parent that takes
// it in owns it while it holds it (see corvane::ScriptLifeline).
swig_lua_class g_nodeClass = {
    "Node",      B::Slot<Node>, B::Ctor<Node>, B::Delete<Node>,     kMethods,
    kAttributes, kBases,        kBaseNames,    &Node::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Node, To<SceneGraphObject>, To<Asset>>("_p_nuvex__Node", "nuvex::Node *", &g_nodeClass),
};

}  // namespace

const TypeTable kNodeTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
