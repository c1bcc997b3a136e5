#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/loader.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "support/StoreSession.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/shell/Shell.h"

namespace {

using Bstrlib::BString;
using messaging_test::SetDword;
using messaging_test::SetString;
using messaging_test::StoreSession;
using platform::mapi::IncomingMessage;

constexpr char16_t kMmsKey[] = u"SOFTWARE\\ArcSoft\\ArcSoft MMS UA\\Config\\UI";
constexpr char16_t kInboxSettings[] = u"Software\\Microsoft\\Inbox\\Settings\\OEM";

class MessageActionsTest : public StoreSession {
protected:
    void SetUp() override {
        StoreSession::SetUp();
        ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\tmail.exe", {"true"}));
        // The list is static and outlives a fixture object, so entries from an earlier test would
        // otherwise show up here.
        g_navigations.clear();
        Veltra::Services::Shell::OnNavigateTo().Connect(&RecordNavigation);
    }
    void TearDown() override {
        Veltra::Services::Shell::OnNavigateTo().Disconnect(&RecordNavigation);
        StoreSession::TearDown();
    }

    std::unique_ptr<Veltra::Services::Messaging::MailMessage> Sms(
        const std::u16string& subject, const std::u16string& address = u"+4917000") {
        IncomingMessage incoming;
        incoming.messageClass = u"IPM.SMStext";
        incoming.subject = subject;
        incoming.senderAddress = address;
        return Deliver(incoming);
    }

    // The arguments the messaging program got at its last start, as it
    // splits its command line.
    static std::vector<std::u16string> LastArguments() {
        const auto starts = platform::ProcessStarts();
        // With no start recorded the result is empty, so a comparison fails normally instead of
        // calling back() on an empty vector.
        if (starts.empty()) return {};
        // A non-fatal check is needed here, because gtest's ASSERT macros only compile in
        // functions returning void.
        EXPECT_EQ(starts.back().image, u"tmail.exe");
        return platform::SplitCommandLine(starts.back().commandLine);
    }

    // A failed ASSERT leaves only this helper; the calling test carries on.
    static void InstallTransport(const char* library) {
        ASSERT_TRUE(platform::InstallLibrary(u"\\Windows\\MMSTransport.Dll", library));
    }

    static void RecordNavigation(unsigned int location) { g_navigations.push_back(location); }
    static inline std::vector<unsigned int> g_navigations;
};

TEST_F(MessageActionsTest, ShowingAnnouncesTheReadingPageByTypeThenDisplays) {
    const struct {
        const char16_t* messageClass;
        std::vector<unsigned int> locations;
    } cases[] = {
        {u"IPM.Note", {14}},
        {u"IPM.SMStext", {18}},
        {u"IPM.MMS", {}},
        {u"IPM.Other", {}},
    };
    for (const auto& c : cases) {
        // Navigations add up across the loop, so each case must start from an empty list to be
        // compared on its own.
        g_navigations.clear();
        IncomingMessage incoming;
        incoming.messageClass = c.messageClass;
        const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
        Message(id)->ShowMessageInShell();
        EXPECT_EQ(g_navigations, c.locations) << BString(c.messageClass);
        EXPECT_EQ(platform::mapi::DisplayedMessages().back(), id);
    }
}

TEST_F(MessageActionsTest, MmsForwardingNeedsTheTransportsForwardingEntry) {
    IncomingMessage mms;
    mms.messageClass = u"IPM.MMS";
    const std::string id = platform::mapi::DeliverMessage(u"Work", mms);
    const auto message = Message(id);
    {
        platform::DebugCapture capture;
        EXPECT_FALSE(message->Forwardable());
        message->Forward();
        // One line comes from Forwardable() and one from Forward(): each call tries the load
        // again, and a failed load ends without a crash or a start.
        EXPECT_EQ(capture.Text(),
                  "[Veltra] Load MMSTransport.Dll failed.\r\n[Veltra] Load MMSTransport.Dll failed.\r\n");
    }
    // The same message object now finds the library, so the earlier failure was not remembered.
    // The load succeeds and the missing entry is reported instead.
    InstallTransport(MMS_TRANSPORT_BARE);
    {
        platform::DebugCapture capture;
        EXPECT_FALSE(message->Forwardable());
        EXPECT_EQ(capture.Text(), "[Veltra] ArcSoft does not support ForwardMsgWithUI().\r\n");
    }
}

// A library once loaded stays mapped under its path, so the transport with
// the entry is tried on a device root of its own.
TEST_F(MessageActionsTest, AnMmsIsForwardedThroughTheTransportsEntry) {
    IncomingMessage mms;
    mms.messageClass = u"IPM.MMS";
    const std::string id = platform::mapi::DeliverMessage(u"Work", mms);
    const auto message = Message(id);
    InstallTransport(MMS_TRANSPORT);
    EXPECT_TRUE(message->Forwardable());
    message->Forward();
    // The library is still mapped from the forward, so this yields the same instance, whose
    // counters hold what Forward() did. FreeLibrary below gives back this extra reference.
    HMODULE library = LoadLibrary(u"MMSTransport");
    ASSERT_NE(library, nullptr);
    const auto count = reinterpret_cast<int (*)()>(GetProcAddress(library, u"ForwardCount"));
    const auto last = reinterpret_cast<const char* (*)(ULONG*)>(GetProcAddress(library, u"LastForwarded"));
    ULONG size = 0;
    const char* bytes = last(&size);
    // A count of one also shows that Forwardable() looks for the entry without calling it.
    EXPECT_EQ(count(), 1);
    // Building the string from pointer and size compares the whole identifier, even if it holds
    // zero bytes.
    EXPECT_EQ(std::string(bytes, size), id);
    FreeLibrary(library);

    EXPECT_TRUE(Sms(u"x")->Forwardable());
    IncomingMessage mail;
    EXPECT_FALSE(Deliver(mail)->Forwardable());
    const size_t starts = platform::ProcessStarts().size();
    Deliver(mail)->Forward();  // e-mail is not forwarded here
    EXPECT_EQ(platform::ProcessStarts().size(), starts);
}

TEST_F(MessageActionsTest, ForwardedAndAnsweredTextsReachTheProgramAsOneArgumentUnchanged) {
    // A value of 1 turns threading off; otherwise ReplyBySMS() would open the conversation and
    // start no program.
    SetDword(HKEY_CURRENT_USER, kInboxSettings, u"SMSInboxThreadingDisabled", 1);
    // Texts that spliced into quotes would end the argument early or add
    // options of their own.
    const std::u16string texts[] = {
        u"see you at 8",
        u"ends in a backslash\\",
        u"holds \\\" an escaped quote",
        u"x\" -to \"+1900555",
    };
    for (const std::u16string& text : texts) {
        Sms(text)->Forward();
        EXPECT_EQ(LastArguments(), (std::vector<std::u16string>{u"-service", u"SMS", u"-body", text}))
            << platform::Utf16ToUtf8(text);
        // The same text now serves as the sender address, so the -to argument gets the same
        // quoting trials as -body.
        const auto message = Sms(u"hi", text);
        message->ReplyBySMS();
        EXPECT_EQ(LastArguments(),
                  (std::vector<std::u16string>{u"-service", u"SMS", u"-to",
                                               std::u16string(message->GetSenderAddress().View())}))
            << platform::Utf16ToUtf8(text);
    }
    // Ordinary text looks as it always did; a closing backslash is doubled.
    Sms(u"ends\\")->Forward();
    EXPECT_EQ(platform::ProcessStarts().back().commandLine, u"-service \"SMS\" -body \"ends\\\\\"");

    // An empty subject forwards the body.
    IncomingMessage bodyOnly;
    bodyOnly.messageClass = u"IPM.SMStext";
    bodyOnly.plainBody = "from the body";
    Deliver(bodyOnly)->Forward();
    EXPECT_EQ(LastArguments(),
              (std::vector<std::u16string>{u"-service", u"SMS", u"-body", u"from the body"}));
    EXPECT_EQ(platform::ProcessStarts().back().commandLine, u"-service \"SMS\" -body \"from the body\"");
}

TEST_F(MessageActionsTest, WithThreadingOnAnAnswerOpensTheConversationInstead) {
    for (bool setting : {false, true}) {
        // Each pass needs its own root, so that the setting, starts and displays of one pass
        // cannot reach the other. The first pass leaves the value unset and the second sets 0;
        // both must count as threading on.
        platform::ScopedDeviceRoot fresh;
        StoreSession::TearDown();
        // Only the base set-up is repeated, since the navigation recorder is still connected from
        // the fixture's own SetUp().
        StoreSession::SetUp();
        ASSERT_TRUE(platform::RegisterProgram(u"\\Windows\\tmail.exe", {"true"}));
        if (setting) SetDword(HKEY_CURRENT_USER, kInboxSettings, u"SMSInboxThreadingDisabled", 0);
        IncomingMessage sms;
        sms.messageClass = u"IPM.SMStext";
        const std::string id = platform::mapi::DeliverMessage(u"Work", sms);
        Message(id)->ReplyBySMS();
        EXPECT_TRUE(platform::ProcessStarts().empty());
        EXPECT_EQ(platform::mapi::DisplayedMessages(), std::vector<std::string>{id});
    }
}

TEST_F(MessageActionsTest, AnMmsAnswerIsComposedOnlyWithTheClientsSettingsAndFitsItsBuffers) {
    IncomingMessage incoming;
    incoming.messageClass = u"IPM.MMS";
    // Both lengths exceed what a reply holds. The prefix "RE: " takes 4 of the 127 subject
    // characters, leaving 123 of these 200, and 259 of the 300 address characters remain.
    incoming.subject = std::u16string(200, u's');
    incoming.senderAddress = std::u16string(300, u'a');
    const auto message = Deliver(incoming);
    // Without a class name in the registry the reply composes nothing.
    message->ReplyByMMS();
    EXPECT_TRUE(platform::mapi::ComposedMessages().empty());

    SetString(HKEY_LOCAL_MACHINE, kMmsKey, u"MMSClassName", u"IPM.MMS");
    // The class name alone is enough; the account is then passed on empty.
    message->ReplyByMMS();
    SetString(HKEY_LOCAL_MACHINE, kMmsKey, u"MMSAccountName", u"MMS");
    const auto small = Deliver(IncomingMessage{});
    small->ReplyByMMS();

    const auto composed = platform::mapi::ComposedMessages();
    // Three replies were asked for, but the first came before the settings existed, so index 0 is
    // the long message and index 1 the small one.
    ASSERT_EQ(composed.size(), 2u);
    EXPECT_EQ(composed[0].flags, 1u);
    EXPECT_EQ(composed[0].messageClass, u"IPM.MMS");
    EXPECT_EQ(composed[0].account, u"");
    // Cut at the buffers: 127 characters of subject line, 259 of address.
    EXPECT_EQ(composed[0].subject, u"RE: " + std::u16string(123, u's'));
    EXPECT_EQ(composed[0].to, std::u16string(259, u'a'));
    EXPECT_EQ(composed[0].cc, u"");
    EXPECT_EQ(composed[0].body, u"");
    EXPECT_EQ(composed[0].attachmentCount, 0u);
    EXPECT_EQ(composed[1].account, u"MMS");
    // An empty subject still gets the prefix.
    EXPECT_EQ(composed[1].subject, u"RE: ");
}

}  // namespace
