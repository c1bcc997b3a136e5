#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/Inbox.h"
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
using Veltra::Services::Messaging::MailMessage;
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

// A listed mail whose row names several To recipients reads its receiver
// when it is first asked for; one taken from the list and deleted before
// that, by another program or through the database, still answers it.
TEST_F(LiveResults, AListedMailKeepsItsReceiverWhenItIsDeleted) {
    for (const bool throughTheDatabase : {false, true}) {
        SCOPED_TRACE(throughTheDatabase ? "deleted through the database" : "deleted by another program");
        database.reset();
        for (const std::string& id : platform::mapi::FolderMessages(u"Work", FolderKind::Inbox))
            platform::mapi::DeleteMessage(id);
        const std::string id = DeliverMail({u"Bea", {u"Ann", u"Zoe; Lee", u"Kim"}, u"Lunch", 1, 10});
        const auto result = Query(nullptr, nullptr);
        MailMessage* listed = result->GetItem(0);
        ASSERT_NE(listed, nullptr);
        if (throughTheDatabase)
            ASSERT_EQ(database->Delete(*listed),
                      Veltra::Services::Database::DatabaseOperationResult::Success);
        else
            ASSERT_TRUE(platform::mapi::DeleteMessage(id));
        EXPECT_EQ(listed->GetReceiver(), u"Kim");
        EXPECT_EQ(listed->GetSender(), u"Bea");
    }
}

std::string IdOf(const MailMessage& message) {
    const auto& id = message.GetID();
    return std::string(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
}

// A list of the inbox and Sent Items by time against a vector of what it
// should hold, under a random run of what the store's programs do: arrivals
// (some deleted before the tick), deletes, moves under a new id between the
// queried folders, moves out and back in, changes of the subject and of the
// time the list is sorted by (after which the list is out of order), with
// ids listed twice. Every event and index is the vector's.
TEST_F(LiveResults, EventsAndIndexesFollowAVectorOfTheItems) {
    struct Item {
        std::string id;
        int minute;
    };
    for (const unsigned seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto Pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
        const SortDirection direction = seed == 1 ? SortDirection::Ascending : SortDirection::Descending;
        // Where the list puts an arrival: before the first item it sorts
        // before (ties behind their like when ascending, ahead when not).
        const auto Before = [&](int arrival, int item) {
            return direction == SortDirection::Ascending ? arrival < item : arrival >= item;
        };
        database.reset();
        for (const FolderKind folder : {FolderKind::Inbox, FolderKind::SentItems, FolderKind::Drafts}) {
            for (const std::string& id : platform::mapi::FolderMessages(u"Work", folder))
                platform::mapi::DeleteMessage(id);
        }
        // The messages of the store with their minutes, by folder.
        std::map<std::string, int> minuteOf;
        std::map<std::string, FolderKind> folderOf;
        const auto DeliverAt = [&](FolderKind folder) {
            const int minute = static_cast<int>(Pick(30));
            const std::string id = Deliver(u"m", Minute(minute), folder);
            minuteOf[id] = minute;
            folderOf[id] = folder;
            return id;
        };
        for (int i = 0; i < 24; ++i) DeliverAt(i % 3 == 0 ? FolderKind::SentItems : FolderKind::Inbox);

        MailWhereCondition both;
        both.m_IncludeSentItems = true;
        MailSortBy byTime(BString(u"DeliveryTime"), direction);
        const auto result = Query(&both, &byTime);
        ResultChanges changes(*result);
        std::vector<Item> model;
        for (int i = 0; i < result->GetCount(); ++i) {
            const std::string id = IdOf(*result->GetItem(i));
            model.push_back({id, minuteOf.at(id)});
        }
        ASSERT_EQ(model.size(), 24u);
        // Listed twice, as a listing of a folder that changed under it can.
        for (int i = 0; i < 4; ++i) {
            const Item twice = model[Pick(model.size())];
            auto copy = Message(twice.id);
            ASSERT_TRUE(copy->LoadProperties(false));
            result->AppendItem(copy);
            model.push_back(twice);
        }

        const auto Listed = [&] {
            std::vector<std::string> ids;
            for (const auto& [id, folder] : folderOf)
                if (folder != FolderKind::Drafts) ids.push_back(id);
            return ids;
        };
        const auto FirstIndex = [&](const std::string& id) {
            for (size_t i = 0; i < model.size(); ++i)
                if (model[i].id == id) return i;
            ADD_FAILURE() << "not in the model";
            return size_t(0);
        };
        const auto Note = [](const char* kind, size_t index) { return kind + std::to_string(index); };
        const auto Arrive = [&](const std::string& id, Strings& expected) {
            size_t at = 0;
            while (at < model.size() && !Before(minuteOf.at(id), model[at].minute)) ++at;
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {id, minuteOf.at(id)});
            expected.push_back(Note("+", at));
        };
        const std::string notice = "1 Notification received: ";
        const auto Notices = [&] {
            return static_cast<size_t>(
                std::count_if(log.lines.begin(), log.lines.end(),
                              [&](const auto& line) { return line.compare(0, notice.size(), notice) == 0; }));
        };
        size_t notices = Notices();
        const auto Handled = [&](size_t more) {
            notices += more;
            return RunUntil([&] { return Notices() == notices; });
        };

        for (int step = 0; step < 150; ++step) {
            SCOPED_TRACE(step);
            const size_t seen = changes.seen.size();
            Strings expected;
            const std::vector<std::string> listed = Listed();
            const std::string target = listed.empty() ? std::string() : listed[Pick(listed.size())];
            switch (listed.empty() ? 0 : Pick(8)) {
                case 0:
                case 1: {  // arrivals, one perhaps deleted before the tick
                    std::vector<std::string> arrived;
                    const size_t count = 1 + Pick(3);
                    for (size_t i = 0; i < count; ++i)
                        arrived.push_back(DeliverAt(Pick(2) ? FolderKind::Inbox : FolderKind::SentItems));
                    size_t notified = count;
                    if (Pick(3) == 0) {
                        const std::string gone = arrived[Pick(count)];
                        ASSERT_TRUE(platform::mapi::DeleteMessage(gone));
                        folderOf.erase(gone);
                        arrived.erase(std::find(arrived.begin(), arrived.end(), gone));
                        ++notified;
                    }
                    ASSERT_TRUE(Handled(notified));
                    expected.assign(count, "created");
                    ASSERT_EQ(result->GetPendingCount(), arrived.size());
                    Elapse(500);
                    for (const std::string& id : arrived) Arrive(id, expected);
                    break;
                }
                case 2: {
                    ASSERT_TRUE(platform::mapi::DeleteMessage(target));
                    folderOf.erase(target);
                    ASSERT_TRUE(Handled(1));
                    const size_t at = FirstIndex(target);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                    expected = {"deleted", Note("-", at)};
                    break;
                }
                case 3: {  // a new id in a queried folder
                    const FolderKind folder = Pick(2) ? FolderKind::Inbox : FolderKind::SentItems;
                    const std::string renamed = platform::mapi::MoveMessageAsNew(target, folder);
                    ASSERT_FALSE(renamed.empty());
                    folderOf.erase(target);
                    folderOf[renamed] = folder;
                    minuteOf[renamed] = minuteOf.at(target);
                    ASSERT_TRUE(Handled(1));
                    const size_t at = FirstIndex(target);
                    model[at].id = renamed;
                    expected = {Note("=", at), "moved"};
                    break;
                }
                case 4: {
                    ASSERT_TRUE(platform::mapi::MoveMessage(target, FolderKind::Drafts));
                    folderOf[target] = FolderKind::Drafts;
                    ASSERT_TRUE(Handled(1));
                    const size_t at = FirstIndex(target);
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
                    expected = {"moved", Note("-", at)};
                    break;
                }
                case 5: {  // back in from Drafts, when one is there
                    std::string draft;
                    for (const auto& [id, folder] : folderOf)
                        if (folder == FolderKind::Drafts) draft = id;
                    if (draft.empty()) continue;
                    ASSERT_TRUE(platform::mapi::MoveMessage(draft, FolderKind::Inbox));
                    folderOf[draft] = FolderKind::Inbox;
                    ASSERT_TRUE(Handled(1));
                    // A copy left behind keeps it listed.
                    if (std::any_of(model.begin(), model.end(),
                                    [&](const Item& item) { return item.id == draft; }))
                        break;
                    expected = {"moved"};
                    ASSERT_EQ(result->GetPendingCount(), 1u);
                    Elapse(500);
                    Arrive(draft, expected);
                    break;
                }
                case 6: {
                    ASSERT_TRUE(platform::mapi::ChangeMessage(
                        target,
                        {platform::mapi::TextProp(PR_SUBJECT, u"s" + std::u16string(1, u'a' + step % 26))}));
                    ASSERT_TRUE(Handled(1));
                    expected = {Note("=", FirstIndex(target)), "changed"};
                    break;
                }
                default: {  // a new time: the list is out of order until checked
                    MapiPropValue time;
                    time.tag = PR_MESSAGE_DELIVERY_TIME;
                    const int minute = static_cast<int>(Pick(30));
                    time.ft = Minute(minute);
                    ASSERT_TRUE(platform::mapi::ChangeMessage(target, {time}));
                    minuteOf[target] = minute;
                    ASSERT_TRUE(Handled(1));
                    const size_t at = FirstIndex(target);
                    model[at].minute = minute;
                    expected = {Note("=", at), "changed"};
                    break;
                }
            }
            ASSERT_EQ(Strings(changes.seen.begin() + static_cast<std::ptrdiff_t>(seen), changes.seen.end()),
                      expected);
            ASSERT_EQ(result->GetCount(), static_cast<int>(model.size()));
        }
        for (size_t i = 0; i < model.size(); ++i)
            EXPECT_EQ(IdOf(*result->GetItem(static_cast<int>(i))), model[i].id) << i;
    }
}

}  // namespace

namespace {

// Another sink of the process that keeps the store's delivery thread in its
// OnNotify while held: the process hears nothing meanwhile, as one that is
// stopped. It hears the store's new messages from its making until it goes.
class HoldingSink : public IMAPIAdviseSink {
public:
    explicit HoldingSink(IMsgStore* store) : m_store(store) {
        EXPECT_EQ(m_store->Advise(0, nullptr, fnevObjectCreated, this, &m_connection), S_OK);
    }
    ~HoldingSink() {
        Let();
        EXPECT_EQ(m_store->Unadvise(m_connection), S_OK);
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ULONG OnNotify(ULONG, NOTIFICATION*) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_heard = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_hold; });
        return 0;
    }
    // Holds the thread from the next notification on; true once it is held.
    bool HoldNext(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_hold = true;
            m_heard = false;
        }
        change();
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_heard; });
    }
    void Let() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = false;
        m_changed.notify_all();
    }

private:
    IMsgStore* m_store;
    ULONG m_connection = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    bool m_heard = false;
};

// A list's resets, with how many messages the process had opened at each.
struct Resets {
    void Reset() {
        ++count;
        opened.push_back(platform::mapi::MessagesOpened());
    }
    int count = 0;
    std::vector<size_t> opened;
};

// Sent Items of "Work" out of the store's reach for a while, as a folder
// that cannot be opened: the store finds it in another store.
class UnreachableSentItems {
public:
    explicit UnreachableSentItems(IMsgStore* store) {
        const ULONG tag = PR_IPM_SENTMAIL_ENTRYID;
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        EXPECT_EQ(store->GetProps(&tag, 1, 0, &count, &values), S_OK);
        const std::string id = values[0].bytes;
        MAPIFreeBuffer(values);
        for (size_t i = id.size(); i > 4; --i) m_row = (m_row << 8) | static_cast<unsigned char>(id[i - 1]);
        sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &m_db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(m_db, 10000);
        EXPECT_TRUE(Flip());
    }
    ~UnreachableSentItems() {
        if (!m_reachable) Reach();
        sqlite3_close(m_db);
    }
    void Reach() {
        EXPECT_TRUE(Flip());
        m_reachable = true;
    }

private:
    bool Flip() {
        const std::string flip = "UPDATE folders SET store = -store WHERE id = " + std::to_string(m_row);
        return sqlite3_exec(m_db, flip.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
               sqlite3_changes(m_db) == 1;
    }

    sqlite3* m_db = nullptr;
    int64_t m_row = 0;
    bool m_reachable = false;
};

// A list whose process was stopped while more changes were written than the
// store's journal keeps (a sync meanwhile) hears that it missed some, reads
// its folders again and equals the store, in one CollectionReset; the
// notices of the changes the journal still held change nothing more.
TEST_F(LiveResults, AListWhoseProcessFellBehindTheJournalsCutEqualsTheStoreAgain) {
    std::vector<std::string> seeded;
    for (int minute = 0; minute < 12; ++minute) seeded.push_back(Deliver(u"seed", Minute(minute)));
    MailSortBy byTime(BString(u"DeliveryTime"), SortDirection::Descending);
    const auto result = Query(nullptr, &byTime);
    ASSERT_EQ(result->GetCount(), 12);
    ResultChanges changes(*result);
    Resets resets;
    result->CollectionReset.Connect(&resets, &Resets::Reset);

    IMsgStore* store = Store(u"Work");
    HoldingSink holder(store);
    ASSERT_TRUE(holder.HoldNext([&] { Deliver(u"held", Minute(20)); }));
    // Meanwhile: thousands of mails come and go, some of the listed ones go,
    // one is read, others come.
    std::vector<IncomingMessage> many(4200);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].senderName = u"passing";
        many[i].deliveryTime = Minute(30 + static_cast<int>(i));
    }
    MapiEntryList passing;
    passing.entryIds = platform::mapi::DeliverMessages(u"Work", many);
    ASSERT_FALSE(passing.entryIds.front().empty());
    {
        IMAPIFolder* inbox = messaging_test::OpenInbox(store);
        ASSERT_NE(inbox, nullptr);
        EXPECT_EQ(inbox->DeleteMessages(&passing, 0, nullptr, 0), S_OK);
        inbox->Release();
    }
    for (size_t i : {1u, 4u, 5u, 11u}) ASSERT_TRUE(platform::mapi::DeleteMessage(seeded[i]));
    ASSERT_TRUE(platform::mapi::ChangeMessage(seeded[2], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, 1)}));
    Deliver(u"new", Minute(7));
    Deliver(u"newest", Minute(9000));
    holder.Let();

    const auto fresh = Query(nullptr, &byTime);
    const Strings stored = Senders(*fresh);
    ASSERT_EQ(stored.size(), 11u);
    // Thousands of notices come after the reload; two minutes only end a
    // hung test.
    bool equal = false;
    for (int wait = 0; wait < 24 && !equal; ++wait)
        equal = RunUntil([&] { return resets.count == 1 && Senders(*result) == stored; });
    EXPECT_TRUE(equal) << resets.count << " resets, " << result->GetCount() << " items";
    Elapse(500);
    EXPECT_EQ(resets.count, 1);
    EXPECT_EQ(Senders(*result), stored);
    for (int i = 0; i < result->GetCount(); ++i)
        EXPECT_EQ(IdOf(*result->GetItem(i)), IdOf(*fresh->GetItem(i))) << i;
    // Nothing was added or removed item by item.
    for (const std::string& seen : changes.seen) EXPECT_TRUE(seen[0] != '+' && seen[0] != '-') << seen;
}

// A list whose reload cannot open one of its folders stays as it was, and
// tries again at each change that comes after; the first that can read its
// folders makes it what a Select gives, in one CollectionReset, without
// opening a message.
TEST_F(LiveResults, AReloadThatCannotOpenAFolderIsTriedAgainAtTheNextChange) {
    std::vector<std::string> seeded;
    for (int minute = 0; minute < 12; ++minute)
        seeded.push_back(
            Deliver(u"seed", Minute(minute), minute % 3 ? FolderKind::Inbox : FolderKind::SentItems));
    MailWhereCondition both;
    both.m_IncludeSentItems = true;
    MailSortBy byTime(BString(u"DeliveryTime"), SortDirection::Descending);
    const auto result = Query(&both, &byTime);
    ASSERT_EQ(result->GetCount(), 12);
    ResultChanges changes(*result);
    Resets resets;
    result->CollectionReset.Connect(&resets, &Resets::Reset);

    IMsgStore* store = Store(u"Work");
    HoldingSink holder(store);
    ASSERT_TRUE(holder.HoldNext([&] { Deliver(u"held", Minute(20)); }));
    // Meanwhile the other store takes more changes than the journal keeps:
    // which store the lost ones were of is lost with them.
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"SMS", std::vector<IncomingMessage>(4200)).front().empty());
    Deliver(u"cut", Minute(0), FolderKind::Inbox, u"SMS");
    ASSERT_TRUE(platform::mapi::DeleteMessage(seeded[3]));
    Deliver(u"new", Minute(30));
    UnreachableSentItems unreachable(store);
    holder.Let();
    const auto failures = [&] {
        return std::count_if(log.lines.begin(), log.lines.end(), [](const std::string& line) {
            return line.rfind("1 Reload failed, tried again at the next change: ", 0) == 0;
        });
    };
    // The reload, then each change after it, which tries again first and is
    // made on the list as it was.
    ASSERT_TRUE(RunUntil([&] { return Count(changes.seen, "created") == 2; }));
    EXPECT_EQ(changes.seen, (Strings{"created", "deleted", "-10", "created"}));
    EXPECT_EQ(failures(), 3);
    EXPECT_EQ(resets.count, 0);
    EXPECT_EQ(result->GetCount(), 11);

    // The next change finds the folders readable: the list read with it
    // holds the change already.
    unreachable.Reach();
    const size_t seen = changes.seen.size();
    const size_t opened = platform::mapi::MessagesOpened();
    ASSERT_TRUE(platform::mapi::ChangeMessage(seeded[0], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, 1)}));
    ASSERT_TRUE(RunUntil([&] { return resets.count > 0 || Count(changes.seen, "changed") > 0; }));
    EXPECT_EQ(failures(), 3);
    ASSERT_EQ(resets.count, 1);
    EXPECT_EQ(resets.opened[0], opened);
    Elapse(500);
    EXPECT_EQ(resets.count, 1);
    EXPECT_EQ(changes.seen.size(), seen);
    const auto fresh = Query(&both, &byTime);
    ASSERT_EQ(fresh->GetCount(), 13);
    ASSERT_EQ(result->GetCount(), 13);
    for (int i = 0; i < result->GetCount(); ++i)
        EXPECT_EQ(IdOf(*result->GetItem(i)), IdOf(*fresh->GetItem(i))) << i;
}

// A counted object of the interface that hands its properties' calls to
// the one it holds a reference to.
template <class Interface>
class Forwarding : public Interface {
public:
    explicit Forwarding(Interface* held) : m_held(held) { m_held->AddRef(); }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetProps(const ULONG* tags, ULONG count, ULONG flags, ULONG* valueCount,
                     MapiPropValue** values) override {
        return m_held->GetProps(tags, count, flags, valueCount, values);
    }
    HRESULT SetProps(ULONG count, const MapiPropValue* values, void* problems) override {
        return m_held->SetProps(count, values, problems);
    }

protected:
    virtual ~Forwarding() { m_held->Release(); }
    Interface* m_held;

private:
    std::atomic<ULONG> m_references{1};
};

// The store as a list reads it, but that its Sent Items' contents are given
// only once `between` has run, once: what a writer does between the reads of
// a list's two folders.
class BetweenFolderReads final : public Forwarding<IMsgStore> {
public:
    BetweenFolderReads(IMsgStore* store, std::string sentId)
        : Forwarding(store), m_sentId(std::move(sentId)) {}

    HRESULT Advise(ULONG size, const BYTE* entryId, ULONG mask, IMAPIAdviseSink* sink,
                   ULONG* connection) override {
        return m_held->Advise(size, entryId, mask, sink, connection);
    }
    HRESULT Unadvise(ULONG connection) override { return m_held->Unadvise(connection); }
    HRESULT GetReceiveFolder(LPCWSTR messageClass, ULONG flags, std::string* entryId) override {
        return m_held->GetReceiveFolder(messageClass, flags, entryId);
    }
    HRESULT OpenEntry(ULONG size, const BYTE* entryId, const void* iid, ULONG flags, ULONG* objectType,
                      IMAPIProp** object) override {
        const HRESULT opened = m_held->OpenEntry(size, entryId, iid, flags, objectType, object);
        if (SUCCEEDED(opened) && *object &&
            std::string(reinterpret_cast<const char*>(entryId), size) == m_sentId) {
            auto* folder = static_cast<IMAPIFolder*>(*object);
            *object = new Folder(folder, between);
            folder->Release();
        }
        return opened;
    }

    // Run by the next listing of Sent Items, before it.
    std::function<void()> between;

private:
    class Folder final : public Forwarding<IMAPIFolder> {
    public:
        Folder(IMAPIFolder* folder, std::function<void()>& between)
            : Forwarding(folder), m_between(between) {}
        HRESULT GetContentsTable(ULONG flags, IMapiTable** table) override {
            if (m_between) std::exchange(m_between, nullptr)();
            return m_held->GetContentsTable(flags, table);
        }
        HRESULT CreateMessage(const void* iid, ULONG flags, IMessage** message) override {
            return m_held->CreateMessage(iid, flags, message);
        }
        HRESULT DeleteMessages(const MapiEntryList* entries, UINT_PTR uiParam, void* progress,
                               ULONG flags) override {
            return m_held->DeleteMessages(entries, uiParam, progress, flags);
        }

    private:
        std::function<void()>& m_between;
    };

    std::string m_sentId;
};

// A mail moved between the inbox and Sent Items while a list of both reloads
// (its process fell behind the journal's cut), between the reads of its two
// folders, each way in turn: once all is quiet the list holds it once, and
// what a Select made then holds.
TEST_F(LiveResults, AMailMovedBetweenTheFoldersOfAReloadingListIsInItOnce) {
    constexpr int kRounds = 30;
    constexpr size_t kPassing = 4200;  // changes: more than the journal keeps
    std::vector<std::string> seeded;
    for (int minute = 0; minute < 6; ++minute)
        seeded.push_back(
            Deliver(u"seed", Minute(minute), minute % 2 ? FolderKind::Inbox : FolderKind::SentItems));
    std::string moving = seeded[0];  // in Sent Items
    IMsgStore* work = Store(u"Work");
    std::string inboxId;
    ASSERT_EQ(work->GetReceiveFolder(nullptr, 0, &inboxId), S_OK);
    const std::string sentId = messaging_test::SentItemsId(work);
    auto* store = new BetweenFolderReads(work, sentId);
    auto* sink = new Veltra::Services::Messaging::MailStoreAdviseSink;
    ULONG connection = 0;
    ASSERT_EQ(work->Advise(0, nullptr, 124, sink, &connection), S_OK);
    MailWhereCondition both;
    both.m_IncludeSentItems = true;
    MailSortBy byTime(BString(u"DeliveryTime"), SortDirection::Descending);
    {
        boost::intrusive_ptr<MailQueryResult> result(new MailQueryResult(log.Log()));
        result->Attach(session, store, sink);
        result->AddFolder(static_cast<ULONG>(inboxId.size()), reinterpret_cast<const BYTE*>(inboxId.data()),
                          true);
        result->AddFolder(static_cast<ULONG>(sentId.size()), reinterpret_cast<const BYTE*>(sentId.data()),
                          false);
        result->SetQuery(both.DeepCopy(), std::make_shared<MailSortBy>(byTime));
        {
            IMAPIFolder* inbox = messaging_test::OpenInbox(work);
            ULONG type = 0;
            IMAPIProp* sent = nullptr;
            ASSERT_EQ(work->OpenEntry(static_cast<ULONG>(sentId.size()),
                                      reinterpret_cast<const BYTE*>(sentId.data()), nullptr, 0, &type, &sent),
                      S_OK);
            result->List({inbox, static_cast<IMAPIFolder*>(sent)});
            sent->Release();
            inbox->Release();
        }
        ASSERT_EQ(result->GetCount(), 6);
        Resets resets;
        result->CollectionReset.Connect(&resets, &Resets::Reset);

        IMsgStore* sms = Store(u"SMS");
        HoldingSink holder(sms);
        MapiEntryList passing;
        const auto quietAndOnce = [&](int round) {
            // The marker comes after every change before it: once its holder
            // hears it, the list's sink has heard them all.
            SCOPED_TRACE(round);
            ASSERT_TRUE(holder.HoldNext([&] { Deliver(u"marker", Minute(0), FolderKind::Inbox, u"SMS"); }));
            dispatcher.RunAll();
            Elapse(500);
            // The members a Select gives (a moved mail keeps its place in
            // the list, where a Select lists it with its folder).
            const auto members = [](MailQueryResult& list) {
                Strings ids;
                for (int i = 0; i < list.GetCount(); ++i) ids.push_back(IdOf(*list.GetItem(i)));
                std::sort(ids.begin(), ids.end());
                return ids;
            };
            const Strings listed = members(*result);
            EXPECT_EQ(Count(listed, moving), 1u);
            EXPECT_EQ(listed, members(*Query(&both, &byTime)));
        };
        for (int round = 0; round < kRounds; ++round) {
            quietAndOnce(round);
            if (HasFatalFailure()) break;
            // Meanwhile the other store takes more changes than the journal
            // keeps: mails that come, and go again in the next round.
            if (passing.entryIds.empty()) {
                passing.entryIds =
                    platform::mapi::DeliverMessages(u"SMS", std::vector<IncomingMessage>(kPassing));
                ASSERT_FALSE(passing.entryIds.front().empty());
            } else {
                IMAPIFolder* smsInbox = messaging_test::OpenInbox(sms);
                ASSERT_EQ(smsInbox->DeleteMessages(&passing, 0, nullptr, 0), S_OK);
                smsInbox->Release();
                passing.entryIds.clear();
            }
            Deliver(u"cut", Minute(0), FolderKind::Inbox, u"SMS");
            const FolderKind to = round % 2 ? FolderKind::SentItems : FolderKind::Inbox;
            bool moved = false;
            store->between = [&] { moved = platform::mapi::MoveMessage(moving, to); };
            holder.Let();
            ASSERT_TRUE(RunUntil([&] { return resets.count == round + 1; })) << round;
            ASSERT_TRUE(moved) << round;
        }
        quietAndOnce(kRounds);
        holder.Let();
    }
    EXPECT_EQ(work->Unadvise(connection), S_OK);
    sink->Release();
    store->Release();
}

}  // namespace
