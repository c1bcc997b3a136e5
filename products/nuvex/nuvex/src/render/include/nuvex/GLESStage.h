// The stage over EGL and OpenGL ES 1.x: binds the window to an EGL surface and
// context (RGB 5-6-5 with a 16-bit depth buffer, or the closest deeper
// configuration on a screen without one), clears each frame and presents it.
// Created, used and destroyed on the UI thread.
#pragma once

#include <EGL/egl.h>

#include "nuvex/Stage.h"

namespace nuvex {

class GLESStage : public Stage {
public:
    GLESStage() = default;
    // A copy would destroy the shared EGL objects a second time.
    GLESStage(const GLESStage&) = delete;
    GLESStage& operator=(const GLESStage&) = delete;
    ~GLESStage() override;

    // Creates the display, surface and context, makes them current and sets
    // the initial GL state. Objects made before a failing step stay until the
    // destructor releases them.
    bool Initialize(HWND window) override;
    // Disables the scissor test and clears the colour and depth buffers.
    bool BeginScene(RenderContext* context) override;
    // Flushes GL and presents the frame.
    bool EndScene() override;

    EGLDisplay GetDisplay() const { return m_Display; }
    EGLSurface GetSurface() const { return m_Surface; }
    EGLContext GetContext() const { return m_Context; }

private:
    bool ChooseConfig(EGLConfig* config);

    EGLDisplay m_Display = EGL_NO_DISPLAY;
    EGLSurface m_Surface = EGL_NO_SURFACE;
    // The frame as each scene begins: cleared to the clear colour.
    ClearedFrame m_Frame;
    EGLContext m_Context = EGL_NO_CONTEXT;
};

}  // namespace nuvex
