// A list of rows in a window, as the window benchmarks draw it: rows 480 x 48
// made on demand from a collection of row numbers, each with the same 32 x 32
// opaque picture at (8, 8) and the text "Row <index>" in DejaVu Sans 20 px,
// black, at x 48 and centred in the row's height, on white. The engine plays
// it as a SequentialListView over a SequentialLayout, or as a ListView over a
// one-column TileLayout, whose rows a library generator makes and recycles;
// RowList drives it frame by frame or the way the shell's loop does.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "BenchWindow.h"
#include "VirtualScreen.h"
#include "corvane/fixed.h"
#include "nuvex/Component.h"
#include "nuvex/EngineStartup.h"
#include "nuvex/GLESStage.h"
#include "nuvex/GLESText.h"
#include "nuvex/ListSequentialGenerator.h"
#include "nuvex/ListSequentialLayout.h"
#include "nuvex/ListTileLayout.h"
#include "nuvex/ListView.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "nuvex/NotifyCollection.h"
#include "nuvex/testing/PackageWriter.h"
#include "platform/device.h"
#include "platform/display.h"
#include "platform/window.h"

namespace bench {

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 536;
constexpr int kRowHeight = 48;
constexpr int kPictureSide = 32;
constexpr int kPictureAt = 8;
constexpr int kTextAt = 48;
constexpr int kTextPixels = 20;
// The text drawing's flag for a line centred in the box's height.
constexpr int kVerticalCentre = 4;
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The frame request the engine posts to its window.
constexpr UINT kFrameRequestMessage = 1933;

// The opaque picture's pixel at (x, y), as red, green and blue.
inline void PicturePixel(int x, int y, uint8_t rgb[3]) {
    rgb[0] = static_cast<uint8_t>(40 + x * 6);
    rgb[1] = static_cast<uint8_t>(90 + y * 4);
    rgb[2] = 200;
}

// A window of the benchmarks' size at (0, 0); on an X11 display a real one.
inline HWND OpenWindow(const char16_t* className) {
    return OpenBenchWindow(className, kWindowWidth, kWindowHeight);
}

namespace detail {

template <class T>
void Set(nuvex::testing::PackageNode& object, const char16_t* name, const T& value) {
    object.Child(u"Property").Value(u"Name", name).Value(u"Value", value);
}

inline corvane::fixed Whole(int n) {
    return corvane::fixed::FromRaw(n * corvane::kFixedOne);
}

// The picture as an uncompressed 24-bit BMP file, rows bottom first.
inline std::string PictureFile() {
    constexpr uint32_t kPixels = kPictureSide * kPictureSide * 3;
    constexpr uint32_t kHeader = 14 + 40;
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    };
    bytes += "BM";
    put(kHeader + kPixels, 4);
    put(0, 4);
    put(kHeader, 4);
    put(40, 4);
    put(kPictureSide, 4);
    put(kPictureSide, 4);
    put(1, 2);
    put(24, 2);
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int y = kPictureSide - 1; y >= 0; --y) {
        for (int x = 0; x < kPictureSide; ++x) {
            uint8_t rgb[3];
            PicturePixel(x, y, rgb);
            bytes += {static_cast<char>(rgb[2]), static_cast<char>(rgb[1]), static_cast<char>(rgb[0])};
        }
    }
    return bytes;
}

}  // namespace detail

// Copies the system's DejaVu Sans to the device path.
inline bool CopyFont(std::u16string_view devicePath) {
    std::ifstream font(kFontFile, std::ios::binary);
    std::stringstream bytes;
    bytes << font.rdbuf();
    return font && platform::WriteDeviceFile(devicePath, bytes.str());
}

// Writes "\bench\rows.nx" (library "rows": the row character, id 1, and a
// scene whose 2D camera shows, on white over the whole window, an empty view
// of each kind), the picture and the font beside it, into the current device
// root.
inline bool WriteRowPackage() {
    using detail::Set;
    using detail::Whole;
    using nuvex::testing::PackageNode;
    if (!CopyFont(u"\\bench\\DejaVuSans.ttf") ||
        !platform::WriteDeviceFile(u"\\bench\\row.bmp", detail::PictureFile()))
        return false;

    nuvex::testing::PackageWriter writer;
    PackageNode& movie = writer.Child(u"Movie");
    Set(movie, u"Platform", u"GLESPlatform");
    PackageNode& character = movie.Child(u"LibraryManager")
                                 .Child(u"Library")
                                 .Child(u"Character")
                                 .Value(u"Type", u"ComponentClipCharacter");
    Set(character, u"LibraryID", 1);
    Set(character, u"Name", u"Row");
    PackageNode& parts = character.Child(u"Object").Value(u"Type", u"ComponentClip").Child(u"Children");
    PackageNode& sprite = parts.Child(u"Object").Value(u"Type", u"GLESSprite2D");
    Set(sprite, u"Position", nuvex::Vector3(Whole(kPictureAt), Whole(-kPictureAt), Whole(0)));
    Set(sprite, u"Size", nuvex::Size(Whole(kPictureSide), Whole(kPictureSide)));
    Set(sprite, u"Texture Path", u"row.bmp");
    PackageNode& text = parts.Child(u"Object").Value(u"Type", u"GLESText");
    Set(text, u"Instance Name", u"label");
    Set(text, u"Position", nuvex::Vector3(Whole(kTextAt), Whole(0), Whole(0)));
    Set(text, u"Size", nuvex::Size(Whole(kWindowWidth - kTextAt), Whole(kRowHeight)));
    Set(text, u"String", u"Row");
    Set(text, u"Font Path", u"DejaVuSans.ttf");
    Set(text, u"Font Size", corvane::fixed::FromRaw(kTextPixels));
    Set(text, u"Color", nuvex::Color(0, 0, 0, 255));
    Set(text, u"Vertical Alignment", kVerticalCentre);

    PackageNode& scene = movie.Child(u"Scene");
    Set(scene, u"Instance Name", u"main");
    PackageNode& camera = scene.Child(u"Children").Child(u"Object").Value(u"Type", u"2D Camera");
    Set(camera, u"Viewport", nuvex::RectF(Whole(0), Whole(0), Whole(kWindowWidth), Whole(kWindowHeight)));
    Set(camera, u"View Right", Whole(kWindowWidth));
    Set(camera, u"View Bottom", Whole(-kWindowHeight));
    PackageNode& shown = camera.Child(u"Children");
    PackageNode& paper = shown.Child(u"Object").Value(u"Type", u"GLESSprite2D");
    Set(paper, u"Size", nuvex::Size(Whole(kWindowWidth), Whole(kWindowHeight)));
    Set(paper, u"Color", nuvex::Color(255, 255, 255, 255));
    for (const char16_t* type : {u"SequentialListView", u"ListView"}) {
        PackageNode& view = shown.Child(u"Object").Value(u"Type", type);
        view.Child(u"CharacterReference").Value(u"LibraryName", u"rows").Value(u"Value", 1);
        Set(view, u"Viewport", nuvex::Vector3(Whole(kWindowWidth), Whole(kWindowHeight), Whole(0)));
    }
    return writer.WriteXml(u"\\bench\\rows.nx");
}

enum class RowView { Sequential, Tiles };

// The rows package played by a movie of the window, one of its views given a
// list over `rows` row numbers.
class RowList {
public:
    RowList(HWND window, nuvex::GLESStage& stage, int rows, RowView kind = RowView::Sequential)
        : m_window(window), m_stage(stage) {
        m_context.GetSurfaceRect() = nuvex::Rect(0, 0, kWindowWidth, kWindowHeight);
        m_data.reset(new VectorNotify<int>());
        for (int i = 0; i < rows; ++i) m_data->push_back(i);
        m_movie = std::make_unique<nuvex::Movie>();
        m_movie->Initialize(window);
        if (!m_movie->Load(u"\\bench\\rows.nx", u"en-us", false)) return;
        nuvex::Scene* scene = m_movie->GetActiveScene();
        if (!scene || scene->GetChildNodes().empty()) return;
        const nuvex::Vector3F row(kind == RowView::Tiles ? static_cast<float>(kWindowWidth) : 0.0f,
                                  static_cast<float>(kRowHeight), 0.0f);
        for (nuvex::Asset* child : *scene->GetChildNodes().front()->GetChildren()) {
            if (auto* view = dynamic_cast<nuvex::SequentialListView*>(child);
                view && kind == RowView::Sequential) {
                auto* generator =
                    new nuvex::SequentialLibraryGenerator<int>(m_data.get(), m_movie.get(), u"rows", 1);
                generator->SetRecycleItems(true);
                generator->ItemCreated.Connect(this, &RowList::Label);
                view->SetGenerator(generator);
                auto* layout = new nuvex::SequentialLayout();
                layout->SetItemSize(row);
                view->SetLayout(layout);
                m_layout = layout;
            }
            if (auto* view = dynamic_cast<nuvex::ListView*>(child); view && kind == RowView::Tiles) {
                auto* generator = new nuvex::LibraryGenerator<int>(m_data.get(), m_movie.get(), u"rows", 1);
                generator->SetRecycleItems(true);
                generator->ItemCreated.Connect(this, &RowList::Label);
                view->SetGenerator(generator);
                auto* layout = new nuvex::TileLayout();
                layout->SetItemSize(row);
                view->SetLayout(layout);
                m_layout = layout;
            }
        }
    }

    bool Ready() const { return m_layout != nullptr; }
    nuvex::Movie& GetMovie() { return *m_movie; }
    nuvex::ILayout& Layout() { return *m_layout; }
    unsigned Frames() const { return m_movie->GetFramesRendered(); }
    float Offset() { return m_layout->GetScrollOffset().y; }
    void ScrollTo(float y) { m_layout->SetScrollOffset(nuvex::Vector3F(0.0f, y, 0.0f)); }

    // An update and a drawn frame now, however soon after the last one.
    // The frame requests the engine posted meanwhile are answered by it.
    void Draw() {
        m_movie->UpdateReset();
        m_movie->UpdateAndRender(&m_stage, &m_context);
        MSG msg;
        while (PeekMessage(&msg, m_window, kFrameRequestMessage, kFrameRequestMessage, PM_REMOVE)) {
        }
    }
    // One turn of the engine as the shell's loop takes it; true while the
    // engine wants further frames.
    bool Turn() { return m_movie->UpdateAndRender(&m_stage, &m_context); }

    // The shell's loop for `ms`: waits for the engine's frame requests and
    // runs each burst until the engine is idle.
    void RunLikeTheShell(UINT ms) {
        const UINT_PTR deadline = SetTimer(nullptr, 0, ms, nullptr);
        MSG msg{};
        for (;;) {
            if (GetMessage(&msg, nullptr, 0, 0) <= 0) break;
            if (msg.message == WM_TIMER && msg.wParam == deadline) break;
            if (msg.message != kFrameRequestMessage) {
                DispatchMessage(&msg);
                continue;
            }
            m_movie->UpdateReset();
            bool more = true;
            bool over = false;
            while (more && !over) {
                if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    over = msg.message == WM_TIMER && msg.wParam == deadline;
                    if (!over && msg.message != kFrameRequestMessage) DispatchMessage(&msg);
                } else {
                    more = Turn();
                }
            }
            if (over) {
                // The shell's loop would go on drawing: the next run does.
                if (more) PostMessage(m_window, kFrameRequestMessage, 0, 0);
                break;
            }
        }
        KillTimer(nullptr, deadline);
    }

private:
    void Label(const int* row, nuvex::IListItem* item) {
        auto* component = dynamic_cast<nuvex::Component*>(item);
        if (!row || !component) return;
        nuvex::GLESText*& label = m_labels[item];
        if (!label) {
            nuvex::Asset* found = nullptr;
            if (nuvex::MovieClip* clip = component->GetComponentClip()) clip->FindFirst(u"label", found);
            label = dynamic_cast<nuvex::GLESText*>(found);
        }
        if (!label) return;
        std::u16string text = u"Row ";
        for (const char digit : std::to_string(*row)) text += static_cast<char16_t>(digit);
        label->GetString().Set(Bstrlib::BString(text.c_str()));
    }

    HWND m_window;
    nuvex::GLESStage& m_stage;
    nuvex::RenderContext m_context;
    boost::intrusive_ptr<VectorNotify<int>> m_data;
    std::unique_ptr<nuvex::Movie> m_movie;
    nuvex::ILayout* m_layout = nullptr;
    std::unordered_map<nuvex::IListItem*, nuvex::GLESText*> m_labels;
};

// The window on an X11 display, its GL surface and the rows package in a
// device root of its own, made once per process.
struct RowScreen {
    RowScreen() {
        if (!EnsureX11Display()) return;
        window = OpenWindow(u"RowScreen");
        if (!window || !stage.Initialize(window) || !nuvexInitialize()) return;
        ready = WriteRowPackage();
    }
    platform::ScopedDeviceRoot root;
    HWND window = nullptr;
    nuvex::GLESStage stage;
    bool ready = false;
};

inline RowScreen& GetRowScreen() {
    static RowScreen screen;
    return screen;
}

}  // namespace bench
