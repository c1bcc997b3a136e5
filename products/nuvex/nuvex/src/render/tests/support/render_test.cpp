/*
 * Support for the render tests: a fixture that opens a window with a GLES stage, guards for the
 * environment and the trace signal, and helpers that build, encode, draw and read back pictures.
 * MakeBitmap and PixelAt count y from the picture's top and turn it into FreeImage's bottom-up
 * rows, while WordAt takes the stored row as it is. A typical check draws a texture over the whole
 * viewport with DrawTexture and reads the result through FramePixel.
 */
#include "support/render_test.h"

#include <FreeImage.h>
#include <GLES/gl.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "nuvex/Image.h"
#include "nuvex/Movie.h"
#include "platform/display.h"

namespace render_test {

ScopedNoDisplay::ScopedNoDisplay() {
    const char* display = std::getenv("DISPLAY");
    m_had = display != nullptr;
    // Copied before unsetenv, which may invalidate the pointer from getenv. m_had tells an unset
    // variable from an empty one.
    if (m_had) m_value = display;
    unsetenv("DISPLAY");
}

ScopedNoDisplay::~ScopedNoDisplay() {
    if (m_had) setenv("DISPLAY", m_value.c_str(), 1);
}

HWND MakeWindow(int width, int height) {
    // A static initialiser runs once per process; registering the same class name again for a
    // second window would fail.
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"RenderTestWindow";
        return RegisterClass(&cls) != 0;
    }();
    if (!registered) return nullptr;
    return CreateWindow(u"RenderTestWindow", u"Render test", WS_VISIBLE, 0, 0, width, height, nullptr,
                        nullptr, nullptr, nullptr);
}

TraceCapture::TraceCapture() {
    nuvex::Debug::OnTrace.Connect(this, &TraceCapture::Record);
}

TraceCapture::~TraceCapture() {
    // Without this the signal would go on calling a destroyed object.
    nuvex::Debug::OnTrace.Disconnect(this, &TraceCapture::Record);
}

std::vector<std::u16string> TraceCapture::Texts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
}

bool TraceCapture::Contains(const std::u16string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::u16string& seen : m_texts) {
        // The whole text must match, including any trailing newline.
        if (seen == text) return true;
    }
    return false;
}

void TraceCapture::Record(const char16_t* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.emplace_back(text);
}

void RenderTest::SetUp() {
    // Makes the test's own thread the UI thread before the stage and its GL context come into
    // being.
    nuvex::Movie::SetUIThread(GetCurrentThreadId());
    nuvex::RegisterQTCPlugin();
    m_hWnd = MakeWindow(kWidth, kHeight);
    ASSERT_NE(m_hWnd, nullptr);
    m_Stage = std::make_unique<nuvex::GLESStage>();
    ASSERT_TRUE(m_Stage->Initialize(m_hWnd));
}

void RenderTest::TearDown() {
    // The stage goes first because its EGL surface belongs to the window. TearDown also runs after
    // a failed assertion in SetUp, so either may be missing.
    m_Stage.reset();
    if (m_hWnd) DestroyWindow(m_hWnd);
}

std::ostream& operator<<(std::ostream& out, const Rgba& p) {
    // Without the casts the 8-bit channels would print as characters.
    return out << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}

FIBITMAP* MakeBitmap(int width, int height, int bpp, const std::function<Rgba(int x, int y)>& paint) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, bpp);
    if (!bitmap) return nullptr;
    const int bytes = bpp / 8;
    for (int y = 0; y < height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const Rgba p = paint(x, y);
            line[x * bytes + FI_RGBA_RED] = p.r;
            line[x * bytes + FI_RGBA_GREEN] = p.g;
            line[x * bytes + FI_RGBA_BLUE] = p.b;
            if (bytes == 4) line[x * bytes + FI_RGBA_ALPHA] = p.a;
        }
    }
    return bitmap;
}

std::string Encode(FIBITMAP* bitmap, int format, int flags) {
    FIMEMORY* memory = FreeImage_OpenMemory();
    std::string bytes;
    if (FreeImage_SaveToMemory(static_cast<FREE_IMAGE_FORMAT>(format), bitmap, memory, flags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        // The acquired pointer belongs to the memory stream, so the bytes are copied before it
        // closes. A failed save returns an empty string.
        bytes.assign(reinterpret_cast<const char*>(data), size);
    }
    FreeImage_CloseMemory(memory);
    return bytes;
}

std::string EncodePng(FIBITMAP* bitmap) {
    return Encode(bitmap, FIF_PNG, 0);
}

Rgba PixelAt(FIBITMAP* bitmap, int x, int y) {
    const int bytes = static_cast<int>(FreeImage_GetBPP(bitmap) / 8);
    const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) - 1 - y);
    const BYTE* p = line + x * bytes;
    return {p[FI_RGBA_RED], p[FI_RGBA_GREEN], p[FI_RGBA_BLUE],
            static_cast<uint8_t>(bytes == 4 ? p[FI_RGBA_ALPHA] : 255)};
}

// For the output of DitherTo16Bits, row 0 is the picture's top row.
uint16_t WordAt(FIBITMAP* bitmap, int x, int row) {
    uint16_t word = 0;
    std::memcpy(&word, FreeImage_GetScanLine(bitmap, row) + x * 2, sizeof word);
    return word;
}

void DrawTexture(unsigned int texture) {
    // A strip in the order top left, top right, bottom left, bottom right. Texture row 0 goes to
    // the top edge, so a picture stored top row first appears upright.
    static const GLfloat kCorners[] = {-1, 1, 1, 1, -1, -1, 1, -1};
    static const GLfloat kTexCoords[] = {0, 0, 1, 0, 0, 1, 1, 1};
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Blending, dithering and filtering would alter colours; with them off and GL_REPLACE set, the
    // frame shows plain texels. The filter settings stay with the texture afterwards.
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameterx(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, kCorners);
    glTexCoordPointer(2, GL_FLOAT, 0, kTexCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
}

Rgba FramePixel(int x, int y) {
    std::vector<uint8_t> pixel;
    // A failed read looks the same as a transparent black pixel.
    if (!platform::ReadFramePixels(x, y, 1, 1, pixel)) return {0, 0, 0, 0};
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

}  // namespace render_test
