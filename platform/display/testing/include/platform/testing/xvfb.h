// Test support: runs a display test under a virtual X server when the test
// process has no display of its own.
#pragma once

#include <gtest/gtest.h>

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

// In a test's body: goes on with the test's X11 checks on a screen of the
// given geometry (see RunUnderX11), skips the test where there is none, and
// ends it here once a run under a virtual server has reported.
#define VELTRA_ON_X11_SCREEN(screen)                      \
    switch (::platform::testing::RunUnderX11(screen)) {   \
        case ::platform::testing::X11Run::Unavailable:    \
            GTEST_SKIP() << "no display and no xvfb-run"; \
        case ::platform::testing::X11Run::Done:           \
            return;                                       \
        case ::platform::testing::X11Run::Here:           \
            break;                                        \
    }
