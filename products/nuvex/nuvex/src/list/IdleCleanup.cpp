/*
 * Runs a cleanup pass later on a dispatcher, at once through Post or after a delay through
 * PostAfter, with at most one run outstanding per job. A delayed job waits in a map under its
 * timer identifier until OnTimer takes it out and posts Run. m_pending covers both the timer wait
 * and the queued run, while m_timer is non-zero during the timer wait alone. Reserve has to come
 * first, since both ways of posting do nothing without a dispatcher.
 */
#include "nuvex/IdleCleanup.h"

#include <unordered_map>

#include "platform/window.h"

namespace nuvex {

// The jobs whose timers are waiting, by timer identifier: a thread timer
// carries no context of its own.
struct IdleCleanupTimers {
    static std::unordered_map<UINT_PTR, IdleCleanupJob*>& Waiting() {
        static std::unordered_map<UINT_PTR, IdleCleanupJob*> waiting;
        return waiting;
    }

    static void OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        auto& waiting = Waiting();
        const auto it = waiting.find(id);
        if (it == waiting.end()) return;
        IdleCleanupJob* job = it->second;
        waiting.erase(it);
        // m_pending stays true here because the run is now queued, so a Post before it runs adds
        // no second one.
        job->m_timer = 0;
        if (job->m_dispatcher) job->m_dispatcher->Post(job->m_id, [job] { job->Run(); });
    }
};

IdleCleanupJob::IdleCleanupJob(std::function<void()> pass) : m_pass(std::move(pass)) {}

IdleCleanupJob::~IdleCleanupJob() {
    Cancel();
}

void IdleCleanupJob::Reserve(CThreadDispatcher* dispatcher) {
    Release();
    m_dispatcher = dispatcher;
    if (dispatcher) m_id = dispatcher->ReserveJobId();
}

void IdleCleanupJob::Release() {
    Cancel();
    m_dispatcher = nullptr;
}

void IdleCleanupJob::Post() {
    if (!m_dispatcher) return;
    // A job still waiting for its timer is brought forward, whereas one that is already queued is
    // left as it is.
    if (m_timer) {
        KillWaitTimer();
    } else if (m_pending) {
        return;
    }
    m_pending = true;
    m_dispatcher->Post(m_id, [this] { Run(); });
}

void IdleCleanupJob::PostAfter(DWORD milliseconds) {
    if (m_pending || !m_dispatcher) return;
    const UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, &IdleCleanupTimers::OnTimer);
    if (!timer) {
        Post();
        return;
    }
    m_pending = true;
    m_timer = timer;
    IdleCleanupTimers::Waiting()[timer] = this;
}

void IdleCleanupJob::Cancel() {
    KillWaitTimer();
    if (m_pending && m_dispatcher) m_dispatcher->Cancel(m_id);
    m_pending = false;
}

void IdleCleanupJob::KillWaitTimer() {
    if (!m_timer) return;
    KillTimer(nullptr, m_timer);
    IdleCleanupTimers::Waiting().erase(m_timer);
    m_timer = 0;
}

void IdleCleanupJob::Run() {
    // Cleared before the pass, so that the pass itself can post the job again.
    m_pending = false;
    m_pass();
}

}  // namespace nuvex
