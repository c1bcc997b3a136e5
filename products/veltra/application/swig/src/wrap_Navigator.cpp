// Script classes of the Application's input objects: the Navigator (the
// navigation hardware's mode and events), Palmora (the swipe detector), the
// wheel report their wheel events hand over, and the holders of the wheel
// direction and navigator mode constants. Scripts never make or destroy the
// Navigator or Palmora: both live in the Application and reach scripts
// borrowed.
#include "CoreModule.h"
#include "veltra/Navigator.h"
#include "veltra/Palmora.h"

namespace Veltra::swig {

namespace {

using Services::Navigator::Navigator;
using Services::Navigator::NavigatorMode;
using Services::Navigator::WheelDirection;
using Services::Navigator::WheelEvent;
using Services::Palmora::Palmora;

swig_lua_class g_navigatorModeClass = EnumerationClass<NavigatorMode>::Make("NavigatorMode");
swig_lua_class g_wheelDirectionClass = EnumerationClass<WheelDirection>::Make("WheelDirection");

// A wheel report's field setter; called with nil in place of the report it
// does nothing.
template <auto Field>
int SetWheelField(lua_State* L) {
    if (lua_isnil(L, 1)) return 0;
    return B::Set<Field>(L);
}

template <auto Field>
constexpr swig_lua_attribute WheelField(const char* name) {
    return {name, B::Get<Field>, SetWheelField<Field>};
}

// The wheel's total movement is a 16-bit field: scripts read its low 16 bits
// as a signed number, so that a value written back keeps them.
int16_t TotalMovement(WheelEvent& event) {
    return static_cast<int16_t>(event.totalMovement);
}

const swig_lua_attribute kWheelEventAttributes[] = {
    WheelField<&WheelEvent::direction>("direction"),
    WheelField<&WheelEvent::speed>("speed"),
    WheelField<&WheelEvent::startPosition>("startPosition"),
    WheelField<&WheelEvent::currentPosition>("currentPosition"),
    {"totalMovement", B::Fn<&TotalMovement>, SetWheelField<&WheelEvent::totalMovement>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_wheelEventBases[] = {nullptr};
// Handlers receive copies of their own (see the event argument of
// WheelEvent), so the script may keep one and the class deletes it.
swig_lua_class g_wheelEventClass = {
    "WheelEvent",          B::Slot<WheelEvent>, nullptr,      B::Delete<WheelEvent>,     kNoMethods,
    kWheelEventAttributes, g_wheelEventBases,   kNoBaseNames, &WheelEvent::s_pvSwigType,
};

const swig_lua_method kNavigatorMethods[] = {
    {"SetMode", B::Fn<&Navigator::SetMode>},
    {nullptr, nullptr},
};
const swig_lua_attribute kNavigatorAttributes[] = {
    {"OnWheel", GetEventAttribute<Navigator, &Navigator::OnWheel>, SWIG_Lua_set_immutable},
    {"OnWheelEnd", GetEventAttribute<Navigator, &Navigator::OnWheelEnd>, SWIG_Lua_set_immutable},
    {"OnSwipeUp", GetEventAttribute<Navigator, &Navigator::OnSwipeUp>, SWIG_Lua_set_immutable},
    {"OnSwipeDown", GetEventAttribute<Navigator, &Navigator::OnSwipeDown>, SWIG_Lua_set_immutable},
    {"OnSwipeLeft", GetEventAttribute<Navigator, &Navigator::OnSwipeLeft>, SWIG_Lua_set_immutable},
    {"OnSwipeRight", GetEventAttribute<Navigator, &Navigator::OnSwipeRight>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_navigatorBases[] = {nullptr};
void* g_pvNavigatorSwigType = nullptr;
swig_lua_class g_navigatorClass = {
    "Navigator",      B::Slot<Navigator>, nullptr,
    nullptr,          kNavigatorMethods,  kNavigatorAttributes,
    g_navigatorBases, kNoBaseNames,       &g_pvNavigatorSwigType,
};

const swig_lua_method kPalmoraMethods[] = {
    {"DisableAll", B::Fn<&Palmora::DisableAll>},
    {"GetVerticalEnabled", B::Fn<&Palmora::GetVerticalEnabled>},
    {"SetVerticalEnabled", B::Fn<&Palmora::SetVerticalEnabled>},
    {"GetHorizontalEnabled", B::Fn<&Palmora::GetHorizontalEnabled>},
    {"SetHorizontalEnabled", B::Fn<&Palmora::SetHorizontalEnabled>},
    {nullptr, nullptr},
};
const swig_lua_attribute kPalmoraAttributes[] = {
    {"VerticalEnabled", B::Fn<&Palmora::GetVerticalEnabled>, B::Fn<&Palmora::SetVerticalEnabled>},
    {"HorizontalEnabled", B::Fn<&Palmora::GetHorizontalEnabled>, B::Fn<&Palmora::SetHorizontalEnabled>},
    {"OnUp", GetEventAttribute<Palmora, &Palmora::OnUp>, SWIG_Lua_set_immutable},
    {"OnDown", GetEventAttribute<Palmora, &Palmora::OnDown>, SWIG_Lua_set_immutable},
    {"OnLeft", GetEventAttribute<Palmora, &Palmora::OnLeft>, SWIG_Lua_set_immutable},
    {"OnRight", GetEventAttribute<Palmora, &Palmora::OnRight>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_palmoraBases[] = {nullptr};
void* g_pvPalmoraSwigType = nullptr;
swig_lua_class g_palmoraClass = {
    "Palmora",    B::Slot<Palmora>,     nullptr, nullptr, kPalmoraMethods, kPalmoraAttributes, g_palmoraBases,
    kNoBaseNames, &g_pvPalmoraSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<Navigator>("_p_Veltra__Services__Navigator__Navigator",
                        "Veltra::Services::Navigator::Navigator *", &g_navigatorClass),
    B::Entry<NavigatorMode>("_p_Veltra__Services__Navigator__NavigatorMode",
                            "Veltra::Services::Navigator::NavigatorMode *", &g_navigatorModeClass),
    B::Entry<WheelDirection>("_p_Veltra__Services__Navigator__WheelDirection",
                             "Veltra::Services::Navigator::WheelDirection *", &g_wheelDirectionClass),
    B::Entry<WheelEvent>("_p_Veltra__Services__Navigator__WheelEvent",
                         "Veltra::Services::Navigator::WheelEvent *", &g_wheelEventClass),
    B::Entry<Palmora>("_p_Veltra__Services__Palmora__Palmora", "Veltra::Services::Palmora::Palmora *",
                      &g_palmoraClass),
};

}  // namespace

const TypeTable kNavigatorTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
