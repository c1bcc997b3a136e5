// The clean-up job of a list generator: passes that end virtualised items run
// as jobs of the host's dispatcher, one at a time, under one identifier the
// generator reserves, so that a single Cancel drops its queued pass. A pass
// that finds the list moved too recently does not come straight back: it asks
// for the next pass when the quiet time will have passed, through a thread
// timer, so that the dispatcher is idle in between. Cancelling, and the job's
// destruction, drop a queued pass and a waiting timer alike. UI thread only.
#pragma once

#include <functional>

#include "corvane/ThreadDispatcher.h"
#include "platform/types.h"

namespace nuvex {

class IdleCleanupJob {
public:
    explicit IdleCleanupJob(std::function<void()> pass);
    ~IdleCleanupJob();
    IdleCleanupJob(const IdleCleanupJob&) = delete;
    IdleCleanupJob& operator=(const IdleCleanupJob&) = delete;

    // Takes a job identifier from the dispatcher (null: no dispatcher).
    void Reserve(CThreadDispatcher* dispatcher);
    // Forgets the dispatcher after cancelling whatever is queued.
    void Release();
    JobId GetId() const { return m_id; }

    // A pass is queued or waiting for its timer.
    bool IsPending() const { return m_pending; }
    // A pass is waiting for its timer.
    bool IsWaiting() const { return m_timer != 0; }
    // Queues the next pass now, also in place of one waiting for its timer;
    // nothing when one is queued.
    void Post();
    // Queues the next pass once the delay has passed.
    void PostAfter(DWORD milliseconds);
    // Drops the queued pass or the waiting timer.
    void Cancel();

private:
    friend struct IdleCleanupTimers;
    void Run();
    void KillWaitTimer();

    std::function<void()> m_pass;
    CThreadDispatcher* m_dispatcher = nullptr;
    JobId m_id = static_cast<JobId>(-1);
    bool m_pending = false;
    uintptr_t m_timer = 0;
};

}  // namespace nuvex
