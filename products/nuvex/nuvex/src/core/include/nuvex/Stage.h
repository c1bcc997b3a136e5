// The engine's render target and the context handed to every Render call of a
// frame. The stage opens each frame and presents it; GLESStage is the
// implementation over EGL and OpenGL ES.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/Rect.h"
#include "nuvex/Matrix4.h"
#include "platform/window.h"

namespace nuvex {

// The GL state a sprite leaves set once it has drawn: the model-view matrix
// mode, the colour array, blending with these factors, the depth test and
// culling as given (0 for off), and with a texture, 2D texturing modulated by
// the colour with the texture coordinate array.
struct SpriteDrawState {
    int depthFunc = 0;
    int cullFace = 0;
    int sourceBlend = 0;
    int destBlend = 0;
    bool textured = false;
};

// The frame as the stage cleared it when the frame began: every pixel holds
// the colour (red, green, blue and alpha from 0 to 1) until a node draws.
struct ClearedFrame {
    float colour[4] = {};
    int width = 0;
    int height = 0;
    // Every colour channel, alpha too where the frame has one, holds 8 bits.
    bool eightBitChannels = false;
    // Each pixel holds several samples.
    bool multisampled = false;
};

class RenderContext {
public:
    // Scissor rectangles that masks push and pop during a frame.
    std::vector<Rect>& GetClipStack() { return m_ClipStack; }
    Rect& GetSurfaceRect() { return m_SurfaceRect; }
    int GetWidth() const { return m_SurfaceRect.width; }
    int GetHeight() const { return m_SurfaceRect.height; }

    // Told by a draw loop before each node it draws, so that a node can tell
    // whether the node drawn just before it was the one that left a state.
    void BeginNode() noexcept { ++m_nNode; }
    // What the node drawn just before this one recorded as left set, or null:
    // when that node recorded nothing, at the start of a frame, and for a node
    // drawn outside a draw loop. Whatever draws between nodes without being
    // one forgets the state.
    const SpriteDrawState* GetSpriteDrawState() const noexcept {
        return m_nStateNode != 0 && m_nStateNode + 1 == m_nNode ? &m_SpriteState : nullptr;
    }
    void SetSpriteDrawState(const SpriteDrawState& state) noexcept {
        m_SpriteState = state;
        m_nStateNode = m_nNode;
    }
    void ForgetDrawState() noexcept { m_nStateNode = 0; }
    // Told by a node that sets no GL state: what the node before it left
    // stays set for the node after it.
    void KeepSpriteDrawState() noexcept {
        if (GetSpriteDrawState()) m_nStateNode = m_nNode;
    }

    // Told by the stage once it has cleared the whole frame.
    void FrameCleared(const ClearedFrame& frame) noexcept {
        m_Cleared = frame;
        m_nClearedNode = m_nNode;
        m_bCleared = true;
    }
    // Told by a node that draws no pixel: the frame stays as cleared for the
    // node after it.
    void KeepFrameCleared() noexcept {
        if (GetClearedFrame()) m_nClearedNode = m_nNode;
    }
    // The frame as the stage cleared it, while no node has drawn since; else
    // null (also for a node drawn outside a draw loop).
    const ClearedFrame* GetClearedFrame() const noexcept {
        return m_bCleared && m_nClearedNode + 1 == m_nNode ? &m_Cleared : nullptr;
    }

    // The projection of the camera that draws from now on, as it loaded it,
    // so that a node can skip a draw that could not reach a pixel of its view.
    // The stage forgets it when a frame begins.
    void SetProjection(const Matrix4& projection) noexcept {
        m_Projection = projection;
        m_bProjection = true;
    }
    void ForgetProjection() noexcept { m_bProjection = false; }
    // True when the four corners (x, y and z in 16.16), taken through `world`
    // and the known projection, all lie beyond the same side of the view: GL
    // would clip the whole quad away. False whenever that is not certain: no
    // projection known, or one that divides by a depth.
    bool IsOutsideView(const Matrix4& world, const int32_t (&corners)[12]) const noexcept;
    // The pixels (GL's: columns from the left, rows from the bottom) whose
    // centres the quad of the four corners, taken through `world` and the
    // known projection into `viewport`, covers: the quad is a rectangle along
    // the frame's axes within the depth range, and no edge of it lies so near
    // a row or column of pixel centres that GL's rounding could settle which
    // side they fall on. False when any of that is not certain.
    bool GetCoveredPixels(const Matrix4& world, const int32_t (&corners)[12], const Rect& viewport,
                          Rect& covered) const noexcept;

private:
    std::vector<Rect> m_ClipStack;
    Rect m_SurfaceRect{};
    uint64_t m_nNode = 0;
    uint64_t m_nStateNode = 0;
    SpriteDrawState m_SpriteState;
    ClearedFrame m_Cleared;
    uint64_t m_nClearedNode = 0;
    bool m_bCleared = false;
    Matrix4 m_Projection;
    bool m_bProjection = false;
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
