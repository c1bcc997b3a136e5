/*
 * Exercises timer under a frozen clock, so firings can be expected at exact milliseconds. Elapse
 * moves the clock and pumps the thread's messages; a due timer posts a tick job to the main
 * dispatcher, and handlers run when RunAll drains it or, after Bridge, when the test window gets
 * the dispatcher's message. A timer runs from its construction, so its first period counts from
 * there. Tests that connect Count compare m_firings, which accumulates over the whole test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "corvane/DispatcherWindow.h"
#include "corvane/timer.h"
#include "platform/clock.h"
#include "platform/lua_runtime.h"

namespace {

using corvane::LuaObjectRef;
using corvane::timer;

// An interval of 65536 is one second, and results round to the nearest millisecond: 6554 gives
// 100.006 and becomes 100, while 1 gives 0.015 and becomes 0. INT32_MAX gives 32767999.98, which
// truncation would turn into 32767999, and its product with 1000 does not fit in 32 bits. A
// negative interval yields 0, not a huge unsigned value.
TEST(TimerInterval, BecomesWholeMilliseconds) {
    const struct {
        int interval;
        UINT milliseconds;
    } cases[] = {
        {65536, 1000}, {32768, 500},        {1, 0},      {0, 0},
        {6554, 100},   {65536 * 60, 60000}, {-65536, 0}, {INT32_MAX, 32768000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timer::IntervalToMilliseconds(c.interval), c.milliseconds) << c.interval;
}

LRESULT DispatcherWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        // Bridge passes the dispatcher's address as the creation parameter; the window's user data
        // keeps it for later messages.
        const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    // Messages that arrive before WM_CREATE find a null pointer here and go to DefWindowProc.
    auto* dispatcher = reinterpret_cast<CThreadDispatcher*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
    if (dispatcher && corvane::HandleDispatcherMessage(*dispatcher, message)) return 0;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// The UI thread's set-up under a frozen clock: a main dispatcher, drained
// either by hand or, once Bridge is called, through a window's messages.
class Timers : public ::testing::Test {
protected:
    void SetUp() override { CThreadDispatcher::RegisterMain(&m_dispatcher); }

    // The connection goes first, so that no later post is announced to a destroyed window. The
    // last Pump empties the thread's queue, which the next test would otherwise inherit.
    void TearDown() override {
        m_connection.disconnect();
        if (m_hwnd) DestroyWindow(m_hwnd);
        CThreadDispatcher::UnregisterMain();
        Pump();
    }

    void Bridge() {
        // A class name can be registered only once per process, so the static keeps the atom for
        // later fixtures; the window is made anew on each call.
        static const ATOM registered = [] {
            WNDCLASS cls{};
            cls.lpfnWndProc = DispatcherWindowProc;
            cls.lpszClassName = u"TimerTestWindow";
            return RegisterClass(&cls);
        }();
        ASSERT_NE(registered, 0);
        m_hwnd =
            CreateWindow(u"TimerTestWindow", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, &m_dispatcher);
        ASSERT_NE(m_hwnd, nullptr);
        m_connection = corvane::ConnectDispatcherToWindow(m_dispatcher, m_hwnd);
    }

    // Runs the thread's message loop until its queue is empty: due timers
    // call their procedures, which post tick jobs.
    static void Pump() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    }

    // Moves the clock and lets the system tick.
    void Elapse(DWORD milliseconds) {
        m_clock.Advance(milliseconds);
        Pump();
    }

public:
    // Public because the tests are classes derived from the fixture, and C++ does not let them
    // form &Timers::Count for a protected member.
    void Count(timer*, LuaObjectRef) { ++m_firings; }

protected:
    platform::TestClock m_clock;
    CThreadDispatcher m_dispatcher;
    HWND m_hwnd = nullptr;
    boost::signals2::connection m_connection;
    int m_firings = 0;
};

TEST_F(Timers, TicksBeforeTheQueueIsDrainedCollapseIntoOneFiring) {
    timer t(65536);
    ASSERT_TRUE(t.IsRunning());
    t.Connect(this, &Timers::Count);
    Elapse(999);
    EXPECT_EQ(m_dispatcher.jobs.size(), 0u);
    // The ticks at 1000 ms and 2000 ms both precede RunAll and give one firing; the tick at 3000
    // ms follows it and gives the second.
    Elapse(1);
    Elapse(1000);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 1);
    Elapse(1000);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 2);
}

TEST_F(Timers, AWaitingTickOfAStoppedTimerFiresNothing) {
    timer t(32768);
    t.Connect(this, &Timers::Count);
    Elapse(500);
    t.Stop();
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 0);

    // Nor after a restart: the waiting tick belongs to the earlier run.
    Elapse(500);
    t.Start();
    t.Stop();
    t.Start();
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 0);
    // The last Start came at 1000 ms, so the new run's first period ends at 1500 ms.
    Elapse(500);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 1);

    auto doomed = std::make_unique<timer>(32768);
    doomed->Connect(this, &Timers::Count);
    Elapse(500);
    doomed.reset();
    m_dispatcher.RunAll();
    // The second firing is that of t, which is still running and was due in the same 500 ms; one
    // from the destroyed timer would make it 3.
    EXPECT_EQ(m_firings, 2);
}

TEST_F(Timers, AStoppedTimerNeverFires) {
    timer t(65536);
    t.Connect(this, &Timers::Count);
    t.Stop();
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    for (int i = 0; i < 5; ++i) Elapse(1000);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 0);
}

TEST_F(Timers, SetIntervalRestartsOnlyARunningTimer) {
    timer t(65536);
    t.Connect(this, &Timers::Count);
    Elapse(600);
    t.Start();  // running already: the period keeps its phase
    Elapse(400);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 1);

    Elapse(600);
    // At 1600 ms the running timer starts over with 500 ms and is next due at 2100 ms. The check
    // at 2000 ms shows that the old period no longer counts.
    t.SetInterval(32768);
    EXPECT_EQ(t.GetInterval(), 32768);
    Elapse(400);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 1);
    Elapse(100);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 2);

    t.Stop();
    // A stopped timer only takes the new value: 3000 ms pass without a firing, and the later Start
    // counts a full 2000 ms from its own call.
    t.SetInterval(65536 * 2);
    EXPECT_FALSE(t.IsRunning());
    Elapse(3000);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 2);
    t.Start();
    Elapse(1999);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 2);
    Elapse(1);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 3);
}

TEST_F(Timers, ScriptsReceiveTheTimerAndItsContextOnTheUiThread) {
    Bridge();
    lua_State* L = platform::NewScriptState();
    ASSERT_EQ(
        luaL_dostring(L,
                      "calls = 0 "
                      "function elapsed(self, sender, context) "
                      "  calls = calls + 1 seen = { self = self, sender = sender, context = context } end "
                      "owner = {} ctx = { name = 'context' }"),
        0);
    auto ref = [L](const char* name) {
        lua_getglobal(L, name);
        LuaObjectRef r(corvane::LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        return r;
    };
    static char typeRecord;
    // Only a non-null address matters here, since PushForTests ignores the type.
    timer::s_pvSwigType = &typeRecord;  // as the binding module fills it
    {
        // The enclosing block destroys the timer before lua_close, while the state its references
        // belong to still exists.
        timer t(65536, ref("ctx"));
        t.connect(ref("elapsed"), ref("owner"));
        Elapse(1000);  // the tick job runs from the window's messages
        ASSERT_EQ(luaL_dostring(L, "return calls, seen.self == owner, seen.sender, seen.context.name"), 0);
        EXPECT_EQ(lua_tointeger(L, 1), 1);
        EXPECT_TRUE(lua_toboolean(L, 2));
        EXPECT_EQ(lua_touserdata(L, 3), &t);
        EXPECT_STREQ(lua_tostring(L, 4), "context");
        // Clearing the stack lets the next script's results start at index 1 again.
        lua_settop(L, 0);

        t.SetContext(LuaObjectRef());
        Elapse(1000);
        ASSERT_EQ(luaL_dostring(L, "return calls, seen.context"), 0);
        EXPECT_EQ(lua_tointeger(L, 1), 2);
        EXPECT_TRUE(lua_isnil(L, 2));
        EXPECT_FALSE(t.GetContext().IsValid());
        lua_settop(L, 0);

        // Before the bindings know the class, the sender arrives as nil.
        timer::s_pvSwigType = nullptr;
        // PushForTests pushes a non-null object whatever its type, so this nil has to be decided
        // before that function would push the timer.
        Elapse(1000);
        ASSERT_EQ(luaL_dostring(L, "return calls, seen.sender"), 0);
        EXPECT_EQ(lua_tointeger(L, 1), 3);
        EXPECT_TRUE(lua_isnil(L, 2));
    }
    lua_close(L);
}

// Stops or destroys its timer from inside the firing.
struct SelfStopping {
    std::unique_ptr<timer> owned;
    int firings = 0;
    void Stop(timer* t, LuaObjectRef) {
        ++firings;
        t->Stop();
    }
    void Destroy(timer*, LuaObjectRef) {
        ++firings;
        owned.reset();
    }
};

TEST_F(Timers, HandlersMayStopOrDestroyTheirTimer) {
    SelfStopping handler;
    timer stopped(65536);
    stopped.Connect(&handler, &SelfStopping::Stop);
    handler.owned = std::make_unique<timer>(65536);
    handler.owned->Connect(&handler, &SelfStopping::Destroy);
    // Count is connected after Destroy, so m_firings staying 0 shows that destroying the timer
    // ends the round before the next handler.
    handler.owned->Connect(this, &Timers::Count);
    Elapse(1000);
    m_dispatcher.RunAll();
    EXPECT_EQ(handler.firings, 2);
    EXPECT_EQ(m_firings, 0);
    EXPECT_FALSE(stopped.IsRunning());
    EXPECT_EQ(handler.owned, nullptr);
    Elapse(1000);
    m_dispatcher.RunAll();
    EXPECT_EQ(handler.firings, 2);
}

TEST_F(Timers, TicksWithoutAMainDispatcherAreDropped) {
    CThreadDispatcher::UnregisterMain();
    timer t(65536);
    t.Connect(this, &Timers::Count);
    // The tick is lost, but the timer keeps running: its next period, with the dispatcher
    // registered again, fires normally.
    Elapse(1000);
    CThreadDispatcher::RegisterMain(&m_dispatcher);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 0);
    Elapse(1000);
    m_dispatcher.RunAll();
    EXPECT_EQ(m_firings, 1);
}

}  // namespace
