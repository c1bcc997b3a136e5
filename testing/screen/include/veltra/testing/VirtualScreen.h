// A virtual X server of a test's or a benchmark's own ("Xvfb -displayfd").
#pragma once

#include <sys/types.h>

#include <string>

namespace Veltra::testing {

// A started server: its process, and its display name (":N") for DISPLAY.
struct VirtualScreen {
    pid_t process = 0;
    std::string display;
};

// Starts Xvfb with a screen of the given geometry ("640x720x24") and waits
// for the display number it writes; a process of 0 when none can be had (no
// Xvfb, or it did not answer in 10 s). The server ends when the thread that
// started it ends, unless it is ended before.
VirtualScreen StartVirtualScreen(const char* geometry);

}  // namespace Veltra::testing
