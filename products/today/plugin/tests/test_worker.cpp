/*
 * Follows the item's background work: when it starts the shell, how it watches it, and what makes
 * it close it or hold a start back. Automatic starts are limited through LastLaunch and
 * LaunchCounter in the registry, and named events carry requests from other programs. Each test
 * prepares programs and registry values, loads and boots the item, then waits on its state, the
 * record of process starts, the shell's log or the debug text. The wall clock is fixed, so
 * LastLaunch can be compared exactly, while real waits use the steady clock. Checks that nothing
 * happens pause first to give a wrong step time to show.
 */
#include "support/TodayFixture.h"

namespace {

using namespace Veltra::Today::testing;

// FILETIME counts in units of 100 nanoseconds, so one second is 10,000,000 of them.
constexpr int64_t kSecond = 10000000;

class Worker : public TodayFixture {
protected:
    // Opens the event of this name if it exists and otherwise creates it, unsignalled and
    // auto-reset, so that the test and the item share one object whichever comes first. The caller
    // closes the handle.
    static HANDLE Event(const char16_t* name) { return CreateEvent(nullptr, FALSE, FALSE, name); }
};

TEST_F(Worker, AutomaticStartsAreHeldToSixIn300Seconds) {
    // Each shell ends at once, so each end brings the next automatic start.
    UseShell({"--exit-after", "100"});
    // Waiting is reached once the limit refuses a start. The first start leaves the counter at 0,
    // the next five take it to 5, and the seventh attempt is turned down, which leaves the item
    // waiting for a tap.
    LoadAndBoot(Waiting);
    // The first opened the window (counter reset, LastLaunch moved), five more were counted.
    EXPECT_EQ(ShellStarts(), 6) << m_debug.Text();
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 5u);
    EXPECT_EQ(ReadLastLaunch(), Units(Now()));
    EXPECT_NE(m_debug.Text().find("Cannot launch veltra(LaunchCounter)"), std::string::npos);
    // The companion was started once for this load of the library.
    EXPECT_EQ(StartsOf(u"\\windows\\VeltraActivateToday.exe", u"-t"), 1);

    // A tap is not held back: it starts the shell and opens a new window.
    m_clock->Set(FILETIME{static_cast<DWORD>(Units(Now()) + 10 * kSecond),
                          static_cast<DWORD>((Units(Now()) + 10 * kSecond) >> 32)});
    // Registered for the starts to come: without the early exit the next shell stays up, so the
    // state can settle at Running.
    UseShell({});
    ASSERT_TRUE(Host().Tap());
    ASSERT_TRUE(WaitForState(Running)) << m_debug.Text();
    EXPECT_EQ(ShellStarts(), 7);
    // Ten of the 300 seconds have passed, so the old window was still open. The tap nevertheless
    // takes the counter from 5 to 0 and moves LastLaunch to the new time.
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 0u);
    EXPECT_EQ(ReadLastLaunch(), Units(Now()) + 10 * kSecond);
}

TEST_F(Worker, ALastLaunchInTheFutureCountsAsInsideTheWindow) {
    // One day ahead of the fixed clock, so the time since the last launch comes out negative. The
    // counter has to go from 3 to 4 with LastLaunch untouched; a newly opened window would have
    // left 0 and the current time.
    const int64_t future = Units(Now()) + 86400 * kSecond;
    WriteLastLaunch(future);
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter", 3);
    LoadAndBoot(Running);
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 4u);
    EXPECT_EQ(ReadLastLaunch(), future);
}

TEST_F(Worker, WithAutomaticStartsOffTheAttemptIsStillCounted) {
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"AutoLaunchToday", 0);
    // Ten seconds ago lies inside the 300-second window, so the attempt raises the counter from 2
    // to 3 instead of resetting it, although no shell is started.
    WriteLastLaunch(Units(Now()) - 10 * kSecond);
    WriteDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter", 2);
    LoadAndBoot(Waiting);
    EXPECT_EQ(ShellStarts(), 0);
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 3u);
}

TEST_F(Worker, ARunningShellIsAdoptedAndWatched) {
    PROCESS_INFORMATION shell{};
    ASSERT_TRUE(
        CreateProcess(kShellProgram, u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &shell));
    CloseHandle(shell.hThread);
    // The window has to be up before the boot for the item to find a shell already running. The
    // test's own start is in the record too, so a count of 1 below means that the item added none.
    ASSERT_TRUE(WaitFor([] { return FindWindow(u"Veltra", nullptr) != nullptr; }, kProgramWait));
    ASSERT_TRUE(Host().LoadItem());
    EXPECT_FALSE(Host().ItemVisible());
    ASSERT_TRUE(Host().Boot());
    ASSERT_TRUE(WaitForState(Running)) << m_debug.Text();
    EXPECT_TRUE(WaitFor([&] { return Host().ItemVisible(); }, kProgramWait));
    EXPECT_NE(m_debug.Text().find("### WorkerThread:: Veltra exists ###"), std::string::npos);
    EXPECT_EQ(ShellStarts(), 1);

    // Its end is seen, and the next automatic start follows.
    TerminateProcess(shell.hProcess, 0);
    CloseHandle(shell.hProcess);
    ASSERT_TRUE(WaitFor([] { return ShellStarts() == 2; }, kProgramWait)) << m_debug.Text();
    EXPECT_NE(m_debug.Text().find("#### Veltra terminated unexpectedly ###"), std::string::npos);
    EXPECT_TRUE(WaitForState(Running));
}

// The PIN program of another process in front, the radio not ready: the
// start waits until the program has gone from the front.
TEST_F(Worker, ThePinProgramInFrontHoldsTheStartUntilItGoes) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\cprog.exe", {SHELL_PEER_PROGRAM, "--class", "CPROG"}));
    ASSERT_TRUE(Host().LoadItem());
    PROCESS_INFORMATION pin{};
    ASSERT_TRUE(CreateProcess(u"\\windows\\cprog.exe", u"", nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              nullptr, &pin));
    CloseHandle(pin.hThread);
    ASSERT_TRUE(WaitFor([] { return FindWindow(u"CPROG", nullptr) != nullptr; }, kProgramWait));
    ASSERT_EQ(GetForegroundWindow(), FindWindow(u"CPROG", nullptr));

    ASSERT_TRUE(Host().Boot());
    // This debug text shows that the item has reached its check of the PIN program. Looking for a
    // missing start any earlier would prove nothing, as the item might not have got that far.
    ASSERT_TRUE(WaitFor([&] { return m_debug.Text().find("Plugin_IsSIMUnlocked") != std::string::npos; },
                        kProgramWait));
    EXPECT_FALSE(WaitFor([] { return ShellStarts() > 0; }, 1s)) << m_debug.Text();
    EXPECT_FALSE(Host().ItemVisible());

    TerminateProcess(pin.hProcess, 0);
    CloseHandle(pin.hProcess);
    ASSERT_TRUE(WaitForState(Running)) << m_debug.Text();
    EXPECT_EQ(ShellStarts(), 1);
}

TEST_F(Worker, TheStartNotificationClosesTheShellAndTheItemStaysIdle) {
    LoadAndBoot(Running);
    HANDLE notification = Event(u"NTQ_VRD_D3D_Start_Notification");
    SetEvent(notification);
    ASSERT_TRUE(WaitForLog("close accepted")) << ShellLog();
    ASSERT_TRUE(WaitForState(Ended)) << m_debug.Text();
    // After a single start the counter stood at 0. The item raises it to 5, the value at which
    // automatic starts are refused, and sets LastLaunch to now, so the hold lasts for a fresh
    // window. In this state a tap starts nothing either, unlike in Waiting.
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 5u);
    EXPECT_EQ(ReadLastLaunch(), Units(Now()));
    ASSERT_TRUE(Host().Tap());
    Sleep(1000);
    EXPECT_EQ(ShellStarts(), 1);
    EXPECT_EQ(Host().State(), Ended);
    EXPECT_NE(m_debug.Text().find("#### Detect VRD Event ###"), std::string::npos);
    CloseHandle(notification);
}

TEST_F(Worker, ANotificationSignalledBeforeTheStartDoesNotCloseTheNewShell) {
    ASSERT_TRUE(Host().LoadItem());
    HANDLE notification = Event(u"NTQ_VRD_D3D_Start_Notification");
    HANDLE restart = Event(u"NTQ_K4_RESTART_START");
    // Both requests are signalled while no shell is running. Left pending, they would close the
    // new shell as soon as the item watched for them. The handles stay open until the end of the
    // test, since a named event lasts no longer than its last handle.
    SetEvent(notification);
    SetEvent(restart);
    ASSERT_TRUE(Host().Boot());
    ASSERT_TRUE(WaitForState(Running)) << m_debug.Text();
    Sleep(1000);
    EXPECT_EQ(Host().State(), Running);
    EXPECT_EQ(ShellLog().find("close"), std::string::npos) << ShellLog();
    CloseHandle(notification);
    CloseHandle(restart);
}

TEST_F(Worker, ARestartRequestClosesTheShellHandsOverAndStartsItAgainAfterTheEnd) {
    LoadAndBoot(Running);
    HANDLE start = Event(u"NTQ_K4_RESTART_START");
    HANDLE ready = Event(u"NTQ_K4_RESTART_READY");
    HANDLE end = Event(u"NTQ_K4_RESTART_END");
    SetEvent(start);
    // The hand-over runs in a fixed order: the start request, the shell's close, the ready signal,
    // the end signal, the new start. Ready comes after the close, so the log can be read at once
    // without polling.
    ASSERT_EQ(WaitForSingleObject(ready, kProgramWaitMs), WAIT_OBJECT_0) << m_debug.Text();
    EXPECT_NE(ShellLog().find("close accepted"), std::string::npos) << ShellLog();
    // The shell must stay away until the end is signalled; a start within this pause would show as
    // a count of 2.
    Sleep(300);
    EXPECT_EQ(ShellStarts(), 1);
    SetEvent(end);
    ASSERT_TRUE(WaitFor([] { return ShellStarts() == 2; }, kProgramWait)) << m_debug.Text();
    EXPECT_TRUE(WaitForState(Running));
    EXPECT_NE(m_debug.Text().find("Got restart end event"), std::string::npos);
    for (HANDLE event : {start, ready, end}) CloseHandle(event);
}

TEST_F(Worker, WithoutTheEndOfARestartTheShellStartsAgainAfterTenSeconds) {
    LoadAndBoot(Running);
    HANDLE start = Event(u"NTQ_K4_RESTART_START");
    SetEvent(start);
    ASSERT_TRUE(WaitForLog("close accepted")) << ShellLog();
    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([] { return ShellStarts() == 2; }, kProgramWait)) << m_debug.Text();
    // The bound is a second short of ten because closed is taken when polling finds the log line,
    // not at the moment the item's own wait begins.
    EXPECT_GE(std::chrono::steady_clock::now() - closed, 9s);
    EXPECT_NE(m_debug.Text().find("Timeout or unload waiting for K4 Restart end."), std::string::npos);
    CloseHandle(start);
}

TEST_F(Worker, AShellThatNeverShowsItsWindowFailsAndIsRetriedThroughTheThrottle) {
    // It runs until ended here, however long the launch's polls take.
    UseShell({"--no-window", "--exit-after", "600000"});
    LoadAndBoot(Failed);
    EXPECT_EQ(ShellStarts(), 1);
    // When that process ends, the next automatic start is counted.
    DWORD id = 0;
    // OpenShell looks for the shell's window and this one has none, so the process is found by its
    // id in the record of starts.
    for (const auto& start : platform::ProcessStarts())
        if (start.program == u"\\windows\\veltra.exe") id = start.processId;
    HANDLE shell = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    ASSERT_NE(shell, nullptr);
    TerminateProcess(shell, 0);
    CloseHandle(shell);
    ASSERT_TRUE(WaitFor([] { return ShellStarts() == 2; }, kProgramWait)) << m_debug.Text();
    // The first start opened the window with the counter at 0, and the retry after the process
    // ended is counted as 1.
    EXPECT_EQ(ReadDWORD(HKEY_CURRENT_USER, kSettingsKey, u"LaunchCounter"), 1u);
}

// Its window comes after the launch's polls: the item says the start failed,
// then that the shell runs once the window shows, and nothing is started again.
TEST_F(Worker, AShellSlowToShowItsWindowFailsFirstAndRunsOnceItShows) {
    const std::string shown = m_root.Path() + "/show-window";
    UseShell({"--window-on", shown});
    LoadAndBoot(Failed);
    // The temporary stream creates the empty file and closes it at the end of the statement; its
    // existence is the shell's cue to show the window. This comes after Failed has been seen, so
    // the late window is what turns the state to Running.
    std::ofstream{shown};
    ASSERT_TRUE(WaitForState(Running)) << "state " << Host().State() << "\n" << m_debug.Text();
    EXPECT_EQ(ShellStarts(), 1);

    // It is still watched: its end brings the next automatic start.
    HANDLE shell = OpenShell();
    ASSERT_NE(shell, nullptr);
    TerminateProcess(shell, 0);
    CloseHandle(shell);
    ASSERT_TRUE(WaitFor([] { return ShellStarts() == 2; }, kProgramWait)) << m_debug.Text();
}

TEST_F(Worker, TheFirstBootDemoPlaysOnceAndSaysSo) {
    // Set before the boot, so the first worker run finds it and plays the demo.
    WriteDWORD(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\AutoRun", u"AutorunCounter", 1);
    LoadAndBoot(Running);
    EXPECT_EQ(StartsOf(u"\\windows\\reelkit.exe", u"/Demo"), 1);
    EXPECT_EQ(ReadDWORD(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Reelkit", u"ColdBootDemoPlayed"), 1u);

    // The next worker run (after the shell's end) plays it no more.
    HANDLE shell = OpenShell();
    TerminateProcess(shell, 0);
    CloseHandle(shell);
    ASSERT_TRUE(WaitFor([] { return ShellStarts() == 2; }, kProgramWait)) << m_debug.Text();
    // The record keeps earlier starts, so a count still at 1 after the second shell start means
    // that the demo was not played again.
    EXPECT_EQ(StartsOf(u"\\windows\\reelkit.exe", u"/Demo"), 1);
}

}  // namespace
