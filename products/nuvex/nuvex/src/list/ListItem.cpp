/*
 * Implements the selection state of list items and the way they are handed to scripts.
 */
#include "nuvex/ListItem.h"

#include "corvane/LuaObjectRef.h"

void corvane::LuaEventArg<nuvex::IListItem*>::Push(const LuaStateData& d, nuvex::IListItem* value) {
    corvane::SwigScriptObject{nuvex::IListItem::s_pvSwigType, static_cast<void*>(value), 0}.Push(d.L);
}

namespace nuvex {

void* IListItem::s_pvSwigType = nullptr;
void* ComponentListItem::s_pvSwigType = nullptr;

ComponentListItem::ComponentListItem() = default;

ComponentListItem::~ComponentListItem() = default;

void ComponentListItem::SetSelected(bool selected) {
    // Setting the same state again fires nothing. On a change the flag is stored before the event,
    // so a handler that reads it sees the new state.
    if (selected == m_bSelected) return;
    m_bSelected = selected;
    (selected ? OnSelected : OnDeselected).Fire(this);
}

corvane::SwigScriptObject ComponentListItem::CreateScriptObject() {
    return {s_pvSwigType, static_cast<ComponentListItem*>(this), 0};
}

}  // namespace nuvex
