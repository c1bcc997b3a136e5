/*
 * Checks the default volume, a set and read back, and the refusal of bad arguments, in that order:
 * the default can only be seen before the first set.
 */
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/waveout.h"

namespace {

TEST(WaveOut, DeviceZeroKeepsItsVolume) {
    platform::ScopedDeviceRoot root;
    DWORD volume = 0;
    ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0xFFFFFFFFu);
    ASSERT_EQ(waveOutSetVolume(nullptr, 0x028F028F), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutGetVolume(nullptr, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x028F028Fu);

    const auto other = reinterpret_cast<HWAVEOUT>(1);
    EXPECT_EQ(waveOutSetVolume(other, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(waveOutGetVolume(other, &volume), MMSYSERR_BADDEVICEID);
    // The device is valid here, so the null pointer itself is refused.
    EXPECT_EQ(waveOutGetVolume(nullptr, nullptr), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
}

}  // namespace
