// List items: the scene nodes that stand for the entries of a list view (an
// item, a group header, a head or tail item). Generators make them as
// ComponentListItems and select them through IListItem; layouts and views
// reach the same object as a Node.
#pragma once

#include "corvane/event.h"
#include "nuvex/Component.h"
#include "nuvex/Node.h"

namespace nuvex {

class IListItem;

}  // namespace nuvex

// An item reaches Lua handlers as an IListItem script object that Lua does not
// own.
template <>
struct corvane::LuaEventArg<nuvex::IListItem*> {
    static void Push(const LuaStateData& d, nuvex::IListItem* value);
};

namespace nuvex {

using ListItemEvent = corvane::event<void(IListItem*)>;

// Node is a virtual base, so that a class deriving from IListItem and another
// Node-derived class holds one Node.
class IListItem : public virtual Node {
public:
    virtual bool GetSelected() const = 0;
    // One event per real change: OnSelected for true, OnDeselected for false,
    // fired after the flag is stored.
    virtual void SetSelected(bool selected) = 0;

    corvane::detail::ILuaEvent& GetOnSelected() { return OnSelected; }
    corvane::detail::ILuaEvent& GetOnDeselected() { return OnDeselected; }

    ListItemEvent OnSelected;
    ListItemEvent OnDeselected;

    static void* s_pvSwigType;

protected:
    IListItem() = default;
};

class ComponentListItem : public Component, public IListItem {
public:
    ComponentListItem();
    ~ComponentListItem() override;

    bool GetSelected() const override { return m_bSelected; }
    void SetSelected(bool selected) override;

    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    bool m_bSelected = false;
};

}  // namespace nuvex
