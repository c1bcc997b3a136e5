// The weather script module's tables and its opener.
#include "WeatherModule.h"

namespace Veltra::Services::Weather::swig {

// Each of these three tables holds nothing but its end row, so a walk that stops at a null name
// ends at once. Classes without methods, attributes or bases point here rather than at null. A
// const at namespace scope is private to its source file by default; the extern declarations in
// WeatherModule.h are what let the wrap files link to these.
const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
// The end row has three nulls because an attribute row is a name, a getter and a setter.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
// Goes with a bases array that is empty too: SWIG's class records keep base names and base classes
// as parallel lists, so the two must agree in length.
const char* const kNoBaseNames[] = {nullptr};

namespace {

// One table per binding source file; the module sorts the types by name.
const TypeTable* const kTypeTables[] = {&kAccuWeatherTypes, &kCityTypes, &kForecastTypes, nullptr};

// Installed in this order: the forecast types, the conditions, the compass
// directions.
const swig_lua_const_info kConstants[] = {
    SWIG_Lua_IntConstant("ForecastType_Current", 0),
    SWIG_Lua_IntConstant("ForecastType_Day", 1),
    SWIG_Lua_IntConstant("ForecastType_Night", 2),
    SWIG_Lua_IntConstant("ForecastType_TwentyFourHour", 3),
    SWIG_Lua_IntConstant("Condition_Sunny", 1),
    SWIG_Lua_IntConstant("Condition_MostlySunny", 2),
    SWIG_Lua_IntConstant("Condition_PartlySunny", 3),
    SWIG_Lua_IntConstant("Condition_IntermittentClouds", 4),
    SWIG_Lua_IntConstant("Condition_HazySunshine", 5),
    SWIG_Lua_IntConstant("Condition_MostlyCloudy", 6),
    SWIG_Lua_IntConstant("Condition_Cloudy", 7),
    SWIG_Lua_IntConstant("Condition_Dreary", 8),
    SWIG_Lua_IntConstant("Condition_Fog", 11),
    SWIG_Lua_IntConstant("Condition_Showers", 12),
    SWIG_Lua_IntConstant("Condition_MostlyCloudyWithShowers", 13),
    SWIG_Lua_IntConstant("Condition_PartlySunnyWithShowers", 14),
    SWIG_Lua_IntConstant("Condition_Thunderstorms", 15),
    SWIG_Lua_IntConstant("Condition_MostlyCloudyWithThunderShowers", 16),
    SWIG_Lua_IntConstant("Condition_PartlyCloudyWithThunderShowers", 17),
    SWIG_Lua_IntConstant("Condition_Rain", 18),
    SWIG_Lua_IntConstant("Condition_Flurries", 19),
    SWIG_Lua_IntConstant("Condition_MostlyCloudyWithFlurries", 20),
    SWIG_Lua_IntConstant("Condition_PartlySunnyWithFlurries", 21),
    SWIG_Lua_IntConstant("Condition_Snow", 22),
    SWIG_Lua_IntConstant("Condition_MostlyCloudyWithSnow", 23),
    SWIG_Lua_IntConstant("Condition_Ice", 24),
    SWIG_Lua_IntConstant("Condition_Sleet", 25),
    SWIG_Lua_IntConstant("Condition_FreezingRain", 26),
    SWIG_Lua_IntConstant("Condition_RainAndSnow", 29),
    SWIG_Lua_IntConstant("Condition_Hot", 30),
    SWIG_Lua_IntConstant("Condition_Cold", 31),
    SWIG_Lua_IntConstant("Condition_Windy", 32),
    SWIG_Lua_IntConstant("Condition_NightClear", 33),
    SWIG_Lua_IntConstant("Condition_NightMostlyClear", 34),
    SWIG_Lua_IntConstant("Condition_NightPartlyCloudy", 35),
    SWIG_Lua_IntConstant("Condition_NightIntermittentClouds", 36),
    SWIG_Lua_IntConstant("Condition_NightHazy", 37),
    SWIG_Lua_IntConstant("Condition_NightMostlyCloudy", 38),
    SWIG_Lua_IntConstant("Condition_NightPartlyCloudyWithShowers", 39),
    SWIG_Lua_IntConstant("Condition_NightMostlyCloudyWithShowers", 40),
    SWIG_Lua_IntConstant("Condition_NightPartlyCloudyWithThunderShowers", 41),
    SWIG_Lua_IntConstant("Condition_NightMostlyCloudyWithThunderShowers", 42),
    SWIG_Lua_IntConstant("Condition_NightMostlyCloudyWithFlurries", 43),
    SWIG_Lua_IntConstant("Condition_NightMostlyCloudyWithMoreFlurries", 44),
    SWIG_Lua_IntConstant("CompassDirection_North", 0),
    SWIG_Lua_IntConstant("CompassDirection_East", 1),
    SWIG_Lua_IntConstant("CompassDirection_South", 2),
    SWIG_Lua_IntConstant("CompassDirection_West", 3),
    SWIG_Lua_IntConstant("CompassDirection_NorthEast", 4),
    SWIG_Lua_IntConstant("CompassDirection_SouthEast", 5),
    SWIG_Lua_IntConstant("CompassDirection_SouthWest", 6),
    SWIG_Lua_IntConstant("CompassDirection_NorthWest", 7),
    SWIG_Lua_IntConstant("CompassDirection_NorthNorthEast", 8),
    SWIG_Lua_IntConstant("CompassDirection_EastNorthEast", 9),
    SWIG_Lua_IntConstant("CompassDirection_EastSouthEast", 10),
    SWIG_Lua_IntConstant("CompassDirection_SouthSouthEast", 11),
    SWIG_Lua_IntConstant("CompassDirection_SouthSouthWest", 12),
    SWIG_Lua_IntConstant("CompassDirection_WestSouthWest", 13),
    SWIG_Lua_IntConstant("CompassDirection_WestNorthWest", 14),
    SWIG_Lua_IntConstant("CompassDirection_NorthNorthWest", 15),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

// Ties together the type tables, ended by a null pointer, and the constants, ended by a row with a
// null name; dropping either end mark would send a walk past the array. Only addresses of the
// tables are taken here, so it does not matter in which order the source files' tables are
// initialised. Constants reach scripts as plain numbers: 1 is ForecastType_Day, Condition_Sunny
// and CompassDirection_East alike, and nothing in the value tells them apart.
nuvex::swig::ModuleDefinition g_weatherModule{kTypeTables, nullptr, kConstants};

}  // namespace

}  // namespace Veltra::Services::Weather::swig

// Defined at global scope because the header declares it there; the definition it opens stays
// private to this file, which makes this function the only way in.
int luaopen_weather_svc(lua_State* L) {
    // Lua takes the returned number as the count of results on the stack, so it must be passed on
    // unchanged.
    return nuvex::swig::OpenModule(L, Veltra::Services::Weather::swig::g_weatherModule);
}
