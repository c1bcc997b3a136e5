// A high-resolution stopwatch over the performance counter: the movie paces
// its frames with one, and scripts can create their own.
#pragma once

#include <cstdint>

namespace nuvex {

class ElapsedTimer {
public:
    ElapsedTimer();

    // Runs the timer; time spent stopped is not counted.
    void Start();
    void Stop();
    // Restarts the running time from now and runs the timer, stopped or not.
    void Reset();
    // Steps a stopped timer forward by a tenth of a second; a running timer
    // follows the clock and is left alone.
    void Advance();
    // Seconds since the previous call (or since start).
    float GetElapsedTime();
    // Seconds run since the start, without the time spent stopped.
    float GetTime() const;
    // The counter's own time in seconds.
    float GetAbsoluteTime() const;
    bool IsStopped() const noexcept { return m_bStopped; }

private:
    int64_t Now() const;
    int64_t CurrentReading() const;
    float ToSeconds(int64_t ticks) const;

    bool m_bStopped = true;
    int64_t m_nFrequency = 0;
    int64_t m_nStop = 0;
    int64_t m_nLast = 0;
    int64_t m_nStart = 0;
};

}  // namespace nuvex
