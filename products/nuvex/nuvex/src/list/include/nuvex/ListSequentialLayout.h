// The layout of a sequential list view: one column of entries of varying
// height (items and group headers), stacked downwards, scrolled kinetically
// along the vertical axis. Each pass grows and shrinks the generator's window
// entry by entry so that only the entries covering the viewport are realised,
// moves the list by its velocity, and pulls it back with a spring when it has
// run past either end. Content offsets grow downwards: an entry whose top lies
// at offset y stands at local y = -(y - P.y). UI thread only.
#pragma once

#include "nuvex/ListView.h"

namespace nuvex {

class SequentialLayout : public ISequentialListLayout {
public:
    SequentialLayout() = default;
    SequentialLayout(const SequentialLayout&) = delete;
    SequentialLayout& operator=(const SequentialLayout&) = delete;
    ~SequentialLayout() override = default;

    void Update() override;
    void UpdateItems(UpdateContext& context) override;
    bool GetAllowScrollToEnd() override { return m_AllowScrollToEnd; }
    void SetAllowScrollToEnd(bool allow) override;
    void ResetScrolling() override;
    bool SupportsRelativeScrolling() override { return true; }
    void ApplyScrollDelta(const Vector3F& delta) override;
    bool SupportsAbsoluteScrolling() override { return false; }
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
    void JumpToFirstVisible() override {}
    bool GetDisableVirtualization() override { return m_DisableVirtualization; }
    void SetDisableVirtualization(bool disable) override;
    bool IsInitialized() override { return m_Initialized; }
    void Initialize(ISequentialItemGenerator* generator, IItemHost* host) override;
    void Finalize() override;
    int GetRealizedIndexAtPoint(const Vector3F& point) override;
    corvane::SwigScriptObject GetScriptObject() override { return {s_pvSwigType, this, 0}; }

    bool GetBringSelectedIntoView() const { return m_BringSelectedIntoView; }
    void SetBringSelectedIntoView(bool bring) { m_BringSelectedIntoView = bring; }
    bool GetDisableScrollClamping() const { return m_DisableScrollClamping; }
    void SetDisableScrollClamping(bool disable);
    // Percent of the velocity kept per pass. Values of 100 and more would
    // never let a fling come to rest: they act as 99.
    float GetDragValue() const { return m_DragValue; }
    void SetDragValue(float value) { m_DragValue = value; }
    float GetElasticity() const { return m_Elasticity; }
    void SetElasticity(float value) { m_Elasticity = value; }
    // Bound of the vertical velocity while the spring pulls. A bound of 0 or
    // less lets the spring move nothing: it lands on its target at once.
    float GetMaxElasticity() const { return m_MaxElasticity; }
    void SetMaxElasticity(float value) { m_MaxElasticity = value; }
    float GetDampenFactor() const { return m_DampenFactor; }
    void SetDampenFactor(float value) { m_DampenFactor = value; }
    float GetDampenDistance() const { return m_DampenDistance; }
    void SetDampenDistance(float value) { m_DampenDistance = value; }
    Vector3F GetItemSize() const { return m_ItemSize; }
    void SetItemSize(const Vector3F& size);
    Vector3F GetHeaderSize() const { return m_HeaderSize; }
    void SetHeaderSize(const Vector3F& size);

    void InvalidateLayout();
    bool NeedsLayout() const { return m_NeedsLayout; }

    // The running window: the content offset of the head entry's top, the
    // summed height from head to tail, and the spring.
    float GetHeadOffset() const { return m_HeadOffset; }
    float GetExtent() const { return m_Extent; }
    bool IsSpringActive() const { return m_SpringActive; }
    float GetSpringTarget() const { return m_SpringTarget.y; }

    static void* s_pvSwigType;

private:
    struct Sizes {
        Vector3F viewport;
        Vector3F item;
        Vector3F header;
    };

    Vector3F HostViewport() const { return m_Host ? m_Host->GetViewport() : Vector3F(0.0f, 0.0f, 0.0f); }
    Sizes EffectiveSizes(const Vector3F& viewport) const;
    float Height(int position, const Sizes& sizes);
    bool ExtendTail(const Sizes& sizes);
    bool ExtendHead(const Sizes& sizes);
    void Realize(const Sizes& sizes);
    bool ApplyHardLimits(const Sizes& sizes);
    void Place(const Sizes& sizes);
    // The limit past which the list may not rest at its end.
    float EndLimit(const Sizes& sizes, int lastPosition);
    bool RunSpring(const Sizes& sizes);
    // The velocity the spring gives for the gap d to its target.
    float SpringVelocity(float d, float velocity) const;
    // Whether the spring has come to rest at its target: close and still, or
    // left where it was by a pass and too weak to move the position at all
    // (near large offsets the spacing of floats exceeds its damped pull).
    bool SpringArrived(float before) const;
    void EndSpring();
    void CollectGarbage();
    // The content offset of the top of the entry at the realised position.
    float TopOf(int position, const Sizes& sizes);
    void BringIntoView(int position);
    bool FocusPosition(int position);
    bool FocusForward(int from);
    bool FocusBackward(int from);
    bool GeneratorReady() const { return m_Generator && m_Generator->IsInitialized(); }

    void OnCountChanged(int, int);
    void OnReplaced(int, int);
    void OnMoved(int, int, int);
    void OnReset();

    bool m_Initialized = false;
    ISequentialItemGenerator* m_Generator = nullptr;
    IItemHost* m_Host = nullptr;
    bool m_ExtentStale = false;
    Vector3F m_ItemSize{0.0f, 0.0f, 0.0f};
    Vector3F m_HeaderSize{0.0f, 0.0f, 0.0f};
    Vector3F m_LastViewport{0.0f, 0.0f, 0.0f};
    bool m_NeedsLayout = true;
    float m_HeadOffset = 0.0f;
    float m_Extent = 0.0f;
    Vector3F m_Offset{0.0f, 0.0f, 0.0f};
    bool m_AllowScrollToEnd = false;
    bool m_MomentumEnabled = true;
    float m_DragValue = 90.0f;
    float m_Elasticity = 30.0f;
    float m_MaxElasticity = 50.0f;
    Vector3F m_Velocity{0.0f, 0.0f, 0.0f};
    bool m_BringSelectedIntoView = true;
    bool m_DisableScrollClamping = false;
    bool m_SpringActive = false;
    Vector3F m_SpringTarget{0.0f, 0.0f, 0.0f};
    float m_DampenFactor = 35.0f;
    float m_DampenDistance = 100.0f;
    bool m_DisableVirtualization = false;
};

}  // namespace nuvex
