/*
 * Exposes the bootstrap service to Lua through static SWIG tables: methods, attributes, classes,
 * type entries and constants, gathered in g_dashelModule and registered when
 * luaopen_dashel_bootstrap_svc runs. A script creates a service with CDashelBootstrap(log), which
 * runs NewBootstrap; the script object then owns the service and destroys it through
 * DestroyBootstrap. Events are handed out as pointers into the service, so they are valid only as
 * long as it is. The tables refer to each other by address and must keep static lifetime.
 */
#include "veltra/operators/dashel/dashelserviceluabindings.h"

#include <iterator>
#include <memory>

#include "corvane/Log.h"
#include "corvane/event.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/operators/dashel/DashelBootstrap.h"

namespace Veltra::Operators::Dashel {

namespace {

// Used only as a template argument that ties the binder's types to this module, so an incomplete
// type is enough.
struct DashelModule;
using B = nuvex::swig::Binder<DashelModule>;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;

// The events are parts of their service and share its lifeline.
corvane::detail::ILuaEvent* GetOnStatus(CDashelBootstrap& service) {
    // Points at a member and allocates nothing, so a script must never come to own or delete the
    // result.
    return &service.OnStatus;
}

corvane::detail::ILuaEvent* GetOnCompletion(CDashelBootstrap& service) {
    return &service.OnCompletion;
}

// A service goes with its own script object, whatever parts of it scripts
// still keep: those are stale from then on.
void DestroyBootstrap(void* service) {
    delete static_cast<CDashelBootstrap*>(service);
}

// CDashelBootstrap(log): an IScopedLog or nil.
int NewBootstrap(lua_State* L) {
    // A log argument of the wrong type sets failed and leaves before a service is created; the
    // script then sees "Invalid argument 1".
    return nuvex::swig::Guarded(L, [L](int& failed) {
        Log::IScopedLog* log = nuvex::swig::detail::TryConvert<DashelModule, Log::IScopedLog>(L, 1, &failed);
        if (failed) return 0;
        // The unique_ptr keeps the service until the script object exists, so an exception in
        // between does not leak it. Releasing it earlier would lose it; not releasing it would
        // delete it twice.
        std::unique_ptr<CDashelBootstrap> service(new CDashelBootstrap(log));
        // The 1 makes the script object the owner, and DestroyBootstrap is what it uses to delete
        // the service.
        SWIG_Lua_NewPointerObj(L, service.get(), nuvex::swig::Type<DashelModule, CDashelBootstrap>::record, 1,
                               &DestroyBootstrap, service.get());
        service.release();
        return 1;
    });
}

const char* const kNoBaseNames[] = {nullptr};

// Ends with a null entry, which is how the SWIG runtime finds the end; new methods go above it.
// The same holds for the attribute and constant tables.
const swig_lua_method kMethods[] = {
    {"Start", B::Fn<&CDashelBootstrap::Start>},
    {"Stop", B::Fn<&CDashelBootstrap::Stop>},
    {"SetTimeout", B::Fn<&CDashelBootstrap::SetTimeout>},
    {"IsOnline", B::Fn<&CDashelBootstrap::IsOnline>},
    {"IsUpdated", B::Fn<&CDashelBootstrap::IsUpdated>},
    {"ConnectToNetwork", B::Fn<&CDashelBootstrap::ConnectToNetwork>},
    {"GetRedirectURL", B::Fn<&CDashelBootstrap::GetRedirectURL>},
    {"GetStatus", B::Fn<&CDashelBootstrap::GetStatus>},
    {"GetMEID", B::Fn<&CDashelBootstrap::GetMEID>},
    {"GetMSISDN", B::Fn<&CDashelBootstrap::GetMSISDN>},
    {"GetNAI", B::Fn<&CDashelBootstrap::GetNAI>},
    {nullptr, nullptr},
};
// The events can be read but not replaced: the immutable setter makes an assignment such as
// service.OnStatus = nil an error.
const swig_lua_attribute kAttributes[] = {
    {"OnStatus", B::Fn<&GetOnStatus>, SWIG_Lua_set_immutable},
    {"OnCompletion", B::Fn<&GetOnCompletion>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
// Neither class has a base, so both share this list that holds only its terminator.
swig_lua_class* g_bases[] = {nullptr};
void* g_pvBootstrapSwigType = nullptr;
swig_lua_class g_bootstrapClass = {
    "CDashelBootstrap",
    B::Slot<CDashelBootstrap>,
    &NewBootstrap,
    B::Delete<CDashelBootstrap>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &g_pvBootstrapSwigType,
};

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
void* g_pvStatusSwigType = nullptr;
// The null constructor means that scripts cannot create a status object; they work with the
// integer constants below.
swig_lua_class g_statusClass = {
    "DashelBootstrapStatus",
    B::Slot<DashelBootstrapStatus>,
    nullptr,
    B::Delete<DashelBootstrapStatus>,
    kNoMethods,
    kNoAttributes,
    g_bases,
    kNoBaseNames,
    &g_pvStatusSwigType,
};

// The names are plain strings that the compiler does not check against the classes: they spell
// Veltra::Services::DashelBootstrap, while the C++ classes live in Veltra::Operators::Dashel.
// Changing one changes the name the type is registered under.
const TypeEntry kEntries[] = {
    B::Entry<CDashelBootstrap>("_p_Veltra__Services__DashelBootstrap__CDashelBootstrap",
                               "Veltra::Services::DashelBootstrap::CDashelBootstrap *", &g_bootstrapClass),
    B::Entry<DashelBootstrapStatus>("_p_Veltra__Services__DashelBootstrap__DashelBootstrapStatus",
                                    "Veltra::Services::DashelBootstrap::DashelBootstrapStatus *",
                                    &g_statusClass),
    nuvex::swig::OutParamBoolClass<DashelModule>::Entry(),
    // Classes of the engine's and the core module, once those are open.
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
    B::Entry<Log::IScopedLog>("_p_Veltra__Log__IScopedLog", "Veltra::Log::IScopedLog *", nullptr),
};
const TypeTable kTypes = {kEntries, std::size(kEntries)};
const TypeTable* const kTables[] = {&kTypes, nullptr};

// Each name becomes a global of the state. The values come from the enumerators, and the module's
// test expects them to run from 0 for Idle to 10 for Disconnected.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Idle", DashelBootstrapStatus::Idle),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Connecting", DashelBootstrapStatus::Connecting),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Connected", DashelBootstrapStatus::Connected),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_SendingRequest", DashelBootstrapStatus::SendingRequest),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Redirect", DashelBootstrapStatus::Redirect),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_ReceiveResponse", DashelBootstrapStatus::ReceiveResponse),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Closed", DashelBootstrapStatus::Closed),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Unknown", DashelBootstrapStatus::Unknown),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Error", DashelBootstrapStatus::Error),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Completed", DashelBootstrapStatus::Completed),
    SWIG_Lua_IntConstant("DashelBootstrapStatus_Disconnected", DashelBootstrapStatus::Disconnected),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_dashelModule{kTables, nullptr, kConstants};

}  // namespace

}  // namespace Veltra::Operators::Dashel

int luaopen_dashel_bootstrap_svc(lua_State* L) {
    // Keeps just the module name that require passes, so that this name is what the caller gets
    // back; without an argument the slot is filled with nil.
    lua_settop(L, 1);
    return nuvex::swig::OpenModule(L, Veltra::Operators::Dashel::g_dashelModule);
}
