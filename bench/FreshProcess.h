// Work timed first in a process: the benchmark program runs itself again as
// a fresh process over the same device root, which does one named piece of
// work and answers its figures (milliseconds, say) on its output.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using FreshWork = std::function<std::vector<double>()>;

inline std::map<std::string, FreshWork>& FreshWorks() {
    static std::map<std::string, FreshWork> works;
    return works;
}

constexpr char kFreshFlag[] = "--fresh=";

// In main before anything else: when the program was started for a piece
// of work, does it, writes its figures and answers the exit status; -1
// otherwise.
inline int RunFreshIfAsked(int argc, char** argv) {
    if (argc < 2 || std::strncmp(argv[1], kFreshFlag, sizeof(kFreshFlag) - 1) != 0) return -1;
    auto it = FreshWorks().find(argv[1] + sizeof(kFreshFlag) - 1);
    if (it == FreshWorks().end()) return 2;
    for (double figure : it->second()) std::printf("%.6f ", figure);
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

// Runs the named work in a fresh process of this program over the device
// root; its figures, or none when it failed.
inline std::vector<double> RunFresh(const std::string& name, const std::string& root) {
    int out[2];
    if (pipe(out) != 0) return {};
    const std::string flag = std::string(kFreshFlag).append(name);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(flag.c_str()), nullptr};
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at)
        if (std::strncmp(*at, "VELTRA_DEVICE_ROOT=", 19) != 0) variables.emplace_back(*at);
    variables.push_back("VELTRA_DEVICE_ROOT=" + root);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; spawned == 0 && (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    std::vector<double> figures;
    std::istringstream words(text);
    for (double figure; words >> figure;) figures.push_back(figure);
    return figures;
}

}  // namespace bench
