// The Today plug-in in this process under the Today screen stand-in, on a
// device root of its own: the libraries installed, the shell stand-in as
// "\windows\veltra.exe" (writing what it gets to a log), the companion and
// the demo programs as recorders, and the wall clock fixed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/case_fold.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/loader.h"
#include "platform/locale.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/testing/child_programs.h"
#include "platform/today_host.h"
#include "platform/utf.h"

namespace Veltra::Today::testing {

using namespace std::chrono_literals;

enum State { Initial = 0, Waiting, Launching, Running, Ended, Failed };

inline constexpr char16_t kShellProgram[] = u"\\windows\\veltra.exe";

// The longest wait for another process (the shell stand-in, the screen): it
// only ends a test that hangs, and holds on a machine loaded to five times its
// cores.
inline constexpr std::chrono::seconds kProgramWait{120};
inline constexpr DWORD kProgramWaitMs = std::chrono::milliseconds(kProgramWait).count();
inline constexpr char16_t kSettingsKey[] = u"Software\\NTQ\\Veltra";

inline FILETIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{year, month, 0, day, hour, minute, second, 0};
    FILETIME file{};
    SystemTimeToFileTime(&time, &file);
    return file;
}

inline int64_t Units(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// Asks done every 20 ms until it answers true or the time is up.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        Sleep(20);
    }
    return done();
}

inline DWORD ReadDWORD(HKEY root, const char16_t* path, const char16_t* name, DWORD fallback = 0xDEAD) {
    HKEY key = nullptr;
    DWORD value = fallback, type = 0, size = sizeof value;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS)
        value = fallback;
    RegCloseKey(key);
    return value;
}

inline void WriteDWORD(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// "LastLaunch" as a count, -1 when missing.
inline int64_t ReadLastLaunch() {
    HKEY key = nullptr;
    BYTE bytes[8] = {};
    DWORD size = sizeof bytes;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    const LONG read = RegQueryValueEx(key, u"LastLaunch", nullptr, nullptr, bytes, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || size != 8) return -1;
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return static_cast<int64_t>(value);
}

inline void WriteLastLaunch(int64_t value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr),
              ERROR_SUCCESS);
    BYTE bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>(static_cast<uint64_t>(value) >> (8 * i));
    RegSetValueEx(key, u"LastLaunch", 0, REG_BINARY, bytes, sizeof bytes);
    RegCloseKey(key);
}

class TodayFixture : public ::testing::Test {
protected:
    // The local time the tests run at (the zone is UTC).
    static FILETIME Now() { return Utc(2010, 6, 1, 12, 0, 0); }

    void SetUp() override {
        platform::SetTimeZone("UTC");
        m_clock = std::make_unique<platform::TestWallClock>(Now());
        m_log = m_root.Path() + "/shell.log";
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\VeltraToday.dll", VELTRA_TODAY_LIBRARY));
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\VeltraDesktop.dll", VELTRA_DESKTOP_LIBRARY));
        ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\VeltraActivateToday.exe", {"true"}));
        ASSERT_TRUE(platform::RegisterProgram(u"\\windows\\reelkit.exe", {"sleep", "0.2"}));
        UseShell({});
    }

    void TearDown() override {
        m_host.reset();
        // Programs the item started and left running.
        platform::testing::EndChildPrograms(kProgramWaitMs);
    }

    // The shell stand-in with these options for the starts to come.
    void UseShell(std::vector<std::string> options) {
        std::vector<std::string> command{SHELL_PEER_PROGRAM, "--log", m_log};
        command.insert(command.end(), options.begin(), options.end());
        ASSERT_TRUE(platform::RegisterProgram(kShellProgram, command));
    }

    platform::today::TodayHostClient& Host(platform::today::HostOptions options = {}) {
        if (!m_host) m_host = std::make_unique<platform::today::TodayHostThread>(std::move(options));
        return m_host->Client();
    }

    // Loads the item, boots the system and waits for the state.
    void LoadAndBoot(State until, std::chrono::milliseconds limit = kProgramWait) {
        ASSERT_TRUE(Host().LoadItem());
        ASSERT_TRUE(Host().Boot());
        ASSERT_TRUE(WaitForState(until, limit)) << "state " << Host().State() << "\n" << m_debug.Text();
    }

    bool WaitForState(State state, std::chrono::milliseconds limit = kProgramWait) {
        return WaitFor([&] { return Host().State() == state; }, limit);
    }

    static int ShellStarts() {
        int starts = 0;
        for (const auto& start : platform::ProcessStarts())
            starts += start.program == u"\\windows\\veltra.exe";
        return starts;
    }

    static int StartsOf(const char16_t* program, const char16_t* commandLine) {
        int starts = 0;
        for (const auto& start : platform::ProcessStarts())
            starts += platform::FoldedEqual(start.program, program) && start.commandLine == commandLine;
        return starts;
    }

    std::string ShellLog() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = kProgramWait) const {
        return WaitFor([&] { return ShellLog().find(text) != std::string::npos; }, limit);
    }

    // The running shell stand-in, by its window.
    static HANDLE OpenShell() {
        HWND window = FindWindow(u"Veltra", nullptr);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        return window ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process) : nullptr;
    }

    platform::ScopedDeviceRoot m_root;
    platform::DebugCapture m_debug;
    std::unique_ptr<platform::TestWallClock> m_clock;
    std::unique_ptr<platform::today::TodayHostThread> m_host;
    std::string m_log;
};

}  // namespace Veltra::Today::testing
