/*
 * Every write goes through one routine that opens the mailbox key, draws a command word, stores
 * it, adds the argument if there is one, and closes the key. Starting the program is a separate
 * path: launch it, then poll until its window can be found.
 */
#include "veltra/services/tunedeck/MusicMailbox.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/registry.h"
#include "platform/system_shell.h"
#include "platform/window.h"
#include "veltra/services/host/ServiceHost.h"

namespace Veltra::Services::Tunedeck {

namespace {

std::atomic<uint16_t> g_sequence{0};

// Fifty polls of 100 ms block the caller for about five seconds at most.
constexpr int kLaunchPolls = 50;
constexpr DWORD kLaunchPollMs = 100;

// Writes the word and, when there is one, the argument; the key is opened,
// never created.
bool WriteMailbox(uint16_t code, DWORD type, const BYTE* argument, DWORD size) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMailboxKey, 0, 0, &key) != ERROR_SUCCESS) return false;
    // The word is drawn only after the key has opened, so a missing key uses up no sequence
    // number.
    const DWORD word = NextCommandWord(code);
    bool written = RegSetValueEx(key, u"command", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word),
                                 sizeof word) == ERROR_SUCCESS;
    if (written && argument) {
        const char16_t* name = type == REG_DWORD ? u"command_value" : u"command_value_string";
        written = RegSetValueEx(key, name, 0, type, argument, size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return written;
}

}  // namespace

DWORD NextCommandWord(uint16_t code) {
    // Relaxed order is enough because only the uniqueness of the number matters. Sequence 3 with
    // code 17 gives 0x00030011.
    const uint16_t sequence = g_sequence.fetch_add(1, std::memory_order_relaxed);
    return (static_cast<DWORD>(sequence) << 16) | code;
}

bool WriteCommand(uint16_t code) {
    return WriteMailbox(code, REG_NONE, nullptr, 0);
}

bool WriteCommandValue(uint16_t code, DWORD value) {
    return WriteMailbox(code, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool WriteCommandString(uint16_t code, const char16_t* text) {
    if (!text) text = u"";
    // The size is in bytes and counts the terminator, so "ab" gives 6.
    const DWORD size = static_cast<DWORD>((u16len(text) + 1) * sizeof(char16_t));
    return WriteMailbox(code, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

bool IsMusicProgramRunning() {
    return FindWindow(kMusicWindowClass, nullptr) != nullptr;
}

void StartMusicProgram() {
    SHELLEXECUTEINFO info{};
    info.cbSize = 60;
    info.hwnd = Host::ServiceHost::GetMainWindow();
    info.lpFile = kMusicProgramPath;
    info.lpParameters = kMusicProgramParameters;
    info.nShow = SW_SHOWNA;
    ShellExecuteEx(&info);
}

bool WaitForMusicProgram() {
    for (int poll = 0; poll < kLaunchPolls; ++poll) {
        if (IsMusicProgramRunning()) return true;
        Sleep(kLaunchPollMs);
    }
    return false;
}

}  // namespace Veltra::Services::Tunedeck
