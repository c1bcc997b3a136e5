// Script classes City (a catalogue entry, every field assignable), the list
// classes over cities (icollection_city, the two query results, the engine's
// item and library generators over cities) and the types they pass through.
// A city read from a list is a part of the list, which a kept city keeps
// alive.
#include <cstdint>

#include "WeatherModule.h"
#include "nuvex/swig/ItemLists.h"
#include "veltra/services/weather/CityEventArg.h"

namespace Veltra::Services::Weather::swig {

namespace {

using nuvex::swig::To;
using nuvex::swig::lists::ReleaseCollection;
using City = CitiesDatabase::City;
using CityList = nuvex::swig::lists::ItemList<WeatherModule, City>;
using Collection = CityList::Collection;
using QueryResult = CitiesDatabase::QueryResult;
using CountryQueryResult = CitiesDatabase::CountryQueryResult;

// The id as an __int64 value of the script's own.
int GetId(lua_State* L) {
    // The body reports a bad argument by setting failed and returns how many results it left on
    // the stack.
    return nuvex::swig::Guarded(L, [L](int& failed) {
        const City* self = nuvex::swig::detail::ReadSelf<WeatherModule, const City>(L, failed);
        if (failed) return 0;
        // The packed object copies the bytes of this local, so the script's id neither follows
        // later changes to the city nor depends on the city staying alive. It also keeps all 64
        // bits, whatever the range of a Lua number.
        const int64_t id = self->id;
        SWIG_Lua_NewPackedObj(L, &id, sizeof id, B::TypeOf<int64_t>());
        return 1;
    });
}

// Expects an __int64 object such as GetId hands out, so one city's id can be given to another with
// a.id = b.id.
int SetId(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        City* self = nuvex::swig::detail::ReadSelf<WeatherModule, City>(L, failed);
        // Read even when the city itself was bad; both results are judged together below, before
        // either pointer is used.
        const int64_t* id = nuvex::swig::detail::TryConvert<WeatherModule, int64_t>(L, 2, &failed);
        // The conversion may leave a null pointer, so this check has to come before the id is
        // dereferenced.
        nuvex::swig::detail::RequireObject(L, id, 2, &failed);
        if (failed) return 0;
        // Copies the value; the script's __int64 object stays its own.
        self->id = *id;
        return 0;
    });
}

// The id needs its own pair of functions for the 64-bit object; the other fields go through the
// binder's generic getter and setter.
const swig_lua_attribute kCityAttributes[] = {
    {"id", GetId, SetId},
    {"cityName", B::Get<&City::cityName>, B::Set<&City::cityName>},
    {"state", B::Get<&City::state>, B::Set<&City::state>},
    {"country", B::Get<&City::country>, B::Set<&City::country>},
    {"accuweatherCode", B::Get<&City::accuweatherCode>, B::Set<&City::accuweatherCode>},
    {"latitude", B::Get<&City::latitude>, B::Set<&City::latitude>},
    {"longitude", B::Get<&City::longitude>, B::Set<&City::longitude>},
    {nullptr, nullptr, nullptr},
};
// A single null: City has no base class.
swig_lua_class* g_cityBases[] = {nullptr};
// Scripts get cities from the service and its lists; they make none.
swig_lua_class g_cityClass = {
    "City",          B::Slot<City>, nullptr,      B::Delete<City>,     kNoMethods,
    kCityAttributes, g_cityBases,   kNoBaseNames, &City::s_pvSwigType,
};

swig_lua_class g_collectionClass = CityList::CollectionClass("icollection_city");

// This text names the collection in two places, its type entry and the base names of the query
// results. The base is found by that text, so one constant keeps the two from drifting apart.
constexpr char kCollectionReadable[] = "ICollection< Veltra::Services::CitiesDatabase::City > *";
const char* const kResultBaseNames[] = {kCollectionReadable, nullptr};

// The first slot belongs to the one name in kResultBaseNames and starts null, since the base is
// given by name; the second ends the list. The array is not const, so the slot can be filled in.
// With one element there would be no end mark left after that.
swig_lua_class* g_queryResultBases[] = {nullptr, nullptr};
void* g_pvQueryResultSwigType = nullptr;
// Results come from the service by count, so the script's share is given up through
// ReleaseCollection and not by deleting the object. There is no constructor: a script gets one
// from a search.
swig_lua_class g_queryResultClass = {
    "QueryResult", B::Slot<QueryResult>, nullptr,          &ReleaseCollection<QueryResult>, kNoMethods,
    kNoAttributes, g_queryResultBases,   kResultBaseNames, &g_pvQueryResultSwigType,
};

// Has a bases array of its own with the same shape as the one above: a slot for the collection,
// then the end mark.
swig_lua_class* g_countryResultBases[] = {nullptr, nullptr};
void* g_pvCountryResultSwigType = nullptr;
// Differs from QueryResult in type but shares its base, so scripts can use either list wherever
// icollection_city is expected.
swig_lua_class g_countryResultClass = {
    "CountryQueryResult",
    B::Slot<CountryQueryResult>,
    nullptr,
    &ReleaseCollection<CountryQueryResult>,
    kNoMethods,
    kNoAttributes,
    g_countryResultBases,
    kResultBaseNames,
    &g_pvCountryResultSwigType,
};

// The base text given to the library class below must equal the readable name in the generator's
// type entry, because it is how the base is named.
swig_lua_class g_generatorClass = CityList::GeneratorClass("ItemGeneratorBaseCity");
swig_lua_class g_libraryClass = CityList::LibraryGeneratorClass(
    "LibraryGeneratorCity", "nuvex::ItemGeneratorBase< Veltra::Services::CitiesDatabase::City > *");

// The To<> types list what a pointer of the entry's type may be converted to. A query result can
// thus stand in for the collection or for ICollectionNotify, with the pointer adjusted by a real
// C++ cast, which matters when a class has several bases. The last rows have a null class: this
// module needs the types, while other modules supply their classes.
const TypeEntry kEntries[] = {
    B::Entry<City>("_p_Veltra__Services__CitiesDatabase__City", "Veltra::Services::CitiesDatabase::City *",
                   &g_cityClass),
    CityList::CollectionEntry("_p_ICollectionT_Veltra__Services__CitiesDatabase__City_t", kCollectionReadable,
                              &g_collectionClass),
    B::Entry<QueryResult, To<Collection>, To<ICollectionNotify>>(
        "_p_Veltra__Services__CitiesDatabase__QueryResult", "Veltra::Services::CitiesDatabase::QueryResult *",
        &g_queryResultClass),
    B::Entry<CountryQueryResult, To<Collection>, To<ICollectionNotify>>(
        "_p_Veltra__Services__CitiesDatabase__CountryQueryResult",
        "Veltra::Services::CitiesDatabase::CountryQueryResult *", &g_countryResultClass),
    CityList::GeneratorEntry("_p_nuvex__ItemGeneratorBaseT_Veltra__Services__CitiesDatabase__City_t",
                             "nuvex::ItemGeneratorBase< Veltra::Services::CitiesDatabase::City > *",
                             &g_generatorClass),
    CityList::LibraryGeneratorEntry("_p_nuvex__LibraryGeneratorT_Veltra__Services__CitiesDatabase__City_t",
                                    "nuvex::LibraryGenerator< Veltra::Services::CitiesDatabase::City > *",
                                    &g_libraryClass),
    // Classes of the core and engine modules.
    B::Entry<int64_t>("_p___int64", "__int64 *", nullptr),
    B::Entry<nuvex::Asset>("_p_nuvex__Asset", "nuvex::Asset *", nullptr),
    B::Entry<nuvex::Movie>("_p_nuvex__Movie", "nuvex::Movie *", nullptr),
    B::Entry<ICollectionNotify>("_p_ICollectionNotify", "ICollectionNotify *", nullptr),
    B::Entry<nuvex::IGenerator>("_p_nuvex__IGenerator", "nuvex::IGenerator *", nullptr),
    B::Entry<nuvex::IItemGenerator>("_p_nuvex__IItemGenerator", "nuvex::IItemGenerator *", nullptr),
    B::Entry<nuvex::ILibraryGenerator>("_p_nuvex__ILibraryGenerator", "nuvex::ILibraryGenerator *", nullptr),
};

}  // namespace

// Has to stay outside the unnamed namespace, or the module's list of tables could not link to it.
const TypeTable kCityTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::Weather::swig
