// What the threads of another process did over a span of time: the times they
// blocked (their wakeups) and their CPU time, read from /proc. Each thread is
// counted from its own first reading to its own last, so a thread that ends
// inside the span takes nothing away from the others, and one that starts
// inside it is counted from its start.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "VirtualScreen.h"

namespace bench {

class ThreadActivity {
public:
    struct Totals {
        long wakeups = 0;
        double cpuSeconds = 0;
        int ended = 0;  // threads seen in the span and gone at its last reading
    };

    explicit ThreadActivity(pid_t process) : m_process(process) {}

    // Reads every thread of the process now. The first reading opens the
    // span; read often enough that a thread ending between two readings
    // leaves little uncounted.
    void Read() {
        const bool first = m_readings == 0;
        ++m_readings;
        std::error_code error;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(m_process) + "/task", error)) {
            Reading reading;
            unsigned long long started = 0;
            if (!ReadTask(task.path().string(), reading, started)) continue;  // gone meanwhile
            const Key key{task.path().filename().string(), started};
            auto [it, added] = m_threads.try_emplace(key);
            Span& span = it->second;
            // A thread that was there when the span opened is counted from
            // then; one that started later, from its start, when its counts
            // were nought.
            if (added && first) span.first = reading;
            span.last = reading;
            span.lastSeen = m_readings;
        }
    }

    // From the first reading to the last.
    Totals Total() const {
        Totals totals;
        for (const auto& [key, span] : m_threads) {
            totals.wakeups += span.last.blocks - span.first.blocks;
            totals.cpuSeconds += span.last.cpuSeconds - span.first.cpuSeconds;
            if (span.lastSeen != m_readings) ++totals.ended;
        }
        return totals;
    }

private:
    struct Reading {
        long blocks = 0;
        double cpuSeconds = 0;
    };
    struct Span {
        Reading first;
        Reading last;
        long lastSeen = 0;  // the number of the last reading that saw it
    };
    // A thread's id with its start time, which tells apart a thread that
    // takes the id of one that ended.
    using Key = std::pair<std::string, unsigned long long>;

    static bool ReadTask(const std::string& task, Reading& reading, unsigned long long& started) {
        const std::string status = ReadFileText(task + "/status");
        const std::vector<std::string> stat = StatFields(task + "/stat");
        const size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at == std::string::npos || stat.size() < 20) return false;
        reading.blocks = std::stol(status.substr(at + 25));
        const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        reading.cpuSeconds = static_cast<double>(std::stol(stat[11]) + std::stol(stat[12])) * tick;
        started = std::stoull(stat[19]);
        return true;
    }

    pid_t m_process;
    long m_readings = 0;
    std::map<Key, Span> m_threads;
};

}  // namespace bench
