// The sample's two pages in the program itself on an X11 display: the first
// page's soft keys show in the menu bar's strip, F1 (the left soft key) takes
// the shell to the second page, and F1 there takes it back.
#include <gtest/gtest.h>
// Xlib's macros come after the test library, which uses some of their names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/x11_input.h"
#include "platform/testing/xvfb.h"
#include "support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using namespace Veltra::testing;

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The display's named top-level windows: the menu bar's strip is named after
// the soft keys it shows.
std::vector<std::pair<Window, std::string>> NamedWindows(Display* display) {
    std::vector<std::pair<Window, std::string>> named;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return named;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            named.emplace_back(children[i], name);
            XFree(name);
        }
    }
    if (children) XFree(children);
    return named;
}

std::string WindowNames(Display* display) {
    std::string names;
    for (const auto& [window, name] : NamedWindows(display)) names += "'" + name + "' ";
    return names;
}

void PressF1(Display* display, Window strip) {
    platform::testing::SendKeyPress(display, strip, XK_F1);
}

TEST(SamplePages, SoftKeysShowAndF1GoesToTheSecondPageAndBack) {
    VELTRA_ON_X11_SCREEN("640x720x24");

    const fs::path root = LayOutSampleRoot();
    ASSERT_FALSE(root.empty());
    const fs::path log = root / "shell.log";
    const std::unique_ptr<Display, int (*)(Display*)> connection(XOpenDisplay(nullptr), &XCloseDisplay);
    Display* display = connection.get();
    ASSERT_NE(display, nullptr);

    RunningProgram shell(Start(log, nullptr));
    ASSERT_TRUE(shell.Started());
    const auto logHas = [&](const std::string& text, size_t times) {
        return WaitFor([&] { return Count(Read(log), text) >= times; }, kProgramBound);
    };
    // The strip while it shows these soft keys; 0 when it never does.
    const auto stripNamed = [&](const std::string& texts) {
        Window strip = 0;
        WaitFor(
            [&] {
                for (const auto& [window, name] : NamedWindows(display))
                    if (name == texts) strip = window;
                return strip != 0;
            },
            kProgramBound);
        return strip;
    };
    const std::string clock = "Navigate in complete: Veltra://Clock.page";
    const std::string mail = "Navigate in complete: Veltra://Mail.page";

    ASSERT_TRUE(logHas(clock, 1)) << Read(log);
    Window strip = stripNamed("Mail | Hide");
    ASSERT_NE(strip, 0u) << WindowNames(display);

    PressF1(display, strip);
    ASSERT_TRUE(logHas(mail, 1)) << Read(log);
    strip = stripNamed("Back | Clock");
    ASSERT_NE(strip, 0u) << WindowNames(display);

    PressF1(display, strip);
    ASSERT_TRUE(logHas(clock, 2)) << Read(log);
    ASSERT_NE(stripNamed("Mail | Hide"), 0u) << WindowNames(display);

    // The pages' scripts ran without an error.
    EXPECT_EQ(Read(log).find("Lua Error"), std::string::npos) << Read(log);

    RunningProgram closer(Start(root / "close.log", "--close"));
    ASSERT_TRUE(closer.Started());
    ASSERT_EQ(closer.WaitForEnd(kProgramBound), 0);
    EXPECT_EQ(shell.WaitForEnd(kProgramBound), 0);
}

}  // namespace
