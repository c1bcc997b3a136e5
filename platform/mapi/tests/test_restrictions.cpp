#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crt.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "support/TableRows.h"

namespace {

using platform::mapi::IncomingMessage;
using platform::mapi::PropertyIs;
using platform::mapi::Recipient;
using platform::mapi::RecipientNamed;
using platform::mapi::StatusHas;

const BYTE* Bytes(const std::string& id) {
    return reinterpret_cast<const BYTE*>(id.data());
}

// What a message is made of that restrictions look at.
struct Mail {
    std::u16string sender;  // none when empty
    std::vector<std::u16string> names;
    bool mime = false;
};

// Names and addresses that differ only in case (in and beyond ASCII, and
// where a lower case letter has a non-ASCII capital), that are prefixes of
// each other, that hold the separator, or that are longer than a stored key.
const std::u16string kLong(70, u'x');
const std::vector<Mail> kMails = {
    {u"+49170", {u"Anna"}},
    {u"Bob <+49170>", {u"ANNA", u"Carl"}},
    {u"\"Bob\" <+491701>", {u"anna; Maria"}},
    {u"+491701", {u"Änne", u"Ann"}},
    {u"", {u"ÄNNE"}, true},
    {u"<+49170>", {u"änne"}},
    {u"x <y", {u"\u212Aim"}},
    {u"+49170>", {u"kim", u"KIM"}},
    {u"a<b>c", {}, true},
    {kLong + u"a", {kLong + u"A"}},
    {kLong + u"b", {kLong + u"b"}},
    {u"<" + kLong + u"a>", {kLong}},
};

std::u16string Folded(const std::u16string& text) {
    std::u16string folded;
    for (char16_t unit : text) folded.push_back(u16tolower(unit));
    return folded;
}

std::u16string Bare(const std::u16string& address) {
    const size_t open = address.rfind(u'<'), close = address.rfind(u'>');
    if (open == std::u16string::npos || close == std::u16string::npos || open > close) return address;
    return address.substr(open + 1, close - open - 1);
}

MapiRestriction Is(ULONG tag, const std::u16string& text) {
    return PropertyIs(platform::mapi::TextProp(tag, text));
}

MapiRestriction Mime() {
    return StatusHas(MSGSTATUS_HAS_PR_CE_MIME_TEXT);
}

// A restriction and which mails meet it.
struct Case {
    std::string what;
    MapiRestriction restriction;
    std::function<bool(const Mail&)> meets;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::u16string probes[] = {
        u"anna", u"ANNA",      u"Änne",      u"änne",         u"kim",
        u"Ann",  u"+49170",    u"+491701",   u"Bob <+49170>", u"\"Bob\" <+491701>",
        u"",     kLong + u"a", kLong + u"A", kLong,           u"b"};
    for (const std::u16string& probe : probes) {
        const std::string name(probe.begin(), probe.end());
        cases.push_back({"name ignoring case " + name, RecipientNamed(probe, FL_FULLSTRING | FL_IGNORECASE),
                         [probe](const Mail& mail) {
                             for (const auto& n : mail.names)
                                 if (Folded(n) == Folded(probe)) return true;
                             return false;
                         }});
        cases.push_back({"name " + name, RecipientNamed(probe, FL_FULLSTRING), [probe](const Mail& mail) {
                             for (const auto& n : mail.names)
                                 if (n == probe) return true;
                             return false;
                         }});
        cases.push_back({"sender " + name, Is(PR_SENDER_EMAIL_ADDRESS, probe),
                         [probe](const Mail& mail) { return mail.sender == probe; }});
        cases.push_back({"bare sender " + name, Is(PR_CE_SENDER_BARE_ADDRESS, probe),
                         [probe](const Mail& mail) { return Bare(mail.sender) == probe; }});
    }
    cases.push_back({"a MIME source", Mime(), [](const Mail& mail) { return mail.mime; }});
    MapiRestriction any;
    any.children = {RecipientNamed(u"änne", FL_IGNORECASE), Is(PR_CE_SENDER_BARE_ADDRESS, u"+49170"), Mime()};
    cases.push_back({"any of three", any, [](const Mail& mail) {
                         for (const auto& n : mail.names)
                             if (Folded(n) == u"änne") return true;
                         return Bare(mail.sender) == u"+49170" || mail.mime;
                     }});
    cases.push_back({"none of none", MapiRestriction{}, [](const Mail&) { return false; }});
    return cases;
}

// The store "Work" with kMails in its inbox, open in a logged-on session.
class Restrictions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        std::vector<IncomingMessage> mails;
        for (const Mail& mail : kMails) {
            IncomingMessage message;
            message.senderAddress = mail.sender;
            if (mail.mime) message.mimeSource = "To: somebody\r\n\r\nHi";
            for (const std::u16string& name : mail.names)
                message.recipients.push_back({MAPI_TO, u"a@x", name});
            mails.push_back(message);
        }
        ids = platform::mapi::DeliverMessages(u"Work", mails);
        ASSERT_EQ(ids.size(), kMails.size());
        ASSERT_FALSE(ids.front().empty());
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        const std::string id = platform::mapi::MessageStores()[0].entryId;
        ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &store),
                  S_OK);
        std::string inboxId;
        ASSERT_EQ(store->GetReceiveFolder(nullptr, 0, &inboxId), S_OK);
        ULONG type = 0;
        IMAPIProp* folder = nullptr;
        ASSERT_EQ(
            store->OpenEntry(static_cast<ULONG>(inboxId.size()), Bytes(inboxId), nullptr, 0, &type, &folder),
            S_OK);
        inbox = static_cast<IMAPIFolder*>(folder);
    }
    void TearDown() override {
        if (inbox) inbox->Release();
        if (store) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
    }

    // Every case's rows are the mails that meet it, in their order.
    void ExpectEveryCase(const char* store) {
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(store) + ", " + c.what);
            IMapiTable* table = nullptr;
            ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
            ASSERT_EQ(table->Restrict(&c.restriction, 0), S_OK);
            std::vector<std::string> expected, rows;
            for (size_t i = 0; i < kMails.size(); ++i)
                if (c.meets(kMails[i])) expected.push_back(ids[i]);
            ULONG count = 0;
            EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
            EXPECT_EQ(count, expected.size());
            for (const MapiRow& row : mapi_test::AllRows(table)) rows.push_back(row.props[0].bytes);
            EXPECT_EQ(rows, expected);
            table->Release();
        }
    }

    platform::ScopedDeviceRoot root;
    std::vector<std::string> ids;
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
    IMAPIFolder* inbox = nullptr;
};

// Bare SQLite on the store file, as another program (or an earlier build)
// writes it.
struct StoreFile {
    StoreFile() {
        sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(db, 10000);
    }
    ~StoreFile() { sqlite3_close(db); }
    bool Execute(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Makes the file one of the build before, without the keys' columns and
    // indexes, all in the file itself; then takes its write lock, as another
    // program's write would.
    bool BackToTheBuildBeforeAndLocked() {
        return Execute(
                   "DROP INDEX recipients_by_name; DROP INDEX senders_by_address; "
                   "DROP INDEX messages_with_mime; ALTER TABLE recipients DROP COLUMN name_key; "
                   "ALTER TABLE message_props DROP COLUMN match_key") &&
               sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) ==
                   SQLITE_OK &&
               Execute("BEGIN IMMEDIATE");
    }
    std::string Value(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        std::string value = "none";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return value;
    }
    sqlite3* db = nullptr;
};

// Restrictions find their messages by the store's keys, by reading the rows
// a writer left without keys, and in a file that could not take the keys'
// columns: every way, the same rows.
TEST_F(Restrictions, FindExactlyTheMessagesThatMeetThemKeyedOrNot) {
    ExpectEveryCase("keyed");
    {
        StoreFile file;
        // As a writer that does not keep the keys leaves its rows.
        ASSERT_TRUE(
            file.Execute("UPDATE recipients SET name_key = NULL WHERE id % 2 = 0; "
                         "UPDATE message_props SET match_key = NULL WHERE message % 2 = 1"));
    }
    ExpectEveryCase("some rows without keys");
    {
        // The file as the build before made it, opened while another program
        // holds the write lock: the open takes no keys and waits for none.
        StoreFile file;
        ASSERT_TRUE(file.BackToTheBuildBeforeAndLocked());
        ExpectEveryCase("no keys");
        ASSERT_TRUE(file.Execute("COMMIT"));
        EXPECT_EQ(file.Value("SELECT COUNT(*) FROM pragma_table_info('recipients') WHERE name = 'name_key'"),
                  "0");
    }
    // A later call, with the lock free, keys every row.
    ExpectEveryCase("keyed by a later call");
    StoreFile file;
    EXPECT_EQ(file.Value("SELECT COUNT(*) FROM recipients WHERE name_key IS NULL"), "0");
    EXPECT_EQ(file.Value("SELECT COUNT(*) FROM message_props WHERE tag = 203358239 AND match_key IS NULL"),
              "0");
    EXPECT_EQ(file.Value("PRAGMA integrity_check"), "ok");
}

// Messages named by their entry ids: those of the folder, in its order,
// each once, however named; bytes that name no message of it name none.
TEST_F(Restrictions, EntryIdsNameTheFoldersMessagesOnce) {
    const std::string sent =
        platform::mapi::DeliverMessage(u"Work", IncomingMessage{}, platform::mapi::FolderKind::SentItems);
    MapiRestriction named;
    for (const std::string& id : {ids[5], ids[1], ids[5], sent, std::string("MMSG"), ids[0]}) {
        named.children.push_back(PropertyIs(platform::mapi::BinaryProp(PR_ENTRYID, id)));
    }
    named.children.push_back(Mime());
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    ASSERT_EQ(table->Restrict(&named, 0), S_OK);
    std::vector<std::string> rows;
    for (const MapiRow& row : mapi_test::AllRows(table)) rows.push_back(row.props[0].bytes);
    EXPECT_EQ(rows, (std::vector<std::string>{ids[0], ids[1], ids[4], ids[5], ids[8]}));
    table->Release();
}

// A restriction the store cannot answer leaves the table as it was; one
// given and taken back lets every row back.
TEST_F(Restrictions, AnUnanswerableOneIsRefusedAndNoneLetsEveryRowBack) {
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    const MapiRestriction subject = Is(PR_SUBJECT, u"x");
    const MapiRestriction sender = Is(PR_SENDER_EMAIL_ADDRESS, u"+49170");
    MapiRestriction mixed;
    mixed.children = {sender, subject};
    for (const MapiRestriction& refused : {subject, mixed})
        EXPECT_EQ(table->Restrict(&refused, 0), MAPI_E_TOO_COMPLEX);
    EXPECT_EQ(mapi_test::AllRows(table).size(), kMails.size());
    ASSERT_EQ(table->Restrict(&sender, 0), S_OK);
    EXPECT_EQ(mapi_test::AllRows(table).size(), 1u);
    ASSERT_EQ(table->Restrict(nullptr, 0), S_OK);
    EXPECT_EQ(mapi_test::AllRows(table).size(), kMails.size());
    table->Release();
}

}  // namespace

namespace {

// The entry ids of the inbox's messages that meet the restriction, in order.
std::vector<std::string> Found(IMAPIFolder* inbox, const MapiRestriction& restriction) {
    std::vector<std::string> found;
    IMapiTable* table = nullptr;
    EXPECT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    if (!table) return found;
    EXPECT_EQ(table->Restrict(&restriction, 0), S_OK);
    for (const MapiRow& row : mapi_test::AllRows(table)) found.push_back(row.props[0].bytes);
    table->Release();
    return found;
}

// A file of the build before that was opened while another program held its
// write lock has no key columns, which every write names: a delivery that
// then waits for that lock adds them within its own write, and succeeds.
TEST_F(Restrictions, ADeliveryIntoAnOlderStoreOpenedUnderAnotherWritersLockSucceeds) {
    StoreFile file;
    ASSERT_TRUE(file.BackToTheBuildBeforeAndLocked());
    // Opened under the lock: no keys, and no wait for them.
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", platform::mapi::FolderKind::Inbox).size(),
              kMails.size());
    std::string delivered;
    std::thread delivery([&delivered] {
        IncomingMessage mail;
        mail.senderAddress = u"Zed <zed@x>";
        mail.recipients = {{MAPI_TO, u"a@x", u"Zoe"}};
        delivered = platform::mapi::DeliverMessage(u"Work", mail);
    });
    // The delivery waits for the lock. The pause only lets it reach that
    // wait before the lock goes: it cannot make this fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(file.Execute("COMMIT"));
    delivery.join();
    ASSERT_FALSE(delivered.empty());
    EXPECT_EQ(Found(inbox, RecipientNamed(u"zoe", FL_FULLSTRING | FL_IGNORECASE)),
              std::vector<std::string>{delivered});
    EXPECT_EQ(Found(inbox, Is(PR_CE_SENDER_BARE_ADDRESS, u"zed@x")), std::vector<std::string>{delivered});
    EXPECT_EQ(file.Value("SELECT COUNT(*) FROM recipients WHERE name_key IS NULL"), "0");
    EXPECT_EQ(file.Value("PRAGMA integrity_check"), "ok");
}

// The store keeps text as UTF-8: a name or address that is not whole UTF-16
// (a lone surrogate) reads back otherwise than it was written. Restricted
// by it as written or as read back, with case or without, the keys find
// exactly the messages that reading every row finds, and a text as read
// back finds its own message.
TEST_F(Restrictions, ALoneSurrogateIsFoundByItsKeyAsReadingEveryRowFindsIt) {
    const std::vector<std::u16string> texts = {
        {u'A', 0xD800, u'B'}, {u'x', 0xDC00, u'y'}, {u'e', u'n', u'd', 0xD800}, {0xDBFF, 0xDBFF, u'Z'}};
    std::vector<IncomingMessage> mails(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        mails[i].senderAddress = u"S <" + texts[i] + u">";
        mails[i].recipients = {{MAPI_TO, u"a@x", texts[i]}};
    }
    const std::vector<std::string> delivered = platform::mapi::DeliverMessages(u"Work", mails);
    ASSERT_FALSE(delivered.front().empty());
    std::vector<std::u16string> readBack;
    for (const std::string& id : delivered) {
        IMAPIProp* object = nullptr;
        ULONG type = 0;
        ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &type, &object),
                  S_OK);
        IMapiTable* recipients = nullptr;
        ASSERT_EQ(static_cast<IMessage*>(object)->GetRecipientTable(0, &recipients), S_OK);
        readBack.push_back(mapi_test::AllRows(recipients)[0].props[3].text);
        recipients->Release();
        object->Release();
    }
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_NE(readBack[i], texts[i]) << "read back otherwise: " << i;
    std::vector<Case> probes;
    for (size_t i = 0; i < texts.size(); ++i) {
        for (const bool asRead : {false, true}) {
            const std::u16string& text = asRead ? readBack[i] : texts[i];
            const std::string what = std::to_string(i) + (asRead ? " as read" : " as written");
            probes.push_back({what + ", name", RecipientNamed(text, FL_FULLSTRING), nullptr});
            probes.push_back(
                {what + ", name without case", RecipientNamed(text, FL_FULLSTRING | FL_IGNORECASE), nullptr});
            probes.push_back({what + ", bare address", Is(PR_CE_SENDER_BARE_ADDRESS, text), nullptr});
            probes.push_back(
                {what + ", address", Is(PR_SENDER_EMAIL_ADDRESS, u"S <" + text + u">"), nullptr});
        }
    }
    std::vector<std::vector<std::string>> keyed;
    for (const Case& probe : probes) keyed.push_back(Found(inbox, probe.restriction));
    {
        // As a writer that keeps no keys leaves its rows: found by reading them.
        StoreFile file;
        ASSERT_TRUE(
            file.Execute("UPDATE recipients SET name_key = NULL; UPDATE message_props SET match_key = NULL"));
    }
    for (size_t p = 0; p < probes.size(); ++p) {
        SCOPED_TRACE(probes[p].what);
        const std::vector<std::string> read = Found(inbox, probes[p].restriction);
        EXPECT_EQ(keyed[p], read);
        // A name without case finds its own message. (A name with case is
        // compared as stored: a lone surrogate at its end is kept as such,
        // and reads back as U+FFFD, which is stored otherwise. An address
        // reads back in its own way.)
        if (probes[p].what.find("as read, name without case") != std::string::npos) {
            const size_t i = static_cast<size_t>(std::stoul(probes[p].what));
            EXPECT_EQ(read, std::vector<std::string>{delivered[i]});
        }
    }
}

}  // namespace
