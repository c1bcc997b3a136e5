// The icon loader with its thread driven by a test clock: the start menu's
// preload, the cache and its eviction, the thread's idle end and restart, the
// requesters' completions and their lifetimes; the pixels of the icons the
// launcher hands out and the program items' icons.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "corvane/ThreadDispatcher.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/fast_alloc.h"
#include "platform/icon_pictures.h"
#include "platform/shell_icons.h"
#include "support/LauncherTest.h"
#include "veltra/services/launcher/IconLoader.h"
#include "veltra/services/launcher/LaunchItem.h"
#include "veltra/testing/Wait.h"

namespace {

using namespace Veltra::Services::Launcher;
using Bstrlib::BString;
using platform::testing::PlainIcon;
using platform::testing::WriteIconPicture;

constexpr uint32_t kBlue = 0xFF0000FF;

// The completions a requester heard.
struct Outcome {
    void OnComplete(Veltra::Services::IO::AsyncTask*, bool success) { results.push_back(success); }
    std::vector<bool> results;
};

struct Request {
    Request() : loader(new AsyncIconLoader) { loader->OnComplete.Connect(&outcome, &Outcome::OnComplete); }
    boost::intrusive_ptr<AsyncIconLoader> loader;
    Outcome outcome;
};

BString Program(int n) {
    return BString(u"\\Windows\\p") +
           BString(std::u16string(1, u'0' + n / 10) + std::u16string(1, u'0' + n % 10)) + BString(u".exe");
}

class IconLoaderTest : public launcher_test::LauncherTest {
protected:
    IconLoaderTest() { CThreadDispatcher::RegisterMain(&m_ui); }
    ~IconLoaderTest() override {
        IconLoader::DestroyInstance();
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    // A program with an icon: the picture beside it.
    static void AddProgram(const BString& path) {
        std::u16string picture(path.View());
        picture.replace(picture.size() - 4, 4, u".png");
        ASSERT_TRUE(WriteIconPicture(picture, PlainIcon(4, 4, kBlue, true)));
    }

    // The process's loader, past the first thread's wait for the start-up.
    // The thread may work out that wait just before the clock moves past it
    // and begin waiting just after, from the new time: the clock goes on
    // moving until a first request (for a path without an icon, which leaves
    // the cache and the draws as they are) has been answered.
    IconLoader& Start() {
        IconLoader& loader = IconLoader::Instance();
        clock.Advance(IconLoader::kFirstStartDelayMs);
        Request first;
        first.loader->BeginLoadIcon(u"\\Windows\\none.exe");
        veltra::testing::WaitUntil([&] {
            m_ui.RunAll();
            clock.Advance(1);
            return !first.outcome.results.empty();
        });
        EXPECT_EQ(first.outcome.results, std::vector<bool>{false});
        return loader;
    }

    // Runs the UI thread's jobs until done answers true (false once the test
    // is taken as hung).
    bool RunUntil(const std::function<bool()>& done) {
        return veltra::testing::WaitUntil([&] {
            m_ui.RunAll();
            return done();
        });
    }

    platform::TestClock clock;
    platform::DebugCapture capture;
    CThreadDispatcher m_ui;
};

TEST_F(IconLoaderTest, PreloadsTheStartMenuAndServesCachedIconsAsLaterJobs) {
    for (int i = 0; i < 3; ++i) {
        AddProgram(Program(i));
        std::u16string shortcut =
            u"\\Windows\\Start Menu\\Programs\\App" + std::u16string(1, u'0' + i) + u".lnk";
        ASSERT_TRUE(platform::WriteDeviceFile(shortcut, std::string(BString(Program(i)).ToUtf8())));
    }
    IconLoader& loader = Start();
    EXPECT_NE(capture.Text().find("Preload Icons. count = 3\n"), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("Icon : App1\n"), std::string::npos);
    ASSERT_TRUE(RunUntil([&] { return loader.GetCacheSize() == 3; }));
    EXPECT_EQ(loader.GetDrawCount(), 3u);

    // A hit fills the image at once; the completion waits for the dispatcher.
    Request request;
    EXPECT_TRUE(request.loader->BeginLoadIcon(u"\\Windows\\Start Menu\\Programs\\App2.lnk"));
    ASSERT_NE(request.loader->GetImage(), nullptr);
    EXPECT_EQ(request.loader->GetImage()->GetWidth(), 64);
    EXPECT_TRUE(request.outcome.results.empty());
    m_ui.RunAll();
    EXPECT_EQ(request.outcome.results, std::vector<bool>{true});
    EXPECT_EQ(loader.GetDrawCount(), 3u);
}

TEST_F(IconLoaderTest, DrawsOncePerExactPathAndAnswersEveryRequestWithItsOwnOutcome) {
    AddProgram(Program(1));
    IconLoader& loader = Start();
    Request first, second;
    first.loader->BeginLoadIcon(Program(1));
    second.loader->BeginLoadIcon(Program(1));
    ASSERT_TRUE(
        RunUntil([&] { return first.outcome.results.size() == 1 && second.outcome.results.size() == 1; }));
    EXPECT_TRUE(first.outcome.results[0]);
    EXPECT_TRUE(second.outcome.results[0]);
    EXPECT_EQ(loader.GetDrawCount(), 1u);
    EXPECT_NE(second.loader->GetImage(), nullptr);

    // Letter case makes another entry, though the file is the same.
    BString upper(u"\\WINDOWS\\P01.EXE");
    second.loader->BeginLoadIcon(upper);
    ASSERT_TRUE(RunUntil([&] { return second.outcome.results.size() == 2; }));
    EXPECT_EQ(loader.GetDrawCount(), 2u);
    EXPECT_EQ(loader.GetCacheSize(), 2u);

    // A path without an icon fails, though the loader holds an earlier image.
    second.loader->BeginLoadIcon(u"\\Windows\\none.exe");
    ASSERT_TRUE(RunUntil([&] { return second.outcome.results.size() == 3; }));
    EXPECT_FALSE(second.outcome.results[2]);
    EXPECT_NE(second.loader->GetImage(), nullptr);
}

TEST_F(IconLoaderTest, The81stPathEvictsTheLeastRecentlyUsedFirstInKeyOrderAmongEquals) {
    IconLoader& loader = Start();
    for (int i = 0; i <= 80; ++i) AddProgram(Program(i));
    for (int i = 0; i < 80; ++i) loader.LoadIcon(nullptr, Program(i));
    ASSERT_TRUE(RunUntil([&] { return loader.GetCacheSize() == 80; }));
    // Every entry used at one tick, then p00 once more later.
    for (int i = 0; i < 80; ++i) loader.LoadIcon(nullptr, Program(i));
    clock.Advance(1);
    loader.LoadIcon(nullptr, Program(0));
    loader.LoadIcon(nullptr, Program(80));
    ASSERT_TRUE(RunUntil([&] { return loader.IsCached(Program(80)); }));
    EXPECT_EQ(loader.GetCacheSize(), 80u);
    EXPECT_TRUE(loader.IsCached(Program(0)));
    EXPECT_FALSE(loader.IsCached(Program(1)));
    EXPECT_TRUE(loader.IsCached(Program(2)));
}

TEST_F(IconLoaderTest, AnIdleThreadEndsAndTheNextMissOrARequestAtTheTimeOutIsServed) {
    AddProgram(Program(1));
    AddProgram(Program(2));
    IconLoader& loader = Start();
    // Time passes until the thread has been idle long enough.
    ASSERT_TRUE(RunUntil([&] {
        clock.Advance(100);
        return !loader.IsThreadRunning();
    }));
    EXPECT_NE(capture.Text().find("IconThread: Stop thread automatically\n"), std::string::npos);

    // The next miss starts a thread that does not wait before its first
    // request: it is served while the clock stands still.
    Request request;
    request.loader->BeginLoadIcon(Program(1));
    ASSERT_TRUE(RunUntil([&] { return request.outcome.results.size() == 1; }));
    EXPECT_TRUE(loader.IsThreadRunning());

    // A request that arrives while the thread decides to end is served.
    Request late;
    bool asked = false;
    platform::DebugOutputHook previous;
    previous = platform::SetDebugOutputHook([&](const std::u16string& text) {
        if (!asked && text.find(u"Stop thread automatically") != std::u16string::npos) {
            asked = true;
            IconLoader::Instance().LoadIcon(late.loader.get(), Program(2));
        }
        previous(text);
    });
    const bool served = RunUntil([&] {
        clock.Advance(100);
        return late.outcome.results.size() == 1;
    });
    platform::SetDebugOutputHook(previous);
    ASSERT_TRUE(served);
    EXPECT_TRUE(late.outcome.results[0]);
}

TEST_F(IconLoaderTest, DestructionStopsTheThreadAndLetsQueuedRequestersGo) {
    for (int i = 0; i < 10; ++i) AddProgram(Program(i));
    // Made and ended while the first thread of the process still waits.
    IconLoader& loader = IconLoader::Instance();
    std::vector<Request> requests(10);
    for (int i = 0; i < 10; ++i) loader.LoadIcon(requests[i].loader.get(), Program(i));
    IconLoader::DestroyInstance();
    m_ui.RunAll();
    for (Request& request : requests) {
        // Only the test's own reference is left.
        request.loader->AddRef();
        EXPECT_EQ(request.loader->Release(), 1);
        EXPECT_LE(request.outcome.results.size(), 1u);
    }
}

// Pixels of an engine image (0xAARRGGBB, rows bottom-up) read from its BMP.
std::vector<uint32_t> PixelsOf(nuvex::Image& image) {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    std::vector<uint32_t> pixels;
    if (!image.SaveMemory(&data, &size, 0 /* BMP */)) return pixels;
    uint32_t offset = 0;
    std::memcpy(&offset, data + 10, 4);
    pixels.resize(static_cast<size_t>(image.GetWidth() * image.GetHeight()));
    std::memcpy(pixels.data(), data + offset, pixels.size() * 4);
    fast_free(data);
    return pixels;
}

// A program's icon as the launcher hands it out, rows bottom-up: the picture
// beside it scaled to the system's icon size (nearest pixel), each colour
// blended over black by its alpha, opaque where the alpha is 128 or more and
// transparent below. The picture's pixels are FreeImage's own decoding.
std::vector<uint32_t> ExpectedIcon(const std::string& png, int side) {
    const platform::IconPixels picture = platform::testing::DecodedByFreeImage(png);
    std::vector<uint32_t> pixels;
    for (int row = side - 1; row >= 0; --row) {
        for (int column = 0; column < side; ++column) {
            const uint32_t source =
                picture.pixels[static_cast<size_t>(row * picture.height / side) * picture.width +
                               column * picture.width / side];
            const uint32_t alpha = source >> 24;
            uint32_t pixel = alpha < 128 ? 0 : 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8)
                pixel |= ((((source >> shift) & 0xFF) * alpha + 127) / 255) << shift;
            pixels.push_back(pixel);
        }
    }
    return pixels;
}

TEST_F(IconLoaderTest, AProgramsIconIsItsPictureAtTheIconSizeWithItsMaskAsAlpha) {
    platform::IconPixels picture = PlainIcon(5, 3, 0xFF204080);
    picture.pixels[1] = 0x00FFFFFF;
    picture.pixels[2] = 0x7F80FF10;
    picture.pixels[6] = 0x80FF8000;
    picture.pixels[14] = 0xC0123456;
    const std::string png = platform::testing::EncodePng(picture);
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\calc.png", png));
    const std::vector<uint32_t> expected = ExpectedIcon(png, 64);

    // Drawn for the item by IconToImage...
    ProgramFolderItem item(u"Calc", u"\\Windows\\calc.exe");
    nuvex::Image* icon = item.GetIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetWidth(), 64);
    EXPECT_EQ(icon->GetHeight(), 64);
    EXPECT_EQ(icon->GetDepth(), 32);
    EXPECT_EQ(PixelsOf(*icon), expected);
    EXPECT_EQ(IconToImage(nullptr, 64, 64), nullptr);

    // ...and by the icon thread, served from its cache as well.
    IconLoader& loader = Start();
    Request drawn, cached;
    drawn.loader->BeginLoadIcon(u"\\Windows\\calc.exe");
    ASSERT_TRUE(RunUntil([&] { return drawn.outcome.results.size() == 1; }));
    cached.loader->BeginLoadIcon(u"\\Windows\\calc.exe");
    ASSERT_TRUE(RunUntil([&] { return cached.outcome.results.size() == 1; }));
    EXPECT_EQ(loader.GetDrawCount(), 1u);
    for (Request* request : {&drawn, &cached}) {
        ASSERT_NE(request->loader->GetImage(), nullptr);
        EXPECT_EQ(PixelsOf(*request->loader->GetImage()), expected);
    }
}

TEST_F(IconLoaderTest, ProgramItemsLoadTheirIconFileOrTheShellsIcon) {
    AddProgram(u"\\Windows\\calc.exe");
    ASSERT_TRUE(WriteIconPicture(u"\\Icons\\own.png", PlainIcon(8, 8, kBlue)));
    const struct {
        const char16_t* path;
        const char16_t* iconPath;
        bool result;
        int width;  // 0: no icon
    } cases[] = {
        {u"", u"", false, 0},
        {u"\\Windows\\calc.exe", u"\\Icons\\missing.png", false, 0},
        {u"\\Windows\\calc.exe", u"\\Icons\\own.png", true, 8},
        {u"\\Windows\\none.exe", u"", true, 0},
        {u"\\Windows\\calc.exe", u"", true, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        ProgramItem item;
        item.SetPath(c.path);
        item.SetIconPath(c.iconPath);
        EXPECT_EQ(item.LoadIcon(), c.result);
        nuvex::Image* icon = item.GetIcon();
        EXPECT_EQ(icon ? icon->GetWidth() : 0, c.width);
    }
    ProgramFolderItem empty;
    EXPECT_FALSE(empty.LoadIcon());
    ProgramFolderItem folder(u"Calc", u"\\Windows\\calc.exe");
    ASSERT_NE(folder.GetIcon(), nullptr);
    ProgramFolderItem none(u"None", u"\\Windows\\none.exe");
    EXPECT_TRUE(none.LoadIcon());
    EXPECT_EQ(none.GetIcon(), nullptr);
    EXPECT_EQ(VeltraItem().GetIcon(), nullptr);
}

}  // namespace
