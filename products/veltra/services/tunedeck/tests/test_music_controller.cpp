/*
 * Drives the music controller through the registry key it shares with the music program. A command
 * goes out as one word, with its code in the low half and a running sequence number in the high
 * half, and an argument goes into a value of its own; the program's state comes back through
 * values such as "status", "volumn" and "setting". The controller is a single shared instance, so
 * the fixture puts its cached status and hook flag back before each test. The sequence is not put
 * back, and tests therefore compare sequence numbers by their difference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "platform/broker.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "veltra/services/tunedeck/MusicController.h"
#include "veltra/services/tunedeck/MusicMailbox.h"

namespace {

using namespace Veltra::Services::Tunedeck;

void SetValue(const char16_t* name, DWORD value) {
    ASSERT_EQ(RegistrySetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, name, value), S_OK);
}

void Delete(const char16_t* name) {
    HKEY key = nullptr;
    // A missing key or value is accepted, so a test can clear what was perhaps never written.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMailboxKey, 0, 0, &key) != ERROR_SUCCESS) return;
    RegDeleteValue(key, name);
    RegCloseKey(key);
}

// The stored DWORD, or 0xDEAD when it is missing.
DWORD Value(const char16_t* name) {
    DWORD value = 0;
    return SUCCEEDED(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kMailboxKey, name, &value)) ? value : 0xDEAD;
}

// The mailbox exists, empty of commands, for each test.
class MusicController : public ::testing::Test {
protected:
    void SetUp() override {
        // Written first, as the values below belong to the same key and it has to exist for
        // commands to be sent.
        SetValue(u"status", TDP_STATUS_READY);
        Delete(u"command");
        Delete(u"command_value");
        Delete(u"command_value_string");
        controller.SetStatus(MP_STATUS_STOPPED);
        controller.SetHooked(false);
    }
    // The command sent since the last call: its code and argument, or 0.
    std::pair<DWORD, DWORD> Sent() {
        const DWORD word = Value(u"command");
        const DWORD argument = Value(u"command_value");
        // Removed after reading, so a later call that sends nothing reads as 0 instead of as this
        // command again.
        Delete(u"command");
        Delete(u"command_value");
        // A missing argument and an argument of 0 look the same here; the code tells whether a
        // command was sent at all.
        return {word == 0xDEAD ? 0 : LOWORD(word), argument == 0xDEAD ? 0 : argument};
    }

    // Declared before the controller, so the device root is in place when Instance() is first
    // called.
    platform::ScopedDeviceRoot m_root;
    AcRQ& controller = AcRQ::Instance();
};

TEST_F(MusicController, CommandWordsCarryOneSequenceForEveryWriter) {
    ASSERT_TRUE(controller.Stop());
    const DWORD first = Value(u"command");
    ASSERT_TRUE(controller.Stop());
    const DWORD second = Value(u"command");
    EXPECT_EQ(LOWORD(first), TDP_CMD_STOP);
    EXPECT_EQ(LOWORD(second), TDP_CMD_STOP);
    // The cast to WORD keeps the difference at 1 even when the sequence wraps from 0xFFFF to 0.
    EXPECT_EQ(static_cast<WORD>(HIWORD(second) - HIWORD(first)), 1);

    // Another writer of the mailbox draws from the same sequence, so its
    // word and the next one differ even with the same code.
    const DWORD other = NextCommandWord(TDP_CMD_PLAY);
    EXPECT_EQ(static_cast<WORD>(HIWORD(other) - HIWORD(second)), 1);
    ASSERT_TRUE(WriteCommand(TDP_CMD_PLAY));
    EXPECT_EQ(static_cast<WORD>(HIWORD(Value(u"command")) - HIWORD(other)), 1);

    // 65536 words later the sequence is where it was.
    const DWORD before = NextCommandWord(TDP_CMD_STOP);
    // These 65535 calls and the one in the check below make 65536, a full round of the 16-bit
    // sequence.
    for (int i = 0; i < 65535; ++i) NextCommandWord(TDP_CMD_STOP);
    EXPECT_EQ(NextCommandWord(TDP_CMD_STOP), before);
}

TEST_F(MusicController, ArgumentsFollowTheirCommand) {
    ASSERT_TRUE(controller.SetTimePos(-1));
    EXPECT_EQ(LOWORD(Value(u"command")), TDP_CMD_SET_TIME_POS);
    // The DWORD carries the bits of -1 unchanged.
    EXPECT_EQ(Value(u"command_value"), 0xFFFFFFFFu);

    ASSERT_TRUE(controller.AddtoPlaylist(u""));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMailboxKey, 0, 0, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(key, u"command_value_string", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    // An empty text is still written: its 2 bytes are the terminator.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(LOWORD(Value(u"command")), TDP_CMD_ADD_TO_PLAYLIST);

    // The program reads "command" first: it is written before the argument.
    std::vector<std::u16string> order;
    HREGNOTIFY watches[2] = {};
    // The callback is a plain function pointer, so the lambda cannot capture and reaches the list
    // through a static.
    static std::vector<std::u16string>* seen = nullptr;
    seen = &order;
    auto record = [](HREGNOTIFY, DWORD_PTR name, const BYTE*, UINT) {
        seen->push_back(reinterpret_cast<const char16_t*>(name));
    };
    // The argument is watched first and the command second, the reverse of the expected order, so
    // the recorded order does not simply follow the registration.
    ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kMailboxKey, u"command_value", record,
                                     reinterpret_cast<DWORD_PTR>(u"command_value"), nullptr, &watches[0]),
              S_OK);
    ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kMailboxKey, u"command", record,
                                     reinterpret_cast<DWORD_PTR>(u"command"), nullptr, &watches[1]),
              S_OK);
    ASSERT_TRUE(controller.SetRepeat(2));
    // Notifications have to arrive before the watches are closed, or the list would be incomplete.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    for (HREGNOTIFY watch : watches) RegistryCloseNotification(watch);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"command", u"command_value"}));
}

TEST_F(MusicController, WithoutTheMailboxNothingIsSentAndSendingFails) {
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"\\Software\\NTQ\\Tunedeck_Eng", 0, 0, &parent),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(parent, u"information"), ERROR_SUCCESS);
    RegCloseKey(parent);
    EXPECT_FALSE(controller.Stop());
    EXPECT_FALSE(controller.SetShuffle(1));
    EXPECT_FALSE(controller.ShowDRMInfo(u"x"));
    EXPECT_FALSE(WriteCommand(TDP_CMD_PLAY));
    HKEY key = nullptr;
    // The failed sends must not have created the key again.
    EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMailboxKey, 0, 0, &key), ERROR_SUCCESS);
}

TEST_F(MusicController, VolumeStepsStayWithinTheRange) {
    // A step is 5: 95 goes to 100 and 50 to 45. At or beyond the end nothing is sent, so 120 is
    // refused and not pulled back to 100. From 5 down the argument is a real 0.
    const struct {
        DWORD volume;
        bool up;
        bool sent;
        DWORD asked;
    } cases[] = {
        {95, true, true, 100}, {100, true, false, 0}, {120, true, false, 0},
        {0, false, false, 0},  {5, false, true, 0},   {50, false, true, 45},
    };
    for (const auto& c : cases) {
        SetValue(u"volumn", c.volume);
        EXPECT_EQ(c.up ? controller.VolumeUp() : controller.VolumeDown(), c.sent) << c.volume;
        EXPECT_EQ(Sent(), std::make_pair(c.sent ? DWORD{TDP_CMD_SET_VOLUME} : 0, c.asked)) << c.volume;
    }
    // Without a stored volume there is nothing to step from.
    Delete(u"volumn");
    EXPECT_FALSE(controller.VolumeUp());
}

TEST_F(MusicController, WhatStartAndPlayPauseSendDependsOnTheStatus) {
    // A ready program needs START, a paused or stopped one PLAY. One that already plays counts as
    // success with nothing sent, while the remaining states fail.
    const struct {
        DWORD status;
        bool result;
        DWORD sent;
    } starts[] = {
        {TDP_STATUS_READY, true, TDP_CMD_START},
        {TDP_STATUS_PLAY, true, 0},
        {TDP_STATUS_PAUSE, true, TDP_CMD_PLAY},
        {TDP_STATUS_STOP, true, TDP_CMD_PLAY},
        {TDP_STATUS_SEARCHING, false, 0},
        {TDP_STATUS_NOMUSIC, false, 0},
        {TDP_STATUS_CLOSE, false, 0},
    };
    for (const auto& c : starts) {
        SetValue(u"status", c.status);
        EXPECT_EQ(controller.StartPlay(), c.result) << c.status;
        EXPECT_EQ(Sent().first, c.sent) << c.status;
    }
    // PlayPause goes by the cached status, not by what the program wrote.
    SetValue(u"status", TDP_STATUS_PLAY);
    const struct {
        MP_STATUS cached;
        bool result;
        DWORD sent;
    } toggles[] = {
        {MP_STATUS_STOPPED, true, TDP_CMD_PLAY},
        {MP_STATUS_PAUSED, true, TDP_CMD_PLAY},
        {MP_STATUS_PLAYING, true, TDP_CMD_PAUSE},
        {MP_STATUS_READY, false, 0},
        {MP_STATUS_CLOSE, false, 0},
    };
    for (const auto& c : toggles) {
        controller.SetStatus(c.cached);
        EXPECT_EQ(controller.PlayPause(), c.result) << c.cached;
        EXPECT_EQ(Sent().first, c.sent) << c.cached;
    }
}

TEST_F(MusicController, SettingsAreReadFromTheirBits) {
    // Bit 1 is the setting flag, and a toggle sends its opposite: 6 sends 1, 7 sends 0. Bit 2
    // means repeat on and wins over 0x40, which alone means repeat one: 0x42 gives ON, 0x40 gives
    // ONE. Bit 4 is shuffle.
    const struct {
        DWORD setting;
        DWORD toggleSends;
        MP_REPEAT_STATUS repeat;
        DWORD shuffle;
    } cases[] = {
        {6, 1, MP_REPEAT_ON, 1},     {7, 0, MP_REPEAT_ON, 1},  {0x42, 1, MP_REPEAT_ON, 0},
        {0x40, 1, MP_REPEAT_ONE, 0}, {4, 1, MP_REPEAT_OFF, 1},
    };
    for (const auto& c : cases) {
        SetValue(u"setting", c.setting);
        EXPECT_TRUE(controller.ToggleSetting());
        EXPECT_EQ(Sent(), std::make_pair(DWORD{TDP_CMD_TOGGLE_SETTING}, c.toggleSends)) << c.setting;
        EXPECT_EQ(controller.GetRepeat(), c.repeat) << c.setting;
        EXPECT_EQ(controller.GetShuffle(), c.shuffle) << c.setting;
        EXPECT_EQ(controller.GetSettingFlag(), c.setting & 1) << c.setting;
    }
    SetValue(u"available", 3);
    EXPECT_EQ(controller.GetForward(), 1u);
    // The bit is returned in its place, so a set rewind flag reads as 2 and not as 1.
    EXPECT_EQ(controller.GetRewind(), 2u);
    Delete(u"nowplaying_index");
    EXPECT_EQ(controller.GetCurTrackIndex(), 0);
}

// A window of the program's class, as the running program shows.
class ProgramWindow {
public:
    ProgramWindow() {
        WNDCLASS windowClass{};
        windowClass.lpfnWndProc = DefWindowProc;
        windowClass.lpszClassName = kMusicWindowClass;
        RegisterClass(&windowClass);
        m_window = CreateWindow(kMusicWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ~ProgramWindow() {
        // The window goes first, since a class with an open window cannot be unregistered.
        DestroyWindow(m_window);
        UnregisterClass(kMusicWindowClass, nullptr);
    }

private:
    HWND m_window;
};

TEST_F(MusicController, HookTakesTheStatusWhileTheProgramRuns) {
    platform::DebugCapture capture;
    // The order of the rows matters: status 9 keeps the CLOSE that the row before it cached. In
    // the last row no window exists, so the stored READY counts for nothing.
    const struct {
        bool running;
        DWORD status;
        bool hooked;
        MP_STATUS cached;
    } cases[] = {
        {true, TDP_STATUS_PLAY, true, MP_STATUS_PLAYING},
        {true, TDP_STATUS_CLOSE, false, MP_STATUS_CLOSE},
        {true, 9, true, MP_STATUS_CLOSE},  // unknown: the cached status stays
        {true, 0, true, MP_STATUS_UNKNOWN},
        {false, TDP_STATUS_READY, false, MP_STATUS_CLOSE},
    };
    for (const auto& c : cases) {
        std::unique_ptr<ProgramWindow> window;
        // The window lives for one pass of the loop, so a row without one really runs without the
        // program.
        if (c.running) window = std::make_unique<ProgramWindow>();
        SetValue(u"status", c.status);
        SetValue(u"volumn", 35);
        EXPECT_EQ(controller.Hook(), c.hooked) << c.status;
        EXPECT_EQ(controller.IsHooked(), c.hooked) << c.status;
        EXPECT_EQ(controller.GetStatus(), c.cached) << c.status;
    }
    EXPECT_NE(capture.Text().find("AcRQ::Hook() dwStatus = 9, m_bHooked = 1, m_dwVolume = 35\r\n"),
              std::string::npos);
    EXPECT_TRUE(controller.UnHook());
    EXPECT_FALSE(controller.IsHooked());
}

TEST_F(MusicController, LaunchStartsNothingWhileTheProgramRunsAndFailsWithoutIt) {
    {
        // The window ends with this block, and the second half then finds no running program.
        ProgramWindow window;
        EXPECT_TRUE(controller.Launch());
        EXPECT_TRUE(platform::ProcessStarts().empty());
    }
    // No program in the launch table: nothing starts, and after its
    // 5-second wait Launch says so.
    platform::TestClock clock;
    const DWORD start = GetTickCount();
    EXPECT_FALSE(controller.Launch());
    // The clock object governs the ticks, which lets the wait be compared to the exact
    // millisecond.
    EXPECT_EQ(GetTickCount() - start, 5000u);
    EXPECT_TRUE(platform::ProcessStarts().empty());
}

}  // namespace
