// The kpl_custmail_svc module: TCustMail and out_param_bool.
#include "veltra/operators/kpl/kplluabindings.h"

#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/operators/kpl/TCustMail.h"

namespace Veltra::Operators::KPL::swig {

namespace {

// Never defined; as a template argument it gives this module its own Binder and out_param_bool
// types.
struct KplModule;
using B = nuvex::swig::Binder<KplModule>;

// Script names and the methods they reach; the null pair ends the table, so new rows go above it.
const swig_lua_method kMethods[] = {
    {"IsGetSwyft", B::Fn<&TCustMail::IsGetSwyft>},
    {"IsConfigSwyft", B::Fn<&TCustMail::IsConfigSwyft>},
    {"GoGetSwyft", B::Fn<&TCustMail::GoGetSwyft>},
    {"GoConfigSwyft", B::Fn<&TCustMail::GoConfigSwyft>},
    {"IsGetBbc", B::Fn<&TCustMail::IsGetBbc>},
    {"IsConfigBbc", B::Fn<&TCustMail::IsConfigBbc>},
    {"GoGetBbc", B::Fn<&TCustMail::GoGetBbc>},
    {"GoConfigBbc", B::Fn<&TCustMail::GoConfigBbc>},
    {nullptr, nullptr},
};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
swig_lua_class* g_bases[] = {nullptr};
// Fields go by position. The constructor takes no arguments, and with no base classes both base
// lists hold only their terminator.
swig_lua_class g_custMailClass = {
    "TCustMail",
    B::Slot<TCustMail>,
    B::Ctor<TCustMail>,
    B::Delete<TCustMail>,
    kMethods,
    kNoAttributes,
    g_bases,
    kNoBaseNames,
    nullptr,
};

const nuvex::swig::TypeEntry kEntries[] = {
    B::Entry<TCustMail>("_p_Veltra__Operators__KPL__TCustMail", "Veltra::Operators::KPL::TCustMail *",
                        &g_custMailClass),
    nuvex::swig::OutParamBoolClass<KplModule>::Entry(),
};
// The size is taken from the array, so an added entry is counted by itself.
const nuvex::swig::TypeTable kTypes = {kEntries, std::size(kEntries)};
const nuvex::swig::TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// The two nulls mean no free functions and no constants: the module offers classes alone.
nuvex::swig::ModuleDefinition g_module{kTypeTables, nullptr, nullptr};

}  // namespace

}  // namespace Veltra::Operators::KPL::swig

// Global, as the header declares it, hence the full qualification of g_module.
int luaopen_kpl_custmail_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Operators::KPL::swig::g_module);
}
