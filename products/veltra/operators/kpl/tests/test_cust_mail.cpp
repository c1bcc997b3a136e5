// TCustMail over a seeded registry and the launch table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "veltra/operators/kpl/TCustMail.h"

namespace {

using Veltra::Operators::KPL::TCustMail;

constexpr const char16_t* kSwyftKey = u"Software\\KP&L\\Swyft Mail Settings";
constexpr const char16_t* kBbcKey = u"Software\\Research In Motion\\BlackBerry";

// ASSERT_EQ in a void helper ends the helper alone: after a failed create the test body runs on
// with the key unseeded.
void CreateKey(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // An existing key is opened rather than refused, and both outcomes return ERROR_SUCCESS; only
    // the disposition, which is not looked at, tells them apart.
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, 0, nullptr, &key, &disposition), ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetDword(HKEY root, const char16_t* path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, 0, nullptr, &key, &disposition), ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

void SetText(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, 0, nullptr, &key, &disposition), ERROR_SUCCESS);
    // The size counts bytes and takes in the terminator. An empty text is stored as (0 + 1) * 2 =
    // 2 bytes, so the value exists but reads as empty, which is the case the "empty InstallDir"
    // row needs.
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

class CustMail : public ::testing::Test {
protected:
    // Declared before m_mail, so the device root is set up before the object under test and torn
    // down after it. The fixture is built anew for each test, so no seed carries over from one
    // test to the next.
    platform::ScopedDeviceRoot m_root;
    TCustMail m_mail;
};

TEST_F(CustMail, TheClientsAreInstalledAndSetUpAsTheRegistrySays) {
    const struct {
        const char* seed;
        // A plain function pointer: the lambdas in the rows convert to it because they capture
        // nothing.
        void (*apply)();
        bool getSwyft, configSwyft, getBbc;
    } kCases[] = {
        {"nothing", [] {}, false, false, false},
        {"Swyft key without \"registered\"", [] { CreateKey(HKEY_CURRENT_USER, kSwyftKey); }, true, false,
         false},
        {"\"registered\" 0", [] { SetDword(HKEY_CURRENT_USER, kSwyftKey, u"registered", 0); }, true, false,
         false},
        {"\"registered\" 1", [] { SetDword(HKEY_CURRENT_USER, kSwyftKey, u"registered", 1); }, true, true,
         false},
        {"BlackBerry key without \"InstallDir\"", [] { CreateKey(HKEY_LOCAL_MACHINE, kBbcKey); }, false,
         false, false},
        {"empty \"InstallDir\"", [] { SetText(HKEY_LOCAL_MACHINE, kBbcKey, u"InstallDir", u""); }, false,
         false, false},
        {"\"InstallDir\" set",
         [] { SetText(HKEY_LOCAL_MACHINE, kBbcKey, u"InstallDir", u"\\Program Files\\BlackBerry"); }, false,
         false, true},
    };
    for (const auto& c : kCases) {
        // Each row gets a root of its own, so seeds do not add up; with a shared one the Swyft key
        // of the earlier rows would still answer true in the BlackBerry rows. m_mail is the same
        // object throughout, so an answer kept from one row would fail a later one.
        platform::ScopedDeviceRoot root;
        c.apply();
        EXPECT_EQ(m_mail.IsGetSwyft(), c.getSwyft) << c.seed;
        EXPECT_EQ(m_mail.IsConfigSwyft(), c.configSwyft) << c.seed;
        EXPECT_EQ(m_mail.IsGetBbc(), c.getBbc) << c.seed;
        // Has no column in the table because it is expected to be false in each row, even the one
        // where "InstallDir" is set.
        EXPECT_FALSE(m_mail.IsConfigBbc()) << c.seed;
    }
}

struct Go {
    const char* name;
    // A pointer to member, so one loop can call the four methods on the fixture's m_mail and name
    // the failing one by its row.
    bool (TCustMail::*go)();
    const char16_t* program;
    const char16_t* commandLine;
};

const Go kGoes[] = {
    {"GoGetSwyft", &TCustMail::GoGetSwyft, u"\\Windows\\OperaL.exe",
     u"\"\\Program Files\\KP&L\\Swyft Mail\\installer01.html\""},
    {"GoConfigSwyft", &TCustMail::GoConfigSwyft,
     u"\\Program Files\\KP&L\\Swyft Mail Settings\\sevenSettingsApp.exe", u""},
    {"GoGetBbc", &TCustMail::GoGetBbc, u"\\Windows\\OperaL.exe",
     u"http://www.ntq.com/us/mobile/connect/K2810"},
    {"GoConfigBbc", &TCustMail::GoConfigBbc, u"\\Program Files\\BlackBerry\\BBSettings.exe", u""},
};

TEST_F(CustMail, EachProgramStartIsRecorded) {
    // All programs are registered before the first start. OperaL.exe stands in two rows and is
    // simply registered twice with the same arguments.
    for (const Go& go : kGoes) ASSERT_TRUE(platform::RegisterProgram(go.program, {"true"})) << go.name;
    for (const Go& go : kGoes) {
        EXPECT_TRUE((m_mail.*go.go)()) << go.name;
        const std::vector<platform::ProcessStart> starts = platform::ProcessStarts();
        // Has to be fatal: back() on an empty vector is undefined. The list is fetched again after
        // each call, so its last element is the start just made.
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.back().program, go.program) << go.name;
        EXPECT_EQ(starts.back().commandLine, go.commandLine) << go.name;
        EXPECT_EQ(starts.back().creationFlags, 0u) << go.name;
    }
}

// The browser that is missing makes GoGetBbc false as well, with a line like
// its siblings'.
TEST_F(CustMail, AProgramNotInTheLaunchTableAnswersFalseWithItsErrorLine) {
    // Nothing is registered in this test, so each start fails with code 2, the platform's "file
    // not found".
    for (const Go& go : kGoes) {
        // A new capture for each row keeps earlier lines out of the comparison, which is for the
        // exact text, for example "GoGetSwyft Create Process Error Code : 2".
        platform::DebugCapture capture;
        EXPECT_FALSE((m_mail.*go.go)()) << go.name;
        EXPECT_EQ(capture.Text(), std::string(go.name) + " Create Process Error Code : 2") << go.name;
    }
    // A start that fails must leave no record either.
    EXPECT_TRUE(platform::ProcessStarts().empty());
}

TEST_F(CustMail, TheBlackBerryPageIsASetting) {
    ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\OperaL.exe", {"true"}));
    // Written after m_mail was constructed, so the address has to be looked up when GoGetBbc is
    // called. It replaces the page that kGoes expects when the value is absent.
    SetText(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra\\KPL", u"BbcConnectAddress",
            u"https://example.org/connect");
    EXPECT_TRUE(m_mail.GoGetBbc());
    EXPECT_EQ(platform::ProcessStarts().back().commandLine, u"https://example.org/connect");
}

}  // namespace
