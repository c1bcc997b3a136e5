// The weather script module's tables and its opener.
#include "WeatherModule.h"

namespace Veltra::Services::Weather::swig {

const swig_lua_method kNoMethods[] = {{nullptr, nullptr}};
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};

namespace {

// One table per binding source file; the module sorts the types by name.
const TypeTable* const kTypeTables[] = {&kAccuWeatherTypes, &kCityTypes, &kForecastTypes, nullptr};

constexpr swig_lua_const_info Int(const char* name, int32_t value) {
    return {SWIG_LUA_INT, name, value, 0, nullptr, nullptr};
}

// Installed in this order: the forecast types, the conditions, the compass
// directions.
const swig_lua_const_info kConstants[] = {
    Int("ForecastType_Current", 0),
    Int("ForecastType_Day", 1),
    Int("ForecastType_Night", 2),
    Int("ForecastType_TwentyFourHour", 3),
    Int("Condition_Sunny", 1),
    Int("Condition_MostlySunny", 2),
    Int("Condition_PartlySunny", 3),
    Int("Condition_IntermittentClouds", 4),
    Int("Condition_HazySunshine", 5),
    Int("Condition_MostlyCloudy", 6),
    Int("Condition_Cloudy", 7),
    Int("Condition_Dreary", 8),
    Int("Condition_Fog", 11),
    Int("Condition_Showers", 12),
    Int("Condition_MostlyCloudyWithShowers", 13),
    Int("Condition_PartlySunnyWithShowers", 14),
    Int("Condition_Thunderstorms", 15),
    Int("Condition_MostlyCloudyWithThunderShowers", 16),
    Int("Condition_PartlyCloudyWithThunderShowers", 17),
    Int("Condition_Rain", 18),
    Int("Condition_Flurries", 19),
    Int("Condition_MostlyCloudyWithFlurries", 20),
    Int("Condition_PartlySunnyWithFlurries", 21),
    Int("Condition_Snow", 22),
    Int("Condition_MostlyCloudyWithSnow", 23),
    Int("Condition_Ice", 24),
    Int("Condition_Sleet", 25),
    Int("Condition_FreezingRain", 26),
    Int("Condition_RainAndSnow", 29),
    Int("Condition_Hot", 30),
    Int("Condition_Cold", 31),
    Int("Condition_Windy", 32),
    Int("Condition_NightClear", 33),
    Int("Condition_NightMostlyClear", 34),
    Int("Condition_NightPartlyCloudy", 35),
    Int("Condition_NightIntermittentClouds", 36),
    Int("Condition_NightHazy", 37),
    Int("Condition_NightMostlyCloudy", 38),
    Int("Condition_NightPartlyCloudyWithShowers", 39),
    Int("Condition_NightMostlyCloudyWithShowers", 40),
    Int("Condition_NightPartlyCloudyWithThunderShowers", 41),
    Int("Condition_NightMostlyCloudyWithThunderShowers", 42),
    Int("Condition_NightMostlyCloudyWithFlurries", 43),
    Int("Condition_NightMostlyCloudyWithMoreFlurries", 44),
    Int("CompassDirection_North", 0),
    Int("CompassDirection_East", 1),
    Int("CompassDirection_South", 2),
    Int("CompassDirection_West", 3),
    Int("CompassDirection_NorthEast", 4),
    Int("CompassDirection_SouthEast", 5),
    Int("CompassDirection_SouthWest", 6),
    Int("CompassDirection_NorthWest", 7),
    Int("CompassDirection_NorthNorthEast", 8),
    Int("CompassDirection_EastNorthEast", 9),
    Int("CompassDirection_EastSouthEast", 10),
    Int("CompassDirection_SouthSouthEast", 11),
    Int("CompassDirection_SouthSouthWest", 12),
    Int("CompassDirection_WestSouthWest", 13),
    Int("CompassDirection_WestNorthWest", 14),
    Int("CompassDirection_NorthNorthWest", 15),
    {0, nullptr, 0, 0, nullptr, nullptr},
};

nuvex::swig::ModuleDefinition g_weatherModule{kTypeTables, nullptr, kConstants};

}  // namespace

}  // namespace Veltra::Services::Weather::swig

int luaopen_weather_svc(lua_State* L) {
    return nuvex::swig::OpenModule(L, Veltra::Services::Weather::swig::g_weatherModule);
}
