// The asset that can own the keyboard focus: it tells its ancestors when a
// descendant gains the focus, hands the focus upwards when it leaves the tree,
// passes unused keys up, and finds its neighbours for the arrow keys.
#pragma once

#include "nuvex/Asset.h"
#include "nuvex/Input.h"

namespace nuvex {

class SceneGraphObject : public Asset {
public:
    SceneGraphObject();
    SceneGraphObject(const SceneGraphObject&);
    ~SceneGraphObject() override;

    virtual bool ProcessKey(KeyboardEvent::Value event, Key& key);
    virtual void NotifyChildHasFocus(SceneGraphObject* child, SceneGraphObject* focused);
    virtual bool NotifyChildOrphaningFocus(SceneGraphObject* child, SceneGraphObject* focused);
    virtual void NotifyFocusLost();
    virtual bool Focus(FocusMovedDirection::Value direction);
    virtual bool Focus();
    virtual bool AcceptsFocus();
    virtual bool AcceptFocus(FocusMovedDirection::Value direction);
    virtual SceneGraphObject* GetLeftFocus();
    virtual SceneGraphObject* GetRightFocus();
    virtual SceneGraphObject* GetUpFocus();
    virtual SceneGraphObject* GetDownFocus();

    bool HasFocus() const noexcept { return m_bHasFocus; }
    SceneGraphObject* FindFocusLeft();
    SceneGraphObject* FindFocusRight();
    SceneGraphObject* FindFocusUp();
    SceneGraphObject* FindFocusDown();
    corvane::detail::ILuaEvent* GetOnFocusIn() { return &m_OnFocusIn; }
    corvane::detail::ILuaEvent* GetOnFocusOut() { return &m_OnFocusOut; }

    // The nearest ancestor that is a SceneGraphObject.
    SceneGraphObject* FindAncestorOfType() const;

    static void* s_pvSwigType;

protected:
    bool InternalOnDetached() override;
    corvane::SwigScriptObject CreateScriptObject() override;

    AssetEvent m_OnFocusIn;
    AssetEvent m_OnFocusOut;

private:
    SceneGraphObject* FindFocus(SceneGraphObject* (SceneGraphObject::*next)());

    bool m_bHasFocus = false;
};

}  // namespace nuvex
