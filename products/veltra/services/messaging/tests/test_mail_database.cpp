/*
 * Drives a mail database against the platform's message stores and checks its answers. A typical
 * test delivers messages with chosen times and folders, opens the database by store name, then
 * compares a Select, Insert, delete or setting with what the store holds. Counting wrappers around
 * the store's folder and table record row reads and can refuse restrictions, and an advise sink
 * collects the store's deletion notices. Work the store posts back waits in the fixture's
 * dispatcher until a test calls RunAll, so a test decides when a listed result may change.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/make_shared.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tapi.h"
#include "support/Inbox.h"
#include "support/MailDatabaseSession.h"
#include "veltra/services/database/Exception.h"

namespace {

using Bstrlib::BString;
using messaging_test::MailDatabaseSession;
using messaging_test::Minute;
using messaging_test::ResultChanges;
using platform::mapi::FolderKind;
using platform::mapi::IncomingMessage;
using Veltra::Services::Database::BooleanOperator;
using Veltra::Services::Database::DatabaseOperationResult;
using Veltra::Services::Database::Operator;
using Veltra::Services::Database::SortDirection;
using Veltra::Services::Messaging::MailMessage;
using Veltra::Services::Messaging::MailQueryResult;
using Veltra::Services::Messaging::MailSortBy;
using Veltra::Services::Messaging::MailWhereCondition;

using MailDatabaseTest = MailDatabaseSession;

// The delivery order differs from the time order on purpose, so the store's order (in-3, in-1) can
// be told from a sort by time (in-1, in-3). The draft and the message in the SMS store must not
// turn up in any listing.
TEST_F(MailDatabaseTest, SelectsTheInboxThenSentItemsEachInTheStoresOrder) {
    Deliver(u"in-3", Minute(3));
    Deliver(u"in-1", Minute(1));
    Deliver(u"sent-2", Minute(2), FolderKind::SentItems);
    Deliver(u"draft-0", Minute(0), FolderKind::Drafts);
    Deliver(u"sms-0", Minute(0), FolderKind::Inbox, u"SMS");
    const auto database = Open(u"Work");
    ASSERT_TRUE(database->HasStore());
    // Sort fields are given by name as text, so a misspelt one shows up only at run time; the end
    // of this test pins what happens then.
    MailSortBy byTime(BString(u"DeliveryTime"), SortDirection::Ascending);

    EXPECT_EQ(Senders(*Select(*database, nullptr, &byTime)), (std::vector<std::string>{"in-1", "in-3"}));
    // A condition on which SetCondition was not called lets both inbox messages through. It is
    // used here to carry m_IncludeSentItems.
    MailWhereCondition conversation;
    EXPECT_EQ(Senders(*Select(*database, &conversation, nullptr)),
              (std::vector<std::string>{"in-3", "in-1"}));
    // Sent Items follow the whole inbox instead of being interleaved by time.
    conversation.m_IncludeSentItems = true;
    // By time alone, sent-2 at minute 2 would stand between in-1 and in-3. The sort applies within
    // each folder, so it comes last.
    EXPECT_EQ(Senders(*Select(*database, &conversation, &byTime)),
              (std::vector<std::string>{"in-1", "in-3", "sent-2"}));
    // The lower-case field name must work like DeliveryTime above. Descending order turns the
    // inbox round but still leaves Sent Items after it.
    MailSortBy descending(BString(u"deliverytime"), SortDirection::Descending);
    EXPECT_EQ(Senders(*Select(*database, &conversation, &descending)),
              (std::vector<std::string>{"in-3", "in-1", "sent-2"}));
    // An unknown field still lists everything, in the store's order.
    MailSortBy unknown(BString(u"Colour"), SortDirection::Ascending);
    // Had the unknown field fallen back to a sort by time, in-1 would come first.
    EXPECT_EQ(Senders(*Select(*database, nullptr, &unknown)), (std::vector<std::string>{"in-3", "in-1"}));
    // The first listing comes without events and posts nothing.
    EXPECT_TRUE(dispatcher.jobs.empty());
}

// Two kinds of row are covered: those whose row alone settles whether they match, and those whose
// message has to be read first.
TEST_F(MailDatabaseTest, ListsEveryRowAndDecidesUndecidedOnesBeforeItReturns) {
    std::vector<std::string> expected;
    for (int i = 0; i < 25; ++i) {
        // The letters run from a to y for 0 to 24, so each sender is distinct and plain ASCII, and
        // the narrowing copy into expected loses nothing.
        const std::u16string sender = u"m" + std::u16string(1, static_cast<char16_t>(u'a' + i));
        Deliver(sender.c_str(), Minute(i));
        expected.push_back(std::string(sender.begin(), sender.end()));
    }
    const auto database = Open(u"Work");
    // Minutes rise with delivery here, so no order has to be asked for to predict the list.
    EXPECT_EQ(Senders(*Select(*database, nullptr, nullptr)), expected);

    // The receiver is the last To recipient: a row that lists several cannot
    // tell it, so those messages are read before the Select returns, and the
    // matching ones stand in sort order; nothing is added afterwards.
    IncomingMessage toBob;
    // Bob is listed last and is therefore the receiver. With the two swapped, the condition below
    // would match neither message.
    toBob.recipients = {{MAPI_TO, u"carl@x", u"Carl"}, {MAPI_TO, u"bob@x", u"Bob"}};
    // Both get the same minute and zed is delivered first, so the answer amy, zed can come only
    // from the sort by Sender.
    for (const char16_t* sender : {u"zed", u"amy"}) {
        toBob.senderName = sender;
        toBob.deliveryTime = Minute(30);
        platform::mapi::DeliverMessage(u"Work", toBob);
    }
    MailWhereCondition receiver;
    // The recipient's name is Bob and the condition says bob: the comparison ignores case.
    receiver.SetCondition(BString(u"Receiver"), Operator::Equals, BString(u"bob"));
    MailSortBy bySender(BString(u"Sender"), SortDirection::Ascending);
    const auto result = Select(*database, &receiver, &bySender);
    // The recorder is attached after Select has returned, so it sees only changes that come later,
    // not the filling of the list.
    ResultChanges changes(*result);
    EXPECT_EQ(Senders(*result), (std::vector<std::string>{"amy", "zed"}));
    // Lets the queued notices reach the result now, so that a wrong second insertion would show in
    // the checks below.
    dispatcher.RunAll();
    // The store's notices of the two deliveries may reach the result after
    // it attached: they announce the messages but add neither a second time.
    std::erase(changes.seen, std::string("created"));
    // With the announcements taken out, any entry left would mean that the list itself was changed
    // after Select returned.
    EXPECT_EQ(changes.seen, (std::vector<std::string>{}));
    EXPECT_EQ(Senders(*result), (std::vector<std::string>{"amy", "zed"}));
}

// A contents table that writes down how many rows each read asked for and
// otherwise is the store's own, or one that cannot be restricted, as a store
// that reads every message answers.
class CountingTable : public IMapiTable {
public:
    // Takes over the caller's reference to the table: there is no AddRef here, and the last
    // Release gives it back. The vector is held by reference and must outlive the table.
    CountingTable(IMapiTable* table, std::vector<LONG>& reads, bool restricts)
        : m_table(table), m_reads(reads), m_restricts(restricts) {}
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        // The count is copied first because the member is gone once the object has deleted itself.
        const ULONG left = --m_references;
        if (left == 0) {
            m_table->Release();
            delete this;
        }
        return left;
    }
    HRESULT SetColumns(const ULONG* tags, ULONG count, ULONG flags) override {
        return m_table->SetColumns(tags, count, flags);
    }
    HRESULT QueryRows(LONG count, ULONG flags, MapiRowSet** rows) override {
        // Records the number of rows asked for, not the number returned, and does so before the
        // call, so a read that fails is listed too.
        m_reads.push_back(count);
        return m_table->QueryRows(count, flags, rows);
    }
    HRESULT SortTable(const MapiSortOrderSet* order, ULONG flags) override {
        return m_table->SortTable(order, flags);
    }
    HRESULT GetRowCount(ULONG flags, ULONG* count) override { return m_table->GetRowCount(flags, count); }
    HRESULT Restrict(const MapiRestriction* restriction, ULONG flags) override {
        // The refusal is given without touching the wrapped table, which therefore stays
        // unrestricted and still yields every row.
        return m_restricts ? m_table->Restrict(restriction, flags) : MAPI_E_TOO_COMPLEX;
    }

private:
    // Private, so the table can end only through Release and cannot be put on the stack or deleted
    // from outside.
    ~CountingTable() override = default;
    IMapiTable* m_table;
    std::vector<LONG>& m_reads;
    bool m_restricts;
    // Starts at one: that reference belongs to whoever received the table from GetContentsTable.
    ULONG m_references = 1;
};

// The store's folder, handing out counting contents tables.
class CountingFolder : public IMAPIFolder {
public:
    // Borrows the folder without taking a reference. The test that opened it keeps it alive and
    // releases it after the last use of this wrapper.
    CountingFolder(IMAPIFolder* folder, std::vector<LONG>& reads, bool restricts = true)
        : m_folder(folder), m_reads(reads), m_restricts(restricts) {}
    // Counting is left out because the wrappers live on a test's stack: a Release by the code that
    // lists them must not destroy them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG flags, ULONG* valueCount,
                     MapiPropValue** values) override {
        return m_folder->GetProps(tags, count, flags, valueCount, values);
    }
    HRESULT SetProps(ULONG count, const MapiPropValue* values, void* problems) override {
        return m_folder->SetProps(count, values, problems);
    }
    HRESULT GetContentsTable(ULONG flags, IMapiTable** table) override {
        const HRESULT hr = m_folder->GetContentsTable(flags, table);
        // Only a successful call has a table to wrap. The wrapper takes over the reference the
        // store handed out, so the caller still releases exactly one object.
        if (SUCCEEDED(hr)) *table = new CountingTable(*table, m_reads, m_restricts);
        return hr;
    }
    HRESULT CreateMessage(const void* iid, ULONG flags, IMessage** message) override {
        return m_folder->CreateMessage(iid, flags, message);
    }
    HRESULT DeleteMessages(const MapiEntryList* entries, UINT_PTR uiParam, void* progress,
                           ULONG flags) override {
        return m_folder->DeleteMessages(entries, uiParam, progress, flags);
    }

private:
    IMAPIFolder* m_folder;
    std::vector<LONG>& m_reads;
    bool m_restricts;
};

// Feeds a result by hand instead of going through Select, because only List accepts a folder that
// counts its reads.
TEST_F(MailDatabaseTest, ReadsAFolderTenRowsAtATime) {
    for (int i = 0; i < 25; ++i) Deliver(u"m", Minute(i));
    // The opened folder comes with a reference that this test gives back at its end.
    IMAPIFolder* inbox = messaging_test::OpenInbox(Store(u"Work"));
    ASSERT_NE(inbox, nullptr);
    std::vector<LONG> reads;
    CountingFolder folder(inbox, reads);
    Veltra::Services::Messaging::MailQueryResult result(log.Log());
    // The result is prepared in the order Attach, AddFolder, List. No SetQuery is made, so the
    // messages are listed without condition or order.
    result.Attach(session, Store(u"Work"), nullptr);
    // The folder is registered with an empty entry id; the rows come from the folder object handed
    // to List.
    result.AddFolder(0, nullptr, true);
    result.List({&folder});
    // The third read asks for the 5 rows that remain of 25, not for another 10, and no fourth read
    // is made to find the end.
    EXPECT_EQ(reads, (std::vector<LONG>{10, 10, 5}));
    EXPECT_EQ(result.GetCount(), 25);
    inbox->Release();
}

// The ids of a result's items.
std::vector<std::string> ItemIds(MailQueryResult& result) {
    std::vector<std::string> ids;
    for (int i = 0; i < result.GetCount(); ++i) {
        const auto& id = result.GetItem(i)->GetID();
        // Entry ids are binary, so the length is passed along; building the string from the
        // pointer alone would stop at the first zero byte.
        ids.emplace_back(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
    }
    return ids;
}

// A query restricted by the store's indexes gives what the same query gives
// reading every message, in the same order: a conversation's condition over
// names, file-as names and numbers that differ only in case or are prefixes
// of each other, texts with several recipients, MIME sources with their own
// "to", quoted and bracketed addresses, and the phone's own number.
TEST_F(MailDatabaseTest, ARestrictedQueryGivesWhatReadingEveryMessageGives) {
    // The number holds letters so that case can matter: one mail below is addressed to it in
    // capitals, another in lower case.
    constexpr char16_t kOwn[] = u"+44CALLME";
    platform::SetLineDevices({{u"Cellular Line", kOwn}});
    // The rows are near misses of each other. +4917, +49170 and +491701 are prefixes, Ann, Anna
    // and Anna Maria likewise, anna and ANNA or Änne and änne differ in case, and "Bob; Jr"
    // contains the separator that usually stands between names.
    const struct {
        const char16_t* sender;
        std::vector<std::u16string> to;
        const char* mime;
        FolderKind folder;
    } mails[] = {
        {u"+49170", {}, "", FolderKind::Inbox},
        {u"+491701", {kOwn}, "", FolderKind::Inbox},
        {u"Anna <+49170>", {u"Bob"}, "", FolderKind::Inbox},
        {u"\"Bob\" <+49170>", {u"Anna", u"Bob; Jr"}, "", FolderKind::Inbox},
        {u"\"Bob\"", {}, "", FolderKind::Inbox},
        {u"+4917", {u"+44callme"}, "To: Anna\r\n\r\nhi", FolderKind::Inbox},
        {u"Me", {u"anna"}, "", FolderKind::SentItems},
        {u"Me", {u"ANNA"}, "", FolderKind::SentItems},
        {u"Me", {u"Änne"}, "", FolderKind::SentItems},
        {u"Me", {u"änne", u"Ann"}, "", FolderKind::SentItems},
        {u"Me", {u"Anna Maria"}, "", FolderKind::SentItems},
        {u"Me", {u"Bob", u"anna"}, "", FolderKind::SentItems},
        {u"Me", {u"+49170"}, "To: Carl\r\n\r\nhi", FolderKind::SentItems},
        {u"Me", {}, "", FolderKind::SentItems},
        {u"+49170", {u"Anna"}, "", FolderKind::SentItems},
    };
    // With 15 mails, i / 2 gives the minutes 0, 0, 1, 1 and so on up to 7, which only the last
    // mail has. The pair at minute 3 falls in two folders, the other pairs within one.
    for (size_t i = 0; i < std::size(mails); ++i) {
        IncomingMessage mail;
        mail.messageClass = u"IPM.SMStext";
        mail.senderName = mails[i].sender;
        // The same text serves as name and address, so the SenderAddress conditions below meet the
        // bracketed and quoted forms as well.
        mail.senderAddress = mails[i].sender;
        mail.subject = u"text";
        // Two of each time, so that ties keep their order too.
        mail.deliveryTime = Minute(static_cast<int>(i / 2));
        mail.mimeSource = mails[i].mime;
        for (const std::u16string& name : mails[i].to) mail.recipients.push_back({MAPI_TO, name, name});
        ASSERT_FALSE(platform::mapi::DeliverMessage(u"SMS", mail, mails[i].folder).empty());
    }
    const auto database = Open(u"SMS");
    IMsgStore* store = Store(u"SMS");
    std::string inboxId;
    ASSERT_EQ(store->GetReceiveFolder(nullptr, 0, &inboxId), S_OK);
    const std::string sentId = messaging_test::SentItemsId(store);
    // Returns a folder holding a reference that the test releases at the end. ASSERT cannot be
    // used in a lambda that returns a value, so a failed open is only recorded here and null is
    // returned.
    const auto open = [&](const std::string& id) {
        ULONG type = 0;
        IMAPIProp* folder = nullptr;
        EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<const BYTE*>(id.data()),
                                   nullptr, 0, &type, &folder),
                  S_OK);
        return static_cast<IMAPIFolder*>(folder);
    };
    IMAPIFolder* inbox = open(inboxId);
    IMAPIFolder* sent = open(sentId);
    std::vector<LONG> reads;
    // With false, each Restrict on these folders' tables is refused, so the result has to decide
    // every message by itself.
    CountingFolder wholeInbox(inbox, reads, false), wholeSent(sent, reads, false);
    MailSortBy newest(BString(u"DeliveryTime"), SortDirection::Descending);

    // At run time the numbers written with \\\" hold a backslash before each quote, while the
    // mails' senders hold bare quotes. One probe gives just the bracketed part of an address, and
    // another uses the phone's own number as receiver.
    const struct {
        const char16_t *receiver, *fileAs, *number;
    } probes[] = {
        {u"anna", u"", u"+49170"},
        {u"ANNA", u"änne", u"+4917"},
        {u"Änne", u"Anna Maria", u"Anna <+49170>"},
        {u"Ann", u"", u"\\\"Bob\\\" <+49170>"},
        {u"bob", u"Bob; Jr", u"\\\"Bob\\\""},
        {kOwn, u"", u"+491701"},
        {u"+49170", u"Carl", u"<+49170>"},
        {u"", u"", u""},
    };
    for (const auto& probe : probes) {
        SCOPED_TRACE(BString(probe.receiver).ToUtf8() + " / " + BString(probe.fileAs).ToUtf8() + " / " +
                     BString(probe.number).ToUtf8());
        MailWhereCondition where;
        where.SetCondition(BString(u"Receiver"), Operator::Equals, BString(probe.receiver));
        where.m_IncludeSentItems = true;
        // A probe without a file-as name leaves this condition out, so both two-part and
        // three-part queries are compared.
        if (*probe.fileAs) {
            auto fileAs = boost::make_shared<MailWhereCondition>();
            fileAs->SetCondition(BString(u"Receiver"), Operator::Equals, BString(probe.fileAs));
            where.Join(BooleanOperator::Or, fileAs);
        }
        // Joined with Or, the query reads: receiver is the name, or receiver is the file-as name,
        // or sender address is the number. A mail matching several parts must still be listed
        // once, which the comparison of ids would reveal.
        auto number = boost::make_shared<MailWhereCondition>();
        number->SetCondition(BString(u"SenderAddress"), Operator::Equals, BString(probe.number));
        where.Join(BooleanOperator::Or, number);

        // Select works on the store's own folders, whose tables accept restrictions; the second
        // result below is built by hand to run the same query without them.
        const auto restricted = Select(*database, &where, &newest);
        boost::intrusive_ptr<MailQueryResult> whole(new MailQueryResult(log.Log()));
        whole->Attach(session, store, nullptr);
        whole->AddFolder(static_cast<ULONG>(inboxId.size()), reinterpret_cast<const BYTE*>(inboxId.data()),
                         true);
        // Sent Items are added second, which matches both the order Select uses and the order of
        // the folders passed to List.
        whole->AddFolder(static_cast<ULONG>(sentId.size()), reinterpret_cast<const BYTE*>(sentId.data()),
                         false);
        // The result receives copies of the condition and the order, so it does not depend on the
        // objects of this loop round.
        whole->SetQuery(where.DeepCopy(),
                        std::make_shared<MailSortBy>(newest.GetField(), newest.GetDirection()));
        whole->List({&wholeInbox, &wholeSent});
        // Compares the ids with their order, so a lost tie order fails as surely as a missing or
        // extra mail.
        EXPECT_EQ(ItemIds(*restricted), ItemIds(*whole));
    }
    inbox->Release();
    sent->Release();
}

// A wrong field in a condition is an error, while the first test shows the same wrong name being
// tolerated in a sort order.
TEST_F(MailDatabaseTest, AWrongFieldNameThrowsFromSelect) {
    Deliver(u"ann", Minute(1));
    const auto database = Open(u"Work");
    MailWhereCondition wrong;
    wrong.SetCondition(BString(u"Colour"), Operator::Equals, BString(u"red"));
    try {
        Select(*database, &wrong, nullptr);
        // Reached only when Select returns normally; without it the test would pass although
        // nothing was thrown.
        ADD_FAILURE() << "no exception";
    } catch (const Veltra::Services::Database::Exception& error) {
        // The line number carried by the exception is part of the expected answer, so a change to
        // the value thrown breaks this test.
        EXPECT_EQ(error.m_Line, 115);
    }
}

// The sent message of a store, as the store keeps it.
struct Sent {
    std::u16string addressType, address, subject;
    std::string body;
    ULONG status = 0;
};

// Each round sends a draft kept in the Work store through a database opened by another name or by
// the same one, then reads the sent copy back from the store.
TEST_F(MailDatabaseTest, InsertSendsThroughTheStoreAndKeepsTheSubjectOfMail) {
    // The draft has the subject Plans and the body See you at 8. Sent through the name SMS, the
    // body becomes the subject and the copy's body is empty; sent as mail, both stay as they were.
    // The choice depends on the exact spelling used to open the database, not on the store it
    // finds.
    const struct {
        const char16_t* opened;
        const char16_t* store;
        const char16_t* addressType;
        ULONG status;
        const char16_t* subject;
        const char* body;
    } cases[] = {
        {u"SMS", u"SMS", u"SMS", 0x40000, u"See you at 8", ""},
        // The name finds the store without case but sends as mail.
        {u"sms", u"SMS", u"Mail", 0x10020000, u"Plans", "See you at 8"},
        {u"Work", u"Work", u"Mail", 0x10020000, u"Plans", "See you at 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BString(c.opened).ToUtf8());
        IncomingMessage draft;
        draft.subject = u"Plans";
        draft.plainBody = "See you at 8";
        draft.recipients = {{MAPI_TO, u"+4917012345", u"+4917012345"}};
        // The draft lies in Work even when the SMS store sends it, so Insert has to carry the
        // content across stores.
        const std::string draftId = platform::mapi::DeliverMessage(u"Work", draft, FolderKind::Drafts);
        const auto message = Message(draftId);
        const auto database = Open(c.opened);
        // The count is taken each round because the first two cases send through the same store:
        // the second one starts with a message already in Sent Items.
        const size_t before = platform::mapi::FolderMessages(c.store, FolderKind::SentItems).size();
        EXPECT_EQ(database->Insert(*message), DatabaseOperationResult::Success);

        const auto sentIds = platform::mapi::FolderMessages(c.store, FolderKind::SentItems);
        ASSERT_EQ(sentIds.size(), before + 1);
        // The newest id is taken from the end of the list, so older sent messages of the same
        // store are not examined by mistake.
        const auto sent = Message(sentIds.back(), c.store);
        EXPECT_EQ(sent->GetSubject(), c.subject);
        EXPECT_EQ(sent->GetBody().ToUtf8(), c.body);
        EXPECT_EQ(sent->GetReceiver(), u"+4917012345");
        EXPECT_TRUE(sent->GetUnread() == false);

        ULONG type = 0;
        IMAPIProp* object = nullptr;
        ASSERT_EQ(Store(c.store)->OpenEntry(static_cast<ULONG>(sentIds.back().size()),
                                            reinterpret_cast<const BYTE*>(sentIds.back().data()), nullptr, 0,
                                            &type, &object),
                  S_OK);
        // The status is read straight from the store's object, with no MailMessage in between.
        const ULONG tag = PR_MSG_STATUS;
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        ASSERT_EQ(object->GetProps(&tag, 1, MAPI_UNICODE, &count, &values), S_OK);
        // Compared as a whole value, so an additional or missing bit fails too.
        EXPECT_EQ(values[0].ul, c.status);
        MAPIFreeBuffer(values);
        IMapiTable* recipients = nullptr;
        ASSERT_EQ(static_cast<IMessage*>(object)->GetRecipientTable(0, &recipients), S_OK);
        MapiRowSet* rows = nullptr;
        // Asks for up to five rows although one is expected, so a recipient written twice would be
        // noticed.
        ASSERT_EQ(recipients->QueryRows(5, 0, &rows), S_OK);
        ASSERT_EQ(rows->rows.size(), 1u);
        // The columns are picked by tag, because their position in the row is the table's own
        // affair.
        for (const MapiPropValue& value : rows->rows[0].props) {
            if (value.tag == PR_ADDRTYPE) EXPECT_EQ(value.text, c.addressType);
            if (value.tag == PR_EMAIL_ADDRESS) EXPECT_EQ(value.text, u"+4917012345");
        }
        FreeProws(rows);
        recipients->Release();
        object->Release();
    }
}

// Delete looks in two folders only. The draft exists in the store and still answers DoesNotExist,
// as does a message deleted a moment before.
TEST_F(MailDatabaseTest, DeleteTriesTheInboxThenSentItems) {
    const std::string inbox = Deliver(u"in", Minute(1));
    const std::string sent = Deliver(u"sent", Minute(2), FolderKind::SentItems);
    const std::string draft = Deliver(u"draft", Minute(3), FolderKind::Drafts);
    const auto database = Open(u"Work");
    EXPECT_EQ(database->Delete(*Message(inbox)), DatabaseOperationResult::Success);
    EXPECT_EQ(database->Delete(*Message(sent)), DatabaseOperationResult::Success);
    EXPECT_EQ(database->Delete(*Message(draft)), DatabaseOperationResult::DoesNotExist);
    EXPECT_EQ(database->Delete(*Message(inbox)), DatabaseOperationResult::DoesNotExist);
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox).empty());
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems).empty());
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::Drafts).size(), 1u);
    // Update is refused even though the draft is still there.
    EXPECT_EQ(database->Update(*Message(draft)), DatabaseOperationResult::InvalidOperation);
}

// The entry ids of each OnNotify of a store's deletions.
class DeletionBatches : public IMAPIAdviseSink {
public:
    // The sink lives on the test's stack, so the count is a constant and no Release can destroy
    // it.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override {
        std::vector<std::string> batch;
        // The ids are copied out during the call and before the lock is taken; the batch is then
        // stored in one step, so a waiter sees it whole.
        for (ULONG i = 0; i < count; ++i) batch.push_back(notifications[i].obj.entryId);
        std::lock_guard<std::mutex> lock(m_lock);
        m_batches.push_back(std::move(batch));
        m_arrived.notify_all();
        return 0;
    }
    // The batches once `count` have come, or what came before the test hung.
    std::vector<std::vector<std::string>> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked before waiting, so batches that have already come are not
        // missed. When the time runs out the call returns with fewer batches and the caller's
        // comparison fails instead of blocking.
        m_arrived.wait_for(lock, veltra::testing::kHangBound, [&] { return m_batches.size() >= count; });
        return m_batches;
    }

private:
    // Guards m_batches, since a notice may arrive on another thread while the test is waiting.
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::vector<std::string>> m_batches;
};

// Many messages go as Delete takes each, in one write per folder: the
// inbox's, then Sent Items'.
TEST_F(MailDatabaseTest, DeleteMessagesTakesEachFolderInOneWrite) {
    const std::string in1 = Deliver(u"in-1", Minute(1));
    const std::string sent = Deliver(u"sent", Minute(2), FolderKind::SentItems);
    const std::string in3 = Deliver(u"in-3", Minute(3));
    const std::string draft = Deliver(u"draft", Minute(4), FolderKind::Drafts);
    const std::string in5 = Deliver(u"in-5", Minute(5));
    const auto database = Open(u"Work");
    DeletionBatches batches;
    ULONG connection = 0;
    IMsgStore* store = Store(u"Work");
    // No entry id is given, so the sink hears of deletions in the whole store. It is registered
    // after the deliveries and withdrawn before it leaves scope.
    ASSERT_EQ(store->Advise(0, nullptr, fnevObjectDeleted, &batches, &connection), S_OK);
    // Returns owning pointers, which have to live until the delete is done, because the list
    // handed to DeleteMessages holds bare ones.
    const auto messages = [&](std::vector<std::string> ids) {
        std::vector<std::shared_ptr<Veltra::Services::Messaging::MailMessage>> held;
        for (const std::string& id : ids) held.push_back(Message(id));
        return held;
    };
    const auto deleteAll = [&](const auto& held) {
        std::vector<Veltra::Services::Messaging::MailMessage*> list;
        for (const auto& message : held) list.push_back(message.get());
        return database->DeleteMessages(list);
    };

    // An empty list succeeds without a write: the check below finds exactly two batches, both from
    // the next call.
    EXPECT_EQ(deleteAll(messages({})), DatabaseOperationResult::Success);
    EXPECT_EQ(deleteAll(messages({in3, sent, in1})), DatabaseOperationResult::Success);
    // The sent message was listed between the two inbox ones, yet the inbox's come together first,
    // in the order of the list.
    EXPECT_EQ(batches.WaitFor(2), (std::vector<std::vector<std::string>>{{in3, in1}, {sent}}));
    // One in neither folder: the others still go.
    EXPECT_EQ(deleteAll(messages({draft, in5, in1})), DatabaseOperationResult::DoesNotExist);
    EXPECT_EQ(batches.WaitFor(3).back(), std::vector<std::string>{in5});
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox).empty());
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems).empty());
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::Drafts), std::vector<std::string>{draft});
    ASSERT_EQ(store->Unadvise(connection), S_OK);
    // Without a store the answer is Unknown, not DoesNotExist. The temporary message lives until
    // the whole statement ends, so its bare pointer is valid during the call.
    EXPECT_EQ(Open(u"Nowhere")->DeleteMessages({Message(draft).get()}), DatabaseOperationResult::Unknown);
}

// A folder's write that fails keeps all of that folder's messages, and
// nothing after it is tried.
TEST_F(MailDatabaseTest, DeleteMessagesStopsAtTheFolderWhoseWriteFails) {
    // One round lets the inbox's write fail and the other that of Sent Items, to tell "not tried"
    // from "tried and kept".
    for (const FolderKind refused : {FolderKind::Inbox, FolderKind::SentItems}) {
        SCOPED_TRACE(static_cast<int>(refused));
        const std::vector<std::string> inbox = {Deliver(u"in-1", Minute(1)), Deliver(u"in-2", Minute(2))};
        const std::vector<std::string> sent = {Deliver(u"sent-3", Minute(3), FolderKind::SentItems),
                                               Deliver(u"sent-4", Minute(4), FolderKind::SentItems)};
        // The store refuses to delete the folder's second message.
        sqlite3* db = nullptr;
        // Opens a second connection to the file behind the stores, so the refusal comes from the
        // database itself while the code under test runs as usual.
        ASSERT_EQ(sqlite3_open(platform::DeviceSystemPath("message_stores.db").c_str(), &db), SQLITE_OK);
        // The trigger recognises its message by a stored property equal to the sender name, in-2
        // or sent-4. It can fire only while that message's properties are still there when its row
        // is deleted, and RAISE(ABORT) then makes the DELETE fail.
        const std::string trigger =
            std::string(
                "CREATE TRIGGER refuse BEFORE DELETE ON messages WHEN EXISTS (SELECT 1 FROM "
                "message_props WHERE message = OLD.id AND value = '") +
            (refused == FolderKind::Inbox ? "in-2" : "sent-4") +
            "') BEGIN SELECT RAISE(ABORT, 'refused'); END";
        ASSERT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);

        const auto database = Open(u"Work");
        const auto in1 = Message(inbox[0]), in2 = Message(inbox[1]), out3 = Message(sent[0]),
                   out4 = Message(sent[1]);
        // The list mixes the folders, and the refused message is the second of its folder. That
        // shows the first one, which nothing refuses, being kept as well.
        EXPECT_EQ(database->DeleteMessages({in1.get(), out3.get(), in2.get(), out4.get()}),
                  DatabaseOperationResult::Unknown);
        // When the inbox is refused both its messages stay; when Sent Items are refused the inbox
        // has already been emptied and is not restored.
        EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox),
                  refused == FolderKind::Inbox ? inbox : std::vector<std::string>());
        // Sent Items are whole in both rounds, for different reasons: in the first they were not
        // tried, in the second their write failed.
        EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems), sent);

        // Must go before the repeated delete below, and before the next round creates a trigger of
        // the same name.
        ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        // The same list again. After the refused inbox all four messages still exist, so the
        // answer is Success. After the refused Sent Items, in1 and in2 are already gone, so it is
        // DoesNotExist although the two sent ones are deleted now.
        EXPECT_EQ(database->DeleteMessages({in1.get(), out3.get(), in2.get(), out4.get()}),
                  refused == FolderKind::Inbox ? DatabaseOperationResult::Success
                                               : DatabaseOperationResult::DoesNotExist);
        EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox).empty());
        EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems).empty());
    }
}

TEST_F(MailDatabaseTest, CountsComparesSynchronisesAndReadsTheSignatureSetting) {
    // This one arrives already read, so of three inbox messages only two count as unread.
    IncomingMessage read;
    read.flags = MSGFLAG_READ;
    platform::mapi::DeliverMessage(u"Work", read);
    const std::string first = Deliver(u"a", Minute(1));
    const std::string second = Deliver(u"b", Minute(2));
    const auto database = Open(u"Work");
    EXPECT_EQ(database->GetUnreadMessageCount(), 2);
    // Two separate message objects of one id must compare equal, so the comparison goes by content
    // and not by object.
    EXPECT_TRUE(database->CompareIDs(Message(first)->GetID(), Message(first)->GetID()));
    EXPECT_FALSE(database->CompareIDs(Message(first)->GetID(), Message(second)->GetID()));

    database->Synchronize();
    const auto requests = platform::mapi::SyncRequests();
    // One Synchronize must leave exactly one request, made under the store's name.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].account, u"Work");
    EXPECT_EQ(requests[0].flags, 9u);

    MapiPropValue reply;
    reply.tag = 0x811A000B;
    reply.b = TRUE;
    // Copies the value and changes just the tag, so the two store properties differ only in which
    // setting they are.
    MapiPropValue forward = reply;
    forward.tag = 0x811B000B;
    EXPECT_FALSE(database->GetUseSignatureReplyForwardProperty());  // not set
    ASSERT_TRUE(platform::mapi::SetStoreProperty(u"Work", reply));
    // The answer is true only when both properties are: reply alone gives false, reply with
    // forward gives true, and turning forward off gives false again.
    EXPECT_FALSE(database->GetUseSignatureReplyForwardProperty());
    ASSERT_TRUE(platform::mapi::SetStoreProperty(u"Work", forward));
    EXPECT_TRUE(database->GetUseSignatureReplyForwardProperty());
    forward.b = FALSE;
    ASSERT_TRUE(platform::mapi::SetStoreProperty(u"Work", forward));
    EXPECT_FALSE(database->GetUseSignatureReplyForwardProperty());
}

TEST_F(MailDatabaseTest, ANameWithoutStoreAnswersEmptyWithoutThrowing) {
    const std::string id = Deliver(u"a", Minute(1), FolderKind::Inbox, u"SMS");
    // The trailing space is enough to find no store: upper and lower case may differ in a name,
    // but it is not trimmed.
    const auto database = Open(u"SMS ");
    EXPECT_FALSE(database->HasStore());
    MailWhereCondition wrong;
    wrong.SetCondition(BString(u"Colour"), Operator::Equals, BString(u"red"));
    // The same condition throws when there is a store. Without one, Select answers an empty result
    // and does not complain about the field.
    const auto result = Select(*database, &wrong, nullptr);
    EXPECT_EQ(result->GetCount(), 0);
    // Asking an empty result for an item yields null instead of failing.
    EXPECT_EQ(result->GetItem(0), nullptr);
    const auto message = Message(id, u"SMS");
    EXPECT_EQ(database->Insert(*message), DatabaseOperationResult::Unknown);
    EXPECT_EQ(database->Delete(*message), DatabaseOperationResult::Unknown);
    EXPECT_EQ(database->GetUnreadMessageCount(), 0);
    // Without a store even an id compared with itself is not equal.
    EXPECT_FALSE(database->CompareIDs(message->GetID(), message->GetID()));
    EXPECT_FALSE(database->GetUseSignatureReplyForwardProperty());
    // Messages arriving later change nothing.
    Deliver(u"b", Minute(2), FolderKind::Inbox, u"SMS");
    // Proves that the delivery did reach the real SMS store, so the empty result below is not
    // empty merely because nothing arrived.
    EXPECT_EQ(platform::mapi::FolderMessages(u"SMS", FolderKind::Inbox).size(), 2u);
    dispatcher.RunAll();
    EXPECT_EQ(result->GetCount(), 0);
}

// Global because the window procedure is a plain function with no access to the fixture.
int g_closes = 0;

LRESULT MessagingWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // WM_CLOSE is counted and not passed on: DefWindowProc would destroy the window, and the
        // second DeleteStore would find none to close.
        ++g_closes;
        return 0;  // the program stays open, as one that asks first would
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(MailDatabaseTest, DeleteStoreClosesTheMessagingProgramAndRemovesTheStore) {
    WNDCLASS cls{};
    cls.lpfnWndProc = MessagingWindow;
    // The window is registered under the class name the database itself publishes, so it stands in
    // for the messaging program.
    cls.lpszClassName = Veltra::Services::Messaging::MailDatabase::kMessagingWindowClass;
    ASSERT_NE(RegisterClass(&cls), 0);
    HWND window = CreateWindow(cls.lpszClassName, u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Deliver(u"a", Minute(1));
    g_closes = 0;

    const auto database = Open(u"Work");
    // Taken while the store still exists, to show at the end that a result does not lose its items
    // with the store.
    const auto before = Select(*database, nullptr, nullptr);
    database->DeleteStore();
    // The count is read only after pumping, so a close that was posted rather than sent is
    // included.
    Pump();
    EXPECT_EQ(g_closes, 1);
    EXPECT_FALSE(database->HasStore());
    // Only the named store is removed; the SMS store next to it has to survive.
    ASSERT_EQ(platform::mapi::MessageStores().size(), 1u);
    EXPECT_EQ(platform::mapi::MessageStores()[0].displayName, u"SMS");
    EXPECT_EQ(Select(*database, nullptr, nullptr)->GetCount(), 0);
    // The database object stays usable after its store is gone and answers as one opened without a
    // store.
    EXPECT_EQ(database->GetUnreadMessageCount(), 0);

    // Again: only the close is asked for once more.
    database->DeleteStore();
    Pump();
    EXPECT_EQ(g_closes, 2);
    EXPECT_EQ(platform::mapi::MessageStores().size(), 1u);
    // A result taken before keeps what it read.
    EXPECT_EQ(before->GetCount(), 1);
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClass(cls.lpszClassName, nullptr);
}

}  // namespace

namespace {

// A listed mail answers what its row holds without being opened; only a
// receiver among several To names (read as the list hands the mail out), or
// one of a MIME source, opens it, and the source's own "to" wins whether the
// body or the receiver is read first. A list whose condition and order do not
// ask for the receiver reads the To names as it hands the mail out: the same
// mails are opened.
TEST_F(MailDatabaseTest, AListedMailOpensOnlyForWhatItsRowCannotTell) {
    // This source names a receiver of its own, one that is not among the recipients delivered with
    // the mail.
    const std::string source = "To: Carl <c@x>\r\nContent-Type: text/plain\r\n\r\nhi";
    // With Ann and Bob the last name, Bob, is the receiver, at the cost of one opening. "Lee; Jr"
    // shows why the row cannot decide: joined as "Ann; Lee; Jr", its last piece would be Jr. The
    // last case has a source without a "to" line, so the receiver falls back to Bob.
    const struct {
        std::vector<std::u16string> to;
        std::string mime;
        bool bodyFirst;
        const char16_t* receiver;
        size_t receiverOpens;
    } cases[] = {
        {{u"Ann"}, "", false, u"Ann", 0},
        {{u"Ann", u"Bob"}, "", false, u"Bob", 1},
        {{u"Ann", u"Lee; Jr"}, "", false, u"Lee; Jr", 1},
        {{u"Ann", u"Bob"}, source, false, u"Carl <c@x>", 1},
        {{u"Ann", u"Bob"}, source, true, u"Carl <c@x>", 1},
        {{u"Ann", u"Bob"}, "Content-Type: text/plain\r\n\r\nhi", true, u"Bob", 1},
    };
    const auto database = Open(u"Work");
    MailSortBy byReceiver(BString(u"Receiver"), SortDirection::Ascending);
    // Runs the cases twice: the first six rounds sort by receiver, the next six ask for no order.
    for (size_t i = 0; i < 2 * std::size(cases); ++i) {
        const bool toNames = i < std::size(cases);
        SCOPED_TRACE(testing::Message() << (toNames ? "by receiver, " : "") << i % std::size(cases));
        const auto& c = cases[i % std::size(cases)];
        // Empties the inbox left by the round before, so the list holds exactly one mail.
        for (const std::string& id : platform::mapi::FolderMessages(u"Work", FolderKind::Inbox))
            platform::mapi::DeleteMessage(id);
        IncomingMessage mail;
        mail.senderName = u"Sue";
        mail.subject = u"Plans";
        mail.deliveryTime = Minute(3);
        mail.plainBody = "hi";
        mail.mimeSource = c.mime;
        for (const std::u16string& name : c.to) mail.recipients.push_back({MAPI_TO, name + u"@x", name});
        platform::mapi::DeliverMessage(u"Work", mail);
        const auto result = Select(*database, nullptr, toNames ? &byReceiver : nullptr);
        ASSERT_EQ(result->GetCount(), 1);
        // Taken after Select, so the figures below count only what handing out and reading the
        // mail opens.
        const size_t before = platform::mapi::MessagesOpened();
        auto* listed = result->GetItem(0);
        // The opening happens inside GetItem, before any property has been asked for.
        EXPECT_EQ(platform::mapi::MessagesOpened() - before, c.receiverOpens);
        EXPECT_EQ(listed->GetSender(), u"Sue");
        EXPECT_EQ(listed->GetSubject(), u"Plans");
        // The size is the source's length plus 2 for the body "hi": 48 for the 46 bytes of the
        // source above, and 2 where there is no source.
        EXPECT_EQ(listed->GetSize(), static_cast<ULONG>(c.mime.size() + 2));
        EXPECT_TRUE(listed->GetUnread());
        EXPECT_EQ(listed->GetTimeReceived().GetFileTimeInt64(),
                  Veltra::Services::Time::Time(Minute(3)).GetFileTimeInt64());
        // Sender, subject, size, read state and time came from the row: the count has not moved
        // since GetItem.
        EXPECT_EQ(platform::mapi::MessagesOpened() - before, c.receiverOpens);
        // Reading the body first must not change the receiver found afterwards.
        if (c.bodyFirst) EXPECT_EQ(listed->GetBody(), u"hi");
        EXPECT_EQ(listed->GetReceiver(), c.receiver);
        // Asking for the receiver opens nothing beyond what GetItem already opened.
        if (!c.bodyFirst) EXPECT_EQ(platform::mapi::MessagesOpened() - before, c.receiverOpens);
        EXPECT_EQ(listed->GetBody(), u"hi");
        EXPECT_EQ(listed->GetReceiver(), c.receiver);
        // Body and receiver share a single opening, however often and in whichever order they are
        // read.
        EXPECT_LE(platform::mapi::MessagesOpened() - before, 1u);
    }
}

// A list that reads no To names hands out every mail without opening one,
// whatever its single To name or none, and each still answers its receiver
// once the store deleted it; only those of several To names are opened. A
// short list reads its folder's To names at once, a long one in reads that
// grow as it is handed out, then the rest of its folder at once.
TEST_F(MailDatabaseTest, HandingOutEveryMailOfAListOpensNoneWhoseToNamesTellItsReceiver) {
    const auto database = Open(u"Work");
    const auto idOf = [](const MailMessage& message) {
        const auto& id = message.GetID();
        return std::string(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
    };
    // Maps each mail in the store to the receiver it must answer. It is kept across the two
    // rounds, so the second builds on the survivors of the first.
    std::map<std::string, std::u16string> receivers;
    size_t several = 0;
    for (const int mails : {300, 5000}) {
        SCOPED_TRACE(mails);
        std::vector<IncomingMessage> delivered;
        std::vector<std::u16string> named;
        // Starts at the number of survivors, so each round tops the inbox up to exactly `mails`.
        // The first round deletes 10 of its 300, so the second starts at 290.
        for (int i = static_cast<int>(receivers.size()); i < mails; ++i) {
            IncomingMessage mail;
            mail.senderName = u"Sue";
            mail.deliveryTime = Minute(i);
            const std::u16string name = u"P" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
            // A third of the mails get one To name, a third only a Cc, a third neither. Every
            // fiftieth gets First and Last on top, so mail 57 has three To names (PF, First, Last)
            // and mail 7 a Cc and two.
            if (i % 3 == 0) mail.recipients.push_back({MAPI_TO, name + u"@x", name});
            if (i % 3 == 1) mail.recipients.push_back({MAPI_CC, u"cc@x", u"Cc"});
            if (i % 50 == 7) {
                mail.recipients.push_back({MAPI_TO, u"first@x", u"First"});
                mail.recipients.push_back({MAPI_TO, u"last@x", u"Last"});
                ++several;
            }
            // The case of several names is tested first, because the last To name wins over the
            // single one the mail may also carry.
            named.push_back(i % 50 == 7 ? u"Last" : i % 3 == 0 ? name : u"");
            delivered.push_back(std::move(mail));
        }
        const std::vector<std::string> ids =
            platform::mapi::DeliverMessages(u"Work", delivered, FolderKind::Inbox);
        ASSERT_EQ(ids.size(), named.size());
        // Relies on the ids coming back in the order of the deliveries.
        for (size_t i = 0; i < ids.size(); ++i) receivers[ids[i]] = named[i];

        MailSortBy newest(BString(u"DeliveryTime"), SortDirection::Descending);
        const auto result = Select(*database, nullptr, &newest);
        ASSERT_EQ(result->GetCount(), mails);
        const size_t before = platform::mapi::MessagesOpened();
        // Hands out every mail before anything is deleted, while each message can still be opened.
        for (int i = 0; i < mails; ++i) ASSERT_NE(result->GetItem(i), nullptr);
        // Exactly one opening for each mail of several To names: 6 in the first round, for mails
        // 7, 57 and so on to 257.
        EXPECT_EQ(platform::mapi::MessagesOpened() - before, several);
        // Every 97th of them deleted, and those of several To names.
        std::vector<std::string> gone;
        for (int i = 0; i < mails; ++i) {
            const std::string id = idOf(*result->GetItem(i));
            // The mails of several names must all go: `several` restarts at zero for the next
            // round, and a survivor would be opened there without having been counted.
            if (i % 97 == 0 || receivers[id] == u"Last") {
                ASSERT_TRUE(platform::mapi::DeleteMessage(id));
                gone.push_back(id);
            }
        }
        // The list is expected to keep its length and order after the deletions; no dispatcher job
        // is run in this test.
        for (int i = 0; i < mails; ++i) {
            MailMessage* listed = result->GetItem(i);
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(listed->GetReceiver(), BString(receivers[idOf(*listed)])) << i;
        }
        // Done only after the check above, which still needs the expected receivers of the deleted
        // mails.
        for (const std::string& id : gone) receivers.erase(id);
        several = 0;
    }
}

// After the inbox's write passed over some of the messages, only those the
// store still holds are looked for in Sent Items: a message the list names
// twice is gone with the first, not missing.
TEST_F(MailDatabaseTest, DeleteMessagesAnswersDoesNotExistOnlyForAMessageInNeitherFolder) {
    const auto database = Open(u"Work");
    // In {0, 0, 2} the inbox's write takes message 0, its second mention is not held against the
    // call, and message 2 goes from Sent Items. In {0, 4, 0} message 4 was gone before the call,
    // so it does count as missing.
    const struct {
        std::vector<int> listed;  // 0, 1: inbox; 2: Sent Items; 3: Drafts; 4: deleted before
        DatabaseOperationResult answer;
    } cases[] = {
        {{0, 0, 2}, DatabaseOperationResult::Success},
        {{0, 1, 0}, DatabaseOperationResult::Success},
        {{2, 2, 0}, DatabaseOperationResult::Success},
        {{0, 0, 3}, DatabaseOperationResult::DoesNotExist},
        {{0, 4, 0}, DatabaseOperationResult::DoesNotExist},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // Delivered and deleted at once, which leaves a well-formed id that no longer names a
        // message.
        const std::string gone = Deliver(u"gone", Minute(5));
        ASSERT_TRUE(platform::mapi::DeleteMessage(gone));
        // The positions match the numbers used in the cases, so the order here must not change.
        const std::string ids[] = {Deliver(u"in-1", Minute(1)), Deliver(u"in-2", Minute(2)),
                                   Deliver(u"sent", Minute(3), FolderKind::SentItems),
                                   Deliver(u"draft", Minute(4), FolderKind::Drafts), gone};
        std::vector<std::shared_ptr<Veltra::Services::Messaging::MailMessage>> held;
        std::vector<Veltra::Services::Messaging::MailMessage*> list;
        for (int listed : cases[i].listed) {
            // Each mention gets a message object of its own, so a duplicate is two pointers with
            // one id; it cannot be recognised by comparing pointers.
            held.push_back(Message(ids[listed]));
            list.push_back(held.back().get());
        }
        EXPECT_EQ(database->DeleteMessages(list), cases[i].answer);
        for (int listed : cases[i].listed) {
            // Whatever the answer was, each listed message of the inbox or Sent Items must be
            // gone; failing to load its properties shows it.
            if (listed < 3) EXPECT_FALSE(Message(ids[listed])->LoadProperties(true)) << listed;
        }
        // The draft stays even in the case that lists it.
        EXPECT_TRUE(Message(ids[3])->LoadProperties(true));
        platform::mapi::DeleteMessage(ids[3]);
        // Removes what this round did not list, such as the sent message in {0, 1, 0}, before the
        // next round delivers its own set.
        for (const FolderKind folder : {FolderKind::Inbox, FolderKind::SentItems})
            for (const std::string& id : platform::mapi::FolderMessages(u"Work", folder))
                platform::mapi::DeleteMessage(id);
    }
}

}  // namespace
