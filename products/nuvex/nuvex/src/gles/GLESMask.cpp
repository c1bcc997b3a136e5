#include "nuvex/GLESMask.h"

#include <GLES/gl.h>

#include <algorithm>

#include "corvane/NameHash.h"
#include "nuvex/Stage.h"
#include "nuvex/Transform.h"

namespace nuvex {

GLESMask::GLESMask() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
    GetPropertyList().Add(NameHash(u"Rectangle"), &m_Rectangle);
}

GLESMask::~GLESMask() = default;

// The mask's own "Position", "Rotation", "Scale" and "Center" are never
// applied: its world matrix is the enclosing one, recomputed when that
// changed and on the mask's first update (and after each load), so that a
// mask added under a parent that has stopped moving still finds its place.
// The mask takes no camera: it is never hit.
void GLESMask::Update(UpdateContext& context) {
    if (!EnterFrameWindow(context)) return;
    UpdateState* enclosing = context.m_pUpdateState;
    const bool changed = m_bTransformDirty || (enclosing && enclosing->m_bTransformChanged);
    if (changed) ComposeWorldTransform(enclosing ? enclosing->m_pWorld : nullptr, m_Local, m_World);
    m_bTransformDirty = false;
    SetEffectiveVisibility(GetVisible() && (!enclosing || enclosing->m_bVisible));
    UpdateState own;
    own.m_pEnclosing = enclosing;
    own.m_pWorld = &m_World;
    own.m_pOpacity = enclosing ? enclosing->m_pOpacity : nullptr;
    own.m_bVisible = GetEffectiveVisibility();
    own.m_bTransformChanged = changed;
    context.m_pUpdateState = &own;
    JoinDisplayList(context);
    if (m_OnUpdate.HasHandlers()) FireAssetEvent(m_OnUpdate);
    UpdateChildren(context);

    context.m_pUpdateState = enclosing;
    if (context.m_pDisplayList) context.m_pDisplayList->push_back(this);
    m_bPushed = false;
}

Rect GLESMask::GetScissorRect(int surfaceHeight) const {
    const Rect rectangle = m_Rectangle.Get();
    // Rotation and scale of the world matrix do not reach the rectangle.
    const int32_t tx = m_World[3] >> 16;
    const int32_t ty = m_World[7] >> 16;
    const int64_t y = static_cast<int64_t>(surfaceHeight) + ty - rectangle.y - rectangle.height;
    return Rect(static_cast<int32_t>(static_cast<int64_t>(rectangle.x) + tx), static_cast<int32_t>(y),
                rectangle.width, rectangle.height);
}

Rect GLESMask::Intersect(const Rect& a, const Rect& b) {
    const int64_t ax = a.x, ay = a.y, ar = ax + a.width, at = ay + a.height;
    const int64_t bx = b.x, by = b.y, br = bx + b.width, bt = by + b.height;
    if (ar < bx || br < ax || at < by || bt < ay) return Rect(a.x, a.y, 0, 0);
    const int64_t x = std::max(ax, bx);
    const int64_t y = std::max(ay, by);
    return Rect(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(std::min(ar, br) - x),
                static_cast<int32_t>(std::min(at, bt) - y));
}

void GLESMask::Render(RenderContext* context) {
    if (!context) return;
    if (m_bPushed)
        Pop(context);
    else
        Push(context);
}

void GLESMask::Push(RenderContext* context) {
    std::vector<Rect>& stack = context->GetClipStack();
    Rect rect = GetScissorRect(context->GetHeight());
    if (!stack.empty()) rect = Intersect(rect, stack.back());
    glEnable(GL_SCISSOR_TEST);
    // A rectangle of negative size holds nothing; GL would refuse it and keep
    // the previous scissor.
    glScissor(rect.x, rect.y, std::max(rect.width, 0), std::max(rect.height, 0));
    if (stack.capacity() == 0) stack.reserve(4);
    stack.push_back(rect);
    m_bPushed = true;
}

void GLESMask::Pop(RenderContext* context) {
    std::vector<Rect>& stack = context->GetClipStack();
    if (!stack.empty()) stack.pop_back();
    if (stack.empty()) {
        glDisable(GL_SCISSOR_TEST);
    } else {
        const Rect& top = stack.back();
        glScissor(top.x, top.y, std::max(top.width, 0), std::max(top.height, 0));
    }
    m_bPushed = false;
}

}  // namespace nuvex
