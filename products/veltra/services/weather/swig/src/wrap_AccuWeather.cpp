// Script class AccuWeather: the weather service a page makes with a log and
// the settings store, and owns; collecting it ends the service and its
// pending callbacks.
#include "WeatherModule.h"
#include "corvane/Log.h"
#include "nuvex/swig/OutParamClass.h"
#include "veltra/services/machine_status/Store.h"
#include "veltra/services/weather/AccuWeather.h"

namespace Veltra::Services::Weather::swig {

namespace {

using City = CitiesDatabase::City;
using CountryQueryResult = CitiesDatabase::CountryQueryResult;
using QueryResult = CitiesDatabase::QueryResult;

// The free functions here take the service as their first parameter, which is the object before
// the colon in a script call. They exist to wrap the service's pointer in Held, so that it is
// pushed as a counted object.
Held<ForecastInfo> GetForecast(AccuWeather& weather, const City& city) {
    return {weather.GetForecast(city)};
}

// The first of two forms of SearchCities; a script that gives no maximum leaves the limit to the
// service.
Held<QueryResult> SearchCities(AccuWeather& weather, BString prefix) {
    return {weather.SearchCities(prefix)};
}

// Chosen when a number follows the prefix, as in w:SearchCities('Ber', 10).
Held<QueryResult> SearchCitiesUpTo(AccuWeather& weather, BString prefix, int maximum) {
    return {weather.SearchCities(prefix, maximum)};
}

// Both arguments are BStrings, so swapping them would still compile; the order is prefix, then
// country.
Held<QueryResult> SearchCitiesInCountry(AccuWeather& weather, BString prefix, BString country) {
    return {weather.SearchCitiesInCountry(prefix, country)};
}

// The last argument is accepted and not used.
Held<QueryResult> SearchCitiesInCountryIgnoring(AccuWeather& weather, BString prefix, BString country, int) {
    // Makes the same call as the form without the number, so both give a script the same search.
    return {weather.SearchCitiesInCountry(prefix, country)};
}

// Held keeps the service's reference alive while the result is pushed; a bare pointer taken from
// the temporary could dangle.
Held<CountryQueryResult> GetCountryList(AccuWeather& weather) {
    return {weather.GetCountryList()};
}

Held<CountryQueryResult> SearchCountries(AccuWeather& weather, BString prefix) {
    return {weather.SearchCountries(prefix)};
}

// Member functions whose results need no Held are bound directly. The overloaded names pick a case
// by the arguments given, so the cases of one name must differ in count or type. The null row ends
// the table.
const swig_lua_method kMethods[] = {
    {"BeginGetForecast", B::Fn<&AccuWeather::BeginGetForecast>},
    {"GetForecast", B::Fn<&GetForecast>},
    {"ClearCache", B::Fn<&AccuWeather::ClearCache>},
    {"SearchCities",
     B::Overload<"AccuWeather_SearchCities", B::Case<&SearchCities>, B::Case<&SearchCitiesUpTo>>},
    {"SearchCitiesInCountry",
     B::Overload<"AccuWeather_SearchCitiesInCountry", B::Case<&SearchCitiesInCountry>,
                 B::Case<&SearchCitiesInCountryIgnoring>>},
    {"GetCountryList", B::Fn<&GetCountryList>},
    {"SearchCountries", B::Fn<&SearchCountries>},
    {"GetCityFromCode", B::Fn<&AccuWeather::GetCityFromCode>},
    {"DownloadAllowed", B::Fn<&AccuWeather::DownloadAllowed>},
    {"DownloadWhenRoaming", B::Fn<&AccuWeather::DownloadWhenRoaming>},
    {"IsRoaming", B::Fn<&AccuWeather::IsRoaming>},
    {"CancelAllRequests", B::Fn<&AccuWeather::CancelAllRequests>},
    {"GetCountryLetterIndex", B::Fn<&AccuWeather::GetCountryLetterIndex>},
    {"GetCityLetterIndex", B::Fn<&AccuWeather::GetCityLetterIndex>},
    {"GetFocusIndex", B::Fn<&AccuWeather::GetFocusIndex>},
    {nullptr, nullptr},
};
// The same getter as the GetFocusIndex method; assigning to FocusIndex raises a script error.
const swig_lua_attribute kAttributes[] = {
    {"FocusIndex", B::Fn<&AccuWeather::GetFocusIndex>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_bases[] = {nullptr};
void* g_pvAccuWeatherSwigType = nullptr;
// The constructor's types fix the script call as AccuWeather(log, store), in that order. Having a
// constructor and Delete is what lets a page make a service and end it by collection.
swig_lua_class g_accuWeatherClass = {
    "AccuWeather",
    B::Slot<AccuWeather>,
    B::Ctor<AccuWeather, Log::IScopedLog*, MachineStatus::Store&>,
    B::Delete<AccuWeather>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &g_pvAccuWeatherSwigType,
};

// SWIG matches types between modules by these mangled names, so a name must be spelled as the
// module that owns the class spells it, even where the C++ namespace differs, as with Store. Rows
// with a null class only let such objects pass through as arguments.
const TypeEntry kEntries[] = {
    B::Entry<AccuWeather>("_p_Veltra__Services__Weather__AccuWeather",
                          "Veltra::Services::Weather::AccuWeather *", &g_accuWeatherClass),
    nuvex::swig::OutParamBoolClass<WeatherModule>::Entry(),
    // The core module's classes.
    B::Entry<Log::IScopedLog>("_p_Veltra__Log__IScopedLog", "Veltra::Log::IScopedLog *", nullptr),
    B::Entry<MachineStatus::Store>("_p_Veltra__Services__Store", "Veltra::Services::Store *", nullptr),
};

}  // namespace

// The length is counted from the array, so the entries need no end row and a new one is picked up
// by itself.
const TypeTable kAccuWeatherTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::Weather::swig
