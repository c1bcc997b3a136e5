/*
 * Turns system timer callbacks into events fired from the main dispatcher. Start files a fresh run
 * number under the system identifier, the callback follows it to the timer, and Tick posts a job
 * that carries only the number. The job looks the number up again before it fires, so once Stop
 * has erased the entries a late callback or job finds nothing.
 */
#include "corvane/timer.h"

#include <stdexcept>
#include <unordered_map>

namespace corvane {

namespace {

constexpr JobId kNoJob = 0xFFFFFFFFu;

// Both tables are used on the UI thread only, as the timers are.
struct TimerRegistry {
    std::unordered_map<UINT_PTR, uint64_t> runBySystemId;
    std::unordered_map<uint64_t, timer*> timerByRun;
    uint64_t lastRun = 0;
};

TimerRegistry& Registry() {
    static TimerRegistry registry;
    return registry;
}

timer* FindRun(uint64_t run) {
    auto& byRun = Registry().timerByRun;
    const auto it = byRun.find(run);
    return it == byRun.end() ? nullptr : it->second;
}

}  // namespace

void* timer::s_pvSwigType = nullptr;

void LuaEventArg<timer*>::Push(const LuaStateData& d, timer* value) {
    SwigScriptObject{timer::s_pvSwigType, value, 0}.Push(d.L);
}

timer::timer(int interval) : timer(interval, LuaObjectRef()) {}

timer::timer(int interval, LuaObjectRef context)
    : m_timerId(0),
      m_pendingJob(kNoJob),
      m_interval(interval),
      m_context(context),
      m_run(0),
      m_pendingDispatcher(nullptr) {
    Start();
}

timer::~timer() {
    // The registry holds plain pointers, so the entry must go before the object does.
    Stop();
}

UINT timer::IntervalToMilliseconds(int interval) {
    // An interval of 32768 is half a second and gives 500.
    const float milliseconds = (static_cast<float>(interval) * (1.0f / 65536.0f)) * 1000.0f;
    return milliseconds > 0 ? static_cast<UINT>(milliseconds) : 0;
}

void timer::Start() {
    if (m_timerId) return;
    const UINT_PTR id = SetTimer(nullptr, 0, IntervalToMilliseconds(m_interval), TimerProc);
    if (!id) throw std::runtime_error("SetTimer returned an error.");
    TimerRegistry& registry = Registry();
    m_timerId = id;
    // Counting starts at 1, so the 0 of a timer that has not started names no run.
    m_run = ++registry.lastRun;
    registry.runBySystemId[id] = m_run;
    registry.timerByRun[m_run] = this;
}

void timer::Stop() {
    if (!m_timerId) return;
    KillTimer(nullptr, m_timerId);
    TimerRegistry& registry = Registry();
    registry.runBySystemId.erase(m_timerId);
    registry.timerByRun.erase(m_run);
    // Cleared last, because the steps above still need the identifier.
    m_timerId = 0;
}

void timer::SetInterval(int interval) {
    // Stored first because Start reads it; if the restart throws, the timer stays stopped with the
    // new interval.
    m_interval = interval;
    if (m_timerId) {
        Stop();
        Start();
    }
}

void timer::TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    auto& bySystemId = Registry().runBySystemId;
    const auto it = bySystemId.find(id);
    if (it == bySystemId.end()) return;
    if (timer* t = FindRun(it->second)) t->Tick();
}

void timer::Tick() {
    CThreadDispatcher* dispatcher = CThreadDispatcher::FindMain();
    // Without a main dispatcher the tick is dropped.
    if (!dispatcher) return;
    // Job identifiers belong to a dispatcher: cancel only where it was posted.
    if (m_pendingJob != kNoJob && m_pendingDispatcher == dispatcher) dispatcher->Cancel(m_pendingJob);
    // The job captures the number, not this, because the timer may be gone when the job runs.
    const uint64_t run = m_run;
    m_pendingJob = dispatcher->Post([run] { RunTick(run); });
    m_pendingDispatcher = dispatcher;
}

void timer::RunTick(uint64_t run) {
    timer* t = FindRun(run);
    if (!t) return;
    // This job is no longer waiting, so it is forgotten before the handler runs, and a later Tick
    // will not try to cancel it.
    t->m_pendingJob = kNoJob;
    t->m_pendingDispatcher = nullptr;
    // A handler may destroy the timer: nothing here touches it after Fire.
    t->Fire(t, t->m_context);
}

}  // namespace corvane
