// Script class ElapsedTimer: a stopwatch scripts create for themselves. Its
// readings are seconds, which reach scripts as 16.16 numbers.
#include "EngineModule.h"
#include "nuvex/ElapsedTimer.h"

namespace nuvex::swig {

namespace {

using B = EngineBinder;

// The engine class is not asked for a slot here; the class record below points at this file-local
// one.
void* g_pvElapsedTimerSwigType = nullptr;

const swig_lua_method kMethods[] = {
    {"Reset", B::Fn<&ElapsedTimer::Reset>},
    {"Start", B::Fn<&ElapsedTimer::Start>},
    {"Stop", B::Fn<&ElapsedTimer::Stop>},
    {"Advance", B::Fn<&ElapsedTimer::Advance>},
    {"GetAbsoluteTime", B::Fn<&ElapsedTimer::GetAbsoluteTime>},
    {"GetTime", B::Fn<&ElapsedTimer::GetTime>},
    {"GetElapsedTime", B::Fn<&ElapsedTimer::GetElapsedTime>},
    {"IsStopped", B::Fn<&ElapsedTimer::IsStopped>},
    {nullptr, nullptr},
};
// The readings are offered as methods only, so scripts call timer:GetTime() and find no attribute
// for it.
const swig_lua_attribute kNoAttributes[] = {{nullptr, nullptr, nullptr}};
const char* const kNoBaseNames[] = {nullptr};
swig_lua_class* kBases[] = {nullptr};

// With both a constructor and a destructor, a script can make a timer and own it.
swig_lua_class g_elapsedTimerClass = {
    "ElapsedTimer",
    B::Slot<ElapsedTimer>,
    B::Ctor<ElapsedTimer>,
    B::Delete<ElapsedTimer>,
    kMethods,
    kNoAttributes,
    kBases,
    kNoBaseNames,
    &g_pvElapsedTimerSwigType,
};

// No conversions are listed because the class has no script base.
const TypeEntry kEntries[] = {
    B::Entry<ElapsedTimer>("_p_nuvex__ElapsedTimer", "nuvex::ElapsedTimer *", &g_elapsedTimerClass),
};

}  // namespace

// The count comes from the array, which has no terminating row.
const TypeTable kElapsedTimerTypes = {kEntries, std::size(kEntries)};

}  // namespace nuvex::swig
