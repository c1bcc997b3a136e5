// Script classes of a movie's input objects: Key (the record of one key
// event), Keyboard and Mouse (the events through which scripts watch all key
// and pointer input) and Selection (the single focus owner). Scripts reach the
// movie's own objects through the globals "Keyboard", "Mouse" and "Selection";
// objects made by the constructors stand alone and never fire.
#include "EngineModule.h"
#include "EventAttribute.h"
#include "nuvex/Input.h"
#include "nuvex/Node.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// Key: a constructed key has code 0, an empty character and no repeat.
const swig_lua_attribute kKeyAttributes[] = {
    {"Code", B::Get<&Key::Code>, B::Set<&Key::Code>},
    {"Char", B::Get<&Key::Char>, B::Set<&Key::Char>},
    {"Repeat", B::Get<&Key::Repeat>, B::Set<&Key::Repeat>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kKeyBases[] = {nullptr};
swig_lua_class g_keyClass = {
    "Key",          B::Slot<Key>, B::Ctor<Key>, B::Delete<Key>,     kNoMethods,
    kKeyAttributes, kKeyBases,    kNoBaseNames, &Key::s_pvSwigType,
};

const swig_lua_attribute kKeyboardAttributes[] = {
    {"onKeyDown", &GetEventAttribute<Keyboard, &Keyboard::onKeyDown>, SWIG_Lua_set_immutable},
    {"onKeyUp", &GetEventAttribute<Keyboard, &Keyboard::onKeyUp>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kKeyboardBases[] = {nullptr};
swig_lua_class g_keyboardClass = {
    "Keyboard",          B::Slot<Keyboard>, B::Ctor<Keyboard>, B::Delete<Keyboard>,     kNoMethods,
    kKeyboardAttributes, kKeyboardBases,    kNoBaseNames,      &Keyboard::s_pvSwigType,
};

// Mouse: the position of the last pointer event; handlers get the button.
const swig_lua_method kMouseMethods[] = {
    {"GetX", B::Fn<&Mouse::GetX>},
    {"GetY", B::Fn<&Mouse::GetY>},
    {nullptr, nullptr},
};
const swig_lua_attribute kMouseAttributes[] = {
    {"x", B::Fn<&Mouse::GetX>, SWIG_Lua_set_immutable},
    {"y", B::Fn<&Mouse::GetY>, SWIG_Lua_set_immutable},
    {"onDown", &GetEventAttribute<Mouse, &Mouse::onDown>, SWIG_Lua_set_immutable},
    {"onUp", &GetEventAttribute<Mouse, &Mouse::onUp>, SWIG_Lua_set_immutable},
    {"onDoubleClick", &GetEventAttribute<Mouse, &Mouse::onDoubleClick>, SWIG_Lua_set_immutable},
    {"onMove", &GetEventAttribute<Mouse, &Mouse::onMove>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kMouseBases[] = {nullptr};
swig_lua_class g_mouseClass = {
    "Mouse",          B::Slot<Mouse>, B::Ctor<Mouse>, B::Delete<Mouse>,     kMouseMethods,
    kMouseAttributes, kMouseBases,    kNoBaseNames,   &Mouse::s_pvSwigType,
};

// The focus owner with its own script class: a clip or another scene-graph
// object that is not a node must not reach scripts as a Node.
corvane::SwigScriptObject GetFocus(Selection& selection) {
    SceneGraphObject* focus = selection.GetFocus();
    return focus ? focus->GetScriptObject() : corvane::SwigScriptObject{};
}

// Nil clears the focus.
bool Focus(Selection& selection, Node* node) {
    return selection.SetFocus(node, FocusMovedDirection::NoDirection);
}

const swig_lua_method kSelectionMethods[] = {
    {"GetFocus", B::Fn<&GetFocus>},
    {"Focus", B::Fn<&Focus>},
    {nullptr, nullptr},
};
const swig_lua_attribute kSelectionAttributes[] = {
    {"onFocusChange", &GetEventAttribute<Selection, &Selection::onFocusChange>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kSelectionBases[] = {nullptr};
swig_lua_class g_selectionClass = {
    "Selection",          B::Slot<Selection>, B::Ctor<Selection>, B::Delete<Selection>,     kSelectionMethods,
    kSelectionAttributes, kSelectionBases,    kNoBaseNames,       &Selection::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Key>("_p_nuvex__Key", "nuvex::Key *", &g_keyClass),
    B::Entry<Keyboard>("_p_nuvex__Keyboard", "nuvex::Keyboard *", &g_keyboardClass),
    B::Entry<Mouse>("_p_nuvex__Mouse", "nuvex::Mouse *", &g_mouseClass),
    B::Entry<Selection>("_p_nuvex__Selection", "nuvex::Selection *", &g_selectionClass),
};

}  // namespace

const TypeTable kInputTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
