// Script classes URL, WebURL and URLParameters, and the module functions that
// resolve and relate URLs (URL_MakeAbsolute, URL_MakeRelative,
// URL_GetRelationship, URL_GetCurrentModuleUrl).
#include "EngineModule.h"
#include "corvane/URL.h"
#include "corvane/WebURL.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;
using Bstrlib::BString;
using corvane::URL;
using corvane::URLParameters;
using corvane::URLParts;
using corvane::URLType;
using corvane::WebURL;

// Each class record below carries the address of one of these slots, which receives the class's
// script type when the module opens.
void* g_pvURLSwigType = nullptr;
void* g_pvWebURLSwigType = nullptr;
void* g_pvURLParametersSwigType = nullptr;

const char* const kNoBaseNames[] = {nullptr};

// Each argument count needs a function of its own, because B::Case takes a function's address and
// an address carries no default arguments.
BString ToStringWhole(URL& url) {
    return url.ToString();
}

BString ToStringLeavingOut(URL& url, URLParts leaveOut) {
    return url.ToString(leaveOut);
}

// The map lives inside its URL: the script object keeps the URL's alive, so a
// map read from a temporary URL cannot outlive it.
Dependent<URLParameters> Parameters(URL& url) {
    // The URL's own map goes out, so AddParameter called on it changes this URL and not a copy.
    return {&url.GetParametersForSWIG()};
}

const swig_lua_method kURLMethods[] = {
    {"PopRootDirectory", B::Fn<&URL::PopRootDirectory>},
    {"PushRootDirectory", B::Fn<&URL::PushRootDirectory>},
    {"AppendToPath", B::Fn<&URL::AppendToPath>},
    {"ToString", B::Overload<"URL_ToString", B::Case<&ToStringWhole>, B::Case<&ToStringLeavingOut>>},
    {"GetCustomProtocolName", B::Fn<&URL::GetCustomProtocolName>},
    {"GetParametersForSWIG", B::Fn<&Parameters>},
    {nullptr, nullptr},
};
// Immutable refuses assignment to the attribute itself. The map that Parameters returns can still
// be changed through its methods.
const swig_lua_attribute kURLAttributes[] = {
    {"CustomProtocolName", B::Fn<&URL::GetCustomProtocolName>, SWIG_Lua_set_immutable},
    {"Parameters", B::Fn<&Parameters>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* kURLBases[] = {nullptr};
// Scripts build a URL from a text, or from a text and a type; there is no case without arguments.
swig_lua_class g_urlClass = {
    "URL",
    B::Slot<URL>,
    B::Overload<"new_URL", B::CtorCase<URL, BString>, B::CtorCase<URL, BString, URLType>>,
    B::Delete<URL>,
    kURLMethods,
    kURLAttributes,
    kURLBases,
    kNoBaseNames,
    &g_pvURLSwigType,
};

const swig_lua_method kParametersMethods[] = {
    {"Clear", B::Fn<&URLParameters::Clear>},
    {"AppendParameters", B::Fn<&URLParameters::AppendParameters>},
    {"AddParameter", B::Fn<&URLParameters::AddParameter>},
    {"GetParameter", B::Fn<&URLParameters::GetParameter>},
    {"ToString", B::Fn<&URLParameters::ToString>},
    {nullptr, nullptr},
};
// An empty table still needs its null row, since readers walk to it. URLParameters and WebURL
// share this one.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
swig_lua_class* kParametersBases[] = {nullptr};
// The null in the constructor's place means scripts cannot make a map directly; they get one from
// a URL.
swig_lua_class g_parametersClass = {
    "URLParameters", B::Slot<URLParameters>, nullptr,      B::Delete<URLParameters>,   kParametersMethods,
    kNoAttributes,   kParametersBases,       kNoBaseNames, &g_pvURLParametersSwigType,
};

// Only what WebURL adds is listed. ToString, Parameters and the path methods come from URL through
// the base class.
const swig_lua_method kWebURLMethods[] = {
    {"GetServer", B::Fn<&WebURL::GetServer>},     {"GetUsername", B::Fn<&WebURL::GetUsername>},
    {"GetPassword", B::Fn<&WebURL::GetPassword>}, {"GetPath", B::Fn<&WebURL::GetPath>},
    {"GetPort", B::Fn<&WebURL::GetPort>},         {nullptr, nullptr},
};
// This must match URL's readable name in kEntries, or the base is not found and WebURL objects
// lose the inherited methods. kWebURLBases has one place for the result.
const char* const kWebURLBaseNames[] = {"corvane::URL *", nullptr};
swig_lua_class* kWebURLBases[] = {nullptr, nullptr};
swig_lua_class g_webUrlClass = {
    "WebURL",
    B::Slot<WebURL>,
    B::Overload<"new_WebURL", B::CtorCase<WebURL>, B::CtorCase<WebURL, const BString&>>,
    B::Delete<WebURL>,
    kWebURLMethods,
    kNoAttributes,
    kWebURLBases,
    kWebURLBaseNames,
    &g_pvWebURLSwigType,
};

// To<URL> lets a WebURL go in wherever a URL is expected, as in URL_MakeAbsolute. The first name
// of each entry is the key under which modules share one type record.
const TypeEntry kEntries[] = {
    B::Entry<URL>("_p_corvane__URL", "corvane::URL *", &g_urlClass),
    B::Entry<URLParameters>("_p_corvane__URLParameters", "corvane::URLParameters *", &g_parametersClass),
    B::Entry<WebURL, To<URL>>("_p_corvane__WebURL", "corvane::WebURL *", &g_webUrlClass),
};

}  // namespace

const TypeTable kURLTypes = {kEntries, std::size(kEntries)};

// The module functions take their URLs as copies and hand back new URLs that
// the script owns; a rejected pair raises the native message.
int URL_GetCurrentModuleUrl(lua_State* L) {
    // B::Fn turns the native function into a Lua function, called here directly; its return value
    // is the number of results left on the Lua stack.
    return B::Fn<&URL::GetCurrentModuleUrl>(L);
}

int URL_MakeAbsolute(lua_State* L) {
    return B::Fn<&URL::MakeAbsolute>(L);
}

int URL_GetRelationship(lua_State* L) {
    return B::Fn<&URL::GetRelationship>(L);
}

int URL_MakeRelative(lua_State* L) {
    return B::Fn<&URL::MakeRelative>(L);
}

}  // namespace nuvex::swig
