// Script classes ILuaEvent (the face of every script event) and out_param_bool
// (the handled flag that handlers set to answer).
#include "EngineModule.h"
#include "corvane/event.h"
#include "nuvex/swig/EngineModule.h"
#include "nuvex/swig/OutParamClass.h"

namespace nuvex::swig {

void* g_pvLuaEventSwigType = nullptr;

namespace {

using B = EngineBinder;
using corvane::LuaObjectRef;
using corvane::detail::ILuaEvent;

// connect and disconnect are told apart by argument count only: the event,
// then the function, then optionally self (an explicit nil self still counts).
constexpr auto kConnect = static_cast<void (ILuaEvent::*)(LuaObjectRef)>(&ILuaEvent::connect);
constexpr auto kConnectSelf =
    static_cast<void (ILuaEvent::*)(LuaObjectRef, LuaObjectRef)>(&ILuaEvent::connect);
constexpr auto kDisconnect = static_cast<void (ILuaEvent::*)(LuaObjectRef)>(&ILuaEvent::disconnect);
constexpr auto kDisconnectSelf =
    static_cast<void (ILuaEvent::*)(LuaObjectRef, LuaObjectRef)>(&ILuaEvent::disconnect);

const swig_lua_method kLuaEventMethods[] = {
    {"connect", B::Overload<"ILuaEvent_connect", B::Case<kConnect>, B::Case<kConnectSelf>>},
    {"disconnect", B::Overload<"ILuaEvent_disconnect", B::Case<kDisconnect>, B::Case<kDisconnectSelf>>},
    {nullptr, nullptr},
};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
swig_lua_class* kLuaEventBases[] = {nullptr};

// Events are only ever handed out borrowed, so collection never destroys one.
swig_lua_class g_luaEventClass = {
    "ILuaEvent",  B::Slot<ILuaEvent>,    nullptr, nullptr, kLuaEventMethods, kNoAttributes, kLuaEventBases,
    kNoBaseNames, &g_pvLuaEventSwigType,
};

const TypeEntry kEntries[] = {
    B::Entry<bool>("_p_bool", "bool *", nullptr),
    B::Entry<ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *", &g_luaEventClass),
    OutParamBoolClass<EngineModule>::Entry(),
};

}  // namespace

const TypeTable kEventTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
