// The procedure of the shell's only top-level window: it turns window
// messages into calls on the Application and its root movie, takes command
// lines that later starts forward, and closes only on the companions' marked
// close request.
#pragma once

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

// Receives the command lines that reach the window (WM_COPYDATA from a peer of
// the same user, and the watched test command line); own is true for a line
// that this process sent. Without a handler the line is only logged.
using CommandLineHandler = std::function<void(const Bstrlib::BString& line, bool own)>;
void SetCommandLineHandler(CommandLineHandler handler);

}  // namespace Veltra
