/*
 * Keeps a persistent schedule of program starts and launches the programs whose local time has
 * come. A local Schedule object loads the entries from a system file, the callers edit its entry
 * list in place, and nothing reaches the file until Save. CeRunAppAtTime and RunDueApps change the
 * schedule this way, while ScheduledRuns works on a sorted copy. Times are held as 64-bit file
 * time counts, so that comparing them is plain integer comparison.
 */
#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/case_fold.h"
#include "platform/device.h"
#include "platform/notify.h"
#include "platform/process.h"
#include "platform/system_file.h"
#include "platform/utf.h"

namespace {

constexpr char kScheduleFile[] = "run-at-time";

struct Entry {
    std::u16string program;
    int64_t units;  // local file time
};

// The high half is widened before the shift, so its bits are not lost: high 1 and low 5 give
// 4294967301.
int64_t Units(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FILETIME FileTime(int64_t units) {
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(units)),
                    static_cast<DWORD>(static_cast<uint64_t>(units) >> 32)};
}

// The schedule, read and rewritten under the file's lock.
class Schedule {
public:
    Schedule() {
        const std::string text = m_file.Read();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const size_t tab = line.find('\t');
            // Text before the first tab is the program, the number after it the time; a line
            // without a tab is skipped.
            if (tab != std::string::npos)
                m_entries.push_back({platform::Utf8ToUtf16(line.substr(0, tab)),
                                     std::strtoll(line.c_str() + tab + 1, nullptr, 10)});
            start = end + 1;
        }
    }

    bool Open() const { return m_file.IsOpen(); }
    std::vector<Entry>& Entries() { return m_entries; }

    bool Save() {
        std::string text;
        for (const Entry& entry : m_entries)
            text += platform::Utf16ToUtf8(entry.program) + "\t" + std::to_string(entry.units) + "\n";
        return m_file.Write(text);
    }

private:
    platform::LockedSystemFile m_file{kScheduleFile};
    std::vector<Entry> m_entries;
};

int64_t LocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME units{};
    SystemTimeToFileTime(&now, &units);
    return Units(units);
}

}  // namespace

BOOL CeRunAppAtTime(LPCWSTR appName, const SYSTEMTIME* localTime) {
    FILETIME when{};
    // A tab or line end in the name would break the one-line, tab-separated form of an entry, so
    // such names are refused too.
    if (!appName || !*appName ||
        std::u16string_view(appName).find_first_of(u"\t\r\n") != std::u16string_view::npos ||
        (localTime && !SystemTimeToFileTime(localTime, &when))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Schedule schedule;
    if (!schedule.Open()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto& entries = schedule.Entries();
    const std::u16string program(appName);
    // Erasing first makes the later push a replacement and keeps one entry per program; with a
    // null time the erasing is the whole job.
    std::erase_if(entries, [&](const Entry& entry) { return platform::FoldedEqual(entry.program, program); });
    if (localTime) entries.push_back({program, Units(when)});
    if (!schedule.Save()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

std::vector<ScheduledRun> ScheduledRuns() {
    Schedule schedule;
    std::vector<Entry> entries = schedule.Entries();
    // Entries with equal times keep their order in the file.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.units < b.units; });
    std::vector<ScheduledRun> runs;
    for (const Entry& entry : entries) {
        ScheduledRun run{entry.program, {}};
        const FILETIME time = FileTime(entry.units);
        FileTimeToSystemTime(&time, &run.time);
        runs.push_back(run);
    }
    return runs;
}

std::vector<HANDLE> RunDueApps() {
    std::vector<Entry> due;
    {
        Schedule schedule;
        if (!schedule.Open()) return {};
        // Read once, so that the copying and the erasing below use the same limit and no entry is
        // erased without being in due.
        const int64_t now = LocalNow();
        auto& entries = schedule.Entries();
        for (const Entry& entry : entries)
            if (entry.units <= now) due.push_back(entry);
        std::erase_if(entries, [&](const Entry& entry) { return entry.units <= now; });
        if (!due.empty()) schedule.Save();
    }
    // Started outside the lock: a started program may schedule itself again.
    std::vector<HANDLE> started;
    for (const Entry& entry : due) {
        PROCESS_INFORMATION info{};
        if (CreateProcess(entry.program.c_str(), APP_RUN_AT_TIME, nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, nullptr, &info)) {
            // Only the process handle goes to the caller, so the thread handle is closed here.
            CloseHandle(info.hThread);
            started.push_back(info.hProcess);
        }
    }
    return started;
}

}  // namespace platform
