// The layouts of random-access list views. TileLayout arranges the items in a
// grid of equal cells, row by row, realises only the rows the viewport shows,
// scrolls kinetically with one spring per axis and can show a selector node
// at the selected cell. PathLayout lets scripts bend the grid: for each item
// it may ask call-outs for a position, opacity, scale and rotation at the
// item's place in the viewport, and eases the node towards them over several
// passes. Content offsets grow downwards and rightwards; a cell's top-left
// corner stands at (column * w - P.x, P.y - row * h) in the view's space.
// UI thread only.
#pragma once

#include "nuvex/ListView.h"
#include "nuvex/swig/OutParam.h"

namespace nuvex {

enum ScrollBehavior : int {
    ScrollBehavior_Normal = 0,
    ScrollBehavior_Snake = 1,
};

class TileLayout : public IListLayout, private IRealizedItemVisitor {
public:
    // What one pass hands to the arrangement of each item.
    struct PassArguments {
        Vector3F viewport;
        Vector3F offset;
        Vector3F cell;
        int rows = 0;
        int columns = 1;
        bool selectorPlaced = false;
    };

    TileLayout() = default;
    TileLayout(const TileLayout&) = delete;
    TileLayout& operator=(const TileLayout&) = delete;
    ~TileLayout() override;

    void Update() override;
    void UpdateItems(UpdateContext& context) override;
    bool GetAllowScrollToEnd() override { return m_AllowScrollToEnd; }
    void SetAllowScrollToEnd(bool allow) override;
    void ResetScrolling() override;
    bool SupportsRelativeScrolling() override { return true; }
    void ApplyScrollDelta(const Vector3F& delta) override { SetScrollOffset(m_Offset + delta); }
    bool SupportsAbsoluteScrolling() override { return true; }
    Vector3F GetScrollOffset() override { return m_Offset; }
    void SetScrollOffset(const Vector3F& offset) override;
    bool SupportsMomentum() override { return true; }
    void ApplyMomentum(const Vector3F& velocity) override;
    Vector3F GetMomentum() override { return m_Velocity; }
    void ClearMomentum() override;
    void EnableMomentum() override;
    void DisableMomentum() override;
    bool IsScrolling() override;
    bool AcceptsFocus() override;
    bool AcceptFocus(FocusMovedDirection::Value direction) override;
    void NotifyChildHasFocus(Node* child) override;
    bool ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key) override;
    void JumpToIndex(int index, ListAlignment alignment, ListAlignmentOptions options) override;
    void JumpToIndex(int index) override {
        JumpToIndex(index, ListAlignment_ClosestVertical, ListAlignmentOptions_Snap);
    }
    void JumpToFirstVisible() override;
    bool GetDisableVirtualization() override { return m_DisableVirtualization; }
    void SetDisableVirtualization(bool disable) override;
    bool IsInitialized() override { return m_Initialized; }
    void Initialize(IItemGenerator* generator, IItemHost* host) override;
    void Finalize() override;
    int GetIndexAtPoint(const Vector3F& point) override;
    corvane::SwigScriptObject GetScriptObject() override { return {s_pvSwigType, this, 0}; }

    // (columns * cell width, rows * cell height, 0); zero without items or
    // with a zero cell side.
    virtual Vector3F GetContentSize(const Vector3F& viewport);
    virtual void ArrangeItem(int index, Node* node, PassArguments& arguments, bool snap);
    virtual void PlaceItem(int index, Node* node, PassArguments& arguments, const Vector3F& cell, bool snap);
    // The selector: not owned; the host holds it among the items. A selector
    // that has gone since it was set reads as none.
    virtual void SetSelectionNode(Node* node);
    virtual Node* GetSelectionNode() const {
        return m_SelectionLife.Get() && m_SelectionLife.Get()->IsAlive() ? m_SelectionNode : nullptr;
    }
    virtual bool GetBringSelectedIntoView() const { return m_BringSelectedIntoView; }
    virtual void SetBringSelectedIntoView(bool bring) { m_BringSelectedIntoView = bring; }
    virtual bool GetDisableScrollClamping() const { return m_DisableScrollClamping; }
    virtual void SetDisableScrollClamping(bool disable);
    // Percent of the velocity kept per pass; 100 and more act as 99, below 0
    // as 0, so that a fling always ends.
    virtual float GetDragValue() const { return m_DragValue; }
    virtual void SetDragValue(float value) { m_DragValue = value; }
    virtual float GetElasticity() const { return m_Elasticity; }
    virtual void SetElasticity(float value) { m_Elasticity = value; }
    // A bound of 0 or less (or NaN) lands a spring on its target at once.
    virtual float GetMaxElasticity() const { return m_MaxElasticity; }
    virtual void SetMaxElasticity(float value) { m_MaxElasticity = value; }
    virtual float GetDampenFactor() const { return m_DampenFactor; }
    virtual void SetDampenFactor(float value) { m_DampenFactor = value; }
    virtual float GetDampenDistance() const { return m_DampenDistance; }
    virtual void SetDampenDistance(float value) { m_DampenDistance = value; }
    virtual bool GetRenderSelectionFirst() const { return m_RenderSelectionFirst; }
    virtual void SetRenderSelectionFirst(bool first) { m_RenderSelectionFirst = first; }
    virtual void RealizeRange(int first, int count, PassArguments& arguments);
    virtual void InvalidateLayout();
    virtual bool NeedsLayout() const { return m_NeedsLayout; }
    // A hook that may move and resize the area whose items are realised.
    virtual void GetRealizedViewport(Vector3F& offset, Vector3F& viewport) {}
    virtual void GetVisibleRange(const Vector3F& offset, const Vector3F& viewport, const Vector3F& scroll,
                                 int rows, int columns, const Vector3F& cell, int count, int& first,
                                 int& visible);

    Vector3F GetItemSize() const { return m_ItemSize; }
    void SetItemSize(const Vector3F& size);
    int GetScrollBehavior() const { return m_ScrollBehavior; }
    void SetScrollBehavior(int behavior);

    int GetFirstVisible() const { return m_FirstVisible; }
    int GetVisibleCount() const { return m_VisibleCount; }
    bool IsSpringActive(int axis) const { return axis == 0 ? m_SpringX : m_SpringY; }
    Vector3F GetSpringTarget() const { return m_SpringTarget; }
    bool IsVirtualizationDelayed() const { return m_VirtualizationDelayed; }

    corvane::event<void(corvane::SwigScriptObject, out_param<bool>)> ExtendShowSelector;
    corvane::event<void(corvane::SwigScriptObject, out_param<bool>)> ExtendHideSelector;
    corvane::event<void()> onMomentumFinish;

    static void* s_pvSwigType;

protected:
    struct Grid {
        Vector3F viewport;
        Vector3F cell;
        int count = 0;
        int columns = 1;
        int rows = 0;
        bool usable = false;  // items and non-zero cell sides
    };

    Grid GridFor(const Vector3F& viewport);
    Vector3F HostViewport() const { return m_Host ? m_Host->GetViewport() : Vector3F(0.0f, 0.0f, 0.0f); }
    bool GeneratorReady() const { return m_Generator && m_Generator->IsInitialized(); }
    void CollectGarbage();
    // Whether the item realised at the index is still the one the caller
    // holds: script call-outs may have reset the generator meanwhile.
    bool StillRealized(int index, IListItem* item);

    IItemGenerator* m_Generator = nullptr;
    IItemHost* m_Host = nullptr;

private:
    void VisitRealizedItem(int index, IListItem* item, bool flag, void* context) override;
    void ShowSelector();
    void HideSelector();
    void EndSprings();
    // Runs the springs and the velocity; true while anything still moves.
    bool Move(const Grid& grid);
    void RunSpring(float& offset, float& velocity, float target);
    // The velocity a spring gives for the gap u to its target.
    float SpringVelocity(float u, float velocity) const;
    // Ends an axis's spring that has come to rest at its target: there and
    // still, or left where it was by a pass and too weak to move the
    // position at all (near large offsets the spacing of floats exceeds its
    // damped pull).
    void LandSpring(bool& active, float& offset, float& velocity, float target, float before);
    bool FocusIndex(int index);
    void EnableVirtualization();

    void OnCountChanged(int, int) { InvalidateLayout(); }
    void OnMoved(int, int, int);
    void OnReset();
    void OnSelectedIndexChanged(int, int index);

    bool m_Initialized = false;
    Vector3F m_ItemSize{0.0f, 0.0f, 0.0f};
    Vector3F m_LastViewport{0.0f, 0.0f, 0.0f};
    Vector3F m_Offset{0.0f, 0.0f, 0.0f};
    bool m_AllowScrollToEnd = false;
    bool m_NeedsLayout = true;
    int m_FirstVisible = 0;
    int m_VisibleCount = 0;
    Node* m_SelectionNode = nullptr;
    corvane::ScriptLifelineRef m_SelectionLife;
    int m_ScrollBehavior = ScrollBehavior_Normal;
    bool m_MomentumEnabled = true;
    float m_DragValue = 90.0f;
    float m_Elasticity = 30.0f;
    float m_MaxElasticity = 50.0f;
    Vector3F m_Velocity{0.0f, 0.0f, 0.0f};
    bool m_BringSelectedIntoView = true;
    bool m_DisableScrollClamping = false;
    bool m_SpringX = false;
    bool m_SpringY = false;
    Vector3F m_SpringTarget{0.0f, 0.0f, 0.0f};
    float m_DampenFactor = 35.0f;
    float m_DampenDistance = 100.0f;
    bool m_VirtualizationDelayed = false;
    bool m_DisableVirtualization = false;
    bool m_RenderSelectionFirst = true;
};

// A TileLayout whose items follow paths that scripts compute. Without
// handlers and with every path off it places exactly as a TileLayout.
class PathLayout : public TileLayout {
public:
    PathLayout() = default;
    ~PathLayout() override = default;

    corvane::SwigScriptObject GetScriptObject() override { return {s_pvSwigType, this, 0}; }
    void PlaceItem(int index, Node* node, PassArguments& arguments, const Vector3F& cell, bool snap) override;
    void RealizeRange(int first, int count, PassArguments& arguments) override;
    void GetRealizedViewport(Vector3F& offset, Vector3F& viewport) override;

    virtual Vector3F GetPositionAtPoint(int index, const Vector3F& cell, const Vector3F& point);
    virtual float GetOpacityAtPoint(int index, const Vector3F& cell, const Vector3F& point);
    virtual Vector3F GetScaleAtPoint(int index, const Vector3F& cell, const Vector3F& point);
    virtual Vector3F GetRotationAtPoint(int index, const Vector3F& cell, const Vector3F& point);
    virtual void NotifyPathChanged() { InvalidateLayout(); }

    using VectorCallout = corvane::event<void(int, Vector3F, Vector3F, out_param<Vector3F>, out_param<bool>)>;

    corvane::event<void(out_param<Vector3F>, out_param<Vector3F>, out_param<bool>)> ExtendGetRealizedViewport;
    VectorCallout ExtendGetPositionAtPoint;
    corvane::event<void(int, Vector3F, Vector3F, out_param<float>, out_param<bool>)> ExtendGetOpacityAtPoint;
    VectorCallout ExtendGetScaleAtPoint;
    VectorCallout ExtendGetRotationAtPoint;
    corvane::event<void(int, corvane::SwigScriptObject, Vector3F, Vector3F)> OnItemArranged;

    bool UsePositionPath = false;
    bool UseOpacityPath = false;
    bool UseScalePath = false;
    bool UseRotationPath = false;
    bool SmoothPosition = false;
    bool SmoothOpacity = false;
    bool SmoothScale = false;
    bool SmoothRotation = false;
    // The share of the remaining gap closed per pass is 1 / factor; a factor
    // of 1 or less (or NaN) closes it at once.
    float PositionSmoothFactor = 12.0f;
    float OpacitySmoothFactor = 12.0f;
    float ScaleSmoothFactor = 12.0f;
    float RotationSmoothFactor = 12.0f;

    static void* s_pvSwigType;

private:
    Vector3F AskVector(VectorCallout& callout, int index, const Vector3F& cell, const Vector3F& point,
                       const Vector3F& fallback);
};

}  // namespace nuvex
