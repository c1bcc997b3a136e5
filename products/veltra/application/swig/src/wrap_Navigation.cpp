// Script classes of navigation: the Navigation itself (page URLs, history,
// the title-bar and tab-tray state and their events), its Requests (the
// transitions that page scripts animate) and the NavigateDirection holder of
// the direction constants. Scripts borrow both objects; a request that the
// navigation has deleted leaves every handle to it, its URL and its events
// stale.
#include <stdexcept>

#include "NavigationRows.h"
#include "corvane/IBinarySerializable.h"
#include "veltra/Application.h"
#include "veltra/Navigation.h"
#include "veltra/Request.h"

namespace Veltra::swig {

namespace {

// A request's URL may be the one passed in: the navigation can delete that
// request while it runs, so it works on a copy.
bool NavigateTo(Navigation& navigation, const corvane::URL& url) {
    const corvane::URL copy(url);
    return navigation.Navigate(copy);
}
// A pointer to Navigation::Navigate would bring no default arguments with it, so each shorter
// script form has a wrapper that makes the shorter call in C++. What an omitted argument means is
// thus settled by Navigation's own declaration and is not repeated here.
bool NavigateWithHistory(Navigation& navigation, const corvane::URL& url, bool addToHistory) {
    const corvane::URL copy(url);
    return navigation.Navigate(copy, addToHistory);
}
// The full form. Its copy matters for the same reason as in NavigateTo: url may sit inside the
// very request that this call deletes.
bool NavigateHidingOldPage(Navigation& navigation, const corvane::URL& url, bool addToHistory,
                           bool hideOldPage) {
    const corvane::URL copy(url);
    return navigation.Navigate(copy, addToHistory, hideOldPage);
}

// Counting the navigation itself, the three forms take two, three and four arguments, so the count
// alone tells them apart: nav:Navigate(url) reaches NavigateTo, and nav:Navigate(url, true)
// reaches NavigateWithHistory.
int Navigate(lua_State* L) {
    return B::Overload<"Navigation_Navigate", B::Case<&NavigateTo>, B::Case<&NavigateWithHistory>,
                       B::Case<&NavigateHidingOldPage>>(L);
}

// The temporary copy lives until the call has returned, so the navigation never reads the URL
// through a request that it may drop on the way.
void PushOntoHistory(Navigation& navigation, const corvane::URL& url) {
    navigation.PushOntoHistory(corvane::URL(url));
}

// Finds the navigation for the functions that scripts call without a navigation object. It returns
// a reference and never null, so callers can chain a call straight onto it.
Navigation& ApplicationNavigation(const char* function) {
    Application* application = Application::Existing();
    // A missing Application and an Application without a navigation end in the same error. The
    // function name leads the message, as in "Navigation_SerializeToURLParameter needs the
    // Application's navigation".
    Navigation* navigation = application ? application->GetNavigation() : nullptr;
    if (!navigation) throw std::runtime_error(std::string(function) + " needs the Application's navigation");
    return *navigation;
}

// The URL goes on as a non-const reference, uncopied, because the parameter is to be written into
// the caller's own object. A copy, as Navigate makes, would lose the result.
void SerializeToURLParameter(corvane::URL& url, const BString& name, IBinarySerializable& object) {
    ApplicationNavigation("Navigation_SerializeToURLParameter").SerializeToURLParameter(url, name, &object);
}

// False is the navigation's own answer and is handed to the script as it is. A missing navigation
// raises an error instead, so the two cases stay distinct.
bool DeserializeFromURLParameter(corvane::URL& url, const BString& name, IBinarySerializable& object) {
    return ApplicationNavigation("Navigation_DeserializeFromURLParameter")
        .DeserializeFromURLParameter(url, name, &object);
}

// The event is a template argument so that each one gets its own plain getter function, which is
// what a table row can hold. The row keeps only the pointer to the name, so pass a string literal.
// The immutable setter lets scripts reach the event but not assign over it.
template <auto Event>
constexpr swig_lua_attribute NavigationEvent(const char* name) {
    return {name, GetEventAttribute<Navigation, Event>, SWIG_Lua_set_immutable};
}

// Rows that take a script's URL go through the wrappers above. Binding the Navigation members
// directly would skip the copy. The row of nulls ends the table, so new rows belong before it.
const swig_lua_method kNavigationMethods[] = {
    {"GetCurrentRequest", B::Fn<&Navigation::GetCurrentRequest>},
    {"GetTopLevelPageGroup", B::Fn<&Navigation::GetTopLevelPageGroup>},
    {"GetTitle", B::Fn<&Navigation::GetTitle>},
    {"SetTitle", B::Fn<&Navigation::SetTitle>},
    {"GetTabVisibility", B::Fn<&Navigation::GetTabVisibility>},
    {"SetTabVisibility", B::Fn<&Navigation::SetTabVisibility>},
    {"GetTabTrayOpacity", B::Fn<&Navigation::GetTabTrayOpacity>},
    {"SetTabTrayOpacity", B::Fn<&Navigation::SetTabTrayOpacity>},
    {"GetTitlebarVisibility", B::Fn<&Navigation::GetTitlebarVisibility>},
    {"SetTitlebarVisibility", B::Fn<&Navigation::SetTitlebarVisibility>},
    {"Navigate", Navigate},
    {"NavigateBack", B::Fn<&Navigation::NavigateBack>},
    {"PushOntoHistory", B::Fn<&PushOntoHistory>},
    {"NavigateHome", B::Fn<&Navigation::NavigateHome>},
    {nullptr, nullptr},
};
// Attributes share their functions with the methods, so nav.Title reads what nav:GetTitle()
// returns, and assigning to it runs SetTitle. Assigning to a row with SWIG_Lua_set_immutable
// raises a Lua error.
const swig_lua_attribute kNavigationAttributes[] = {
    {"CurrentRequest", B::Fn<&Navigation::GetCurrentRequest>, SWIG_Lua_set_immutable},
    {"TopLevelPageGroup", B::Fn<&Navigation::GetTopLevelPageGroup>, SWIG_Lua_set_immutable},
    {"Title", B::Fn<&Navigation::GetTitle>, B::Fn<&Navigation::SetTitle>},
    {"TabVisibility", B::Fn<&Navigation::GetTabVisibility>, B::Fn<&Navigation::SetTabVisibility>},
    {"TabTrayOpacity", B::Fn<&Navigation::GetTabTrayOpacity>, B::Fn<&Navigation::SetTabTrayOpacity>},
    {"TitlebarVisibility", B::Fn<&Navigation::GetTitlebarVisibility>,
     B::Fn<&Navigation::SetTitlebarVisibility>},
    NavigationEvent<&Navigation::OnNavigate>("OnNavigate"),
    NavigationEvent<&Navigation::OnTabVisibilityChanged>("OnTabVisibilityChanged"),
    NavigationEvent<&Navigation::OnTabTrayOpacityChanged>("OnTabTrayOpacityChanged"),
    NavigationEvent<&Navigation::OnTitleChanged>("OnTitleChanged"),
    NavigationEvent<&Navigation::OnTitlebarVisibilityChanged>("OnTitlebarVisibilityChanged"),
    NavigationEvent<&Navigation::OnNavigateHome>("OnNavigateHome"),
    NavigationEvent<&Navigation::OnBackgroundAnimate>("OnBackgroundAnimate"),
    {nullptr, nullptr, nullptr},
};
// The list ends at its first null, so this one says that the class has no script base.
swig_lua_class* g_navigationBases[] = {nullptr};
// The Application owns the navigation: no destructor.
swig_lua_class g_navigationClass = {
    "Navigation",      B::Slot<Navigation>, nullptr,
    nullptr,           kNavigationMethods,  kNavigationAttributes,
    g_navigationBases, kNoBaseNames,        &Navigation::s_pvSwigType,
};

// The request's own URL object, not a copy.
constexpr corvane::URL& (Request::*kRequestURL)() = &Request::GetURL;

// GetURL hands out a reference into the request, and this is how a script can come to pass a
// request's own URL back to Navigate or PushOntoHistory. The wrappers' copies depend on that being
// allowed for.
const swig_lua_method kRequestMethods[] = {
    {"NavigateComplete", B::Fn<&Request::NavigateComplete>},
    {"GetPageGroup", B::Fn<&Request::GetPageGroup>},
    {"GetPage", B::Fn<&Request::GetPage>},
    {"GetURL", B::Fn<kRequestURL>},
    {"GetPreviousRequest", B::Fn<&Request::GetPreviousRequest>},
    {"GetHasPreviousRequest", B::Fn<&Request::HasPreviousRequest>},
    {nullptr, nullptr},
};
// The immutable setter on URL only stops a script from putting another object in its place. The
// object it reads is still the request's non-const URL.
const swig_lua_attribute kRequestAttributes[] = {
    {"PageGroup", B::Fn<&Request::GetPageGroup>, SWIG_Lua_set_immutable},
    {"Page", B::Fn<&Request::GetPage>, SWIG_Lua_set_immutable},
    {"URL", B::Fn<kRequestURL>, SWIG_Lua_set_immutable},
    {"PreviousRequest", B::Fn<&Request::GetPreviousRequest>, SWIG_Lua_set_immutable},
    {"HasPreviousRequest", B::Fn<&Request::HasPreviousRequest>, SWIG_Lua_set_immutable},
    {"NavigateInFrom", GetEventAttribute<Request, &Request::NavigateInFrom>, SWIG_Lua_set_immutable},
    {"NavigateOutTo", GetEventAttribute<Request, &Request::NavigateOutTo>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_requestBases[] = {nullptr};
// The navigation owns its requests: no destructor.
swig_lua_class g_requestClass = {
    "Request",      B::Slot<Request>, nullptr,
    nullptr,        kRequestMethods,  kRequestAttributes,
    g_requestBases, kNoBaseNames,     &Request::s_pvSwigType,
};

// It gives the type a script class to point to in kEntries, since no function in this file takes
// or returns a NavigateDirection.
swig_lua_class g_directionClass = EnumerationClass<NavigateDirection>::Make("NavigateDirection");

// IBinarySerializable has no class here: an object converts when the module
// of its class declares the cast.
const TypeEntry kEntries[] = {
    B::Entry<IBinarySerializable>("_p_IBinarySerializable", "IBinarySerializable *", nullptr),
    B::Entry<NavigateDirection>("_p_Veltra__NavigateDirection", "Veltra::NavigateDirection *",
                                &g_directionClass),
    B::Entry<Navigation>("_p_Veltra__Navigation", "Veltra::Navigation *", &g_navigationClass),
    B::Entry<Request>("_p_Veltra__Request", "Veltra::Request *", &g_requestClass),
};

}  // namespace

// Called with the URL, the name and the object as arguments one to three. No navigation stands in
// front, which is why the wrapper looks it up.
int Navigation_SerializeToURLParameter(lua_State* L) {
    return B::Fn<&SerializeToURLParameter>(L);
}

int Navigation_DeserializeFromURLParameter(lua_State* L) {
    return B::Fn<&DeserializeFromURLParameter>(L);
}

// Points at the static array and does not copy it. The size is taken from the array, so an added
// entry is counted without a change here.
const TypeTable kNavigationTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
