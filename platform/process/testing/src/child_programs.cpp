/*
 * Walks the record of starts, lets a filter pick process numbers, and opens, terminates and waits
 * for each in turn. The child variant filters by the parent number under /proc.
 */
#include "platform/testing/child_programs.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace platform::testing {

namespace {

// The parent of a process, from /proc/<id>/stat; 0 when it has gone.
pid_t ParentOf(DWORD processId) {
    std::ifstream stat("/proc/" + std::to_string(processId) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or parentheses, so the fields are taken after
    // the last one: "12 (a) b) S 7" leaves "S 7" and gives 7.
    const size_t end = line.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(line.substr(end + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

}  // namespace

void EndStartedPrograms(bool (*whose)(DWORD processId), DWORD waitMs) {
    for (const auto& start : ProcessStarts()) {
        if (!whose(start.processId)) continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, start.processId)) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, waitMs);
            CloseHandle(process);
        }
    }
}

void EndChildPrograms(DWORD waitMs) {
    EndStartedPrograms([](DWORD processId) { return ParentOf(processId) == getpid(); }, waitMs);
}

}  // namespace platform::testing
