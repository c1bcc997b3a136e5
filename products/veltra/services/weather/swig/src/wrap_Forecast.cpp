// Script classes of the forecast values: CurrentConditions, ForecastPoint,
// ForecastInfo, the vector of points (vector_forecastpoint) and the holders of
// the enumerations' constants. A forecast's city, conditions and points are
// parts of it, which a kept part keeps alive; points read from the vector are
// copies of the script's own.
#include <stdexcept>

#include "WeatherModule.h"
#include "veltra/services/time/Time.h"
#include "veltra/services/weather/Forecast.h"

namespace Veltra::Services::Weather::swig {

namespace {

// The phone's element limit: its address space over the 52 bytes a point
// took there.
constexpr uint32_t kMaxPoints = 82595524;

// CurrentConditions

const swig_lua_attribute kConditionsAttributes[] = {
    {"condition", B::Get<&CurrentConditions::condition>, B::Set<&CurrentConditions::condition>},
    {"conditionString", B::Get<&CurrentConditions::conditionString>,
     B::Set<&CurrentConditions::conditionString>},
    {"temperatureC", B::Get<&CurrentConditions::temperatureC>, B::Set<&CurrentConditions::temperatureC>},
    {"temperatureF", B::Get<&CurrentConditions::temperatureF>, B::Set<&CurrentConditions::temperatureF>},
    {nullptr, nullptr, nullptr},
};
// Only the end mark, as CurrentConditions has no base class.
swig_lua_class* g_conditionsBases[] = {nullptr};
void* g_pvConditionsSwigType = nullptr;
// No constructor is given, so scripts can read and change conditions but not make them.
swig_lua_class g_conditionsClass = {
    "CurrentConditions",   B::Slot<CurrentConditions>, nullptr,      B::Delete<CurrentConditions>, kNoMethods,
    kConditionsAttributes, g_conditionsBases,          kNoBaseNames, &g_pvConditionsSwigType,
};

// ForecastPoint

const swig_lua_attribute kPointAttributes[] = {
    {"date", B::Get<&ForecastPoint::date>, B::Set<&ForecastPoint::date>},
    {"type", B::Get<&ForecastPoint::type>, B::Set<&ForecastPoint::type>},
    {"dayOfWeek", B::Get<&ForecastPoint::dayOfWeek>, B::Set<&ForecastPoint::dayOfWeek>},
    {"condition", B::Get<&ForecastPoint::condition>, B::Set<&ForecastPoint::condition>},
    {"conditionString", B::Get<&ForecastPoint::conditionString>, B::Set<&ForecastPoint::conditionString>},
    {"highC", B::Get<&ForecastPoint::highC>, B::Set<&ForecastPoint::highC>},
    {"highF", B::Get<&ForecastPoint::highF>, B::Set<&ForecastPoint::highF>},
    {"lowC", B::Get<&ForecastPoint::lowC>, B::Set<&ForecastPoint::lowC>},
    {"lowF", B::Get<&ForecastPoint::lowF>, B::Set<&ForecastPoint::lowF>},
    {"windDirection", B::Get<&ForecastPoint::windDirection>, B::Set<&ForecastPoint::windDirection>},
    {"windSpeedKPH", B::Get<&ForecastPoint::windSpeedKPH>, B::Set<&ForecastPoint::windSpeedKPH>},
    {"windSpeedMPH", B::Get<&ForecastPoint::windSpeedMPH>, B::Set<&ForecastPoint::windSpeedMPH>},
    {"UVIndex", B::Get<&ForecastPoint::UVIndex>, B::Set<&ForecastPoint::UVIndex>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_pointBases[] = {nullptr};
void* g_pvPointSwigType = nullptr;
// Delete is needed here because points read from the vector are copies that the script owns;
// collecting such a copy leaves the vector untouched.
swig_lua_class g_pointClass = {
    "ForecastPoint",  B::Slot<ForecastPoint>, nullptr,      B::Delete<ForecastPoint>, kNoMethods,
    kPointAttributes, g_pointBases,           kNoBaseNames, &g_pvPointSwigType,
};

// ForecastInfo

// A copy of the time, the script's own.
Time::Time GetLastUpdate(const ForecastInfo& info) {
    // Returning by value is what makes the copy. Changing the result does not change the forecast;
    // a script must assign a whole time to lastUpdate for that.
    return info.lastUpdate;
}

// lastUpdate is read through the copying function above but written straight to the field. The
// other three use the plain getter, so info.city.cityName = 'x' changes the forecast's own city.
const swig_lua_attribute kInfoAttributes[] = {
    {"lastUpdate", B::Fn<&GetLastUpdate>, B::Set<&ForecastInfo::lastUpdate>},
    {"city", B::Get<&ForecastInfo::city>, B::Set<&ForecastInfo::city>},
    {"currentConditions", B::Get<&ForecastInfo::currentConditions>, B::Set<&ForecastInfo::currentConditions>},
    {"forecast", B::Get<&ForecastInfo::forecast>, B::Set<&ForecastInfo::forecast>},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_infoBases[] = {nullptr};
void* g_pvInfoSwigType = nullptr;
// Scripts hold forecasts by count only.
swig_lua_class g_infoClass = {
    "ForecastInfo",  B::Slot<ForecastInfo>, nullptr,      nullptr,           kNoMethods,
    kInfoAttributes, g_infoBases,           kNoBaseNames, &g_pvInfoSwigType,
};

// vector_forecastpoint

uint32_t Size(const Forecast& points) {
    // The script side uses 32-bit sizes, so the count is narrowed from size_t.
    return static_cast<uint32_t>(points.size());
}

// The vector is taken only because a method needs its object. The figure is 4294967296 / 52
// rounded down, 82595524, and does not depend on what the vector holds; PushBack does not consult
// it.
uint32_t MaxSize(const Forecast&) {
    return kMaxPoints;
}

bool Empty(const Forecast& points) {
    return points.empty();
}

// Points a script read earlier survive this, as they are copies.
void Clear(Forecast& points) {
    points.clear();
}

// Stores a copy, so later changes to the script's point do not reach the vector.
void PushBack(Forecast& points, const ForecastPoint& point) {
    points.push_back(point);
}

// The ends of an empty vector are script errors, not reads past its storage.
void PopBack(Forecast& points) {
    // Thrown before the vector is touched, since pop_back on an empty std::vector is undefined;
    // the vector stays as it was.
    if (points.empty()) throw std::out_of_range("SWIG_IndexError:in vector::pop_back()");
    points.pop_back();
}

// Returned by value, so the point outlives a later pop_back or clear. To change the first point, a
// script edits the copy and assigns it back with v[0] = point.
ForecastPoint Front(const Forecast& points) {
    if (points.empty()) throw std::out_of_range("SWIG_IndexError:in vector::front()");
    return points.front();
}

// A copy in the same way as Front; its place for writing back is v[v:size() - 1].
ForecastPoint Back(const Forecast& points) {
    if (points.empty()) throw std::out_of_range("SWIG_IndexError:in vector::back()");
    return points.back();
}

// A position is the script number's whole part; compared unsigned, a
// negative one lies past the end as well.
size_t ReadIndex(lua_State* L, const Forecast& points, const char* error) {
    // The fixed-point value has 16 fraction bits, which the shift drops: 2.5 is 0x28000 and gives
    // 2. For -1 the shift gives -1, which the cast turns into 4294967295.
    const auto index = static_cast<uint32_t>(lua_tofixed(L, 2) >> 16);
    // Positions start at 0, so with three points 2 is the last good one and 3 throws. On an empty
    // vector every position throws.
    if (index >= points.size()) throw std::out_of_range(error);
    return index;
}

// Member lookup brings every key the class does not know here: a name reads
// as nil, as on any other class.
int GetItem(lua_State* L) {
    // Works on the raw stack, with the vector at 1 and the key at 2, because the key may be of any
    // type.
    return nuvex::swig::Guarded(L, [L](int& failed) {
        const Forecast* self = nuvex::swig::detail::ReadSelf<WeatherModule, const Forecast>(L, failed);
        // Returning no results makes the expression nil in the script. Lua's lua_isnumber also
        // accepts a string that converts to a number, so '1' counts as a position.
        if (failed || !lua_isnumber(L, 2)) return 0;
        // ReadIndex throws before the element is touched. The explicit ForecastPoint makes a copy
        // to push; a reference into the vector would dangle once push_back moved its storage.
        return B::Push(
            L, ForecastPoint((*self)[ReadIndex(L, *self, "SWIG_IndexError:in vector::__getitem__()")]));
    });
}

// Assigning a name the class does not know is an error whose value is nil.
int SetItem(lua_State* L) {
    // Expects the vector at 1, the key at 2 and the new point at 3.
    return nuvex::swig::Guarded(L, [L](int& failed) {
        Forecast* self = nuvex::swig::detail::ReadSelf<WeatherModule, Forecast>(L, failed);
        if (failed) return 0;
        // Unlike reading, a key that is no number must not pass quietly, or a misspelt name would
        // look as if it had been stored.
        if (!lua_isnumber(L, 2)) {
            lua_pushnil(L);
            // Does not return, so the lines below run only with a numeric key.
            lua_error(L);
        }
        // Checked before the point is read, so a bad position is reported even when the value is
        // wrong too.
        const size_t index = ReadIndex(L, *self, "SWIG_IndexError:in vector::__setitem__()");
        const ForecastPoint* point =
            nuvex::swig::Arg<WeatherModule, const ForecastPoint&>::Read(L, 3, &failed);
        // Leaves before the assignment: a value that is no point changes nothing in the vector.
        if (failed) return 0;
        (*self)[index] = *point;
        return 0;
    });
}

// SWIG's member lookup tries attributes and methods first and falls back to __getitem and
// __setitem. So v.size finds the method, while v[0] ends up in GetItem. Those two are plain Lua
// functions, as they check the key themselves.
const swig_lua_method kVectorMethods[] = {
    {"size", B::Fn<&Size>},
    {"max_size", B::Fn<&MaxSize>},
    {"empty", B::Fn<&Empty>},
    {"clear", B::Fn<&Clear>},
    {"push_back", B::Fn<&PushBack>},
    {"pop_back", B::Fn<&PopBack>},
    {"front", B::Fn<&Front>},
    {"back", B::Fn<&Back>},
    {"__getitem", GetItem},
    {"__setitem", SetItem},
    {nullptr, nullptr},
};
swig_lua_class* g_vectorBases[] = {nullptr};
void* g_pvVectorSwigType = nullptr;
// Scripts cannot construct this vector; they reach it through a forecast's forecast attribute.
swig_lua_class g_vectorClass = {
    "vector_forecastpoint", B::Slot<Forecast>, nullptr,      B::Delete<Forecast>, kVectorMethods,
    kNoAttributes,          g_vectorBases,     kNoBaseNames, &g_pvVectorSwigType,
};

// These three classes have no constructor, methods or attributes. The values themselves are the
// module's global constants, such as Condition_Sunny.
swig_lua_class g_forecastTypeClass = EnumerationClass<ForecastType>::Make("ForecastType");
swig_lua_class g_conditionClass = EnumerationClass<Condition>::Make("Condition");
swig_lua_class g_compassClass = EnumerationClass<CompassDirection>::Make("CompassDirection");

// The vector's readable name holds two spellings parted by a bar, which SWIG treats as equal names
// of one type, so a lookup by either finds it. Time has a null class because the core module
// provides it.
const TypeEntry kEntries[] = {
    B::Entry<CompassDirection>("_p_Veltra__Services__Weather__CompassDirection",
                               "Veltra::Services::Weather::CompassDirection *", &g_compassClass),
    B::Entry<Condition>("_p_Veltra__Services__Weather__Condition", "Veltra::Services::Weather::Condition *",
                        &g_conditionClass),
    B::Entry<CurrentConditions>("_p_Veltra__Services__Weather__CurrentConditions",
                                "Veltra::Services::Weather::CurrentConditions *", &g_conditionsClass),
    B::Entry<ForecastInfo>("_p_Veltra__Services__Weather__ForecastInfo",
                           "Veltra::Services::Weather::ForecastInfo *", &g_infoClass),
    B::Entry<ForecastPoint>("_p_Veltra__Services__Weather__ForecastPoint",
                            "Veltra::Services::Weather::ForecastPoint *", &g_pointClass),
    B::Entry<ForecastType>("_p_Veltra__Services__Weather__ForecastType",
                           "Veltra::Services::Weather::ForecastType *", &g_forecastTypeClass),
    B::Entry<Forecast>(
        "_p_std__vectorT_Veltra__Services__Weather__ForecastPoint_std__allocatorT_Veltra__Services__Weather__"
        "ForecastPoint_t_t",
        "std::vector< Veltra::Services::Weather::ForecastPoint > *|Veltra::Services::Weather::Forecast *",
        &g_vectorClass),
    // The core module's class.
    B::Entry<Time::Time>("_p_Veltra__Services__Time", "Veltra::Services::Time *", nullptr),
};

}  // namespace

// The header's extern declaration gives this const external linkage, which the module's table list
// relies on.
const TypeTable kForecastTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::Services::Weather::swig
