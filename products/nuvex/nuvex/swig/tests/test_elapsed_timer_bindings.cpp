// The script stopwatch ElapsedTimer on the frozen test clock.
#include <gtest/gtest.h>

#include <string>

#include "nuvex/swig/EngineModule.h"
#include "platform/clock.h"
#include "support/ScriptTest.h"

namespace test {
namespace {

class ElapsedTimerBindingTest : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        luaopen_nuvex(L);
    }

    // The reading to a millisecond, so that float steps do not matter.
    std::string Millis(const std::string& expression) {
        return Eval("math.floor(" + expression + " * 1000 + 0.5)");
    }

    platform::TestClock m_clock;
};

TEST_F(ElapsedTimerBindingTest, RunsStopsAndResumesWhereItStood) {
    Ok("t = ElapsedTimer()");
    EXPECT_EQ(Eval("t:IsStopped()"), "true");
    EXPECT_EQ(Eval("swig_type(t)"), "nuvex::ElapsedTimer *");
    Ok("t:Start()");
    EXPECT_EQ(Eval("t:IsStopped()"), "false");
    m_clock.Advance(1500);
    EXPECT_EQ(Millis("t:GetTime()"), "1500");
    Ok("t:Stop()");
    m_clock.Advance(4000);
    EXPECT_EQ(Millis("t:GetTime()"), "1500");
    Ok("t:Start()");
    m_clock.Advance(250);
    EXPECT_EQ(Millis("t:GetTime()"), "1750");
}

TEST_F(ElapsedTimerBindingTest, ElapsedTimeCountsFromThePreviousReading) {
    Ok("t = ElapsedTimer(); t:Start()");
    m_clock.Advance(300);
    EXPECT_EQ(Millis("t:GetElapsedTime()"), "300");
    EXPECT_EQ(Millis("t:GetElapsedTime()"), "0");
    m_clock.Advance(20);
    EXPECT_EQ(Millis("t:GetElapsedTime()"), "20");
}

TEST_F(ElapsedTimerBindingTest, AdvanceStepsAStoppedTimerByATenth) {
    Ok("t = ElapsedTimer(); t:Start()");
    m_clock.Advance(1000);
    Ok("t:Stop(); t:Advance()");
    EXPECT_EQ(Millis("t:GetTime()"), "1100");
    Ok("t:Advance()");
    EXPECT_EQ(Millis("t:GetTime()"), "1200");
}

// From now whatever the timer did before: running, stopped (whose stop
// reading lies in the past) or new (whose stop reading is the counter's zero).
TEST_F(ElapsedTimerBindingTest, ResetRestartsFromNow) {
    m_clock.Advance(5000);
    for (const char* before :
         {"t = ElapsedTimer(); t:Start()", "t = ElapsedTimer(); t:Start(); t:Stop()", "t = ElapsedTimer()"}) {
        Ok(before);
        m_clock.Advance(700);
        Ok("t:Reset()");
        m_clock.Advance(40);
        EXPECT_EQ(Millis("t:GetTime()"), "40") << before;
        EXPECT_EQ(Millis("t:GetElapsedTime()"), "40") << before;
        EXPECT_EQ(Eval("t:IsStopped()"), "false") << before;
    }
    EXPECT_EQ(Run(R"(t.GetTime(URL("a")))"), "Invalid argument 1");
}

}  // namespace
}  // namespace test
