// Script classes of the engine's small value types: Vector2, Vector3, Vector3F,
// RectF and Color. Scripts make them with constructor globals and hand them to
// engine operations; Vector3, Vector3F and RectF also expose their components.
#include "EngineModule.h"
#include "corvane/Color.h"
#include "corvane/Rect.h"
#include "corvane/Vector2.h"
#include "corvane/Vector3.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using corvane::fixed;

// Script types of the classes whose slots engine code does not read.
void* g_pvVector2SwigType = nullptr;
void* g_pvRectFSwigType = nullptr;
void* g_pvColorSwigType = nullptr;

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// Vector2: made and passed on; its components stay native.
swig_lua_class* kVector2Bases[] = {nullptr};
swig_lua_class g_vector2Class = {
    "Vector2",
    B::Slot<Vector2>,
    B::Overload<"new_Vector2", B::CtorCase<Vector2>, B::CtorCase<Vector2, fixed, fixed>>,
    B::Delete<Vector2>,
    kNoMethods,
    kNoAttributes,
    kVector2Bases,
    kNoBaseNames,
    &g_pvVector2SwigType,
};

// Vector3: raw 16.16 components.
const swig_lua_method kVector3Methods[] = {
    {"GetX", B::Fn<&Vector3::GetX>},
    {"GetY", B::Fn<&Vector3::GetY>},
    {"GetZ", B::Fn<&Vector3::GetZ>},
    {"SetX", B::Fn<&Vector3::SetX>},
    {"SetY", B::Fn<&Vector3::SetY>},
    {"SetZ", B::Fn<&Vector3::SetZ>},
    {nullptr, nullptr},
};
const swig_lua_attribute kVector3Attributes[] = {
    {"x", B::Fn<&Vector3::GetX>, B::Fn<&Vector3::SetX>},
    {"y", B::Fn<&Vector3::GetY>, B::Fn<&Vector3::SetY>},
    {"z", B::Fn<&Vector3::GetZ>, B::Fn<&Vector3::SetZ>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kVector3Bases[] = {nullptr};
swig_lua_class g_vector3Class = {
    "Vector3",
    B::Slot<Vector3>,
    B::Overload<"new_Vector3", B::CtorCase<Vector3>, B::CtorCase<Vector3, fixed, fixed, fixed>>,
    B::Delete<Vector3>,
    kVector3Methods,
    kVector3Attributes,
    kVector3Bases,
    kNoBaseNames,
    &Vector3::s_pvSwigType,
};

// Vector3F: float components. Length and Normalize come from the native type,
// whose Normalize leaves a zero vector zero instead of dividing by 0.
template <float Vector3F::*Component>
int SetFloatComponent(lua_State* L) {
    // The one setter that lets a null object pass: it stores nothing then.
    Vector3F* self = B::ToObject<Vector3F>(L, 1);
    const float value = Arg<EngineModule, float>::Read(L, 2);
    if (self) self->*Component = value;
    return 0;
}

const swig_lua_method kVector3FMethods[] = {
    {"LengthSquared", B::Fn<&Vector3F::LengthSquared>},
    {"Length", B::Fn<&Vector3F::Length>},
    {"Normalize", B::Fn<&Vector3F::Normalize>},
    {nullptr, nullptr},
};
const swig_lua_attribute kVector3FAttributes[] = {
    {"x", B::Get<&Vector3F::x>, &SetFloatComponent<&Vector3F::x>},
    {"y", B::Get<&Vector3F::y>, &SetFloatComponent<&Vector3F::y>},
    {"z", B::Get<&Vector3F::z>, &SetFloatComponent<&Vector3F::z>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kVector3FBases[] = {nullptr};
swig_lua_class g_vector3FClass = {
    "Vector3F",
    B::Slot<Vector3F>,
    B::Overload<"new_Vector3F", B::CtorCase<Vector3F>, B::CtorCase<Vector3F, float, float, float>>,
    B::Delete<Vector3F>,
    kVector3FMethods,
    kVector3FAttributes,
    kVector3FBases,
    kNoBaseNames,
    &Vector3F::s_pvSwigType,
};

// RectF: raw 16.16 components.
const swig_lua_method kRectFMethods[] = {
    {"set", B::Fn<&RectF::Set>},
    {"GetX", B::Fn<&RectF::GetX>},
    {"GetY", B::Fn<&RectF::GetY>},
    {"GetWidth", B::Fn<&RectF::GetWidth>},
    {"GetHeight", B::Fn<&RectF::GetHeight>},
    {"SetX", B::Fn<&RectF::SetX>},
    {"SetY", B::Fn<&RectF::SetY>},
    {"SetWidth", B::Fn<&RectF::SetWidth>},
    {"SetHeight", B::Fn<&RectF::SetHeight>},
    {nullptr, nullptr},
};
const swig_lua_attribute kRectFAttributes[] = {
    {"x", B::Fn<&RectF::GetX>, B::Fn<&RectF::SetX>},
    {"y", B::Fn<&RectF::GetY>, B::Fn<&RectF::SetY>},
    {"width", B::Fn<&RectF::GetWidth>, B::Fn<&RectF::SetWidth>},
    {"height", B::Fn<&RectF::GetHeight>, B::Fn<&RectF::SetHeight>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kRectFBases[] = {nullptr};
swig_lua_class g_rectFClass = {
    "RectF",
    B::Slot<RectF>,
    B::Overload<"new_RectF", B::CtorCase<RectF>, B::CtorCase<RectF, fixed, fixed, fixed, fixed>>,
    B::Delete<RectF>,
    kRectFMethods,
    kRectFAttributes,
    kRectFBases,
    kNoBaseNames,
    &g_pvRectFSwigType,
};

// Color: a channel keeps the low 8 bits of the whole number it is given.
swig_lua_class* kColorBases[] = {nullptr};
swig_lua_class g_colorClass = {
    "Color",
    B::Slot<Color>,
    B::Overload<"new_Color", B::CtorCase<Color>, B::CtorCase<Color, uint8_t, uint8_t, uint8_t>,
                B::CtorCase<Color, uint8_t, uint8_t, uint8_t, uint8_t>>,
    B::Delete<Color>,
    kNoMethods,
    kNoAttributes,
    kColorBases,
    kNoBaseNames,
    &g_pvColorSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Color>("_p_nuvex__Color", "nuvex::Color *", &g_colorClass),
    B::Entry<RectF>("_p_nuvex__RectF", "nuvex::RectF *", &g_rectFClass),
    B::Entry<Vector2>("_p_nuvex__Vector2", "nuvex::Vector2 *", &g_vector2Class),
    B::Entry<Vector3>("_p_nuvex__Vector3", "nuvex::Vector3 *", &g_vector3Class),
    B::Entry<Vector3F>("_p_nuvex__Vector3F", "nuvex::Vector3F *", &g_vector3FClass),
};

}  // namespace

const TypeTable kValueTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
