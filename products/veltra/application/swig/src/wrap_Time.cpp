// Script class Time and its option enumerations: the calendar time with its
// strings, day tests and conversions. The hour and the AM/PM flags that
// scripts read follow the phone's clock style.
#include "CoreModule.h"
#include "veltra/services/time/Time.h"

namespace Veltra::swig {

namespace {

using Services::Time::Time;
using Veltra::Services::Time::DateFormatOptions;
using Veltra::Services::Time::TimeFormatOptions;

// On a twelve-hour clock 0 becomes 12, 9 stays 9, 12 stays 12 and 13 becomes 1. On a
// twenty-four-hour clock the hour passes unchanged.
int ScriptHour(const Time& time) {
    const int hour = time.GetHour();
    // The style is asked for at each call, so the same Time can give another hour after the
    // setting changes. Scripts should not keep the number as a stable value.
    if (Time::Time::IsTwentyFourHour()) return hour;
    if (hour == 0) return 12;
    // The test is strictly greater than 12, which keeps noon at 12. With >= it would read 0.
    return hour > 12 ? hour - 12 : hour;
}

// The current time is moved to the heap because the script's handle outlives this call. Owned
// gives it to the script, and the class's B::Delete frees it.
nuvex::swig::Owned<Time> GetNow() {
    return {new Time(Time::Time::GetNow())};
}

// The file time as an __int64 value the script holds.
int GetFileTimeInt64(lua_State* L) {
    // Bound by hand because the result is a packed value and not a plain number. A Lua number held
    // as a double is exact only up to 2^53, about 9.0e15, and larger 64-bit values could lose
    // their low digits.
    return nuvex::swig::Guarded(L, [L](int& failed) {
        const Time* self = nuvex::swig::detail::ReadSelf<CoreModule, const Time>(L, failed);
        // self may be used only after this check, since a failed read leaves no usable object.
        if (failed) return 0;
        const int64_t value = self->GetFileTimeInt64();
        // SWIG copies the bytes into the new userdata, so the address of a local is enough. The
        // type tag is the int64_t entry of kEntries.
        SWIG_Lua_NewPackedObj(L, &value, sizeof(value), B::TypeOf<int64_t>());
        return 1;
    });
}

// These wrappers exist for the default arguments of Time::IsSameDay, which its member pointer
// cannot carry. Each passes only what the script gave, and the overload in kMethods picks one by
// argument count, ending with the member itself for the full list.
bool IsSameDay1(const Time& time, const Time& other) {
    return time.IsSameDay(other);
}
bool IsSameDay2(const Time& time, const Time& other, int years) {
    return time.IsSameDay(other, years);
}
bool IsSameDay3(const Time& time, const Time& other, int years, int months) {
    return time.IsSameDay(other, years, months);
}

// GetTimeString and GetDateString are overloaded, and a template argument cannot choose between
// overloads, so each cast names one signature.
constexpr auto kTimeByOptions = static_cast<BString (Time::*)(TimeFormatOptions) const>(&Time::GetTimeString);
constexpr auto kTimeByPicture = static_cast<BString (Time::*)(const BString&) const>(&Time::GetTimeString);
constexpr auto kDateByOptions = static_cast<BString (Time::*)(DateFormatOptions) const>(&Time::GetDateString);
constexpr auto kDateByPicture = static_cast<BString (Time::*)(const BString&) const>(&Time::GetDateString);

// Both string getters have two forms with equally many arguments, so the type of the argument
// decides between options and picture. GetHour goes through ScriptHour, and binding Time::GetHour
// here would make it disagree with the Hour attribute.
const swig_lua_method kMethods[] = {
    {"GetTimeString", B::Overload<"Time_GetTimeString", B::Case<kTimeByOptions>, B::Case<kTimeByPicture>>},
    {"GetDateString", B::Overload<"Time_GetDateString", B::Case<kDateByOptions>, B::Case<kDateByPicture>>},
    {"IsToday", B::Fn<&Time::IsToday>},
    {"IsYesterday", B::Fn<&Time::IsYesterday>},
    {"IsWithinTwentyFourHours", B::Fn<&Time::IsWithinTwentyFourHours>},
    {"IsWithinLastWeek", B::Fn<&Time::IsWithinLastWeek>},
    {"IsSameDay", B::Overload<"Time_IsSameDay", B::Case<&IsSameDay1>, B::Case<&IsSameDay2>,
                              B::Case<&IsSameDay3>, B::Case<&Time::IsSameDay>>},
    {"GetYear", B::Fn<&Time::GetYear>},
    {"GetMonth", B::Fn<&Time::GetMonth>},
    {"GetDay", B::Fn<&Time::GetDay>},
    {"GetHour", B::Fn<&ScriptHour>},
    {"GetMinute", B::Fn<&Time::GetMinute>},
    {"GetIsAM", B::Fn<&Time::GetIsAM>},
    {"GetIsPM", B::Fn<&Time::GetIsPM>},
    {"IsValidScript", B::Fn<&Time::IsValid>},
    {"GetIsTwentyFourHour", B::Fn<&Time::GetIsTwentyFourHour>},
    {"GetFileTimeInt64", GetFileTimeInt64},
    {"ToUTC", B::Fn<&Time::ToUTC>},
    {"ToLocal", B::Fn<&Time::ToLocal>},
    {nullptr, nullptr},
};
// Every field is read-only to scripts. Validity is IsValid here but IsValidScript among the
// methods, and both call Time::IsValid.
const swig_lua_attribute kAttributes[] = {
    {"Year", B::Fn<&Time::GetYear>, SWIG_Lua_set_immutable},
    {"Month", B::Fn<&Time::GetMonth>, SWIG_Lua_set_immutable},
    {"Day", B::Fn<&Time::GetDay>, SWIG_Lua_set_immutable},
    {"Hour", B::Fn<&ScriptHour>, SWIG_Lua_set_immutable},
    {"Minute", B::Fn<&Time::GetMinute>, SWIG_Lua_set_immutable},
    {"IsAM", B::Fn<&Time::GetIsAM>, SWIG_Lua_set_immutable},
    {"IsPM", B::Fn<&Time::GetIsPM>, SWIG_Lua_set_immutable},
    {"IsValid", B::Fn<&Time::IsValid>, SWIG_Lua_set_immutable},
    {"IsTwentyFourHour", B::Fn<&Time::GetIsTwentyFourHour>, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_timeBases[] = {nullptr};
swig_lua_class g_timeClass = {
    "Time",          B::Slot<Time>, B::Overload<"new_Time", B::CtorCase<Time>>,
    B::Delete<Time>, kMethods,      kAttributes,
    g_timeBases,     kNoBaseNames,  &Time::Time::s_pvSwigType,
};

swig_lua_class g_timeOptionsClass = EnumerationClass<TimeFormatOptions>::Make("TimeFormatOptions");
swig_lua_class g_dateOptionsClass = EnumerationClass<DateFormatOptions>::Make("DateFormatOptions");

// The int64_t entry has no class: scripts can hold such a value and pass it on, but it offers them
// no members.
const TypeEntry kEntries[] = {
    B::Entry<int64_t>("_p___int64", "__int64 *", nullptr),
    B::Entry<DateFormatOptions>("_p_Veltra__Services__DateFormatOptions",
                                "Veltra::Services::DateFormatOptions *", &g_dateOptionsClass),
    B::Entry<Time>("_p_Veltra__Services__Time", "Veltra::Services::Time *", &g_timeClass),
    B::Entry<TimeFormatOptions>("_p_Veltra__Services__TimeFormatOptions",
                                "Veltra::Services::TimeFormatOptions *", &g_timeOptionsClass),
};

}  // namespace

// Each call makes a separate object, so a Time kept by a script does not move on with the clock.
int Time_GetNow(lua_State* L) {
    return B::Fn<&GetNow>(L);
}

int Time_GetMinutesBetweenTheseTwoTimes(lua_State* L) {
    return B::Fn<&Time::Time::GetMinutesBetweenTheseTwoTimes>(L);
}

const TypeTable kTimeTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
