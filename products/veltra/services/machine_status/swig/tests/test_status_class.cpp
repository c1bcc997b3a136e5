// MachineStatus and its registry values as scripts see them.
#include <gtest/gtest.h>

#include "nuvex/swig/Runtime.h"
#include "platform/notification.h"
#include "platform/wireless.h"
#include "support/StatusScriptTest.h"
#include "veltra/ScriptModules.h"
#include "veltra/services/machine_status/RegistryValue.h"

const bool test::CoreScriptTest::kEngineFirst = true;

namespace {

using status_script::GetDword;
using status_script::SetDword;
using status_script::StatusScriptTest;

constexpr const char16_t* kVolumeKey = u"ControlPanel\\Volume";
constexpr const char16_t* kUserSettingsKey = u"Software\\NTQ\\Veltra";

class StatusClass : public StatusScriptTest {};

// Registering the modules is enough to make the bindings usable: the last two checks run in a bare
// Lua state that has just the standard libraries and RegisterScriptModules.
TEST_F(StatusClass, OpensIntoTheGlobalsWithItsConstants) {
    EXPECT_EQ(Eval("RingModeType_Vibrate"), "3");
    EXPECT_EQ(Eval("SettingType_MicrosoftPush"), "6");
    EXPECT_EQ(Eval("SettingsRequirements_CellularRadioOn"), "3");
    // A global that was not registered reads as nil instead of raising an error.
    EXPECT_EQ(Eval("SettingsRequirements_ActiveSyncAvailable"), "nil");
    EXPECT_EQ(Eval("type(machine_status_svc)"), "nil");
    EXPECT_EQ(Eval("type(MachineStatus_GetPhoneNumber())"), "string");

    // Every new state of the root movie can require it.
    lua_State* other = luaL_newstate();
    luaL_openlibs(other);
    Veltra::RegisterScriptModules(other);
    // The module hands back its own name as a string, not a table. Its classes and functions land
    // in the globals, as the next check shows by calling MachineStatus directly.
    EXPECT_EQ(
        nuvex::testing::RunChunk(other, "assert(require('machine_status_svc') == 'machine_status_svc')"), "");
    EXPECT_EQ(nuvex::testing::RunChunk(other, "assert(MachineStatus().WifiOn.Value == false)"), "");
    lua_close(other);
}

TEST_F(StatusClass, PropertiesAreReadOnlyViewsThatSetThroughTheirValues) {
    Ok("status = MachineStatus(1, 2)");
    EXPECT_EQ(Run("status.SystemVolume = 5"), "Attempt to set immutable variable: SystemVolume");
    Ok("status.SystemVolume:SetValue(50)");
    // 50% of 0xFFFF is 32767.5; the fraction is dropped and 0x7FFF is stored in both 16-bit
    // halves.
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kVolumeKey, u"Volume"), 0x7FFF7FFFu);
    // Read back through the channel's float scale, as the phone does.
    EXPECT_EQ(Eval("status.SystemVolume.Value"), "49");
    EXPECT_EQ(Eval("status.SystemVolume == status.SystemVolume"), "true");
    EXPECT_EQ(Run("status.SystemVolume.Exists = false"), "Attempt to set immutable variable: Exists");
    EXPECT_EQ(Eval("status.SystemVolume.Exists"), "true");
}

TEST_F(StatusClass, ValueClassesGiveTheirScriptTypes) {
    // The stored 7 reads as 1 and stays a number, so a script has to compare it: in Lua even 0
    // counts as true.
    SetDword(HKEY_CURRENT_USER, kUserSettingsKey, u"DoNotShowWireless", 7);
    SetDword(HKEY_CURRENT_USER, kUserSettingsKey, u"FadeColor", 0x11223344);
    Ok("status = MachineStatus()");
    // type() covers values that become plain Lua types, swig_type() the wrapped C++ objects, whose
    // names are compared as text, blanks included. Two reads of FadeColor.Value give two objects
    // that compare unequal, unlike two reads of a property such as SystemVolume.
    const struct {
        const char* expression;
        const char* expected;
    } kCases[] = {
        {"type(status.DoNotShowWireless.Value)", "number"},
        {"status.DoNotShowWireless.Value", "1"},
        {"type(status.WifiOn.Value)", "boolean"},
        {"type(status.MissedCalls:GetValue())", "number"},
        {"type(status.MobileOperator.Value)", "string"},
        {"type(status.RingMode.Value)", "number"},
        {"swig_type(status.FadeColor.Value)", "nuvex::Color *"},
        {"status.FadeColor.Value ~= status.FadeColor.Value", "true"},
        {"swig_type(status.CurrentTime.Value)", "Veltra::Services::Time *"},
        {"swig_type(status.AlarmTime_0)",
         "Veltra::Services::RegistryValue< BinaryRegistryData,Veltra::Services::Time > *"},
        {"type(status.AlarmDays_1.Value)", "number"},
        {"type(status.IsArcMsgAdded.Value)", "boolean"},
        {"swig_type(status.ActiveProfile.OnValueChanged)", "corvane::detail::ILuaEvent *"},
    };
    for (const auto& c : kCases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(StatusClass, ValuesTakeScriptArgumentsAsTheirTypes) {
    // Bits 0 and 2 are set. Assigning nil counts as false and clears bit 2 (0x4), so 0x5 becomes
    // 0x1.
    SetDword(HKEY_CURRENT_USER, kVolumeKey, u"Mute", 0x5);
    Ok("MachineStatus().EventSoundsOn.Value = nil");
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kVolumeKey, u"Mute"), 0x1u);

    // A byte keeps the low 8 bits of the number's whole part.
    Veltra::Services::MachineStatus::RegistryValue<BinaryRegistryData, unsigned char> days(
        boost::shared_ptr<RegistryKey>(new RegistryKey(HKEY_CURRENT_USER, Bstrlib::BString(u"Test"))),
        Bstrlib::BString(u"Days"),
        +[](const BinaryRegistryData& raw) -> unsigned char { return raw.size ? raw.data[0] : 0; },
        +[](const BinaryRegistryData&, const unsigned char& value) { return BinaryRegistryData(&value, 1); });
    // A binary write only replaces a value that exists.
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(HKEY_CURRENT_USER, u"Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The seed differs from the expected 44, so a dropped write would be noticed.
    const BYTE zero = 0;
    EXPECT_EQ(RegSetValueEx(key, u"Days", 0, REG_BINARY, &zero, 1), ERROR_SUCCESS);
    RegCloseKey(key);
    swig_type_info* type =
        SWIG_TypeQueryModule(SWIG_Lua_GetModule(L), SWIG_Lua_GetModule(L),
                             "Veltra::Services::RegistryValue< BinaryRegistryData,unsigned char > *");
    ASSERT_TRUE(type);
    // The final 0 leaves ownership with C++: days is a local object, and Lua must not delete it
    // when the wrapper is collected.
    SWIG_Lua_NewPointerObj(L, &days, type, 0);
    lua_setglobal(L, "days");
    Ok("days.Value = 300");
    // 300 is 256 + 44, and the low byte is what remains.
    EXPECT_EQ(days.GetValue(), 44);
    // Drops the script's reference while the local object still exists, so that no later chunk
    // reaches it through a dangling pointer.
    Ok("days = nil");
}

// Positions count the object itself. A colon call passes it as argument 1, so the 'x' in
// status:GetNextAlarm('x') is argument 2; in a dot call such as status.RemoveSMSNotification(5)
// the 5 takes the object's place and is argument 1.
TEST_F(StatusClass, WrongArgumentsAreRefusedByPosition) {
    Ok("status = MachineStatus(); time = Time()");
    const struct {
        const char* code;
        const char* error;
    } kCases[] = {
        {"status.RemoveSMSNotification(5)", "Invalid argument 1"},
        {"status.RemoveMailNotification(nil)", "Invalid argument 1"},
        {"status:GetNextAlarm('x')", "Invalid argument 2"},
        {"status:GetNextAlarm(nil)", "Invalid argument 2"},
        {"status.SystemVolume.GetValue(time)", "Invalid argument 1"},
        {"status.FadeColor:SetValue(nil)", "Invalid argument 2"},
        {"status.CurrentTime.GetValue(nil)", "Invalid argument 1"},
    };
    for (const auto& c : kCases) EXPECT_EQ(Run(c.code), c.error) << c.code;
}

// A value that cannot be switched raises its text and writes nothing.
TEST_F(StatusClass, AFailingSetterRaisesItsText) {
    platform::SetWirelessFailure(E_FAIL);
    EXPECT_EQ(Run("MachineStatus().FlightModeOff.Value = true"), "Failed to enter or leave fight mode.");
    EXPECT_EQ(Run("return MachineStatus().FlightModeOff.Value"), "Failed to get the flight mode state.");
    platform::SetWirelessFailure(S_OK);
    // 9 is a number and so passes the argument check; it is refused when the level is turned into
    // its stored form, which has nothing to do with the wireless failure above.
    EXPECT_EQ(Run("MachineStatus().ScreenVolume.Value = 9"), "Unexpected VolumeLevel value");
}

TEST_F(StatusClass, AHandlerFiresOnTheUiThreadAndOutlivesItsScriptObject) {
    // The handler hangs on one table and the write goes through the other, so the change has to
    // travel through the registry. The event object fetched for connect is not kept in a script
    // variable.
    Ok("heard = 0; first = MachineStatus(); second = MachineStatus()\n"
       "first.ActiveProfile.OnValueChanged:connect(function() heard = heard + 1 end)");
    Collect();
    Ok("second.ActiveProfile:SetValue(Profile_Silent)");
    // The write alone does not call the handler; it runs when DeliverChanges works off the UI
    // thread's jobs.
    EXPECT_EQ(Eval("heard"), "0");
    DeliverChanges();
    EXPECT_EQ(Eval("heard"), "1");
    EXPECT_EQ(Eval("first.ActiveProfile.Value"), "1");
}

TEST_F(StatusClass, NotificationsAndTheClock) {
    constexpr CLSID kSms = {0xA877D65B, 0x239C, 0x47A7, {0x93, 0x04, 0x0D, 0x34, 0x7F, 0x58, 0x04, 0x08}};
    SHNOTIFICATIONDATA shown = {sizeof(SHNOTIFICATIONDATA), 0, kSms, u"SMS", u""};
    ASSERT_EQ(SHNotificationAdd(&shown), S_OK);
    Ok("status = MachineStatus()");
    // Mail goes first to show that removal is by kind: it finds nothing and must leave the SMS
    // notification for the next call.
    EXPECT_EQ(Eval("status:RemoveMailNotification()"), "false");
    EXPECT_EQ(Eval("status:RemoveSMSNotification()"), "true");
    EXPECT_TRUE(platform::ShownNotifications().empty());
    // The result tells whether something was removed, so a second call gives false.
    EXPECT_EQ(Eval("status:RemoveSMSNotification()"), "false");
    EXPECT_EQ(Eval("status:SetSystemTimeByCurrentSystemTime()"), "true");
}

}  // namespace
