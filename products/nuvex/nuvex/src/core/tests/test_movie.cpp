/*
 * Checks a movie's frame cycle and what hangs on it: pacing, posted frame requests, textures freed
 * on the UI thread, dispatched jobs and mouse input. The pacing tests step a test clock, call Turn
 * and count the frames that reach the stage. UpdateReset makes the next turn update at once,
 * whatever the clock says. The UI thread's name and the texture queue are shared by the whole
 * process, so a test that changes them must leave them usable for the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "nuvex/Movie.h"
#include "nuvex/Node.h"
#include "nuvex/Stage.h"
#include "platform/clock.h"
#include "platform/window.h"

namespace {

using namespace nuvex;

class CountingStage : public Stage {
public:
    bool BeginScene(RenderContext*) override {
        ++frames;
        return true;
    }
    int frames = 0;
};

// The null window makes PeekMessage look at the whole queue of the calling thread, so requests
// posted with no window, as in the fixture, are found too.
int DrainFrameRequests(Movie* movie) {
    int count = 0;
    MSG msg;
    while (PeekMessage(&msg, nullptr, kFrameRequestMessage, kFrameRequestMessage, PM_REMOVE)) {
        EXPECT_EQ(msg.wParam, 0u);
        EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(movie));
        ++count;
    }
    return count;
}

// Members are built in this order: the test clock is in place before the movie exists and is still
// there when the movie is destroyed.
struct FrameCycle : ::testing::Test {
    FrameCycle() { movie.Initialize(nullptr); }

    bool Turn() { return movie.UpdateAndRender(&stage, &context); }

    platform::TestClock clock;
    Movie movie;
    CountingStage stage;
    RenderContext context;
};

TEST_F(FrameCycle, UpdatesArePacedAtTheIntervalWithoutCatchingUp) {
    movie.UpdateReset();
    Turn();
    EXPECT_EQ(stage.frames, 1);  // the reset forces the first frame
    clock.Advance(10);
    EXPECT_TRUE(Turn());
    EXPECT_EQ(stage.frames, 1);

    movie.UpdateReset();
    Turn();
    // 83 ms as two and a half intervals puts one interval at about 33 ms. One frame is drawn, two
    // whole intervals are used up and about 17 ms remain; with the 24 ms below that is some 41 ms,
    // enough for the next frame, while 24 ms alone would fall short.
    clock.Advance(83);  // a stall of two and a half intervals
    Turn();
    EXPECT_EQ(stage.frames, 3);
    Turn();
    EXPECT_EQ(stage.frames, 3);  // whole intervals beyond one are dropped
    clock.Advance(24);           // with the half interval kept this is enough
    Turn();
    EXPECT_EQ(stage.frames, 4);
}

TEST_F(FrameCycle, WithoutAnActiveSceneNothingIsRequested) {
    movie.UpdateReset();
    // False here means that no further frame is wanted; a turn that is merely too early returns
    // true, as the pacing test shows.
    EXPECT_FALSE(Turn());
    EXPECT_EQ(stage.frames, 1);
}

TEST_F(FrameCycle, DisabledRenderingNeverUpdates) {
    movie.EnableRender(false);
    movie.UpdateReset();
    for (int i = 0; i < 5; ++i) {
        clock.Advance(100);
        EXPECT_TRUE(Turn());
    }
    EXPECT_EQ(stage.frames, 0);
}

TEST_F(FrameCycle, OneFrameRequestIsPostedBetweenUpdates) {
    movie.UpdateReset();
    Turn();
    // Clears whatever the first turn posted, so that the count below covers the two requests
    // alone.
    DrainFrameRequests(&movie);
    movie.RequestUpdate();
    movie.RequestUpdate();
    EXPECT_EQ(DrainFrameRequests(&movie), 1);
    movie.UpdateReset();
    Turn();
    movie.RequestUpdate();
    EXPECT_EQ(DrainFrameRequests(&movie), 1);
}

// A movie that goes takes its pending frame requests with it, so that no
// receiver is handed a pointer to it; requests of another movie on the same
// window, other messages and a pending quit stay.
TEST(FrameRequests, AMovieTakesItsPendingRequestsWithIt) {
    // Static, so that the class is registered once per process: a second registration under the
    // same name would fail if the test ran again.
    static const bool registered = [] {
        WNDCLASS cls{};
        cls.lpfnWndProc = DefWindowProc;
        cls.lpszClassName = u"FrameRequestTest";
        return RegisterClass(&cls) != 0;
    }();
    ASSERT_TRUE(registered);
    const HWND window =
        CreateWindow(u"FrameRequestTest", u"Frames", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Movie stays;
    stays.Initialize(window);
    auto goes = std::make_unique<Movie>();
    goes->Initialize(window);
    // A movie asks for frames once it has updated.
    for (Movie* movie : {goes.get(), &stays}) {
        movie->UpdateReset();
        movie->UpdateAndRender(nullptr, nullptr);
        movie->RequestUpdate();
    }
    ASSERT_TRUE(PostMessage(window, WM_USER, 5, 0));
    PostQuitMessage(3);

    goes.reset();
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, window, kFrameRequestMessage, kFrameRequestMessage, PM_REMOVE));
    EXPECT_EQ(msg.message, kFrameRequestMessage);
    EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&stays));
    ASSERT_TRUE(PeekMessage(&msg, window, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 5u);
    // A pending quit passes PeekMessage's filter, so getting WM_QUIT here shows that no frame
    // request is left on the window.
    ASSERT_TRUE(PeekMessage(&msg, window, kFrameRequestMessage, kFrameRequestMessage, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST_F(FrameCycle, ATextureDeletedFromAnotherThreadWaitsForTheNextFrame) {
    EXPECT_NE(Movie::IsUIThread(), 0);
    std::thread worker([] {
        EXPECT_EQ(Movie::IsUIThread(), 0);
        Movie::DeleteTexture(77);
    });
    worker.join();
    {
        // The lock must end with this block: boost::mutex is not recursive, and the turn below
        // needs it to empty the queue.
        boost::mutex::scoped_lock lock(Movie::g_csLocker);
        ASSERT_EQ(Movie::g_FreeTexture.size(), 1u);
        EXPECT_EQ(Movie::g_FreeTexture[0], 77u);
    }
    Turn();
    boost::mutex::scoped_lock lock(Movie::g_csLocker);
    EXPECT_TRUE(Movie::g_FreeTexture.empty());
}

// The UI thread stays the one named, whichever thread builds a movie later;
// a movie built on a worker while the main thread asks changes nothing.
TEST_F(FrameCycle, TheNamedUIThreadStaysWhoeverBuildsMovies) {
    const DWORD main = GetCurrentThreadId();
    std::thread worker([main] {
        Movie other;
        EXPECT_EQ(Movie::IsUIThread(), 0);
        Movie::SetUIThread(GetCurrentThreadId());
        EXPECT_NE(Movie::IsUIThread(), 0);
        Movie::SetUIThread(main);
    });
    // The answers are not checked, since the worker may have named itself for a moment; what
    // counts comes after the join.
    for (int i = 0; i < 100; ++i) Movie::IsUIThread();
    worker.join();
    EXPECT_NE(Movie::IsUIThread(), 0);
    Movie::SetUIThread(0);
    EXPECT_EQ(Movie::IsUIThread(), 0);
    // With the name cleared to 0, building a movie names the thread that builds it.
    Movie another;
    EXPECT_NE(Movie::IsUIThread(), 0);
}

TEST_F(FrameCycle, JobsPostedToTheMoviesDispatcherRunInTheNextFrame) {
    int runs = 0;
    movie.GetDispatcher()->Post([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(Turn());
    EXPECT_EQ(runs, 1);
}

class ListeningNode : public Group {
public:
    explicit ListeningNode(bool consume) : m_bConsume(consume) {}
    bool ProcessMouseButton(MouseButtonEvent::Value, MouseButton::Value, const Point&) override {
        ++buttons;
        return m_bConsume;
    }
    void ProcessMouseMove(MouseButton::Value, const Point&) override { ++moves; }
    int buttons = 0;
    int moves = 0;

private:
    bool m_bConsume;
};

TEST_F(FrameCycle, AConsumedButtonIsNotOfferedFurtherButMovesReachEveryone) {
    ListeningNode first(true), second(false);
    movie.AddMouseListener(&first);
    movie.AddMouseListener(&second);
    static int downs = 0;
    downs = 0;
    movie.GetMouse()->onDown.Connect(+[](MouseButton::Value button, Point) { downs += button; });
    EXPECT_TRUE(movie.ProcessMouseEvent(MouseEvent::ButtonDown, 5, 6));
    EXPECT_FALSE(movie.ProcessMouseEvent(MouseEvent::Move, 7, 8));
    // An event value the movie does not handle returns false and leaves the pointer at 7, 8 rather
    // than 1, 1.
    EXPECT_FALSE(movie.ProcessMouseEvent(static_cast<MouseEvent::Value>(515), 1, 1));
    EXPECT_EQ(first.buttons, 1);
    EXPECT_EQ(second.buttons, 0);
    EXPECT_EQ(first.moves, 1);
    EXPECT_EQ(second.moves, 1);
    // The handler adds up button values, so a sum equal to Left means one left press; it fired
    // although a listener consumed the button.
    EXPECT_EQ(downs, MouseButton::Left);
    EXPECT_EQ(movie.GetMouseX(), 7);
    EXPECT_EQ(movie.GetMouseY(), 8);
}

TEST_F(FrameCycle, ASwipeEndsThePressBeforeTheSwipeListeners) {
    static int ups = 0;
    ups = 0;
    movie.GetMouse()->onUp.Connect(+[](MouseButton::Value, Point) { ++ups; });
    EXPECT_FALSE(movie.ProcessSwipeCompleteEvent(kKeySwipeLeft, 3, 4));
    // Up fires although no press came first.
    EXPECT_EQ(ups, 1);
    EXPECT_EQ(movie.GetMouseX(), 3);
}

}  // namespace
