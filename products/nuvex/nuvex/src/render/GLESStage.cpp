#include "nuvex/GLESStage.h"

#include <GLES/gl.h>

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
// configuration is picked from all matching ones by its exact sizes.
bool GLESStage::ChooseConfig(EGLConfig* config) {
    const EGLint attributes[] = {EGL_RED_SIZE,     kRedSize,       EGL_GREEN_SIZE,   kGreenSize,
                                 EGL_BLUE_SIZE,    kBlueSize,      EGL_ALPHA_SIZE,   EGL_DONT_CARE,
                                 EGL_DEPTH_SIZE,   kDepthSize,     EGL_STENCIL_SIZE, EGL_DONT_CARE,
                                 EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
    EGLint count = 0;
    if (!platform::egl::eglChooseConfig(m_Display, attributes, nullptr, 0, &count) || count <= 0)
        return false;
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    if (!platform::egl::eglChooseConfig(m_Display, attributes, configs.data(), count, &count)) return false;
    for (EGLint i = 0; i < count; ++i) {
        EGLConfig candidate = configs[static_cast<size_t>(i)];
        if (ConfigAttribute(m_Display, candidate, EGL_RED_SIZE) == kRedSize &&
            ConfigAttribute(m_Display, candidate, EGL_GREEN_SIZE) == kGreenSize &&
            ConfigAttribute(m_Display, candidate, EGL_BLUE_SIZE) == kBlueSize &&
            ConfigAttribute(m_Display, candidate, EGL_DEPTH_SIZE) == kDepthSize) {
            *config = candidate;
            return true;
        }
    }
    return false;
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
    return true;
}

bool GLESStage::BeginScene(RenderContext* context) {
    if (context) context->ForgetDrawState();
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    return true;
}

bool GLESStage::EndScene() {
    glFlush();
    eglSwapBuffers(m_Display, m_Surface);
    return true;
}

}  // namespace nuvex
