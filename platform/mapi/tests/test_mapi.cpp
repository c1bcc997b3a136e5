/*
 * Checks logging on, listing message stores and composing mail, against a device root made for
 * each test. Fixture tests run inside a logged-on session, add stores through platform::mapi and
 * read them back as rows of a session table. Initialisation must come before logon and is counted,
 * so each MAPIInitialize needs its own MAPIUninitialize. The logon and compose tests go without
 * the fixture: one needs the uninitialised state, the other reads back what MailComposeMessage
 * recorded.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/device.h"
#include "platform/mapi.h"
#include "support/TableRows.h"

namespace {

// A logged-on session for one test, undone afterwards.
class MapiSession : public ::testing::Test {
protected:
    // A fatal failure here skips the test body but not TearDown, so TearDown checks m_session for
    // null.
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &m_session), S_OK);
    }
    void TearDown() override {
        if (m_session) m_session->Release();
        MAPIUninitialize();
    }

    // Every row of a fresh store table, queried one at a time.
    std::vector<MapiRow> AllRows(const std::vector<ULONG>& columns) {
        // EXPECT is used because ASSERT returns without a value, which a function that returns
        // rows cannot do.
        std::vector<MapiRow> all;
        IMapiTable* table = nullptr;
        EXPECT_EQ(m_session->GetMsgStoresTable(0, &table), S_OK);
        if (!table) return all;
        EXPECT_EQ(table->SetColumns(columns.data(), static_cast<ULONG>(columns.size()), 0), S_OK);
        all = mapi_test::AllRows(table);
        table->Release();
        return all;
    }

    // As a member it outlives TearDown, so the session is released while this root still stands.
    platform::ScopedDeviceRoot m_root;
    IMapiSession* m_session = nullptr;
};

TEST(MapiLogon, NeedsAnInitialisationThatWasNotUndone) {
    platform::ScopedDeviceRoot root;
    // A non-null start value shows that a failed logon itself sets the pointer to null.
    IMapiSession* session = reinterpret_cast<IMapiSession*>(1);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), MAPI_E_NOT_INITIALIZED);
    EXPECT_EQ(session, nullptr);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    // Two initialisations less one still allow a logon; taking back the second brings the error
    // again.
    MAPIUninitialize();
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
    session->Release();
    MAPIUninitialize();
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), MAPI_E_NOT_INITIALIZED);
}

TEST_F(MapiSession, StoreTableListsSeededStoresInOrderWithTheAskedColumns) {
    const std::u16string longName(600, u'x');
    for (const char16_t* name : {u"SMS", u"Work"}) ASSERT_TRUE(platform::mapi::AddMessageStore(name));
    ASSERT_TRUE(platform::mapi::AddMessageStore(longName));

    const auto rows = AllRows({PR_DISPLAY_NAME, PR_ENTRYID, 0x0E080003u});
    ASSERT_EQ(rows.size(), 3u);
    const std::u16string names[] = {u"SMS", u"Work", longName};
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].props.size(), 3u);
        EXPECT_EQ(rows[i].props[0].tag, PR_DISPLAY_NAME);
        EXPECT_EQ(rows[i].props[0].text, names[i]);
        EXPECT_EQ(rows[i].props[1].tag, PR_ENTRYID);
        EXPECT_FALSE(rows[i].props[1].bytes.empty());
        EXPECT_EQ(rows[i].props[2].tag, 0x0E08000Au);  // a column stores do not have
    }
    EXPECT_NE(rows[0].props[1].bytes, rows[1].props[1].bytes);

    ASSERT_TRUE(platform::mapi::RemoveAllMessageStores());
    EXPECT_TRUE(AllRows({PR_DISPLAY_NAME}).empty());
}

TEST_F(MapiSession, LoggedOffSessionGivesNoTable) {
    EXPECT_EQ(m_session->Logoff(0, 0, 0), S_OK);
    IMapiTable* table = nullptr;
    EXPECT_EQ(m_session->GetMsgStoresTable(0, &table), MAPI_E_LOGON_FAILED);
    EXPECT_EQ(table, nullptr);
}

TEST(MailCompose, RecordsEachRequestAndRefusesABadRecord) {
    platform::ScopedDeviceRoot root;
    MailComposeFields fields;
    fields.flags = 1;
    fields.account = u"Work";
    fields.messageClass = u"IPM.MMS";
    fields.subject = u"Hello";
    ASSERT_EQ(MailComposeMessage(&fields), S_OK);

    // The copy differs in its size alone, so that is what gets it refused. Neither refused call
    // leaves a record below.
    MailComposeFields wrongSize = fields;
    wrongSize.size = 44;
    EXPECT_EQ(MailComposeMessage(&wrongSize), E_INVALIDARG);
    EXPECT_EQ(MailComposeMessage(nullptr), E_INVALIDARG);

    const auto messages = platform::mapi::ComposedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].flags, 1u);
    EXPECT_EQ(messages[0].account, u"Work");
    EXPECT_EQ(messages[0].messageClass, u"IPM.MMS");
    EXPECT_EQ(messages[0].subject, u"Hello");
    EXPECT_EQ(messages[0].to, u"");
    EXPECT_EQ(messages[0].attachmentCount, 0u);
}

}  // namespace
