// Script class timer: a UI-thread timer whose event hands (the timer, its
// context) to the handlers at every tick. Intervals are 16.16 seconds and
// pass unshifted.
#include "CoreModule.h"
#include "corvane/ScriptLifeline.h"
#include "corvane/timer.h"

namespace Veltra::swig {

namespace {

using corvane::LuaObjectRef;
using corvane::timer;

// The timers scripts make carry a lifeline, so that a handle a script kept
// from a handler call never outlives its timer; timers of native code have
// none and are only lent to handlers while they run.
class ScriptTimer final : public timer, public corvane::ScriptTracked {
public:
    using timer::timer;
    ~ScriptTimer() override { EndScriptLifeline(); }
};

corvane::ScriptLifeline* TimerLifeline(void* object) {
    auto* scripted = dynamic_cast<ScriptTimer*>(static_cast<timer*>(object));
    return scripted ? scripted->GetScriptLifeline() : nullptr;
}

nuvex::swig::Owned<timer> NewTimer(corvane::fixed interval) {
    return {new ScriptTimer(interval.Raw())};
}

nuvex::swig::Owned<timer> NewTimerWithContext(corvane::fixed interval, LuaObjectRef context) {
    return {new ScriptTimer(interval.Raw(), context)};
}

corvane::fixed GetInterval(timer& t) {
    return corvane::fixed::FromRaw(t.GetInterval());
}

void SetInterval(timer& t, corvane::fixed interval) {
    t.SetInterval(interval.Raw());
}

// The timer's event, as a part of the timer's handle.
int GetOnElapsed(lua_State* L) {
    return nuvex::swig::Guarded(L, [L](int& failed) {
        timer* self = nuvex::swig::detail::ReadSelf<CoreModule, timer>(L, failed);
        if (failed) return 0;
        SWIG_Lua_NewDepPointerObj(L, static_cast<corvane::detail::ILuaEvent*>(self),
                                  B::TypeOf<corvane::detail::ILuaEvent>());
        return 1;
    });
}

const swig_lua_method kMethods[] = {
    {"Start", B::Fn<&timer::Start>},
    {"Stop", B::Fn<&timer::Stop>},
    {"GetInterval", B::Fn<&GetInterval>},
    {"SetInterval", B::Fn<&SetInterval>},
    {"GetContext", B::Fn<&timer::GetContext>},
    {"SetContext", B::Fn<&timer::SetContext>},
    {nullptr, nullptr},
};
const swig_lua_attribute kAttributes[] = {
    {"interval", B::Fn<&GetInterval>, B::Fn<&SetInterval>},
    {"context", B::Fn<&timer::GetContext>, B::Fn<&timer::SetContext>},
    {"OnElapsed", GetOnElapsed, SWIG_Lua_set_immutable},
    {nullptr, nullptr, nullptr},
};
swig_lua_class* g_bases[] = {nullptr};

swig_lua_class g_timerClass = {
    "timer",
    B::Slot<timer>,
    B::Overload<"new_timer", B::Case<&NewTimer>, B::Case<&NewTimerWithContext>>,
    B::Delete<timer>,
    kMethods,
    kAttributes,
    g_bases,
    kNoBaseNames,
    &timer::s_pvSwigType,
};

TypeEntry TimerEntry() {
    TypeEntry entry = B::Entry<timer>("_p_corvane__timer", "corvane::timer *", &g_timerClass);
    entry.lifeline = &TimerLifeline;
    return entry;
}

const TypeEntry kEntries[] = {TimerEntry()};

}  // namespace

const TypeTable kTimerTypes = {kEntries, std::size(kEntries)};

}  // namespace Veltra::swig
