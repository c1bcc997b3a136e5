// The interfaces of list layouts: a layout decides which entries of a list
// exist as nodes and where they stand, and scrolls the list. Every list view
// owns one layout and one generator; the view calls the layout once per frame.
// IListLayout works with a random-access generator, ISequentialListLayout with
// a sequential one. UI thread only.
#pragma once

#include "corvane/ScriptLifeline.h"
#include "corvane/Vector3.h"
#include "nuvex/CharacterReference.h"
#include "nuvex/Component.h"
#include "nuvex/Input.h"
#include "nuvex/ListGenerator.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/Movie.h"
#include "nuvex/Node.h"
#include "nuvex/UpdateContext.h"

namespace nuvex {

// Low four bits: the vertical choice; the next four: the horizontal one. A
// script may pass any number: the layouts read only the parts they know.
enum ListAlignment : int {
    ListAlignment_ClosestVertical = 0,
    ListAlignment_Top = 1,
    ListAlignment_Bottom = 2,
    ListAlignment_ClosestHorizontal = 0,
    ListAlignment_Left = 16,
    ListAlignment_Right = 32,
};

enum ListAlignmentOptions : int {
    ListAlignmentOptions_Snap = 0,
    ListAlignmentOptions_Animate = 1,
};

// Scripts may keep a handle to a layout after a list view took it over; the
// handle goes stale when the layout is deleted.
class ILayout : public corvane::ScriptTracked {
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

namespace detail {

inline constexpr char16_t kListViewSource[] = u"include\\ListView";
void ListViewAssert(const char16_t* condition, int line);

// The local point of the view under the screen point, through the camera
// (a GLES camera) with which the view was last updated; false when the point
// misses the viewport rectangle or there is no camera.
bool ListViewPointFromScreen(Node* camera, Node* view, const Vector3F& viewport, int x, int y,
                             Vector3F& local);

// What differs between the generator kinds: how a view lets go of the items,
// and how a layout names the entry under a point.
inline void ResetGenerator(IItemGenerator* generator) {
    generator->Reset();
}
inline void ResetGenerator(ISequentialItemGenerator* generator) {
    generator->ReleaseRealizedItems();
}
// What the kinetic layouts share: the full collection of the host object's
// Lua state that a fling and a spring's end run, and the share of the
// velocity kept per pass. A drag value of 100 or more would never let a fling
// end: it acts as 99; below 0 (or NaN) as 0.
void CollectHostGarbage(IItemHost* host);
inline float KeptVelocityShare(float dragValue) {
    float drag = dragValue < 100.0f ? dragValue : 99.0f;
    if (!(drag > 0.0f)) drag = 0.0f;
    return drag * 0.01f;
}

inline int LayoutIndexAt(IListLayout* layout, const Vector3F& point) {
    return layout->GetIndexAtPoint(point);
}
inline int LayoutIndexAt(ISequentialListLayout* layout, const Vector3F& point) {
    return layout->GetRealizedIndexAtPoint(point);
}

}  // namespace detail

// A scene node that shows a list: it owns one generator, which turns the
// entries of a collection into item nodes, and one layout, which decides which
// of them exist and where they stand. The items are the view's children; the
// layout pass runs at the start of every update and the items are updated in
// the layout's order. "Viewport" is the visible area below the view's origin.
template <class Generator, class Layout>
class ListViewBase : public Node, public IItemHost {
public:
    ListViewBase();
    ListViewBase(const ListViewBase&) = delete;
    ListViewBase& operator=(const ListViewBase&) = delete;
    ~ListViewBase() override;

    static const char16_t* GetTypeName() { return u"ListViewBase"; }

    // The view takes the generator and the layout over and deletes them when
    // they are replaced or the view goes.
    void SetGenerator(Generator* generator);
    Generator* GetGeneratorObject() const { return m_pGenerator; }
    corvane::SwigScriptObject GetGenerator() const { return m_GeneratorHandle; }
    bool HasGenerator() const { return m_GeneratorHandle.object != nullptr; }
    void SetLayout(Layout* layout);
    Layout* GetLayoutObject() const { return m_pLayout; }
    corvane::SwigScriptObject GetLayout() const { return m_LayoutHandle; }
    bool HasLayout() const { return m_LayoutHandle.object != nullptr; }

    // Whether a call into the layout, which may run script handlers, is under
    // way; the layout and the generator must not be replaced meanwhile.
    bool IsLayingOut() const { return m_nLayoutCalls > 0; }

    bool GetAllowScrollToEnd() const { return m_bAllowScrollToEnd; }
    void SetAllowScrollToEnd(bool allow);
    bool HasComponent() const { return m_Component.IsInitialized(); }
    // Without a component: an empty name and 0.
    Bstrlib::BString GetComponentLibraryName() const;
    int GetComponentLibraryID() const;
    Vector3Property& GetViewportProperty() { return m_Viewport; }

    virtual bool FocusItems();
    virtual void ForceLayout();
    virtual void ApplyScrollDelta(const Vector3F& delta);
    virtual void ApplyMomentum(const Vector3F& velocity);
    virtual Vector3F GetMomentum();
    virtual void ClearMomentum();
    virtual void EnableMomentum();
    virtual void DisableMomentum();
    virtual bool IsScrolling();
    virtual float GetVerticalScrollOffset();
    virtual void SetVerticalScrollOffset(float y);
    virtual float GetHorizontalScrollOffset();
    virtual void SetHorizontalScrollOffset(float x);
    virtual void JumpToIndex(int index);
    virtual void JumpToFirstVisible();
    // The entry under the screen point; -1 when it misses or no camera was
    // seen yet.
    virtual int GetIndexAtMousePoint(float x, float y);
    // The entry under the point in the view's space (y up); -1 for none.
    virtual int GetIndexAtPoint(float x, float y);

    void HostItem(Node* node) override;
    void UnhostItem(Node* node) override;
    Vector3F GetViewport() override {
        return Vector3F(m_Viewport.Get().GetX(), m_Viewport.Get().GetY(), m_Viewport.Get().GetZ());
    }
    Asset* GetHostObject() override { return this; }
    void RequestUpdate() override {
        if (Movie* movie = GetMovie()) movie->RequestUpdate();
    }
    CThreadDispatcher* GetDispatcher() override {
        Movie* movie = GetMovie();
        return movie ? movie->GetDispatcher() : nullptr;
    }

    bool OnAttached(ObjectContext context) override;
    void Update(UpdateContext& context) override;
    void UpdateChildren(UpdateContext& context) override;
    bool Load(DeserializerNodePtr& node, Movie* movie) override;
    void NotifyChildHasFocus(SceneGraphObject* child, SceneGraphObject* focused) override;
    bool NotifyChildOrphaningFocus(SceneGraphObject* child, SceneGraphObject* focused) override;
    bool AcceptsFocus() override;
    bool AcceptFocus(FocusMovedDirection::Value direction) override;
    void GetBounds(Vector3& a, Vector3& b, Vector3& c, Vector3& d) override;
    void GetBounds(RectF& bounds) override;

protected:
    bool InternalOnDetached() override;
    bool ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key) override;

private:
    // Counts a call into the layout for its duration.
    class LayoutCall {
    public:
        explicit LayoutCall(ListViewBase& view) : m_view(view) { ++m_view.m_nLayoutCalls; }
        ~LayoutCall() { --m_view.m_nLayoutCalls; }
        LayoutCall(const LayoutCall&) = delete;
        LayoutCall& operator=(const LayoutCall&) = delete;

    private:
        ListViewBase& m_view;
    };

    bool Ready() const { return m_pLayout && m_pLayout->IsInitialized(); }
    // Whether the layout scrolls to absolute offsets; traced with the line
    // when it does not.
    bool AbsoluteScrolling(int line);
    void StartGenerator(Movie* movie);
    void ReleaseGenerator();
    void ReleaseLayout();
    void DeleteGenerator();
    void DeleteLayout();

    Vector3Property m_Viewport;
    bool m_bAllowScrollToEnd = false;
    CharacterReference<ComponentClipCharacter> m_Component;
    Node* m_Camera = nullptr;
    Generator* m_pGenerator = nullptr;
    Layout* m_pLayout = nullptr;
    corvane::SwigScriptObject m_GeneratorHandle;
    corvane::SwigScriptObject m_LayoutHandle;
    SceneGraphObject* m_pFocused = nullptr;
    int m_nLayoutCalls = 0;
};

class ListView : public ListViewBase<IItemGenerator, IListLayout> {
public:
    ListView();
    ~ListView() override;
    static const char16_t* GetTypeName() { return u"ListView"; }

    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override { return {s_pvSwigType, this, 0}; }
};

class SequentialListView : public ListViewBase<ISequentialItemGenerator, ISequentialListLayout> {
public:
    SequentialListView();
    ~SequentialListView() override;
    static const char16_t* GetTypeName() { return u"SequentialListView"; }

    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override { return {s_pvSwigType, this, 0}; }
};

extern template class ListViewBase<IItemGenerator, IListLayout>;
extern template class ListViewBase<ISequentialItemGenerator, ISequentialListLayout>;

}  // namespace nuvex
