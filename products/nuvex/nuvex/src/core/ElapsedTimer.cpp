#include "nuvex/ElapsedTimer.h"

#include "platform/clock.h"

namespace nuvex {

ElapsedTimer::ElapsedTimer() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    m_nFrequency = frequency.QuadPart;
}

int64_t ElapsedTimer::Now() const {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

int64_t ElapsedTimer::CurrentReading() const {
    return m_bStopped ? m_nStop : Now();
}

float ElapsedTimer::ToSeconds(int64_t ticks) const {
    if (m_nFrequency == 0) return 0.0f;
    return static_cast<float>(static_cast<double>(ticks) / static_cast<double>(m_nFrequency));
}

void ElapsedTimer::Start() {
    const int64_t now = Now();
    if (m_bStopped) m_nStart += now - m_nStop;
    m_nStop = 0;
    m_bStopped = false;
    m_nLast = now;
}

void ElapsedTimer::Stop() {
    if (m_bStopped) return;
    m_nStop = Now();
    m_nLast = m_nStop;
    m_bStopped = true;
}

// Now, also for a stopped timer: its stop reading would carry the time the
// timer stood (or, for a new one, the counter's whole time) into the run.
void ElapsedTimer::Reset() {
    const int64_t now = Now();
    m_nStart = now;
    m_nLast = now;
    m_nStop = 0;
    m_bStopped = false;
}

void ElapsedTimer::Advance() {
    // On a running timer the stop point is not the reading: moving it would
    // make the next Start jump backwards, so only a stopped timer steps.
    if (!m_bStopped) return;
    m_nStop += m_nFrequency / 10;
}

float ElapsedTimer::GetElapsedTime() {
    const int64_t reading = CurrentReading();
    const float seconds = ToSeconds(reading - m_nLast);
    m_nLast = reading;
    return seconds;
}

float ElapsedTimer::GetTime() const {
    return ToSeconds(CurrentReading() - m_nStart);
}

float ElapsedTimer::GetAbsoluteTime() const {
    return ToSeconds(CurrentReading());
}

}  // namespace nuvex
