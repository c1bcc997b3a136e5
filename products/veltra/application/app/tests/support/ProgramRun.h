// Test support for tests that run the program `Veltra` itself (the target
// defines VELTRA_PROGRAM as its path, VELTRA_SAMPLE_DIR as the sample's
// sources, VELTRA_SAMPLE_FONT as the font its texts draw with and
// VELTRA_CITIES_CATALOGUE as the build's cities catalogue): the sample laid
// out in the test's own device root, a start with the output in a file, and
// waits for what the run writes and for its end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/device.h"

extern char** environ;

namespace Veltra::testing {

// The sample, its font and the cities catalogue under "\Windows" of the
// test's own device root (the test main gives every test program a fresh one,
// and the program started inherits it), as the build lays them out in its
// own: never that one, where another test may run the program and leave its
// socket. Answers the root's folder, empty when they could not be laid out.
inline std::filesystem::path LayOutSampleRoot() {
    const auto copyFile = [](const char* host, std::u16string_view device) {
        std::ifstream file(host, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return file && platform::WriteDeviceFile(device, bytes.str());
    };
    if (!platform::CopyHostFolderToDevice(VELTRA_SAMPLE_DIR, u"\\Windows", ".py")) return {};
    if (std::filesystem::exists(VELTRA_SAMPLE_FONT) &&
        !copyFile(VELTRA_SAMPLE_FONT, u"\\Windows\\DejaVuSans.ttf"))
        return {};
    if (!copyFile(VELTRA_CITIES_CATALOGUE, u"\\Windows\\ntq\\databases\\cities.db")) return {};
    return platform::DeviceRoot();
}

// The program with one argument (none when null), its standard output in out
// and its standard error in errors (the same file when they are the same
// path); -1 when it could not start.
inline pid_t Start(const std::filesystem::path& out, const std::filesystem::path& errors,
                   const char* argument) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errors == out)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char program[] = VELTRA_PROGRAM;
    std::string word = argument ? argument : "";
    char* argv[] = {program, argument ? word.data() : nullptr, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The same with its output and errors both in log.
inline pid_t Start(const std::filesystem::path& log, const char* argument) {
    return Start(log, log, argument);
}

inline std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bound of a wait for the program, there only to end a test whose program
// hangs: the sanitizer-built shell on a machine loaded to five times its cores
// takes a minute to start and show its first page. A test stops at the first
// wait that fails (its programs are ended then), so that its waits stay
// within the test's own time-out.
constexpr std::chrono::seconds kProgramBound{180};

// Asks done every 100 ms until it answers true or the time is up.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

inline bool WaitForText(const std::filesystem::path& file, const std::string& text,
                        std::chrono::seconds limit) {
    return WaitFor([&] { return Read(file).find(text) != std::string::npos; }, limit);
}

// A started program, ended and reaped when the test leaves by any path, a
// failed assertion included, so that none outlives its test.
class RunningProgram {
public:
    explicit RunningProgram(pid_t pid) : m_pid(pid) {}
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    ~RunningProgram() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_pid > 0; }
    // The exit code, or 128 and the signal that ended it; -1 when it did not
    // end in time (it is ended when the test leaves).
    int WaitForEnd(std::chrono::seconds limit) {
        int status = 0;
        if (m_pid <= 0 || !WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit))
            return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid;
};

}  // namespace Veltra::testing
