/*
 * Checks that a live MachineStatusHolder keeps the active profile in the registry and the device's
 * sound setting in step. The tests write registry values and sounds before or after the holder is
 * created, then read back the profile and the sound mode. The result of start-up can be read as
 * soon as Create returns, but a later change travels through the broker's notifications, so Settle
 * has to run between such a write and its check.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/debug_output.h"
#include "platform/sound_settings.h"
#include "platform/testing/RegistryPeer.h"
#include "support/StatusFixture.h"
#include "veltra/services/machine_status/MachineStatusHolder.h"

namespace {

using namespace status_testing;
using Veltra::Services::MachineStatus::MachineStatusHolder;

constexpr char16_t kProfiles[] = u"ControlPanel\\Profiles";
constexpr char16_t kCurrent[] = u"System\\State\\Appointments\\Current";
constexpr char16_t kAllDay[] = u"System\\State\\Appointments\\Event";
// kNoAppointment is never written to the registry: it tells the start-up test to leave the value
// out, so that a missing status is tried as well as a free one.
constexpr DWORD kFree = 0, kTentative = 1, kBusy = 2, kNoAppointment = 99;

// The zeroed struct and the MAX_PATH - 1 limit keep szPathName terminated, since copy() adds no
// terminator. A failed ASSERT leaves only this helper, and the calling test runs on.
void SetSound(SND_EVENT event, SND_SOUNDTYPE type) {
    SNDFILEINFO setting = {};
    if (type == SND_SOUNDTYPE_FILE)
        std::u16string(u"\\Windows\\Rings\\Bells.wav").copy(setting.szPathName, MAX_PATH - 1);
    setting.sstType = type;
    ASSERT_EQ(SndSetSound(event, &setting, FALSE), S_OK);
}

std::u16string Profile() {
    return GetText(HKEY_CURRENT_USER, kProfiles, u"ActiveProfile");
}

// Lets the broker report every write, including those its watches made.
void Settle() {
    // A reported change can make the holder write in turn, and that write brings a notification of
    // its own, so a single wait could return too early.
    for (int round = 0; round < 3; ++round) ASSERT_TRUE(platform::WaitForRegistryNotifications());
}

class Holder : public StatusTest {};

TEST_F(Holder, StartUpBringsTheProfileAndTheSoundSettingInStep) {
    struct Row {
        const char* what;
        const char16_t* profile;
        SND_SOUNDTYPE sound;
        DWORD current, allDay;
        const char16_t* profileAfter;
        SND_SOUNDTYPE soundAfter;
    };
    // Under Automatic, a status of 1 or 2 in either value turns ON into VIBRATE, and 0 in both
    // turns VIBRATE into ON. NONE outranks the calendar: with both values at 2 it stays NONE and
    // the profile moves to Silent.
    const Row rows[] = {
        {"automatic, tentative now", u"Automatic", SND_SOUNDTYPE_ON, kTentative, kNoAppointment, u"Automatic",
         SND_SOUNDTYPE_VIBRATE},
        {"automatic, busy all day", u"Automatic", SND_SOUNDTYPE_ON, kFree, kBusy, u"Automatic",
         SND_SOUNDTYPE_VIBRATE},
        {"automatic, free", u"Automatic", SND_SOUNDTYPE_VIBRATE, kFree, kFree, u"Automatic",
         SND_SOUNDTYPE_ON},
        {"automatic, silenced", u"Automatic", SND_SOUNDTYPE_NONE, kBusy, kBusy, u"Silent",
         SND_SOUNDTYPE_NONE},
        {"normal, silenced", u"Normal", SND_SOUNDTYPE_NONE, kFree, kFree, u"Silent", SND_SOUNDTYPE_NONE},
        {"vibrate, sound on", u"Vibrate", SND_SOUNDTYPE_ON, kBusy, kBusy, u"Normal", SND_SOUNDTYPE_ON},
        {"vibrate, a sound file", u"Vibrate", SND_SOUNDTYPE_FILE, kFree, kFree, u"Vibrate",
         SND_SOUNDTYPE_FILE},
        {"automatic, a sound file, busy", u"Automatic", SND_SOUNDTYPE_FILE, kBusy, kFree, u"Automatic",
         SND_SOUNDTYPE_VIBRATE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        platform::ScopedDeviceRoot root;
        SetText(HKEY_CURRENT_USER, kProfiles, u"ActiveProfile", row.profile);
        SetSound(SND_EVENT_ALL, row.sound);
        if (row.current != kNoAppointment) SetDword(HKEY_CURRENT_USER, kCurrent, u"Busy Status", row.current);
        if (row.allDay != kNoAppointment) SetDword(HKEY_CURRENT_USER, kAllDay, u"Busy Status", row.allDay);
        // Created only after the writes, so the result is that of start-up alone; declared after
        // root, it is destroyed before the root is.
        auto holder = MachineStatusHolder::Create();
        EXPECT_EQ(Profile(), row.profileAfter);
        EXPECT_EQ(SoundMode(), row.soundAfter);
    }
}

TEST_F(Holder, ChangesReportedOnTheBrokersThreadKeepThemInStep) {
    SetText(HKEY_CURRENT_USER, kProfiles, u"ActiveProfile", u"Automatic");
    SetDword(HKEY_CURRENT_USER, kCurrent, u"Busy Status", kFree);
    auto holder = MachineStatusHolder::Create();
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_ON);

    // The calendar, written by another process.
    ASSERT_EQ(platform::testing::RunRegistryPeer(
                  {"dword", "HKCU", "System\\State\\Appointments\\Current", "Busy Status", "1"}),
              0);
    Settle();
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_VIBRATE);
    EXPECT_EQ(Profile(), u"Automatic");  // an automatic profile survives vibrate
    SetDword(HKEY_CURRENT_USER, kCurrent, u"Busy Status", kFree);
    // The current appointment is free again, so vibrate can now come only from the all-day value.
    SetDword(HKEY_CURRENT_USER, kAllDay, u"Busy Status", kBusy);
    Settle();
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_VIBRATE);
    SetDword(HKEY_CURRENT_USER, kAllDay, u"Busy Status", kFree);
    Settle();
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_ON);

    // A ring tone set to vibrate or none moves the profile.
    SetSound(SND_EVENT_RINGTONELINE1, SND_SOUNDTYPE_NONE);
    Settle();
    EXPECT_EQ(Profile(), u"Silent");
    SetSound(SND_EVENT_RINGTONELINE1, SND_SOUNDTYPE_VIBRATE);
    Settle();
    EXPECT_EQ(Profile(), u"Vibrate");

    // Once the holder has gone nothing follows.
    holder.reset();
    // A watch still at work would turn the profile to Silent, as the same call did above.
    SetSound(SND_EVENT_RINGTONELINE1, SND_SOUNDTYPE_NONE);
    Settle();
    EXPECT_EQ(Profile(), u"Vibrate");
}

TEST_F(Holder, AFailureOnTheBrokersThreadIsTracedAndDropped) {
    auto holder = MachineStatusHolder::Create();
    platform::DebugCapture capture;
    // Without a UI-thread dispatcher no status table can be built there.
    CThreadDispatcher::UnregisterMain();
    SetText(HKEY_CURRENT_USER, kProfiles, u"ActiveProfile", u"Automatic");
    Settle();
    EXPECT_NE(capture.Text().find("MachineStatusHolder: ApplyProfileToSoundSetting failed: "),
              std::string::npos)
        << capture.Text();

    // The broker goes on reporting.
    CThreadDispatcher::RegisterMain(&m_ui);
    // Automatic stayed in the registry although its handler failed, so a tentative status leads to
    // vibrate again.
    SetDword(HKEY_CURRENT_USER, kCurrent, u"Busy Status", kTentative);
    Settle();
    EXPECT_EQ(SoundMode(), SND_SOUNDTYPE_VIBRATE);
}

}  // namespace
