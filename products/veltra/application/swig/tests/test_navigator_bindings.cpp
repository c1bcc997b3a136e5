/*
 * Checks how Lua scripts see wheel and swipe input. Native objects are lent to the script state as
 * globals; the tests then fire their events directly or feed mouse messages, and compare what
 * script handlers recorded with what the native getters return. Settings go the other way, from a
 * script down to the driver. The window has to exist before the driver opens, and the native
 * objects stay owned by the fixture throughout.
 */
#include <gtest/gtest.h>

#include "corvane/Log.h"
#include "platform/navdriver.h"
#include "platform/window.h"
#include "support/CoreScriptTest.h"
#include "veltra/Navigator.h"
#include "veltra/Palmora.h"

// The base fixture leaves this constant to be defined once in each test program; here the engine's
// module opens first.
const bool test::CoreScriptTest::kEngineFirst = true;

namespace test {
namespace {

using Veltra::Services::Navigator::Navigator;
using Veltra::Services::Navigator::WheelEvent;
using Veltra::Services::Palmora::Palmora;

// A Navigator with its driver open for a window, and a swipe detector, lent
// to the scripts as "nav" and "palmora" the way the Application lends them.
class InputBindings : public CoreScriptTest {
protected:
    void SetUp() override {
        CoreScriptTest::SetUp();
        // Driver state is shared by the whole process, so it is reset both before and after a
        // test.
        platform::NavDriverReset();
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = u"InputBindings";
        RegisterClass(&wc);
        m_window = CreateWindow(u"InputBindings", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
        // The navigator gets its window before the driver is opened for it.
        m_navigator.SetHWND(m_window);
        ASSERT_TRUE(m_navigator.OpenDriver());
        SetGlobalObject(L, "nav", &m_navigator);
        SetGlobalObject(L, "palmora", &m_palmora);
    }
    void TearDown() override {
        CoreScriptTest::TearDown();
        platform::NavDriverReset();
        // Windows refuses to unregister a class while a window of it exists, so the window goes
        // first.
        DestroyWindow(m_window);
        UnregisterClass(u"InputBindings", nullptr);
    }

    // A finger drag from (x0, y0) to (x1, y1).
    bool Drag(int x0, int y0, int x1, int y1) {
        // The result is that of the button-up message, which completes the swipe; it is true when
        // a handler claimed it.
        m_palmora.ProcessMouseMessage(WM_LBUTTONDOWN, x0, y0);
        return m_palmora.ProcessMouseMessage(WM_LBUTTONUP, x1, y1);
    }

    // Declared ahead of the two objects that take their logs from it, so it is built before them
    // and destroyed after them.
    Veltra::Log::LogManager m_logs;
    Navigator m_navigator{m_logs.CreateScopedLog(u"navigator")};
    Palmora m_palmora{m_logs.CreateScopedLog(u"Palmora")};
    HWND m_window = nullptr;
};

TEST_F(InputBindings, ConstantsAndNoConstructors) {
    const struct {
        const char* name;
        const char* value;
    } constants[] = {
        {"NavigatorMode_VerticalSwipe", "1"},
        {"NavigatorMode_HorizontalSwipe", "2"},
        {"NavigatorMode_Wheel", "4"},
        {"WheelDirection_Clockwise", "0"},
        {"WheelDirection_CounterClockwise", "1"},
    };
    for (const auto& c : constants) EXPECT_EQ(Eval(c.name), c.value) << c.name;
    // Scripts get the constants as plain numbers but no class or enum tables, so they can't
    // construct these objects.
    for (const char* name : {"Navigator", "Palmora", "WheelEvent", "NavigatorMode", "WheelDirection"})
        EXPECT_EQ(Eval(std::string("type(") + name + ")"), "nil") << name;
}

TEST_F(InputBindings, SetModeReachesTheDriverAndRefusalsKeepTheMode) {
    Ok("nav:SetMode(NavigatorMode_VerticalSwipe + NavigatorMode_HorizontalSwipe)");
    // The script's 1 + 2 = 3 reads back as 0xE0 from the navigator and the driver alike, so the
    // flags are translated on the way.
    EXPECT_EQ(m_navigator.GetMode(), 0xE0u);
    EXPECT_EQ(platform::NavDriverMode(), 0xE0u);
    // Mode 0 is refused without a script error and the earlier mode stays.
    Ok("nav:SetMode(0)");
    EXPECT_EQ(m_navigator.GetMode(), 0xE0u);
    EXPECT_EQ(Run("nav.SetMode(nil, 1)"), "Invalid argument 1");
    EXPECT_EQ(Run("nav.SetMode(palmora, 1)"), "Invalid argument 1");
}

TEST_F(InputBindings, WheelHandlersGetACopyTheyMayKeep) {
    // The second handler is connected with a table, which it receives as its first argument, ahead
    // of the event.
    Ok("seen = {} "
       "nav.OnWheel:connect(function(e) kept = e seen[#seen + 1] = swig_type(e) end) "
       "nav.OnWheelEnd:connect(function(self, e) self.last = e.totalMovement end, seen)");
    // Counter-clockwise, speed 5, from 3 to 9, 30000 steps in all.
    WheelEvent event = WheelEvent::Decode(0x0205, (30000u << 16) | (9 << 8) | 3);
    m_navigator.OnWheel.Fire(event);
    m_navigator.OnWheelEnd.Fire(event);
    EXPECT_EQ(Eval("seen[1]"), "Veltra::Services::Navigator::WheelEvent *");
    EXPECT_EQ(Eval("seen.last"), "30000");
    // The total movement is a 16-bit field: scripts read its low 16 bits as
    // a signed number, and a value written back keeps them.
    event.totalMovement = 40000;
    m_navigator.OnWheelEnd.Fire(event);
    // 40000 doesn't fit a signed 16-bit number, so it reads as 40000 - 65536 = -25536. Writing
    // that back stores 40000 again.
    EXPECT_EQ(Eval("seen.last"), "-25536");
    WheelEvent lent;
    SetGlobalObject(L, "lent", &lent);
    Ok("lent.totalMovement = seen.last");
    EXPECT_EQ(lent.totalMovement, 40000);
    // The copy outlives the call and its fields read and write.
    EXPECT_EQ(Eval("kept.direction == WheelDirection_CounterClockwise"), "true");
    EXPECT_EQ(Eval("kept.speed .. ' ' .. kept.startPosition .. ' ' .. kept.currentPosition"), "5 3 9");
    // Just the low 16 bits are kept, so 65536 + 12 reads back as 12.
    Ok("kept.speed = 7 kept.totalMovement = 65536 + 12");
    EXPECT_EQ(Eval("kept.speed .. ' ' .. kept.totalMovement"), "7 12");
    // The setter taken off the class does nothing for a nil report.
    Ok("getmetatable(kept)['.set'].speed(nil, 1)");
}

TEST_F(InputBindings, EventAttributesAreTheEnginesEventsAndReadOnly) {
    Ok("a, b = nav.OnSwipeUp, nav.OnSwipeUp");
    // Two reads of the attribute give handles that compare equal, as both stand for the same
    // event.
    EXPECT_EQ(Eval("swig_equals(a, b) and a == b"), "true");
    EXPECT_EQ(Eval("getmetatable(a)['.type']"), "ILuaEvent");
    EXPECT_NE(Run("nav.OnWheel = 1").find("Attempt to set immutable variable: OnWheel"), std::string::npos);
    EXPECT_NE(Run("palmora.OnUp = 1").find("Attempt to set immutable variable: OnUp"), std::string::npos);
}

TEST_F(InputBindings, SwipeHandlersSeeTheHandledFlag) {
    Ok("got = {} "
       "nav.OnSwipeLeft:connect(function(h) got[#got + 1] = tostring(h) end) "
       "palmora.OnLeft:connect(function(h) got[#got + 1] = tostring(h) end)");
    bool handled = false;
    m_navigator.OnSwipeLeft.Fire(&handled);
    // A native handler connected after the script's claims the swipe; the
    // script sees false. A native one first: the script sees true.
    m_palmora.OnLeft.Connect(+[](bool* flag) { *flag = true; });
    // A drag from x 10 to x 200 raises OnLeft. The script's handler was connected first and
    // records false before the native one sets the flag.
    EXPECT_TRUE(Drag(10, 100, 200, 100));
    Palmora first{m_logs.CreateScopedLog(u"Palmora")};
    first.OnLeft.Connect(+[](bool* flag) { *flag = true; });
    SetGlobalObject(L, "first", &first);
    Ok("first.OnLeft:connect(function(h) got[#got + 1] = tostring(h) end)");
    first.ProcessMouseMessage(WM_LBUTTONDOWN, 10, 100);
    first.ProcessMouseMessage(WM_LBUTTONUP, 200, 100);
    EXPECT_EQ(Eval("table.concat(got, ' ')"), "false false true");
}

TEST_F(InputBindings, PalmoraFlagsAndDisableAll) {
    Ok("palmora.VerticalEnabled = false");
    EXPECT_FALSE(m_palmora.GetVerticalEnabled());
    // The setters go by Lua truth: 1 counts as true and nil as false.
    Ok("palmora:SetVerticalEnabled(1)");
    EXPECT_EQ(Eval("palmora.VerticalEnabled"), "true");
    Ok("palmora:SetHorizontalEnabled(nil)");
    EXPECT_EQ(Eval("palmora:GetHorizontalEnabled()"), "false");

    // Horizontal swipes are switched on again just before DisableAll, so that it has something to
    // turn off.
    Ok("fired = 0 "
       "for _, e in ipairs({palmora.OnUp, palmora.OnDown, palmora.OnLeft, palmora.OnRight}) do "
       "  e:connect(function() fired = fired + 1 end) end "
       "palmora:SetHorizontalEnabled(true) palmora:DisableAll()");
    EXPECT_EQ(Eval("tostring(palmora.VerticalEnabled) .. tostring(palmora.HorizontalEnabled)"), "falsefalse");
    Drag(10, 100, 200, 100);
    Drag(100, 10, 100, 200);
    EXPECT_EQ(Eval("fired"), "0");
    Ok("palmora.HorizontalEnabled = true");
    Drag(10, 100, 200, 100);
    // One flag brings back one direction pair, and the single horizontal drag fires one of the
    // four connected events.
    EXPECT_EQ(Eval("fired"), "1");
}

}  // namespace
}  // namespace test
