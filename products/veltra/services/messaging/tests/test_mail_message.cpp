#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/testing/DamagedFile.h"
#include "platform/utf.h"
#include "support/StoreSession.h"
#include "veltra/services/database/Exception.h"
#include "veltra/services/messaging/MailMessage.h"
#include "veltra/services/messaging/MimeBody.h"

namespace {

using Bstrlib::BString;
using messaging_test::StoreSession;
using platform::mapi::IncomingMessage;
using Veltra::Services::Messaging::MailMessage;
using Veltra::Services::Messaging::MessageID;
using Veltra::Services::Messaging::MessageType;
using Veltra::Services::Messaging::MimeBodySink;

using MailMessageTest = StoreSession;

TEST_F(MailMessageTest, TheTypeFollowsTheMessageClassExactly) {
    const struct {
        const char16_t* messageClass;
        MessageType type;
        const char16_t* text;
    } cases[] = {
        {u"IPM.SMStext", MessageType::SMS, u"SMS"},  {u"IPM.SMStext.SIM", MessageType::SMS, u"SMS"},
        {u"IPM.MMS", MessageType::MMS, u"MMS"},      {u"IPM.Note", MessageType::Email, u"Email"},
        {u"ipm.note", MessageType::Other, u"Other"}, {u"IPM.Note.Secure", MessageType::Other, u"Other"},
        {u"", MessageType::Other, u"Other"},
    };
    for (const auto& c : cases) {
        IncomingMessage incoming;
        incoming.messageClass = c.messageClass;
        const auto message = Deliver(incoming);
        EXPECT_EQ(message->GetMessageType(), c.type) << BString(c.messageClass);
        EXPECT_EQ(Veltra::Services::Messaging::MessageTypeText(c.type), c.text);
    }
}

TEST_F(MailMessageTest, LoadsItsPropertiesAndTheLastToRecipientsName) {
    IncomingMessage incoming;
    incoming.senderName = u"Ann";
    incoming.senderAddress = u"\"Ann A\" <ann@example.com>";
    incoming.subject = u"Hello";
    incoming.deliveryTime = FILETIME{0x2A69C000u, 0x01D9E4C5u};
    incoming.flags = MSGFLAG_READ;
    incoming.plainBody = "body";
    incoming.recipients = {
        {MAPI_TO, u"first@x", u"First"}, {MAPI_TO, u"second@x", u"Second"}, {MAPI_CC, u"cc@x", u"Copy"}};
    const auto message = Deliver(incoming);
    EXPECT_TRUE(message->LoadProperties(false));
    EXPECT_EQ(message->GetSender(), u"Ann");
    // The quote is kept with a backslash before it.
    EXPECT_EQ(message->GetSenderAddress(), u"\\\"Ann A\\\" <ann@example.com>");
    EXPECT_EQ(MailMessage::GetRawAddress(message->GetSenderAddress()), u"ann@example.com");
    EXPECT_EQ(message->GetSubject(), u"Hello");
    EXPECT_EQ(message->GetSize(), 4u);
    EXPECT_FALSE(message->GetUnread());
    EXPECT_TRUE(message->IsBodyPlainText());
    EXPECT_FALSE(message->IsBodyHTML());
    EXPECT_EQ(message->GetReceiver(), u"Second");
    EXPECT_EQ(message->GetTimeReceived().GetSystemTime().wYear,
              Veltra::Services::Time::Time(incoming.deliveryTime).GetSystemTime().wYear);
    EXPECT_NE(message->GetTimeReceived().GetSystemTime().wYear, 0);

    // A recipient without a name is named by its address, so a sent
    // message's receiver reads.
    IncomingMessage sent;
    sent.recipients = {{MAPI_TO, u"+4917012345", u""}};
    EXPECT_EQ(Deliver(sent)->GetReceiver(), u"+4917012345");
    // Without recipients the load is complete as well.
    EXPECT_TRUE(Deliver(IncomingMessage{})->LoadProperties(false));
}

TEST_F(MailMessageTest, AnUnreadableRequiredPropertyLeavesTheMessageUnloaded) {
    const struct {
        ULONG tag;
        bool loads;
    } cases[] = {
        {PR_SENDER_EMAIL_ADDRESS, false}, {PR_MESSAGE_DELIVERY_TIME, false},
        {PR_CONTENT_LENGTH, false},       {PR_MESSAGE_CLASS, false},
        {PR_SENDER_NAME, true},           {PR_SUBJECT, true},
        {PR_MESSAGE_FLAGS, true},         {PR_MSG_STATUS, true},
    };
    for (const auto& c : cases) {
        IncomingMessage incoming;
        incoming.subject = u"kept";
        const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
        ASSERT_TRUE(platform::mapi::DamageMessageProperty(id, c.tag));
        const auto message = Message(id);
        EXPECT_EQ(message->LoadProperties(false), c.loads) << std::hex << c.tag;
        // The getters answer from what was read.
        if (c.tag != PR_SUBJECT) EXPECT_EQ(message->GetSubject(), u"kept") << std::hex << c.tag;
    }

    MailMessage storeless;
    EXPECT_FALSE(storeless.LoadProperties(true));
    EXPECT_EQ(storeless.GetMessageType(), MessageType::Other);
    const auto missing = Message(std::string("MMSG\x7f\0\0\0\0\0\0\0", 12));
    EXPECT_FALSE(missing->LoadProperties(false));
}

TEST_F(MailMessageTest, SetUnreadWritesOnlyAnOpenedMessageAndShowsAfterAForcedLoad) {
    IncomingMessage incoming;
    incoming.flags = 0x20;  // unread
    const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
    const auto message = Message(id);
    message->SetUnread(false);  // never loaded: nothing happens
    EXPECT_TRUE(Message(id)->GetUnread());

    EXPECT_TRUE(message->GetUnread());
    message->SetUnread(false);
    EXPECT_TRUE(message->GetUnread());  // until a forced load
    EXPECT_FALSE(Message(id)->GetUnread());
    ASSERT_TRUE(message->LoadProperties(true));
    EXPECT_FALSE(message->GetUnread());
    message->SetUnread(true);
    ASSERT_TRUE(message->LoadProperties(true));
    EXPECT_TRUE(message->GetUnread());

    // Only the read bit changes.
    IMAPIProp* object = nullptr;
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(12, reinterpret_cast<const BYTE*>(id.data()), nullptr, 0, &type, &object),
              S_OK);
    const ULONG tag = PR_MESSAGE_FLAGS;
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    ASSERT_EQ(object->GetProps(&tag, 1, MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(values[0].ul, 0x20u);
    MAPIFreeBuffer(values);
    object->Release();
}

TEST_F(MailMessageTest, ThePlainBodyIsUtf8AndTheMimeSourceComesFirst) {
    IncomingMessage plain;
    plain.plainBody = "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac";
    EXPECT_EQ(Deliver(plain)->GetBody(), u"Grüße €");

    IncomingMessage mime;
    mime.mimeSource =
        "To: Carl <carl@x>\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/html\r\n\r\n<p>mime <b>text</b></p>\r\n--b--\r\n";
    mime.htmlBody = "<p>html</p>";
    mime.recipients = {{MAPI_TO, u"carl@x", u"Carl C"}};
    const auto message = Deliver(mime);
    EXPECT_TRUE(message->IsBodyPlainText());  // also with an HTML body beside it
    EXPECT_TRUE(message->IsBodyHTML());
    EXPECT_EQ(message->GetBody(), u"mime text");  // the MIME source comes first
    // The source's "to" replaces the recipient's name, also when the receiver
    // is asked for first.
    EXPECT_EQ(message->GetReceiver(), u"Carl <carl@x>");
    EXPECT_EQ(message->GetBody(), u"mime text");
    EXPECT_EQ(Deliver(mime)->GetReceiver(), u"Carl <carl@x>");
    // So it does after the message is read again (a change of it).
    ASSERT_TRUE(message->LoadProperties(true));
    EXPECT_EQ(message->GetReceiver(), u"Carl <carl@x>");

    // A source without "to" leaves the recipient; one without a content type
    // is plain text.
    mime.mimeSource = "Subject: s\r\n\r\nplain source";
    const auto untyped = Deliver(mime);
    EXPECT_EQ(untyped->GetReceiver(), u"Carl C");
    EXPECT_EQ(untyped->GetBody(), u"plain source");
}

// Sources far longer than one read of a stream: the text part is found
// after the attachment and before it, and the receiver with either.
TEST_F(MailMessageTest, ALongSourceGivesItsTextPartWhereverItLies) {
    const std::string attachment =
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        std::string(100 * 1024, 'Q') + "\r\n";
    const std::string text = "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n";
    const std::string head = "To: Dan <dan@x>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (const std::string& source : {head + attachment + text + "--b--\r\n", head + text + attachment}) {
        IncomingMessage mime;
        mime.mimeSource = source;
        EXPECT_EQ(Deliver(mime)->GetBody(), u"the text");
        EXPECT_EQ(Deliver(mime)->GetReceiver(), u"Dan <dan@x>");
    }
}

// Sources whose text part is followed by an attachment longer than a read of
// the store: the receiver is the message's own "to" as the whole source
// gives it, whatever the headers around it hold, and the body comes whole
// whether it is asked for before the receiver or after it.
TEST_F(MailMessageTest, TheReceiverOfALongSourceIsItsOwnToAsTheWholeSourceGivesIt) {
    const std::string parts =
        "--b\r\nContent-Type: text/plain\r\nTo: inner@x\r\n\r\nthe text\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        std::string(100 * 1024, 'Q') + "\r\n--b--\r\n";
    std::string longHead;
    while (longHead.size() < 40 * 1024) longHead += "Received: from relay.example.com by mx.example.com\r\n";
    const struct {
        std::string head;  // the fields before the content type
        const char* lineEnd;
        const char16_t* receiver;
    } cases[] = {
        {"To: Dan <dan@x>\r\n", "\r\n", u"Dan <dan@x>"},
        // A folded line goes on without its blank.
        {"To: Dan\r\n <dan@x>\r\n", "\r\n", u"Dan<dan@x>"},
        // Encoded words stay as they are written; UTF-8 is read as such.
        {"To: =?utf-8?B?RMOkbg==?= <dan@x>\r\n", "\r\n", u"=?utf-8?B?RMOkbg==?= <dan@x>"},
        {"To: D\xc3\xa4n <dan@x>\r\n", "\r\n", u"D\u00e4n <dan@x>"},
        {"To: Dan <dan@x>\n", "\n", u"Dan <dan@x>"},
        // The last "to" of the headers counts, also after more header
        // lines than one read of the store holds.
        {"To: first@x\r\n" + longHead + "To: Dan <dan@x>\r\n", "\r\n", u"Dan <dan@x>"},
        // Without a "to" of its own (a part's does not count) the message
        // keeps its recipient's name.
        {"Subject: s\r\n", "\r\n", u"Dan D"},
        {longHead, "\r\n", u"Dan D"},
    };
    for (const auto& c : cases) {
        IncomingMessage mime;
        mime.recipients = {{MAPI_TO, u"dan@x", u"Dan D"}};
        mime.mimeSource =
            c.head + "Content-Type: multipart/mixed; boundary=b" + c.lineEnd + c.lineEnd + parts;
        SCOPED_TRACE(c.head.substr(0, 60));
        BString whole(u"Dan D");
        MimeBodySink(&whole, nullptr)
            .Parse(reinterpret_cast<const BYTE*>(mime.mimeSource.data()),
                   static_cast<ULONG>(mime.mimeSource.size()));
        EXPECT_EQ(whole, c.receiver);

        const auto receiverFirst = Deliver(mime);
        EXPECT_EQ(receiverFirst->GetReceiver(), c.receiver);
        EXPECT_EQ(receiverFirst->GetBody(), u"the text");
        EXPECT_EQ(receiverFirst->GetReceiver(), c.receiver);
        const auto bodyFirst = Deliver(mime);
        EXPECT_EQ(bodyFirst->GetBody(), u"the text");
        EXPECT_EQ(bodyFirst->GetReceiver(), c.receiver);
    }
}

// The receiver comes from the head of a source of megabytes alone: with the
// store file's last page, which holds the source's end, lost, the receiver
// still reads and meets no damage; the body, read whole, meets it and is
// empty, traced once.
TEST_F(MailMessageTest, TheReceiverIsReadFromTheSourcesHeadWithoutTheRest) {
    constexpr size_t kPage = 4096;
    IncomingMessage mime;
    mime.recipients = {{MAPI_TO, u"eve@x", u"Eve E"}};
    mime.mimeSource = "To: Eve <eve@x>\r\nContent-Type: text/plain\r\n\r\n";
    for (size_t i = mime.mimeSource.size(); i < (10u << 20); ++i)
        mime.mimeSource += static_cast<char>('a' + (i * 7 + i / kPage) % 26);
    const std::string id = platform::mapi::DeliverMessage(u"Work", mime);
    ASSERT_FALSE(id.empty());
    // A commit of megabytes is copied into the store file at once, so the
    // source's last page is the file's; the later one stays in the
    // write-ahead file, which then gives the database its size.
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", IncomingMessage{}).empty());
    const std::string path = platform::DeviceSystemPath("message_stores.db");
    const std::string file = platform::testing::HostFileBytes(path);
    ASSERT_NE(file.find(mime.mimeSource.substr(mime.mimeSource.size() - 1000), file.size() - kPage),
              std::string::npos)
        << "the file ends with the source's last page";
    // Another process cuts that page off.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(file.size() - kPage)), 0);
    const auto damages = [](const platform::DebugCapture& trace) {
        size_t lines = 0;
        for (const std::u16string& line : trace.Lines()) {
            if (line.find(u"message_stores.db is damaged") != std::u16string::npos) ++lines;
        }
        return lines;
    };

    platform::DebugCapture trace;
    const auto message = Message(id);
    EXPECT_EQ(message->GetReceiver(), u"Eve <eve@x>");
    EXPECT_EQ(damages(trace), 0u) << trace.Text();
    EXPECT_EQ(message->GetBody(), u"");
    EXPECT_EQ(damages(trace), 1u) << trace.Text();
    EXPECT_EQ(message->GetReceiver(), u"Eve <eve@x>");
}

TEST_F(MailMessageTest, AnHtmlBodyIsConvertedFromTheCharsetItsContentTypeNames) {
    const std::string head = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
    const std::string body = "\"></head><body>";
    const struct {
        std::string html;
        int codePage;
        std::string text;  // UTF-8
    } cases[] = {
        {head + "iso-2022-jp" + body + "\x1b$BF|K\\\x1b(B", 932, "\xe6\x97\xa5\xe6\x9c\xac"},
        {head + "koi8-r" + body + "\xf6\xd6", 1251, "\xd0\x96\xd0\xb6"},
        {head + " Windows-1251 " + body + "\xc6", 1251, "\xd0\x96"},
        {head + "gb18030" + body + "\xc3\xa9", 65001, "\xc3\xa9"},
        {head + "x-unknown" + body + "\xc3\xa9 &amp;lt;", 65001, "\xc3\xa9 &lt;"},
        // No "content-type": code page 0, which is no code page, so UTF-8.
        {"<html><meta charset=\"koi8-r\">\xc3\xa9", 65001, "\xc3\xa9"},
    };
    for (const auto& c : cases) {
        IncomingMessage incoming;
        incoming.htmlBody = c.html;
        const auto message = Deliver(incoming);
        platform::DebugCapture capture;
        EXPECT_EQ(message->GetBody().ToUtf8(), c.text) << c.html;
        EXPECT_EQ(capture.Text(), ">>[MailMessage]Veltra::string MailMessage::GetBody() - CodePage : " +
                                      std::to_string(c.codePage) + "\r\n");
    }
}

TEST_F(MailMessageTest, TheIdCopiesItsBytesAndTravelsAsBinaryData) {
    MessageID id;
    const BYTE bytes[] = {1, 2, 3};
    id.Init(3, bytes);
    MessageID copy = id;
    id.Init(0, bytes);
    EXPECT_EQ(id.GetLength(), 0u);
    EXPECT_EQ(id.GetBuffer(), nullptr);
    ASSERT_EQ(copy.GetLength(), 3u);
    EXPECT_EQ(copy.GetBuffer()[2], 3);

    BinaryRegistryData data;
    copy.ToBinaryData(data);
    MessageID back;
    EXPECT_TRUE(back.FromBinaryData(data));
    ASSERT_EQ(back.GetLength(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetBuffer()), 3), "\x01\x02\x03");
    EXPECT_NE(back.GetBuffer(), data.data);
}

TEST(RawAddress, TakesTheTextBetweenTheLastAngleBrackets) {
    const struct {
        const char16_t* address;
        const char16_t* raw;
    } cases[] = {
        {u"Ann <ann@x>", u"ann@x"}, {u"<a> <b@x>", u"b@x"},         {u"plain@x", u"plain@x"},
        {u"odd> <", u"odd> <"},     {u"<open only", u"<open only"}, {u"<>", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(MailMessage::GetRawAddress(c.address), c.raw) << BString(c.address);
}

}  // namespace
