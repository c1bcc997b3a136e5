#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/MailDatabaseSession.h"

namespace {

using Bstrlib::BString;
using messaging_test::MailDatabaseSession;
using messaging_test::Minute;
using messaging_test::ResultChanges;
using platform::mapi::FolderKind;
using platform::mapi::IncomingMessage;
using Veltra::Services::Database::BooleanOperator;
using Veltra::Services::Database::Operator;
using Veltra::Services::Database::SortDirection;
using Veltra::Services::Messaging::MailQueryResult;
using Veltra::Services::Messaging::MailSortBy;
using Veltra::Services::Messaging::MailWhereCondition;
using Strings = std::vector<std::string>;

class LiveResults : public MailDatabaseSession {
protected:
    // Opens the database once the test has seeded the store, so that the
    // seeds' own notices do not reach it.
    boost::intrusive_ptr<MailQueryResult> Query(Veltra::Services::Database::IWhereCondition* where,
                                                Veltra::Services::Database::ISortBy* sortBy) {
        if (!database) database = Open(u"Work");
        return Select(*database, where, sortBy);
    }

    void TearDown() override {
        database.reset();
        MailDatabaseSession::TearDown();
    }

    static size_t Count(const Strings& seen, const std::string& what) {
        return static_cast<size_t>(std::count(seen.begin(), seen.end(), what));
    }

    bool Logged(const std::string& line) {
        return std::find(log.lines.begin(), log.lines.end(), line) != log.lines.end();
    }

    std::unique_ptr<Veltra::Services::Messaging::MailDatabase> database;
};

TEST_F(LiveResults, ArrivalsWithinHalfASecondAreLoadedInOneTick) {
    Deliver(u"m5", Minute(5));
    MailSortBy byTime(BString(u"DeliveryTime"), SortDirection::Ascending);
    const auto result = Query(nullptr, &byTime);
    ResultChanges changes(*result);
    for (int minute : {6, 1, 7}) Deliver((u"m" + std::u16string(1, u'0' + minute)).c_str(), Minute(minute));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 3; }));
    EXPECT_EQ(changes.seen, (Strings{"created", "created", "created"}));
    Elapse(499);
    EXPECT_EQ(result->GetCount(), 1);
    Elapse(1);
    EXPECT_EQ(changes.seen, (Strings{"created", "created", "created", "+1", "+0", "+3"}));
    EXPECT_EQ(Senders(*result), (Strings{"m1", "m5", "m6", "m7"}));
    EXPECT_EQ(result->GetPendingCount(), 0u);

    // The timer stopped with the list drained; the next arrival starts it.
    Elapse(500);
    EXPECT_EQ(changes.seen.size(), 6u);
    Deliver(u"m9", Minute(9));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(changes.seen.back(), "+4");
}

TEST_F(LiveResults, AnArrivalIsPlacedByTheSortOrder) {
    Deliver(u"A", Minute(1));
    Deliver(u"C", Minute(2));
    MailSortBy bySender(BString(u"Sender"), SortDirection::Ascending);
    const auto result = Query(nullptr, &bySender);
    ResultChanges changes(*result);
    Deliver(u"B", Minute(3));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(changes.seen, (Strings{"created", "+1"}));
    EXPECT_EQ(Senders(*result), (Strings{"A", "B", "C"}));
}

// An arrival goes before the first item the order puts it before, whether or
// not the store's listing stands in that order (the store sorts text without
// case, the order by code units).
TEST_F(LiveResults, AnArrivalGoesBeforeTheFirstItemItSortsBefore) {
    struct Seed {
        const char16_t* sender;
        int minute;
    };
    const struct {
        const char16_t* field;
        SortDirection direction;
        std::vector<Seed> listed;
        Seed arrival;
        Strings senders;
    } cases[] = {
        {u"Sender",
         SortDirection::Ascending,
         {{u"A", 1}, {u"C", 2}, {u"E", 3}},
         {u"D", 4},
         {"A", "C", "D", "E"}},
        {u"Sender",
         SortDirection::Ascending,
         {{u"b", 1}, {u"C", 2}, {u"e", 3}},
         {u"D", 4},
         {"D", "b", "C", "e"}},
        {u"DeliveryTime",
         SortDirection::Descending,
         {{u"t3", 3}, {u"t2", 2}, {u"u2", 2}, {u"t1", 1}},
         {u"new", 2},
         {"t3", "new", "t2", "u2", "t1"}},
        {u"DeliveryTime",
         SortDirection::Ascending,
         {{u"t1", 1}, {u"t2", 2}},
         {u"new", 9},
         {"t1", "t2", "new"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        database.reset();
        for (const std::string& id : platform::mapi::FolderMessages(u"Work", FolderKind::Inbox))
            platform::mapi::DeleteMessage(id);
        for (const Seed& seed : c.listed) Deliver(seed.sender, Minute(seed.minute));
        MailSortBy order(BString(c.field), c.direction);
        const auto result = Query(nullptr, &order);
        Deliver(c.arrival.sender, Minute(c.arrival.minute));
        ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
        Elapse(500);
        EXPECT_EQ(Senders(*result), c.senders);
    }
}

TEST_F(LiveResults, OnlyArrivalsInTheQueriedFoldersThatMatchAreAdded) {
    MailWhereCondition fromAnn;
    fromAnn.SetCondition(BString(u"Sender"), Operator::Equals, BString(u"Ann"));
    const auto result = Query(&fromAnn, nullptr);
    ResultChanges changes(*result);
    Deliver(u"Ann", Minute(1), FolderKind::Drafts);
    Deliver(u"Ann", Minute(1), FolderKind::SentItems);  // not read by this query
    Deliver(u"Ann", Minute(1), FolderKind::Inbox, u"SMS");
    Deliver(u"Zed", Minute(2));
    Deliver(u"Ann", Minute(3));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 2; }));
    Elapse(500);
    // The failing message is announced as created but never added.
    EXPECT_EQ(changes.seen, (Strings{"created", "created", "+0"}));
    EXPECT_EQ(Senders(*result), (Strings{"Ann"}));
}

TEST_F(LiveResults, OnlyChangesOfShownPropertiesReplaceTheItem) {
    const std::string id = Deliver(u"Ann", Minute(1));
    const auto result = Query(nullptr, nullptr);
    ResultChanges changes(*result);
    EXPECT_EQ(result->GetItem(0)->GetSubject(), u"Ann");
    // A read receipt's property changes nothing; the subject does.
    ASSERT_TRUE(platform::mapi::ChangeMessage(id, {platform::mapi::LongProp(0x0C060003, 1)}));
    ASSERT_TRUE(platform::mapi::ChangeMessage(id, {platform::mapi::TextProp(PR_SUBJECT, u"Lunch?")}));
    ASSERT_TRUE(RunUntil([&] { return Count(changes.seen, "changed") == 1; }));
    EXPECT_EQ(changes.seen, (Strings{"=0", "changed"}));
    EXPECT_EQ(result->GetItem(0)->GetSubject(), u"Lunch?");
}

TEST_F(LiveResults, MovesAndDeletesLeaveTheQuery) {
    const std::string a = Deliver(u"A", Minute(1));
    const std::string b = Deliver(u"B", Minute(2));
    Deliver(u"C", Minute(3));
    const auto result = Query(nullptr, nullptr);
    ResultChanges changes(*result);
    ASSERT_TRUE(platform::mapi::MoveMessage(b, FolderKind::Drafts));
    ASSERT_TRUE(platform::mapi::DeleteMessage(a));
    ASSERT_TRUE(RunUntil([&] { return Count(changes.seen, "deleted") == 1; }));
    EXPECT_EQ(changes.seen, (Strings{"moved", "-1", "deleted", "-0"}));
    EXPECT_EQ(Senders(*result), (Strings{"C"}));
    EXPECT_TRUE(Logged("1 Found moved message. Removing message from the query"));

    // Moved back in, it arrives like a new message.
    ASSERT_TRUE(platform::mapi::MoveMessage(b, FolderKind::Inbox));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(Senders(*result), (Strings{"C", "B"}));
}

TEST_F(LiveResults, AMoveBetweenQueriedFoldersUnderANewIdReplacesTheItem) {
    const std::string a = Deliver(u"A", Minute(1));
    const std::string s = Deliver(u"S", Minute(2), FolderKind::SentItems);
    const std::string marker = Deliver(u"M", Minute(3));
    MailWhereCondition conversation;
    conversation.m_IncludeSentItems = true;
    const auto result = Query(&conversation, nullptr);
    ResultChanges changes(*result);

    // Under the same id nothing happens; the marker's delete shows when the
    // move has been handled.
    ASSERT_TRUE(platform::mapi::MoveMessage(s, FolderKind::Inbox));
    const std::string renamed = platform::mapi::MoveMessageAsNew(a, FolderKind::SentItems);
    ASSERT_FALSE(renamed.empty());
    ASSERT_TRUE(platform::mapi::DeleteMessage(marker));
    ASSERT_TRUE(RunUntil([&] { return Count(changes.seen, "deleted") == 1; }));
    EXPECT_EQ(changes.seen, (Strings{"=0", "moved", "deleted", "-1"}));
    EXPECT_EQ(Senders(*result), (Strings{"A", "S"}));
    EXPECT_TRUE(database->CompareIDs(result->GetItem(0)->GetID(), Message(renamed)->GetID()));
}

TEST_F(LiveResults, AMessageSentThroughTheStoreJoinsItsConversation) {
    Deliver(u"A", Minute(1));
    MailWhereCondition conversation;
    conversation.m_IncludeSentItems = true;
    const auto result = Query(&conversation, nullptr);
    ResultChanges changes(*result);
    IncomingMessage draft;
    draft.subject = u"Reply";
    draft.plainBody = "Sure";
    draft.recipients = {{MAPI_TO, u"a@x", u"A"}};
    const auto message = Message(platform::mapi::DeliverMessage(u"Work", draft, FolderKind::Drafts));
    ASSERT_EQ(database->Insert(*message), Veltra::Services::Database::DatabaseOperationResult::Success);
    // The store reports the change and the move to Sent Items together; the
    // move, second in its batch, brings the message in.
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(changes.seen, (Strings{"moved", "+1"}));
    EXPECT_EQ(result->GetItem(1)->GetSubject(), u"Reply");
    EXPECT_EQ(result->GetItem(1)->GetBody(), u"Sure");
}

TEST_F(LiveResults, AMessageDeletedBeforeTheTickNeverShows) {
    const auto result = Query(nullptr, nullptr);
    ResultChanges changes(*result);
    const std::string gone = Deliver(u"gone", Minute(1));
    ASSERT_TRUE(platform::mapi::DeleteMessage(gone));
    const std::string kept = Deliver(u"kept", Minute(2));
    ASSERT_TRUE(
        RunUntil([&] { return Count(changes.seen, "created") == 2 && result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(changes.seen, (Strings{"created", "created", "+0"}));
    EXPECT_EQ(Senders(*result), (Strings{"kept"}));

    // One that goes between its notice and the tick is not inserted either,
    // whether or not its delete notice came first.
    const std::string late = Deliver(u"late", Minute(3));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    ASSERT_TRUE(platform::mapi::DeleteMessage(late));
    Elapse(500);
    const std::string deleted = "1 Notification received: message deleted on the backend.";
    ASSERT_TRUE(RunUntil([&] { return Count(log.lines, deleted) == 2; }));
    EXPECT_EQ(Senders(*result), (Strings{"kept"}));
    EXPECT_EQ(changes.seen, (Strings{"created", "created", "+0", "created"}));
}

TEST_F(LiveResults, AMessageListedBeforeItsNoticeArrivesIsNotAddedTwice) {
    database = Open(u"Work");
    Deliver(u"listed", Minute(1));  // its notice comes after the listing
    const auto result = Query(nullptr, nullptr);
    Deliver(u"new", Minute(2));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(Senders(*result), (Strings{"listed", "new"}));
}

TEST_F(LiveResults, AConditionThatThrowsInAJobDropsOnlyThatMessage) {
    IncomingMessage toBob;
    toBob.recipients = {{MAPI_TO, u"carl@x", u"Carl"}, {MAPI_TO, u"bob@x", u"Bob"}};
    toBob.senderName = u"first";
    platform::mapi::DeliverMessage(u"Work", toBob);
    // Undecided on the row, so only the loaded message reaches the wrong
    // field.
    MailWhereCondition where;
    where.SetCondition(BString(u"Receiver"), Operator::Equals, BString(u"bob"));
    boost::shared_ptr<MailWhereCondition> wrong(new MailWhereCondition);
    wrong->SetCondition(BString(u"Colour"), Operator::Equals, BString(u"red"));
    where.Join(BooleanOperator::And, wrong);
    const auto result = Query(&where, nullptr);
    ResultChanges changes(*result);
    dispatcher.RunAll();
    const std::string dropped = "1 Change dropped: Attempted to compare a non-string field to a string";
    EXPECT_EQ(Count(log.lines, dropped), 1u);

    // The same through the flush timer; later work still runs.
    toBob.senderName = u"second";
    platform::mapi::DeliverMessage(u"Work", toBob);
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(Count(log.lines, dropped), 2u);
    EXPECT_EQ(result->GetPendingCount(), 0u);
    EXPECT_EQ(changes.seen, (Strings{"created"}));
}

TEST_F(LiveResults, AResultDestroyedWithJobsPendingRunsNone) {
    IncomingMessage toBob;
    toBob.recipients = {{MAPI_TO, u"carl@x", u"Carl"}, {MAPI_TO, u"bob@x", u"Bob"}};
    platform::mapi::DeliverMessage(u"Work", toBob);
    MailWhereCondition receiver;
    receiver.SetCondition(BString(u"Receiver"), Operator::Equals, BString(u"bob"));
    auto result = Query(&receiver, nullptr);
    const JobId id = result->GetJobId();
    // An insertion posted by the first listing, a message waiting for the
    // timer, and notifications still arriving.
    Deliver(u"A", Minute(1));
    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
    EXPECT_EQ(result->GetCount(), 1);
    for (int i = 0; i < 5; ++i) Deliver(u"B", Minute(2));
    result.reset();
    {
        boost::mutex::scoped_lock lock(dispatcher.queueLock);
        for (const auto& job : dispatcher.jobs)
            if (job.id == id) EXPECT_FALSE(job.active);
    }
    ASSERT_TRUE(
        RunUntil([&] { return platform::mapi::FolderMessages(u"Work", FolderKind::Inbox).size() == 7; }));
    Elapse(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Elapse(500);
}

// Mails with several To recipients, as most mail has: a listed one answers
// from its row, so an arrival is placed without opening the list's mails.
struct Mail {
    const char16_t* sender;
    std::vector<std::u16string> to;  // the receiver is the last
    const char16_t* subject;
    int minute;
    size_t bodyBytes;
};

std::string DeliverMail(const Mail& mail) {
    IncomingMessage incoming;
    incoming.senderName = mail.sender;
    incoming.subject = mail.subject;
    incoming.deliveryTime = Minute(mail.minute);
    incoming.plainBody = std::string(mail.bodyBytes, 'b');
    for (const std::u16string& name : mail.to) incoming.recipients.push_back({MAPI_TO, name + u"@x", name});
    return platform::mapi::DeliverMessage(u"Work", incoming);
}

// An arrival goes where the walk over the items puts it: before the first
// item that Compare puts it before, every message loaded, with ties and
// with an item that cannot be loaded among them. Only the arrival is opened
// (and the item that cannot be listed, once), except for the receivers of
// several To names, which no row tells.
TEST_F(LiveResults, AnArrivalGoesWhereTheWalkPutsItWithoutOpeningTheList) {
    const Mail listed[] = {
        {u"Bea", {u"Ann", u"Kim"}, u"Lunch", 5, 300}, {u"Al", {u"Kim", u"Ann"}, u"Zoo", 3, 100},
        {u"Bea", {u"Zed", u"Ann"}, u"Lunch", 5, 300}, {u"cy", {u"Ann", u"Zoe; Lee"}, u"apples", 9, 50},
        {u"Dan", {u"Bob", u"Kim"}, u"Memo", 1, 700},  {u"Al", {u"Kim", u"Bob"}, u"Memo", 7, 100},
    };
    // A mid-range one first, then a tie, then the least and the greatest.
    const Mail arrivals[] = {{u"Cat", {u"Al", u"Dee"}, u"Memo", 6, 400},
                             {u"Bea", {u"Xi", u"Kim"}, u"Lunch", 5, 300},
                             {u"Aa", {u"Bo", u"Aa"}, u"Aa", 0, 10},
                             {u"zz", {u"Al", u"zz"}, u"zz", 99, 9999}};
    const Mail unloadable = {u"Eve", {u"Ann", u"Dee"}, u"Notes", 4, 200};
    for (const char16_t* field : {u"Sender", u"Receiver", u"Subject", u"DeliveryTime", u"Size", u"Colour"}) {
        for (const SortDirection direction : {SortDirection::Ascending, SortDirection::Descending}) {
            for (const bool withUnloadable : {false, true}) {
                SCOPED_TRACE(BString(field).ToUtf8() +
                             (direction == SortDirection::Ascending ? " up" : " down") +
                             (withUnloadable ? ", one item not loaded" : ""));
                database.reset();
                for (const std::string& id : platform::mapi::FolderMessages(u"Work", FolderKind::Inbox))
                    platform::mapi::DeleteMessage(id);
                for (const Mail& mail : listed) DeliverMail(mail);
                // Its message class cannot be read: the row leaves it to a
                // load, which fails every time.
                if (withUnloadable)
                    ASSERT_TRUE(
                        platform::mapi::DamageMessageProperty(DeliverMail(unloadable), PR_MESSAGE_CLASS));
                MailSortBy order(BString(field), direction);
                const auto result = Query(nullptr, &order);
                ResultChanges changes(*result);
                for (const Mail& arrival : arrivals) {
                    const size_t opened = platform::mapi::MessagesOpened();
                    const std::string id = DeliverMail(arrival);
                    ASSERT_TRUE(RunUntil([&] { return result->GetPendingCount() == 1; }));
                    Elapse(500);
                    ASSERT_EQ(changes.seen.back()[0], '+');
                    const size_t index = std::stoul(changes.seen.back().substr(1));
                    if (BString(field) != u"Receiver")
                        EXPECT_LE(platform::mapi::MessagesOpened() - opened, 2u);

                    // The walk, over messages of their own that load on first use.
                    std::vector<std::string> items;
                    for (int i = 0; i < result->GetCount(); ++i) {
                        const auto& item = result->GetItem(i)->GetID();
                        const std::string itemId(reinterpret_cast<const char*>(item.GetBuffer()),
                                                 item.GetLength());
                        if (itemId != id) items.push_back(itemId);
                    }
                    const auto arrived = Message(id);
                    size_t walk = 0;
                    while (walk < items.size() && !order.Compare(*arrived, *Message(items[walk]))) ++walk;
                    EXPECT_EQ(index, walk) << BString(arrival.sender).ToUtf8();
                }
            }
        }
    }
}

}  // namespace
