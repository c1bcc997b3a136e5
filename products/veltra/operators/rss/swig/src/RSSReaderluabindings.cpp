// The RSSReader_svc module: RSSReader_API_KXTC, RSSReader_API_PLQ and
// RSSReader_Registry over their sources, the item class RSSInfo, and the
// types whose classes other modules give (the settings value, events,
// out_param_bool).
#include "corvane/event.h"
#include "nuvex/swig/Binder.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/operators/rss/RSSReader.h"
#include "veltra/operators/rss/RSSReaderScriptModule.h"
#include "veltra/services/machine_status/RegistryValueClass.h"

namespace Veltra::Operators::RSS::swig {

namespace {

// Used only as a template argument that ties the binder's instantiations to this module, so a
// declaration is enough.
struct RSSReaderModule;
using B = nuvex::swig::Binder<RSSReaderModule>;
using nuvex::swig::Dependent;
using nuvex::swig::TypeEntry;
using nuvex::swig::TypeTable;
using EnableValue = RegistryValue<unsigned int, bool>;

// An empty list still needs its closing null entry, which is how a reader of these tables finds
// the end.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

// The members every ticker class shares, for the ticker over Source.
template <class Source>
struct TickerClass {
    using Ticker = RSSReaderBase<Source>;

    // Both are parts of the ticker, which they keep alive.
    static Dependent<EnableValue> GetEnableRSS(Ticker& ticker) { return {&ticker.EnableRSS}; }
    // Handed out as ILuaEvent, the event type entered in kEntries, so the event's own signature
    // needs no entry there.
    static Dependent<corvane::detail::ILuaEvent> GetOnMessageInfoChange(Ticker& ticker) {
        return {&ticker.onMessageInfoChange};
    }

    // One table is instantiated for each source, with the functions of that source's ticker.
    // GetInfo and GetSource are left out, so a script meets the item only as the argument of an
    // onMessageInfoChange handler.
    static constexpr swig_lua_method kMethods[] = {
        {"Init", B::Fn<&Ticker::Init>},
        {"Start", B::Fn<&Ticker::Start>},
        {"Stop", B::Fn<&Ticker::Stop>},
        {"Launch", B::Fn<&Ticker::Launch>},
        {nullptr, nullptr},
    };
    // Both attributes are read-only as a whole: a script can use the value and the event object it
    // gets, but cannot assign another in their place.
    static constexpr swig_lua_attribute kAttributes[] = {
        {"EnableRSS", B::Fn<&GetEnableRSS>, SWIG_Lua_set_immutable},
        {"onMessageInfoChange", B::Fn<&GetOnMessageInfoChange>, SWIG_Lua_set_immutable},
        {nullptr, nullptr, nullptr},
    };
    // The null first entry means no base classes. RSSReaderBase derives from ScriptTracked, but
    // that base is not shown to scripts.
    static inline swig_lua_class* s_bases[] = {nullptr};

    // Returned by value, which is sound because the record only points at tables with static
    // lifetime; the name must live as long, as the string literals passed below do. The
    // constructor and delete slots are filled, so scripts create and destroy tickers themselves.
    // The initializers go by position and must keep the order of swig_lua_class.
    static swig_lua_class Class(const char* name) {
        return {name,    B::Slot<Ticker>, B::Ctor<Ticker>, B::Delete<Ticker>, kMethods, kAttributes,
                s_bases, kNoBaseNames,    nullptr};
    }
};

// The script name differs from the C++ type here: RSSReader_API is offered as RSSReader_API_KXTC.
// Pages depend on the string, so renaming the type must leave it alone.
swig_lua_class g_apiClass = TickerClass<RSSReader_API>::Class("RSSReader_API_KXTC");
swig_lua_class g_plqClass = TickerClass<RSSReader_API_PLQ>::Class("RSSReader_API_PLQ");
swig_lua_class g_registryClass = TickerClass<RSSReader_Registry>::Class("RSSReader_Registry");

// Each field has a setter, so a handler can change the item in place. The ticker keeps a single
// item, and what a script writes lasts only until its source fills that field again.
const swig_lua_attribute kInfoAttributes[] = {
    {"strTitle", B::Get<&RSSInfo::strTitle>, B::Set<&RSSInfo::strTitle>},
    {"strDescription", B::Get<&RSSInfo::strDescription>, B::Set<&RSSInfo::strDescription>},
    {"strOtherInfo", B::Get<&RSSInfo::strOtherInfo>, B::Set<&RSSInfo::strOtherInfo>},
    {"strImagePath", B::Get<&RSSInfo::strImagePath>, B::Set<&RSSInfo::strImagePath>},
    {"nScrollSpeed", B::Get<&RSSInfo::nScrollSpeed>, B::Set<&RSSInfo::nScrollSpeed>},
    {"IsRed", B::Get<&RSSInfo::IsRed>, B::Set<&RSSInfo::IsRed>},
    {"iScrollTime", B::Get<&RSSInfo::iScrollTime>, B::Set<&RSSInfo::iScrollTime>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_infoBases[] = {nullptr};
// The item belongs to its ticker: scripts neither make nor destroy one.
swig_lua_class g_infoClass = {
    "RSSInfo",    B::Slot<RSSInfo>,       nullptr, nullptr, kNoMethods, kInfoAttributes, g_infoBases,
    kNoBaseNames, &RSSInfo::s_pvSwigType,
};

// The strings spell the types under NTQ::Services::RSSReader, not under this file's namespace.
// SWIG matches types between modules by such names, so they are fixed identifiers that must not
// follow a rename in C++. An entry with a null class takes part in type matching without defining
// a class here.
const TypeEntry kEntries[] = {
    B::Entry<RSSReaderBase<RSSReader_API>>(
        "_p_NTQ__Services__RSSReader__RSSReaderBaseT_NTQ__Services__RSSReader__RSSReader_API_t",
        "NTQ::Services::RSSReader::RSSReaderBase< NTQ::Services::RSSReader::RSSReader_API > *", &g_apiClass),
    B::Entry<RSSReaderBase<RSSReader_API_PLQ>>(
        "_p_NTQ__Services__RSSReader__RSSReaderBaseT_NTQ__Services__RSSReader__RSSReader_API_PLQ_t",
        "NTQ::Services::RSSReader::RSSReaderBase< NTQ::Services::RSSReader::RSSReader_API_PLQ > *",
        &g_plqClass),
    B::Entry<RSSReaderBase<RSSReader_Registry>>(
        "_p_NTQ__Services__RSSReader__RSSReaderBaseT_NTQ__Services__RSSReader__RSSReader_Registry_t",
        "NTQ::Services::RSSReader::RSSReaderBase< NTQ::Services::RSSReader::RSSReader_Registry > *",
        &g_registryClass),
    B::Entry<RSSInfo>("_p_NTQ__Services__RSSReader__RSSInfo", "NTQ::Services::RSSReader::RSSInfo *",
                      &g_infoClass),
    nuvex::swig::OutParamBoolClass<RSSReaderModule>::Entry(),
    // Classes of the machine-status and the engine's modules.
    B::Entry<EnableValue>(
        Veltra::Services::MachineStatus::swig::RegistryValueTypeName<EnableValue>::kMangled,
        Veltra::Services::MachineStatus::swig::RegistryValueTypeName<EnableValue>::kReadable, nullptr),
    B::Entry<corvane::detail::ILuaEvent>("_p_corvane__detail__ILuaEvent", "corvane::detail::ILuaEvent *",
                                         nullptr),
};

// The count is taken from the array, so a new entry needs no second change.
const TypeTable kTypes = {kEntries, std::size(kEntries)};
// A list of tables closed by a null pointer, here with a single table in it.
const TypeTable* const kTypeTables[] = {&kTypes, nullptr};

// Not const, and with static lifetime: the one definition serves each call of
// luaopen_RSSReader_svc.
nuvex::swig::ModuleDefinition g_module{kTypeTables, nullptr, nullptr};

}  // namespace

}  // namespace Veltra::Operators::RSS::swig

// Stands outside the namespace, and its name is Lua's prefix "luaopen_" followed by the module's
// name, so the two have to change together.
int luaopen_RSSReader_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Operators::RSS::swig::g_module);
}
