// Test support: runs a display test under a virtual X server when the test
// process has no display of its own.
#pragma once

namespace platform::testing {

enum class X11Run {
    Here,         // DISPLAY is set: run the test's X11 checks in this process.
    Done,         // The test ran again in a child under xvfb-run; its failures are reported.
    Unavailable,  // No display and no xvfb-run: skip.
};

// With DISPLAY set, Here. Otherwise, when xvfb-run is on the PATH, runs the
// current test again in a child process under "xvfb-run -a" with a screen of
// the given geometry ("640x480x16", which further server arguments may follow), adds a test failure when the
// child fails or skips (it runs on the very screen the test chose), and answers Done.
X11Run RunUnderX11(const char* screen);

}  // namespace platform::testing
