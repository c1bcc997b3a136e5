// SMS conversations over the "SMS" store: who joins a conversation, its
// order, and how it follows arrivals, deletions and moves.
#include <gtest/gtest.h>

#include <thread>

#include "platform/poom.h"
#include "support/MailDatabaseSession.h"
#include "veltra/services/contacts/PoomDatabase.h"
#include "veltra/services/host/ServiceHost.h"
#include "veltra/services/messaging/MessageThreader.h"

namespace {

using namespace messaging_test;
using Bstrlib::BString;
using Veltra::Services::Messaging::IThreadedMessage;
using Veltra::Services::Messaging::MessageThreader;
namespace contacts = Veltra::Services::Contacts;
namespace mapi = platform::mapi;

constexpr char16_t kNumber[] = u"+4917000001";

class TestHost : public Veltra::Services::Host::IServiceHost {
public:
    HWND GetMainWindow() override { return reinterpret_cast<HWND>(uintptr_t{0x4d41}); }
    bool GetVisibility() override { return true; }
    nuvex::Movie* GetRootMovie() override { return nullptr; }
    boost::intrusive_ptr<Veltra::Log::IScopedLog> GetScopedLog(const BString&) override { return nullptr; }
};

// The conversation's announcements, and the thread each came on.
struct Changes {
    explicit Changes(MessageThreader& threader) {
        threader.ItemsAdded.Connect(this, &Changes::Added);
        threader.ItemsRemoved.Connect(this, &Changes::Removed);
    }
    void Added(int index, int count) { Note("+", index, count); }
    void Removed(int index, int count) { Note("-", index, count); }
    void Note(const char* kind, int index, int count) {
        seen.push_back(kind + std::to_string(index) + (count == 1 ? "" : "x" + std::to_string(count)));
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
};

class ConversationTest : public MailDatabaseSession {
protected:
    void SetUp() override {
        MailDatabaseSession::SetUp();
        Veltra::Services::Host::ServiceHost::Set(&host);
        platform::poom::RemoveAllContacts();
    }
    void TearDown() override {
        threader.reset();
        contacts::PoomDatabase::Destroy();
        Veltra::Services::Host::ServiceHost::Set(nullptr);
        MailDatabaseSession::TearDown();
    }

    static void AddContact(const char16_t* number, const char16_t* fileAs) {
        std::vector<platform::poom::Property> properties = {platform::poom::Text(
            contacts::GetCEPROPID(contacts::ContactPropertyID::MobileTelephoneNumber), number)};
        if (fileAs)
            properties.push_back(
                platform::poom::Text(contacts::GetCEPROPID(contacts::ContactPropertyID::FileAs), fileAs));
        platform::poom::AddContact(properties);
    }

    // A text from the number into the inbox.
    static std::string Received(const char16_t* from, const char16_t* text, int minute) {
        mapi::IncomingMessage message;
        message.messageClass = u"IPM.SMStext";
        message.senderName = from;
        message.senderAddress = from;
        message.subject = text;
        message.deliveryTime = Minute(minute);
        return mapi::DeliverMessage(u"SMS", message, mapi::FolderKind::Inbox);
    }

    // A text the phone sent, to a receiver shown as `to` (none when null).
    static std::string Sent(const char16_t* to, const char16_t* text, int minute) {
        mapi::IncomingMessage message;
        message.messageClass = u"IPM.SMStext";
        message.senderName = u"Me";
        message.subject = text;
        message.deliveryTime = Minute(minute);
        if (to) message.recipients = {{MAPI_TO, to, to, u"SMS"}};
        return mapi::DeliverMessage(u"SMS", message, mapi::FolderKind::SentItems);
    }

    // Opens the conversation with the number and waits until it holds count
    // entries.
    MessageThreader& Open(size_t count, const char16_t* receiver = kNumber) {
        threader.reset(new MessageThreader(BString(receiver), BString(kNumber), log.Log().get()));
        threader->AddRef();
        countAtOpening = static_cast<size_t>(threader->GetCount());
        EXPECT_TRUE(RunUntil([&] { return static_cast<size_t>(threader->GetCount()) >= count; }));
        Settle();
        return *threader;
    }

    // Runs what is due a little longer, for what must not come.
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            Elapse(600);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static std::vector<std::string> Bodies(MessageThreader& conversation) {
        std::vector<std::string> bodies;
        for (int i = 0; i < conversation.GetCount(); ++i)
            bodies.push_back(conversation.GetItem(i)->GetMessageBody().ToUtf8());
        return bodies;
    }

    struct Release {
        void operator()(MessageThreader* threader) const { threader->Release(); }
    };

    TestHost host;
    std::unique_ptr<MessageThreader, Release> threader;
    // Entries the conversation held before the UI thread ran anything.
    size_t countAtOpening = 0;
};

// Who belongs to the conversation: its own number both ways, the contact's
// file-as name when the number has a contact with one, and nothing else.
TEST_F(ConversationTest, JoinsOnlyTheCorrespondentsMessagesNewestFirst) {
    struct Case {
        const char* name;
        bool contact;
        const char16_t* fileAs;
        std::vector<std::string> bodies;
    };
    const Case cases[] = {
        {"contact with file-as", true, u"Berg, Anna", {"in 6", "to name 5", "to number 3", "in 1"}},
        {"contact without file-as", true, nullptr, {"in 6", "to number 3", "in 1"}},
        {"no contact", false, nullptr, {"in 6", "to number 3", "in 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::poom::RemoveAllContacts();
        contacts::PoomDatabase::Destroy();
        for (mapi::FolderKind folder : {mapi::FolderKind::Inbox, mapi::FolderKind::SentItems})
            for (const std::string& id : mapi::FolderMessages(u"SMS", folder)) mapi::DeleteMessage(id);
        if (c.contact) AddContact(kNumber, c.fileAs);
        Received(kNumber, u"in 1", 1);
        Received(u"+4917999999", u"stranger 2", 2);
        Sent(kNumber, u"to number 3", 3);
        Sent(u"Someone Else", u"to other 4", 4);
        Sent(u"Berg, Anna", u"to name 5", 5);
        Received(kNumber, u"in 6", 6);
        Sent(nullptr, u"to nobody 7", 7);

        MessageThreader& conversation = Open(c.bodies.size());
        EXPECT_EQ(Bodies(conversation), c.bodies);
        // The rows tell who each message is from and to: the conversation
        // is whole when it opens, with no job per message.
        EXPECT_EQ(countAtOpening, c.bodies.size());
        threader.reset();
    }
}

// Texts whose rows cannot tell their receiver (several To names, the last of
// which is the receiver; a MIME source, whose own "to" is) are decided as the
// conversation is made: it is whole at once and announces nothing after. Of
// the same time, those come after the ones their rows decided.
TEST_F(ConversationTest, TextsOfSeveralToNamesOrAMimeSourceJoinAsTheConversationIsMade) {
    const auto sent = [](std::vector<const char16_t*> to, const char16_t* text, int minute,
                         const char16_t* mimeTo = nullptr) {
        mapi::IncomingMessage message;
        message.messageClass = u"IPM.SMStext";
        message.senderName = u"Me";
        message.subject = text;
        message.deliveryTime = Minute(minute);
        for (const char16_t* name : to) message.recipients.push_back({MAPI_TO, name, name, u"SMS"});
        if (mimeTo)
            message.mimeSource = "To: " + BString(mimeTo).ToUtf8() + "\r\nContent-Type: text/plain\r\n\r\n" +
                                 BString(text).ToUtf8();
        mapi::DeliverMessage(u"SMS", message, mapi::FolderKind::SentItems);
    };
    Received(kNumber, u"in 1", 1);
    Received(kNumber, u"in 2", 2);
    sent({u"Other", kNumber}, u"several 2", 2);
    sent({kNumber, u"Other"}, u"several, not last 3", 3);
    sent({u"Other"}, u"mime 4", 4, kNumber);
    sent({kNumber}, u"mime to other 5", 5, u"Other");
    sent({kNumber}, u"to number 4", 4);
    sent({u"A", u"B"}, u"several others 6", 6);

    threader.reset(new MessageThreader(BString(kNumber), BString(kNumber), log.Log().get()));
    threader->AddRef();
    Changes changes(*threader);
    const std::vector<std::string> whole = {"to number 4", "mime 4", "in 2", "several 2", "in 1"};
    EXPECT_EQ(Bodies(*threader), whole);
    Settle();
    EXPECT_EQ(changes.seen, std::vector<std::string>{});
    EXPECT_EQ(Bodies(*threader), whole);
}

TEST_F(ConversationTest, EntriesAnswerFromTheirMessageAndCopiesAreSnapshots) {
    const std::string id = Received(kNumber, u"hello", 4);
    MessageThreader& conversation = Open(1);
    IThreadedMessage& entry = *conversation.GetItem(0);
    EXPECT_EQ(entry.GetMessageType(), u"SMS");
    EXPECT_EQ(entry.GetSender(), kNumber);
    EXPECT_EQ(entry.GetMessageBody(), u"hello");
    EXPECT_EQ(entry.GetReceivedTime().GetFileTimeInt64(),
              Veltra::Services::Time::Time(Minute(4)).GetFileTimeInt64());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.GetMessageID().GetBuffer()),
                          entry.GetMessageID().GetLength()),
              id);

    // The entry reads its message again; the copy keeps what it was given.
    ASSERT_TRUE(mapi::ChangeMessage(id, {mapi::TextProp(PR_MESSAGE_CLASS, u"IPM.MMS")}));
    IThreadedMessage copy(entry);
    EXPECT_EQ(copy.GetMessageType(), u"SMS");
    EXPECT_EQ(copy.GetMessageBody(), u"hello");
    EXPECT_EQ(copy.GetMessageID().GetLength(), 0u);
    copy.Delete(conversation);
    EXPECT_EQ(mapi::FolderMessages(u"SMS", mapi::FolderKind::Inbox).size(), 1u);
}

// Arrivals, deletions and moves while the conversation is open.
TEST_F(ConversationTest, FollowsTheStoreOnTheUiThread) {
    Received(kNumber, u"in 1", 1);
    const std::string five = Received(kNumber, u"in 5", 5);
    const std::string three = Sent(kNumber, u"out 3", 3);
    MessageThreader& conversation = Open(3);
    Changes changes(conversation);

    Received(kNumber, u"in 4", 4);
    ASSERT_TRUE(RunUntil([&] { return conversation.GetQueryResult()->GetPendingCount() == 1; }));
    Elapse(500);
    EXPECT_EQ(changes.seen, std::vector<std::string>{"+1"});
    EXPECT_EQ(Bodies(conversation), (std::vector<std::string>{"in 5", "in 4", "out 3", "in 1"}));

    ASSERT_TRUE(mapi::DeleteMessage(three));
    ASSERT_TRUE(RunUntil([&] { return conversation.GetCount() == 3; }));
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"+1", "-2"}));
    for (std::thread::id thread : changes.threads) EXPECT_EQ(thread, std::this_thread::get_id());

    // Moved out of both folders: the result lets go without a deletion; the
    // entry keeps its message and stays readable.
    ASSERT_TRUE(mapi::MoveMessage(five, mapi::FolderKind::Drafts));
    ASSERT_TRUE(RunUntil([&] { return conversation.GetQueryResult()->GetCount() == 2; }));
    EXPECT_EQ(conversation.GetCount(), 3);
    EXPECT_EQ(conversation.GetItem(0)->GetMessageBody(), u"in 5");
    EXPECT_EQ(conversation.GetItem(0)->GetSender(), kNumber);
}

TEST_F(ConversationTest, DeleteThreadAndDeleteRemoveMessagesBothWays) {
    const std::string stranger = Received(u"+4917999999", u"stranger", 1);
    Received(kNumber, u"in 2", 2);
    Sent(kNumber, u"out 3", 3);
    const std::string other = Sent(u"Someone Else", u"out 4", 4);
    Received(kNumber, u"in 5", 5);
    MessageThreader& conversation = Open(3);

    conversation.Delete(*conversation.GetItem(0));
    ASSERT_TRUE(RunUntil([&] { return conversation.GetCount() == 2; }));
    EXPECT_EQ(Bodies(conversation), (std::vector<std::string>{"out 3", "in 2"}));

    // The store has deleted them all when DeleteThread returns; each entry
    // leaves on its own, as its deletion is reported.
    Changes changes(conversation);
    conversation.DeleteThread();
    EXPECT_EQ(mapi::FolderMessages(u"SMS", mapi::FolderKind::Inbox), std::vector<std::string>{stranger});
    EXPECT_EQ(mapi::FolderMessages(u"SMS", mapi::FolderKind::SentItems), std::vector<std::string>{other});
    ASSERT_TRUE(RunUntil([&] { return conversation.GetCount() == 0; }));
    EXPECT_EQ(changes.seen, (std::vector<std::string>{"-1", "-0"}));
}

// A move within the conversation's folders can give a message a new id; its
// entry still leaves when the message is deleted under that id.
TEST_F(ConversationTest, AnEntryWhoseMessageGotANewIdLeavesWithItsDeletion) {
    const std::string first = Received(kNumber, u"in 1", 1);
    Sent(kNumber, u"out 2", 2);
    Received(kNumber, u"in 3", 3);
    MessageThreader& conversation = Open(3);
    Changes changes(conversation);

    const std::string renamed = mapi::MoveMessageAsNew(first, mapi::FolderKind::SentItems);
    ASSERT_FALSE(renamed.empty());
    // The entry shares its message with the query, which takes the new id.
    ASSERT_TRUE(RunUntil([&] {
        const auto& id = conversation.GetItem(2)->GetMessageID();
        return std::string(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength()) == renamed;
    }));
    ASSERT_TRUE(mapi::DeleteMessage(renamed));
    ASSERT_TRUE(RunUntil([&] { return conversation.GetCount() == 2; }));
    EXPECT_EQ(Bodies(conversation), (std::vector<std::string>{"in 3", "out 2"}));
    EXPECT_EQ(changes.seen, std::vector<std::string>{"-2"});
}

}  // namespace
