// What the window benchmarks share: an X11 display for real windows (the one
// DISPLAY names, else a virtual 24-bit screen the benchmark starts for
// itself), the brief run that the test command asks for, the CPU time of
// the process and of the screen it started, and the process's resident size.
#pragma once

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "veltra/testing/VirtualScreen.h"

namespace bench {

namespace detail {

// The virtual screen's process, once this process has started one.
inline pid_t& ScreenProcess() {
    static pid_t pid = 0;
    return pid;
}

// Starts a virtual screen of the given geometry; empty when it cannot be
// had. The server ends when this process has ended (not before: the process
// keeps its connection until then).
inline std::string StartScreen(const char* geometry) {
    const Veltra::testing::VirtualScreen screen = Veltra::testing::StartVirtualScreen(geometry);
    if (screen.process <= 0) return std::string();
    ScreenProcess() = screen.process;
    return screen.display;
}

}  // namespace detail

// True when windows made from now on open on an X11 display; starts a
// virtual screen once when DISPLAY names none.
inline bool EnsureX11Display() {
    static const bool ready = [] {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) return true;
        const std::string started = detail::StartScreen("640x720x24");
        if (started.empty()) return false;
        setenv("DISPLAY", started.c_str(), 1);
        return true;
    }();
    return ready;
}

// The test command runs every benchmark once with a tiny minimum time; the
// window benchmarks then shorten their fixed spans so the run stays brief.
inline bool& BriefRun() {
    static bool brief = false;
    return brief;
}

inline void ReadBriefRun(int argc, char** argv) {
    const char kFlag[] = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0 &&
            std::atof(argv[i] + sizeof(kFlag) - 1) < 0.1)
            BriefRun() = true;
    }
}

// Without a screen the benchmark reports itself skipped (a label, not an
// error: a machine without X11 runs it through) and answers true.
template <class State>
bool SkipWithoutScreen(State& state, bool ready) {
    if (ready) return false;
    for (auto _ : state) state.SetIterationTime(0.0);
    state.SetLabel("skipped: no X11 display and no Xvfb");
    return true;
}

// The whole text of a file; what was read before an error when it cannot be
// read to its end (the stat file of another process's thread that has just
// ended fails with ESRCH), empty when it cannot be opened.
inline std::string ReadFileText(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// The fields of a /proc stat file after the command name, which ends at the
// last ')': the state is the first of them, user and system time (in clock
// ticks) the 12th and 13th, the start time the 20th. Empty when the file
// cannot be read.
inline std::vector<std::string> StatFields(const std::string& path) {
    const std::string stat = ReadFileText(path);
    const size_t name = stat.rfind(')');
    std::vector<std::string> fields;
    if (name == std::string::npos) return fields;
    std::istringstream words(stat.substr(name + 1));
    for (std::string word; words >> word;) fields.push_back(word);
    return fields;
}

// The process's resident size now ("VmRSS") or at its peak since the last
// reset ("VmHWM"), in bytes; 0 when it cannot be read.
inline double ResidentBytes(const std::string& field) {
    const std::string status = ReadFileText("/proc/self/status");
    const size_t at = status.find(field + ":");
    return at == std::string::npos ? 0 : std::atof(status.c_str() + at + field.size() + 1) * 1024.0;
}

// Starts a new peak at what the process holds now, after it handed back the
// memory it freed, and gives that size in bytes.
inline double ResetPeakResident() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return ResidentBytes("VmRSS");
}

// User and system time of the whole process (the GL driver's threads too).
inline double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// User and system time of the virtual screen this process started (the X
// server drawing what the process presents), else of the screen process that
// VELTRA_SCREEN_PID names (a script that runs several programs on one screen
// started it), or -1.
inline double ScreenCpuSeconds() {
    pid_t pid = detail::ScreenProcess();
    if (pid <= 0) {
        const char* named = std::getenv("VELTRA_SCREEN_PID");
        pid = named ? static_cast<pid_t>(std::atol(named)) : 0;
    }
    if (pid <= 0) return -1.0;
    const std::vector<std::string> fields = StatFields("/proc/" + std::to_string(pid) + "/stat");
    if (fields.size() < 13) return -1.0;
    const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of the calling thread.
inline double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Wall time per frame of frames drawn one after another, each as soon as the
// last is done: the median and the mean of the batch means (ms), and the CPU
// time per frame over the batches of the process, of the thread that draws,
// and of the screen (ScreenCpuSeconds; -1 without one).
struct FrameTimes {
    double median = 0;
    double mean = 0;
    double cpu = 0;
    double threadCpu = 0;
    double screenCpu = -1;
};

// Draws 60 frames untimed, then 10 batches of 60; in a brief run 6 untimed and
// one batch of 6.
template <class Frame>
FrameTimes TimeFrames(Frame frame) {
    using Clock = std::chrono::steady_clock;
    const bool brief = BriefRun();
    const int warmUp = brief ? 6 : 60;
    const int batches = brief ? 1 : 10;
    const int batchFrames = brief ? 6 : 60;
    for (int i = 0; i < warmUp; ++i) frame();
    std::vector<double> means;
    const double cpuStart = ProcessCpuSeconds();
    const double threadStart = ThreadCpuSeconds();
    const double screenStart = ScreenCpuSeconds();
    for (int batch = 0; batch < batches; ++batch) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < batchFrames; ++i) frame();
        means.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                        batchFrames);
    }
    const double frames = static_cast<double>(batches) * batchFrames;
    FrameTimes times;
    times.cpu = (ProcessCpuSeconds() - cpuStart) * 1000.0 / frames;
    times.threadCpu = (ThreadCpuSeconds() - threadStart) * 1000.0 / frames;
    if (screenStart >= 0) times.screenCpu = (ScreenCpuSeconds() - screenStart) * 1000.0 / frames;
    double sum = 0;
    for (const double mean : means) sum += mean;
    times.mean = sum / static_cast<double>(means.size());
    std::sort(means.begin(), means.end());
    const size_t half = means.size() / 2;
    times.median = means.size() % 2 ? means[half] : (means[half - 1] + means[half]) / 2.0;
    return times;
}

}  // namespace bench

// A benchmark program's entry that notes a brief run before the library's.
#define VELTRA_WINDOW_BENCHMARK_MAIN()                                    \
    int main(int argc, char** argv) {                                     \
        bench::ReadBriefRun(argc, argv);                                  \
        benchmark::Initialize(&argc, argv);                               \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
        benchmark::RunSpecifiedBenchmarks();                              \
        benchmark::Shutdown();                                            \
        return 0;                                                         \
    }
