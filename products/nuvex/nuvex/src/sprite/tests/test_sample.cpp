/*
 * Plays the sample home screen and checks it through pixels read from the surface and positions
 * read from its nodes. For each test the fixture copies the files, loads the movie and resets its
 * update state, so no test sees another's taps. Frames steps the test clock before each update, so
 * how far an animation has run follows from the frame count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "nuvex/Input.h"
#include "nuvex/Movie.h"
#include "nuvex/MovieClip.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/utf.h"
#include "support/SpriteScene.h"

namespace nuvex {
namespace {

using testing::IsNear;
using testing::Rgb;
using testing::Surface;

// The sample home screen, copied from its source folder into the test's
// device root and played headless frame by frame.
class SampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Surface.IsReady());
        for (const auto& entry : std::filesystem::directory_iterator(NUVEX_SAMPLE_HOME)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".nx" && entry.path().extension() != ".png") continue;
            // Binary mode matters for the pictures: a text stream may translate line ends on some
            // platforms and damage the bytes.
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            ASSERT_TRUE(
                platform::WriteDeviceFile(u"\\samples\\home\\" + platform::Utf8ToUtf16(name), bytes.str()));
        }
        m_Movie = std::make_unique<Movie>();
        m_Movie->Initialize(nullptr);
        ASSERT_TRUE(m_Movie->Load(u"\\samples\\home\\Home.nx", u"en-us", false));
        ASSERT_NE(m_Movie->GetActiveScene(), nullptr);
        m_Movie->UpdateReset();
    }

    void TearDown() override { m_Movie.reset(); }

    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            m_Clock.Advance(34);
            m_Movie->UpdateAndRender(&m_Surface.GetStage(), &m_Surface.GetContext());
        }
    }

    void Tap(int x, int y) {
        m_Movie->ProcessMouseEvent(MouseEvent::ButtonDown, x, y);
        m_Movie->ProcessMouseEvent(MouseEvent::ButtonUp, x, y);
    }

    // Gives null both when the active scene has no such asset and when the asset is not a Node.
    Node* Find(const char16_t* name) {
        Asset* found = nullptr;
        if (!m_Movie->GetActiveScene()->FindFirst(Bstrlib::BString(name), found)) return nullptr;
        return dynamic_cast<Node*>(found);
    }

    // The raw value is 16.16 fixed point, so the shift drops the fraction: 2621440 gives 40. A
    // missing node gives -1 instead of a null access.
    int X(const char16_t* name) {
        Node* node = Find(name);
        return node ? node->GetPosition().Get().GetX().Raw() >> 16 : -1;
    }

    Surface m_Surface;
    platform::TestClock m_Clock;
    std::unique_ptr<Movie> m_Movie;
};

// The ball is green from its light centre to its rim.
bool IsBall(const Rgb& p) {
    // Both margins must exceed 40, so (60, 200, 90) passes while a grey or white pixel fails.
    return p.g > p.r + 40 && p.g > p.b + 40;
}

TEST_F(SampleTest, HomeScreenDrawsItsBackgroundCardMaskedStripesBallAndButton) {
    Frames(1);
    // The sky is dark blue at the top.
    EXPECT_THAT(Surface::Pixel(240, 2), testing::IsWithin(Rgb{10, 20, 60}, 30));
    // The stripes show only through their window from x 40 to 440.
    const Rgb left = Surface::Pixel(20, 260);
    const Rgb inside = Surface::Pixel(60, 260);
    const Rgb right = Surface::Pixel(460, 260);
    EXPECT_TRUE(left.b > left.r) << left;
    EXPECT_TRUE(right.b > right.r) << right;
    EXPECT_FALSE(inside.b > inside.r) << inside;
    EXPECT_TRUE(IsBall(Surface::Pixel(64, 424))) << Surface::Pixel(64, 424);
    EXPECT_THAT(Surface::Pixel(240, 488), testing::IsWithin(Rgb{110, 60, 200}, 30));
}

TEST_F(SampleTest, CardFollowsItsKeyFramesAndLoops) {
    Frames(1);
    const int start = X(u"card");
    Frames(10);
    const int middle = X(u"card");
    EXPECT_GT(middle, start);
    // By now 51 frames have moved the clock by 1734, so only the card's range is checked, not an
    // exact place.
    Frames(40);
    EXPECT_GE(X(u"card"), 20);
    EXPECT_LE(X(u"card"), 340);
}

TEST_F(SampleTest, ATapOnTheButtonRollsTheBallAcrossAndBack) {
    Frames(2);
    ASSERT_EQ(X(u"ball"), 40);
    Tap(240, 488);
    // Two frames catch the ball on its way; the 16 after them are enough for it to arrive and stop
    // at 392.
    Frames(2);
    const int moving = X(u"ball");
    EXPECT_GT(moving, 40);
    EXPECT_LT(moving, 392);
    Frames(16);
    EXPECT_EQ(X(u"ball"), 392);
    EXPECT_TRUE(IsBall(Surface::Pixel(416, 424))) << Surface::Pixel(416, 424);
    EXPECT_FALSE(IsBall(Surface::Pixel(64, 424))) << Surface::Pixel(64, 424);
    // A tap outside the button leaves the ball where it is.
    Tap(20, 20);
    // As many frames as the roll back is given below, so a ball wrongly set moving would show.
    Frames(16);
    EXPECT_EQ(X(u"ball"), 392);
    Tap(240, 488);
    Frames(16);
    EXPECT_EQ(X(u"ball"), 40);
}

}  // namespace
}  // namespace nuvex
