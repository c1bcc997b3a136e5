#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window.h"
#include "support/RecordingLog.h"
#include "veltra/Palmora.h"

namespace {

using namespace Veltra::Services::Palmora;

// A detector whose direction handlers note their name and claim the swipe
// when `claim` says so, and whose completions are noted as "code x y".
class PalmoraTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_test = this;
        m_palmora.OnUp.Connect(+[](bool* h) { s_test->Note("up", h); });
        m_palmora.OnDown.Connect(+[](bool* h) { s_test->Note("down", h); });
        m_palmora.OnLeft.Connect(+[](bool* h) { s_test->Note("left", h); });
        m_palmora.OnRight.Connect(+[](bool* h) { s_test->Note("right", h); });
        m_palmora.OnSwipeComplete.Connect(+[](int code, int x, int y) {
            s_test->m_completed.push_back(std::to_string(code) + " " + std::to_string(x) + " " +
                                          std::to_string(y));
        });
    }

    void Note(const char* name, bool* handled) {
        m_fired.push_back(name);
        if (claim) *handled = true;
    }

    // Down at (100, 100), up at (x, y): the detector's answer.
    bool Drag(int x, int y, bool* release = nullptr) {
        m_fired.clear();
        m_completed.clear();
        EXPECT_FALSE(m_palmora.ProcessMouseMessage(WM_LBUTTONDOWN, 100, 100));
        return m_palmora.ProcessMouseMessage(WM_LBUTTONUP, x, y, release);
    }

    input_test::RecordingLog m_log{u"Palmora"};
    Palmora m_palmora{m_log.Log()};
    bool claim = true;
    std::vector<std::string> m_fired;
    std::vector<std::string> m_completed;
    static inline PalmoraTest* s_test = nullptr;
};

TEST_F(PalmoraTest, TheDistancesThatMakeASwipe) {
    const struct {
        int x, y;
        const char* fired;      // "" for none
        const char* completed;  // "" for none
    } rows[] = {
        {201, 100, "left", "231 201 100"},  // 101 across to the right
        {200, 100, "", ""},                 // 100 is too short
        {-1, 100, "right", "230 -1 100"},   // 101 across to the left
        {100, 151, "down", "228 100 151"},  // 51 down completes with the up code
        {100, 150, "", ""},                 // 50 is too short
        {100, 49, "up", "229 100 49"},      // 51 up completes with the down code
        {220, 220, "left", "231 220 220"},  // a tie counts as horizontal
        {160, 160, "", ""},                 // too short across, and a tie is no vertical swipe
        {150, 200, "down", "228 150 200"},  // mostly down
    };
    for (const auto& row : rows) {
        const bool handled = Drag(row.x, row.y);
        const std::string fired = m_fired.empty() ? "" : m_fired.front();
        const std::string completed = m_completed.empty() ? "" : m_completed.front();
        EXPECT_EQ(handled, *row.fired != 0) << row.x << "," << row.y;
        EXPECT_EQ(fired, row.fired) << row.x << "," << row.y;
        EXPECT_EQ(completed, row.completed) << row.x << "," << row.y;
        EXPECT_LE(m_fired.size(), 1u);
    }
}

TEST_F(PalmoraTest, AnUnclaimedSwipeCompletesNothing) {
    claim = false;
    EXPECT_FALSE(Drag(100, 300));
    EXPECT_EQ(m_fired, std::vector<std::string>{"down"});
    EXPECT_TRUE(m_completed.empty());

    // A horizontal swipe nobody claims goes on to the vertical test, which a
    // mostly horizontal drag cannot pass.
    EXPECT_FALSE(Drag(300, 250));
    EXPECT_EQ(m_fired, std::vector<std::string>{"left"});
    EXPECT_TRUE(m_completed.empty());
}

TEST_F(PalmoraTest, TheEnabledFlagsChooseTheDirections) {
    m_palmora.SetHorizontalEnabled(false);
    EXPECT_FALSE(Drag(400, 130)) << "long across with a little down";
    EXPECT_TRUE(m_fired.empty());
    EXPECT_TRUE(Drag(100, 200));

    m_palmora.SetHorizontalEnabled(true);
    m_palmora.SetVerticalEnabled(false);
    EXPECT_FALSE(Drag(100, 200));
    EXPECT_TRUE(Drag(300, 100));

    m_palmora.DisableAll();
    EXPECT_FALSE(m_palmora.GetHorizontalEnabled());
    EXPECT_FALSE(m_palmora.GetVerticalEnabled());
    EXPECT_FALSE(Drag(300, 100));
    EXPECT_TRUE(m_fired.empty());
}

// An up whose down the detector did not record measures from nowhere: it
// fires nothing, even far from the last recorded point or from (0, 0).
TEST_F(PalmoraTest, WithoutARecordedDownNothingFires) {
    EXPECT_FALSE(m_palmora.ProcessMouseMessage(WM_LBUTTONUP, 300, 300)) << "no down at all";

    EXPECT_TRUE(Drag(300, 100));
    EXPECT_FALSE(m_palmora.ProcessMouseMessage(WM_LBUTTONUP, 400, 100)) << "that down was used";

    m_palmora.DisableAll();
    EXPECT_FALSE(m_palmora.ProcessMouseMessage(WM_LBUTTONDOWN, 100, 100));
    m_palmora.SetHorizontalEnabled(true);
    m_palmora.SetVerticalEnabled(true);
    m_fired.clear();
    EXPECT_FALSE(m_palmora.ProcessMouseMessage(WM_LBUTTONUP, 400, 100))
        << "the down came while both were off";
    EXPECT_TRUE(m_fired.empty());
}

// The down always went on to the movie, so a claimed up still has to end
// that press there.
TEST_F(PalmoraTest, AClaimedUpAsksForThePressToBeReleased) {
    bool release = true;
    EXPECT_FALSE(Drag(150, 100, &release));
    EXPECT_FALSE(release);
    EXPECT_TRUE(Drag(300, 100, &release));
    EXPECT_TRUE(release);

    claim = false;
    EXPECT_FALSE(Drag(300, 100, &release));
    EXPECT_FALSE(release) << "an unclaimed up goes on to the movie anyway";
    EXPECT_FALSE(m_palmora.ProcessMouseMessage(WM_MOUSEMOVE, 300, 100, &release));
    EXPECT_FALSE(release);
}

}  // namespace
