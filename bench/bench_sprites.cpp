// Frames of a scene of 500 textured 40 x 40 sprites under a 2D camera, updated
// and drawn, beside the floor: a bare GLES loop that draws the same 500 quads
// with the same textures into the same surface. The argument is how many
// textures the sprites take in turn: one, or ten.
//
// - BM_SpriteFrame, BM_BareQuads: into a headless 480 x 536 surface, each
//   frame finished with glFinish, so the times include the rasteriser's work.
// - BM_SpriteWindow, BM_BareQuadsWindow: into a real 480 x 536 X11 window,
//   each frame presented (swap interval 0) and the window's messages taken,
//   the next frame as soon as the last has swapped; 60 frames untimed, then
//   10 batches of 60. The time column is the median of the batch means (ms
//   per frame), with the mean, the process's CPU time per frame (the GL
//   driver's threads too), the drawing thread's alone and the X server's
//   (when the benchmark started the screen, or VELTRA_SCREEN_PID names it).
//   bench/love_sprites/run.py sets these beside a peer engine drawing the
//   same sprites on the same screen. With no display named in DISPLAY they
//   start a virtual 24-bit screen of their own; without one they skip. The
//   test command's brief run shortens them.
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "HeadlessScene.h"
#include "VirtualScreen.h"
#include "nuvex/GLESSprite2D.h"
#include "nuvex/GLESStage.h"
#include "nuvex/Image.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/ResourceCache.h"
#include "nuvex/swig/Runtime.h"
#include "platform/display.h"
#include "platform/window.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::Whole;

constexpr int kSprites = 500;
constexpr int kSide = 40;
constexpr int kTextures = 10;
constexpr int kTextureSide = 64;

// Where sprite i sits: spread over the surface, overlapping.
int SpriteX(int i) {
    return (i * 37) % (kWidth - kSide);
}
int SpriteY(int i) {
    return (i * 53) % (kHeight - kSide);
}

enum class Surface { Headless, Window };

// A window of the surface's size on an X11 display (started when DISPLAY
// names none); null without one.
HWND OpenX11Window(const char16_t* className) {
    if (!bench::EnsureX11Display()) return nullptr;
    return bench::OpenBenchWindow(className, kWidth, kHeight);
}

// A surface, its textures and the scene, made once per kind of surface. Each
// has a GL context of its own: a case makes its world's current first.
struct World {
    explicit World(Surface surface) {
        window = surface == Surface::Window ? OpenX11Window(u"SpriteWindow")
                                            : bench::OpenHeadlessWindow(u"SpriteBench");
        ready = window && stage.Initialize(window);
        context.GetSurfaceRect() = nuvex::Rect(0, 0, kWidth, kHeight);
        if (!ready) return;
        if (surface == Surface::Window) eglSwapInterval(stage.GetDisplay(), 0);
        for (int t = 0; t < kTextures; ++t) {
            // Bottom row first, blue, green and red, as the image keeps them.
            std::vector<unsigned char> pixels(kTextureSide * kTextureSide * 3);
            for (size_t p = 0; p < pixels.size(); ++p)
                pixels[p] = static_cast<unsigned char>((p * (t + 3)) & 0xff);
            nuvex::Image image;
            nuvex::SPTextureResource texture;
            ready = ready && image.LoadMemory(pixels.data(), kTextureSide, kTextureSide, 24) &&
                    image.GetTexture(texture);
            textures.push_back(texture);
        }
        movie = std::make_unique<nuvex::Movie>();
        nuvex::GLESOrthographicCamera* camera = nullptr;
        scene = bench::MakeCameraScene(*movie, {&nuvex::GLESSprite2D::s_pvSwigType}, camera);
        camera->GetViewport().Set(
            nuvex::RectF(corvane::fixed(), corvane::fixed(), Whole(kWidth), Whole(kHeight)));
        camera->GetViewRight().Set(Whole(kWidth));
        camera->GetViewBottom().Set(Whole(-kHeight));
        for (int i = 0; i < kSprites; ++i) {
            auto* sprite = new nuvex::GLESSprite2D;
            camera->Attach(sprite);
            sprite->GetPosition().Set(
                nuvex::Vector3(Whole(SpriteX(i)), Whole(-SpriteY(i)), corvane::fixed()));
            sprite->GetSize().Set(nuvex::Size(Whole(kSide), Whole(kSide)));
            sprites.push_back(sprite);
        }
    }

    ~World() {
        MakeCurrent();
        if (scene) {
            scene->OnDetached();
            delete scene;
        }
        textures.clear();
        nuvex::ResourceCache::Destroy();
        if (window) DestroyWindow(window);
    }

    void MakeCurrent() {
        if (stage.GetContext() != EGL_NO_CONTEXT)
            eglMakeCurrent(stage.GetDisplay(), stage.GetSurface(), stage.GetSurface(), stage.GetContext());
    }

    // The sprites take the first `used` textures in turn.
    void UseTextures(size_t used) {
        for (size_t i = 0; i < sprites.size(); ++i) sprites[i]->SetTexture(textures[i % used]);
    }

    void EngineFrame() {
        update.m_pUpdateState = nullptr;
        scene->Update(update);
        stage.BeginScene(&context);
        scene->Render(&context);
    }

    // The same quads with no engine: one projection, then per quad a
    // translation, the client arrays, the texture and the draw, with the
    // sprites' blending.
    void BareFrame(size_t used) {
        const GLfixed one = 0x10000;
        static const GLfixed positions[] = {0,           0, 0, 0,           -kSide * one, 0,
                                            kSide * one, 0, 0, kSide * one, -kSide * one, 0};
        static const GLfixed coords[] = {0, 0, 0, one, one, 0, one, one};
        static const std::vector<GLfixed> colours(16, 0xffff);
        stage.BeginScene(&context);
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrthox(0, kWidth * one, -kHeight * one, 0, -one, one);
        glMatrixMode(GL_MODELVIEW);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_COLOR_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        for (int i = 0; i < kSprites; ++i) {
            glLoadIdentity();
            glTranslatex(SpriteX(i) * one, -SpriteY(i) * one, 0);
            glVertexPointer(3, GL_FIXED, 0, positions);
            glColorPointer(4, GL_FIXED, 0, colours.data());
            glTexCoordPointer(2, GL_FIXED, 0, coords);
            glBindTexture(GL_TEXTURE_2D, textures[static_cast<size_t>(i) % used]->GetTexture());
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }

    // Presents the frame and takes the messages the window got meanwhile, as
    // a program's loop does.
    void Present() {
        stage.EndScene();
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }

    HWND window = nullptr;
    nuvex::GLESStage stage;
    nuvex::RenderContext context;
    std::vector<nuvex::SPTextureResource> textures;
    std::unique_ptr<nuvex::Movie> movie;
    nuvex::Scene* scene = nullptr;
    std::vector<nuvex::GLESSprite2D*> sprites;
    nuvex::UpdateContext update;
    bool ready = false;
};

World& GetWorld(Surface surface) {
    if (surface == Surface::Window) {
        static World window(Surface::Window);
        window.MakeCurrent();
        return window;
    }
    static World headless(Surface::Headless);
    headless.MakeCurrent();
    return headless;
}

void BM_SpriteFrame(benchmark::State& state) {
    World& world = GetWorld(Surface::Headless);
    if (!world.ready) {
        state.SkipWithError("no headless GLES surface");
        return;
    }
    world.UseTextures(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        world.EngineFrame();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteFrame)->Arg(1)->Arg(kTextures)->Unit(benchmark::kMillisecond);

void BM_BareQuads(benchmark::State& state) {
    World& world = GetWorld(Surface::Headless);
    if (!world.ready) {
        state.SkipWithError("no headless GLES surface");
        return;
    }
    const size_t used = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        world.BareFrame(used);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_BareQuads)->Arg(1)->Arg(kTextures)->Unit(benchmark::kMillisecond);

template <class Frame>
void TimeWindowFrames(benchmark::State& state, Frame frame) {
    bench::FrameTimes times;
    for (auto _ : state) times = bench::TimeFrames(frame);
    state.SetIterationTime(times.median / 1000.0);
    state.counters["ms_per_frame_median"] = times.median;
    state.counters["ms_per_frame_mean"] = times.mean;
    state.counters["cpu_ms_per_frame"] = times.cpu;
    state.counters["main_cpu_ms_per_frame"] = times.threadCpu;
    if (times.screenCpu >= 0) state.counters["screen_cpu_ms_per_frame"] = times.screenCpu;
}

void BM_SpriteWindow(benchmark::State& state) {
    World& world = GetWorld(Surface::Window);
    if (bench::SkipWithoutScreen(state, world.ready)) return;
    world.UseTextures(static_cast<size_t>(state.range(0)));
    TimeWindowFrames(state, [&world] {
        world.EngineFrame();
        world.Present();
    });
}
BENCHMARK(BM_SpriteWindow)
    ->Arg(1)
    ->Arg(kTextures)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_BareQuadsWindow(benchmark::State& state) {
    World& world = GetWorld(Surface::Window);
    if (bench::SkipWithoutScreen(state, world.ready)) return;
    const size_t used = static_cast<size_t>(state.range(0));
    TimeWindowFrames(state, [&world, used] {
        world.BareFrame(used);
        world.Present();
    });
}
BENCHMARK(BM_BareQuadsWindow)
    ->Arg(1)
    ->Arg(kTextures)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN();
