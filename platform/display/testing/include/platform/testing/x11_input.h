// Test support: input sent to a window of the X server, as a user's would.
#pragma once

#include <X11/Xlib.h>

namespace platform::testing {

// Sends a key press of `keysym` to `window` and flushes; false when the
// server refused the event.
bool SendKeyPress(Display* display, Window window, KeySym keysym);

}  // namespace platform::testing
