/*
 * Exercises opening, playing, stopping and closing sounds, with WAV files written below a test
 * device root and time moved by a test clock instead of by waiting. Results are read back through
 * platform::OpenSounds(). The last test leaves its sound playing and hands it to a static object,
 * so the stop and close run after main and can report failure through the exit code alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/sound.h"
#include "platform/wave_file.h"

namespace {

// A static owner of a sound, like an asset kept by a global, that stops and
// closes it while the program exits. It is built before any test runs, so it
// is destroyed after everything the tests first touched.
class SoundClosedAtExit {
public:
    ~SoundClosedAtExit() {
        // Null when the test that calls Keep was filtered out.
        if (!m_sound) return;
        if (SndStop(SND_SCOPE_PROCESS, nullptr) != S_OK || SndClose(m_sound) != S_OK) {
            std::fputs("a sound could not be closed while the program exited\n", stderr);
            // The test results are already settled here, and calling exit again during exit is
            // undefined, so _Exit ends the process at once with code 1.
            std::_Exit(1);
        }
    }
    void Keep(HSOUND sound) { m_sound = sound; }

private:
    HSOUND m_sound = nullptr;
};

SoundClosedAtExit g_closedAtExit;

class SoundTest : public ::testing::Test {
protected:
    platform::ScopedDeviceRoot root;
    platform::TestClock clock;
};

TEST_F(SoundTest, PlaysForTheFilesDurationUntilStoppedOrClosed) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Sounds\\tick.wav", platform::WaveFile(500)));
    HSOUND sound = nullptr;
    ASSERT_EQ(SndOpen(u"\\sounds\\TICK.wav", &sound), S_OK);
    ASSERT_EQ(platform::OpenSounds().size(), 1u);
    EXPECT_FALSE(platform::OpenSounds()[0].playing);

    EXPECT_EQ(SndPlayAsync(sound, 0), S_OK);
    EXPECT_TRUE(platform::OpenSounds()[0].playing);
    // 499 of the 500 must leave it playing; 1 more reaches 500 exactly, where it has ended.
    clock.Advance(499);
    EXPECT_TRUE(platform::OpenSounds()[0].playing);
    clock.Advance(1);
    EXPECT_FALSE(platform::OpenSounds()[0].playing);

    EXPECT_EQ(SndPlayAsync(sound, 0), S_OK);  // plays again from the start
    EXPECT_EQ(SndStop(SND_SCOPE_PROCESS, nullptr), S_OK);
    EXPECT_FALSE(platform::OpenSounds()[0].playing);

    EXPECT_EQ(SndClose(sound), S_OK);
    EXPECT_TRUE(platform::OpenSounds().empty());
    // The handle is stale from here and must be refused.
    EXPECT_NE(SndClose(sound), S_OK);
    EXPECT_NE(SndPlayAsync(sound, 0), S_OK);
}

TEST_F(SoundTest, MissingOrUnreadableFilesOpenNothing) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Sounds\\noise.wav", "not a wave file"));
    HSOUND sound = nullptr;
    EXPECT_TRUE(FAILED(SndOpen(u"\\Sounds\\missing.wav", &sound)));
    EXPECT_TRUE(FAILED(SndOpen(u"\\Sounds\\noise.wav", &sound)));
    EXPECT_EQ(SndOpen(nullptr, &sound), E_INVALIDARG);
    EXPECT_EQ(sound, nullptr);
    EXPECT_TRUE(platform::OpenSounds().empty());
}

TEST_F(SoundTest, ASoundCanBeClosedByAStaticObjectAtExit) {
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Sounds\\late.wav", platform::WaveFile(100)));
    HSOUND sound = nullptr;
    ASSERT_EQ(SndOpen(u"\\Sounds\\late.wav", &sound), S_OK);
    ASSERT_EQ(SndPlayAsync(sound, 0), S_OK);
    g_closedAtExit.Keep(sound);
}

}  // namespace
