#include "platform/testing/RegistryPeer.h"

#include <spawn.h>
#include <sys/wait.h>

#include "platform/device.h"

extern char** environ;

namespace platform::testing {

int RunRegistryPeer(const std::vector<std::string>& arguments) {
    std::vector<std::string> environment{"VELTRA_DEVICE_ROOT=" + platform::DeviceRoot()};
    for (char** entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind("VELTRA_DEVICE_ROOT=", 0) != 0) environment.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{BROKER_PEER_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace platform::testing
