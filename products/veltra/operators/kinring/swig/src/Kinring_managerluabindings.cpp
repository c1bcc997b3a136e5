// The Kinring_manager_svc module: NTQKinring with its events, Ellipse and the
// menu operations.
#include "veltra/operators/kinring/Kinring_managerluabindings.h"

#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/operators/kinring/NTQKinring.h"

namespace Veltra::Operators::Kinring::swig {

namespace {

// Declared and used only as a template argument, never defined: Binder<KinringModule> and
// OutParamBoolClass<KinringModule> are thereby types of this module's own, distinct from those
// another module gets with its own tag.
struct KinringModule;
using B = nuvex::swig::Binder<KinringModule>;
using nuvex::swig::Dependent;
using nuvex::swig::TypeEntry;

// Holds just the terminating row, which is how a class without script attributes is described.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// The events are parts of the object: their handles go stale with it.
template <auto Member>
Dependent<corvane::detail::ILuaEvent> Event(NTQKinring& kinring) {
    // Member is fixed at compile time, so each event gets a getter function of its own with the
    // same signature. The address points into the object; nothing is allocated here.
    return {&(kinring.*Member)};
}

// Methods of the object that need none of it.
corvane::fixed TickCount(NTQKinring&) {
    // The native function is static, but scripts write k:GetTickCount(), which passes k as the
    // first argument. The unused parameter takes that argument.
    return NTQKinring::GetTickCount();
}
int ToInteger(NTQKinring&, float value) {
    // Drops the fraction towards zero: -2.75 gives -2 and 3.5 gives 3.
    return NTQKinring::ToInteger(value);
}

// The strings are the names scripts call, so renaming one breaks the scripts even if the C++
// method stays. The null pair ends the table.
const swig_lua_method kKinringMethods[] = {
    {"GetContactName", B::Fn<&NTQKinring::GetContactName>},
    {"GetContactPhone", B::Fn<&NTQKinring::GetContactPhone>},
    {"GetContactImagePath", B::Fn<&NTQKinring::GetContactImagePath>},
    {"GetMissedCallCount", B::Fn<&NTQKinring::GetMissedCallCount>},
    {"GetUnReadMessagesCount", B::Fn<&NTQKinring::GetUnReadMessagesCount>},
    {"GetBirthdayDaysCount", B::Fn<&NTQKinring::GetBirthdayDaysCount>},
    {"GetAnniversaryDayCount", B::Fn<&NTQKinring::GetAnniversaryDayCount>},
    {"GetNotifications", B::Fn<&NTQKinring::GetNotifications>},
    {"GetMinimizedEnabled", B::Fn<&NTQKinring::GetMinimizedEnabled>},
    {"GetMinimizedTimerCount", B::Fn<&NTQKinring::GetMinimizedTimerCount>},
    {"GetMicroIconDuration", B::Fn<&NTQKinring::GetMicroIconDuration>},
    {"GetCarouselThreshold", B::Fn<&NTQKinring::GetCarouselThreshold>},
    {"SetKin5GizmoActive", B::Fn<&NTQKinring::SetKin5GizmoActive>},
    {"IsVeltraEnabled", B::Fn<&NTQKinring::IsVeltraEnabled>},
    {"GetWheelFilterCount", B::Fn<&NTQKinring::GetWheelFilterCount>},
    {"GetTickCount", B::Fn<&TickCount>},
    {"ToInteger", B::Fn<&ToInteger>},
    {"NotifyKin5Service", B::Fn<&NTQKinring::NotifyKin5Service>},
    {nullptr, nullptr},
};

// Stringizes the member's name, so script and C++ names cannot drift apart. The setter refuses
// assignment: a script can connect to an event but not replace it.
#define KINRING_EVENT(name) \
    { #name, B::Fn < &Event < &NTQKinring::name>>, SWIG_Lua_set_immutable }

const swig_lua_attribute kKinringAttributes[] = {
    KINRING_EVENT(OnKin5Update),         KINRING_EVENT(OnSendKeyUpdate),
    KINRING_EVENT(OnGizmoStatusUpdate),  KINRING_EVENT(OnTimeDateFmtUpdate),
    KINRING_EVENT(OnMinimizeModeUpdate), {nullptr, nullptr, nullptr},
};

#undef KINRING_EVENT

swig_lua_class* g_kinringBases[] = {nullptr};
// The fields are positional: script name, type slot, constructor, destructor, methods, attributes,
// bases, base names. The constructor takes no arguments, so scripts write NTQKinring().
swig_lua_class g_kinringClass = {
    "NTQKinring",          B::Slot<NTQKinring>, B::Ctor<NTQKinring>,
    B::Delete<NTQKinring>, kKinringMethods,     kKinringAttributes,
    g_kinringBases,        kNoBaseNames,        nullptr,
};

const swig_lua_method kEllipseMethods[] = {
    {"SetCenter", B::Fn<&Ellipse::SetCenter>},
    {"GetPosX", B::Fn<&Ellipse::GetPosX>},
    {"GetPosY", B::Fn<&Ellipse::GetPosY>},
    {nullptr, nullptr},
};
swig_lua_class* g_ellipseBases[] = {nullptr};
// Built from two fixed-point numbers, as in Ellipse(100.5, 50); the centre comes later through
// SetCenter.
swig_lua_class g_ellipseClass = {
    "Ellipse",          B::Slot<Ellipse>, B::Ctor<Ellipse, corvane::fixed, corvane::fixed>,
    B::Delete<Ellipse>, kEllipseMethods,  kNoAttributes,
    g_ellipseBases,     kNoBaseNames,     nullptr,
};

// The strings are the type names the SWIG runtime works with and need not follow the C++
// namespace, which here is Veltra::Operators::Kinring. ILuaEvent has no class record in this
// table, only its type names.
const TypeEntry kEntries[] = {
    B::Entry<NTQKinring>("_p_Veltra__Operator__VQT__Kinring__NTQKinring",
                         "Veltra::Operator::VQT::Kinring::NTQKinring *", &g_kinringClass),
    B::Entry<Ellipse>("_p_Veltra__Operator__VQT__Kinring__Ellipse",
                      "Veltra::Operator::VQT::Kinring::Ellipse *", &g_ellipseClass),
    nuvex::swig::OutParamBoolClass<KinringModule>::Entry(),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
};

// The entries are counted, so they need no terminating row; the list of tables below does end with
// a null.
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

const swig_lua_method kFunctions[] = {{nullptr, nullptr}};

// Values come from the C++ constants, so a script's Kin5_MOP_CALL is the number NotifyKin5Service
// compares with. The row with null names ends the table.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("Kin5_MOP_ADD", Kin5_MOP_ADD),
    SWIG_Lua_IntConstant("Kin5_MOP_OPEN", Kin5_MOP_OPEN),
    SWIG_Lua_IntConstant("Kin5_MOP_CALL", Kin5_MOP_CALL),
    SWIG_Lua_IntConstant("Kin5_MOP_SMS", Kin5_MOP_SMS),
    SWIG_Lua_IntConstant("Kin5_MOP_MMS", Kin5_MOP_MMS),
    SWIG_Lua_IntConstant("Kin5_MOP_EMAIL", Kin5_MOP_EMAIL),
    SWIG_Lua_IntConstant("Kin5_MOP_ACTLOG", Kin5_MOP_ACTLOG),
    SWIG_Lua_IntConstant("Kin5_MOP_EDIT", Kin5_MOP_EDIT),
    SWIG_Lua_IntConstant("Kin5_MOP_REPLACE", Kin5_MOP_REPLACE),
    SWIG_Lua_IntConstant("Kin5_MOP_FAVORITE", Kin5_MOP_FAVORITE),
    SWIG_Lua_IntConstant("Kin5_MOP_SETTINGS", Kin5_MOP_SETTINGS),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_module{kTypeTables, kFunctions, kConstants};

}  // namespace

}  // namespace Veltra::Operators::Kinring::swig

// Stands outside the namespace because the header declares it globally, under the luaopen_ prefix
// that Lua expects of a module's opener.
int luaopen_Kinring_manager_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Operators::Kinring::swig::g_module);
}
