/*
 * Spawns programs with a copy of this environment that names the device root, optionally with
 * their standard output on a pipe, and waits for their exit status.
 */
#include "platform/testing/DeviceProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/device.h"

extern char** environ;

namespace platform::testing {

std::vector<std::string> DeviceRootEnvironment() {
    std::vector<std::string> environment{"VELTRA_DEVICE_ROOT=" + platform::DeviceRoot()};
    for (char** entry = environ; *entry; ++entry) {
        // Drops an inherited setting, so that the entry put first is the only one. The "=" in the
        // prefix spares longer names that begin alike.
        if (std::string(*entry).rfind("VELTRA_DEVICE_ROOT=", 0) != 0) environment.emplace_back(*entry);
    }
    return environment;
}

pid_t StartOnDeviceRoot(const std::string& program, const std::vector<std::string>& arguments,
                        int* outputFd) {
    std::vector<std::string> environment = DeviceRootEnvironment();
    std::vector<char*> envp;
    // These pointers lead into the strings themselves, so the vector must neither grow nor go
    // before the spawn.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (outputFd) {
        if (pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (outputFd) {
        // Without this the caller's read would never reach the end of the output, even after the
        // program has ended.
        close(pipeFds[1]);
        if (pid == -1) close(pipeFds[0]);
        *outputFd = pid == -1 ? -1 : pipeFds[0];
    }
    return pid;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    // An id of -1 is turned away first because waitpid would take it to mean any child. A process
    // ended by a signal also gives -1.
    if (pid == -1 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace platform::testing
