// The interfaces of list layouts: a layout decides which entries of a list
// exist as nodes and where they stand, and scrolls the list. Every list view
// owns one layout and one generator; the view calls the layout once per frame.
// IListLayout works with a random-access generator, ISequentialListLayout with
// a sequential one. UI thread only.
#pragma once

#include "corvane/Vector3.h"
#include "nuvex/Input.h"
#include "nuvex/ListGenerator.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/UpdateContext.h"

namespace nuvex {

// Low four bits: the vertical choice; the next four: the horizontal one.
enum ListAlignment {
    ListAlignment_ClosestVertical = 0,
    ListAlignment_Top = 1,
    ListAlignment_Bottom = 2,
    ListAlignment_ClosestHorizontal = 0,
    ListAlignment_Left = 16,
    ListAlignment_Right = 32,
};

enum ListAlignmentOptions {
    ListAlignmentOptions_Snap = 0,
    ListAlignmentOptions_Animate = 1,
};

class ILayout {
public:
    // The layout pass.
    virtual void Update() = 0;
    // The per-frame update of the entries' nodes.
    virtual void UpdateItems(UpdateContext& context) = 0;
    virtual bool GetAllowScrollToEnd() = 0;
    virtual void SetAllowScrollToEnd(bool allow) = 0;
    virtual void ResetScrolling() = 0;
    virtual bool SupportsRelativeScrolling() = 0;
    virtual void ApplyScrollDelta(const Vector3F& delta) = 0;
    virtual bool SupportsAbsoluteScrolling() = 0;
    virtual Vector3F GetScrollOffset() = 0;
    virtual void SetScrollOffset(const Vector3F& offset) = 0;
    virtual bool SupportsMomentum() = 0;
    virtual void ApplyMomentum(const Vector3F& velocity) = 0;
    virtual Vector3F GetMomentum() = 0;
    virtual void ClearMomentum() = 0;
    virtual void EnableMomentum() = 0;
    virtual void DisableMomentum() = 0;
    virtual bool IsScrolling() = 0;
    virtual bool AcceptsFocus() = 0;
    virtual bool AcceptFocus(FocusMovedDirection::Value direction) = 0;
    virtual void NotifyChildHasFocus(Node* child) = 0;
    virtual bool ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key) = 0;
    virtual void JumpToIndex(int index, ListAlignment alignment, ListAlignmentOptions options) = 0;
    virtual void JumpToIndex(int index) = 0;
    virtual void JumpToFirstVisible() = 0;
    virtual bool GetDisableVirtualization() = 0;
    virtual void SetDisableVirtualization(bool disable) = 0;
    virtual ~ILayout() = default;

    static void* s_pvSwigType;
};

class IListLayout : public ILayout {
public:
    virtual bool IsInitialized() = 0;
    virtual void Initialize(IItemGenerator* generator, IItemHost* host) = 0;
    virtual void Finalize() = 0;
    virtual int GetIndexAtPoint(const Vector3F& point) = 0;
    virtual corvane::SwigScriptObject GetScriptObject() = 0;

    static void* s_pvSwigType;
};

class ISequentialListLayout : public ILayout {
public:
    virtual bool IsInitialized() = 0;
    virtual void Initialize(ISequentialItemGenerator* generator, IItemHost* host) = 0;
    virtual void Finalize() = 0;
    virtual int GetRealizedIndexAtPoint(const Vector3F& point) = 0;
    virtual corvane::SwigScriptObject GetScriptObject() = 0;

    static void* s_pvSwigType;
};

}  // namespace nuvex
