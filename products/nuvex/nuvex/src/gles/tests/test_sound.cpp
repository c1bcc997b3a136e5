/*
 * Moves a Sound through the frames of a scene and compares what the sound service has open after
 * each step. AddSound gives the sound its file and frame span, and UpdateAt sets the current frame
 * and then updates the scene, which is when the sound notices that it entered or left the span.
 * OpenSounds asks the service and not the Sound, so sounds opened directly through SndOpen show up
 * in the results too.
 */
#include <gtest/gtest.h>

#include <string>

#include "nuvex/Sound.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/wave_file.h"
#include "support/Scene.h"

namespace nuvex {
namespace {

using Bstrlib::BString;

// What the sound service has open: path and whether it plays, oldest first.
std::vector<std::pair<std::u16string, bool>> OpenSounds() {
    std::vector<std::pair<std::u16string, bool>> result;
    for (const platform::SoundState& s : platform::OpenSounds()) result.emplace_back(s.path, s.playing);
    return result;
}

using Sounds = std::vector<std::pair<std::u16string, bool>>;

class SoundTest : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so the device root is already in place
    // when the files are written.
    SoundTest() {
        platform::WriteDeviceFile(u"\\Sounds\\one.wav", platform::WaveFile(5000));
        platform::WriteDeviceFile(u"\\Sounds\\two.wav", platform::WaveFile(5000));
    }

    // A sound that plays from frame 2 to frame 3.
    Sound* AddSound(const char16_t* file) {
        auto* sound = scene.Add(new Sound);
        sound->GetSoundFile().Set(BString(file));
        sound->SetInFrame(2);
        sound->SetDuration(2);
        return sound;
    }

    void UpdateAt(int frame) {
        scene.scene->SetCurrentFrame(frame);
        scene.Update();
    }

    // Members are destroyed in reverse order, so the scene goes first, while the clock and the
    // device root still exist.
    platform::ScopedDeviceRoot root;
    platform::TestClock clock;
    testing::SceneFixture scene;
};

TEST_F(SoundTest, PlaysOnEnteringItsFrameSpanAndStopsOnLeavingIt) {
    Sound* sound = AddSound(u"\\Sounds\\one.wav");
    UpdateAt(1);
    EXPECT_TRUE(OpenSounds().empty());
    UpdateAt(2);
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\one.wav", true}}));
    UpdateAt(3);
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\one.wav", true}}));
    UpdateAt(4);
    EXPECT_TRUE(OpenSounds().empty());
    EXPECT_EQ(sound->GetHandle(), nullptr);

    // Each entry plays the file from its start.
    UpdateAt(2);
    // The two advances add up to 6000, more than the file's 5000, so the sound can still be
    // playing at the end only if the second entry started it from the beginning.
    clock.Advance(4000);
    UpdateAt(1);
    UpdateAt(2);
    clock.Advance(2000);
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\one.wav", true}}));
}

TEST_F(SoundTest, LeavingStopsTheOtherSoundsOfTheProcessToo) {
    AddSound(u"\\Sounds\\one.wav");
    HSOUND other = nullptr;
    ASSERT_EQ(SndOpen(u"\\Sounds\\two.wav", &other), S_OK);
    SndPlayAsync(other, 0);
    UpdateAt(2);
    UpdateAt(4);
    // Leaving the span closes the scene's own sound, while the other one stays open and merely
    // stops playing, hence the false. The test still has to close that handle.
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\two.wav", false}}));
    SndClose(other);
}

TEST_F(SoundTest, EmptyFileAndMissingFileDoNothing) {
    HSOUND other = nullptr;
    ASSERT_EQ(SndOpen(u"\\Sounds\\two.wav", &other), S_OK);
    SndPlayAsync(other, 0);
    Sound* empty = AddSound(u"");
    Sound* missing = AddSound(u"\\Sounds\\none.wav");
    UpdateAt(2);
    EXPECT_EQ(empty->GetHandle(), nullptr);
    EXPECT_EQ(missing->GetHandle(), nullptr);
    UpdateAt(4);
    // Unlike in the test above, the other sound plays on: neither Sound got a handle on entering,
    // so leaving the span has nothing to stop.
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\two.wav", true}}));
    SndClose(other);
}

TEST_F(SoundTest, InvisibleSoundDoesNotPlayAndOnlyKeepsANewFile) {
    Sound* sound = AddSound(u"\\Sounds\\one.wav");
    sound->SetVisible(false);
    UpdateAt(2);
    EXPECT_TRUE(OpenSounds().empty());
    // Frame 2 is inside the span, yet an invisible sound just stores the new name. It is opened on
    // the next entry while visible, which is why the test leaves at frame 4 before it returns to
    // frame 2.
    sound->GetSoundFile().Set(BString(u"\\Sounds\\two.wav"));
    EXPECT_TRUE(OpenSounds().empty());
    UpdateAt(4);
    sound->SetVisible(true);
    UpdateAt(2);
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\two.wav", true}}));
}

TEST_F(SoundTest, ChangingTheFileWhilePlayingSwapsIt) {
    Sound* sound = AddSound(u"\\Sounds\\one.wav");
    UpdateAt(2);
    sound->GetSoundFile().Set(BString(u"\\Sounds\\two.wav"));
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\two.wav", true}}));
    // A volume change must neither stop nor reopen the sound that is playing.
    sound->GetVolume().Set(corvane::FixedFromInt(0));
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\two.wav", true}}));
    // A file that cannot be opened leaves nothing playing.
    sound->GetSoundFile().Set(BString(u"\\Sounds\\none.wav"));
    EXPECT_TRUE(OpenSounds().empty());
    UpdateAt(4);
    // After leaving, a new file waits for the next entry.
    sound->GetSoundFile().Set(BString(u"\\Sounds\\one.wav"));
    EXPECT_TRUE(OpenSounds().empty());
}

TEST_F(SoundTest, PlayAndStopAnswerFalseWithoutAnOpenSound) {
    Sound* sound = AddSound(u"\\Sounds\\one.wav");
    EXPECT_FALSE(sound->Play());
    EXPECT_FALSE(sound->Stop());
    UpdateAt(2);
    EXPECT_TRUE(sound->Stop());
    // Stop keeps the sound open, so Play can start it again. Leaving the span at frame 4 closes
    // it, and from then on both answer false.
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\one.wav", false}}));
    EXPECT_TRUE(sound->Play());
    EXPECT_EQ(OpenSounds(), (Sounds{{u"\\Sounds\\one.wav", true}}));
    UpdateAt(4);
    EXPECT_FALSE(sound->Play());
    EXPECT_FALSE(sound->Stop());
}

TEST_F(SoundTest, DestroyingALoadedSoundClosesIt) {
    Sound* sound = AddSound(u"\\Sounds\\one.wav");
    UpdateAt(2);
    // Detached first, so that the scene is not left with a pointer to the deleted sound.
    scene.scene->Detach(sound);
    delete sound;
    EXPECT_TRUE(OpenSounds().empty());
}

}  // namespace
}  // namespace nuvex
