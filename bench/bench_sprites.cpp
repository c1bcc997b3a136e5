// Frames of a scene of 500 textured 40 x 40 sprites under a 2D camera, updated
// and drawn into a headless 480 x 536 surface (BM_SpriteFrame), beside the
// floor: a bare GLES loop that draws the same 500 quads with the same
// textures into the same surface (BM_BareQuads). The argument is how many
// textures the sprites take in turn: one, or ten. Both finish the frame with
// glFinish, so the times include the rasteriser's work.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "HeadlessScene.h"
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

// Where sprite i sits: spread over the surface, overlapping.
int SpriteX(int i) {
    return (i * 37) % (kWidth - kSide);
}
int SpriteY(int i) {
    return (i * 53) % (kHeight - kSide);
}

// A headless surface, the textures and the scene, made once for both cases.
struct World {
    World() {
        window = bench::OpenHeadlessWindow(u"SpriteBench");
        ready = window && stage.Initialize(window);
        context.GetSurfaceRect() = nuvex::Rect(0, 0, kWidth, kHeight);
        if (!ready) return;
        for (int t = 0; t < kTextures; ++t) {
            std::vector<unsigned char> pixels(64 * 64 * 3);
            for (size_t p = 0; p < pixels.size(); ++p)
                pixels[p] = static_cast<unsigned char>((p * (t + 3)) & 0xff);
            nuvex::Image image;
            nuvex::SPTextureResource texture;
            ready = ready && image.LoadMemory(pixels.data(), 64, 64, 24) && image.GetTexture(texture);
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
        if (scene) {
            scene->OnDetached();
            delete scene;
        }
        textures.clear();
        nuvex::ResourceCache::Destroy();
        if (window) DestroyWindow(window);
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

World& GetWorld() {
    static World world;
    return world;
}

void BM_SpriteFrame(benchmark::State& state) {
    World& world = GetWorld();
    if (!world.ready) {
        state.SkipWithError("no headless GLES surface");
        return;
    }
    const size_t used = static_cast<size_t>(state.range(0));
    for (size_t i = 0; i < world.sprites.size(); ++i) world.sprites[i]->SetTexture(world.textures[i % used]);
    for (auto _ : state) {
        world.update.m_pUpdateState = nullptr;
        world.scene->Update(world.update);
        world.stage.BeginScene(&world.context);
        world.scene->Render(&world.context);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_SpriteFrame)->Arg(1)->Arg(kTextures)->Unit(benchmark::kMillisecond);

// The same quads with no engine: one projection, then per quad a translation,
// the client arrays, the texture and the draw, with the sprites' blending.
void BM_BareQuads(benchmark::State& state) {
    World& world = GetWorld();
    if (!world.ready) {
        state.SkipWithError("no headless GLES surface");
        return;
    }
    const GLfixed one = 0x10000;
    const GLfixed positions[] = {0,           0, 0, 0,           -kSide * one, 0,
                                 kSide * one, 0, 0, kSide * one, -kSide * one, 0};
    const GLfixed coords[] = {0, 0, 0, one, one, 0, one, one};
    GLfixed colours[16];
    for (GLfixed& c : colours) c = 0xffff;
    const size_t used = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        world.stage.BeginScene(&world.context);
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
            glColorPointer(4, GL_FIXED, 0, colours);
            glTexCoordPointer(2, GL_FIXED, 0, coords);
            glBindTexture(GL_TEXTURE_2D, world.textures[static_cast<size_t>(i) % used]->GetTexture());
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kSprites);
}
BENCHMARK(BM_BareQuads)->Arg(1)->Arg(kTextures)->Unit(benchmark::kMillisecond);

}  // namespace
