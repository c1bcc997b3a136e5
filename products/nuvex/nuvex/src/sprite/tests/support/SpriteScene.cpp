/*
 * Paints PNG pictures for the engine to load, opens a window with a GL stage on it, builds a small
 * scene under an orthographic camera, draws it and reads single pixels back. A Surface has to
 * exist before a frame is drawn, since DrawFrame renders through its stage and context, and Pixel
 * then reads what that draw left. Scene positions go in as 16.16 fixed-point numbers with y
 * negated, so tests can speak in pixels counted from the top left.
 */
#include "support/SpriteScene.h"

#include <FreeImage.h>
#include <GLES/gl.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "nuvex/ResourceCache.h"
#include "nuvex/swig/Runtime.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/window.h"

namespace nuvex::testing {

namespace {

// Scene objects need a script type to be attached; these tests use no class.
swig_type_info g_TestType{"_p_nuvex__testing", "nuvex::testing *", nullptr, nullptr};

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& p) {
    return out << "(" << p.r << "," << p.g << "," << p.b << ")";
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Rounds to the nearest 1/65536, so 0.3 becomes raw 19661 rather than the truncated 19660.
corvane::fixed Fx(double value) {
    return corvane::fixed::FromRaw(static_cast<int32_t>(std::lround(value * 65536.0)));
}

RectF RectOf(double x, double y, double width, double height) {
    return RectF(Fx(x), Fx(y), Fx(width), Fx(height));
}

bool WritePicture(const char16_t* devicePath, int width, int height,
                  const std::function<Rgb(int, int)>& paint) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    if (!bitmap) return false;
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const Rgb p = paint(x, y);
            row[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(p.r);
            row[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(p.g);
            row[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(p.b);
        }
    }
    FIMEMORY* memory = FreeImage_OpenMemory();
    const bool saved = FreeImage_SaveToMemory(FIF_PNG, bitmap, memory, 0);
    BYTE* data = nullptr;
    DWORD size = 0;
    std::string bytes;
    // The acquired pointer belongs to the memory stream, so the bytes are copied out before the
    // stream is closed.
    if (saved && FreeImage_AcquireMemory(memory, &data, &size))
        bytes.assign(reinterpret_cast<char*>(data), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return saved && platform::WriteDeviceFile(devicePath, bytes);
}

// The value is copied before unsetenv, which may invalidate the pointer getenv returned. When
// nothing was hidden, m_bHad stays false and the destructor leaves the environment alone.
NoDisplay::NoDisplay(bool hide) {
    if (const char* display = hide ? std::getenv("DISPLAY") : nullptr) {
        m_bHad = true;
        m_Value = display;
        unsetenv("DISPLAY");
    }
}

NoDisplay::~NoDisplay() {
    if (m_bHad) setenv("DISPLAY", m_Value.c_str(), 1);
}

// m_NoDisplay is the first member, so DISPLAY is already hidden when the window is created, and it
// comes back only after the stage and context are destroyed.
Surface::Surface(Screen screen) : m_NoDisplay(screen == Screen::None) {
    Movie::SetUIThread(GetCurrentThreadId());
    // A function-local static registers the window class once per process, however many surfaces
    // the tests make.
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"SpriteTestWindow";
        return RegisterClass(&cls) != 0;
    }();
    if (!registered) return;
    m_hWnd = CreateWindow(u"SpriteTestWindow", u"Sprites", WS_VISIBLE, 0, 0, kWidth, kHeight, nullptr,
                          nullptr, nullptr, nullptr);
    m_bReady = m_hWnd && m_Stage.Initialize(m_hWnd);
    m_Context.GetSurfaceRect() = Rect(0, 0, kWidth, kHeight);
}

Surface::~Surface() {
    // Textures go while their context is still current.
    ResourceCache::Destroy();
    if (m_hWnd) DestroyWindow(m_hWnd);
}

Rgb Surface::Pixel(int x, int y) {
    std::vector<uint8_t> rgba;
    // A failed read gives a colour far outside 0 to 255, so it cannot pass for black within a
    // test's tolerance.
    if (!platform::ReadFramePixels(x, y, 1, 1, rgba) || rgba.size() < 3) return {-1000, -1000, -1000};
    return {rgba[0], rgba[1], rgba[2]};
}

SpriteScene::SpriteScene() {
    // Only empty slots are filled, so a type registered elsewhere is kept; this comes before the
    // first attach, which needs them.
    for (void** slot :
         {&Asset::s_pvSwigType, &SceneGraphObject::s_pvSwigType, &Node::s_pvSwigType,
          &MovieClip::s_pvSwigType, &Scene::s_pvSwigType, &GLESSprite2D::s_pvSwigType,
          &GLESTexture::s_pvSwigType, &GLESBaseCamera::s_pvSwigType, &GLESOrthographicCamera::s_pvSwigType})
        if (!*slot) *slot = &g_TestType;
    m_Movie = std::make_unique<Movie>();
    m_pScene = new Scene;
    ObjectContext root;
    root.movie = m_Movie.get();
    m_pScene->OnAttached(root);
    m_pScene->Stop();
    m_pScene->SetCurrentFrame(1);
    m_pCamera = new GLESOrthographicCamera;
    m_pScene->Attach(m_pCamera);
    m_pCamera->GetViewport().Set(RectOf(0, 0, Surface::kWidth, Surface::kHeight));
    m_pCamera->GetViewRight().Set(Fx(Surface::kWidth));
    m_pCamera->GetViewBottom().Set(Fx(-Surface::kHeight));
}

SpriteScene::~SpriteScene() {
    // The scene is detached and deleted here while m_Movie, which its context points to, is still
    // alive.
    m_pScene->OnDetached();
    delete m_pScene;
}

GLESSprite2D* SpriteScene::AddSprite(int x, int y, int width, int height, Asset* parent) {
    auto* sprite = Add(new GLESSprite2D, parent);
    sprite->GetPosition().Set(Vector3(Fx(x), Fx(-y), corvane::fixed()));
    sprite->GetSize().Set(Size(Fx(width), Fx(height)));
    return sprite;
}

// Solves ndc = p[0] * x + p[3] for x. With a raw scale of 274 and an offset of -1, column 479 has
// ndc 0.9958 and gives x = 1.9958 / 0.004181, about 477.4.
double SpriteScene::ColumnToScene(double column) {
    m_pCamera->UpdateProjection();
    const Matrix4& p = m_pCamera->GetProjection();
    const double ndc = 2.0 * column / Surface::kWidth - 1.0;
    return (ndc - p[3] / 65536.0) / (p[0] / 65536.0);
}

double SpriteScene::RowToScene(double row) {
    m_pCamera->UpdateProjection();
    const Matrix4& p = m_pCamera->GetProjection();
    const double ndc = 1.0 - 2.0 * row / Surface::kHeight;
    // Rows count down while ndc runs up, so row 0 is ndc 1; the leading minus turns the upward
    // scene y into the downward one AddSprite takes.
    return -(ndc - p[7] / 65536.0) / (p[5] / 65536.0);
}

void SpriteScene::DrawFrame(Surface& surface) {
    m_UpdateContext.m_pUpdateState = nullptr;
    m_pScene->Update(m_UpdateContext);
    surface.GetStage().BeginScene(&surface.GetContext());
    m_pScene->Render(&surface.GetContext());
    // Waits until GL has finished drawing, so the frame is complete before its pixels are read.
    glFinish();
}

}  // namespace nuvex::testing
