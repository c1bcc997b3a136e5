/*
 * Checks the platform's EGL window surfaces both with DISPLAY hidden, where they are pbuffers, and
 * on X11 screens, where the window's pixels can be read back from the server. A Session turns a
 * window into a current OpenGL ES context; a test then draws with scissored clears, swaps, and
 * compares what platform::ReadFramePixels returns with known colours or with what ReadX11Window
 * finds. Drawing and reading back act on the surface that is current, so with two sessions alive
 * MakeCurrent has to come before either.
 */
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display.h"
#include "platform/testing/xvfb.h"
#include "support/x11_window.h"

namespace {

// Both sizes are multiples of the 8-pixel cell in DrawCells, so its 8 by 6 cells cover the frame
// exactly.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Hides DISPLAY for the scope, so that windows get the surfaceless stand-in.
class ScopedNoDisplay {
public:
    ScopedNoDisplay() {
        const char* display = std::getenv("DISPLAY");
        // Remembered apart from the value, so that the destructor can tell an unset DISPLAY from
        // an empty one.
        m_had = display != nullptr;
        // The text is copied before unsetenv, which may make the pointer from getenv invalid.
        if (m_had) m_value = display;
        unsetenv("DISPLAY");
    }
    // Tests declare this object before their Session, so the session is torn down first, while
    // DISPLAY is still hidden.
    ~ScopedNoDisplay() {
        if (m_had) setenv("DISPLAY", m_value.c_str(), 1);
    }

private:
    bool m_had = false;
    std::string m_value;
};

HWND MakeWindow(int width, int height, int x = 0) {
    // The class is registered once for the process, on the first call. A failure is remembered
    // too, and later calls then return null.
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"DisplayTestWindow";
        return RegisterClass(&cls) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindow(u"DisplayTestWindow", u"Display test", WS_VISIBLE, x, 0, width, height, nullptr,
                        nullptr, nullptr, nullptr);
}

// The first configuration with exactly RGB 5-6-5 and a 16-bit depth buffer,
// else (a screen deeper than 16 bits under X11) the first one offered.
EGLConfig Pick565(EGLDisplay display) {
    // EGL takes colour and depth sizes as minimums and sorts deeper colours first, so an 8-8-8
    // configuration may come ahead of 5-6-5. The loop below looks for the exact sizes.
    const EGLint attributes[] = {
        EGL_RED_SIZE,   5,       EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_DEPTH_SIZE, 16, EGL_SURFACE_TYPE,
        EGL_WINDOW_BIT, EGL_NONE};
    EGLint count = 0;
    // With a null array EGL only reports how many configurations match, which sizes the vector for
    // the second call.
    if (!platform::egl::eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0)
        return nullptr;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    platform::egl::eglChooseConfig(display, attributes, configs.data(), count, &count);
    for (EGLConfig config : configs) {
        EGLint r = 0, g = 0, b = 0, depth = 0;
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &depth);
        if (r == 5 && g == 6 && b == 5 && depth == 16) return config;
    }
    // Without X11 the exact configuration is required: null leaves the Session without a context,
    // and the tests that check it fail.
    return platform::HasX11Display() ? configs.front() : nullptr;
}

// The first window configuration of 8 bits a channel with alpha.
EGLConfig PickWithAlpha(EGLDisplay display) {
    const EGLint attributes[] = {
        EGL_RED_SIZE,   8,       EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_SURFACE_TYPE,
        EGL_WINDOW_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // No match is a success with a count of 0 in EGL, so the count is checked as well as the
    // result.
    if (!platform::egl::eglChooseConfig(display, attributes, &config, 1, &count) || count < 1) return nullptr;
    return config;
}

// A window with a current OpenGL ES 1 context on its surface.
class Session {
public:
    // Each step needs the one before it, and a failure leaves the later members at their empty
    // values. Nothing is reported here: a test looks at Config() to tell a missing configuration
    // from other failures, and at IsCurrent() to know that it can draw.
    explicit Session(HWND window, bool withAlpha = false) : m_window(window) {
        m_display = platform::egl::eglGetDisplay(window);
        if (!eglInitialize(m_display, nullptr, nullptr)) return;
        m_config = withAlpha ? PickWithAlpha(m_display) : Pick565(m_display);
        if (!m_config) return;
        m_surface = platform::egl::eglCreateWindowSurface(m_display, m_config, window, nullptr);
        m_context = eglCreateContext(m_display, m_config, EGL_NO_CONTEXT, nullptr);
        if (m_surface != EGL_NO_SURFACE && m_context != EGL_NO_CONTEXT)
            m_current = eglMakeCurrent(m_display, m_surface, m_surface, m_context);
    }
    ~Session() {
        // EGL puts off destroying a surface or context while it is current, so both are released
        // first. The window goes last because the surface was made from it. This also runs for a
        // session that was only partly set up.
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_surface != EGL_NO_SURFACE) platform::egl::eglDestroySurface(m_display, m_surface);
        if (m_context != EGL_NO_CONTEXT) eglDestroyContext(m_display, m_context);
        eglTerminate(m_display);
        DestroyWindow(m_window);
    }

    bool IsCurrent() const { return m_current; }
    EGLDisplay Display() const { return m_display; }
    EGLConfig Config() const { return m_config; }
    EGLSurface Surface() const { return m_surface; }
    // A thread has one current context per API, so making one session current takes the other's
    // place.
    bool MakeCurrent() const { return eglMakeCurrent(m_display, m_surface, m_surface, m_context); }

    EGLint SurfaceAttribute(EGLint attribute) const {
        // A failed query leaves -1, which no real width or height equals.
        EGLint value = -1;
        eglQuerySurface(m_display, m_surface, attribute, &value);
        return value;
    }

private:
    HWND m_window;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLConfig m_config = nullptr;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLContext m_context = EGL_NO_CONTEXT;
    bool m_current = false;
};

// Clears the frame blue with its top eight rows red.
void DrawBlueWithRedTop() {
    // glClear obeys the scissor rectangle, so a scissor left on would keep the blue from reaching
    // the whole frame.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom, so the top eight rows of 48 start at y = 40.
    glScissor(0, kHeight - 8, kWidth, 8);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

struct Pixel {
    uint8_t r, g, b, a;
    // EXPECT_EQ compares whole pixels through this, alpha included.
    bool operator==(const Pixel&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
    // The casts matter: a stream would print uint8_t values as characters instead of numbers.
    return out << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

Pixel At(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    // Four bytes a pixel, rows packed without padding: in a 64-wide frame pixel (63, 7) starts at
    // byte (7 * 64 + 63) * 4 = 2044. The caller must keep x and y inside the frame, since nothing
    // is checked here.
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Channels at 0 or 255 come through 5-6-5 storage unchanged, so these can be compared exactly at
// either depth.
const Pixel kRed{255, 0, 0, 255};
const Pixel kBlue{0, 0, 255, 255};

void ExpectBlueWithRedTop() {
    // The red band is rows 0 to 7 and blue starts at row 8. Rows in the other order would put blue
    // at (0, 0) and fail the first comparison.
    std::vector<uint8_t> frame;
    ASSERT_TRUE(platform::ReadFramePixels(0, 0, kWidth, kHeight, frame));
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight * 4));
    EXPECT_EQ(At(frame, kWidth, 0, 0), kRed) << "rows come top row first";
    EXPECT_EQ(At(frame, kWidth, kWidth - 1, 7), kRed);
    EXPECT_EQ(At(frame, kWidth, 0, 8), kBlue);
    EXPECT_EQ(At(frame, kWidth, kWidth - 1, kHeight - 1), kBlue);

    std::vector<uint8_t> part;
    ASSERT_TRUE(platform::ReadFramePixels(10, 6, 3, 4, part))
        << "a rectangle across the edge of the red band";
    ASSERT_EQ(part.size(), static_cast<size_t>(3 * 4 * 4));
    // The rectangle covers frame rows 6 to 9, so its row 1 is frame row 7, the last red one, and
    // its row 2 is frame row 8, the first blue one.
    EXPECT_EQ(At(part, 3, 2, 1), kRed);
    EXPECT_EQ(At(part, 3, 0, 2), kBlue);
}

TEST(DisplayHeadless, WindowSurfaceIsAPbufferOfTheWindowSize) {
    ScopedNoDisplay noDisplay;
    EXPECT_FALSE(platform::HasX11Display());
    Session session(MakeWindow(kWidth, kHeight));
    ASSERT_NE(session.Config(), nullptr) << "the 5-6-5 configuration with a 16-bit depth buffer exists";
    ASSERT_TRUE(session.IsCurrent());
    EXPECT_EQ(session.SurfaceAttribute(EGL_WIDTH), kWidth);
    EXPECT_EQ(session.SurfaceAttribute(EGL_HEIGHT), kHeight);
    // Zero stands for a surface with no X11 window behind it.
    EXPECT_EQ(platform::GetSurfaceX11Window(session.Surface()), 0u);
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and whatever follows 1.1 is accepted.
    EXPECT_EQ(version.rfind("OpenGL ES-CM 1.1", 0), 0u) << version;
}

TEST(DisplayHeadless, ClearIsReadBackTopRowFirst) {
    ScopedNoDisplay noDisplay;
    Session session(MakeWindow(kWidth, kHeight));
    ASSERT_TRUE(session.IsCurrent());
    DrawBlueWithRedTop();
    EXPECT_TRUE(platform::egl::eglSwapBuffers(session.Display(), session.Surface()));
    // The frame is read after the swap, so the swap must not lose or change it.
    ExpectBlueWithRedTop();
}

TEST(DisplayHeadless, ReadBackRefusesRectanglesOutsideTheFrame) {
    ScopedNoDisplay noDisplay;
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(platform::ReadFramePixels(0, 0, 1, 1, pixels)) << "no current surface";

    Session session(MakeWindow(kWidth, kHeight));
    ASSERT_TRUE(session.IsCurrent());
    int width = 0, height = 0;
    ASSERT_TRUE(platform::GetFrameSize(&width, &height));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    struct Case {
        int x, y, width, height;
    };
    // Negative origins, empty and negative sizes, and rectangles that reach one pixel too far,
    // such as 61 + 4 = 65 in a width of 64. In the last case x + width does not fit in an int, so
    // a check that wrapped round to a negative sum would wrongly accept it.
    for (const Case& c : {Case{-1, 0, 4, 4}, Case{0, -1, 4, 4}, Case{0, 0, 0, 4}, Case{0, 0, 4, -2},
                          Case{kWidth - 3, 0, 4, 4}, Case{0, kHeight - 3, 4, 4}, Case{0, 0, kWidth + 1, 1},
                          Case{0x7fffffff, 0, 0x7fffffff, 1}}) {
        EXPECT_FALSE(platform::ReadFramePixels(c.x, c.y, c.width, c.height, pixels))
            << c.x << "," << c.y << " " << c.width << "x" << c.height;
    }
    // The same size moved to end exactly at the edge, 60 + 4 = 64 and 44 + 4 = 48, is accepted.
    EXPECT_TRUE(platform::ReadFramePixels(kWidth - 4, kHeight - 4, 4, 4, pixels));
}

TEST(DisplayHeadless, PbufferConfigurationsStandInForWindowOnes) {
    ScopedNoDisplay noDisplay;
    EGLDisplay display = platform::egl::eglGetDisplay(nullptr);
    ASSERT_TRUE(eglInitialize(display, nullptr, nullptr));
    // Without EGL_SURFACE_TYPE EGL asks for window surfaces.
    const EGLint noType[] = {EGL_RED_SIZE, 5, EGL_NONE};
    const EGLint windowOnly[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
    // Asking for window surfaces by default and by name must both lead to a configuration that can
    // make a pbuffer.
    for (const EGLint* attributes : {noType, windowOnly}) {
        EGLConfig config = nullptr;
        EGLint count = 0;
        ASSERT_TRUE(platform::egl::eglChooseConfig(display, attributes, &config, 1, &count));
        ASSERT_EQ(count, 1);
        EGLint type = 0;
        eglGetConfigAttrib(display, config, EGL_SURFACE_TYPE, &type);
        EXPECT_TRUE(type & EGL_PBUFFER_BIT);
    }
    EGLint count = 0;
    // The plain EGL call with the same attributes shows that the configurations above come from
    // the platform's wrapper.
    ASSERT_TRUE(eglChooseConfig(display, windowOnly, nullptr, 0, &count));
    EXPECT_EQ(count, 0) << "the surfaceless platform itself has no window configurations";
    eglTerminate(display);
}

TEST(DisplayHeadless, UnknownWindowIsRefusedByEGL) {
    ScopedNoDisplay noDisplay;
    Session session(MakeWindow(kWidth, kHeight));
    ASSERT_NE(session.Config(), nullptr);
    // Reading the error resets it, so the check at the end sees only what the refused call left.
    eglGetError();
    // A handle that did not come from CreateWindow.
    HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xdead0));
    EXPECT_EQ(platform::egl::eglCreateWindowSurface(session.Display(), session.Config(), bogus, nullptr),
              EGL_NO_SURFACE);
    EXPECT_NE(eglGetError(), EGL_SUCCESS);
}

TEST(DisplayX11, WindowSurfaceIsAnX11WindowOfTheWindowSize) {
    VELTRA_ON_X11_SCREEN("320x240x16");
    ASSERT_TRUE(platform::HasX11Display());
    Session session(MakeWindow(kWidth, kHeight));
    ASSERT_NE(session.Config(), nullptr);
    ASSERT_TRUE(session.IsCurrent());
    const unsigned long window = platform::GetSurfaceX11Window(session.Surface());
    ASSERT_NE(window, 0u);
    X11WindowState state;
    // The server itself is asked, so size and visibility are those of the real window and not just
    // what EGL reports for the surface.
    ASSERT_TRUE(QueryX11Window(platform::GetX11Display(), window, &state));
    EXPECT_EQ(state.width, kWidth);
    EXPECT_EQ(state.height, kHeight);
    EXPECT_TRUE(state.viewable);

    DrawBlueWithRedTop();
    EXPECT_TRUE(platform::egl::eglSwapBuffers(session.Display(), session.Surface()));
    // EGL may leave the colour buffer undefined after a window surface is swapped, yet
    // ReadFramePixels is expected to return the frame still.
    ExpectBlueWithRedTop();
}

// Clears the frame in cells of colours that differ by seed, cell, row and
// channel, so that a swapped channel, a flipped row or a stale frame shows.
void DrawCells(int seed) {
    constexpr int kCell = 8;
    glEnable(GL_SCISSOR_TEST);
    for (int y = 0; y < kHeight; y += kCell) {
        for (int x = 0; x < kWidth; x += kCell) {
            // For seed 0 the cell at x = 8, y = 0 has n = 24, which gives red 24, green 160 and
            // blue 98. Seed 1 moves n on by 131, so the same cell looks different in the next
            // frame.
            const int n = seed * 131 + y * 7 + x * 3;
            glScissor(x, y, kCell, kCell);
            glClearColor(static_cast<float>(n % 256) / 255.0f,
                         static_cast<float>((n * 5 + 40) % 256) / 255.0f,
                         static_cast<float>((n * 11 + 90) % 256) / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    glDisable(GL_SCISSOR_TEST);
}

// The window shows the current surface's frame, at the depth of its visual.
void ExpectWindowShowsFrame(const Session& session, const char* which) {
    std::vector<uint8_t> frame;
    // This reads the current surface, so the session passed in has to be the current one;
    // otherwise one window's frame is compared with another's pixels.
    ASSERT_TRUE(platform::ReadFramePixels(0, 0, kWidth, kHeight, frame));
    X11WindowPixels shown;
    ASSERT_TRUE(
        ReadX11Window(platform::GetX11Display(), platform::GetSurfaceX11Window(session.Surface()), &shown));
    ASSERT_EQ(shown.width, kWidth);
    ASSERT_EQ(shown.height, kHeight);
    int wrong = 0;
    // Stopping at five wrong pixels keeps a wholly wrong window from printing up to 3072 failures.
    for (int i = 0; i < kWidth * kHeight && wrong < 5; ++i) {
        for (int c = 0; c < 3; ++c) {
            // The frame has 8 bits a channel and the window may have fewer, so the low bits are
            // dropped: 200 on a 5-bit channel becomes 200 >> 3 = 25.
            const int expected = frame[static_cast<size_t>(i) * 4 + c] >> (8 - shown.bits[c]);
            const int got = shown.rgb[static_cast<size_t>(i) * 3 + c];
            if (got != expected) {
                ADD_FAILURE() << which << ": pixel " << i % kWidth << "," << i / kWidth << " channel " << c
                              << " shows " << got << ", the frame has " << expected;
                ++wrong;
                // One bad channel is enough to count the pixel, so it is reported once.
                break;
            }
        }
    }
}

// Two windows side by side, each swapped in turn: each shows its own frame,
// also once a later frame has replaced the first.
void ExpectWindowsShowTheirFrames(bool withAlpha) {
    ASSERT_TRUE(platform::HasX11Display());
    Session left(MakeWindow(kWidth, kHeight, 0), withAlpha);
    // The second window starts at x = 74, ten pixels beyond the first. They must not overlap,
    // because the covered part of a window has no defined contents when it is read.
    Session right(MakeWindow(kWidth, kHeight, kWidth + 10), withAlpha);
    // The skip returns from this helper only, which is enough as the test does nothing after
    // calling it.
    if (withAlpha && !left.Config()) GTEST_SKIP() << "the screen offers no window configuration with alpha";
    ASSERT_TRUE(left.IsCurrent());
    ASSERT_TRUE(right.IsCurrent());
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(left.MakeCurrent());
        DrawCells(frame);
        EXPECT_TRUE(platform::egl::eglSwapBuffers(left.Display(), left.Surface()));
        ExpectWindowShowsFrame(left, "left");
        ASSERT_TRUE(right.MakeCurrent());
        // The left window uses seeds 0 to 2 and the right one 7 to 9, so a frame shown in the
        // wrong window is noticed.
        DrawCells(frame + 7);
        EXPECT_TRUE(platform::egl::eglSwapBuffers(right.Display(), right.Surface()));
        ExpectWindowShowsFrame(right, "right");
        // The left window was not drawn again; it is made current only so that its frame can be
        // read and compared once more.
        ASSERT_TRUE(left.MakeCurrent());
        ExpectWindowShowsFrame(left, "left, after the right one's swap");
    }
}

// A true-colour screen, where frames go through shared memory; the same
// screen of a server without shared memory and a 16-bit one, where EGL's
// window surface shows them. Configurations with alpha as well: their frames
// go through shared memory into a window of the screen's 24-bit visual.
struct ScreenCase {
    // The size and depth of the screen, in some cases followed by server options such as the one
    // that turns off shared memory.
    const char* screen;
    bool withAlpha;
};

// GoogleTest finds this by its name and prints the parameter as text instead of raw bytes.
void PrintTo(const ScreenCase& screen, std::ostream* out) {
    *out << screen.screen << (screen.withAlpha ? ", alpha" : "");
}

class WindowsShowTheirFrames : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(WindowsShowTheirFrames, OnTheScreen) {
    VELTRA_ON_X11_SCREEN(GetParam().screen);
    ExpectWindowsShowTheirFrames(GetParam().withAlpha);
}

INSTANTIATE_TEST_SUITE_P(DisplayX11, WindowsShowTheirFrames,
                         ::testing::Values(ScreenCase{"320x240x24", false},
                                           ScreenCase{"320x240x24 -extension MIT-SHM", false},
                                           ScreenCase{"320x240x16", false}, ScreenCase{"320x240x24", true},
                                           ScreenCase{"320x240x24 -extension MIT-SHM", true}));

TEST(DisplayX11, AFrameWithAlphaIsShownInAWindowWithoutIt) {
    VELTRA_ON_X11_SCREEN("320x240x24");
    Session session(MakeWindow(kWidth, kHeight), true);
    if (!session.Config()) GTEST_SKIP() << "the screen offers no window configuration with alpha";
    ASSERT_TRUE(session.IsCurrent());
    X11WindowState state;
    ASSERT_TRUE(
        QueryX11Window(platform::GetX11Display(), platform::GetSurfaceX11Window(session.Surface()), &state));
    // In a 32-bit window a compositor could take the fourth byte for transparency; a 24-bit one
    // has no alpha to use.
    EXPECT_EQ(state.depth, 24);
    // Alpha left at zero by the frame does not make the window show less.
    glClearColor(0.2f, 0.4f, 0.6f, 0.0f);
    // The colour is 51, 102, 153 in 8 bits. Multiplying it by the zero alpha would turn the window
    // black and fail the comparison, which looks at the three colour channels only.
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(platform::egl::eglSwapBuffers(session.Display(), session.Surface()));
    ExpectWindowShowsFrame(session, "alpha zero");
}

}  // namespace
