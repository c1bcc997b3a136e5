/*
 * Forks an Xvfb that picks a free display and writes its number into a pipe, which the parent
 * reads up to the newline.
 */
#include "veltra/testing/VirtualScreen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace Veltra::testing {

VirtualScreen StartVirtualScreen(const char* geometry) {
    int numbers[2];
    if (pipe2(numbers, O_CLOEXEC) != 0) return {};
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died before prctl took effect would send no signal; a changed parent id
        // reveals that.
        if (getppid() != parent) _exit(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // The write end is the only descriptor the server keeps of these.
        const int writeEnd = dup(numbers[1]);
        const std::string fd = std::to_string(writeEnd);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end still open here, a server that exits early would not show as end of file, and
    // poll would wait its full 10 s.
    close(numbers[1]);
    std::string number;
    if (pid > 0) {
        pollfd wait{numbers[0], POLLIN, 0};
        char c = 0;
        while (poll(&wait, 1, 10000) == 1 && read(numbers[0], &c, 1) == 1 && c != '\n') number += c;
    }
    close(numbers[0]);
    if (number.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return {};
    }
    return VirtualScreen{pid, ":" + number};
}

}  // namespace Veltra::testing
