/*
 * Checks which message stores the mail account database lists, what each listed account reports,
 * and when the Visto client counts as supported. A test adds stores under a temporary device root,
 * runs Select and compares the names it reads back through the result, in order. Stores and
 * registry values have to be in place before Select, which reads them at that moment; a result
 * already handed out does not change afterwards. The fixture's log collects the lines of each
 * database made in a test, so checks on its first and last line depend on the order of the calls.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/mapi.h"
#include "platform/registry.h"
#include "support/StoreSession.h"
#include "veltra/services/database/Exception.h"
#include "veltra/services/messaging/MailAccount.h"
#include "veltra/testing/RecordingLog.h"

namespace {

using messaging_test::SetDword;
using messaging_test::SetString;
using Veltra::Services::Database::IQueryResult;
using Veltra::Services::Messaging::MailAccount;
using Veltra::Services::Messaging::MailAccountDatabase;

// The last case of the ActiveSync test changes the first group of this id under both keys and
// expects no account, so matching names are not enough: the id itself counts.
constexpr char16_t kProvider[] = u"{c6d47067-6e92-480e-b0fc-4ba82182fac7}";

// An engine with the mail provider and a partner with the same subkey, each
// with its "Enabled" value and its own spelling of the name.
void SetActiveSync(const std::u16string& engineName, DWORD engineEnabled, const std::u16string& partnerName,
                   DWORD partnerEnabled) {
    // The engine is set for the machine and the partner for the user, so the two values lie under
    // different root keys and can be switched separately.
    SetDword(HKEY_LOCAL_MACHINE, (u"System\\ActiveSync\\Engines\\{E1}\\Providers\\" + engineName).c_str(),
             u"Enabled", engineEnabled);
    SetDword(HKEY_CURRENT_USER, (u"Software\\Microsoft\\ActiveSync\\Partners\\{P1}\\" + partnerName).c_str(),
             u"Enabled", partnerEnabled);
}

class MailAccountsTest : public ::testing::Test {
protected:
    // Keeps the result's order, so the comparisons below check the order of the accounts as well
    // as their names.
    static std::vector<std::u16string> Names(IQueryResult<MailAccount>& result) {
        std::vector<std::u16string> names;
        for (int i = 0; i < result.GetCount(); ++i)
            names.emplace_back(result.GetItem(i)->GetAccountName().View());
        return names;
    }

    // A new database for each call, so no account can be left over from an earlier Select. The
    // temporary result lives until Names has copied the strings out of it.
    std::vector<std::u16string> Listed() {
        MailAccountDatabase database(log.Log());
        return Names(*database.Select(nullptr, nullptr));
    }

    platform::ScopedDeviceRoot root;
    veltra::testing::RecordingLog log{u"Messaging"};
};

// "SMS" is left out by its exact spelling, while "sms" is listed. "activesync" is listed as an
// ordinary store, but "ActiveSync" needs its registry values, which this test does not set.
TEST_F(MailAccountsTest, EveryStoreButSmsIsAnAccountNamesComparedWithCase) {
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS"));
    EXPECT_TRUE(Listed().empty());

    for (const char16_t* name : {u"sms", u"Work", u"activesync", u"ActiveSync"})
        ASSERT_TRUE(platform::mapi::AddMessageStore(name, u"SMTP"));
    MailAccountDatabase database(log.Log());
    const auto result = database.Select(nullptr, nullptr);
    EXPECT_EQ(Names(*result), (std::vector<std::u16string>{u"sms", u"Work", u"activesync"}));
    for (int i = 0; i < result->GetCount(); ++i) {
        // The account list carries no unread count; -1 stands in its place.
        EXPECT_EQ(result->GetItem(i)->GetUnreadMessages(), -1);
        EXPECT_EQ(result->GetItem(i)->GetTransportProvider(), u"SMTP");
    }
    // This line stems from the Listed call at the top, which wrote to the same log; the last line,
    // checked below, stems from the second Select.
    EXPECT_EQ(log.lines.front(), "0 Initializing MAPI.");
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(),
                        "0 Found new CEMAPI table - Name: Work Transport Provider: SMTP"),
              log.lines.end());
    EXPECT_EQ(log.lines.back(), "0 End of CEMAPI table list.");
}

TEST_F(MailAccountsTest, ActiveSyncIsListedOnlyWhileBothEngineAndPartnerEnableMail) {
    // This store belongs to the fixture's own root, which gets no ActiveSync values; the check
    // after the loop uses it.
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"ActiveSync"));
    const struct {
        const char16_t* engineName;
        DWORD engineEnabled;
        const char16_t* partnerName;
        DWORD partnerEnabled;
        bool listed;
    } cases[] = {
        {kProvider, 1, kProvider, 1, true},
        {u"{C6D47067-6E92-480E-B0FC-4BA82182FAC7}", 1, kProvider, 2, true},  // names in other case
        {kProvider, 5, u"{C6D47067-6E92-480E-B0FC-4BA82182FAC7}", 1, true},
        {kProvider, 0, kProvider, 1, false},
        {kProvider, 1, kProvider, 0, false},
        {u"{00000000-6e92-480e-b0fc-4ba82182fac7}", 1, u"{00000000-6e92-480e-b0fc-4ba82182fac7}", 1, false},
    };
    for (const auto& c : cases) {
        // Takes the place of the fixture's root until the iteration ends, so no case sees the keys
        // of the one before.
        platform::ScopedDeviceRoot fresh;
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"ActiveSync"));
        SetActiveSync(c.engineName, c.engineEnabled, c.partnerName, c.partnerEnabled);
        // Each nonzero value enables: engine 5 with partner 1 lists one account, engine 0 with
        // partner 1 lists none.
        EXPECT_EQ(Listed().size(), c.listed ? 1u : 0u)
            << platform::Utf16ToUtf8(c.engineName) << " " << c.engineEnabled << " " << c.partnerEnabled;
    }
    // Without any ActiveSync key.
    EXPECT_TRUE(Listed().empty());
}

TEST_F(MailAccountsTest, ADamagedRowIsSkippedAndTheRowsAfterItListed) {
    for (const char16_t* name : {u"First", u"Broken", u"Last"})
        ASSERT_TRUE(platform::mapi::AddMessageStore(name));
    // Only the provider column of the middle row fails, so "Last" shows that the reading went on
    // past it.
    ASSERT_TRUE(platform::mapi::SetStoreColumnError(u"Broken", PR_CE_TRANSPORT_PROVIDER));
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"First", u"Last"}));
    EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "2 Found invalid row in CEMAPI table list."),
              log.lines.end());
}

TEST_F(MailAccountsTest, ResultsAreIndependentCopiesAndRefuseWrites) {
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work"));
    MailAccountDatabase database(log.Log());
    const auto first = database.Select(nullptr, nullptr);
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Home"));
    const auto second = database.Select(nullptr, nullptr);
    EXPECT_EQ(Names(*first), std::vector<std::u16string>{u"Work"});
    EXPECT_EQ(Names(*second), (std::vector<std::u16string>{u"Work", u"Home"}));
    // Out of range gives nothing.
    for (int index : {-1, 1, 100}) EXPECT_EQ(first->GetItem(index), nullptr) << index;

    // A copy of a listed account, so the refusals below cannot be put down to an unknown one.
    MailAccount account = *first->GetItem(0);
    using Veltra::Services::Database::DatabaseOperationResult;
    EXPECT_EQ(database.Insert(account),
              Veltra::Services::Database::DatabaseOperationResult::InvalidOperation);
    EXPECT_EQ(database.Delete(account),
              Veltra::Services::Database::DatabaseOperationResult::InvalidOperation);
    EXPECT_EQ(database.Update(account),
              Veltra::Services::Database::DatabaseOperationResult::InvalidOperation);
    // The database holds what its latest Select read, Work and Home; the refused calls neither
    // added nor removed an account.
    EXPECT_EQ(database.GetAccounts().size(), 2u);
}

TEST_F(MailAccountsTest, AFailingLogonThrowsWithTheMethodAndLine) {
    // Without a device root the store database cannot be opened.
    platform::SetDeviceRoot("/proc/no-such-device");
    // Made outside the try block: the constructor must not fail, and the exception has to come
    // from Select.
    MailAccountDatabase database(log.Log());
    try {
        database.Select(nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Veltra::Services::Database::Exception& failure) {
        EXPECT_EQ(failure.m_Function, u"Veltra::database::MailAccountDatabase::PopulateAccounts");
        // The number is part of the expected exception and must stay 120 even when the throwing
        // code moves.
        EXPECT_EQ(failure.m_Line, 120);
        EXPECT_EQ(failure.m_Description, u"0x80040111");
    }
    EXPECT_TRUE(database.GetAccounts().empty());
}

// Either condition is enough: a setting of 0 with "de-de" still gives true. The locale is compared
// whole and without case, so "DE-DE" counts and "de-at" does not.
TEST(VistoSupport, FollowsTheSettingOrAGermanLocale) {
    const struct {
        bool hasSetting;
        DWORD supported;
        const char16_t* locale;
        bool expected;
    } cases[] = {
        {false, 0, nullptr, false}, {true, 1, nullptr, true},  {false, 0, u"DE-DE", true},
        {true, 0, u"en-us", false}, {true, 0, u"de-de", true}, {false, 0, u"de-at", false},
    };
    for (const auto& c : cases) {
        platform::ScopedDeviceRoot root;
        // A missing value and a stored 0 are different cases, hence the separate flag; a null
        // locale likewise leaves that value unwritten.
        if (c.hasSetting)
            SetDword(HKEY_LOCAL_MACHINE, u"Software\\NTQ\\Veltra", u"VistoSupported", c.supported);
        if (c.locale) SetString(HKEY_CURRENT_USER, u"Software\\NTQ\\Veltra", u"Locale", c.locale);
        EXPECT_EQ(Veltra::Services::Messaging::TSpecialMsgClient::IsVistoSupport(), c.expected)
            << c.hasSetting << c.supported << (c.locale ? platform::Utf16ToUtf8(c.locale) : "");
    }
}

}  // namespace
