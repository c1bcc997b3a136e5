// The program's entry: one instance runs; a later start hands its command
// line to the running one and ends. The first instance makes the main window,
// launches the Application, sends its own command line to its own window and
// runs the message loop until the window is destroyed.
#pragma once

#include "corvane/BString.h"
#include "platform/window.h"

namespace Veltra {

// The window class and the title of the main window.
inline constexpr char16_t kWindowClass[] = u"Veltra";
inline constexpr char16_t kWindowTitle[] = u"Start";
inline constexpr char16_t kMutexName[] = u"Veltra";

// The process's exit code: the loop's for the first instance, 0 for a later
// one and for a start that found the shell's window already there, 1 for a
// start refused before the window (the reason is written to the debug
// output). A failed launch throws on to the crash guard the program runs in.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand);
// False when the start ends here; failure then holds the reason, or stays
// empty when another window of the shell was brought to the front instead.
bool InitInstance(HINSTANCE instance, int showCommand, Bstrlib::BString& failure);
// Asks the system to post kBringToFront to the shell's window on the Home key.
void RegisterHomeButton(const char16_t* className);
// The line the first instance runs: " --home " in front unless the line asks
// for a page ("--switchtopage" in any case), already has "--home", or the
// shell starts in landscape.
Bstrlib::BString OwnCommandLine(const Bstrlib::BString& line, bool landscape);

}  // namespace Veltra
