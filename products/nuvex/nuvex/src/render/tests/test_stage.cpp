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

TEST_F(StageX11, SixteenBitScreenGivesAWindowSurface) {
    switch (platform::testing::RunUnderX11("320x240x16")) {
        case platform::testing::X11Run::Unavailable:
            GTEST_SKIP() << "no display and no xvfb-run";
        case platform::testing::X11Run::Done:
            return;
        case platform::testing::X11Run::Here:
            break;
    }
    m_hWnd = MakeWindow(RenderTest::kWidth, RenderTest::kHeight);
    m_Stage = std::make_unique<GLESStage>();
    if (!m_Stage->Initialize(m_hWnd)) GTEST_SKIP() << "this display has no 16-bit screen";
    EXPECT_NE(platform::GetSurfaceX11Window(m_Stage->GetSurface()), 0u);

    RenderContext context;
    ASSERT_TRUE(m_Stage->BeginScene(&context));
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, RenderTest::kHeight - 4, RenderTest::kWidth, 4);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(m_Stage->EndScene());
    EXPECT_EQ(FramePixel(3, 0), kRed);
    EXPECT_EQ(FramePixel(3, 4), kBlack);
}

TEST_F(StageX11, ScreenWithout565FailsAtTheConfigStep) {
    switch (platform::testing::RunUnderX11("320x240x24")) {
        case platform::testing::X11Run::Unavailable:
            GTEST_SKIP() << "no display and no xvfb-run";
        case platform::testing::X11Run::Done:
            return;
        case platform::testing::X11Run::Here:
            break;
    }
    TraceCapture traces;
    m_hWnd = MakeWindow(RenderTest::kWidth, RenderTest::kHeight);
    m_Stage = std::make_unique<GLESStage>();
    if (m_Stage->Initialize(m_hWnd)) GTEST_SKIP() << "this display offers a 16-bit screen";
    const std::vector<std::u16string> texts = traces.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], u"[nuvex] eglChooseConfig failed: 0 - eglGetError Returned: 0x3000\n");
    EXPECT_EQ(texts[1],
              u"ASSERT FAIL! [DISABLE ASSERTS BEFORE SHIP] - false in .\\src\\GLESStage at line 96");
}

}  // namespace
