/*
 * Sets sounds with SndSetSound and checks them through SndGetSound, through the registry and
 * through the list of choices for an event. Small helpers turn the fixed-size SNDFILEINFO into a
 * comparable record, so path, name and type are checked in one expectation. Settings build up
 * within a test: the one for all events and those of the ring tones affect each other, so the
 * order of the calls decides the expected answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/device.h"
#include "platform/local_memory.h"
#include "platform/sound_settings.h"

namespace {

// Copies at most MAX_PATH - 1 characters into the zeroed record, so the last element stays null
// and longer text is cut instead of running over.
SNDFILEINFO Info(SND_SOUNDTYPE type, const std::u16string& path = u"", const std::u16string& name = u"") {
    SNDFILEINFO info = {};
    path.copy(info.szPathName, MAX_PATH - 1);
    name.copy(info.szDisplayName, MAX_PATH - 1);
    info.sstType = type;
    return info;
}

// Holds its own copies of the strings, so it stays valid after the SNDFILEINFO it came from is
// freed. The defaulted comparison covers path, name and type together.
struct Got {
    std::u16string path;
    std::u16string name;
    int type;
    bool operator==(const Got&) const = default;
};

// A failed read is reported by EXPECT_EQ without ending the test; the caller then gets whatever is
// in the record, which started zeroed.
Got Get(SND_EVENT event) {
    SNDFILEINFO info = {};
    EXPECT_EQ(SndGetSound(event, &info), S_OK);
    return {info.szPathName, info.szDisplayName, info.sstType};
}

// Reads the stored value directly, past SndGetSound, to show what a registry watcher would find.
// The call's result is ignored: the zeroed buffer reads as an empty string if nothing is written
// to it.
std::u16string RingToneSound() {
    char16_t text[MAX_PATH] = {};
    RegistryGetString(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Sound", text, MAX_PATH);
    return text;
}

class SoundSettings : public ::testing::Test {
protected:
    // Turned off after each test, even one that ended early, so that failing reads cannot spill
    // into the next.
    void TearDown() override { platform::SetSoundSettingReadFails(false); }
    platform::ScopedDeviceRoot m_root;
};

TEST_F(SoundSettings, TheSoundModeTravelsWithTheRingTonesAndTheirFilesComeBack) {
    EXPECT_EQ(Get(SND_EVENT_ALL), (Got{u"", u"", SND_SOUNDTYPE_ON}));
    EXPECT_EQ(Get(SND_EVENT_RINGTONELINE1), (Got{u"", u"", SND_SOUNDTYPE_ON}));
    SNDFILEINFO tone = Info(SND_SOUNDTYPE_FILE, u"\\Windows\\Ring.wav", u"Ring");
    ASSERT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &tone, FALSE), S_OK);
    EXPECT_EQ(RingToneSound(), u"\\Windows\\Ring.wav");

    // Atomic because the callback may run on another thread. It gets the address as a DWORD_PTR,
    // so the counter must outlive the watch.
    std::atomic<int> heard{0};
    HREGNOTIFY watch = nullptr;
    // Watching starts after the ring tone's file was set, so that first write is not among the
    // counted changes.
    ASSERT_EQ(RegistryNotifyCallback(
                  HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\RingTone0", u"Sound",
                  [](HREGNOTIFY, DWORD_PTR counter, const BYTE*, UINT) {
                      ++*reinterpret_cast<std::atomic<int>*>(counter);
                  },
                  reinterpret_cast<DWORD_PTR>(&heard), nullptr, &watch),
              S_OK);
    for (SND_SOUNDTYPE type : {SND_SOUNDTYPE_VIBRATE, SND_SOUNDTYPE_NONE}) {
        SNDFILEINFO mode = Info(type);
        ASSERT_EQ(SndSetSound(SND_EVENT_ALL, &mode, FALSE), S_OK);
        EXPECT_EQ(Get(SND_EVENT_ALL).type, type);
        EXPECT_EQ(Get(SND_EVENT_RINGTONELINE1), (Got{u"", u"", type}));
        EXPECT_EQ(Get(SND_EVENT_RINGTONELINE2), (Got{u"", u"", type}));
    }
    // The loop ended with SND_SOUNDTYPE_NONE, which is stored as a marker in place of the file
    // path.
    EXPECT_EQ(RingToneSound(), u"*none*");
    SNDFILEINFO on = Info(SND_SOUNDTYPE_ON);
    ASSERT_EQ(SndSetSound(SND_EVENT_ALL, &on, FALSE), S_OK);
    EXPECT_EQ(Get(SND_EVENT_RINGTONELINE1), (Got{u"\\Windows\\Ring.wav", u"Ring", SND_SOUNDTYPE_FILE}));
    EXPECT_EQ(Get(SND_EVENT_RINGTONELINE2), (Got{u"", u"", SND_SOUNDTYPE_ON}));
    EXPECT_EQ(Get(SND_EVENT_ALL).type, SND_SOUNDTYPE_ON);
    // Pending callbacks must finish before the counter is read. It then holds 3: one change each
    // for vibrate, none and the return to ON.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    EXPECT_EQ(heard, 3);
    RegistryCloseNotification(watch);

    // A ring tone set to vibrate by itself sets the mode.
    SNDFILEINFO vibrate = Info(SND_SOUNDTYPE_VIBRATE);
    ASSERT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &vibrate, TRUE), S_OK);
    EXPECT_EQ(Get(SND_EVENT_ALL).type, SND_SOUNDTYPE_VIBRATE);
}

// The setting for all events answers every type it was given; a file for
// all events leaves the ring tones' own records alone.
TEST_F(SoundSettings, TheSettingForAllEventsKeepsEveryType) {
    SNDFILEINFO tone = Info(SND_SOUNDTYPE_FILE, u"\\Windows\\Ring.wav", u"Ring");
    ASSERT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &tone, FALSE), S_OK);
    const Got ringTone{u"\\Windows\\Ring.wav", u"Ring", SND_SOUNDTYPE_FILE};
    // The name is expected although the steps below pass an empty one: it comes from the file
    // name, Bells.wav giving Bells.
    const Got bells{u"\\Windows\\Rings\\Bells.wav", u"Bells", SND_SOUNDTYPE_FILE};
    struct Step {
        SND_SOUNDTYPE type;
        const char16_t* path;
        const char16_t* name;
        Got all;
        Got line1;
    };
    // The steps run in order on the same settings. The ring tone's file must survive VIBRATE and
    // NONE and show again at the fourth step, where a file is set for all events. That step also
    // passes the name Mine, which is kept instead of Song from the file name.
    const Step steps[] = {
        {SND_SOUNDTYPE_FILE, u"\\Windows\\Rings\\Bells.wav", u"", bells, ringTone},
        {SND_SOUNDTYPE_VIBRATE,
         u"",
         u"",
         {u"", u"", SND_SOUNDTYPE_VIBRATE},
         {u"", u"", SND_SOUNDTYPE_VIBRATE}},
        {SND_SOUNDTYPE_NONE, u"", u"", {u"", u"", SND_SOUNDTYPE_NONE}, {u"", u"", SND_SOUNDTYPE_NONE}},
        {SND_SOUNDTYPE_FILE,
         u"\\My Documents\\Song.mp3",
         u"Mine",
         {u"\\My Documents\\Song.mp3", u"Mine", SND_SOUNDTYPE_FILE},
         ringTone},
        {SND_SOUNDTYPE_ON, u"", u"", {u"", u"", SND_SOUNDTYPE_ON}, ringTone},
    };
    for (const Step& step : steps) {
        SNDFILEINFO setting = Info(step.type, step.path, step.name);
        ASSERT_EQ(SndSetSound(SND_EVENT_ALL, &setting, FALSE), S_OK) << step.type;
        EXPECT_EQ(Get(SND_EVENT_ALL), step.all) << step.type;
        EXPECT_EQ(Get(SND_EVENT_RINGTONELINE1), step.line1) << step.type;
    }

    // Silenced and brought back by the ring tone alone, the file of all
    // events comes back with it.
    SNDFILEINFO setting = Info(SND_SOUNDTYPE_FILE, u"\\Windows\\Rings\\Bells.wav");
    ASSERT_EQ(SndSetSound(SND_EVENT_ALL, &setting, FALSE), S_OK);
    SNDFILEINFO none = Info(SND_SOUNDTYPE_NONE);
    ASSERT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &none, FALSE), S_OK);
    EXPECT_EQ(Get(SND_EVENT_ALL).type, SND_SOUNDTYPE_NONE);
    // Giving the ring tone a file again lifts the silence for all events too.
    ASSERT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &tone, FALSE), S_OK);
    EXPECT_EQ(Get(SND_EVENT_ALL), bells);
}

TEST_F(SoundSettings, RefusesWhatItCannotKeepAndFailsReadsOnRequest) {
    SNDFILEINFO noPath = Info(SND_SOUNDTYPE_FILE);
    SNDFILEINFO file = Info(SND_SOUNDTYPE_FILE, u"\\a.wav");
    // 4 is outside the types that are accepted, as 9 below is outside the events.
    SNDFILEINFO unknown = Info(static_cast<SND_SOUNDTYPE>(4));
    EXPECT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &noPath, FALSE), E_INVALIDARG);
    EXPECT_EQ(SndSetSound(SND_EVENT_ALL, &noPath, FALSE), E_INVALIDARG);
    EXPECT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &unknown, FALSE), E_INVALIDARG);
    EXPECT_EQ(SndSetSound(static_cast<SND_EVENT>(9), &file, FALSE), E_INVALIDARG);
    // Refused calls must leave nothing behind in the registry.
    EXPECT_EQ(RingToneSound(), u"");

    platform::SetSoundSettingReadFails(true);
    SNDFILEINFO info = {};
    EXPECT_EQ(SndGetSound(SND_EVENT_ALL, &info), E_FAIL);
    // The switch affects reads alone: the write succeeds while it is on, and its path is read back
    // once it is off.
    EXPECT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &file, FALSE), S_OK);
    platform::SetSoundSettingReadFails(false);
    EXPECT_EQ(Get(SND_EVENT_RINGTONELINE1).path, u"\\a.wav");
}

}  // namespace

namespace {

// The callee allocates the list and the caller owns it, so the records are copied out before
// LocalFree releases it.
std::vector<Got> FileList(SND_EVENT event, DWORD locations) {
    SNDFILEINFO* list = nullptr;
    int count = 0;
    EXPECT_EQ(SndGetSoundFileList(event, locations, &list, &count), S_OK);
    std::vector<Got> records;
    for (int i = 0; i < count; ++i)
        records.push_back({list[i].szPathName, list[i].szDisplayName, list[i].sstType});
    LocalFree(list);
    return records;
}

// The list is the settings page's choices: the records without a file first,
// then the sound files of each location asked for.
TEST_F(SoundSettings, TheFileListOffersTheSoundFilesOfTheLocations) {
    // The files hold just an x, so the choice rests on their names: readme.txt lies beside
    // Bells.wav and must not be listed.
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Rings\\Bells.wav", "x"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Rings\\readme.txt", "x"));
    ASSERT_TRUE(platform::WriteDeviceFile(u"\\My Documents\\My Ringtones\\Song.mp3", "x"));
    const Got vibrate{u"", u"Vibrate", SND_SOUNDTYPE_VIBRATE};
    const Got none{u"", u"None", SND_SOUNDTYPE_NONE};
    const Got bells{u"\\Windows\\Rings\\Bells.wav", u"Bells", SND_SOUNDTYPE_FILE};
    const Got song{u"\\My Documents\\My Ringtones\\Song.mp3", u"Song", SND_SOUNDTYPE_FILE};
    EXPECT_EQ(FileList(SND_EVENT_RINGTONELINE1, SND_LOCATION_ALL),
              (std::vector<Got>{vibrate, none, bells, song}));
    // SND_LOCATION_ROM leaves out Song.mp3, which lies under My Documents.
    EXPECT_EQ(FileList(SND_EVENT_RINGTONELINE2, SND_LOCATION_ROM), (std::vector<Got>{vibrate, none, bells}));
    // All events get the ON record and no files, even with every location asked for.
    EXPECT_EQ(FileList(SND_EVENT_ALL, SND_LOCATION_ALL),
              (std::vector<Got>{{u"", u"On", SND_SOUNDTYPE_ON}, vibrate, none}));
    SNDFILEINFO* list = nullptr;
    int count = 0;
    EXPECT_EQ(SndGetSoundFileList(static_cast<SND_EVENT>(7), SND_LOCATION_ALL, &list, &count), E_INVALIDARG);

    // A file set without a name gets the one the list gives it.
    SNDFILEINFO tone = Info(SND_SOUNDTYPE_FILE, u"\\Windows\\Rings\\Bells.wav");
    ASSERT_EQ(SndSetSound(SND_EVENT_RINGTONELINE1, &tone, FALSE), S_OK);
    EXPECT_EQ(Get(SND_EVENT_RINGTONELINE1), bells);
}

}  // namespace
