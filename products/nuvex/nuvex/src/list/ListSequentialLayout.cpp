/*
 * Lays out a vertical list whose entry heights are learned from the generator as entries are
 * realized. It keeps a window of entries from the generator's head to its tail: m_HeadOffset is
 * the top of the head entry, m_Extent the summed heights, and m_Offset the scroll position on the
 * same downward axis. Setters and generator events change state and request an update. Update then
 * steps the momentum, fits the window to the viewport, applies limits, places the nodes and drives
 * the spring. Initialize connects the generator's events and Finalize disconnects them.
 */
#include "nuvex/ListSequentialLayout.h"

#include <algorithm>
#include <cmath>

#include "corvane/fixed.h"
#include "nuvex/Debug.h"

namespace nuvex {

void* SequentialLayout::s_pvSwigType = nullptr;

namespace {

constexpr char16_t kSource[] = u".\\src\\ListSequentialLayout";
// Serves twice: as the speed and distance below which motion counts as stopped, and as the factor
// that scales the elasticity and damping settings.
constexpr float kRest = 0.01f;

void LayoutAssert(const char16_t* condition, int line) {
    Debug::AssertFailure(condition, kSource, line);
}

// A velocity component slower than the rest threshold stops exactly.
void Settle(float& component) {
    if (component > -kRest && component < kRest) component = 0.0f;
}

}  // namespace

void SequentialLayout::Initialize(ISequentialItemGenerator* generator, IItemHost* host) {
    if (m_Initialized) {
        LayoutAssert(u"!m_Initialized", 56);
        // A second Initialize first disconnects from the old generator; otherwise its events would
        // still reach this layout.
        Finalize();
    }
    if (!generator) LayoutAssert(u"pGenerator != NULL", 63);
    if (!host) LayoutAssert(u"pHost != NULL", 64);
    m_Generator = generator;
    m_Host = host;
    if (m_Generator) {
        m_Generator->ItemsAdded.Connect(this, &SequentialLayout::OnCountChanged);
        m_Generator->ItemsRemoved.Connect(this, &SequentialLayout::OnCountChanged);
        m_Generator->ItemsReplaced.Connect(this, &SequentialLayout::OnReplaced);
        m_Generator->ItemsMoved.Connect(this, &SequentialLayout::OnMoved);
        m_Generator->CollectionReset.Connect(this, &SequentialLayout::OnReset);
    }
    InvalidateLayout();
    m_Initialized = true;
}

void SequentialLayout::Finalize() {
    if (!m_Initialized) LayoutAssert(u"m_Initialized", 78);
    if (m_Generator) {
        m_Generator->ItemsAdded.Disconnect(this, &SequentialLayout::OnCountChanged);
        m_Generator->ItemsRemoved.Disconnect(this, &SequentialLayout::OnCountChanged);
        m_Generator->ItemsReplaced.Disconnect(this, &SequentialLayout::OnReplaced);
        m_Generator->ItemsMoved.Disconnect(this, &SequentialLayout::OnMoved);
        m_Generator->CollectionReset.Disconnect(this, &SequentialLayout::OnReset);
        m_Generator->ReleaseRealizedItems();
    }
    // Must run while m_Host is still set, since the request for an update goes through it.
    InvalidateLayout();
    m_Generator = nullptr;
    m_Host = nullptr;
    m_Initialized = false;
}

// The window survives a change of count, but its summed height may not, so Update adds up the
// heights from head to tail again.
void SequentialLayout::OnCountChanged(int, int) {
    m_ExtentStale = true;
    InvalidateLayout();
}

void SequentialLayout::OnReplaced(int, int) {
    OnReset();
}

void SequentialLayout::OnMoved(int, int, int) {
    OnReset();
}

// Releases the realized entries; an Update that finds none rebuilds the window from index 0, while
// m_Offset stays as it was.
void SequentialLayout::OnReset() {
    m_ExtentStale = true;
    if (m_Generator) m_Generator->ReleaseRealizedItems();
    InvalidateLayout();
}

void SequentialLayout::InvalidateLayout() {
    m_NeedsLayout = true;
    if (m_Host) m_Host->RequestUpdate();
}

void SequentialLayout::SetAllowScrollToEnd(bool allow) {
    if (allow == m_AllowScrollToEnd) return;
    m_AllowScrollToEnd = allow;
    InvalidateLayout();
}

void SequentialLayout::SetDisableScrollClamping(bool disable) {
    m_DisableScrollClamping = disable;
    InvalidateLayout();
}

void SequentialLayout::SetDisableVirtualization(bool disable) {
    m_DisableVirtualization = disable;
    InvalidateLayout();
}

void SequentialLayout::SetItemSize(const Vector3F& size) {
    m_ItemSize = size;
    InvalidateLayout();
}

void SequentialLayout::SetHeaderSize(const Vector3F& size) {
    m_HeaderSize = size;
    InvalidateLayout();
}

void SequentialLayout::ResetScrolling() {
    m_Offset = Vector3F(0.0f, 0.0f, 0.0f);
    InvalidateLayout();
}

void SequentialLayout::ApplyScrollDelta(const Vector3F& delta) {
    m_Offset += delta;
    InvalidateLayout();
}

void SequentialLayout::SetScrollOffset(const Vector3F& offset) {
    m_Offset = offset;
    InvalidateLayout();
}

void SequentialLayout::ApplyMomentum(const Vector3F& velocity) {
    CollectGarbage();
    m_Velocity += velocity;
    InvalidateLayout();
}

void SequentialLayout::ClearMomentum() {
    m_Velocity = Vector3F(0.0f, 0.0f, 0.0f);
    m_SpringActive = false;
    InvalidateLayout();
}

void SequentialLayout::EnableMomentum() {
    m_MomentumEnabled = true;
    ClearMomentum();
    InvalidateLayout();
}

void SequentialLayout::DisableMomentum() {
    m_MomentumEnabled = false;
    ClearMomentum();
}

bool SequentialLayout::IsScrolling() {
    return m_MomentumEnabled && (m_SpringActive || m_Velocity.x != 0.0f || m_Velocity.y != 0.0f);
}

void SequentialLayout::CollectGarbage() {
    detail::CollectHostGarbage(m_Host);
}

void SequentialLayout::EndSpring() {
    m_SpringActive = false;
    CollectGarbage();
}

// A size component of 0 means the viewport's own: an item size of (0, 40) in a 300 by 200 viewport
// becomes (300, 40). The stored sizes stay untouched.
SequentialLayout::Sizes SequentialLayout::EffectiveSizes(const Vector3F& viewport) const {
    Sizes sizes{viewport, m_ItemSize, m_HeaderSize};
    for (Vector3F* size : {&sizes.item, &sizes.header}) {
        if (size->x == 0.0f) size->x = viewport.x;
        if (size->y == 0.0f) size->y = viewport.y;
    }
    return sizes;
}

float SequentialLayout::Height(int position, const Sizes& sizes) {
    return m_Generator->GetRealizedItemSize(position, sizes.viewport, sizes.item, sizes.header).y;
}

bool SequentialLayout::ExtendTail(const Sizes& sizes) {
    if (!m_Generator->MoveNextTail()) return false;
    m_Extent += Height(m_Generator->GetTailIndex(), sizes);
    return true;
}

// Moves the head up by the new height and lengthens the window by the same amount, so the bottom
// edge stays put: head offset 100 and extent 300 become 60 and 340 for a height of 40.
bool SequentialLayout::ExtendHead(const Sizes& sizes) {
    if (!m_Generator->MovePreviousHead()) return false;
    const float height = Height(m_Generator->GetHeadIndex(), sizes);
    m_HeadOffset -= height;
    m_Extent += height;
    return true;
}

// Fits the window to the visible stretch: it grows at the tail, then at the head, and afterwards
// drops entries that lie outside. With offset 100, a 200 high viewport and entries of 50 starting
// at 0, the tail grows to 300 and the entry from 0 to 50 is dropped.
void SequentialLayout::Realize(const Sizes& sizes) {
    if (m_DisableVirtualization) {
        while (ExtendTail(sizes)) {
        }
        while (ExtendHead(sizes)) {
        }
        return;
    }
    const float top = m_Offset.y;
    const float bottom = m_Offset.y + sizes.viewport.y;
    while (m_HeadOffset + m_Extent < bottom && ExtendTail(sizes)) {
    }
    while (m_HeadOffset > top && ExtendHead(sizes)) {
    }
    if (m_Generator->GetRealizedItemCount() != 0) {
        float head = Height(m_Generator->GetHeadIndex(), sizes);
        // The height is read before the move, as it belongs to the entry that leaves. The strict
        // comparison keeps an entry that ends exactly on the top edge.
        while (m_HeadOffset + head < top && m_Generator->MoveNextHead()) {
            m_HeadOffset += head;
            m_Extent -= head;
            head = Height(m_Generator->GetHeadIndex(), sizes);
        }
    }
    if (m_Generator->GetRealizedItemCount() != 0) {
        float tail = Height(m_Generator->GetTailIndex(), sizes);
        while (m_HeadOffset + m_Extent - tail > bottom && m_Generator->MovePreviousTail()) {
            m_Extent -= tail;
            tail = Height(m_Generator->GetTailIndex(), sizes);
        }
    }
}

// Gives the largest offset at the end of the list, so callers first check that the tail is the
// last entry. For a column ending at 500, a viewport of 200 and a last entry of 40 it is 300, or
// 460 when scrolling to the end is allowed.
float SequentialLayout::EndLimit(const Sizes& sizes, int lastPosition) {
    const float shown = m_AllowScrollToEnd ? Height(lastPosition, sizes) : sizes.viewport.y;
    const float limit = (m_HeadOffset + m_Extent) - shown;
    return limit > 0.0f ? limit : 0.0f;
}

// Makes at most one correction in a call and returns true so that Update asks for another pass,
// which realizes entries for the changed offset. An end sets no limit while the generator can
// still supply entries beyond it.
bool SequentialLayout::ApplyHardLimits(const Sizes& sizes) {
    if (!m_Generator->CanMoveNextTail()) {
        const float limit = EndLimit(sizes, m_Generator->GetTailIndex());
        if (m_Offset.y > limit) {
            m_Offset.y = limit;
            return true;
        }
    }
    // A list whose last entry shows may still stand below its first one.
    if (!m_Generator->CanMovePreviousHead() && m_Offset.y < m_HeadOffset) {
        m_Offset.y = m_HeadOffset;
        return true;
    }
    return false;
}

// Offsets grow downwards but node positions grow upwards, hence the sign change: with a head
// offset of 100 and a scroll offset of 130, the head gets y -30 and its node 30, above the
// viewport's top edge.
void SequentialLayout::Place(const Sizes& sizes) {
    const int count = m_Generator->GetRealizedItemCount();
    if (count == 0) return;
    const int head = m_Generator->GetHeadIndex();
    auto placeAt = [this](int position, float y, int line) {
        IListItem* item = m_Generator->GetItem(position);
        if (!item) {
            // An entry without a node keeps its height in the column.
            LayoutAssert(u"pNode != NULL", line);
            return;
        }
        Vector3 value = item->GetPosition().Get();
        value.SetY(corvane::FixedFromFloat(-y));
        item->GetPosition().Set(value);
    };
    float y = m_HeadOffset - m_Offset.y;
    for (int j = head; j < count; ++j) {
        placeAt(j, y, 480);
        y += Height(j, sizes);
    }
    y = m_HeadOffset - m_Offset.y;
    for (int j = head - 1; j >= 0; --j) {
        y -= Height(j, sizes);
        placeAt(j, y, 495);
    }
}

// Starts a spring when the offset lies past an end of the list, and computes the velocity that the
// next Update applies. The target is chosen only at the start, so one set by BringIntoView is kept
// while it runs.
bool SequentialLayout::RunSpring(const Sizes& sizes) {
    if (!m_SpringActive && !m_Generator->CanMoveNextTail()) {
        const float limit = EndLimit(sizes, m_Generator->GetTailIndex());
        if (m_Offset.y > limit) {
            m_SpringActive = true;
            m_SpringTarget.y = limit;
        }
    }
    if (!m_SpringActive && m_Offset.y < m_HeadOffset && !m_Generator->CanMovePreviousHead()) {
        m_SpringActive = true;
        m_SpringTarget.y = m_HeadOffset;
    }
    if (m_SpringActive) {
        if (!(m_MaxElasticity > 0.0f)) {
            // A spring that may not move lands on its target at once.
            m_Offset.y = m_SpringTarget.y;
            m_Velocity.y = 0.0f;
            EndSpring();
            return true;
        }
        m_Velocity.y = SpringVelocity(m_SpringTarget.y - m_Offset.y, m_Velocity.y);
    }
    return m_SpringActive || m_Velocity.x != 0.0f || m_Velocity.y != 0.0f;
}

// Adds a pull proportional to the distance d, damps it near the target and then caps it. With
// elasticity 10, distance 50 and no velocity the result is 5; a damping distance of 60 with factor
// 80 makes it 4.
float SequentialLayout::SpringVelocity(float d, float velocity) const {
    velocity = m_Elasticity * kRest * d + velocity;
    if (-m_DampenDistance <= d && d <= m_DampenDistance) velocity = velocity * m_DampenFactor * kRest;
    if (velocity > m_MaxElasticity) return m_MaxElasticity;
    if (velocity < -m_MaxElasticity) return -m_MaxElasticity;
    return velocity;
}

// The spring has arrived when it rests within 0.01 of the target, or when it is stuck: the last
// step left the offset unchanged and a fresh pull would be lost in float rounding. Without the
// second case updates could be requested forever.
bool SequentialLayout::SpringArrived(float before) const {
    const float d = m_SpringTarget.y - m_Offset.y;
    if (m_Velocity.y == 0.0f && -kRest <= d && d <= kRest) return true;
    return m_Offset.y == before && m_Offset.y + SpringVelocity(d, 0.0f) == m_Offset.y;
}

void SequentialLayout::Update() {
    const Vector3F viewport = HostViewport();
    if (!(viewport == m_LastViewport)) m_NeedsLayout = true;
    m_LastViewport = viewport;
    if (!m_NeedsLayout) return;
    // Cleared before the work, so a request made during this pass stays set for the next one.
    m_NeedsLayout = false;
    if (!GeneratorReady() || m_Generator->GetCount() == 0) return;

    bool moved = false;
    if (m_MomentumEnabled && (m_Velocity.x != 0.0f || m_Velocity.y != 0.0f || m_SpringActive)) {
        const float before = m_Offset.y;
        m_Offset += m_Velocity;
        m_Velocity *= detail::KeptVelocityShare(m_DragValue);
        Settle(m_Velocity.x);
        Settle(m_Velocity.y);
        // Float steps need not reach the target exactly.
        if (m_SpringActive && SpringArrived(before)) {
            m_Offset.y = m_SpringTarget.y;
            m_Velocity.y = 0.0f;
            EndSpring();
        }
        moved = m_SpringActive || m_Velocity.x != 0.0f || m_Velocity.y != 0.0f;
    }

    const Sizes sizes = EffectiveSizes(viewport);
    if (m_Generator->GetRealizedItemCount() == 0) {
        m_Generator->SetStartIndex(0);
        Height(0, sizes);
        m_HeadOffset = 0.0f;
        m_ExtentStale = true;
    }
    if (m_ExtentStale) {
        m_ExtentStale = false;
        m_Extent = 0.0f;
        if (m_Generator->GetRealizedItemCount() != 0) {
            for (int j = m_Generator->GetHeadIndex(); j <= m_Generator->GetTailIndex(); ++j) {
                m_Extent += Height(j, sizes);
            }
        }
    }
    Realize(sizes);
    // With momentum a spring pulls the offset back instead, so the hard limits apply only without
    // it.
    if (!m_MomentumEnabled && !m_DisableScrollClamping && ApplyHardLimits(sizes)) moved = true;
    Place(sizes);
    if (m_MomentumEnabled && RunSpring(sizes)) moved = true;
    if (moved) InvalidateLayout();
}

void SequentialLayout::UpdateItems(UpdateContext& context) {
    if (!GeneratorReady()) return;
    for (int j = m_Generator->GetRealizedItemCount() - 1; j >= 0; --j) {
        if (IListItem* item = m_Generator->GetItem(j)) item->Update(context);
    }
}

// The entry becomes position 0 of a new window with its top at 0, and the offset is relative to
// it. Bottom alignment of a 40 high entry in a 200 high viewport gives -160; other alignments put
// the entry at the top.
void SequentialLayout::JumpToIndex(int index, ListAlignment alignment, ListAlignmentOptions) {
    if (!GeneratorReady() || index < 0 || index >= m_Generator->GetCount()) return;
    ClearMomentum();
    m_Generator->SetStartIndex(index);
    const Sizes sizes = EffectiveSizes(HostViewport());
    const float height = Height(0, sizes);
    m_Extent = height;
    m_HeadOffset = 0.0f;
    if (sizes.viewport.y > 0.0f) {
        m_Offset.y = (alignment & 15) == ListAlignment_Bottom ? height - sizes.viewport.y : 0.0f;
    }
    InvalidateLayout();
}

// Returns a position among the realized entries, not a collection index, or -1. It measures with
// the viewport of the last Update, and a point on a shared edge belongs to the lower entry.
int SequentialLayout::GetRealizedIndexAtPoint(const Vector3F& point) {
    if (!GeneratorReady()) return -1;
    const int count = m_Generator->GetRealizedItemCount();
    if (count == 0) return -1;
    const float py = -point.y;
    const Sizes sizes = EffectiveSizes(m_LastViewport);
    const int head = m_Generator->GetHeadIndex();
    float top = m_HeadOffset - m_Offset.y;
    for (int i = head; i < count; ++i) {
        const float height = Height(i, sizes);
        if (top <= py && py < top + height) return i;
        top += height;
    }
    top = m_HeadOffset - m_Offset.y;
    for (int n = head - 1; n >= 0; --n) {
        const float height = Height(n, sizes);
        top -= height;
        if (top <= py && py < top + height) return n;
    }
    return -1;
}

float SequentialLayout::TopOf(int position, const Sizes& sizes) {
    const int head = m_Generator->GetHeadIndex();
    float top = m_HeadOffset;
    for (int j = head; j < position; ++j) top += Height(j, sizes);
    for (int j = position; j < head; ++j) top -= Height(j, sizes);
    return top;
}

// Scrolls by the least amount that shows the entry, and not at all if it is fully visible. Offset
// 100, viewport 200 and an entry from 280 to 320 give the target 120.
void SequentialLayout::BringIntoView(int position) {
    const Sizes sizes = EffectiveSizes(HostViewport());
    const float top = TopOf(position, sizes);
    float target = 0.0f;
    if (top < m_Offset.y) {
        target = top;
    } else {
        const float bottom = top + Height(position, sizes);
        if (!(bottom > m_Offset.y + sizes.viewport.y)) return;
        target = bottom - sizes.viewport.y;
    }
    // The offset itself is moved by later updates, and only while momentum is enabled.
    m_SpringActive = true;
    m_SpringTarget.y = target;
    InvalidateLayout();
}

bool SequentialLayout::AcceptsFocus() {
    return GeneratorReady() && m_Generator->GetCount() != 0;
}

// Focus that moves up or left enters at the tail, and focus that moves down or right at the head.
// Without a direction the search starts at the selected entry, or at position 0.
bool SequentialLayout::AcceptFocus(FocusMovedDirection::Value direction) {
    if (!AcceptsFocus()) return false;
    const bool realized = m_Generator->GetRealizedItemCount() > 0;
    switch (direction) {
        case FocusMovedDirection::NoDirection:
            return FocusForward(std::max(0, m_Generator->GetSelectedIndex()));
        case FocusMovedDirection::Up:
        case FocusMovedDirection::Left:
            return realized && FocusBackward(m_Generator->GetTailIndex());
        case FocusMovedDirection::Down:
        case FocusMovedDirection::Right:
            return realized && FocusForward(m_Generator->GetHeadIndex());
    }
    return false;
}

void SequentialLayout::NotifyChildHasFocus(Node* child) {
    if (!child || !GeneratorReady()) return;
    if (!m_Generator->SelectObject(child)) return;
    const int selected = m_Generator->GetSelectedIndex();
    if (m_BringSelectedIntoView && selected >= 0) BringIntoView(selected);
}

bool SequentialLayout::ProcessKeyPreFocus(KeyboardEvent::Value event, Key& key) {
    if (event != KeyboardEvent::Down || !GeneratorReady() || m_Generator->GetRealizedItemCount() <= 0)
        return false;
    const int selected = m_Generator->GetSelectedIndex();
    // With position 0 selected this passes -1, which makes FocusBackward skip its search and
    // extend the window upwards at once.
    if (key.Code == kKeyUp) return FocusBackward(selected >= 0 ? selected - 1 : m_Generator->GetTailIndex());
    if (key.Code == kKeyDown) return FocusForward(selected >= 0 ? selected + 1 : m_Generator->GetHeadIndex());
    return false;
}

bool SequentialLayout::FocusPosition(int position) {
    if (position < 0 || position >= m_Generator->GetRealizedItemCount()) return false;
    IListItem* item = m_Generator->GetItem(position);
    return item && item->Focus();
}

// Skips entries that refuse the focus and extends the window past the tail until one accepts or
// the collection ends. The layout is invalidated first, as the window may change even if this
// fails.
bool SequentialLayout::FocusForward(int from) {
    if (!GeneratorReady()) return false;
    InvalidateLayout();
    const Sizes sizes = EffectiveSizes(HostViewport());
    for (int at = from;; ++at) {
        const bool inWindow = m_Generator->GetRealizedItemCount() != 0 && at <= m_Generator->GetTailIndex();
        if (!inWindow && !ExtendTail(sizes)) return false;
        if (FocusPosition(at)) return true;
    }
}

bool SequentialLayout::FocusBackward(int from) {
    if (!GeneratorReady()) return false;
    InvalidateLayout();
    for (int at = from; at >= 0; --at) {
        if (FocusPosition(at)) return true;
    }
    const Sizes sizes = EffectiveSizes(HostViewport());
    // Once the positions have run out, the window grows upwards and position 0 is tried after each
    // step.
    while (ExtendHead(sizes)) {
        if (FocusPosition(0)) return true;
    }
    return false;
}

}  // namespace nuvex
