// Test support for sprites: a headless 480 x 536 stage current on the test
// thread (the engine's UI thread), a stopped scene seen through a 2D camera
// whose scene unit is one pixel with y running up, pictures written into the
// device root, and frame pixels read back with a tolerance.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "nuvex/GLESCamera.h"
#include "nuvex/GLESSprite2D.h"
#include "nuvex/GLESStage.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"

namespace nuvex::testing {

struct Rgb {
    int r, g, b;
};
std::ostream& operator<<(std::ostream& out, const Rgb& p);
// Channels within the tolerance of a 5-6-5 surface and of dithering.
bool Near(const Rgb& a, const Rgb& b, int tolerance = 24);
MATCHER_P(IsNear, expected, "") {
    return Near(arg, expected);
}
MATCHER_P2(IsWithin, expected, tolerance, "") {
    return Near(arg, expected, tolerance);
}

inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};

corvane::fixed Fx(double value);
RectF RectOf(double x, double y, double width, double height);

// Writes a PNG of the size painted by paint(x, y) (y from the top) at the
// device path.
bool WritePicture(const char16_t* devicePath, int width, int height,
                  const std::function<Rgb(int, int)>& paint);

// Hides DISPLAY while it lives, so that windows get the surfaceless stand-in;
// or, told to keep it, leaves it as it is.
class NoDisplay {
public:
    explicit NoDisplay(bool hide = true);
    ~NoDisplay();

private:
    bool m_bHad = false;
    std::string m_Value;
};

// A stage of the phone's size, current on the calling thread: headless (a
// 5-6-5 frame), or in a window on the X11 screen that DISPLAY names.
class Surface {
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 536;
    enum class Screen { None, Display };

    explicit Surface(Screen screen = Screen::None);
    ~Surface();
    bool IsReady() const { return m_bReady; }
    // The pixel at (x, y), y from the top.
    static Rgb Pixel(int x, int y);
    GLESStage& GetStage() { return m_Stage; }
    RenderContext& GetContext() { return m_Context; }

private:
    NoDisplay m_NoDisplay;
    HWND m_hWnd = nullptr;
    GLESStage m_Stage;
    RenderContext m_Context;
    bool m_bReady = false;
};

// A movie with one stopped scene at frame 1 and a 2D camera over the whole
// surface: a sprite at Position (x, -y) has its top-left corner at pixel (x, y).
class SpriteScene {
public:
    SpriteScene();
    ~SpriteScene();

    template <class T>
    T* Add(T* asset, Asset* parent = nullptr) {
        (parent ? parent : static_cast<Asset*>(m_pCamera))->Attach(asset);
        return asset;
    }
    // A sprite of the size, its top-left corner at pixel (x, y).
    GLESSprite2D* AddSprite(int x, int y, int width, int height, Asset* parent = nullptr);
    GLESOrthographicCamera* GetCamera() { return m_pCamera; }
    // The scene position (y measured down, as AddSprite takes it) that the
    // camera's projection puts on the left edge of a pixel column or the top
    // edge of a pixel row. Where the projection's scale is rounded up to
    // reach the last pixel, it lies up to two units before the pixel's number
    // toward the right or bottom edge.
    double ColumnToScene(double column);
    double RowToScene(double row);
    Scene* GetScene() { return m_pScene; }
    void DrawFrame(Surface& surface);

private:
    std::unique_ptr<Movie> m_Movie;
    Scene* m_pScene = nullptr;
    GLESOrthographicCamera* m_pCamera = nullptr;
    UpdateContext m_UpdateContext;
};

}  // namespace nuvex::testing
