// The procedure of the shell's only top-level window: it turns window
// messages into calls on the Application and its root movie, takes command
// lines that later starts forward, brings the shell to the front on the Home
// key and closes only on the companions' marked close request.
#pragma once

#include <cstdint>
#include <functional>

#include "corvane/BString.h"
#include "platform/window.h"

namespace Veltra {

LRESULT WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The messages the system shell's bookkeeping needs; true when handled.
bool HandleShellWindowMessages(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a character to the desktop window when one exists and the code is one
// it takes (letters, digits, keypad digits, '*', '#', ' ').
void ForwardKeyToDesktop(UINT message, WPARAM code, LPARAM lParam);
// Timer procedure: a second after an activation the shell comes to the front
// again while it is still active.
void OnActivationTimer(HWND hwnd, UINT message, UINT_PTR id, DWORD time);
// Within 180 s of the first call: the dialer the phone shows at start-up
// comes to the front when it exists, and the answer is true.
bool IsStartupDialerInFront();
// Starts the SIM manager "LINE_SW.exe" when the SIM waits for a code.
void LaunchSimManagerIfNeeded();
// A key press (down) or release through the keyboard driver "KBD1:".
bool SendKeyThroughKeyboardDriver(WORD key, bool down);
bool KeyboardDriverIoControl(DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize);
// The system shell's profile-sound routine.
HRESULT CallShellOrdinal372(DWORD_PTR a, DWORD_PTR b, DWORD_PTR c, DWORD_PTR d);

// The answer to the ping message is its lParam XOR this key, which proves to
// the asker that the window is the shell's. It is a setting (HKLM
// "Software\NTQ\Veltra" DWORD "PingKey") that the shell and its askers read;
// the built-in value serves where none is set.
inline constexpr uint32_t kDefaultPingKey = 0x5A3C96E1u;
inline constexpr char16_t kPingKeyName[] = u"PingKey";
uint32_t ReadPingKey();

// Receives the command lines that reach the window in place of the
// Application (tests); own is true for a line that this process sent.
using CommandLineHandler = std::function<void(const Bstrlib::BString& line, bool own)>;
void SetCommandLineHandler(CommandLineHandler handler);

}  // namespace Veltra
