/*
 * Places list items whose position, opacity, scale and rotation can be supplied by event handlers.
 * RealizeRange creates the items of a range and arranges the new ones, and PlaceItem asks the
 * handlers for each enabled value and writes it to the node, at once or eased over several passes.
 * While a value is still moving, PlaceItem invalidates the layout so that another pass follows.
 * Handlers can run scripts that delete the node, so its existence is checked again after each
 * request.
 */
#include <initializer_list>

#include "corvane/fixed.h"
#include "nuvex/ListTileLayout.h"

namespace nuvex {

void* PathLayout::s_pvSwigType = nullptr;

namespace {

// Limit for the step of one pass, not for the whole gap: with a factor of 4, easing ends once the
// gap is 0.04 or less, and the target is then written exactly.
constexpr float kRest = 0.01f;

// The part of the gap a smoothed value closes in one pass; a factor that would
// overshoot (1 or less, or NaN) closes it at once.
bool Eases(float factor) {
    return factor > 1.0f;
}

bool OutsideRest(float step) {
    return step < -kRest || step > kRest;
}

// Moves the vector property towards the target by a share of the gap; true
// while it still moves.
bool EaseVector(Vector3Property& property, const Vector3F& target, float factor) {
    const Vector3F current(property.Get());
    // From 0 towards 10 with a factor of 4 the first step is 2.5 and the next 1.875. A factor of 0
    // gives no usable step, but then Eases fails and the target is written instead.
    const Vector3F step = (target - current) / factor;
    if (!Eases(factor) || !(OutsideRest(step.x) || OutsideRest(step.y) || OutsideRest(step.z))) {
        property.Set(Vector3(corvane::FixedFromFloat(target.x), corvane::FixedFromFloat(target.y),
                             corvane::FixedFromFloat(target.z)));
        return false;
    }
    // The step is added to the stored fixed-point value, so an axis with no gap keeps its exact
    // value.
    const Vector3 now = property.Get();
    property.Set(Vector3(now.GetX() + corvane::FixedFromFloat(step.x),
                         now.GetY() + corvane::FixedFromFloat(step.y),
                         now.GetZ() + corvane::FixedFromFloat(step.z)));
    return true;
}

void SetVector(Vector3Property& property, const Vector3F& value) {
    property.Set(Vector3(corvane::FixedFromFloat(value.x), corvane::FixedFromFloat(value.y),
                         corvane::FixedFromFloat(value.z)));
}

// The fraction of a viewport side; 0 for a zero side.
float Fraction(float value, float side) {
    return side == 0.0f ? 0.0f : value / side;
}

}  // namespace

// A handler's result counts only if it also sets the handled flag. Otherwise the fallback applies:
// the cell itself for a position, 1 on each axis for scale and 0 for rotation.
Vector3F PathLayout::AskVector(VectorCallout& callout, int index, const Vector3F& cell, const Vector3F& point,
                               const Vector3F& fallback) {
    Vector3F result(0.0f, 0.0f, 0.0f);
    bool handled = false;
    callout.Fire(index, cell, point, out_param<Vector3F>(&result), out_param<bool>(&handled));
    return handled ? result : fallback;
}

Vector3F PathLayout::GetPositionAtPoint(int index, const Vector3F& cell, const Vector3F& point) {
    return AskVector(ExtendGetPositionAtPoint, index, cell, point, cell);
}

float PathLayout::GetOpacityAtPoint(int index, const Vector3F& cell, const Vector3F& point) {
    float result = 0.0f;
    bool handled = false;
    ExtendGetOpacityAtPoint.Fire(index, cell, point, out_param<float>(&result), out_param<bool>(&handled));
    return handled ? result : 100.0f;
}

Vector3F PathLayout::GetScaleAtPoint(int index, const Vector3F& cell, const Vector3F& point) {
    return AskVector(ExtendGetScaleAtPoint, index, cell, point, Vector3F(1.0f, 1.0f, 1.0f));
}

Vector3F PathLayout::GetRotationAtPoint(int index, const Vector3F& cell, const Vector3F& point) {
    return AskVector(ExtendGetRotationAtPoint, index, cell, point, Vector3F(0.0f, 0.0f, 0.0f));
}

void PathLayout::GetRealizedViewport(Vector3F& offset, Vector3F& viewport) {
    bool handled = false;
    // Both vectors go in with the caller's values, so they stay as they are when no handler
    // changes them.
    ExtendGetRealizedViewport.Fire(out_param<Vector3F>(&offset), out_param<Vector3F>(&viewport),
                                   out_param<bool>(&handled));
}

void PathLayout::RealizeRange(int first, int count, PassArguments& arguments) {
    // GeneratorReady is asked again before each item, because arranging the previous one may have
    // run a script that reset the generator.
    for (int index = first; index < first + count && GeneratorReady(); ++index) {
        bool created = false;
        IListItem* item = m_Generator->RealizeItem(index, &created);
        if (item && created) ArrangeItem(index, item, arguments, true);
    }
    // Garbage collection waits while another layout pass is still needed.
    if (!NeedsLayout()) CollectGarbage();
}

void PathLayout::PlaceItem(int index, Node* node, PassArguments& arguments, const Vector3F& cell, bool snap) {
    const Vector3F& vp = arguments.viewport;
    // Expresses the cell as fractions of the viewport, with y negated because cells run downwards
    // into negative y: y = -50 in a viewport 200 high becomes 0.25.
    const Vector3F point(Fraction(cell.x, vp.x), -Fraction(cell.y, vp.y), Fraction(cell.z, vp.z));
    // Call-outs run scripts, which may reset the generator and so delete the
    // item's node: each step first checks that the node is still there.
    auto* item = dynamic_cast<IListItem*>(node);
    // A node that is no list item counts as alive only while it is still the layout's selection
    // node.
    auto alive = [&] { return item ? StillRealized(index, item) : node == GetSelectionNode(); };
    bool moving = false;

    const Vector3F position = UsePositionPath ? GetPositionAtPoint(index, cell, point) : cell;
    if (!alive()) return;
    // Easing needs SmoothPosition and no snap; in the other cases the position is written at once,
    // whether it came from a handler or from the cell.
    if ((!UsePositionPath && !SmoothPosition) || snap)
        SetVector(node->GetPosition(), position);
    else if (SmoothPosition)
        moving |= EaseVector(node->GetPosition(), position, PositionSmoothFactor);
    else
        SetVector(node->GetPosition(), position);

    if (UseOpacityPath) {
        const float opacity = GetOpacityAtPoint(index, cell, point);
        if (!alive()) return;
        FixedProperty& property = node->GetOpacity();
        // From 0 to 100 with a factor of 5 the first step is 20 and the next 16. Once the step is
        // within the rest limit, the branch below writes the exact opacity.
        const float step = (opacity - corvane::FixedToFloat(property.Get())) / OpacitySmoothFactor;
        if (SmoothOpacity && Eases(OpacitySmoothFactor) && OutsideRest(step)) {
            property.Set(property.Get() + corvane::FixedFromFloat(step));
            moving = true;
        } else {
            property.Set(corvane::FixedFromFloat(opacity));
        }
    }
    // Scale and rotation take the same steps, so member pointers let one loop serve both, scale
    // first.
    struct Path {
        bool use;
        bool smooth;
        float factor;
        Vector3F (PathLayout::*ask)(int, const Vector3F&, const Vector3F&);
        Vector3Property& (Node::*property)();
    };
    for (const Path& path :
         {Path{UseScalePath, SmoothScale, ScaleSmoothFactor, &PathLayout::GetScaleAtPoint, &Node::GetScale},
          Path{UseRotationPath, SmoothRotation, RotationSmoothFactor, &PathLayout::GetRotationAtPoint,
               &Node::GetRotation}}) {
        if (!path.use) continue;
        const Vector3F target = (this->*path.ask)(index, cell, point);
        if (!alive()) return;
        if (path.smooth && !snap)
            moving |= EaseVector((node->*path.property)(), target, path.factor);
        else
            SetVector((node->*path.property)(), target);
    }
    // Fired after the writes, so handlers see the new values. A handler may delete the node, so
    // nothing after this call may use it.
    OnItemArranged.Fire(index, node->GetScriptObject(), cell, point);
    if (moving) InvalidateLayout();
}

}  // namespace nuvex
