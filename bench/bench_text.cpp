// A text node's redraw: the text drawn with the platform's text drawing into
// a 5-6-5 bitmap and uploaded as a texture (BM_TextRedraw), for a short and a
// multi-line text, and the same redraw from a text-cache hit
// (BM_TextFromCache), beside the floor: bare FreeType rendering every glyph of
// the same text with the same DejaVu face and size into an 8-bit buffer
// (BM_BareFreeType). Each iteration alternates between two texts of the same
// length, so that every one draws.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessScene.h"
#include "nuvex/GLESStage.h"
#include "nuvex/GLESText.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "platform/device.h"
#include "platform/window.h"

namespace {

using bench::Whole;

constexpr int kFontSize = 12;
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Two texts each, of one length: a label and a three-line notice.
constexpr const char16_t* kShort[2] = {u"Settings", u"Contacts"};
constexpr const char16_t* kMultiline[2] = {u"Missed call from\nAlexandra Kowalski\nyesterday at 18:42",
                                           u"Message sent to\nBartholomew Lindqvist\ntoday at 09:15 am"};
struct Box {
    int width, height;
};
constexpr Box kBoxes[2] = {{200, 50}, {240, 60}};

const char16_t* const* Texts(int which) {
    return which == 0 ? kShort : kMultiline;
}

// A headless surface and a scene with one text node in the package font.
struct World {
    World() {
        window = bench::OpenHeadlessWindow(u"TextBench");
        ready = window && stage.Initialize(window);
        if (!ready) return;
        std::ifstream in(kFontFile, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ready = platform::WriteDeviceFile(u"\\bench\\DejaVuSans.ttf", bytes.str());
        movie = std::make_unique<nuvex::Movie>();
        nuvex::GLESOrthographicCamera* camera = nullptr;
        scene = bench::MakeCameraScene(*movie, {&nuvex::GLESText::s_pvSwigType}, camera);
        text = new nuvex::GLESText;
        camera->Attach(text);
        text->GetFontPath().Set(Bstrlib::BString(u"\\bench\\DejaVuSans.ttf"));
        text->GetFontSize().Set(corvane::fixed::FromRaw(kFontSize));
        Update();
        ready = text->GetFont() && text->GetFont()->GetFontName().length() > 0;
    }

    ~World() {
        if (scene) {
            scene->OnDetached();
            delete scene;
        }
        if (window) DestroyWindow(window);
    }

    void Update() {
        update.m_pUpdateState = nullptr;
        scene->Update(update);
    }

    // Sets the text node up for one case: box, line mode and cache.
    void Prepare(int which, bool cache) {
        text->GetSize().Set(nuvex::Size(Whole(kBoxes[which].width), Whole(kBoxes[which].height)));
        text->GetMultiline().Set(which == 1);
        text->GetCache().Set(cache);
        for (int i = 0; i < 2; ++i) {
            text->GetString().Set(Bstrlib::BString(Texts(which)[i]));
            Update();
        }
    }

    HWND window = nullptr;
    nuvex::GLESStage stage;
    std::unique_ptr<nuvex::Movie> movie;
    nuvex::Scene* scene = nullptr;
    nuvex::GLESText* text = nullptr;
    nuvex::UpdateContext update;
    bool ready = false;
};

World& GetWorld() {
    static World world;
    return world;
}

void Redraw(benchmark::State& state, bool cache) {
    World& world = GetWorld();
    if (!world.ready) {
        state.SkipWithError("no headless GLES surface or font");
        return;
    }
    const int which = static_cast<int>(state.range(0));
    world.Prepare(which, cache);
    int flip = 0;
    for (auto _ : state) {
        flip ^= 1;
        world.text->GetString().Set(Bstrlib::BString(Texts(which)[flip]));
        world.Update();
    }
    glFinish();
    if (world.text->GetTexture() == 0) state.SkipWithError("the text drew no texture");
}

void BM_TextRedraw(benchmark::State& state) {
    Redraw(state, false);
}
BENCHMARK(BM_TextRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_TextFromCache(benchmark::State& state) {
    Redraw(state, true);
}
BENCHMARK(BM_TextFromCache)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Every glyph of the text loaded, rendered and copied into a buffer of the
// texture's size, a new line at each line break.
void BM_BareFreeType(benchmark::State& state) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFontFile, 0, &face) != 0) {
        state.SkipWithError("no FreeType face");
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, kFontSize);
    const int which = static_cast<int>(state.range(0));
    const int width = 256, height = 64;
    std::vector<uint8_t> buffer(static_cast<size_t>(width) * height);
    const int ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int line = static_cast<int>((face->size->metrics.height + 63) >> 6);
    int flip = 0;
    for (auto _ : state) {
        flip ^= 1;
        std::fill(buffer.begin(), buffer.end(), 0);
        int x = 0, baseline = ascent;
        for (const char16_t* p = Texts(which)[flip]; *p; ++p) {
            if (*p == u'\n') {
                x = 0;
                baseline += line;
                continue;
            }
            if (FT_Load_Char(face, *p, FT_LOAD_RENDER) != 0) continue;
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = baseline - face->glyph->bitmap_top + static_cast<int>(row);
                if (y < 0 || y >= height) continue;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int px = x + face->glyph->bitmap_left + static_cast<int>(column);
                    if (px >= 0 && px < width)
                        buffer[static_cast<size_t>(y) * width + px] =
                            bitmap.buffer[row * bitmap.pitch + column];
                }
            }
            x += static_cast<int>(face->glyph->advance.x >> 6);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_BareFreeType)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
