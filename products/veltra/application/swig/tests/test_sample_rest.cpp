// The sample home screen at rest, started the way the program starts the
// shell (every state gets the modules and "_application") and run by the
// shell's message and render loop: after the start, a tap on the tile and a
// page move by the left soft key it draws until the final state shows, and
// then nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nuvex/Movie.h"
#include "platform/display.h"
#include "support/AppFixture.h"
#include "support/ShellStates.h"
#include "veltra/MainLoop.h"
#include "veltra/Navigation.h"
#include "veltra/testing/Wait.h"

namespace Veltra::testing {
namespace {

// Green over red in the tile, above its caption, whose glyphs the middle
// pixel may fall on.
bool TileLooksLit() {
    std::vector<uint8_t> rgba;
    if (!platform::ReadFramePixels(240, 215, 1, 1, rgba)) return false;
    return rgba[1] > rgba[0];
}

unsigned Frames() {
    return Application::Existing()->GetMovie()->GetFramesRendered();
}

// Steps taken one after the other inside one run of the loop, which is never
// cut short in a burst: each step's frames are counted until two ticks in a
// row find none new (the step has settled), and then over half a second at
// rest.
struct Course {
    struct Step {
        const char* what;
        std::function<void()> act;
        bool settled = false;
        unsigned drawn = 0;
        unsigned atRest = 0;
        bool lit = false;
    };
    std::vector<Step> steps;
    size_t current = 0;
    unsigned start = 0;
    unsigned last = 0;
    int quietTicks = 0;
    int restTicks = -1;  // ticks since the step settled, -1 while it draws
    int ticks = 0;
};
Course* g_Course = nullptr;

constexpr UINT kTickMs = 125;
constexpr int kQuietTicks = 2;
constexpr int kRestTicks = 4;
// Only a course that hung runs out of ticks.
constexpr int kMostTicks = static_cast<int>(veltra::testing::kHangBoundMilliseconds / kTickMs);

void Begin(Course& course) {
    Course::Step& step = course.steps[course.current];
    course.start = course.last = Frames();
    course.quietTicks = 0;
    course.restTicks = -1;
    step.act();
}

void Tick(HWND, UINT, UINT_PTR id, DWORD) {
    Course& course = *g_Course;
    Course::Step& step = course.steps[course.current];
    const unsigned frames = Frames();
    const bool drew = frames != course.last;
    course.last = frames;
    course.quietTicks = drew ? 0 : course.quietTicks + 1;
    if (course.restTicks < 0 && course.quietTicks == kQuietTicks) {
        step.settled = true;
        step.drawn = frames - course.start;
        course.start = frames;
        course.restTicks = 0;
    } else if (course.restTicks >= 0 && ++course.restTicks == kRestTicks) {
        step.atRest = frames - course.start;
        step.lit = TileLooksLit();
        if (++course.current < course.steps.size()) {
            Begin(course);
            return;
        }
    }
    if (course.current == course.steps.size() || ++course.ticks == kMostTicks) {
        KillTimer(nullptr, id);
        PostQuitMessage(0);
    }
}

class SampleRest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_TRUE(LayOutSample(VELTRA_SAMPLE_DIR));
        UseShellWindow();
        Application::SetScriptStateHook(&test::RegisterShellState);
        App().Launch();
        App().SetVisibility(true);
    }
};

TEST_F(SampleRest, DrawsNothingOnceTheFinalStateShows) {
    Course course;
    course.steps = {
        {"start", [this] { App().RunCommandLine(u" --home ", CommandLineSource::Own); }},
        {"tap",
         [this] {
             PostMessage(m_hWnd, WM_LBUTTONDOWN, 1, MAKELPARAM(240, 268));
             PostMessage(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(240, 268));
         }},
        {"page move", [this] { App().OnSoftkeyPressed(SoftkeySide_Left); }},
    };
    g_Course = &course;
    Begin(course);
    SetTimer(nullptr, 0, kTickMs, &Tick);
    RunMessageLoop();
    g_Course = nullptr;

    for (const Course::Step& step : course.steps) {
        EXPECT_TRUE(step.settled) << step.what;
        EXPECT_GT(step.drawn, 0u) << step.what;
        EXPECT_EQ(step.atRest, 0u) << step.what;
    }
    // The last frame drawn after the tap shows the lit tile.
    EXPECT_TRUE(course.steps[1].lit);
    const BString page = App().GetNavigation()->GetCurrentURL().ToString();
    EXPECT_NE(page.View().find(u"Mail.page"), std::u16string_view::npos) << page.ToUtf8();
}

}  // namespace
}  // namespace Veltra::testing
