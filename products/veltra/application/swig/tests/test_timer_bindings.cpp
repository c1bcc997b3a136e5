#include <gtest/gtest.h>

#include "corvane/ThreadDispatcher.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "support/CoreScriptTest.h"

const bool test::CoreScriptTest::kEngineFirst = true;

namespace test {
namespace {

// Script timers under a frozen clock: the thread's timer messages post tick
// jobs to the main dispatcher, which the test runs.
class TimerBindings : public CoreScriptTest {
protected:
    void SetUp() override {
        CThreadDispatcher::RegisterMain(&m_dispatcher);
        CoreScriptTest::SetUp();
    }
    void TearDown() override {
        CoreScriptTest::TearDown();
        CThreadDispatcher::UnregisterMain();
    }

    void Elapse(DWORD milliseconds) {
        m_clock.Advance(milliseconds);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        m_dispatcher.RunAll();
    }

    platform::TestClock m_clock;
    CThreadDispatcher m_dispatcher;
};

TEST_F(TimerBindings, HandlersGetTheTimerAndItsContext) {
    Ok("ticks = 0 "
       "t = timer(1, 'ctx') "
       "t.OnElapsed:connect(function(sender, context) "
       "  ticks = ticks + 1 same = sender == t kept = sender got = context end)");
    Elapse(999);
    EXPECT_EQ(Eval("ticks"), "0");
    Elapse(1);
    EXPECT_EQ(Eval("ticks"), "1");
    EXPECT_EQ(Eval("same"), "true");
    EXPECT_EQ(Eval("got"), "ctx");
    EXPECT_EQ(Eval("t.context"), "ctx");
    Ok("t.context = nil");
    Elapse(1000);
    EXPECT_EQ(Eval("got"), "nil");
    EXPECT_EQ(Eval("t:GetContext()"), "nil");

    // A timer without a context hands nil; the interval reads back unshifted.
    Ok("u = timer(0.25) u:SetContext({ name = 'table' })");
    EXPECT_EQ(Eval("u.interval"), "0.25");
    EXPECT_EQ(Eval("u:GetContext().name"), "table");
}

TEST_F(TimerBindings, ANewIntervalRestartsWithTheNewPeriod) {
    Ok("ticks = 0 t = timer(1) t.OnElapsed:connect(function() ticks = ticks + 1 end)");
    Elapse(600);
    Ok("t.interval = 0.5");
    EXPECT_EQ(Eval("t:GetInterval()"), "0.5");
    Elapse(400);  // a full second since the start: the old period no longer counts
    EXPECT_EQ(Eval("ticks"), "0");
    Elapse(100);
    EXPECT_EQ(Eval("ticks"), "1");
    Elapse(500);
    EXPECT_EQ(Eval("ticks"), "2");

    Ok("t:Stop() t:SetInterval(2)");
    Elapse(3000);
    EXPECT_EQ(Eval("ticks"), "2");
    Ok("t:Start()");
    Elapse(2000);
    EXPECT_EQ(Eval("ticks"), "3");
}

TEST_F(TimerBindings, ConstructorCountsAndNil) {
    for (const char* call : {"timer()", "timer(1, 2, 3)"})
        EXPECT_EQ(Run(call), "No matching function for overloaded 'new_timer'");
    EXPECT_EQ(Run("timer(1).Stop(nil)"), "Invalid argument 1");
    EXPECT_EQ(Run("timer(1).SetInterval(Time(), 1)"), "Invalid argument 1");
}

TEST_F(TimerBindings, AKeptHandleKeepsItsTimerUntilTheLastHandleGoes) {
    Ok("t = timer(1) t.OnElapsed:connect(function(sender) kept = sender end)");
    Elapse(1000);
    Ok("t = nil");
    Collect();
    // The handle a handler kept still reaches the timer, which still runs.
    Ok("kept.OnElapsed:connect(function() late = true end)");
    Elapse(1000);
    EXPECT_EQ(Eval("late"), "true");
    Ok("kept:Stop() kept = nil");
    Collect();
}

}  // namespace
}  // namespace test
