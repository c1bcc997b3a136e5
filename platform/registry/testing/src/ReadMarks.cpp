#include "platform/testing/ReadMarks.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace platform::testing {

namespace {

// SQLite's locks of a write-ahead index lie on the bytes from 120 of its
// -shm file: the write lock, the checkpoint lock, the recovery lock, then
// the five read marks.
constexpr long kFirstReadMark = 120 + 3;
constexpr long kLastReadMark = 120 + 7;
// Stops tried before giving up on a reader that is never seen in a read.
constexpr int kMostStops = 100000;

}  // namespace

bool HoldsReadMark(pid_t pid, const std::string& path) {
    struct stat st {};
    if (stat((path + "-shm").c_str(), &st) != 0) return false;
    // Each line: number, class (POSIX), ADVISORY, READ or WRITE, the process,
    // major:minor:inode of the file, then the first and the last byte.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, type, file, first, last;
        long holder = 0;
        if (!(words >> number >> kind >> advisory >> type >> holder >> file >> first >> last)) continue;
        if (kind != "POSIX" || holder != pid) continue;
        const size_t colon = file.rfind(':');
        if (colon == std::string::npos || std::stoull(file.substr(colon + 1)) != st.st_ino) continue;
        const long from = std::stol(first);
        const long to = last == "EOF" ? LONG_MAX : std::stol(last);
        if (from <= kLastReadMark && to >= kFirstReadMark) return true;
    }
    return false;
}

bool StopInsideARead(pid_t pid, const std::string& path) {
    std::minstd_rand random(static_cast<unsigned>(pid));
    for (int i = 0; i < kMostStops; ++i) {
        int status = 0;
        if (kill(pid, SIGSTOP) != 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
            return false;
        if (HoldsReadMark(pid, path)) return true;
        kill(pid, SIGCONT);
        // Stopped at another moment of its loop next time.
        usleep(static_cast<useconds_t>(random() % 200));
    }
    return false;
}

}  // namespace platform::testing
