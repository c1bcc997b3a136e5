// The program itself on a device root of its own: started through the launch
// table as the timer service and the Today plug-in start it, with the test's
// wall clock and power state.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/device.h"
#include "platform/locale.h"
#include "platform/notify.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/testing/child_programs.h"
#include "platform/window.h"
#include "veltra/testing/Wait.h"
#include "veltra/today/ActivateToday.h"
#include "veltra/today/ShellControl.h"

namespace {

using namespace std::chrono_literals;

// The longest wait for another process (a program to show its window, to
// answer, to end): it only ends a test that hangs, and holds on a machine
// loaded to five times its cores, where the sanitized shell takes tens of
// seconds to start and to end.
constexpr std::chrono::seconds kProgramWait{120};
constexpr DWORD kProgramWaitMs = std::chrono::milliseconds(kProgramWait).count();

FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{year, month, 0, day, hour, minute, second, 0};
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return file;
}

class Nightly : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetTimeZone("UTC");
        ASSERT_TRUE(
            platform::RegisterProgram(Veltra::Today::kActivateTodayProgram, {ACTIVATE_TODAY_PROGRAM}));
        m_log = m_root.Path() + "/shell.log";
    }

    void TearDown() override {
        // Programs a failed test left running: a shell would otherwise run
        // on and hold the test's output open.
        platform::testing::EndChildPrograms(kProgramWaitMs);
        for (HANDLE event : m_events) CloseHandle(event);
    }

    // The system's ready events, held and set as the system holds them.
    void SystemReady(bool notifications = true) {
        for (const char16_t* name : {u"SYSTEM/ShellAPIReady", u"system/events/notify/APIReady"}) {
            if (!notifications && std::u16string_view(name) != u"SYSTEM/ShellAPIReady") continue;
            HANDLE event = CreateEvent(nullptr, TRUE, TRUE, name);
            ASSERT_NE(event, nullptr);
            m_events.push_back(event);
        }
    }

    // The shell stand-in as "\windows\veltra.exe".
    PROCESS_INFORMATION StartShell(std::vector<std::string> options = {}) {
        std::vector<std::string> command{SHELL_PEER_PROGRAM, "--log", m_log};
        command.insert(command.end(), options.begin(), options.end());
        EXPECT_TRUE(platform::RegisterProgram(Veltra::Today::kShellProgram, command));
        return StartProgram(Veltra::Today::kShellProgram, u"");
    }

    static PROCESS_INFORMATION StartProgram(const char16_t* program, const char16_t* line) {
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(
            CreateProcess(program, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
        CloseHandle(info.hThread);
        return info;
    }

    static bool WaitForShellWindow(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!Veltra::Today::FindShellWindow()) {
            if (std::chrono::steady_clock::now() > end) return false;
            Sleep(50);
        }
        return true;
    }

    // Runs the program to its end; its exit code.
    static DWORD Run(const char16_t* line) {
        PROCESS_INFORMATION run = StartProgram(Veltra::Today::kActivateTodayProgram, line);
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(platform::WaitForProcessExit(run.hProcess, kProgramWaitMs, &code));
        CloseHandle(run.hProcess);
        return code;
    }

    std::string ShellLog() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::vector<std::tuple<WORD, WORD, WORD, WORD>> Schedule() {
        std::vector<std::tuple<WORD, WORD, WORD, WORD>> runs;
        for (const auto& run : platform::ScheduledRuns()) {
            EXPECT_EQ(run.program, Veltra::Today::kActivateTodayProgram);
            runs.emplace_back(run.time.wMonth, run.time.wDay, run.time.wHour, run.time.wMinute);
        }
        return runs;
    }

    static std::string LastLaunch() {
        HKEY key = nullptr;
        std::string bytes(8, '\xFF');
        DWORD size = 8;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, Veltra::Today::kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return "none";
        if (RegQueryValueEx(key, Veltra::Today::kLastLaunchValue, nullptr, nullptr,
                            reinterpret_cast<LPBYTE>(bytes.data()), &size) != ERROR_SUCCESS)
            bytes = "none";
        RegCloseKey(key);
        return bytes;
    }

    platform::ScopedDeviceRoot m_root;
    platform::TestWallClock m_clock{Utc(2010, 6, 1, 23, 0, 0)};
    std::vector<HANDLE> m_events;
    std::string m_log;
};

TEST_F(Nightly, ScheduleOnlyNeverClosesTheShellWhateverThePowerState) {
    SystemReady();
    SetSystemPowerState(u"resuming", 0, 0);
    PROCESS_INFORMATION shell = StartShell();
    ASSERT_TRUE(WaitForShellWindow(kProgramWait));

    EXPECT_EQ(Run(u"-t"), 0u);
    EXPECT_EQ(Schedule(), (std::vector<std::tuple<WORD, WORD, WORD, WORD>>{{6, 2, 0, 0}}));
    EXPECT_EQ(WaitForSingleObject(shell.hProcess, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ShellLog().find("close"), std::string::npos) << ShellLog();
    EXPECT_EQ(platform::UnattendedModeRequests(), 0);
    TerminateProcess(shell.hProcess, 0);
    CloseHandle(shell.hProcess);
}

TEST_F(Nightly, AnAwakeRunOnlySchedulesAndARunWithoutAShellLeavesLastLaunch) {
    SystemReady();
    Veltra::Today::SaveLastLaunch(FILETIME{1234, 5678});
    const std::string before = LastLaunch();
    PROCESS_INFORMATION shell = StartShell();
    ASSERT_TRUE(WaitForShellWindow(kProgramWait));
    EXPECT_EQ(Run(APP_RUN_AT_TIME), 0u);
    EXPECT_EQ(WaitForSingleObject(shell.hProcess, 0), WAIT_TIMEOUT);
    TerminateProcess(shell.hProcess, 0);
    WaitForSingleObject(shell.hProcess, kProgramWaitMs);
    CloseHandle(shell.hProcess);

    SetSystemPowerState(u"resuming", 0, 0);
    EXPECT_EQ(Run(APP_RUN_AT_TIME), 0u);
    EXPECT_EQ(LastLaunch(), before);
    EXPECT_EQ(Schedule().size(), 1u);
}

TEST_F(Nightly, AResumingRunClosesTheShellWhichExitsCleanly) {
    ASSERT_TRUE(platform::CopyHostFolderToDevice(VELTRA_DEVICE_DIR, u"\\"));
    ASSERT_TRUE(platform::RegisterProgram(Veltra::Today::kShellProgram, {VELTRA_PROGRAM, "--keep-running"}));
    SystemReady();
    Veltra::Today::SaveLastLaunch(FILETIME{1234, 5678});
    SetSystemPowerState(u"resuming", 0, 0);
    PROCESS_INFORMATION shell = StartProgram(Veltra::Today::kShellProgram, u"");
    ASSERT_TRUE(WaitForShellWindow(kProgramWait));
    // The window comes before the shell has loaded its pages; a message sent
    // to it is answered once its loop runs, and the close then reaches a
    // shell that runs, however slowly this machine started it.
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeout(Veltra::Today::FindShellWindow(), WM_NULL, 0, 0, SMTO_NORMAL,
                                   kProgramWaitMs, &answer));

    // The run here, on this process's clock held still: its 5 s wait for the
    // shell to end then lasts until the shell has ended by itself, however
    // long the sanitized shell takes to close on a busy machine. Only a shell
    // that never ends has the clock moved past that wait, and is ended.
    DWORD run = STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    {
        platform::TestClock clock;
        std::thread runner(
            [&] { run = static_cast<DWORD>(Veltra::ActivateToday::WinMain(APP_RUN_AT_TIME)); });
        if (!platform::WaitForProcessExit(shell.hProcess, kProgramWaitMs, &code))
            clock.Advance(Veltra::Today::kCloseWaitMs);
        runner.join();
    }
    EXPECT_EQ(run, 0u);
    EXPECT_TRUE(platform::WaitForProcessExit(shell.hProcess, kProgramWaitMs, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(LastLaunch(), std::string(8, '\0'));
    EXPECT_EQ(Schedule(), (std::vector<std::tuple<WORD, WORD, WORD, WORD>>{{6, 2, 0, 0}}));
    CloseHandle(shell.hProcess);
}

TEST_F(Nightly, AShellThatIgnoresTheCloseIsEndedAfterFiveSeconds) {
    SystemReady();
    SetSystemPowerState(u"resuming", 0, 0);
    PROCESS_INFORMATION shell = StartShell({"--ignore-close"});
    ASSERT_TRUE(WaitForShellWindow(kProgramWait));

    const auto start = std::chrono::steady_clock::now();
    PROCESS_INFORMATION run = StartProgram(Veltra::Today::kActivateTodayProgram, APP_RUN_AT_TIME);
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(platform::WaitForProcessExit(shell.hProcess, kProgramWaitMs, &code));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_GE(ended - start, 4500ms);
    // Killed by the other process, so seen here as ended by a signal.
    EXPECT_EQ(code, 128u + 9u);
    EXPECT_NE(ShellLog().find("close ignored"), std::string::npos) << ShellLog();
    // Then it waits 5 s more before it schedules.
    EXPECT_TRUE(platform::WaitForProcessExit(run.hProcess, kProgramWaitMs, &code));
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 4500ms);
    EXPECT_EQ(Schedule().size(), 1u);
    CloseHandle(run.hProcess);
    CloseHandle(shell.hProcess);
}

TEST_F(Nightly, AWindowOfClassVeltraOfAnotherProgramIsAskedToCloseButNotEnded) {
    SystemReady();
    SetSystemPowerState(u"resuming", 0, 0);
    ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\impostor.exe",
                                          {SHELL_PEER_PROGRAM, "--log", m_log, "--ignore-close"}));
    PROCESS_INFORMATION impostor = StartProgram(u"\\windows\\impostor.exe", u"");
    ASSERT_TRUE(WaitForShellWindow(kProgramWait));

    EXPECT_EQ(Run(APP_RUN_AT_TIME), 0u);
    // The close was posted: the other program takes it when it gets to it.
    EXPECT_TRUE(
        veltra::testing::WaitUntil([this] { return ShellLog().find("close ignored") != std::string::npos; },
                                   std::chrono::milliseconds(20)))
        << ShellLog();
    EXPECT_EQ(WaitForSingleObject(impostor.hProcess, 0), WAIT_TIMEOUT);
    TerminateProcess(impostor.hProcess, 0);
    CloseHandle(impostor.hProcess);
}

TEST_F(Nightly, WithoutBothReadyEventsNothingIsScheduled) {
    EXPECT_EQ(Run(u"-t"), 0u);
    EXPECT_TRUE(platform::ScheduledRuns().empty());
    SystemReady(false);
    EXPECT_EQ(Run(u"-t"), 0u);
    EXPECT_TRUE(platform::ScheduledRuns().empty());
}

TEST_F(Nightly, TheRunnerStartsItAtMidnightAndItSchedulesTheNextMidnight) {
    SystemReady();
    EXPECT_EQ(Run(u"-t"), 0u);
    ASSERT_EQ(Schedule(), (std::vector<std::tuple<WORD, WORD, WORD, WORD>>{{6, 2, 0, 0}}));
    EXPECT_TRUE(platform::RunDueApps().empty());

    m_clock.Set(Utc(2010, 6, 2, 0, 0, 5));
    const std::vector<HANDLE> started = platform::RunDueApps();
    ASSERT_EQ(started.size(), 1u);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(platform::WaitForProcessExit(started[0], kProgramWaitMs, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(started[0]);
    EXPECT_EQ(Schedule(), (std::vector<std::tuple<WORD, WORD, WORD, WORD>>{{6, 3, 0, 0}}));
    EXPECT_EQ(platform::ProcessStarts().back().commandLine, APP_RUN_AT_TIME);
}

}  // namespace
