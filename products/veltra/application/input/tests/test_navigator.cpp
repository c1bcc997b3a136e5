/*
 * Drives a Navigator through its message entry points and checks the driver mode it sets, the
 * events it fires and the lines it logs. The fixture opens the driver on a real window, so the
 * navigator's own mode can be compared with the one the driver reports. Messages are hand-packed
 * wParam and lParam values, except in the test that takes the driver's own from the window queue.
 * Native handlers capture nothing and reach the results through static storage. The script fixture
 * adds a Lua state and a small push function, to show what script handlers receive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/lua_runtime.h"
#include "platform/navdriver.h"
#include "support/RecordingLog.h"
#include "veltra/Navigator.h"

namespace {

using namespace Veltra::Services::Navigator;

class NavigatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver is reached through free functions, not through the fixture, so it is reset
        // before and after a test to keep one test's mode out of the next.
        platform::NavDriverReset();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = u"NavigatorTest";
        RegisterClass(&wc);
        m_window = CreateWindow(u"NavigatorTest", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_navigator.SetHWND(m_window);
        ASSERT_TRUE(m_navigator.OpenDriver());
    }
    void TearDown() override {
        platform::NavDriverReset();
        // The window goes first, because a class cannot be unregistered while a window of it still
        // exists.
        DestroyWindow(m_window);
        UnregisterClass(u"NavigatorTest", nullptr);
    }

    // Records which slide events fired, in order.
    void WatchSlides() {
        // The unary plus below turns each lambda into a plain function pointer, which rules out
        // captures. The static pointer stands in for `this` and must be set again in each test,
        // since m_fired belongs to a fixture object made anew.
        s_fired = &m_fired;
        m_navigator.OnSwipeUp.Connect(+[](bool*) { s_fired->push_back("up"); });
        m_navigator.OnSwipeDown.Connect(+[](bool*) { s_fired->push_back("down"); });
        m_navigator.OnSwipeLeft.Connect(+[](bool*) { s_fired->push_back("left"); });
        m_navigator.OnSwipeRight.Connect(+[](bool*) { s_fired->push_back("right"); });
    }

    // The direction starts at bit 8 of wParam, so direction 6 becomes 0x0600.
    static WPARAM Slide(int direction) { return static_cast<WPARAM>(direction) << 8; }

    // Must stay above m_navigator, whose initializer calls Log(): members are built in declaration
    // order and destroyed in reverse.
    input_test::RecordingLog m_log{u"navigator"};
    Navigator m_navigator{m_log.Log()};
    HWND m_window = nullptr;
    std::vector<std::string> m_fired;
    static inline std::vector<std::string>* s_fired = nullptr;
};

TEST_F(NavigatorTest, SetModeHandsTheDriverItsValueOrRefuses) {
    EXPECT_EQ(platform::NavDriverMode(), Navigator::kDriverOn) << "start-up turns the driver on";
    EXPECT_EQ(m_navigator.GetMode(), 0u) << "the start-up value is not stored";

    // Flags 1 and 2 add 0x40 and 0x80 to a common 0x20, so 3 gives 0xE0. Flag 4 adds 0x04, while 8
    // yields the bare 0x20. 0x101 gives the same 0x60 as 1, so the 0x100 bit leaves no trace.
    const struct {
        uint32_t flags;
        uint32_t driver;
    } accepted[] = {{1, 0x60}, {2, 0xA0}, {3, 0xE0}, {4, 0x24}, {8, 0x20}, {0x101, 0x60}};
    for (const auto& row : accepted) {
        m_navigator.SetMode(row.flags);
        EXPECT_EQ(m_navigator.GetMode(), row.driver) << row.flags;
        EXPECT_EQ(NTQNavGetMode(m_window), row.driver) << row.flags;
    }

    // Puts a known mode in place, so that each refusal can be seen to leave 0xE0 both in the
    // navigator and in the driver.
    m_navigator.SetMode(3);
    m_log.lines.clear();
    // 5, 6 and 7 combine the wheel bit 4 with slide bits 1, 2 or both; 0 asks for nothing and has
    // a message of its own.
    const struct {
        uint32_t flags;
        const char* message;
    } refused[] = {{0, "3 Cannot disable Navigator this way for now."},
                   {5, "3 Cannot enable slide and wheel at the same time."},
                   {6, "3 Cannot enable slide and wheel at the same time."},
                   {7, "3 Cannot enable slide and wheel at the same time."}};
    for (const auto& row : refused) {
        m_navigator.SetMode(row.flags);
        ASSERT_FALSE(m_log.lines.empty());
        EXPECT_EQ(m_log.lines.back(), row.message);
        EXPECT_EQ(m_navigator.GetMode(), 0xE0u) << row.flags;
        EXPECT_EQ(NTQNavGetMode(m_window), 0xE0u) << row.flags;
    }
}

TEST_F(NavigatorTest, SetModeBeforeTheWindowIsKnownIsRefused) {
    // This navigator never gets a window. The driver still reads kDriverOn from the fixture's
    // navigator, which shows that the refused call did not reach it.
    Navigator early(m_log.Log());
    early.SetMode(1);
    EXPECT_EQ(m_log.lines.back(), "3 Calling SetMode before hWnd is initialized with SetHWND()");
    EXPECT_EQ(early.GetMode(), 0u);
    EXPECT_EQ(platform::NavDriverMode(), Navigator::kDriverOn);
}

TEST_F(NavigatorTest, OneSlideAtATimeUntilItsEnd) {
    WatchSlides();
    const struct {
        int direction;
        const char* fired;
    } rows[] = {{0, "right"}, {2, "down"}, {4, "left"}, {6, "up"}};
    for (const auto& row : rows) {
        m_fired.clear();
        m_navigator.OnWMSlide(Slide(row.direction), 0);
        m_navigator.OnWMSlide(Slide(row.direction), 0);
        ASSERT_EQ(m_fired, std::vector<std::string>{row.fired}) << "two slides without an end fire one event";
        // Without this end the slide would stay open and the next row's direction would fire
        // nothing.
        m_navigator.OnWMSlideEnd();
        EXPECT_FALSE(m_navigator.IsSlideInProgress());
    }

    // An unknown direction fires nothing and still holds off further slides.
    m_fired.clear();
    m_navigator.OnWMSlide(Slide(3), 0);
    EXPECT_EQ(m_log.lines.back(), "2 Slide with unknown direction: 3");
    m_navigator.OnWMSlide(Slide(6), 0);
    EXPECT_TRUE(m_fired.empty());
    m_navigator.OnWMSlideEnd();
    m_navigator.OnWMSlide(Slide(6), 0);
    EXPECT_EQ(m_fired, std::vector<std::string>{"up"});
}

TEST_F(NavigatorTest, TheWheelMessagesDecodeIntoTheirReport) {
    std::vector<std::pair<bool, WheelEvent>> seen;
    static std::vector<std::pair<bool, WheelEvent>>* s_seen;
    s_seen = &seen;
    m_navigator.OnWheel.Connect(+[](WheelEvent e) { s_seen->push_back({false, e}); });
    m_navigator.OnWheelEnd.Connect(+[](WheelEvent e) { s_seen->push_back({true, e}); });

    // The low byte of wParam is the speed, 5, and the byte above it the direction, 8 for
    // clockwise. In lParam the low byte is the start, 4, the next byte the current position, 3,
    // and the high word the total, 18.
    m_navigator.OnWMWheel(0x0805, (18 << 16) | (3 << 8) | 4);
    // Direction byte 9 is counter-clockwise. The start 0xFF and total 0xFFFF must come out as 255
    // and 65535, not as negative numbers.
    m_navigator.OnWMWheelEnd(0x0905, static_cast<LPARAM>(0xFFFF02FFu));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].first);
    EXPECT_EQ(seen[0].second.direction, WheelDirection_Clockwise);
    EXPECT_EQ(seen[0].second.speed, 5);
    EXPECT_EQ(seen[0].second.startPosition, 4);
    EXPECT_EQ(seen[0].second.currentPosition, 3);
    EXPECT_EQ(seen[0].second.totalMovement, 18);
    EXPECT_TRUE(seen[1].first);
    EXPECT_EQ(seen[1].second.direction, WheelDirection_CounterClockwise);
    EXPECT_EQ(seen[1].second.startPosition, 0xFF);
    EXPECT_EQ(seen[1].second.currentPosition, 2);
    EXPECT_EQ(seen[1].second.totalMovement, 0xFFFF);
}

TEST_F(NavigatorTest, AButtonIsHandledWhenAHandlerClaimsIt) {
    static std::vector<std::string> s_calls;
    s_calls.clear();
    m_navigator.OnButtonDown.Connect(+[](unsigned int code, bool* handled) {
        s_calls.push_back("down " + std::to_string(code));
        *handled = code == 0x5B;
    });
    m_navigator.OnButtonUp.Connect(
        +[](unsigned int code, bool*) { s_calls.push_back("up " + std::to_string(code)); });

    // Action 1 fires OnButtonDown and returns the flag as the handler left it: true for 0x5B (91),
    // false for 0x5C (92). Action 2 fires OnButtonUp, whose handler leaves the flag alone. Action
    // 3 fires neither, hence three recorded calls.
    EXPECT_TRUE(m_navigator.OnWMButton(1, 0x5B));
    EXPECT_FALSE(m_navigator.OnWMButton(1, 0x5C));
    EXPECT_FALSE(m_navigator.OnWMButton(2, 0x5B));
    EXPECT_FALSE(m_navigator.OnWMButton(3, 0x5B));
    EXPECT_EQ(s_calls, (std::vector<std::string>{"down 91", "down 92", "up 91"}));
    EXPECT_EQ(m_log.lines.back(), "0 OnWMButton 91");
}

// What the hardware reports reaches the Navigator through the window.
TEST_F(NavigatorTest, TheDriverReportsWhatTheModeTurnedOn) {
    WatchSlides();
    m_navigator.SetMode(NavigatorMode_VerticalSwipe);
    EXPECT_TRUE(platform::NavHardwareSlide(NTQNAV_SLIDE_UP));
    EXPECT_FALSE(platform::NavHardwareSlide(NTQNAV_SLIDE_LEFT));
    MSG msg;
    // The window's procedure is DefWindowProc, which knows nothing of the navigator, so the test
    // itself hands the slide messages over.
    while (PeekMessage(&msg, m_window, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_NTQNAV_SLIDE) m_navigator.OnWMSlide(msg.wParam, msg.lParam);
    }
    EXPECT_EQ(m_fired, std::vector<std::string>{"up"});
}

// Script handlers: the handled flag as it stands when they run, and a copy of
// the wheel report of their own.
class NavigatorScriptTest : public NavigatorTest {
protected:
    void SetUp() override {
        NavigatorTest::SetUp();
        L = platform::NewScriptState();
        ASSERT_NE(L, nullptr);
        m_record.L = L;
        lua_setawesomedata(L, &m_record);
        // This hook and the type pointer below are shared by the whole process, so TearDown sets
        // both back to null.
        corvane::SetSwigPushFunction(&PushWheelAsTable);
        WheelEvent::s_pvSwigType = &s_wheelType;
        ASSERT_EQ(luaL_dostring(L, "seen = {}"), 0);
    }
    void TearDown() override {
        corvane::SetSwigPushFunction(nullptr);
        WheelEvent::s_pvSwigType = nullptr;
        // The navigator is destroyed later, with the fixture, so its script handlers outlive the
        // state they refer to.
        lua_close(L);
        NavigatorTest::TearDown();
    }

    corvane::LuaObjectRef Function(const char* source) {
        EXPECT_EQ(luaL_dostring(L, source), 0) << lua_tostring(L, -1);
        corvane::LuaObjectRef ref(corvane::LuaObjectTable::GetAnchor(L, -1));
        lua_pop(L, 1);
        return ref;
    }
    std::string Seen() {
        luaL_dostring(L, "return table.concat(seen, ' ')");
        // Copied before the pop, as Lua guarantees the pointer only while the value is on the
        // stack.
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    // Stands in for a binding layer: the script gets the fields, and an owned
    // object becomes the layer's to delete.
    static void* PushWheelAsTable(lua_State* L, void* object, void* type, int own) {
        if (type != &s_wheelType || !object) {
            lua_pushnil(L);
            return nullptr;
        }
        const auto* wheel = static_cast<WheelEvent*>(object);
        lua_newtable(L);
        lua_pushinteger(L, wheel->speed);
        lua_setfield(L, -2, "speed");
        lua_pushinteger(L, wheel->totalMovement);
        lua_setfield(L, -2, "totalMovement");
        if (own) delete wheel;
        return object;
    }
    // Only the address matters: it is the token PushWheelAsTable compares to recognise a wheel
    // report.
    static inline int s_wheelType = 0;

    lua_State* L = nullptr;
    corvane::LuaStateData m_record;
};

TEST_F(NavigatorScriptTest, ScriptsSeeTheFlagAsEarlierHandlersLeftIt) {
    // Script and native handlers share one connection order: the first script notes false, the
    // native one sets the flag, the last notes true. The tostring is needed because table.concat
    // rejects booleans.
    m_navigator.OnSwipeUp.connect(Function("return function(h) seen[#seen + 1] = tostring(h) end"));
    m_navigator.OnSwipeUp.Connect(+[](bool* handled) { *handled = true; });
    m_navigator.OnSwipeUp.connect(Function("return function(h) seen[#seen + 1] = tostring(h) end"));
    m_navigator.OnWMSlide(Slide(6), 0);
    EXPECT_EQ(Seen(), "false true");
}

TEST_F(NavigatorScriptTest, AScriptGetsAWheelReportItMayKeep) {
    m_navigator.OnWheel.connect(
        Function("return function(e) kept = e seen[#seen + 1] = e.speed .. '/' .. e.totalMovement end"));
    m_navigator.OnWMWheel(0x0805, static_cast<LPARAM>(0xFFFF0304u));
    EXPECT_EQ(Seen(), "5/65535");

    // Indexing nil raises an error before anything is appended; otherwise this report would add
    // "7/0".
    WheelEvent::s_pvSwigType = nullptr;
    m_navigator.OnWMWheel(0x0807, 0);
    EXPECT_EQ(Seen(), "5/65535") << "without a script class the handler gets nil and fails";
}

}  // namespace
