// Cameras: scene nodes that own a piece of the screen and a projection. Their
// subtree is drawn into their viewport with their projection and lives in
// their own space, and the pointer reaches a node below a camera only through
// the camera's hit test. "2D Camera" projects one scene unit to one pixel;
// "3D Camera" looks from a position at a point through a perspective.
#pragma once

#include "corvane/Rect.h"
#include "corvane/Vector3.h"
#include "corvane/fixed.h"
#include "nuvex/Matrix4.h"
#include "nuvex/Node.h"

namespace nuvex {

class RenderContext;

class GLESBaseCamera : public Node {
public:
    GLESBaseCamera();
    ~GLESBaseCamera() override;

    // Whether the screen point (pixels from the surface's top left) hits the
    // node's rectangle as seen through this camera; u and v, when both are
    // given, receive where (0 at the left/top edge, 1 at the right/bottom).
    virtual bool HitTest(const Point& point, Node* node, corvane::fixed* u, corvane::fixed* v) = 0;
    // The screen point in the camera's space.
    virtual void ScreenToCamera(Vector3& out, const Point& point) = 0;
    // Recompute the matrices when a property they depend on changed.
    virtual void UpdateProjection() = 0;
    virtual void UpdateView() = 0;

    void Update(UpdateContext& context) override;
    // Sets the viewport and loads the projection for the subtree that follows.
    void Render(RenderContext* context) override;
    bool IsPointInside(Node* target, const Point& point) override;
    using Node::HitTest;

    // The rectangle handed to glViewport on a surface of that height: whole
    // pixels of "Viewport", its y turned into the bottom edge counted from
    // the surface's bottom, a zero height drawn as 1.
    Rect GetGLViewport(int surfaceHeight) const;

    const Matrix4& GetProjection() const noexcept { return m_Projection; }
    const Matrix4& GetView() const noexcept { return m_View; }
    bool IsProjectionDirty() const noexcept { return m_bProjectionDirty; }
    bool IsViewDirty() const noexcept { return m_bViewDirty; }

    FixedProperty& GetViewLeft() { return m_ViewLeft; }
    FixedProperty& GetViewRight() { return m_ViewRight; }
    FixedProperty& GetViewTop() { return m_ViewTop; }
    FixedProperty& GetViewBottom() { return m_ViewBottom; }
    FixedProperty& GetClippingStart() { return m_ClippingStart; }
    FixedProperty& GetClippingEnd() { return m_ClippingEnd; }
    RectFProperty& GetViewport() { return m_Viewport; }

protected:
    void OnLoad() override;
    void OnUnload() override;

    // Unloads while the derived parts still exist.
    void UnloadForDestruction();

    FixedProperty m_ViewLeft;
    FixedProperty m_ViewRight;
    FixedProperty m_ViewTop;
    FixedProperty m_ViewBottom;
    FixedProperty m_ClippingStart;
    FixedProperty m_ClippingEnd;
    RectFProperty m_Viewport;

    Matrix4 m_Projection;
    Matrix4 m_View;
    bool m_bProjectionDirty = true;
    bool m_bViewDirty = true;

private:
    void OnProjectionChanged(corvane::fixed value);
    void PushCameraState(UpdateContext& context, UpdateState& own, bool changed);
    bool m_bHandlers = false;
};

// "2D Camera": an orthographic projection of the view rectangle onto the
// viewport, scene y growing upwards; the view matrix stays the identity.
class GLESOrthographicCamera : public GLESBaseCamera {
public:
    GLESOrthographicCamera();
    ~GLESOrthographicCamera() override;

    static const char16_t* GetTypeName() { return u"2D Camera"; }

    bool HitTest(const Point& point, Node* node, corvane::fixed* u, corvane::fixed* v) override;
    void ScreenToCamera(Vector3& out, const Point& point) override;
    void UpdateProjection() override;
    void UpdateView() override;

    static void* s_pvSwigType;

protected:
    corvane::SwigScriptObject CreateScriptObject() override;
};

// "3D Camera": a symmetric perspective frustum and a look-at view; hit tests
// cast a ray through the pointer and intersect it with the node's corners.
class GLESPerspectiveCamera : public GLESBaseCamera {
public:
    GLESPerspectiveCamera();
    ~GLESPerspectiveCamera() override;

    static const char16_t* GetTypeName() { return u"3D Camera"; }

    bool HitTest(const Point& point, Node* node, corvane::fixed* u, corvane::fixed* v) override;
    void ScreenToCamera(Vector3& out, const Point& point) override;
    void UpdateProjection() override;
    void UpdateView() override;

    Vector3Property& GetCameraPosition() { return m_CameraPosition; }
    Vector3Property& GetLookAtPosition() { return m_LookAtPosition; }
    Vector3Property& GetUpVector() { return m_UpVector; }
    FixedProperty& GetViewingAngle() { return m_ViewingAngle; }

    static void* s_pvSwigType;

protected:
    void OnLoad() override;
    void OnUnload() override;
    corvane::SwigScriptObject CreateScriptObject() override;

private:
    void OnViewChanged(Vector3 value);
    void OnAngleChanged(corvane::fixed value);
    // The point of the window position w (origin bottom left) at the depth
    // (0 near, 1 far) through the inverse projection; false when the
    // projection has no inverse or the point lies at infinity.
    bool Unproject(const Vector3& window, int32_t depth, const Matrix4& inverse, Vector3& out) const;

    Vector3Property m_CameraPosition;
    Vector3Property m_LookAtPosition;
    Vector3Property m_UpVector;
    FixedProperty m_ViewingAngle;
    bool m_bViewHandlers = false;
};

}  // namespace nuvex
