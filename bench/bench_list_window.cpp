// Lists in a real X11 window of 480 x 536, to be set beside a peer's list on
// the same machine: the rows of WindowList.h (made on demand from 10,000 or
// 100,000 row numbers) drawn by the engine's SequentialListView, each frame
// swapped at once. The floor is bare GLES drawing the same rows into the same
// window from textures made once per row (the label by FreeType) and kept.
//
// - Scroll: 32 px per frame from row 0, the next frame as soon as the last
//   has swapped; 60 frames untimed, then 10 batches of 60; the time column
//   is the median of the batch means (ms per frame), with the mean beside it
//   and, for the engine, its ratio to the floor's median.
// - Fling: 5000 px/s towards the end with a deceleration of 1500 px/s²
//   (8,333 px in 3.33 s), the offset taken from the clock at every frame:
//   the time to rest, the frames drawn and the distance.
// - Rest: the engine's frames in the second after the fling, its loop run as
//   the shell runs it (a frame only when the engine asks for one).
//
// With no display named in DISPLAY the benchmark starts a virtual 24-bit
// screen of its own; without one it skips. The test command's brief run
// (--benchmark_min_time below 0.1) shortens every span.
#include <GLES/gl.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <EGL/egl.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VirtualScreen.h"
#include "WindowList.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr float kScrollStep = 32.0f;
constexpr double kFlingSpeed = 5000.0;         // px/s
constexpr double kFlingDeceleration = 1500.0;  // px/s²
// Textures of the floor's labels: wide enough for "Row 99999" at 20 px.
constexpr int kLabelWidth = 128;
constexpr int kLabelHeight = 32;
constexpr int kLabelBaseline = 23;

double Seconds(Clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// The floor: the rows in bare GLES 1.1, each label a texture made by
// FreeType the first time its row shows and kept.
class BareRows {
public:
    BareRows() {
        ready_ = FT_Init_FreeType(&m_library) == 0 &&
                 FT_New_Face(m_library, bench::kFontFile, 0, &m_face) == 0 &&
                 FT_Set_Pixel_Sizes(m_face, 0, bench::kTextPixels) == 0;
        std::vector<uint8_t> rgb(bench::kPictureSide * bench::kPictureSide * 3);
        for (int y = 0; y < bench::kPictureSide; ++y)
            for (int x = 0; x < bench::kPictureSide; ++x)
                bench::PicturePixel(x, y, &rgb[(y * bench::kPictureSide + x) * 3]);
        m_picture = Texture(GL_RGB, bench::kPictureSide, bench::kPictureSide, rgb.data());
    }
    ~BareRows() {
        glDeleteTextures(1, &m_picture);
        for (const auto& [row, texture] : m_labels) glDeleteTextures(1, &texture);
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    bool Ready() const { return ready_; }

    void DrawAt(float offset) {
        glViewport(0, 0, bench::kWindowWidth, bench::kWindowHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrthof(0.0f, bench::kWindowWidth, bench::kWindowHeight, 0.0f, -1.0f, 1.0f);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        const int first = static_cast<int>(offset / bench::kRowHeight);
        const int last = static_cast<int>((offset + bench::kWindowHeight) / bench::kRowHeight);
        for (int row = first; row <= last; ++row) {
            const float top = static_cast<float>(row * bench::kRowHeight) - offset;
            glDisable(GL_BLEND);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            glBindTexture(GL_TEXTURE_2D, m_picture);
            Quad(bench::kPictureAt, top + bench::kPictureAt, bench::kPictureSide, bench::kPictureSide);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
            glBindTexture(GL_TEXTURE_2D, Label(row));
            Quad(bench::kTextAt, top + (bench::kRowHeight - kLabelHeight) / 2.0f, kLabelWidth, kLabelHeight);
        }
        platform::egl::eglSwapBuffers(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW));
    }

private:
    static GLuint Texture(GLenum format, int width, int height, const void* pixels) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
        return texture;
    }

    static void Quad(float x, float y, float width, float height) {
        const GLfloat corners[] = {x, y, x + width, y, x, y + height, x + width, y + height};
        const GLfloat texels[] = {0, 0, 1, 0, 0, 1, 1, 1};
        glVertexPointer(2, GL_FLOAT, 0, corners);
        glTexCoordPointer(2, GL_FLOAT, 0, texels);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }

    GLuint Label(int row) {
        GLuint& texture = m_labels[row];
        if (texture) return texture;
        std::vector<uint8_t> alpha(kLabelWidth * kLabelHeight, 0);
        int pen = 0;
        for (const char c : "Row " + std::to_string(row)) {
            if (FT_Load_Char(m_face, static_cast<FT_ULong>(c), FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot glyph = m_face->glyph;
            for (unsigned y = 0; y < glyph->bitmap.rows; ++y) {
                for (unsigned x = 0; x < glyph->bitmap.width; ++x) {
                    const int px = pen + glyph->bitmap_left + static_cast<int>(x);
                    const int py = kLabelBaseline - glyph->bitmap_top + static_cast<int>(y);
                    if (px < 0 || py < 0 || px >= kLabelWidth || py >= kLabelHeight) continue;
                    alpha[py * kLabelWidth + px] = glyph->bitmap.buffer[y * glyph->bitmap.pitch + x];
                }
            }
            pen += static_cast<int>(glyph->advance.x >> 6);
        }
        texture = Texture(GL_ALPHA, kLabelWidth, kLabelHeight, alpha.data());
        return texture;
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    GLuint m_picture = 0;
    std::unordered_map<int, GLuint> m_labels;
    bool ready_ = false;
};

// Scrolls by kScrollStep a frame from row 0; the times as TimeFrames takes
// them (the screen's CPU time per frame is the part of a frame's wait that the
// display takes).
template <class DrawAt>
bench::FrameTimes Scroll(DrawAt drawAt) {
    float offset = 0.0f;
    return bench::TimeFrames([&] {
        drawAt(offset);
        offset += kScrollStep;
    });
}

// The floor's median per list size, for the engine's ratio.
std::map<int64_t, double>& FloorMedians() {
    static std::map<int64_t, double> medians;
    return medians;
}

void Report(benchmark::State& state, const bench::FrameTimes& times) {
    state.SetIterationTime(times.median / 1000.0);
    state.counters["ms_per_frame_mean"] = times.mean;
    state.counters["ms_per_frame_median"] = times.median;
    state.counters["cpu_ms_per_frame"] = times.cpu;
    if (times.screenCpu >= 0) state.counters["screen_cpu_ms_per_frame"] = times.screenCpu;
}

bool Skip(benchmark::State& state) {
    return bench::SkipWithoutScreen(state, bench::GetRowScreen().ready);
}

void BM_BareRowsScroll(benchmark::State& state) {
    if (Skip(state)) return;
    BareRows rows;
    if (!rows.Ready()) {
        state.SkipWithError("FreeType could not load the font");
        return;
    }
    bench::FrameTimes times;
    for (auto _ : state) times = Scroll([&](float offset) { rows.DrawAt(offset); });
    FloorMedians()[state.range(0)] = times.median;
    Report(state, times);
}
BENCHMARK(BM_BareRowsScroll)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The engine's list of range(0) rows in the shared window; null (the
// benchmark skipped, or failed when the package did not play) without one.
std::unique_ptr<bench::RowList> OpenList(benchmark::State& state) {
    if (Skip(state)) return nullptr;
    auto list = std::make_unique<bench::RowList>(bench::GetRowScreen().window, bench::GetRowScreen().stage,
                                                 static_cast<int>(state.range(0)));
    if (list->Ready()) return list;
    state.SkipWithError("the rows package did not play");
    return nullptr;
}

void BM_ListScroll(benchmark::State& state) {
    const std::unique_ptr<bench::RowList> opened = OpenList(state);
    if (!opened) return;
    bench::RowList& list = *opened;
    bench::FrameTimes times;
    for (auto _ : state) {
        times = Scroll([&](float offset) {
            list.ScrollTo(offset);
            list.Draw();
        });
    }
    Report(state, times);
    const auto floor = FloorMedians().find(state.range(0));
    if (floor != FloorMedians().end() && floor->second > 0)
        state.counters["ratio_to_floor"] = times.median / floor->second;
}
BENCHMARK(BM_ListScroll)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Draws at the fling's offset, from the clock, until it has come to its end;
// answers the frames drawn, the distance and the seconds the motion took.
struct Fling {
    unsigned frames = 0;
    double distance = 0;
    double seconds = 0;
};

template <class DrawAt>
Fling RunFling(DrawAt drawAt) {
    // The brief run decelerates ten times harder: a tenth of the time.
    const double deceleration = bench::BriefRun() ? kFlingDeceleration * 10.0 : kFlingDeceleration;
    const double duration = kFlingSpeed / deceleration;
    Fling fling;
    const Clock::time_point start = Clock::now();
    for (double t = 0.0;; t = Seconds(Clock::now() - start)) {
        const double at = std::min(t, duration);
        fling.distance = kFlingSpeed * at - deceleration * at * at / 2.0;
        drawAt(static_cast<float>(fling.distance));
        ++fling.frames;
        if (t >= duration) break;
    }
    fling.seconds = Seconds(Clock::now() - start);
    return fling;
}

void ReportFling(benchmark::State& state, const Fling& fling) {
    state.SetIterationTime(fling.seconds);
    state.counters["time_to_rest_s"] = fling.seconds;
    state.counters["frames"] = fling.frames;
    state.counters["frames_per_s"] = fling.seconds > 0 ? fling.frames / fling.seconds : 0;
    state.counters["distance_px"] = fling.distance;
}

void BM_BareRowsFling(benchmark::State& state) {
    if (Skip(state)) return;
    BareRows rows;
    Fling fling;
    for (auto _ : state) fling = RunFling([&](float offset) { rows.DrawAt(offset); });
    ReportFling(state, fling);
}
BENCHMARK(BM_BareRowsFling)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The engine's fling ends when the engine itself asks for no further frame;
// then the shell's loop runs for a second, drawing only what it is asked to.
void BM_ListFlingAndRest(benchmark::State& state) {
    const std::unique_ptr<bench::RowList> opened = OpenList(state);
    if (!opened) return;
    bench::RowList& list = *opened;
    list.Draw();
    Fling fling;
    unsigned atRest = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        fling = RunFling([&](float offset) {
            list.ScrollTo(offset);
            list.Draw();
        });
        while (list.Turn()) {
        }
        fling.seconds = Seconds(Clock::now() - start);
        fling.distance = list.Offset();
        const unsigned before = list.Frames();
        list.RunLikeTheShell(bench::BriefRun() ? 100 : 1000);
        atRest = list.Frames() - before;
    }
    ReportFling(state, fling);
    state.counters["frames_in_1s_at_rest"] = atRest;
}
BENCHMARK(BM_ListFlingAndRest)->Arg(100000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
