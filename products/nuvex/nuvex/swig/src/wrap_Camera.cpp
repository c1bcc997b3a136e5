// Script classes GLESBaseCamera, GLESOrthographicCamera ("2D Camera") and
// GLESPerspectiveCamera ("3D Camera"): scripts move a camera's viewport,
// change its view and clipping, and point a 3D camera through its properties,
// which they read borrowed and assign from other properties of the same class.
#include <type_traits>

#include "EngineModule.h"
#include "nuvex/GLESCamera.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

// A camera's property read by a script is a dependent of the camera: a
// property kept by a script keeps a camera the script owns alive.
template <class Camera, auto Member>
auto PropertyAttribute(Camera& camera) {
    auto& property = (camera.*Member)();
    return Dependent<std::remove_reference_t<decltype(property)>>{&property};
}

// Assigning takes the value of another property of the same class (announced
// only when it differs). Nil assigns nothing.
template <class Camera, auto Member, class P>
int SetPropertyAttribute(lua_State* L) {
    return Guarded(L, [L](int& failed) {
        Camera* self = detail::TryConvert<EngineModule, Camera>(L, 1, &failed);
        P* value = detail::TryConvert<EngineModule, P>(L, 2, &failed);
        if (failed) return 0;
        if (self && value) (self->*Member)().Assign(*value);
        return 0;
    });
}

template <class Camera, auto Member, class P>
constexpr swig_lua_attribute Attribute(const char* name) {
    return {name, B::Fn<&PropertyAttribute<Camera, Member>>, &SetPropertyAttribute<Camera, Member, P>};
}

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};

// Beside the viewport, scripts reach the view rectangle and the clipping
// planes, so that they can change what a camera shows, not only where.
using Base = GLESBaseCamera;
const swig_lua_attribute kBaseAttributes[] = {
    Attribute<Base, &Base::GetViewport, RectFProperty>("Viewport"),
    Attribute<Base, &Base::GetViewLeft, FixedProperty>("ViewLeft"),
    Attribute<Base, &Base::GetViewRight, FixedProperty>("ViewRight"),
    Attribute<Base, &Base::GetViewTop, FixedProperty>("ViewTop"),
    Attribute<Base, &Base::GetViewBottom, FixedProperty>("ViewBottom"),
    Attribute<Base, &Base::GetClippingStart, FixedProperty>("ClippingStart"),
    Attribute<Base, &Base::GetClippingEnd, FixedProperty>("ClippingEnd"),
    {nullptr, nullptr, nullptr},
};

using Perspective = GLESPerspectiveCamera;
const swig_lua_attribute kPerspectiveAttributes[] = {
    Attribute<Perspective, &Perspective::GetCameraPosition, Vector3Property>("CameraPosition"),
    Attribute<Perspective, &Perspective::GetLookAtPosition, Vector3Property>("LookAtPosition"),
    Attribute<Perspective, &Perspective::GetUpVector, Vector3Property>("UpVector"),
    Attribute<Perspective, &Perspective::GetViewingAngle, FixedProperty>("ViewAngle"),
    {nullptr, nullptr, nullptr},
};

const char* const kBaseBaseNames[] = {"nuvex::Node *", nullptr};
swig_lua_class* g_baseBases[] = {nullptr, nullptr};
const char* const kCameraBaseNames[] = {"nuvex::GLESBaseCamera *", nullptr};
swig_lua_class* g_orthographicBases[] = {nullptr, nullptr};
swig_lua_class* g_perspectiveBases[] = {nullptr, nullptr};

// The base class has no constructor: scripts make one of the two kinds.
swig_lua_class g_baseCameraClass = {
    "GLESBaseCamera", B::Slot<GLESBaseCamera>, nullptr,     B::Delete<GLESBaseCamera>,
    kNoMethods,       kBaseAttributes,         g_baseBases, kBaseBaseNames,
    nullptr,
};

swig_lua_class g_orthographicCameraClass = {
    "GLESOrthographicCamera",
    B::Slot<GLESOrthographicCamera>,
    B::Ctor<GLESOrthographicCamera>,
    B::Delete<GLESOrthographicCamera>,
    kNoMethods,
    kNoAttributes,
    g_orthographicBases,
    kCameraBaseNames,
    &GLESOrthographicCamera::s_pvSwigType,
};

swig_lua_class g_perspectiveCameraClass = {
    "GLESPerspectiveCamera",
    B::Slot<GLESPerspectiveCamera>,
    B::Ctor<GLESPerspectiveCamera>,
    B::Delete<GLESPerspectiveCamera>,
    kNoMethods,
    kPerspectiveAttributes,
    g_perspectiveBases,
    kCameraBaseNames,
    &GLESPerspectiveCamera::s_pvSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<GLESBaseCamera, To<Node>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__GLESBaseCamera", "nuvex::GLESBaseCamera *", &g_baseCameraClass),
    B::Entry<GLESOrthographicCamera, To<GLESBaseCamera>, To<Node>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__GLESOrthographicCamera", "nuvex::GLESOrthographicCamera *", &g_orthographicCameraClass),
    B::Entry<GLESPerspectiveCamera, To<GLESBaseCamera>, To<Node>, To<SceneGraphObject>, To<Asset>>(
        "_p_nuvex__GLESPerspectiveCamera", "nuvex::GLESPerspectiveCamera *", &g_perspectiveCameraClass),
};

}  // namespace

const TypeTable kCameraTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
