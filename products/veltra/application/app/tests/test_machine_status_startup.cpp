/*
 * Follows the sound mode while a running Application applies an automatic profile to the calendar
 * state. The registry is both the input and the trigger, so the profile and a busy status are
 * written before App() is called.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/broker.h"
#include "platform/sound_settings.h"
#include "support/AppFixture.h"

namespace {

SND_SOUNDTYPE SoundMode() {
    SNDFILEINFO setting = {};
    EXPECT_EQ(SndGetSound(SND_EVENT_ALL, &setting), S_OK);
    return setting.sstType;
}

class MachineStatusStartUp : public Veltra::testing::AppTest {};

// From its start the Application keeps an automatic profile on the calendar.
TEST_F(MachineStatusStartUp, TheApplicationKeepsTheProfileOnTheCalendar) {
    ASSERT_EQ(RegistrySetString(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile", u"Automatic"),
              S_OK);
    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Current", u"Busy Status", 1),
              S_OK);
    App();
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_VIBRATE);

    ASSERT_EQ(RegistrySetDWORD(HKEY_CURRENT_USER, u"System\\State\\Appointments\\Current", u"Busy Status", 0),
              S_OK);
    // The new status reaches the Application by a registry notification, so the mode is read only
    // after this wait.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_ON);
}

}  // namespace
