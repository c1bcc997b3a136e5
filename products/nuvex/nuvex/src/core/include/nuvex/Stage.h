// The engine's render target and the context handed to every Render call of a
// frame. The stage opens each frame and presents it; GLESStage is the
// implementation over EGL and OpenGL ES.
#pragma once

#include <vector>

#include "corvane/Rect.h"
#include "platform/window.h"

namespace nuvex {

class RenderContext {
public:
    // Scissor rectangles that masks push and pop during a frame.
    std::vector<Rect>& GetClipStack() { return m_ClipStack; }
    Rect& GetSurfaceRect() { return m_SurfaceRect; }
    int GetWidth() const { return m_SurfaceRect.width; }
    int GetHeight() const { return m_SurfaceRect.height; }

private:
    std::vector<Rect> m_ClipStack;
    Rect m_SurfaceRect{};
};

class Stage {
public:
    virtual ~Stage() = default;
    virtual bool Initialize(HWND window) {
        m_hWnd = window;
        return true;
    }
    virtual bool BeginScene(RenderContext* context) = 0;
    virtual bool EndScene() { return true; }

    HWND GetHWnd() const { return m_hWnd; }

protected:
    HWND m_hWnd = nullptr;
    int m_nWidth = 240;
    int m_nHeight = 320;
};

}  // namespace nuvex
