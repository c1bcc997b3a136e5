// Ring tones and communications settings as scripts see them, with the
// lifetimes of what scripts keep of them.
#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "platform/sound.h"
#include "platform/wave_file.h"
#include "platform/wireless.h"
#include "support/StatusScriptTest.h"

// The base fixture declares this flag and leaves its definition to the test program, so it must
// appear in exactly one of the program's source files.
const bool test::CoreScriptTest::kEngineFirst = false;

namespace {

using status_script::SetDword;
using status_script::StatusScriptTest;

constexpr const char16_t* kPhoneKey = u"System\\State\\Phone";
constexpr const char16_t* kHardwareKey = u"System\\State\\Hardware";
constexpr const char16_t* kUserSettingsKey = u"Software\\NTQ\\Veltra";
// The two bits have opposite senses: this one is set when the phone is off, the next when Wi-Fi is
// on. SetStatus therefore writes 0 for a phone that is on.
constexpr DWORD kPhoneOffBit = 0x10;
constexpr DWORD kWifiOnBit = 0x2;

class RingTones : public StatusScriptTest {
protected:
    void SetUp() override {
        StatusScriptTest::SetUp();
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Rings\\Bells.wav", platform::WaveFile(5000)));
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Rings\\Chimes.wav", platform::WaveFile(5000)));
        // A file in the same folder that is no sound, so that a list of two shows it was passed
        // over.
        ASSERT_TRUE(platform::WriteDeviceFile(u"\\Windows\\Rings\\notes.txt", "not a sound"));
    }
};

TEST_F(RingTones, TheListHoldsTheSystemsSoundFilesOnly) {
    Ok("tones = RingToneManager():GetAllRingtones()");
    EXPECT_EQ(Eval("tones:GetCount()"), "2");
    EXPECT_EQ(Eval("tones:GetItem(1).DisplayName"), "Chimes");
    EXPECT_EQ(Eval("tones:GetItem(0).FilePath"), "\\Windows\\Rings\\Bells.wav");
    // With two tones the indexes run from 0 to 1, so 2 is the first past the end.
    EXPECT_EQ(Run("tones:GetItem(2)"), "index out of range");
    EXPECT_EQ(Run("tones:GetItem(-1)"), "index out of range");

    // A tone kept from the list keeps the list.
    Ok("tone = RingToneManager():GetAllRingtones():GetItem(1); tones = nil");
    // The manager was a temporary and `tones` is nil, so `tone` is the script's last hold on the
    // list. Without a collection here the next check would prove nothing.
    Collect();
    EXPECT_EQ(Eval("tone.DisplayName"), "Chimes");
}

TEST_F(RingTones, PlayingAgainClosesTheFirstSoundAndStopWithNothingOpenIsHarmless) {
    Ok("manager = RingToneManager(); manager:StopPlayingRingtone()\n"
       "tones = manager:GetAllRingtones()\n"
       "manager:PlayRingtone(tones:GetItem(0)); manager:PlayRingtone(tones:GetItem(1))");
    // One open sound, not two, shows that the second call closed the first tone before it opened
    // its own.
    auto sounds = platform::OpenSounds();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].path, u"\\Windows\\Rings\\Chimes.wav");
    EXPECT_TRUE(sounds[0].playing);
    // A tone with no path still closes what was playing, and then opens nothing.
    Ok("manager:PlayRingtone(RingTone())");
    EXPECT_TRUE(platform::OpenSounds().empty());
    EXPECT_EQ(Run("manager:PlayRingtone(nil)"), "Invalid argument 2");
    // The last handle on the manager goes while a sound is playing, and its collection must close
    // that sound.
    Ok("manager:PlayRingtone(tones:GetItem(0)); manager = nil");
    Collect();
    EXPECT_TRUE(platform::OpenSounds().empty());
}

TEST_F(RingTones, TheCurrentToneIsSetByPathAndReadWithTheSystemsName) {
    Ok("manager = RingToneManager(); tone = RingTone(); tone.FilePath = "
       "'\\\\Windows\\\\Rings\\\\Chimes.wav'\n"
       "manager.CurrentRingtone = tone");
    // The script set only FilePath, so the DisplayName read below must come from the system's
    // side.
    EXPECT_EQ(Eval("manager.CurrentRingtone.FilePath"), "\\Windows\\Rings\\Chimes.wav");
    EXPECT_EQ(Eval("manager:GetCurrentRingtone().DisplayName"), "Chimes");
    // Each read makes a new script object, so tones have to be compared by their fields.
    EXPECT_EQ(Eval("manager.CurrentRingtone ~= manager.CurrentRingtone"), "true");
    EXPECT_EQ(Eval("MachineStatus().CurrentRingtonePath.Value"), "\\Windows\\Rings\\Chimes.wav");

    // A path the system's record cannot hold is refused, not cut.
    Ok("tone.FilePath = '\\\\' .. string.rep('a', 259)");
    // The backslash and 259 letters make 260 characters, as many as MAX_PATH, which leaves no
    // place for the ending null. The check after this one shows that the refused call left the
    // earlier tone in force.
    EXPECT_EQ(Run("manager:SetCurrentRingtone(tone)"), "The ring tone's path is too long.");
    EXPECT_EQ(Eval("manager.CurrentRingtone.FilePath"), "\\Windows\\Rings\\Chimes.wav");
}

class Settings : public StatusScriptTest {
protected:
    // The phone radio, Wi-Fi and ActiveSync as the broker shows them.
    void SetStatus(bool radiosOn, bool phoneOn, bool wifiOn, bool syncConfigured) {
        ASSERT_EQ(SetWirelessState(radiosOn ? 1 : 0), S_OK);
        SetDword(HKEY_LOCAL_MACHINE, kPhoneKey, u"Status", phoneOn ? 0 : kPhoneOffBit);
        SetDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"WiFi", wifiOn ? kWifiOnBit : 0);
        SetDword(HKEY_CURRENT_USER, kUserSettingsKey, u"ActiveSyncConfigured", syncConfigured ? 1 : 0);
    }

    // Gives the answers in the column order of the table below, skipping type 5. The tostring
    // calls are needed because table.concat refuses booleans.
    std::string Enabled() {
        return Eval(
            "table.concat({tostring(m:GetEnabled(1)), tostring(m:GetEnabled(2)), "
            "tostring(m:GetEnabled(3)), tostring(m:GetEnabled(4)), tostring(m:GetEnabled(6))}, ' ')");
    }
};

// Enabled means that an item can be used, not that it is on: the phone item stays enabled with the
// phone off. Radios off disables everything but flight mode. Push mail needs sync and a
// connection, either one: row four has only the phone, row five only Wi-Fi, and row two, with
// neither, stays disabled.
TEST_F(Settings, ItemsAreEnabledByTheirRequirements) {
    const struct {
        bool radiosOn, phoneOn, wifiOn, sync;
        const char* enabled;  // flight mode, phone, Bluetooth, Wi-Fi, push mail
    } kCases[] = {
        {false, true, true, true, "true false false false false"},
        {true, false, false, true, "true true true true false"},
        {true, true, false, false, "true true true true false"},
        {true, true, false, true, "true true true true true"},
        {true, false, true, true, "true true true true true"},
    };
    for (const auto& c : kCases) {
        SetStatus(c.radiosOn, c.phoneOn, c.wifiOn, c.sync);
        // A new manager for each row, made after the status is written, so this tests the first
        // evaluation and not the reaction to a change.
        Ok("m = SettingsItemManager()");
        EXPECT_EQ(Enabled(), c.enabled) << c.radiosOn << c.phoneOn << c.wifiOn << c.sync;
    }
    EXPECT_EQ(Eval("m:GetEnabled(SettingType_DataConnections)"), "false");
}

TEST_F(Settings, ChangesReEvaluateOnTheUiThread) {
    SetStatus(true, true, false, false);
    Ok("m = SettingsItemManager(); fired = {}\n"
       "m.OnEnabledChanged:connect(function(type) fired[#fired + 1] = type end)");
    // This change alters no item's answer, so the event must stay silent even though the jobs have
    // run.
    SetDword(HKEY_LOCAL_MACHINE, kPhoneKey, u"DataServicesDisabled", 1);
    DeliverChanges();
    EXPECT_EQ(Eval("#fired"), "0");
    // Sync was all that push mail lacked, the phone being on, so this write fires once, with type
    // 6.
    SetDword(HKEY_CURRENT_USER, kUserSettingsKey, u"ActiveSyncConfigured", 1);
    DeliverChanges();
    EXPECT_EQ(Eval("table.concat(fired, ',')"), "6");
    EXPECT_EQ(Eval("m:GetEnabled(6)"), "true");
    EXPECT_EQ(Run("m.OnEnabledChanged = nil"), "Attempt to set immutable variable: OnEnabledChanged");
}

TEST_F(Settings, RequirementsAreALiveVectorOfTheItem) {
    SetStatus(true, false, false, false);
    Ok("m = SettingsItemManager(); items = m:GetAllSettingsItems(); phone = items:GetItem(1)\n"
       "requirements = phone.Requirements");
    EXPECT_EQ(Eval("phone.Type"), "2");
    EXPECT_EQ(Eval("requirements:size()"), "1");
    EXPECT_EQ(Eval("requirements:max_size()"), "32767");
    EXPECT_EQ(Eval("m:GetEnabled(2)"), "true");
    // The phone is off, so the added requirement is not met. The Wi-Fi write below serves to bring
    // on the re-evaluation that finds this out.
    Ok("requirements:push_back(SettingsRequirements_CellularRadioOn)");
    EXPECT_EQ(Eval("requirements[1]"), "3");
    SetDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"WiFi", kWifiOnBit);
    DeliverChanges();
    EXPECT_EQ(Eval("m:GetEnabled(2)"), "false");

    Ok("local item = SettingsItem(); own = item.Requirements; own:push_back(1)");
    // The item was local to the chunk and is now out of reach, so the vector must keep alive what
    // it belongs to.
    Collect();
    EXPECT_EQ(Eval("own:front()"), "1");
    Ok("own:pop_back()");
    // `own` is empty by now, so its first three calls have nothing to act on. `requirements` holds
    // two values, at 0 and 1, which makes 2 the first bad index.
    const struct {
        const char* code;
        const char* error;
    } kErrors[] = {
        {"own:pop_back()", "SWIG_IndexError:in vector::pop_back()"},
        {"own:front()", "SWIG_IndexError:in vector::front()"},
        {"own:back()", "SWIG_IndexError:in vector::back()"},
        {"local x = requirements[2]", "SWIG_IndexError:in vector::__getitem__()"},
        {"requirements[-1] = 0", "SWIG_IndexError:in vector::__setitem__()"},
        {"items:GetItem(5)", "index out of range"},
        {"phone.Type = 3", "Attempt to set immutable variable: Type"},
    };
    for (const auto& c : kErrors) EXPECT_EQ(Run(c.code), c.error) << c.code;
    // The refused pop_back must not have changed the size.
    EXPECT_EQ(Eval("own:empty()"), "true");
}

// Re-evaluations queued for a manager that has gone never run, and one whose
// status read fails is dropped without leaving the message loop.
TEST_F(Settings, QueuedReEvaluationsAreSafe) {
    SetStatus(true, true, false, false);
    Ok("m = SettingsItemManager()");
    SetDword(HKEY_CURRENT_USER, kUserSettingsKey, u"ActiveSyncConfigured", 1);
    // Only waits and does not run the jobs, so the re-evaluation is still queued when its manager
    // is collected below.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    Ok("m = nil");
    Collect();
    m_ui.RunAll();

    Ok("m = SettingsItemManager(); fired = 0; m.OnEnabledChanged:connect(function() fired = fired + 1 end)");
    // Set after the manager is built, so that the failure meets the queued re-evaluation and not
    // the first one.
    platform::SetWirelessFailure(E_FAIL);
    SetDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"WiFi", kWifiOnBit);
    DeliverChanges();
    // Must be undone before the last check, which builds another manager.
    platform::SetWirelessFailure(S_OK);
    EXPECT_EQ(Eval("fired"), "0");
    // The first item has no requirements at all, so front() finds an empty vector.
    EXPECT_EQ(Run("SettingsItemManager():GetAllSettingsItems():GetItem(0).Requirements:front()"),
              "SWIG_IndexError:in vector::front()");
}

// Views kept past their owners stay usable until the state closes, whatever
// the order in which the closing state collects them.
TEST_F(Settings, KeptViewsOutliveTheirOwnersNames) {
    Ok("value = MachineStatus().WifiOn; event = MachineStatus().SyncConfigured.OnValueChanged\n"
       "requirements = SettingsItemManager():GetAllSettingsItems():GetItem(4).Requirements\n"
       "event:connect(function() end)");
    // Takes away the status objects, the manager and the list, all of them temporaries above. The
    // connected handler stays until the state closes, so teardown is part of what is tested.
    Collect();
    EXPECT_EQ(Eval("value.Value"), "false");
    EXPECT_EQ(Eval("requirements:size()"), "3");
}

}  // namespace
