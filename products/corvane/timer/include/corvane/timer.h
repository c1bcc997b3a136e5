// A periodic timer for scripts and services, over the UI thread's windowless
// thread timer: every system tick becomes one job on the main dispatcher,
// which fires the timer's event with the timer and its context. Ticks that
// arrive while the UI thread is busy collapse into one firing. UI thread only.
#pragma once

#include <cstdint>

#include "corvane/LuaObjectRef.h"
#include "corvane/ThreadDispatcher.h"
#include "corvane/event.h"
#include "platform/window.h"

namespace corvane {

class timer;

// Handlers receive the timer as a script object that Lua does not own.
template <>
struct LuaEventArg<timer*> {
    static void Push(const LuaStateData& d, timer* value);
};

class timer : public event<void(timer*, LuaObjectRef)> {
public:
    // The script type record of the class, filled by the binding module that
    // registers it; null before.
    static void* s_pvSwigType;

    // Both start the timer; a failure to start propagates.
    explicit timer(int interval);
    timer(int interval, LuaObjectRef context);
    ~timer() override;

    // Nothing when running. Throws std::exception ("SetTimer returned an
    // error.") when the system refuses the timer; it then stays stopped.
    void Start();
    // Nothing when stopped. A tick job still waiting fires nothing.
    void Stop();
    bool IsRunning() const { return m_timerId != 0; }

    // 16.16 seconds (65536 is one second).
    int GetInterval() const { return m_interval; }
    // Restarts a running timer with the new period.
    void SetInterval(int interval);

    LuaObjectRef GetContext() const { return m_context; }
    void SetContext(LuaObjectRef context) { m_context = context; }

    // The system timer's period for an interval: (interval x 2^-16) x 1000 in
    // single precision, fraction dropped; negative intervals give 0.
    static UINT IntervalToMilliseconds(int interval);

private:
    static void TimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
    static void RunTick(uint64_t run);
    void Tick();

    UINT_PTR m_timerId;  // the system timer; 0 while stopped
    JobId m_pendingJob;  // the waiting tick job; all bits set when none
    int m_interval;
    LuaObjectRef m_context;
    // Names this timer's current run: taken afresh by every Start and never
    // reused, so that a tick job of an earlier run, of a stopped or destroyed
    // timer, or of a reused system identifier finds nothing to fire.
    uint64_t m_run;
    CThreadDispatcher* m_pendingDispatcher;
};

}  // namespace corvane
