// Timers: due timers are turned into WM_TIMER when the owning thread reads its
// queue (see queue.cpp), so a timer never has more than one tick waiting.

#include <algorithm>
#include <atomic>

#include "window_internal.h"

namespace platform::window {

namespace {

// Thread timer identifiers are unique in the process.
std::atomic<UINT_PTR> g_nextThreadTimer{1};

// The queue that holds the timers of `hwnd` (the caller's own for a null
// window); null with the last error set when the caller may not use it.
std::shared_ptr<ThreadQueue> TimerQueue(HWND hwnd) {
    if (!hwnd) return CurrentQueue();
    std::shared_ptr<WindowEntry> entry = FindEntry(hwnd);
    if (!entry) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (entry->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return entry->queue;
}

}  // namespace

void KillWindowTimers(const std::shared_ptr<ThreadQueue>& queue, HWND hwnd) {
    std::lock_guard<std::mutex> lock(queue->lock);
    auto& timers = queue->timers;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(), [hwnd](const TimerEntry& t) { return t.hwnd == hwnd; }),
        timers.end());
}

}  // namespace platform::window

using namespace platform::window;

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> queue = TimerQueue(hwnd);
    if (!queue) return 0;
    elapse = std::max(elapse, USER_TIMER_MINIMUM);
    // A window timer needs an identifier the caller can kill it by and that
    // WM_TIMER carries; 0 is none, so it becomes 1.
    if (hwnd && id == 0) id = 1;
    std::lock_guard<std::mutex> lock(queue->lock);
    // Setting an existing timer again restarts it with the new period.
    if (hwnd || id) {
        for (TimerEntry& timer : queue->timers) {
            if (timer.hwnd != hwnd || timer.id != id) continue;
            timer.elapse = elapse;
            timer.proc = proc;
            timer.last = Now();
            queue->wake.notify_all();
            return id;
        }
    }
    if (!hwnd) id = g_nextThreadTimer.fetch_add(1);
    queue->timers.push_back({hwnd, id, elapse, proc, Now()});
    queue->wake.notify_all();
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> queue = TimerQueue(hwnd);
    if (!queue) return FALSE;
    std::lock_guard<std::mutex> lock(queue->lock);
    auto& timers = queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const TimerEntry& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}
