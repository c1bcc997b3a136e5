// CitrelStatus and Citrel_NavigateTo as the edition's scripts use them.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "nuvex/Debug.h"
#include "nuvex/swig/Runtime.h"
#include "platform/process.h"
#include "support/StatusScriptTest.h"
#include "veltra/ScriptModules.h"
#include "veltra/operators/citrel/CitrelStatus.h"
#include "veltra/operators/citrel/citrelluabindings.h"

const bool test::CoreScriptTest::kEngineFirst = true;

namespace {

using status_script::GetDword;
using status_script::SetDword;

// CitrelStatus.cpp has its own constant for this path, out of reach in an unnamed namespace, so
// the two must be changed together.
constexpr const char16_t* kCitrelKey = u"Software\\NTQ\\Veltra\\Citrel";

// The engine's trace, where assertions go once the engine is loaded.
std::u16string g_traced;
// Appends, so that one trace after another can be searched; nothing here empties the text again.
void Traced(const char16_t* text) {
    g_traced += text;
}

// Runs each test in a script state that has citrel_svc loaded. Tests set the registry themselves
// and make their own status.
class CitrelScript : public status_script::StatusScriptTest {
protected:
    void SetUp() override {
        StatusScriptTest::SetUp();
        Veltra::AddPackagePreload(L, "citrel_svc", luaopen_citrel_svc);
        Ok("require 'citrel_svc'");
    }
};

// No test value is stored beforehand, so what is read is the default each value got in the
// constructor: 0 for numbers, which is Analog for the clock, and an empty string for texts.
TEST_F(CitrelScript, WithoutItsKeyEveryValueIsItsDefault) {
    Ok("status = CitrelStatus()");
    const struct {
        const char* expression;
        const char* expected;
    } kCases[] = {
        {"status.ClockType.Value", "0"},
        {"status.ClockType.Exists", "false"},
        {"status.AnalogXPosition.Value", "0"},
        {"status.DigitalYPosition:GetValue()", "0"},
        {"status.CallPlanPath.Value == ''", "true"},
        {"status.RecentEventsArguments:GetValue() == ''", "true"},
        {"swig_type(status.ClockType)",
         "Veltra::Services::RegistryValue< unsigned int,Veltra::Operators::Citrel::ClockTypes::Value > *"},
        // The machine status it is.
        {"status.WifiOn.Value", "false"},
        {"ClockTypes_None + CitrelLocation_MyDocuments", "5"},
    };
    for (const auto& c : kCases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    EXPECT_EQ(Run("status.ClockType = 1"), "Attempt to set immutable variable: ClockType");
}

TEST_F(CitrelScript, StoredNumbersConvertAsTheHomePageReadsThem) {
    Ok("status = CitrelStatus()");
    const struct {
        DWORD stored;
        // Both sides of the limit: 2 is the last number taken as it is, 3 the first that falls
        // back to 0. 4294967295 would be -1 if signed and must fall back too.
        const char* clock;
    } kClocks[] = {{0, "0"}, {1, "1"}, {2, "2"}, {3, "0"}, {7, "0"}, {4294967295u, "0"}};
    for (const auto& c : kClocks) {
        SetDword(HKEY_CURRENT_USER, kCitrelKey, u"ClockType", c.stored);
        EXPECT_EQ(Eval("status.ClockType.Value"), c.clock) << c.stored;
    }
    // 4294967286 is 2 to the power of 32 less 10. Positions are stored as unsigned words but read
    // as signed numbers, so it comes back as -10.
    SetDword(HKEY_CURRENT_USER, kCitrelKey, u"AnalogYPosition", 4294967286u);
    EXPECT_EQ(Eval("status.AnalogYPosition.Value"), "-10");
}

// ClockType was given a converter for reading and nothing for writing, so assigning its Value
// trips an assertion and leaves the stored 2 alone. The positions can be written.
TEST_F(CitrelScript, OnlyThePositionsAreWritten) {
    SetDword(HKEY_CURRENT_USER, kCitrelKey, u"ClockType", 2);
    Ok("status = CitrelStatus() heard = 0 "
       "status.AnalogXPosition.OnValueChanged:connect(function() heard = heard + 1 end)");
    // The handler is connected just around the one write that asserts, so g_traced holds that text
    // and not the trace of the whole test.
    nuvex::Debug::OnTrace.Connect(&Traced);
    Ok("status.ClockType.Value = 1");
    nuvex::Debug::OnTrace.Disconnect(&Traced);
    EXPECT_NE(g_traced.find(u"_unconverter != NULL || _setter != NULL"), std::u16string::npos);
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kCitrelKey, u"ClockType"), 2u);

    Ok("status.AnalogXPosition.Value = 40");
    EXPECT_EQ(GetDword(HKEY_CURRENT_USER, kCitrelKey, u"AnalogXPosition"), 40u);
    // The write is in the registry already, but the event waits until changes are delivered. A
    // script therefore never hears its own write in the middle of the statement that made it.
    EXPECT_EQ(Eval("heard"), "0");
    DeliverChanges();
    EXPECT_EQ(Eval("heard"), "1");
}

// A value keeps the status it was read from; once native code has destroyed
// that status, the value is stale and never read.
TEST_F(CitrelScript, AValueOutlivesItsStatusOnlyAsAStaleHandle) {
    SetDword(HKEY_CURRENT_USER, kCitrelKey, u"DigitalXPosition", 12);
    Ok("status = CitrelStatus() kept = status.DigitalXPosition status = nil");
    Collect();
    // The status has no script name left, but the value keeps it alive, so the stored 12 can still
    // be read.
    EXPECT_EQ(Eval("kept.Value"), "12");

    auto native = std::make_unique<Veltra::Operators::Citrel::CitrelStatus>();
    swig_module_info* module = SWIG_Lua_GetModule(L);
    // Starting and ending at the same module makes the search go once round the whole ring of
    // loaded modules. The text has to be the readable name from the bindings' type table.
    swig_type_info* type = SWIG_TypeQueryModule(module, module, "Veltra::Operators::Citrel::CitrelStatus *");
    ASSERT_NE(type, nullptr);
    // The final 0 means that the script does not own the object. native remains the sole owner,
    // and the reset below is the one deletion.
    SWIG_Lua_NewPointerObj(L, native.get(), type, 0);
    lua_setglobal(L, "borrowed");
    Ok("kept = borrowed.DigitalXPosition assert(kept.Value == 12)");
    // Runs the destructor, whose EndScriptLifeline makes the handles stale. From here on the value
    // and the borrowed status must both be refused as arguments.
    native.reset();
    EXPECT_EQ(Run("return kept.Value"), "Invalid argument 1");
    EXPECT_EQ(Run("return kept:GetExists()"), "Invalid argument 1");
    EXPECT_EQ(Run("return borrowed.ClockType"), "Invalid argument 1");
}

TEST_F(CitrelScript, NavigateToStartsTheLocationsFixedProgram) {
    for (const char16_t* program : {u"\\Application Data\\QEV_APP\\QEV_CALLPLAN.exe",
                                    u"\\Application Data\\QEV_APP\\QEV_OPT.exe", u"\\Windows\\fexplore.exe"})
        ASSERT_TRUE(platform::RegisterProgram(program, {"true"}));
    // A stored path that differs from the built-in one: CallPlan must still start
    // QEV_CALLPLAN.exe, which shows that the registry isn't consulted.
    ASSERT_EQ(RegistrySetString(HKEY_LOCAL_MACHINE, kCitrelKey, u"CallPlanPath", u"\\Windows\\other.exe"),
              S_OK);
    const struct {
        const char* location;
        const char16_t* program;
        const char16_t* commandLine;
    } kCases[] = {
        {"CitrelLocation_CallPlan", u"\\Application Data\\QEV_APP\\QEV_CALLPLAN.exe", u""},
        {"CitrelLocation_DeviceStatus", u"\\Application Data\\QEV_APP\\QEV_OPT.exe", u"MYPHONE"},
        {"1.75", u"\\Application Data\\QEV_APP\\QEV_OPT.exe", u"MYPHONE"},
        {"CitrelLocation_MyDocuments", u"\\Windows\\fexplore.exe", u"\\My Documents"},
        {"CitrelLocation_HomeTab", nullptr, nullptr},
        {"9", nullptr, nullptr},
        {"-1", nullptr, nullptr},
    };
    for (const auto& c : kCases) {
        // The list of starts grows through the loop, so each case is measured against the count
        // taken just before it.
        const size_t before = platform::ProcessStarts().size();
        Ok(std::string("Citrel_NavigateTo(") + c.location + ")");
        const std::vector<platform::ProcessStart> starts = platform::ProcessStarts();
        if (!c.program) {
            EXPECT_EQ(starts.size(), before) << c.location;
            continue;
        }
        ASSERT_EQ(starts.size(), before + 1) << c.location;
        EXPECT_EQ(starts.back().program, c.program) << c.location;
        EXPECT_EQ(starts.back().commandLine, c.commandLine) << c.location;
        EXPECT_EQ(starts.back().creationFlags, 0u) << c.location;
    }
}

TEST_F(CitrelScript, NavigateToTakesTheSystemsStringOnlyAsAnObject) {
    // Wrong types and a wrong count end in this one message. nil as the second argument gets past
    // the overload choice and is refused later, by its position.
    const char* const kOverloaded = "No matching function for overloaded 'Citrel_NavigateTo'";
    EXPECT_EQ(Run("Citrel_NavigateTo(0, 'text')"), kOverloaded);
    EXPECT_EQ(Run("Citrel_NavigateTo('x')"), kOverloaded);
    EXPECT_EQ(Run("Citrel_NavigateTo()"), kOverloaded);
    EXPECT_EQ(Run("Citrel_NavigateTo(0, CitrelStatus())"), kOverloaded);
    EXPECT_EQ(Run("Citrel_NavigateTo(0, nil)"), "Invalid argument 2");
    // None of the refused calls may have started a program, though several of them carry 0, a
    // valid location.
    EXPECT_TRUE(platform::ProcessStarts().empty());
}

}  // namespace
