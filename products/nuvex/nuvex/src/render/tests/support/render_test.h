// Test support for the render area: a headless stage whose GL context is
// current on the test thread, which is also the engine's UI thread; pictures
// made in memory; traces collected while a capture lives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nuvex/Debug.h"
#include "nuvex/GLESStage.h"

struct FIBITMAP;

namespace render_test {

// Hides DISPLAY for the scope, so that windows get the surfaceless stand-in.
class ScopedNoDisplay {
public:
    ScopedNoDisplay();
    ~ScopedNoDisplay();
    ScopedNoDisplay(const ScopedNoDisplay&) = delete;
    ScopedNoDisplay& operator=(const ScopedNoDisplay&) = delete;

private:
    bool m_had = false;
    std::string m_value;
};

HWND MakeWindow(int width, int height);

// Collects every text fired on Debug::OnTrace while it lives.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::u16string> Texts() const;
    bool Contains(const std::u16string& text) const;

private:
    void Record(const char16_t* text);

    mutable std::mutex m_mutex;
    std::vector<std::u16string> m_texts;
};

// A headless stage of kWidth x kHeight, current on the test thread, with the
// test thread as the UI thread and the QTC1 format registered.
class RenderTest : public ::testing::Test {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

protected:
    void SetUp() override;
    void TearDown() override;

    ScopedNoDisplay m_NoDisplay;
    HWND m_hWnd = nullptr;
    std::unique_ptr<nuvex::GLESStage> m_Stage;
};

struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& p);

// A FreeImage bitmap of the size and depth (24 or 32) whose pixels come from
// paint(x, y) with y counted from the top; the caller unloads it.
FIBITMAP* MakeBitmap(int width, int height, int bpp, const std::function<Rgba(int x, int y)>& paint);
// The bitmap encoded in a FreeImage format (FIF_...) with its save flags;
// empty when it cannot be.
std::string Encode(FIBITMAP* bitmap, int format, int flags);
// The bitmap encoded as PNG.
std::string EncodePng(FIBITMAP* bitmap);
// The pixel at (x, y), y counted from the top, of a 24- or 32-bit bitmap.
Rgba PixelAt(FIBITMAP* bitmap, int x, int y);
// The 16-bit word at (x, y) of a 16-bit bitmap, y counted in memory order.
uint16_t WordAt(FIBITMAP* bitmap, int x, int row);

// Draws the texture over the whole frame, texture row 0 at the top.
void DrawTexture(unsigned int texture);
// The frame's pixel at (x, y), y counted from the top.
Rgba FramePixel(int x, int y);

}  // namespace render_test
