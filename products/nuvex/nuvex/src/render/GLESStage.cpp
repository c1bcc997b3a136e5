#include "nuvex/GLESStage.h"

#include <GLES/gl.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "nuvex/Debug.h"
#include "platform/display.h"

namespace nuvex {

namespace {

constexpr char16_t kSource[] = u".\\src\\GLESStage";
constexpr int kInitializeLine = 58;
constexpr int kChooseConfigLine = 96;
constexpr int kCreateSurfaceLine = 105;
constexpr int kCreateContextLine = 113;
constexpr int kMakeCurrentLine = 121;

constexpr EGLint kRedSize = 5;
constexpr EGLint kGreenSize = 6;
constexpr EGLint kBlueSize = 5;
constexpr EGLint kDepthSize = 16;

bool Fail(int line) {
    Debug::AssertFailure(u"false", kSource, line);
    return false;
}

EGLint ConfigAttribute(EGLDisplay display, EGLConfig config, EGLint attribute) {
    EGLint value = 0;
    eglGetConfigAttrib(display, config, attribute, &value);
    return value;
}

// The configurations for window surfaces whose sizes are at least the ones
// given; EGL sorts deeper formats first.
std::vector<EGLConfig> WindowConfigs(EGLDisplay display, EGLint red, EGLint green, EGLint blue,
                                     EGLint depth) {
    const EGLint attributes[] = {EGL_RED_SIZE,     red,
                                 EGL_GREEN_SIZE,   green,
                                 EGL_BLUE_SIZE,    blue,
                                 EGL_ALPHA_SIZE,   EGL_DONT_CARE,
                                 EGL_DEPTH_SIZE,   depth,
                                 EGL_STENCIL_SIZE, EGL_DONT_CARE,
                                 EGL_SURFACE_TYPE, EGL_WINDOW_BIT,
                                 EGL_NONE};
    EGLint count = 0;
    if (!platform::egl::eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0) return {};
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!platform::egl::eglChooseConfig(display, attributes, configs.data(), count, &count)) return {};
    configs.resize(static_cast<size_t>(std::max<EGLint>(count, 0)));
    return configs;
}

// The nearest configuration to 5-6-5 with a 16-bit depth buffer on a screen
// that has none: the fewest colour bits of at least 8-8-8, then the smallest
// depth buffer of at least 16 bits, then one with 8 alpha bits, then the
// fewest stencil bits. Frames with alpha are stored as the display reads them
// back, four bytes a pixel; without, each pixel is converted on the way. The
// alpha is never shown, and blending takes the destination's as one (see
// GLESSprite2D), as on the phone's screen.
EGLConfig ClosestConfig(EGLDisplay display) {
    EGLConfig best = nullptr;
    std::array<EGLint, 4> bestCost{};
    for (EGLConfig candidate : WindowConfigs(display, 8, 8, 8, kDepthSize)) {
        const std::array<EGLint, 4> cost{ConfigAttribute(display, candidate, EGL_RED_SIZE) +
                                             ConfigAttribute(display, candidate, EGL_GREEN_SIZE) +
                                             ConfigAttribute(display, candidate, EGL_BLUE_SIZE),
                                         ConfigAttribute(display, candidate, EGL_DEPTH_SIZE),
                                         ConfigAttribute(display, candidate, EGL_ALPHA_SIZE) == 8 ? 0 : 1,
                                         ConfigAttribute(display, candidate, EGL_STENCIL_SIZE)};
        if (!best || cost < bestCost) {
            best = candidate;
            bestCost = cost;
        }
    }
    return best;
}

// Said once a process: every stage after the first makes the same choice.
void TraceFallback(EGLDisplay display, EGLConfig config) {
    static std::once_flag traced;
    std::call_once(traced, [&] {
        Debug::Trace(
            u"[nuvex] no RGB 5-6-5 configuration with a 16-bit depth buffer; using RGB %d-%d-%d with a "
            u"%d-bit depth buffer\n",
            ConfigAttribute(display, config, EGL_RED_SIZE), ConfigAttribute(display, config, EGL_GREEN_SIZE),
            ConfigAttribute(display, config, EGL_BLUE_SIZE),
            ConfigAttribute(display, config, EGL_DEPTH_SIZE));
    });
}

}  // namespace

GLESStage::~GLESStage() {
    if (m_Display == EGL_NO_DISPLAY) return;
    eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_Surface != EGL_NO_SURFACE) platform::egl::eglDestroySurface(m_Display, m_Surface);
    if (m_Context != EGL_NO_CONTEXT) eglDestroyContext(m_Display, m_Context);
    eglTerminate(m_Display);
    m_Surface = EGL_NO_SURFACE;
    m_Context = EGL_NO_CONTEXT;
    m_Display = EGL_NO_DISPLAY;
}

// EGL matches sizes as minimums and sorts deeper formats first, so the 5-6-5
// configuration is picked from all matching ones by its exact sizes. A screen
// deeper than 16 bits (the usual desktop) offers no 5-6-5 window
// configuration; there the closest deeper one draws the same frames.
bool GLESStage::ChooseConfig(EGLConfig* config) {
    for (EGLConfig candidate : WindowConfigs(m_Display, kRedSize, kGreenSize, kBlueSize, kDepthSize)) {
        if (ConfigAttribute(m_Display, candidate, EGL_RED_SIZE) == kRedSize &&
            ConfigAttribute(m_Display, candidate, EGL_GREEN_SIZE) == kGreenSize &&
            ConfigAttribute(m_Display, candidate, EGL_BLUE_SIZE) == kBlueSize &&
            ConfigAttribute(m_Display, candidate, EGL_DEPTH_SIZE) == kDepthSize) {
            *config = candidate;
            return true;
        }
    }
    EGLConfig closest = ClosestConfig(m_Display);
    if (!closest) return false;
    TraceFallback(m_Display, closest);
    *config = closest;
    return true;
}

bool GLESStage::Initialize(HWND window) {
    m_hWnd = window;
    m_Display = platform::egl::eglGetDisplay(window);
    if (!eglInitialize(m_Display, nullptr, nullptr)) {
        Debug::Trace(u"[nuvex] eglInitialize failed: %d - eglGetError Returned: 0x%04X\n", 0, eglGetError());
        return Fail(kInitializeLine);
    }

    EGLConfig config = nullptr;
    if (!ChooseConfig(&config)) {
        Debug::Trace(u"[nuvex] eglChooseConfig failed: %d - eglGetError Returned: 0x%04X\n", 0,
                     eglGetError());
        return Fail(kChooseConfigLine);
    }

    m_Surface = platform::egl::eglCreateWindowSurface(m_Display, config, window, nullptr);
    EGLint error = eglGetError();
    if (error != EGL_SUCCESS || m_Surface == EGL_NO_SURFACE) {
        Debug::Trace(u"[nuvex] eglCreateWindowSurface failed - eglGetError Returned: 0x%04X\n", error);
        return Fail(kCreateSurfaceLine);
    }

    m_Context = eglCreateContext(m_Display, config, EGL_NO_CONTEXT, nullptr);
    error = eglGetError();
    if (error != EGL_SUCCESS || m_Context == EGL_NO_CONTEXT) {
        Debug::Trace(u"[nuvex] eglCreateContext failed - eglGetError Returned: 0x%04X\n", error);
        return Fail(kCreateContextLine);
    }

    const EGLBoolean current = eglMakeCurrent(m_Display, m_Surface, m_Surface, m_Context);
    error = eglGetError();
    if (error != EGL_SUCCESS) {
        Debug::Trace(u"[nuvex] eglMakeCurrent failed: %d - eglGetError Returned: 0x%04X\n", current, error);
        return Fail(kMakeCurrentLine);
    }

    glClearColorx(0, 0, 0, 0);
    glFrontFace(GL_CW);
    glEnable(GL_DITHER);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_BLEND);
    glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glActiveTexture(GL_TEXTURE0);
    glClientActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_VERTEX_ARRAY);

    // The surface keeps the size and format it was made with.
    EGLint width = 0, height = 0;
    eglQuerySurface(m_Display, m_Surface, EGL_WIDTH, &width);
    eglQuerySurface(m_Display, m_Surface, EGL_HEIGHT, &height);
    m_Frame.width = width;
    m_Frame.height = height;
    GLint bits[4] = {};
    const GLenum channels[4] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS};
    for (int i = 0; i < 4; ++i) glGetIntegerv(channels[i], &bits[i]);
    m_Frame.eightBitChannels = bits[0] == 8 && bits[1] == 8 && bits[2] == 8 && (bits[3] == 0 || bits[3] == 8);
    GLint sampleBuffers = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    m_Frame.multisampled = sampleBuffers != 0;
    return true;
}

bool GLESStage::BeginScene(RenderContext* context) {
    if (context) {
        context->ForgetDrawState();
        context->ForgetProjection();
    }
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (context) {
        glGetFloatv(GL_COLOR_CLEAR_VALUE, m_Frame.colour);
        context->FrameCleared(m_Frame);
    }
    return true;
}

bool GLESStage::EndScene() {
    glFlush();
    platform::egl::eglSwapBuffers(m_Display, m_Surface);
    return true;
}

}  // namespace nuvex
