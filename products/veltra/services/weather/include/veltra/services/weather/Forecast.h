// The forecast values the feed parser fills, the forecast cache stores and
// the weather pages show: the conditions now and a list of forecast points
// for one city, with the time they were downloaded.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <vector>

#include "corvane/BString.h"
#include "corvane/LuaObjectRef.h"
#include "veltra/services/time/Time.h"
#include "veltra/services/weather/CitiesDatabase.h"

namespace Veltra::Services::Weather {

using Bstrlib::BString;

enum class ForecastType : int {
    Current = 0,
    Day = 1,
    Night = 2,
    TwentyFourHour = 3,
};

// The feed's weather icon numbers, stored as they come; a number the list
// lacks is kept as it is.
enum class Condition : int {
    Sunny = 1,
    MostlySunny = 2,
    PartlySunny = 3,
    IntermittentClouds = 4,
    HazySunshine = 5,
    MostlyCloudy = 6,
    Cloudy = 7,
    Dreary = 8,
    Fog = 11,
    Showers = 12,
    MostlyCloudyWithShowers = 13,
    PartlySunnyWithShowers = 14,
    Thunderstorms = 15,
    MostlyCloudyWithThunderShowers = 16,
    PartlyCloudyWithThunderShowers = 17,
    Rain = 18,
    Flurries = 19,
    MostlyCloudyWithFlurries = 20,
    PartlySunnyWithFlurries = 21,
    Snow = 22,
    MostlyCloudyWithSnow = 23,
    Ice = 24,
    Sleet = 25,
    FreezingRain = 26,
    RainAndSnow = 29,
    Hot = 30,
    Cold = 31,
    Windy = 32,
    NightClear = 33,
    NightMostlyClear = 34,
    NightPartlyCloudy = 35,
    NightIntermittentClouds = 36,
    NightHazy = 37,
    NightMostlyCloudy = 38,
    NightPartlyCloudyWithShowers = 39,
    NightMostlyCloudyWithShowers = 40,
    NightPartlyCloudyWithThunderShowers = 41,
    NightMostlyCloudyWithThunderShowers = 42,
    NightMostlyCloudyWithFlurries = 43,
    NightMostlyCloudyWithMoreFlurries = 44,
};

enum class CompassDirection : int {
    North = 0,
    East = 1,
    South = 2,
    West = 3,
    NorthEast = 4,
    SouthEast = 5,
    SouthWest = 6,
    NorthWest = 7,
    NorthNorthEast = 8,
    EastNorthEast = 9,
    EastSouthEast = 10,
    SouthSouthEast = 11,
    SouthSouthWest = 12,
    WestSouthWest = 13,
    WestNorthWest = 14,
    NorthNorthWest = 15,
};

struct CurrentConditions {
    int condition = 0;  // a Condition
    BString conditionString;
    int temperatureC = 0;
    int temperatureF = 0;
};

struct ForecastPoint {
    // The feed's date text; the cache does not keep it.
    BString date;
    int type = 0;  // a ForecastType
    // The full English weekday name, "Unknown", or empty.
    BString dayOfWeek;
    int condition = 0;  // a Condition
    BString conditionString;
    int highC = 0;
    int highF = 0;
    int lowC = 0;
    int lowF = 0;
    int windDirection = 0;  // a CompassDirection
    int windSpeedKPH = 0;
    int windSpeedMPH = 0;
    int UVIndex = 0;
};

// The points in the feed's order.
using Forecast = std::vector<ForecastPoint>;

// One city's forecast, shared by the cache, the service and scripts through
// an interlocked count.
class ForecastInfo : public corvane::ScriptOwnedObject {
public:
    // Local time; all zero when unknown.
    Time::Time lastUpdate;
    CitiesDatabase::City city;
    CurrentConditions currentConditions;
    Forecast forecast;
};

inline void intrusive_ptr_add_ref(ForecastInfo* info) {
    info->AddRef();
}
inline void intrusive_ptr_release(ForecastInfo* info) {
    info->Release();
}

}  // namespace Veltra::Services::Weather
