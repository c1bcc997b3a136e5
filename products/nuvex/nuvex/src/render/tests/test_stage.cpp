#include <GLES/gl.h>
#include <gtest/gtest.h>

#include "nuvex/GLESStage.h"
#include "platform/display.h"
#include "platform/testing/xvfb.h"
#include "support/render_test.h"

using namespace render_test;
using nuvex::GLESStage;
using nuvex::RenderContext;

namespace {

const Rgba kBlack{0, 0, 0, 255};
const Rgba kRed{255, 0, 0, 255};

EGLint ConfigAttribute(const GLESStage& stage, EGLint attribute) {
    EGLint id = 0;
    eglQueryContext(stage.GetDisplay(), stage.GetContext(), EGL_CONFIG_ID, &id);
    const EGLint byId[] = {EGL_CONFIG_ID, id, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(stage.GetDisplay(), byId, &config, 1, &count);
    EGLint value = -1;
    if (count == 1) eglGetConfigAttrib(stage.GetDisplay(), config, attribute, &value);
    return value;
}

GLint Integer(GLenum name) {
    GLint value = -1;
    glGetIntegerv(name, &value);
    return value;
}

using Stage = RenderTest;

TEST_F(Stage, InitializeMakesA565ContextWithTheInitialState) {
    EXPECT_EQ(m_Stage->GetHWnd(), m_hWnd);
    EXPECT_EQ(eglGetCurrentContext(), m_Stage->GetContext());
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_RED_SIZE), 5);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_GREEN_SIZE), 6);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_BLUE_SIZE), 5);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_DEPTH_SIZE), 16);

    EXPECT_EQ(Integer(GL_FRONT_FACE), GL_CW);
    EXPECT_TRUE(glIsEnabled(GL_DITHER));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_EQ(Integer(GL_SHADE_MODEL), GL_SMOOTH);
    EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(Integer(GL_CLIENT_ACTIVE_TEXTURE), GL_TEXTURE0);
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    GLfloat clear[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(clear[0] + clear[1] + clear[2] + clear[3], 0.0f);
}

// Every frame starts whole: whatever scissor the previous frame left enabled.
TEST_F(Stage, BeginSceneClearsTheWholeFrameWithoutScissor) {
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 4, 4);

    RenderContext context;
    EXPECT_TRUE(m_Stage->BeginScene(&context));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_TRUE(m_Stage->EndScene());
    EXPECT_EQ(FramePixel(0, 0), kBlack);
    EXPECT_EQ(FramePixel(kWidth - 1, kHeight - 1), kBlack);
    EXPECT_EQ(FramePixel(kWidth / 2, kHeight / 2), kBlack);
}

TEST_F(Stage, PresentedFrameReadsBack) {
    RenderContext context;
    ASSERT_TRUE(m_Stage->BeginScene(&context));
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, kHeight - 4, kWidth, 4);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(m_Stage->EndScene());
    EXPECT_EQ(FramePixel(3, 0), kRed) << "the top rows";
    EXPECT_EQ(FramePixel(3, 4), kBlack);
}

TEST_F(Stage, DestroyingAStageNeverInitialisedLeavesEGLAlone) {
    { GLESStage idle; }
    EXPECT_EQ(eglGetCurrentContext(), m_Stage->GetContext());
    EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), m_Stage->GetSurface());
}

TEST_F(Stage, UnknownWindowFailsAtTheSurfaceStep) {
    TraceCapture traces;
    GLESStage stage;
    HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xdead0));
    EXPECT_FALSE(stage.Initialize(bogus));
    EXPECT_EQ(stage.GetHWnd(), bogus);
    EXPECT_EQ(stage.GetSurface(), EGL_NO_SURFACE);
    EXPECT_EQ(stage.GetContext(), EGL_NO_CONTEXT);
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind(u"[nuvex] eglCreateWindowSurface failed - eglGetError Returned: 0x30", 0), 0u);
    EXPECT_NE(texts[0], u"[nuvex] eglCreateWindowSurface failed - eglGetError Returned: 0x3000\n");
    EXPECT_EQ(texts[1],
              u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - false in .\\src\\GLESStage at line 105");
}

// A window stage on an X11 screen of the given depth, in a process of its own.
class StageX11 : public ::testing::Test {
protected:
    void TearDown() override {
        m_Stage.reset();
        if (m_hWnd) DestroyWindow(m_hWnd);
    }
    HWND m_hWnd = nullptr;
    std::unique_ptr<GLESStage> m_Stage;
};

// Two colours that 5-6-5 cannot hold exactly: the frame must show them the
// same on every screen, up to 5-6-5 rounding.
const Rgba kWarm{200, 120, 40, 255};
const Rgba kCool{30, 220, 160, 255};

void DrawTwoColours(GLESStage& stage) {
    RenderContext context;
    ASSERT_TRUE(stage.BeginScene(&context));
    glClearColor(kWarm.r / 255.0f, kWarm.g / 255.0f, kWarm.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, RenderTest::kHeight - 4, RenderTest::kWidth, 4);
    glClearColor(kCool.r / 255.0f, kCool.g / 255.0f, kCool.b / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(stage.EndScene());
}

// One step of a 5-bit or 6-bit channel.
void ExpectNear565(const Rgba& actual, const Rgba& expected) {
    EXPECT_NEAR(actual.r, expected.r, 8) << actual;
    EXPECT_NEAR(actual.g, expected.g, 4) << actual;
    EXPECT_NEAR(actual.b, expected.b, 8) << actual;
}

void ExpectTwoColours() {
    ExpectNear565(FramePixel(3, 0), kCool);
    ExpectNear565(FramePixel(RenderTest::kWidth - 1, 3), kCool);
    ExpectNear565(FramePixel(3, 4), kWarm);
    ExpectNear565(FramePixel(RenderTest::kWidth - 1, RenderTest::kHeight - 1), kWarm);
}

TEST_F(StageX11, SixteenBitScreenGivesA565WindowSurface) {
    VELTRA_ON_X11_SCREEN("320x240x16");
    TraceCapture traces;
    m_hWnd = MakeWindow(RenderTest::kWidth, RenderTest::kHeight);
    m_Stage = std::make_unique<GLESStage>();
    ASSERT_TRUE(m_Stage->Initialize(m_hWnd));
    EXPECT_NE(platform::GetSurfaceX11Window(m_Stage->GetSurface()), 0u);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_RED_SIZE), 5);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_GREEN_SIZE), 6);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_DEPTH_SIZE), 16);
    EXPECT_TRUE(traces.Texts().empty()) << "nothing to say when 5-6-5 exists";
    DrawTwoColours(*m_Stage);
    ExpectTwoColours();
}

// A 24-bit screen has no 5-6-5 window configuration: the stage takes 8-8-8,
// says so once for the process, and draws the same frame.
TEST_F(StageX11, DeeperScreenFallsBackTo888AndDrawsTheSameFrame) {
    VELTRA_ON_X11_SCREEN("320x240x24");
    TraceCapture traces;
    m_hWnd = MakeWindow(RenderTest::kWidth, RenderTest::kHeight);
    m_Stage = std::make_unique<GLESStage>();
    ASSERT_TRUE(m_Stage->Initialize(m_hWnd));
    EXPECT_NE(platform::GetSurfaceX11Window(m_Stage->GetSurface()), 0u);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_RED_SIZE), 8);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_GREEN_SIZE), 8);
    EXPECT_EQ(ConfigAttribute(*m_Stage, EGL_BLUE_SIZE), 8);
    const EGLint depth = ConfigAttribute(*m_Stage, EGL_DEPTH_SIZE);
    EXPECT_GE(depth, 16);
    DrawTwoColours(*m_Stage);
    ExpectTwoColours();

    m_Stage.reset();
    DestroyWindow(m_hWnd);
    m_hWnd = MakeWindow(RenderTest::kWidth, RenderTest::kHeight);
    m_Stage = std::make_unique<GLESStage>();
    ASSERT_TRUE(m_Stage->Initialize(m_hWnd)) << "a second stage makes the same choice";
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 1u) << "the choice is traced once";
    const std::u16string expected =
        u"[nuvex] no RGB 5-6-5 configuration with a 16-bit depth buffer; using RGB "
        u"8-8-8 with a " +
        std::u16string(depth == 16   ? u"16"
                       : depth == 24 ? u"24"
                                     : u"32") +
        u"-bit depth buffer\n";
    EXPECT_EQ(texts[0], expected);
}

}  // namespace
