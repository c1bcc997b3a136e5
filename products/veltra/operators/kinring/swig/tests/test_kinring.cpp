// The favourite-contacts carousel as the edition's scripts use it, over a
// registry the test seeds or another process writes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/RegistryPeer.h"
#include "platform/utf.h"
#include "support/StatusScriptTest.h"
#include "veltra/ScriptModules.h"
#include "veltra/operators/kinring/Kinring_managerluabindings.h"
#include "veltra/operators/kinring/NTQKinring.h"

// Defines a static member the fixture class declares, so the value holds for the whole test
// program and not for one test.
const bool test::CoreScriptTest::kEngineFirst = true;

namespace {

constexpr const char16_t* kVeltraKey = u"\\Software\\NTQ\\Kin5\\Veltra";
constexpr const char16_t* kKin5AppKey = u"\\Software\\NTQ\\Kin5\\Kin5App";

// An ASSERT leaves only the function it stands in: when the write fails, the test is marked failed
// but the caller carries on.
void SetText(const std::u16string& path, const char16_t* name, const std::u16string& text) {
    ASSERT_EQ(RegistrySetString(HKEY_LOCAL_MACHINE, path.c_str(), name, text.c_str()), S_OK);
}

// Gives "<missing>" when the value can't be read, so tests can tell an absent value from an empty
// text.
std::string GetText(const std::u16string& path, const char16_t* name) {
    char16_t buffer[64] = {};
    if (FAILED(RegistryGetString(HKEY_LOCAL_MACHINE, path.c_str(), name, buffer, 64))) return "<missing>";
    return platform::Utf16ToUtf8(buffer);
}

// Takes the zero-based record number, not the carousel position: Favourite(4) is the key ending in
// \4, which scripts see at position 1.
std::u16string Favourite(int n) {
    return std::u16string(kVeltraKey) + u"\\" + platform::Utf8ToUtf16(std::to_string(n));
}

bool HasLine(const platform::DebugCapture& capture, const std::string& text) {
    return capture.Text().find(text) != std::string::npos;
}

// Each test gets the module loaded into its Lua state L and a launcher that can be started. The
// registry begins without favourites; tests that need them call SeedFavourites before they make
// the carousel.
class KinringScript : public status_script::StatusScriptTest {
protected:
    void SetUp() override {
        StatusScriptTest::SetUp();
        // The opener must be in the preload table before the require below, which finds the module
        // there by name.
        Veltra::AddPackagePreload(L, "Kinring_manager_svc", luaopen_Kinring_manager_svc);
        Ok("require 'Kinring_manager_svc'");
        // Puts a program behind the launcher's path, so that menu operations have something to
        // start.
        ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\kinringLauncher.exe", {"true"}));
    }

    // Five favourites, record n named "Person n" with n missed calls.
    void SeedFavourites() {
        // The record number shows up in the name, the phone's last digit and the missed calls, so
        // a wrong record is recognised whichever value is read.
        for (int n = 0; n < 5; ++n) {
            const std::u16string key = Favourite(n);
            SetText(key, u"Name", u"Person " + platform::Utf8ToUtf16(std::to_string(n)));
            SetText(key, u"Phone", u"+4470000000" + platform::Utf8ToUtf16(std::to_string(n)));
            SetText(key, u"Image", u"\\My Pictures\\p.jpg");
            status_script::SetDword(HKEY_LOCAL_MACHINE, key.c_str(), u"MissedCallCount", n);
        }
    }
};

// Positions count from 1 and run against the records: position p reads record 5 - p, so 1 gives
// record 4 and 5 gives record 0. Position 0 also gives record 0. Other positions yield an empty
// text or 0, not an error.
TEST_F(KinringScript, PositionsAddressTheRecordsInReverse) {
    SeedFavourites();
    platform::DebugCapture capture;
    Ok("k = NTQKinring()");
    const struct {
        int position;
        const char* name;
        const char* missed;
    } kCases[] = {
        {1, "Person 4", "4"}, {2, "Person 3", "3"}, {5, "Person 0", "0"}, {0, "Person 0", "0"},
        {6, "", "0"},         {-1, "", "0"},        {10, "", "0"},        {-5, "", "0"},
    };
    for (const auto& c : kCases) {
        const std::string p = std::to_string(c.position);
        EXPECT_EQ(Eval("k:GetContactName(" + p + ")"), c.name) << p;
        // The added fraction must be dropped, not rounded: 1.75 still means position 1 and gives 4
        // missed calls, where rounding up to 2 would give 3.
        EXPECT_EQ(Eval("k:GetMissedCallCount(" + p + ".75)"), c.missed) << p;
    }
    EXPECT_EQ(Eval("k:GetContactPhone(1)"), "+44700000004");
    // Favourites' texts stay out of the debug output.
    EXPECT_FALSE(HasLine(capture, "Person")) << capture.Text();
    EXPECT_FALSE(HasLine(capture, "+4470")) << capture.Text();
    EXPECT_TRUE(HasLine(capture, "NTQKinring NTQKinring::GetMissedCallCount() 4 4"));

    // Native callers reach every int: the far ends name no record either.
    Veltra::Operators::Kinring::NTQKinring native;
    // Counted first, so that a start caused by any of the calls below shows as a difference.
    const size_t starts = platform::ProcessStarts().size();
    // At the low end 5 - position no longer fits an int: for INT_MIN it would be 2,147,483,653,
    // above the maximum of 2,147,483,647. The range has to be settled without relying on that
    // subtraction.
    for (int position : {INT_MIN, INT_MIN + 4, INT_MAX}) {
        EXPECT_EQ(native.GetContactName(position), u"") << position;
        EXPECT_EQ(native.GetNotifications(position), 0) << position;
        native.NotifyKin5Service(position, Veltra::Operators::Kinring::Kin5_MOP_CALL);
    }
    EXPECT_EQ(platform::ProcessStarts().size(), starts);
}

TEST_F(KinringScript, SettingsAndTheirDefaults) {
    Ok("k = NTQKinring()");
    // Nothing has been written yet, so these are the built-in defaults: duration 4, threshold 110,
    // timer count 5, minimizing off.
    EXPECT_EQ(Eval("k:GetMicroIconDuration() .. ' ' .. k:GetCarouselThreshold() .. ' ' .. "
                   "k:GetMinimizedTimerCount() .. ' ' .. tostring(k:GetMinimizedEnabled())"),
              "4 110 5 false");
    EXPECT_EQ(Eval("k:IsVeltraEnabled()"), "false");
    platform::DebugCapture capture;
    // A missing value gives 10 and also leaves a line in the debug output.
    EXPECT_EQ(Eval("k:GetWheelFilterCount()"), "10");
    EXPECT_TRUE(HasLine(capture, "GetWheelFilterCount() read key REG_KIN5_WHEEL_FILTER fail"));

    status_script::SetDword(HKEY_LOCAL_MACHINE, kVeltraKey, u"MicroIconDuration", 9);
    status_script::SetDword(HKEY_LOCAL_MACHINE, kVeltraKey, u"MinimizeEnabled", 1);
    SetText(kVeltraKey, u"CarouselThreshold", u"7");  // a text is no number
    status_script::SetDword(HKEY_LOCAL_MACHINE, u"\\Software\\NTQ\\Kin5\\CustomizedKey", u"WheelMsgFilter",
                            3);
    // The Today plug-in's item; the reversed name is not it.
    status_script::SetDword(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Today\\Items\\Palmora 3D",
                            u"Enabled", 1);
    // Set to 0 so that a lookup under this name would answer false and fail the check below.
    status_script::SetDword(HKEY_LOCAL_MACHINE, u"\\Software\\Microsoft\\Today\\Items\\3D Palmora",
                            u"Enabled", 0);
    // A new object is made so that it starts from the values just written. The threshold stays at
    // 110 because its value was stored as text.
    Ok("k = NTQKinring()");
    EXPECT_EQ(Eval("k:GetMicroIconDuration() .. ' ' .. k:GetCarouselThreshold() .. ' ' .. "
                   "tostring(k:GetMinimizedEnabled()) .. ' ' .. k:GetWheelFilterCount()"),
              "9 110 true 3");
    EXPECT_EQ(Eval("k:IsVeltraEnabled()"), "true");
    // Truncates towards zero; rounding down would give -3 for the first.
    EXPECT_EQ(Eval("k:ToInteger(-2.75) .. ' ' .. k:ToInteger(3.5)"), "-2 3");
}

// The tick count keeps its low 16 bits, read as signed: a phone on for
// 100 s reads 100,000 - 2 x 65,536.
TEST_F(KinringScript, TheTickCountWrapsAt16Bits) {
    platform::TestClock clock;
    clock.Advance(DWORD{100000} - GetTickCount());  // the tick count wraps with the DWORD
    Ok("k = NTQKinring() a = k:GetTickCount()");
    // 100,000 - 131,072 = -31,072.
    EXPECT_EQ(Eval("a"), "-31072");
    clock.Advance(1000);
    Ok("b = k:GetTickCount()");
    EXPECT_EQ(Eval("b"), "-30072");
    // Lua's % takes the sign of the divisor, so the difference stays right across a wrap: from
    // 32767 to -32768 is -65535, and -65535 % 65536 is 1.
    EXPECT_EQ(Eval("(b - a) % 65536"), "1000");
}

// After a change is signalled, a record that has lost its name keeps the one read before, while a
// lost phone becomes empty and the count is taken anew.
TEST_F(KinringScript, ReReadingKeepsNamesAndEmptiesMissingPhones) {
    SeedFavourites();
    Ok("k = NTQKinring() heard = {} k.OnKin5Update:connect(function(n) heard[#heard + 1] = n end)");
    const std::u16string first = Favourite(4);
    // Deleting the key removes name, phone and image together; the next line brings it back with a
    // missed-call count alone.
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, first.c_str()), ERROR_SUCCESS);
    status_script::SetDword(HKEY_LOCAL_MACHINE, first.c_str(), u"MissedCallCount", 8);
    // Another process signals the new data.
    ASSERT_EQ(platform::testing::RunRegistryPeer(
                  {"dword", "HKLM", "\\Software\\NTQ\\Kin5\\Veltra", "LastUpdate", "2"}),
              0);
    DeliverChanges();
    // One signal raises the event once, with the argument 1.
    EXPECT_EQ(Eval("#heard .. ' ' .. heard[1]"), "1 1");
    EXPECT_EQ(Eval("k:GetContactName(1) .. '|' .. k:GetContactPhone(1) .. '|' .. k:GetMissedCallCount(1)"),
              "Person 4||8");
}

TEST_F(KinringScript, EveryWatchRaisesItsEventOnTheUiThread) {
    // Lua makes a fresh name variable for each turn of the loop, so each handler appends its own
    // event's name. OnKin5Update is left to the re-reading test.
    Ok("k = NTQKinring() heard = '' "
       "for _, name in ipairs({'OnSendKeyUpdate', 'OnGizmoStatusUpdate', 'OnTimeDateFmtUpdate', "
       "'OnMinimizeModeUpdate'}) do "
       "  k[name]:connect(function(n) heard = heard .. name .. n .. ' ' end) end");
    status_script::SetDword(HKEY_LOCAL_MACHINE, u"\\Software\\NTQ\\Kin5\\CustomizedKey", u"SendKey", 1);
    Ok("k:SetKin5GizmoActive(true)");
    Ok("k:SetKin5GizmoActive(true)");  // already so: no write, no event
    status_script::SetDword(HKEY_LOCAL_MACHINE, u"nls\\overrides", u"SSDte", 1);
    status_script::SetDword(HKEY_LOCAL_MACHINE, kVeltraKey, u"MinimizeEnabled", 1);
    // The writes alone run no handler; the events arrive when DeliverChanges runs.
    EXPECT_EQ(Eval("heard"), "");
    DeliverChanges();
    // Each event appears once, in the order of the writes, so the second SetKin5GizmoActive(true)
    // added nothing.
    EXPECT_EQ(Eval("heard"),
              "OnSendKeyUpdate1 OnGizmoStatusUpdate1 OnTimeDateFmtUpdate1 OnMinimizeModeUpdate1 ");
    EXPECT_EQ(Eval("k:GetMinimizedEnabled()"), "true");
    EXPECT_EQ(
        status_script::GetDword(HKEY_LOCAL_MACHINE, u"\\Software\\NTQ\\Kin5\\CustomizedKey", u"Enabled"), 1u);
}

TEST_F(KinringScript, JobsForADestroyedCarouselNeverRun) {
    Ok("k = NTQKinring() heard = 0 k.OnKin5Update:connect(function() heard = heard + 1 end)");
    status_script::SetDword(HKEY_LOCAL_MACHINE, kVeltraKey, u"LastUpdate", 5);
    // Waits for the notification to arrive while the carousel still lives. Without this the object
    // could be gone before there was any job to test.
    ASSERT_TRUE(platform::WaitForRegistryNotifications());
    // The first full collection runs the finalizer that deletes the carousel; the second frees
    // what was kept alive for it.
    Ok("k = nil collectgarbage() collectgarbage()");
    m_ui.RunAll();
    EXPECT_EQ(Eval("heard"), "0");
}

// One failed registration gives a retry line and no failure line; three in a row give one of each.
TEST_F(KinringScript, WatchRegistrationsAreRetried) {
    const struct {
        int failures;
        int retryLines;
        int failedLines;
    } kCases[] = {{1, 1, 0}, {3, 1, 1}};
    for (const auto& c : kCases) {
        platform::DebugCapture capture;
        // Must come before the carousel is made, because its construction registers the watches.
        platform::testing::FailNextRegistryNotifyCallbacks(c.failures);
        Ok("k = NTQKinring()");
        int retry = 0, failed = 0;
        for (const auto& line : capture.Lines()) {
            const std::string text = platform::Utf16ToUtf8(line);
            // Only lines that begin with this text count, which keeps the other watches' retries
            // out. Both kinds share the beginning; the word "failed" tells them apart.
            if (text.find("NTQKinring RegistryNotify::Start() error \\Software\\NTQ\\Kin5\\Veltra "
                          "LastUpdate do retry") == 0)
                ++(text.find("failed") != std::string::npos ? failed : retry);
        }
        EXPECT_EQ(retry, c.retryLines) << c.failures << capture.Text();
        EXPECT_EQ(failed, c.failedLines) << c.failures;
        Ok("k = nil collectgarbage()");
    }
}

// The command line carries the record number, not the position: position 2 becomes -open 3 and 5
// becomes -open 0. No favourites are seeded, so a launch doesn't depend on the record existing.
TEST_F(KinringScript, MenuOperationsStartTheLauncher) {
    Ok("k = NTQKinring()");
    const struct {
        const char* call;
        const char* commandLine;  // null: nothing starts
    } kCases[] = {
        {"k:NotifyKin5Service(2, Kin5_MOP_CALL)", "-open 3 -mop:Call"},
        {"k:NotifyKin5Service(2, Kin5_MOP_ADD)", "-open 3 -mop:open"},
        {"k:NotifyKin5Service(5, Kin5_MOP_SETTINGS)", "-open 0 -mop:Settings"},
        {"k:NotifyKin5Service(2, 42)", "-open 3 -mop:"},
        {"k:NotifyKin5Service(7, Kin5_MOP_CALL)", nullptr},
        {"k:NotifyKin5Service(2, Kin5_MOP_OPEN)", nullptr},
    };
    for (const auto& c : kCases) {
        const size_t before = platform::ProcessStarts().size();
        Ok(c.call);
        const auto starts = platform::ProcessStarts();
        if (!c.commandLine) {
            EXPECT_EQ(starts.size(), before) << c.call;
            continue;
        }
        ASSERT_EQ(starts.size(), before + 1) << c.call;
        EXPECT_EQ(platform::Utf16ToUtf8(starts.back().program), "\\Windows\\kinringLauncher.exe");
        EXPECT_EQ(platform::Utf16ToUtf8(starts.back().commandLine), c.commandLine) << c.call;
        EXPECT_EQ(starts.back().creationFlags, CREATE_NEW_CONSOLE);
    }
}

// The position leads to a contact id, and the id to the key holding the counts: Pos_2 = "41" leads
// to Contact_41\Data. A sum that begins with a non-zero number is copied whole to MissedCallsPrev
// and reset to "0", so "12abc" moves as it stands. "0" and "none" leave both values alone.
TEST_F(KinringScript, OpeningAFavouriteAcknowledgesItsMissedCalls) {
    const struct {
        int position;
        const char16_t* posValue;  // the Pos_ value looked up
        const char16_t* sum;
        const char* prev;  // after
        const char* sumAfter;
    } kCases[] = {
        {2, u"Pos_2", u"3", "3", "0"},
        {5, u"Pos_0", u"12abc", "12abc", "0"},
        {3, u"Pos_3", u"0", "<missing>", "0"},
        {4, u"Pos_4", u"none", "<missing>", "none"},
    };
    Ok("k = NTQKinring()");
    int id = 40;
    for (const auto& c : kCases) {
        // A new id for each case means a new Data key, so "<missing>" can't be spoiled by an
        // earlier case.
        ++id;
        SetText(kKin5AppKey, c.posValue, platform::Utf8ToUtf16(std::to_string(id)));
        const std::u16string data = std::u16string(kKin5AppKey) + u"\\Contact_" +
                                    platform::Utf8ToUtf16(std::to_string(id)) + u"\\Data";
        SetText(data, u"MissedCallsSum", c.sum);
        Ok("k:NotifyKin5Service(" + std::to_string(c.position) + ", Kin5_MOP_OPEN)");
        EXPECT_EQ(GetText(data, u"MissedCallsPrev"), c.prev) << c.position;
        EXPECT_EQ(GetText(data, u"MissedCallsSum"), c.sumAfter) << c.position;
    }
}

// Fractions of radii, centre and angle are dropped: the ellipse has radii 100 and 50 around (240,
// 200). Angle 0 is the left end, 240 - 100 = 140, 90 the top, 200 - 50 = 150, and 180 the right
// end, 340. With its fraction kept, 90.9 degrees would be about 1.6 away from 240, outside the
// tolerance.
TEST_F(KinringScript, EllipsePositions) {
    Ok("e = Ellipse(100.5, 50) e:SetCenter(240.9, 200)");
    const struct {
        const char* expression;
        double expected;
        double tolerance;
    } kCases[] = {
        {"e:GetPosX(0)", 140, 0.05},   {"e:GetPosY(90)", 150, 0.05},  {"e:GetPosX(180)", 340, 0},
        {"e:GetPosY(180)", 200, 0.05}, {"e:GetPosX(90.9)", 240, 0.2},
    };
    for (const auto& c : kCases)
        EXPECT_NEAR(std::stod(Eval(c.expression)), c.expected, c.tolerance) << c.expression;
}

}  // namespace
