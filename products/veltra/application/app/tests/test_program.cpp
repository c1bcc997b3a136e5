// The program itself. On an X11 display a first start opens the build's
// cities catalogue, runs its own " --home " line and shows the sample's first
// page; a second start with "--close" hands its line over and the first one
// ends. Headless, it runs inside the crash guard: a failed start is traced and
// ends with the guard's code, a fault or an abort leaves one dump when dumps
// are on; its standard output holds only its own lines, the traces and what
// scripts print go to standard error; its demo waits for a first page that
// comes in slowly and writes the same pictures; and at rest with every
// service loaded its threads sleep. When its X server goes away it ends at
// once and says why.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/RegistryKey.h"
#include "platform/device.h"
#include "platform/testing/xvfb.h"
#include "veltra/testing/VirtualScreen.h"
#include "support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using namespace Veltra::testing;
using std::chrono::seconds;

// The low byte of the code of a C++ exception that left the program.
constexpr int kExceptionExit = 0x63;

// A headless run of the program on a device root of its own, laid out as the
// build lays out the sample; this process seeds the root's registry.
class HeadlessProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(LayOutSampleRoot().empty());
        SaveAndSet("VELTRA_DEVICE_ROOT", m_root.Path().c_str());
        SaveAndSet("DISPLAY", nullptr);
    }
    void TearDown() override {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

    void SaveAndSet(const char* name, const char* value) {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    fs::path Root() const { return m_root.Path(); }
    std::vector<fs::path> Dumps() const {
        std::vector<fs::path> dumps;
        if (fs::is_directory(Root() / "NTQLog"))
            for (const auto& entry : fs::directory_iterator(Root() / "NTQLog")) dumps.push_back(entry.path());
        return dumps;
    }

private:
    platform::ScopedDeviceRoot m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The threads of a process, by name and number: how often each has
// blocked, and the CPU time it has used, in clock ticks.
struct Activity {
    std::map<std::string, long> blocks;
    long ticks = 0;
};

Activity ActivityOf(pid_t pid) {
    Activity activity;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = Read(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        const std::string status = Read(task.path() / "status");
        const size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos)
            activity.blocks[name + " " + task.path().filename().string()] = std::stol(status.substr(at + 25));
        // utime and stime, the 14th and 15th fields, counted after the name.
        const std::string stat = Read(task.path() / "stat");
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 2)));
        std::string skipped;
        for (int i = 3; i <= 13; ++i) fields >> skipped;
        long user = 0, system = 0;
        fields >> user >> system;
        activity.ticks += user + system;
    }
    return activity;
}

// Green over red in the sample's tile, above its caption, in a picture the
// headless run wrote; false for a picture that cannot be read.
bool TileLooksLit(const fs::path& picture) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_PNG, picture.c_str(), PNG_DEFAULT);
    if (!bitmap) return false;
    RGBQUAD pixel{};
    // FreeImage keeps the bottom row first.
    const bool read = FreeImage_GetPixelColor(bitmap, 240, FreeImage_GetHeight(bitmap) - 1 - 215, &pixel);
    FreeImage_Unload(bitmap);
    return read && pixel.rgbGreen > pixel.rgbRed;
}

TEST(Program, RunsItsOwnHomeLineAndASecondStartWithCloseEndsIt) {
    VELTRA_ON_X11_SCREEN("640x720x24");

    const fs::path root = LayOutSampleRoot();
    ASSERT_FALSE(root.empty());
    const fs::path firstLog = root / "first.log";

    RunningProgram first(Start(firstLog.string(), nullptr));
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForText(firstLog, "Navigate in complete: Veltra://Clock.page", kProgramBound))
        << Read(firstLog);
    RunningProgram second(Start((root / "second.log").string(), "--close"));
    ASSERT_TRUE(second.Started());
    ASSERT_EQ(second.WaitForEnd(kProgramBound), 0);
    EXPECT_EQ(first.WaitForEnd(kProgramBound), 0);

    const std::string log = Read(firstLog);
    EXPECT_NE(log.find("Command line:  --home "), std::string::npos) << log;
    // The build's own cities catalogue, with no setting.
    EXPECT_NE(
        log.find("Application::Launch opened the cities catalogue \\Windows\\ntq\\databases\\cities.db"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Command line: --close"), std::string::npos) << log;
}

// The program's X server goes away under it, as when a desktop session ends:
// it ends at once with status 1 and says why, without running the process's
// destructors under its other threads (the X library would call exit() on
// the thread that noticed).
TEST(Program, WhoseXServerGoesAwayEndsAtOnceAndSaysWhy) {
    const VirtualScreen screen = StartVirtualScreen("640x720x24");
    if (screen.process <= 0) GTEST_SKIP() << "no Xvfb";
    const fs::path root = LayOutSampleRoot();
    ASSERT_FALSE(root.empty());
    const fs::path log = root / "lost.log";

    const char* before = std::getenv("DISPLAY");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    setenv("DISPLAY", screen.display.c_str(), 1);
    RunningProgram program(Start(log.string(), nullptr));
    if (saved)
        setenv("DISPLAY", saved->c_str(), 1);
    else
        unsetenv("DISPLAY");
    ASSERT_TRUE(program.Started());
    const bool shown = WaitForText(log, "Navigate in complete: Veltra://Clock.page", kProgramBound);
    kill(screen.process, SIGKILL);
    waitpid(screen.process, nullptr, 0);
    ASSERT_TRUE(shown) << Read(log);

    EXPECT_EQ(program.WaitForEnd(kProgramBound), 1);
    const std::string text = Read(log);
    EXPECT_NE(text.find("The connection to the X server was lost: the process ends.\n"), std::string::npos)
        << text;
    for (const char* fault : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error"})
        EXPECT_EQ(text.find(fault), std::string::npos) << text;
}

using FailedStartCase = std::pair<const char*, const char*>;  // the setup, the traced reason

class ProgramStart : public HeadlessProgram, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(ProgramStart, ThatFailsIsTracedAndEndsWithTheGuardsCode) {
    const std::string setup = GetParam().first;
    if (setup == "empty veltra.xml") {
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\veltra.xml", ""));
    } else {
        // A binary root package that fails its trailer test.
        std::string text;
        ASSERT_TRUE(platform::ReadDeviceFile(u"\\Windows\\veltra.xml", text));
        const auto utf16 = [](std::string_view ascii) {
            std::string bytes;
            for (const char c : ascii) bytes += {c, '\0'};
            return bytes;
        };
        const std::string from = utf16("\"Veltra.nx\""), to = utf16("\"Veltra.nuvex\"");
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, from.size(), to);
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\veltra.xml", text));
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Veltra.nuvex", std::string(100, 'x')));
    }
    const fs::path log = Root() / "start.log";
    RunningProgram program(Start(log, nullptr));
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitForEnd(kProgramBound), kExceptionExit) << Read(log);
    EXPECT_NE(Read(log).find(std::string("veltramain - ") + GetParam().second + "\n"), std::string::npos)
        << Read(log);
    // Dumps are off unless "EnableCrashDumps" is set.
    EXPECT_TRUE(Dumps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramStart,
    ::testing::Values(FailedStartCase{"empty veltra.xml",
                                      "Application::Launch could not load the configuration file."},
                      FailedStartCase{"binary root without trailer",
                                      "Application::Launch the root package failed its trailer test"}),
    [](const ::testing::TestParamInfo<FailedStartCase>& info) { return std::to_string(info.index); });

class ProgramKilled : public HeadlessProgram, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramKilled, LeavesOneDumpNamingTheSignalWithoutEnvironmentOrCommandLine) {
    const int signal = GetParam();
    ASSERT_TRUE(RegistryKey(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra").WriteDWORD(u"EnableCrashDumps", 1));
    SaveAndSet("VELTRA_CRASH_TEST_MARKER", "marker-of-the-environment");
    const fs::path log = Root() / "killed.log";
    RunningProgram program(Start(log, "--enabletrace"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForText(log, "Navigate in complete: Veltra://Clock.page", kProgramBound)) << Read(log);
    kill(program.Pid(), signal);
    EXPECT_EQ(program.WaitForEnd(kProgramBound), 128 + signal) << Read(log);
    EXPECT_NE(Read(log).find("veltramain - Win32 exception thrown\n"), std::string::npos) << Read(log);

    const std::vector<fs::path> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(Veltra_\d{8}_\d{6}\.dmp)")));
    const std::string dump = Read(dumps[0]);
    char exception[32];
    std::snprintf(exception, sizeof(exception), "ExceptionInfo,0x%08X,", signal);
    EXPECT_EQ(dump.rfind(exception, 0), 0u) << dump.substr(0, 80);
    EXPECT_NE(dump.find("\nModule,Veltra,"), std::string::npos);
    EXPECT_EQ(dump.find("marker-of-the-environment"), std::string::npos);
    EXPECT_EQ(dump.find("enabletrace"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramKilled, ::testing::Values(SIGSEGV, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGSEGV ? "SIGSEGV" : "SIGABRT");
                         });

// The headless demo with a home script that prints: standard output holds
// only the program's own lines (where the frames go, each frame written);
// traces and the script's line are debug output, on standard error.
TEST_F(HeadlessProgram, ItsStandardOutputHoldsOnlyItsOwnLines) {
    std::string home;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Windows\\home.lua", home));
    home.insert(0, "print('home script prints')\n");
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\home.lua", home));
    SaveAndSet("VELTRA_CAPTURE_DIR", (Root() / "frames").c_str());

    const fs::path out = Root() / "out.txt", errors = Root() / "errors.txt";
    RunningProgram program(Start(out, errors, nullptr));
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitForEnd(kProgramBound), 0) << Read(errors);

    std::istringstream lines(Read(out));
    std::vector<std::string> own;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("Veltra: ", 0), 0u) << line;
        own.push_back(line);
    }
    ASSERT_GE(own.size(), 2u) << Read(out);
    EXPECT_EQ(own[0],
              "Veltra: no display; playing headless and writing frames to " + (Root() / "frames").string());
    EXPECT_EQ(own[1], "Veltra: wrote " + (Root() / "frames" / "frame-1.png").string());
    const std::string traced = Read(errors);
    EXPECT_NE(traced.find("home script prints\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Navigate in complete: Veltra://Clock.page"), std::string::npos) << traced;

    ASSERT_EQ(own.size(), 4u) << Read(out);
    EXPECT_EQ(own[2], "Veltra: wrote " + (Root() / "frames" / "frame-2.png").string());
    EXPECT_EQ(own[3], "Veltra: wrote " + (Root() / "frames" / "frame-3.png").string());
}

// A first page that comes in slowly, as on a slow machine: each frame of its
// fade takes longer than the demo's tick. The run waits for it, and its
// pictures show what a fast machine's show: the tile dark, lit by the tap,
// put out again by Enter.
TEST_F(HeadlessProgram, WaitsForAFirstPageThatComesInSlowlyAndWritesTheSameFrames) {
    std::string pages;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Windows\\pages.lua", pages));
    const std::string fade = "Fade(caption, 100, function() request:NavigateComplete() end)";
    const size_t at = pages.find(fade);
    ASSERT_NE(at, std::string::npos);
    pages.replace(at, fade.size(), "SlowFadeIn(caption, 1, function() request:NavigateComplete() end)");
    const std::string show = "function pages.Show(";
    pages.insert(pages.find(show),
                 "local function SlowFadeIn(node, step, done)\n"
                 "    local frame = ElapsedTimer()\n"
                 "    frame:Reset()\n"
                 "    while frame:GetTime() < 0.6 do end\n"
                 "    if step > pages.kFrames then return done() end\n"
                 "    node.Opacity:Interpolate(100 * step / pages.kFrames, 1, 0, Interpolate_EaseOutQuad,\n"
                 "        function() SlowFadeIn(node, step + 1, done) end)\n"
                 "end\n\n");
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\pages.lua", pages));
    SaveAndSet("VELTRA_CAPTURE_DIR", (Root() / "frames").c_str());

    const fs::path out = Root() / "out.txt", errors = Root() / "errors.txt";
    RunningProgram program(Start(out, errors, nullptr));
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitForEnd(kProgramBound), 0) << Read(errors);
    const std::string traced = Read(errors);
    EXPECT_NE(traced.find("Navigate in complete: Veltra://Clock.page"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("Lua Error"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("goes on by the clock"), std::string::npos) << traced;
    for (int picture = 1; picture <= 3; ++picture) {
        const fs::path file = Root() / "frames" / ("frame-" + std::to_string(picture) + ".png");
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(fs::exists(file)) << Read(out);
        EXPECT_EQ(TileLooksLit(file), picture == 2);
    }
}

// The home screen's script requires every service module and keeps one
// object of each. Once the shell has settled (its threads use no CPU time
// for two seconds), they block at most a few times in two seconds: nothing
// wakes on a period.
TEST_F(HeadlessProgram, AtRestWithEveryServiceLoadedItsThreadsSleep) {
    std::string home;
    ASSERT_TRUE(platform::ReadDeviceFile(u"\\Windows\\home.lua", home));
    const size_t end = home.rfind("return home");
    ASSERT_NE(end, std::string::npos);
    home.insert(end, Read(VELTRA_EVERY_SERVICE_SCRIPT) + "\n");
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\home.lua", home));

    const fs::path log = Root() / "rest.log";
    RunningProgram program(Start(log, "--keep-running"));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitForText(log, "Navigate in complete: Veltra://Clock.page", kProgramBound)) << Read(log);
    long ticks = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const long now = ActivityOf(program.Pid()).ticks;
            const bool still = now == ticks;
            ticks = now;
            if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(1900));
            return still;
        },
        kProgramBound));
    const Activity before = ActivityOf(program.Pid());
    std::this_thread::sleep_for(seconds(2));
    long blocks = 0;
    std::string woke;
    for (const auto& [thread, count] : ActivityOf(program.Pid()).blocks) {
        auto earlier = before.blocks.find(thread);
        const long more = count - (earlier == before.blocks.end() ? 0 : earlier->second);
        blocks += more;
        if (more > 0) woke += thread + ": " + std::to_string(more) + "\n";
    }

    RunningProgram closer(Start(Root() / "close.log", "--close"));
    ASSERT_TRUE(closer.Started());
    ASSERT_EQ(closer.WaitForEnd(kProgramBound), 0);
    EXPECT_EQ(program.WaitForEnd(kProgramBound), 0);
    EXPECT_NE(Read(log).find("every service: 17 of 17 made"), std::string::npos) << Read(log);
    EXPECT_LE(blocks, 10) << woke;
}

}  // namespace
