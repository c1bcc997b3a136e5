// A mask clips everything its subtree draws to a screen rectangle through the
// scissor test. Masks nest: an inner mask clips to the intersection with the
// outer one, and leaving its subtree restores the outer rectangle.
#pragma once

#include "corvane/Rect.h"
#include "nuvex/Node.h"

namespace nuvex {

class RenderContext;

class GLESMask : public Node {
public:
    GLESMask();
    ~GLESMask() override;

    static const char16_t* GetTypeName() { return u"GLESMask"; }

    void Update(UpdateContext& context) override;
    // Called twice a frame: before the subtree draws it pushes the mask's
    // rectangle (intersected with the enclosing one) onto the context's clip
    // stack, after it pops it again.
    void Render(RenderContext* context) override;

    RectProperty& GetRectangle() { return m_Rectangle; }
    bool IsPushed() const noexcept { return m_bPushed; }

    // "Rectangle" in window coordinates (x from the left, y from the bottom
    // of a surface of that height), placed by the translation of the mask's
    // world matrix.
    Rect GetScissorRect(int surfaceHeight) const;
    // The part of a that lies in b; (a.x, a.y, 0, 0) when they are disjoint.
    // Rectangles that only touch are not disjoint.
    static Rect Intersect(const Rect& a, const Rect& b);

private:
    void Push(RenderContext* context);
    void Pop(RenderContext* context);

    RectProperty m_Rectangle;
    bool m_bPushed = false;
};

}  // namespace nuvex
