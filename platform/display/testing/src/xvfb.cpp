/*
 * Lets a display test run without a display by starting the test's own executable again under
 * xvfb-run, filtered to the current test. The parent waits for that child and judges it by its
 * exit status and its JSON results, both result and log going through temporary files that are
 * removed on return. In the child xvfb-run has set DISPLAY, so the same call answers Here and the
 * test body goes on; this is what stops the recursion.
 */
#include "platform/testing/xvfb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace platform::testing {

namespace {

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string OwnExecutable() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating null, so the string is built from the returned length. An
    // error gives an empty string, which the caller turns into Unavailable.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : std::string();
}

// A file for the child's results, removed when the run is over.
class ResultFile {
public:
    ResultFile() {
        const char* folder = std::getenv("VELTRA_TEST_TMP");
        std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/xvfb-child-XXXXXX";
        // mkstemp creates the file and writes its unique name over the X's in place, so the
        // pattern is the path afterwards. On failure m_path stays empty, which the caller checks.
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            m_path = pattern;
        }
    }
    ~ResultFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Read() const {
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

// The child's output, to be shown in this process's failure. The test runner
// reads a skip marker anywhere in a test's output as the test's own result,
// so the child's markers are written in lower case.
std::string ChildLog(std::string log) {
    const std::string marker = "[  SKIPPED ]";
    // The replacement differs in case, so searching again from the same position cannot match it
    // and the loop ends.
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at)) {
        log.replace(at, marker.size(), "[  skipped ]");
    }
    return "\nunder xvfb-run:\n" + log;
}

// The child runs on the screen the test asked for, so it must run the test
// through: a skip there (no such screen, a missing configuration) is a fault.
void ExpectCompletedInChild(bool exitedWithSuccess, int status, const std::string& results,
                            const std::string& log, const char* screen) {
    // The exit status alone is not enough: googletest also exits with 0 when the test skips or the
    // filter matches nothing, so the JSON results tell these cases apart.
    if (!exitedWithSuccess) {
        ADD_FAILURE() << "the test failed under xvfb-run (status " << status << ")" << ChildLog(log);
    } else if (results.find("\"result\": \"SKIPPED\"") != std::string::npos) {
        ADD_FAILURE() << "the test skipped under xvfb-run on the screen it chose (" << screen << ")"
                      << ChildLog(log);
    } else if (results.find("\"result\": \"COMPLETED\"") == std::string::npos) {
        ADD_FAILURE() << "the test did not run under xvfb-run" << ChildLog(log);
    }
}

}  // namespace

X11Run RunUnderX11(const char* screen) {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return X11Run::Here;
    const std::string self = OwnExecutable();
    if (self.empty() || !OnPath("xvfb-run") || !OnPath("Xvfb")) return X11Run::Unavailable;

    // Null outside a running test, so this must be called from a test's body.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Stays one argument after "-s": "640x480x16" becomes "-screen 0 640x480x16", which xvfb-run
    // hands on to the server.
    const std::string serverArgs = std::string("-screen 0 ") + screen;
    const ResultFile results;
    const ResultFile log;
    if (results.Path().empty() || log.Path().empty()) {
        ADD_FAILURE() << "no file for the results of the run under xvfb-run";
        return X11Run::Done;
    }
    std::vector<std::string> args{
        "xvfb-run", "-a", "-s", serverArgs, self, filter, "--gtest_output=json:" + results.Path()};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // No O_CREAT is needed because ResultFile has already created the file. The actions run in
    // order, so stderr is duplicated only after stdout points at the log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.Path().c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "xvfb-run", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "xvfb-run could not be started";
        return X11Run::Done;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // The status is meaningful only if waitpid returned this child; a child ended by a signal
    // counts as failed.
    const bool exitedWithSuccess = waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ExpectCompletedInChild(exitedWithSuccess, status, results.Read(), log.Read(), screen);
    return X11Run::Done;
}

}  // namespace platform::testing
