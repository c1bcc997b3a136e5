#include "nuvex/GLESCamera.h"

#include <GLES/gl.h>

#include "corvane/NameHash.h"
#include "nuvex/GLESMask.h"
#include "nuvex/Platform.h"
#include "nuvex/Stage.h"
#include "nuvex/Transform.h"
#include "platform/debug_output.h"

namespace nuvex {

using corvane::fixed;
using corvane::FixedDiv;
using corvane::FixedFromInt;
using corvane::FixedMul;
using corvane::kFixedOne;

namespace {

constexpr int32_t kTwo = 2 * kFixedOne;

// Sums and differences of words wrap in 32 bits, as the fixed type does.
int32_t Add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t Sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t Neg(int32_t a) {
    return Sub(0, a);
}

fixed Fx(int32_t whole) {
    return FixedFromInt(whole);
}

// The scale 2 / extent of a view's axis: truncated, as FixedDiv gives it,
// where that already carries the view's far edge past the centre of the last
// pixel, and one step further from zero where it does not, so that the last
// row or column is drawn. The edge must pass the centre by 1/16 of a pixel,
// the coarsest grid a rasteriser may snap vertices to: less could land on the
// centre, which a far edge leaves out. A scene unit is a pixel, so the axis
// has as many pixels as the extent has whole units. Stepping only where it is
// needed keeps what is drawn where hit tests find it (within half a pixel
// rather than the step's 0.34% across the view) and textures drawn 1:1.
// extent is not 0; the result wraps to 32 bits as FixedDiv's does.
int32_t ScaleAcross(int32_t extent) {
    using Wide = unsigned __int128;
    const uint64_t size = static_cast<uint64_t>(extent < 0 ? -int64_t{extent} : int64_t{extent});
    const uint64_t pixels = size >> 16;
    int64_t scale = static_cast<int64_t>(kTwo) * kFixedOne / extent;
    const uint64_t steps = static_cast<uint64_t>(scale < 0 ? -scale : scale);
    // The far edge lies steps * size / 2^32 * pixels / 2 pixels from the near
    // one; it must reach pixels - 1/2 + 1/16.
    if (pixels > 0 && Wide(steps) * size * pixels * 16 < (Wide(pixels) * 16 - 7) << 33)
        scale += scale < 0 ? -1 : 1;
    return static_cast<int32_t>(static_cast<uint32_t>(scale));
}

// The product of two 16.16 words rounded up, wrapping to 32 bits. Unlike
// FixedMul it keeps every bit of a scale, whose error the distance of a
// view's edge from the origin multiplies.
int32_t MulRoundedUp(int32_t a, int32_t b) {
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t rounded = (product + (kFixedOne - 1)) >> 16;
    return static_cast<int32_t>(static_cast<uint32_t>(rounded));
}

// The node's point taken through a matrix: p' = M * (p, 1) over all four
// rows, w included.
void TransformHomogeneous(const Matrix4& m, const int32_t (&p)[4], int32_t (&out)[4]) {
    for (int r = 0; r < 4; ++r) {
        int32_t sum = FixedMul(m.At(r, 0), p[0]);
        sum = Add(sum, FixedMul(m.At(r, 1), p[1]));
        sum = Add(sum, FixedMul(m.At(r, 2), p[2]));
        out[r] = Add(sum, FixedMul(m.At(r, 3), p[3]));
    }
}

// One ray-triangle test (Moller-Trumbore) in floats: the barycentric a along
// e1 = p1 - p0 and b along e2 = p2 - p0, whatever the distance along the ray.
bool IntersectTriangle(const Vector3F& origin, const Vector3F& direction, const Vector3F& p0,
                       const Vector3F& p1, const Vector3F& p2, float& a, float& b) {
    const Vector3F e1 = p1 - p0;
    const Vector3F e2 = p2 - p0;
    const Vector3F p = Vector3F::CrossProduct(direction, e2);
    const float det = Vector3F::DotProduct(e1, p);
    if (det == 0.0f) return false;
    const Vector3F s = origin - p0;
    a = Vector3F::DotProduct(s, p) / det;
    if (a < 0.0f || a > 1.0f) return false;
    const Vector3F q = Vector3F::CrossProduct(s, e1);
    b = Vector3F::DotProduct(direction, q) / det;
    return b >= 0.0f && a + b <= 1.0f;
}

// The GLES platform asks for the cameras and the mask after its drawing types:
// these three close its list, so areas that add drawing types insert theirs
// before them (Platform::InsertAssetPlugin).
void RegisterCameraAndMaskPlugins(Platform& platform) {
    platform.AddAssetPlugin(
        std::make_unique<AssetPlugin<GLESOrthographicCamera>>(GLESOrthographicCamera::GetTypeName()));
    platform.AddAssetPlugin(
        std::make_unique<AssetPlugin<GLESPerspectiveCamera>>(GLESPerspectiveCamera::GetTypeName()));
    platform.AddAssetPlugin(std::make_unique<AssetPlugin<GLESMask>>(GLESMask::GetTypeName()));
}

[[maybe_unused]] const bool g_bRegistered =
    (Platform::AddGLESRegistration(&RegisterCameraAndMaskPlugins), true);

}  // namespace

void* GLESOrthographicCamera::s_pvSwigType = nullptr;
void* GLESPerspectiveCamera::s_pvSwigType = nullptr;

GLESBaseCamera::GLESBaseCamera()
    : m_ViewLeft(Fx(0)),
      m_ViewRight(Fx(480)),
      m_ViewTop(Fx(0)),
      m_ViewBottom(Fx(-640)),
      m_ClippingStart(Fx(-1)),
      m_ClippingEnd(Fx(1)),
      m_Viewport(RectF(Fx(0), Fx(0), Fx(480), Fx(640))) {
    m_pTypeName = u"GLESBaseCamera";
    AddType(u"GLESBaseCamera");
    PropertyList& list = GetPropertyList();
    list.Add(NameHash(u"View Left"), &m_ViewLeft);
    list.Add(NameHash(u"View Right"), &m_ViewRight);
    list.Add(NameHash(u"View Top"), &m_ViewTop);
    list.Add(NameHash(u"View Bottom"), &m_ViewBottom);
    list.Add(NameHash(u"Clipping Start"), &m_ClippingStart);
    list.Add(NameHash(u"Clipping End"), &m_ClippingEnd);
    list.Add(NameHash(u"Viewport"), &m_Viewport);
}

GLESBaseCamera::~GLESBaseCamera() {
    UnloadForDestruction();
}

void GLESBaseCamera::UnloadForDestruction() {
    if (!IsLoaded()) return;
    OnUnload();
    SetLoaded(false);
}

void GLESBaseCamera::OnProjectionChanged(fixed) {
    m_bProjectionDirty = true;
}

void GLESBaseCamera::OnLoad() {
    Node::OnLoad();
    if (!m_bHandlers) {
        for (FixedProperty* p :
             {&m_ViewLeft, &m_ViewRight, &m_ViewTop, &m_ViewBottom, &m_ClippingStart, &m_ClippingEnd})
            p->GetChangeEvent().Connect(this, &GLESBaseCamera::OnProjectionChanged);
        m_bHandlers = true;
    }
    m_bProjectionDirty = true;
    m_bViewDirty = true;
}

void GLESBaseCamera::OnUnload() {
    if (m_bHandlers) {
        for (FixedProperty* p :
             {&m_ViewLeft, &m_ViewRight, &m_ViewTop, &m_ViewBottom, &m_ClippingStart, &m_ClippingEnd})
            p->GetChangeEvent().Disconnect(this, &GLESBaseCamera::OnProjectionChanged);
        m_bHandlers = false;
    }
    Node::OnUnload();
}

// The camera's world matrix is view * local whatever lies above it: its
// subtree lives in the camera's own space. Opacity and visibility still
// combine with the enclosing ones.
void GLESBaseCamera::PushCameraState(UpdateContext& context, UpdateState& own, bool changed) {
    UpdateState* enclosing = context.m_pUpdateState;
    if (changed) ComposeWorldTransform(&m_View, m_Local, m_World);
    const fixed enclosingOpacity =
        fixed::FromRaw(enclosing && enclosing->m_pOpacity ? *enclosing->m_pOpacity : kFixedOne);
    m_nRenderOpacity =
        CombineOpacity(m_Opacity.Get(), enclosing && enclosing->m_pOpacity ? &enclosingOpacity : nullptr)
            .Raw();
    SetEffectiveVisibility(GetVisible() && (!enclosing || enclosing->m_bVisible));
    own.m_pEnclosing = enclosing;
    own.m_pWorld = &m_World;
    own.m_pOpacity = &m_nRenderOpacity;
    own.m_bVisible = GetEffectiveVisibility();
    own.m_bTransformChanged = changed;
    context.m_pUpdateState = &own;
}

void GLESBaseCamera::Update(UpdateContext& context) {
    if (!EnterFrame(context)) return;
    Node* previous = context.m_pCamera;
    context.m_pCamera = this;

    const bool unchanged = !m_bTransformDirty && !m_bViewDirty;
    CalculateTransform();
    UpdateView();
    UpdateState own;
    UpdateState* enclosing = context.m_pUpdateState;
    PushCameraState(context, own, !unchanged);
    JoinDisplayList(context);
    if (m_OnUpdate.HasHandlers()) FireAssetEvent(m_OnUpdate);
    UpdateChildren(context);

    context.m_pUpdateState = enclosing;
    UpdateProjection();
    context.m_pCamera = previous;
    // What is drawn after this subtree is drawn through the enclosing camera
    // again.
    if (previous && context.m_pDisplayList) context.m_pDisplayList->push_back(previous);
}

Rect GLESBaseCamera::GetGLViewport(int surfaceHeight) const {
    const RectF viewport = m_Viewport.Get();
    const int x = viewport.x.Raw() >> 16;
    const int y = viewport.y.Raw() >> 16;
    const int w = viewport.width.Raw() >> 16;
    int h = viewport.height.Raw() >> 16;
    if (h == 0) h = 1;
    return Rect(x, y + surfaceHeight - h, w, h);
}

void GLESBaseCamera::Render(RenderContext* context) {
    if ((m_Viewport.Get().height.Raw() >> 16) == 0)
        OutputDebugString(u"ooxxoo Prevent divied by zero ooxxoo\n");
    const Rect viewport = GetGLViewport(context ? context->GetHeight() : 0);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
    glMatrixMode(GL_PROJECTION);
    int32_t columns[Matrix4::kElements];
    m_Projection.GetTransposed(columns);
    glLoadMatrixx(columns);
    if (context) {
        context->SetProjection(m_Projection);
        context->KeepFrameCleared();
    }
}

bool GLESBaseCamera::IsPointInside(Node* target, const Point& point) {
    return target && HitTest(point, target, nullptr, nullptr);
}

GLESOrthographicCamera::GLESOrthographicCamera() {
    m_pTypeName = GetTypeName();
    AddType(GetTypeName());
}

GLESOrthographicCamera::~GLESOrthographicCamera() {
    UnloadForDestruction();
}

corvane::SwigScriptObject GLESOrthographicCamera::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

// glOrtho, row-major. A view of zero width, height or depth has no
// projection: the last one stays loaded rather than a division by zero.
//
// 2 / 536 is 244.5 steps of 1 / 65536, and a step is two pixels at the far
// edge of such a view. The scales of x and y reach the viewport's last row
// and column (ScaleAcross), so that a sprite covering the view covers every
// row and column; the depth scale is rounded toward zero, so that nothing
// between the clipping planes is clipped. Each translation is taken from its
// scale and puts the left edge, the top edge and the near plane where glOrtho
// does (the edges hit tests measure from), the product rounded up so that the
// edges land on or past the viewport's and the near plane on or inside its
// clipping plane: what the rounding of a scale adds or takes lands at the
// opposite edge alone.
void GLESOrthographicCamera::UpdateProjection() {
    if (!m_bProjectionDirty) return;
    m_bProjectionDirty = false;
    const int32_t l = m_ViewLeft.Get().Raw(), r = m_ViewRight.Get().Raw();
    const int32_t t = m_ViewTop.Get().Raw(), b = m_ViewBottom.Get().Raw();
    const int32_t n = m_ClippingStart.Get().Raw(), f = m_ClippingEnd.Get().Raw();
    const int32_t width = Sub(r, l), height = Sub(t, b), depth = Sub(f, n);
    if (width == 0 || height == 0 || depth == 0) return;
    int32_t m[Matrix4::kElements] = {};
    m[0] = ScaleAcross(width);
    m[5] = ScaleAcross(height);
    m[10] = FixedDiv(-kTwo, depth);
    m[15] = kFixedOne;
    m[3] = Sub(-kFixedOne, MulRoundedUp(m[0], l));
    m[7] = Add(kFixedOne, MulRoundedUp(m[5], Neg(t)));
    m[11] = Add(-kFixedOne, MulRoundedUp(m[10], n));
    m_Projection = Matrix4(m);
}

void GLESOrthographicCamera::UpdateView() {
    m_bViewDirty = false;
}

// A pixel right of the viewport's left edge is a scene unit right of "View
// Left", one below its top edge a unit below "View Top"; the viewport's top
// edge lies -y pixels below the surface's top.
void GLESOrthographicCamera::ScreenToCamera(Vector3& out, const Point& point) {
    const RectF viewport = m_Viewport.Get();
    const int32_t x = Sub(Add(m_ViewLeft.Get().Raw(), Fx(point.x).Raw()), viewport.x.Raw());
    const int32_t y = Sub(Sub(m_ViewTop.Get().Raw(), viewport.y.Raw()), Fx(point.y).Raw());
    out = Vector3(x, y, 0);
}

bool GLESOrthographicCamera::HitTest(const Point& point, Node* node, fixed* u, fixed* v) {
    if (!node) return false;
    Vector3 p;
    ScreenToCamera(p, point);
    Matrix4 inverse;
    // A node scaled to nothing covers nothing.
    if (!node->GetWorldTransform().Invert(inverse)) return false;
    const Vector3 local = inverse.TransformPoint(p);
    RectF bounds;
    node->GetBounds(bounds);
    const int32_t x = local.GetX().Raw(), y = local.GetY().Raw();
    const int32_t bx = bounds.x.Raw(), by = bounds.y.Raw();
    const int64_t right = static_cast<int64_t>(bx) + bounds.width.Raw();
    const int64_t bottom = static_cast<int64_t>(by) + bounds.height.Raw();
    if (!(bx < x && x < right && bottom < y && y < by)) return false;
    if (u && v) {
        *u = FixedDiv(fixed::FromRaw(Sub(x, bx)), bounds.width);
        *v = FixedDiv(fixed::FromRaw(Sub(y, by)), bounds.height);
    }
    return true;
}

GLESPerspectiveCamera::GLESPerspectiveCamera()
    : m_CameraPosition(Vector3(Fx(0), Fx(0), Fx(-1))),
      m_LookAtPosition(Vector3(Fx(0), Fx(0), Fx(0))),
      m_UpVector(Vector3(Fx(0), Fx(1), Fx(0))),
      m_ViewingAngle(Fx(45)) {
    m_pTypeName = GetTypeName();
    AddType(u"GLESPerspectiveCamera");
    m_ClippingStart.Set(corvane::FixedFromFloat(0.1f));
    m_ClippingEnd.Set(Fx(100));
    for (Property* animated :
         std::initializer_list<Property*>{&m_CameraPosition, &m_LookAtPosition, &m_UpVector, &m_ViewingAngle})
        animated->SetAnimatable(true);
    PropertyList& list = GetPropertyList();
    list.Add(NameHash(u"Camera Position"), &m_CameraPosition);
    list.Add(NameHash(u"Look At Position"), &m_LookAtPosition);
    list.Add(NameHash(u"Up Vector"), &m_UpVector);
    list.Add(NameHash(u"Viewing Angle"), &m_ViewingAngle);
}

GLESPerspectiveCamera::~GLESPerspectiveCamera() {
    UnloadForDestruction();
}

corvane::SwigScriptObject GLESPerspectiveCamera::CreateScriptObject() {
    return {s_pvSwigType, this, 0};
}

void GLESPerspectiveCamera::OnViewChanged(Vector3) {
    m_bViewDirty = true;
}

void GLESPerspectiveCamera::OnAngleChanged(fixed) {
    m_bProjectionDirty = true;
}

void GLESPerspectiveCamera::OnLoad() {
    GLESBaseCamera::OnLoad();
    if (m_bViewHandlers) return;
    for (Vector3Property* p : {&m_CameraPosition, &m_LookAtPosition, &m_UpVector})
        p->GetChangeEvent().Connect(this, &GLESPerspectiveCamera::OnViewChanged);
    m_ViewingAngle.GetChangeEvent().Connect(this, &GLESPerspectiveCamera::OnAngleChanged);
    m_bViewHandlers = true;
}

void GLESPerspectiveCamera::OnUnload() {
    if (m_bViewHandlers) {
        for (Vector3Property* p : {&m_CameraPosition, &m_LookAtPosition, &m_UpVector})
            p->GetChangeEvent().Disconnect(this, &GLESPerspectiveCamera::OnViewChanged);
        m_ViewingAngle.GetChangeEvent().Disconnect(this, &GLESPerspectiveCamera::OnAngleChanged);
        m_bViewHandlers = false;
    }
    GLESBaseCamera::OnUnload();
}

// The symmetric frustum of glFrustum, row-major, with the aspect of the view
// rectangle. A view of zero height or depth, or an angle without extent,
// has no frustum: the last projection stays loaded.
void GLESPerspectiveCamera::UpdateProjection() {
    if (!m_bProjectionDirty) return;
    m_bProjectionDirty = false;
    const int32_t l = m_ViewLeft.Get().Raw(), r = m_ViewRight.Get().Raw();
    const int32_t t = m_ViewTop.Get().Raw(), b = m_ViewBottom.Get().Raw();
    const int32_t n = m_ClippingStart.Get().Raw(), f = m_ClippingEnd.Get().Raw();
    const int32_t viewHeight = Sub(b, t), depth = Sub(f, n);
    if (viewHeight == 0 || depth == 0) return;
    const int32_t aspect = FixedDiv(Sub(r, l), viewHeight);
    const int32_t theta = FixedMul(m_ViewingAngle.Get().Raw(), kDegreesToRadians);
    const int32_t top = FixedMul(n, corvane::FixedTan(fixed::FromRaw(theta)).Raw());
    const int32_t right = FixedMul(aspect, top);
    const int32_t twoRight = Add(right, right), twoTop = Add(top, top);
    if (twoRight == 0 || twoTop == 0) return;
    const int32_t twoNear = Add(n, n);
    m_Projection[0] = FixedDiv(twoNear, twoRight);
    m_Projection[5] = FixedDiv(twoNear, twoTop);
    m_Projection[10] = FixedDiv(Neg(Add(f, n)), depth);
    m_Projection[11] = FixedDiv(Neg(FixedMul(Add(f, f), n)), depth);
    m_Projection[14] = -kFixedOne;
    m_Projection[2] = 0;
    m_Projection[6] = 0;
    m_Projection[15] = 0;
}

// gluLookAt, row-major: the rotation onto the side, up and backward axes
// times the translation by -position.
void GLESPerspectiveCamera::UpdateView() {
    if (!m_bViewDirty) return;
    m_bViewDirty = false;
    const Vector3 position = m_CameraPosition.Get();
    const Vector3 forward = (m_LookAtPosition.Get() - position).Normalize();
    const Vector3 side = Vector3::CrossProduct(forward, m_UpVector.Get()).Normalize();
    const Vector3 up = Vector3::CrossProduct(side, forward);
    const int32_t rows[Matrix4::kElements] = {side.GetX().Raw(),
                                              side.GetY().Raw(),
                                              side.GetZ().Raw(),
                                              0,
                                              up.GetX().Raw(),
                                              up.GetY().Raw(),
                                              up.GetZ().Raw(),
                                              0,
                                              Neg(forward.GetX().Raw()),
                                              Neg(forward.GetY().Raw()),
                                              Neg(forward.GetZ().Raw()),
                                              0,
                                              0,
                                              0,
                                              0,
                                              kFixedOne};
    const Vector3 back(Neg(position.GetX().Raw()), Neg(position.GetY().Raw()), Neg(position.GetZ().Raw()));
    m_View = Matrix4(rows) * Matrix4::Translation(back);
}

void GLESPerspectiveCamera::ScreenToCamera(Vector3& out, const Point& point) {
    out = Vector3(Fx(point.x).Raw(), Sub(m_Viewport.Get().height.Raw(), Fx(point.y).Raw()), 0);
}

bool GLESPerspectiveCamera::Unproject(const Vector3& window, int32_t depth, const Matrix4& inverse,
                                      Vector3& out) const {
    const RectF viewport = m_Viewport.Get();
    const int32_t in[4] = {
        Sub(FixedDiv(
                Add(Sub(window.GetX().Raw(), viewport.x.Raw()), Sub(window.GetX().Raw(), viewport.x.Raw())),
                viewport.width.Raw()),
            kFixedOne),
        Sub(FixedDiv(
                Add(Sub(window.GetY().Raw(), viewport.y.Raw()), Sub(window.GetY().Raw(), viewport.y.Raw())),
                viewport.height.Raw()),
            kFixedOne),
        Sub(Add(depth, depth), kFixedOne),
        kFixedOne,
    };
    int32_t p[4];
    TransformHomogeneous(inverse, in, p);
    if (p[3] == 0) return false;
    const int32_t reciprocal = FixedDiv(kFixedOne, p[3]);
    out = Vector3(FixedMul(p[0], reciprocal), FixedMul(p[1], reciprocal), FixedMul(p[2], reciprocal));
    return true;
}

bool GLESPerspectiveCamera::HitTest(const Point& point, Node* node, fixed* u, fixed* v) {
    if (!node) return false;
    Vector3 window;
    ScreenToCamera(window, point);
    const RectF viewport = m_Viewport.Get();
    const int64_t wx = window.GetX().Raw(), wy = window.GetY().Raw();
    const int64_t vx = viewport.x.Raw(), vy = viewport.y.Raw();
    if (!(vx <= wx && wx < vx + viewport.width.Raw() && vy <= wy && wy < vy + viewport.height.Raw()))
        return false;

    Matrix4 inverse;
    if (!m_Projection.Invert(inverse)) return false;
    Vector3 nearPoint, farPoint;
    if (!Unproject(window, 0, inverse, nearPoint) || !Unproject(window, kFixedOne, inverse, farPoint))
        return false;
    const Vector3F origin(nearPoint);
    const Vector3F direction((farPoint - nearPoint).Normalize());

    Vector3 corners[4];
    node->GetBounds(corners[0], corners[1], corners[2], corners[3]);
    Vector3F world[4];
    for (int i = 0; i < 4; ++i) world[i] = Vector3F(node->GetWorldTransform().TransformPoint(corners[i]));

    float a = 0.0f, b = 0.0f;
    if (IntersectTriangle(origin, direction, world[0], world[2], world[1], a, b)) {
        if (u && v) {
            *u = corvane::FixedFromFloat(a);
            *v = corvane::FixedFromFloat(b);
        }
        return true;
    }
    if (IntersectTriangle(origin, direction, world[3], world[1], world[2], a, b)) {
        if (u && v) {
            *u = corvane::FixedFromFloat(1.0f - a);
            *v = corvane::FixedFromFloat(1.0f - b);
        }
        return true;
    }
    return false;
}

}  // namespace nuvex
