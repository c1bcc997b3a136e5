/*
 * Arranges equally sized items in a grid that fills each row from left to right and can scroll on
 * both axes. GridFor derives columns and rows from the viewport, cell size and item count. Setters
 * and generator events record state and request an update; Update then steps momentum and springs,
 * finds the visible index range, virtualizes what lies outside, realizes the rest and has the
 * generator call VisitRealizedItem to place the nodes. A selector node follows the selected item,
 * and script handlers can take over its showing and hiding. Handlers may also release the
 * generator, so readiness is tested again after calls out.
 */
#include "nuvex/ListTileLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "corvane/fixed.h"
#include "nuvex/Debug.h"

namespace nuvex {

void* TileLayout::s_pvSwigType = nullptr;

namespace {

constexpr char16_t kSource[] = u".\\src\\ListTileLayout";
// Rest threshold for velocity and distance, and also the factor that scales the elasticity and
// damping settings.
constexpr float kRest = 0.01f;

void LayoutAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, kSource, line);
}

bool Within(float value, float bound) {
    return -bound <= value && value <= bound;
}

// Calls a function for each realised item.
template <class F>
class ItemVisitor final : public IRealizedItemVisitor {
public:
    explicit ItemVisitor(F function) : m_function(std::move(function)) {}
    void VisitRealizedItem(int index, IListItem* item, bool, void*) override { m_function(index, item); }

private:
    F m_function;
};

// A row or column number from a float: huge values are bounded and NaN is
// 0 before the conversion, which would otherwise be undefined.
int64_t ClampToRow(double value) {
    // The bound is 2 to the power 30, so the product of two bounded numbers still fits into 64
    // bits.
    constexpr double kBound = 1073741824.0;
    if (value != value) return 0;
    if (value > kBound) return static_cast<int64_t>(kBound);
    if (value < -kBound) return -static_cast<int64_t>(kBound);
    return static_cast<int64_t>(value);
}

}  // namespace

TileLayout::~TileLayout() = default;

void TileLayout::Initialize(IItemGenerator* generator, IItemHost* host) {
    if (m_Initialized) {
        LayoutAssert(u"!m_Initialized", 61);
        Finalize();
    }
    if (!generator) LayoutAssert(u"pGenerator != NULL", 68);
    if (!host) LayoutAssert(u"pHost != NULL", 69);
    m_Generator = generator;
    m_Host = host;
    if (m_Generator) {
        m_Generator->ItemsAdded.Connect(this, &TileLayout::OnCountChanged);
        m_Generator->ItemsRemoved.Connect(this, &TileLayout::OnCountChanged);
        m_Generator->ItemsReplaced.Connect(this, &TileLayout::OnCountChanged);
        m_Generator->ItemsMoved.Connect(this, &TileLayout::OnMoved);
        m_Generator->CollectionReset.Connect(this, &TileLayout::OnReset);
        m_Generator->SelectedIndexChanged.Connect(this, &TileLayout::OnSelectedIndexChanged);
    }
    InvalidateLayout();
    // A selector set before the host was known could not be hosted, so it is set again now.
    if (Node* selector = GetSelectionNode()) SetSelectionNode(selector);
    m_Initialized = true;
}

void TileLayout::Finalize() {
    if (!m_Initialized) LayoutAssert(u"m_Initialized", 88);
    if (m_Generator) {
        m_Generator->ItemsAdded.Disconnect(this, &TileLayout::OnCountChanged);
        m_Generator->ItemsRemoved.Disconnect(this, &TileLayout::OnCountChanged);
        m_Generator->ItemsReplaced.Disconnect(this, &TileLayout::OnCountChanged);
        m_Generator->ItemsMoved.Disconnect(this, &TileLayout::OnMoved);
        m_Generator->CollectionReset.Disconnect(this, &TileLayout::OnReset);
        m_Generator->SelectedIndexChanged.Disconnect(this, &TileLayout::OnSelectedIndexChanged);
        // The generator outlives this layout: a delay it was asked for ends
        // here, or its idle clean-up would never run again.
        EnableVirtualization();
        m_Generator->Reset();
    }
    InvalidateLayout();
    m_Generator = nullptr;
    m_Host = nullptr;
    m_VirtualizationDelayed = false;
    m_Initialized = false;
    EndSprings();
}

void TileLayout::OnMoved(int, int, int) {
    InvalidateLayout();
    OnReset();
}

void TileLayout::OnReset() {
    if (m_Generator) m_Generator->Reset();
    InvalidateLayout();
}

void TileLayout::OnSelectedIndexChanged(int, int index) {
    if (index >= 0)
        ShowSelector();
    else
        HideSelector();
    InvalidateLayout();
}

void TileLayout::InvalidateLayout() {
    m_NeedsLayout = true;
    if (m_Host) m_Host->RequestUpdate();
}

void TileLayout::SetAllowScrollToEnd(bool allow) {
    m_AllowScrollToEnd = allow;
    InvalidateLayout();
}

void TileLayout::SetDisableScrollClamping(bool disable) {
    m_DisableScrollClamping = disable;
    InvalidateLayout();
}

void TileLayout::SetDisableVirtualization(bool disable) {
    m_DisableVirtualization = disable;
    InvalidateLayout();
}

void TileLayout::SetItemSize(const Vector3F& size) {
    m_ItemSize = size;
    InvalidateLayout();
}

void TileLayout::SetScrollBehavior(int behavior) {
    m_ScrollBehavior = behavior;
    InvalidateLayout();
}

void TileLayout::ResetScrolling() {
    m_Offset = Vector3F(0.0f, 0.0f, 0.0f);
    InvalidateLayout();
}

// A width of 320 with cells of 100 gives 3 columns; 10 items then need 4 rows, as (10 + 3 - 1) / 3
// is 4. At least one column is kept, so dividing by the column count is defined. A cell side of 0
// takes the viewport's, and if it is still 0, or there are no items, the grid is marked unusable,
// which callers test before they divide by the cell.
TileLayout::Grid TileLayout::GridFor(const Vector3F& viewport) {
    Grid grid;
    grid.viewport = viewport;
    grid.cell = m_ItemSize;
    if (grid.cell.x == 0.0f) grid.cell.x = viewport.x;
    if (grid.cell.y == 0.0f) grid.cell.y = viewport.y;
    grid.count = GeneratorReady() ? m_Generator->GetCount() : 0;
    const int64_t columns = ClampToRow(viewport.x / grid.cell.x);
    grid.columns = static_cast<int>(std::max<int64_t>(columns, 1));
    grid.rows = static_cast<int>((static_cast<int64_t>(grid.count) + grid.columns - 1) / grid.columns);
    grid.usable = grid.count > 0 && grid.cell.x != 0.0f && grid.cell.y != 0.0f;
    return grid;
}

Vector3F TileLayout::GetContentSize(const Vector3F& viewport) {
    const Grid grid = GridFor(viewport);
    if (!grid.usable) return Vector3F(0.0f, 0.0f, 0.0f);
    return Vector3F(static_cast<float>(grid.columns) * grid.cell.x,
                    static_cast<float>(grid.rows) * grid.cell.y, 0.0f);
}

// Clamps x and y between 0 and a limit: four rows of 100 in a 250 high viewport allow 150, or 300
// if scrolling to the end is allowed. The z value is taken over only without clamping.
void TileLayout::SetScrollOffset(const Vector3F& offset) {
    if (m_DisableScrollClamping) {
        m_Offset = offset;
    } else {
        const Vector3F viewport = HostViewport();
        const Vector3F content = GetContentSize(viewport);
        const Vector3F cell = GridFor(viewport).cell;
        auto clamp = [](float value, float limit) {
            if (!(limit > 0.0f)) limit = 0.0f;
            if (value > limit) value = limit;
            return value > 0.0f ? value : 0.0f;
        };
        m_Offset.x = clamp(offset.x, content.x - (m_AllowScrollToEnd ? cell.x : viewport.x));
        m_Offset.y = clamp(offset.y, content.y - (m_AllowScrollToEnd ? cell.y : viewport.y));
    }
    // A spring still running would pull the offset away from the value just set.
    EndSprings();
    InvalidateLayout();
}

void TileLayout::ApplyMomentum(const Vector3F& velocity) {
    CollectGarbage();
    m_Velocity += velocity;
    InvalidateLayout();
}

void TileLayout::EndSprings() {
    m_SpringX = false;
    m_SpringY = false;
}

void TileLayout::ClearMomentum() {
    m_Velocity = Vector3F(0.0f, 0.0f, 0.0f);
    EndSprings();
    InvalidateLayout();
}

void TileLayout::EnableMomentum() {
    m_MomentumEnabled = true;
    ClearMomentum();
}

void TileLayout::DisableMomentum() {
    m_MomentumEnabled = false;
    ClearMomentum();
}

bool TileLayout::IsScrolling() {
    return m_MomentumEnabled && (m_SpringX || m_SpringY || m_Velocity.x != 0.0f || m_Velocity.y != 0.0f);
}

void TileLayout::CollectGarbage() {
    detail::CollectHostGarbage(m_Host);
}

// The flag pairs each delay hint with one enable hint, so repeated calls reach the generator once.
void TileLayout::EnableVirtualization() {
    if (!m_VirtualizationDelayed) return;
    m_VirtualizationDelayed = false;
    if (m_Generator) m_Generator->HintEnableVirtualization();
}

// Normally changes only the velocity, which Move then adds to the offset. The landing case leaves
// the velocity at 0, so LandSpring ends the spring in the same pass.
void TileLayout::RunSpring(float& offset, float& velocity, float target) {
    if (!(m_MaxElasticity > 0.0f)) {
        // A spring that may not move lands on its target at once.
        offset = target;
        velocity = 0.0f;
        return;
    }
    velocity = SpringVelocity(target - offset, velocity);
}

// Caps the velocity first and damps it afterwards, and only within m_DampenDistance of the target.
// With elasticity 10, distance 50 and a cap of 3, a pull of 5 becomes 3, and a damping factor of
// 50 makes that 1.5.
float TileLayout::SpringVelocity(float u, float velocity) const {
    velocity = m_Elasticity * kRest * u + velocity;
    if (velocity > m_MaxElasticity) {
        velocity = m_MaxElasticity;
    } else if (velocity < -m_MaxElasticity) {
        velocity = -m_MaxElasticity;
    }
    if (!Within(u, m_DampenDistance)) return velocity;
    // Close and slow: the next step lands exactly on the target.
    if (Within(u, kRest) && Within(velocity, kRest)) return u;
    return m_DampenFactor * kRest * velocity;
}

// Ends the spring when the offset rests on the target, or when it is stuck: the step did not
// change it, and a fresh pull from rest would be lost in float rounding. Without the second case
// the spring could request updates without end.
void TileLayout::LandSpring(bool& active, float& offset, float& velocity, float target, float before) {
    if (!active) return;
    const bool there = offset == target && velocity == 0.0f;
    if (!there && (offset != before || offset + SpringVelocity(target - offset, 0.0f) != offset)) return;
    offset = target;
    velocity = 0.0f;
    active = false;
    CollectGarbage();
}

// Advances the scroll by one step and returns whether another is needed. A running spring keeps
// its target, so one set by JumpToIndex is not replaced by a limit. The order matters: spring
// velocity, step, drag, rest threshold, and then landing, which tests the settled velocity.
bool TileLayout::Move(const Grid& grid) {
    const float width = static_cast<float>(grid.columns) * grid.cell.x;
    const float height = static_cast<float>(grid.rows) * grid.cell.y;
    float limitX = width - (m_AllowScrollToEnd ? m_ItemSize.x : grid.viewport.x);
    float limitY = height - (m_AllowScrollToEnd ? m_ItemSize.y : grid.viewport.y);
    if (!(limitX > 0.0f)) limitX = 0.0f;
    if (!(limitY > 0.0f)) limitY = 0.0f;
    if (!m_SpringX && m_Offset.x < 0.0f) {
        m_SpringX = true;
        m_SpringTarget.x = 0.0f;
    }
    if (!m_SpringX && m_Offset.x > limitX) {
        m_SpringX = true;
        m_SpringTarget.x = limitX;
    }
    if (!m_SpringY && m_Offset.y < 0.0f) {
        m_SpringY = true;
        m_SpringTarget.y = 0.0f;
    }
    if (!m_SpringY && m_Offset.y > limitY) {
        m_SpringY = true;
        m_SpringTarget.y = limitY;
    }
    if (m_SpringX) RunSpring(m_Offset.x, m_Velocity.x, m_SpringTarget.x);
    if (m_SpringY) RunSpring(m_Offset.y, m_Velocity.y, m_SpringTarget.y);

    const Vector3F before = m_Offset;
    m_Offset += m_Velocity;
    m_Velocity *= detail::KeptVelocityShare(m_DragValue);
    for (float* component : {&m_Velocity.x, &m_Velocity.y}) {
        if (*component > -kRest && *component < kRest) *component = 0.0f;
    }
    LandSpring(m_SpringX, m_Offset.x, m_Velocity.x, m_SpringTarget.x, before.x);
    LandSpring(m_SpringY, m_Offset.y, m_Velocity.y, m_SpringTarget.y, before.y);
    // A step that ends past a limit needs one more pass to start its spring,
    // even when no velocity is left (a drag value of 0).
    const bool outside = m_Offset.x < 0.0f || m_Offset.x > limitX || m_Offset.y < 0.0f || m_Offset.y > limitY;
    return m_SpringX || m_SpringY || m_Velocity.x != 0.0f || m_Velocity.y != 0.0f || outside;
}

void TileLayout::Update() {
    const Vector3F viewport = HostViewport();
    if (!(viewport == m_LastViewport)) m_NeedsLayout = true;
    m_LastViewport = viewport;
    if (!m_NeedsLayout) {
        // A pass with nothing to lay out still lifts a pending delay of virtualization.
        EnableVirtualization();
        return;
    }
    m_NeedsLayout = false;
    const Grid grid = GridFor(viewport);
    if (grid.count == 0) HideSelector();
    if (!grid.usable) {
        EnableVirtualization();
        return;
    }

    if (m_MomentumEnabled) {
        // While the scroll moves, the generator is asked once to delay virtualization, and a pass
        // at rest lifts the delay. onMomentumFinish fires in each momentum pass that ends at rest,
        // even if nothing moved before it.
        if (Move(grid)) {
            InvalidateLayout();
            if (!m_VirtualizationDelayed) {
                m_VirtualizationDelayed = true;
                m_Generator->HintDelayVirtualization();
            }
        } else {
            onMomentumFinish.Fire();
            EnableVirtualization();
        }
        // A handler may have let go of the generator.
        if (!GeneratorReady()) return;
    }

    Vector3F origin(0.0f, 0.0f, 0.0f);
    Vector3F realized = viewport;
    GetRealizedViewport(origin, realized);
    if (!GeneratorReady()) return;
    // Read again, because handlers that ran since GridFor may have changed the collection.
    const int count = m_Generator->GetCount();
    if (m_DisableVirtualization) {
        m_FirstVisible = 0;
        m_VisibleCount = count;
    } else {
        GetVisibleRange(origin, realized, m_Offset, grid.rows, grid.columns, grid.cell, count, m_FirstVisible,
                        m_VisibleCount);
        // The test keeps -1 from being passed when the range begins at 0. With nothing visible
        // both values are 0, and the next call starts at the first item.
        if (m_FirstVisible > 0) m_Generator->VirtualizeItemsUpTo(m_FirstVisible - 1);
        m_Generator->VirtualizeItemsFrom(m_FirstVisible + m_VisibleCount);
    }

    PassArguments arguments;
    arguments.viewport = viewport;
    arguments.offset = m_Offset;
    arguments.cell = grid.cell;
    arguments.rows = grid.rows;
    arguments.columns = grid.columns;
    RealizeRange(m_FirstVisible, m_VisibleCount, arguments);
    if (!GeneratorReady()) return;
    m_Generator->ForEachRealizedItem(this, &arguments);
    // The selector is not placed when the selected item is not realized, so it is hidden rather
    // than left at an old position.
    if (!arguments.selectorPlaced) HideSelector();
}

// Turns the scrolled viewport into whole rows and then into an index range. A start of 150, a
// height of 300, cells of 100 and 3 columns give rows 1 up to but not including 5, so first is 3
// and visible 12; with 10 items visible is cut to 7. A range past the last item or wholly above
// the first row gives 0 and 0.
void TileLayout::GetVisibleRange(const Vector3F& offset, const Vector3F& viewport, const Vector3F& scroll,
                                 int, int columns, const Vector3F& cell, int count, int& first,
                                 int& visible) {
    const float start = offset.y + scroll.y;
    const float end = viewport.y + start;
    int64_t a = ClampToRow(std::floor(start / cell.y));
    const int64_t b = ClampToRow(std::ceil(end / cell.y));
    int64_t f = a * columns;
    if (!(f > 0)) f = 0;
    if (f >= count || b < 0) {
        first = 0;
        visible = 0;
        return;
    }
    // Rows above the first hold no items and must not add to the count: bounds of -1 and 2 yield
    // two rows.
    if (a < 0) a = 0;
    int64_t k = (b == a ? 1 : b - a) * columns;
    k = std::clamp<int64_t>(k, 0, count - f);
    first = static_cast<int>(f);
    visible = static_cast<int>(k);
}

void TileLayout::RealizeRange(int first, int count, PassArguments&) {
    m_Generator->RealizeRange(first, count);
}

// Runs for the items realized in Update, whose PassArguments arrive as the context. The selector
// is arranged with the index of the selected item and so gets the same cell; selectorPlaced
// reports that back to Update.
void TileLayout::VisitRealizedItem(int index, IListItem* item, bool, void* context) {
    auto& arguments = *static_cast<PassArguments*>(context);
    if (!GeneratorReady()) return;
    if (!item) {
        // A realised entry without a node has nothing to place.
        LayoutAssert(u"pNode != NULL", 416);
        return;
    }
    ArrangeItem(index, item, arguments, false);
    Node* selector = GetSelectionNode();
    if (selector && GeneratorReady() && index == m_Generator->GetSelectedIndex()) {
        selector->SetVisible(true);
        ArrangeItem(index, selector, arguments, false);
        arguments.selectorPlaced = true;
    }
}

// Node y grows upwards while rows run down, so the row's distance is subtracted. Index 7 in 3
// columns, with cells of 100 and an offset of (0, 150), is column 1, row 2, and stands at x 100, y
// -50.
void TileLayout::ArrangeItem(int index, Node* node, PassArguments& arguments, bool snap) {
    const int column = index % arguments.columns;
    const int row = index / arguments.columns;
    const Vector3F cell(static_cast<float>(column) * arguments.cell.x - arguments.offset.x,
                        arguments.offset.y - static_cast<float>(row) * arguments.cell.y, arguments.offset.z);
    PlaceItem(index, node, arguments, cell, snap);
}

void TileLayout::PlaceItem(int, Node* node, PassArguments&, const Vector3F& cell, bool) {
    Vector3 position = node->GetPosition().Get();
    position.SetX(corvane::FixedFromFloat(cell.x));
    position.SetY(corvane::FixedFromFloat(cell.y));
    position.SetZ(corvane::FixedFromFloat(cell.z));
    node->GetPosition().Set(position);
}

void TileLayout::UpdateItems(UpdateContext& context) {
    Node* selector = GetSelectionNode();
    if (m_RenderSelectionFirst && selector) selector->Update(context);
    if (GeneratorReady()) {
        ItemVisitor visitor([&context](int, IListItem* item) {
            if (item) item->Update(context);
        });
        m_Generator->ForEachRealizedItemReverse(&visitor, nullptr);
    }
    // Read again, because an item's update may have changed the selector.
    selector = GetSelectionNode();
    if (!m_RenderSelectionFirst && selector) selector->Update(context);
}

void TileLayout::ShowSelector() {
    Node* selector = GetSelectionNode();
    if (!selector || !GeneratorReady() || m_Generator->GetSelectedIndex() < 0) return;
    // A handler that sets this flag takes over the showing, and the node's visibility is then left
    // alone.
    bool handled = false;
    ExtendShowSelector.Fire(selector->GetKeptScriptObject(), out_param<bool>(&handled));
    // The handlers may have let the selector go.
    selector = GetSelectionNode();
    if (!handled && selector) selector->SetVisible(true);
    InvalidateLayout();
}

void TileLayout::HideSelector() {
    Node* selector = GetSelectionNode();
    // An already hidden selector returns early, so the event is not fired for it again.
    if (!selector || !selector->GetVisible()) return;
    bool handled = false;
    ExtendHideSelector.Fire(selector->GetKeptScriptObject(), out_param<bool>(&handled));
    selector = GetSelectionNode();
    if (!handled && selector) selector->SetVisible(false);
}

void TileLayout::SetSelectionNode(Node* node) {
    m_SelectionNode = node;
    m_SelectionLife = corvane::ScriptLifelineRef(node ? node->GetScriptLifeline() : nullptr);
    if (!node) return;
    // A node has to leave another parent before the host takes it; one already under the host
    // stays there.
    if (m_Host && node->GetParent() != m_Host->GetHostObject()) {
        if (Asset* parent = node->GetParent()) parent->Detach(node);
        m_Host->HostItem(node);
    }
    InvalidateLayout();
    if (!GeneratorReady() || m_Generator->GetSelectedIndex() == -1)
        HideSelector();
    else
        ShowSelector();
    InvalidateLayout();
}

// Compares the pointer, so an index that now holds another item counts as no longer realized.
bool TileLayout::StillRealized(int index, IListItem* item) {
    if (!GeneratorReady() || index < 0 || index >= m_Generator->GetCount()) return false;
    return m_Generator->GetItem(index) == item;
}

// Realizes the item first, so an index outside the visible range can take the focus too. An item
// that already has the focus is selected directly; otherwise selection is left to
// NotifyChildHasFocus.
bool TileLayout::FocusIndex(int index) {
    if (!GeneratorReady() || index < 0 || index >= m_Generator->GetCount()) return false;
    IListItem* item = m_Generator->RealizeItem(index, nullptr);
    if (!item) return false;
    if (item->HasFocus()) {
        m_Generator->SelectIndex(index);
        return true;
    }
    return item->Focus();
}

bool TileLayout::AcceptsFocus() {
    return GeneratorReady() && m_Generator->GetCount() != 0;
}

bool TileLayout::AcceptFocus(FocusMovedDirection::Value direction) {
    if (!AcceptsFocus()) return false;
    switch (direction) {
        case FocusMovedDirection::NoDirection:
            return FocusIndex(std::max(0, m_Generator->GetSelectedIndex()));
        case FocusMovedDirection::Up:
        case FocusMovedDirection::Left:
            // Focus moving up or left enters at the last visible item: a first index of 3 with 12
            // visible gives 14. Without a visible range index 0 is used.
            return FocusIndex(m_VisibleCount > 0 ? m_FirstVisible + m_VisibleCount - 1 : 0);
        case FocusMovedDirection::Down:
        case FocusMovedDirection::Right:
            return FocusIndex(m_VisibleCount > 0 ? m_FirstVisible : 0);
    }
    return false;
}

void TileLayout::JumpToFirstVisible() {
    if (m_VisibleCount > 0) FocusIndex(m_FirstVisible);
}

void TileLayout::NotifyChildHasFocus(Node* child) {
    if (!child || !GeneratorReady() || !m_Generator->SelectObject(child) || !m_BringSelectedIntoView) return;
    const int selected = m_Generator->GetSelectedIndex();
    if (selected >= 0) JumpToIndex(selected, ListAlignment_ClosestVertical, ListAlignmentOptions_Animate);
}

// Snake mode steps by one index, so up and down run on across row ends; normal mode steps by a row
// and stops sideways at its ends. With 3 columns and index 5 selected, normal up gives 2, down 8,
// left 4 and right nothing, since 5 % 3 is the last column. FocusIndex refuses targets outside the
// collection.
bool TileLayout::ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key) {
    if (event != KeyboardEvent::Down || !GeneratorReady() || !m_Host) return false;
    const int selected = m_Generator->GetSelectedIndex();
    const int columns = GridFor(HostViewport()).columns;
    const int last = m_FirstVisible + m_VisibleCount - 1;
    const bool visible = m_VisibleCount > 0;
    // (the index to focus without a selection, the one with it); a choice of
    // false focuses nothing.
    auto pick = [&](bool fromNone, int none, bool fromSelected, int next) {
        if (selected == -1) return fromNone && FocusIndex(none);
        return fromSelected && FocusIndex(next);
    };
    const unsigned int code = key.Code;
    if (m_ScrollBehavior == ScrollBehavior_Snake) {
        if (code == kKeyUp) return pick(visible, last, true, selected - 1);
        if (code == kKeyDown) return pick(visible, m_FirstVisible, true, selected + 1);
        return false;
    }
    if (m_ScrollBehavior != ScrollBehavior_Normal) return false;
    if (code == kKeyUp || code == kKeySwipeUp) return pick(visible, last, true, selected - columns);
    if (code == kKeyDown || code == kKeySwipeDown)
        return pick(visible, m_FirstVisible, true, selected + columns);
    if (code == kKeyLeft || code == kKeySwipeLeft)
        return pick(visible, m_FirstVisible, selected % columns != 0, selected - 1);
    if (code == kKeyRight || code == kKeySwipeRight)
        return pick(visible, m_FirstVisible, selected % columns != columns - 1, selected + 1);
    return false;
}

// Works out a target offset for each axis and then either springs to it or sets it at once. For
// row 3 with cells of 100 in a 250 high viewport at offset 0, the item spans 300 to 400: closest
// alignment gives 150, top alignment 300 if the limit allows it.
void TileLayout::JumpToIndex(int index, ListAlignment alignment, ListAlignmentOptions options) {
    // Negative indexes are refused like indexes past the end.
    if (!GeneratorReady() || index < 0 || index >= m_Generator->GetCount()) return;
    const Grid grid = GridFor(HostViewport());
    if (!grid.usable) return;
    const Vector3F& vp = grid.viewport;
    float limitX =
        static_cast<float>(grid.columns) * grid.cell.x - (m_AllowScrollToEnd ? m_ItemSize.x : vp.x);
    float limitY = static_cast<float>(grid.rows) * grid.cell.y - (m_AllowScrollToEnd ? m_ItemSize.y : vp.y);
    if (!(limitX > 0.0f)) limitX = 0.0f;
    if (!(limitY > 0.0f)) limitY = 0.0f;
    const float x0 = static_cast<float>(index % grid.columns) * grid.cell.x;
    const float y0 = static_cast<float>(index / grid.columns) * grid.cell.y;
    const float x1 = x0 + grid.cell.x;
    const float y1 = y0 + grid.cell.y;
    Vector3F target = m_Offset;
    // One axis: near edge, far edge, the limit, the viewport side and the
    // near/far choice (1 near, 2 far, 0 closest).
    auto align = [](float& value, float near, float far, float limit, float side, int choice) {
        if (choice == 1) {
            value = std::min(near, limit);
        } else if (choice == 2) {
            value = far - side > 0.0f ? far - side : 0.0f;
        } else if (near < value) {
            value = near;
        } else if (far > value + side) {
            value = far - side;
        }
    };
    // The low four bits hold the vertical choice and the next four the horizontal one; a value
    // that names neither edge means closest.
    const int horizontal = alignment & 0xF0;
    const int vertical = alignment & 0xF;
    if (vp.x > 0.0f)
        align(target.x, x0, x1, limitX, vp.x,
              horizontal == ListAlignment_Left ? 1 : (horizontal == ListAlignment_Right ? 2 : 0));
    if (vp.y > 0.0f)
        align(target.y, y0, y1, limitY, vp.y,
              vertical == ListAlignment_Top ? 1 : (vertical == ListAlignment_Bottom ? 2 : 0));
    if (options & ListAlignmentOptions_Animate) {
        // The offset stays as it is here; Move follows the target in later updates, which needs
        // momentum to be enabled.
        m_SpringTarget = Vector3F(target.x, target.y, m_Offset.z);
        m_SpringX = true;
        m_SpringY = true;
        InvalidateLayout();
        return;
    }
    // Velocity left over from earlier scrolling would carry the view off the target again.
    ClearMomentum();
    SetScrollOffset(target);
}

// The point is relative to the viewport with y growing upwards, hence the sign change. At scroll
// offset (0, 150), with cells of 100 and 3 columns, x 210 and y -30 hit column 2, row 1, so index
// 5.
int TileLayout::GetIndexAtPoint(const Vector3F& point) {
    const float x = point.x;
    const float y = -point.y;
    const Grid grid = GridFor(HostViewport());
    if (!(x >= 0.0f && x <= grid.viewport.x && y >= 0.0f && y <= grid.viewport.y)) return -1;
    if (!grid.usable) return -1;
    const int64_t column = ClampToRow((m_Offset.x + x) / grid.cell.x);
    const int64_t row = ClampToRow((m_Offset.y + y) / grid.cell.y);
    // A point right of the last column or left of the first hits no cell.
    if (column < 0 || column >= grid.columns || row < 0) return -1;
    const int64_t index = row * grid.columns + column;
    // The last row may be partly filled, so a cell there can lie past the last item.
    return index < grid.count ? static_cast<int>(index) : -1;
}

}  // namespace nuvex
