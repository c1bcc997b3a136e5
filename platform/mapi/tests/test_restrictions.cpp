#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/case_fold.h"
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
    std::u16string subject;
};

// The row number a message's entry identifier holds: the eight bytes after
// its kind, the lowest first.
int64_t RowOf(const std::string& entryId) {
    uint64_t row = 0;
    for (size_t i = entryId.size(); i > 4; --i) row = (row << 8) | static_cast<unsigned char>(entryId[i - 1]);
    return static_cast<int64_t>(row);
}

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

// A text for a trace: its units, those beyond ASCII in hex.
std::string Traced(const std::u16string& text) {
    std::string traced;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            traced += static_cast<char>(unit);
            continue;
        }
        char hex[10];
        std::snprintf(hex, sizeof hex, "<%04X>", static_cast<unsigned>(unit));
        traced += hex;
    }
    return traced;
}

// Every kind of term with the probe's text: a recipient's whole name with
// case or without, the sender's address, and its bare address.
void AddTermCases(const std::u16string& probe, std::vector<Case>& cases) {
    const std::string name = Traced(probe);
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

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::u16string probes[] = {
        u"anna", u"ANNA",      u"Änne",      u"änne",         u"kim",
        u"Ann",  u"+49170",    u"+491701",   u"Bob <+49170>", u"\"Bob\" <+491701>",
        u"",     kLong + u"a", kLong + u"A", kLong,           u"b"};
    for (const std::u16string& probe : probes) AddTermCases(probe, cases);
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
    // The first column of the first row of the query with two numbers bound,
    // as SQLite's UTF-16 reading gives it (as the build before read text).
    std::u16string Text16(const char* sql, int64_t first, int64_t second) {
        sqlite3_stmt* statement = nullptr;
        std::u16string text = u"none";
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, first);
            sqlite3_bind_int64(statement, 2, second);
            if (sqlite3_step(statement) == SQLITE_ROW)
                text = std::u16string(static_cast<const char16_t*>(sqlite3_column_text16(statement, 0)),
                                      static_cast<size_t>(sqlite3_column_bytes16(statement, 0)) / 2);
        }
        sqlite3_finalize(statement);
        return text;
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

// The store "Work" with kMails in its inbox, open in a logged-on session.
class Restrictions : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        ASSERT_NO_FATAL_FAILURE(Deliver(kMails));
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

    // Adds the mails to the inbox, after those there; each recipient's
    // address is its name.
    void Deliver(const std::vector<Mail>& added) {
        std::vector<IncomingMessage> messages;
        for (const Mail& mail : added) {
            IncomingMessage message;
            message.senderAddress = mail.sender;
            message.subject = mail.subject;
            if (mail.mime) message.mimeSource = "To: somebody\r\n\r\nHi";
            for (const std::u16string& name : mail.names) message.recipients.push_back({MAPI_TO, name, name});
            messages.push_back(message);
        }
        const std::vector<std::string> delivered = platform::mapi::DeliverMessages(u"Work", messages);
        ASSERT_EQ(delivered.size(), added.size());
        ASSERT_FALSE(delivered.front().empty());
        mails.insert(mails.end(), added.begin(), added.end());
        ids.insert(ids.end(), delivered.begin(), delivered.end());
    }

    // Every case's rows are the mails that meet it, in their order.
    void ExpectEveryCase(const char* store, const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store) + ", " + c.what);
            IMapiTable* table = nullptr;
            ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
            ASSERT_EQ(table->Restrict(&c.restriction, 0), S_OK);
            std::vector<std::string> expected, rows;
            for (size_t i = 0; i < mails.size(); ++i)
                if (c.meets(mails[i])) expected.push_back(ids[i]);
            ULONG count = 0;
            EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
            EXPECT_EQ(count, expected.size());
            for (const MapiRow& row : mapi_test::AllRows(table)) rows.push_back(row.props[0].bytes);
            EXPECT_EQ(rows, expected);
            table->Release();
        }
    }

    // The cases, answered by the store's keys, by reading the rows a writer
    // left without keys, and in a file that could not take the keys'
    // columns; then by the keys a later write makes for every row.
    void ExpectEveryCaseKeyedOrNot(const std::vector<Case>& cases) {
        ExpectEveryCase("keyed", cases);
        {
            StoreFile file;
            // As a writer that does not keep the keys leaves its rows.
            ASSERT_TRUE(
                file.Execute("UPDATE recipients SET name_key = NULL WHERE id % 2 = 0; "
                             "UPDATE message_props SET match_key = NULL WHERE message % 2 = 1"));
        }
        ExpectEveryCase("some rows without keys", cases);
        {
            // The file as the build before made it, opened while another
            // program holds the write lock: the open takes no keys and waits
            // for none.
            StoreFile file;
            ASSERT_TRUE(file.BackToTheBuildBeforeAndLocked());
            ExpectEveryCase("no keys", cases);
            ASSERT_TRUE(file.Execute("COMMIT"));
            EXPECT_EQ(
                file.Value("SELECT COUNT(*) FROM pragma_table_info('recipients') WHERE name = 'name_key'"),
                "0");
        }
        // A later write, with the lock free, keys every row: a reader takes
        // no write lock for it.
        ASSERT_TRUE(platform::mapi::ChangeMessage(ids.front(), {}));
        ExpectEveryCase("keyed by a later write", cases);
        StoreFile file;
        EXPECT_EQ(file.Value("SELECT COUNT(*) FROM recipients WHERE name_key IS NULL"), "0");
        EXPECT_EQ(
            file.Value("SELECT COUNT(*) FROM message_props WHERE tag = 203358239 AND match_key IS NULL"),
            "0");
        EXPECT_EQ(file.Value("PRAGMA integrity_check"), "ok");
    }

    // Adds mails of placeholder texts, writes `written` over them as another
    // writer (WriteOver) and expects contents tables to show them as the
    // mails of `shown` (MailsOf).
    template <typename Text>
    void DeliverWrittenOver(const std::vector<Text>& written, const std::vector<std::u16string>& shown);

    // A contents table shows each mail from `first` on as it is in mails.
    void ExpectShownFrom(size_t first) {
        IMapiTable* table = nullptr;
        ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        const ULONG columns[] = {PR_SUBJECT, PR_SENDER_EMAIL_ADDRESS, PR_DISPLAY_TO};
        ASSERT_EQ(table->SetColumns(columns, std::size(columns), 0), S_OK);
        const std::vector<MapiRow> rows = mapi_test::AllRows(table);
        table->Release();
        ASSERT_EQ(rows.size(), mails.size());
        for (size_t i = first; i < mails.size(); ++i) {
            EXPECT_EQ(rows[i].props[0].text, mails[i].subject) << i;
            EXPECT_EQ(rows[i].props[1].text, mails[i].sender) << i;
            EXPECT_EQ(rows[i].props[2].text, mails[i].names[0]) << i;
        }
    }

    platform::ScopedDeviceRoot root;
    std::vector<Mail> mails;  // the inbox's, in order
    std::vector<std::string> ids;
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
    IMAPIFolder* inbox = nullptr;
};

// Restrictions find their messages by the store's keys, by reading the rows
// a writer left without keys, and in a file that could not take the keys'
// columns: every way, the same rows.
TEST_F(Restrictions, FindExactlyTheMessagesThatMeetThemKeyedOrNot) {
    ExpectEveryCaseKeyedOrNot(Cases());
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

// Whether the unit at `at` is a lone surrogate: a high one not followed by
// a low one, or a low one not after a high one.
bool Lone(const std::u16string& text, size_t at) {
    const auto high = [](char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; };
    const auto low = [](char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; };
    if (high(text[at])) return at + 1 == text.size() || !low(text[at + 1]);
    return low(text[at]) && (at == 0 || !high(text[at - 1]));
}

std::u16string Units(std::initializer_list<char16_t> units) {
    return std::u16string(units);
}

// Texts that SQLite's own UTF-16 conversions alter: a leading U+FEFF or
// U+FFFE (taken for a byte-order mark: dropped, or the rest swapped),
// U+FFFF (read back as U+FFFD), lone high and low surrogates at the start,
// in the middle and at the end (joined with the unit after them, or read
// back as U+FFFD), and texts of 62, 63 and 64 units, about as long as a
// stored key, that end in one. Each has capitals, so that case tells; "A@x"
// and "B@x" sort beside the first.
std::vector<std::u16string> Texts() {
    std::vector<std::u16string> texts = {u"\uFEFFA@x",
                                         u"A@x",
                                         u"B@x",
                                         u"\uFFFEHi",
                                         u"x\uFFFFY",
                                         Units({0xD800, u'A', u'n', u'n'}),
                                         Units({u'A', u'n', 0xD800, u'n'}),
                                         Units({u'A', u'n', u'n', 0xD83D}),
                                         Units({0xDC00, u'B', u'o', u'b'}),
                                         Units({u'B', u'o', 0xDE00, u'b'}),
                                         Units({u'B', u'o', u'b', 0xDFFF})};
    for (const size_t units : {62, 63, 64})
        texts.push_back(u"End" + std::u16string(units - 4, u'x') + Units({0xD800}));
    texts.push_back(u"End" + std::u16string(60, u'x') + Units({0xDC00}));
    return texts;
}

// The sender of the `at`th mail of texts: the text bare or within "N <...>",
// in turn.
template <typename Text>
Text SenderOf(const Text& text, size_t at) {
    if (at % 2 == 0) return text;
    Text sender;
    for (const char c : std::string("N <")) sender += static_cast<typename Text::value_type>(c);
    return sender + text + static_cast<typename Text::value_type>('>');
}

// Mails of the texts: each one's subject and recipient, and its sender.
std::vector<Mail> MailsOf(const std::vector<std::u16string>& texts) {
    std::vector<Mail> mails;
    for (size_t i = 0; i < texts.size(); ++i)
        mails.push_back({SenderOf(texts[i], i), {texts[i]}, false, texts[i]});
    return mails;
}

// A text bound as SQLite's UTF-16 binding converts it (as the build before
// bound its texts), or bytes as they are (as another program may store any).
void BindAs(sqlite3_stmt* statement, int index, const std::u16string& text) {
    sqlite3_bind_text16(statement, index, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}
void BindAs(sqlite3_stmt* statement, int index, const std::string& bytes) {
    sqlite3_bind_text(statement, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// Texts to deliver first, to be written over: "old 0", "old 1" and on.
std::vector<std::u16string> Placeholders(size_t count) {
    std::vector<std::u16string> placeholders;
    for (size_t i = 0; i < count; ++i) placeholders.push_back(u"old " + std::u16string(1, u'0' + i));
    return placeholders;
}

// The mails of the placeholders (MailsOf) written over by plain SQLite: each
// one's values and recipient take the text in its place, and lose their keys,
// as a writer that keeps none leaves its rows.
template <typename Text>
void WriteOver(const std::vector<std::u16string>& placeholders, const std::vector<Text>& texts) {
    StoreFile file;
    const auto replace = [&file](const char* sql, const Text& text, const std::u16string& was) {
        sqlite3_stmt* update = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(file.db, sql, -1, &update, nullptr), SQLITE_OK);
        BindAs(update, 1, text);
        BindAs(update, 2, was);
        EXPECT_EQ(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
    };
    const char* values = "UPDATE message_props SET value = ?1, match_key = NULL WHERE value = ?2";
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(replace(values, texts[i], placeholders[i]));
        ASSERT_NO_FATAL_FAILURE(replace(values, SenderOf(texts[i], i), SenderOf(placeholders[i], i)));
        ASSERT_NO_FATAL_FAILURE(
            replace("UPDATE recipients SET name = ?1, address = ?1, name_key = NULL WHERE name = ?2",
                    texts[i], placeholders[i]));
    }
}

// A text and the forms other rules would take for it: without case; with
// U+FFFD for each lone surrogate and without a leading U+FEFF, as SQLite
// reads back one at the end and keeps a mark; and with each lone surrogate
// another of its kind.
std::vector<std::u16string> Forms(const std::u16string& text) {
    std::u16string replaced, other;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool lone = Lone(text, i);
        if (i > 0 || text[0] != 0xFEFF) replaced += lone ? u'\uFFFD' : text[i];
        other += lone ? static_cast<char16_t>(text[i] ^ 0x3FF) : text[i];
    }
    return {text, Folded(text), replaced, other};
}

// Every kind of term with every form of the mails' texts and senders.
std::vector<Case> CasesOf(const std::vector<Mail>& mails) {
    std::vector<std::u16string> probes;
    for (const Mail& mail : mails) {
        for (const std::u16string& text : {mail.subject, mail.sender}) {
            for (const std::u16string& probe : Forms(text))
                if (std::find(probes.begin(), probes.end(), probe) == probes.end()) probes.push_back(probe);
        }
    }
    std::vector<Case> cases;
    for (const std::u16string& probe : probes) AddTermCases(probe, cases);
    return cases;
}

// One rule for texts: every term compares the text as the store shows it,
// which is the text as delivered, with its own text, at any length, keyed
// or not. A leading U+FEFF is part of the text, and a lone surrogate is
// itself: U+FFFD or another lone surrogate does not match it.
TEST_F(Restrictions, EveryTermComparesTextsAsDeliveredKeyedOrNot) {
    const std::vector<Mail> texts = MailsOf(Texts());
    ASSERT_NO_FATAL_FAILURE(Deliver(texts));
    ExpectEveryCaseKeyedOrNot(CasesOf(texts));
}

std::vector<MapiRow> Rows(IMapiTable* table, ULONG count) {
    MapiRowSet* set = nullptr;
    EXPECT_EQ(table->QueryRows(static_cast<LONG>(count), 0, &set), S_OK);
    std::vector<MapiRow> rows = set ? set->rows : std::vector<MapiRow>();
    FreeProws(set);
    return rows;
}

// The mails' positions, ordered by the key as the caseless order orders
// texts, and by arrival where it ties.
std::vector<size_t> SortedBy(const std::vector<Mail>& mails, std::u16string (*key)(const Mail&)) {
    std::vector<size_t> order(mails.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return platform::FoldedCompare(key(mails[a]), key(mails[b])) < 0;
    });
    return order;
}

// Every text property shows its text as delivered: in a contents table,
// read in one call and read through (which reads the rest ahead), by
// GetProps, in a stream, in a recipient table, and as a store's name. Tables
// sort texts as they show them. The file keeps them as UTF-8 that SQLite's
// own UTF-16 reading (as the build before reads) gives whole, a leading
// U+FEFF too, where the text is whole UTF-16 without U+FFFE or U+FFFF.
TEST_F(Restrictions, TextsAreShownAsDeliveredAndSortedAsShown) {
    ASSERT_NO_FATAL_FAILURE(Deliver(MailsOf(Texts())));
    const ULONG columns[] = {PR_ENTRYID, PR_SUBJECT, PR_SENDER_EMAIL_ADDRESS, PR_CE_SENDER_BARE_ADDRESS,
                             PR_DISPLAY_TO};
    const auto expectShown = [&](const std::vector<MapiRow>& rows, const char* read) {
        SCOPED_TRACE(read);
        ASSERT_EQ(rows.size(), mails.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(Traced(mails[i].subject));
            std::u16string to;
            for (const std::u16string& name : mails[i].names) to += (to.empty() ? u"" : u"; ") + name;
            EXPECT_EQ(rows[i].props[0].bytes, ids[i]);
            EXPECT_EQ(rows[i].props[1].text, mails[i].subject);
            EXPECT_EQ(rows[i].props[2].text, mails[i].sender);
            EXPECT_EQ(rows[i].props[3].text, Bare(mails[i].sender));
            EXPECT_EQ(rows[i].props[4].text, to);
        }
    };
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    ASSERT_EQ(table->SetColumns(columns, std::size(columns), 0), S_OK);
    expectShown(Rows(table, static_cast<ULONG>(mails.size())), "in one call");
    table->Release();
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    ASSERT_EQ(table->SetColumns(columns, std::size(columns), 0), S_OK);
    expectShown(mapi_test::AllRows(table), "read through");
    table->Release();
    const struct {
        ULONG tag;
        std::u16string (*key)(const Mail&);
    } sorts[] = {{PR_SUBJECT, [](const Mail& mail) { return mail.subject; }},
                 {PR_SENDER_EMAIL_ADDRESS, [](const Mail& mail) { return mail.sender; }},
                 {PR_CE_SENDER_BARE_ADDRESS, [](const Mail& mail) { return Bare(mail.sender); }}};
    for (const auto& sort : sorts) {
        SCOPED_TRACE(sort.tag);
        // A table of its own: a sort breaks its ties by the sorts before.
        ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        MapiSortOrderSet order;
        order.keys = {{sort.tag, TABLE_SORT_ASCEND}};
        ASSERT_EQ(table->SortTable(&order, 0), S_OK);
        std::vector<std::string> expected, sorted;
        for (size_t i : SortedBy(mails, sort.key)) expected.push_back(ids[i]);
        for (const MapiRow& row : mapi_test::AllRows(table)) sorted.push_back(row.props[0].bytes);
        EXPECT_EQ(sorted, expected);
        table->Release();
    }

    StoreFile file;
    for (size_t i = kMails.size(); i < mails.size(); ++i) {
        const std::u16string& text = mails[i].subject;
        SCOPED_TRACE(Traced(text));
        IMAPIProp* object = nullptr;
        ULONG type = 0;
        ASSERT_EQ(
            store->OpenEntry(static_cast<ULONG>(ids[i].size()), Bytes(ids[i]), nullptr, 0, &type, &object),
            S_OK);
        auto* message = static_cast<IMessage*>(object);
        const ULONG tags[] = {PR_SUBJECT, PR_SENDER_EMAIL_ADDRESS};
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        ASSERT_EQ(message->GetProps(tags, std::size(tags), 0, &count, &values), S_OK);
        EXPECT_EQ(values[0].text, text);
        EXPECT_EQ(values[1].text, mails[i].sender);
        MAPIFreeBuffer(values);
        IStream* stream = nullptr;
        ASSERT_EQ(message->OpenProperty(PR_SUBJECT, nullptr, 0, 0, &stream), S_OK);
        std::u16string streamed(text.size() + 1, u'?');
        ULONG read = 0;
        EXPECT_TRUE(SUCCEEDED(
            stream->Read(streamed.data(), static_cast<ULONG>(streamed.size() * sizeof(char16_t)), &read)));
        streamed.resize(read / sizeof(char16_t));
        EXPECT_EQ(streamed, text);
        stream->Release();
        IMapiTable* recipients = nullptr;
        ASSERT_EQ(message->GetRecipientTable(0, &recipients), S_OK);
        const std::vector<MapiRow> recipientRows = mapi_test::AllRows(recipients);
        ASSERT_EQ(recipientRows.size(), 1u);
        EXPECT_EQ(recipientRows[0].props[2].text, text);
        EXPECT_EQ(recipientRows[0].props[3].text, text);
        recipients->Release();
        message->Release();

        bool whole = true;
        for (size_t at = 0; at < text.size(); ++at)
            whole = whole && !Lone(text, at) && text[at] != 0xFFFE && text[at] != 0xFFFF;
        if (!whole) continue;
        EXPECT_EQ(file.Text16("SELECT value FROM message_props WHERE tag = ?1 AND message = ?2", PR_SUBJECT,
                              RowOf(ids[i])),
                  text);
    }
    const std::u16string name = u"\uFEFFMail" + Units({0xD800});
    ASSERT_TRUE(platform::mapi::AddMessageStore(name, u"SMTP"));
    EXPECT_EQ(platform::mapi::MessageStores().back().displayName, name);
}

// Texts as the build before wrote them, through SQLite's UTF-16 binding,
// and keyed by a later call: each is shown as the file keeps it, and found
// as it is shown by every term, keyed or not. SQLite dropped a leading
// U+FEFF, joined a lone surrogate in the middle with the unit after it into
// one character, and kept one at the end as the three bytes of its value,
// which the store shows as that surrogate.
TEST_F(Restrictions, TextsTheBuildBeforeWroteAreFoundAsTheyAreShown) {
    const std::vector<std::u16string> written = {u"\uFEFFOld@y", Units({u'O', 0xD800, u'L'}),
                                                 Units({u'o', u'l', 0xD800}), u"Zo\u00EB \U0001F600"};
    const std::vector<std::u16string> shown = {u"Old@y", Units({u'O', 0xD800, 0xDC4C}),
                                               Units({u'o', u'l', 0xD800}), u"Zo\u00EB \U0001F600"};
    ASSERT_NO_FATAL_FAILURE(DeliverWrittenOver(written, shown));
    std::vector<Case> cases = CasesOf(MailsOf(shown));
    for (const Case& c : CasesOf(MailsOf(written))) cases.push_back(c);
    ExpectEveryCaseKeyedOrNot(cases);
}

template <typename Text>
void Restrictions::DeliverWrittenOver(const std::vector<Text>& written,
                                      const std::vector<std::u16string>& shown) {
    const size_t first = mails.size();
    ASSERT_NO_FATAL_FAILURE(Deliver(MailsOf(Placeholders(written.size()))));
    ASSERT_NO_FATAL_FAILURE(WriteOver(Placeholders(written.size()), written));
    const std::vector<Mail> now = MailsOf(shown);
    std::copy(now.begin(), now.end(), mails.begin() + static_cast<std::ptrdiff_t>(first));
    ExpectShownFrom(first);
}

// The text with each pair of surrogates as U+FFFD U+FFFD, as SQLite reads a
// pair stored as two halves of three bytes each.
std::u16string PairsAsSqliteReadsHalves(const std::u16string& text) {
    std::u16string read = text;
    for (size_t at = 0; at + 1 < read.size(); ++at) {
        if (read[at] >= 0xD800 && read[at] < 0xDC00 && read[at + 1] >= 0xDC00 && read[at + 1] < 0xE000)
            read[at] = read[at + 1] = 0xFFFD;
    }
    return read;
}

// Bytes that another program stored and this store never writes: a pair of
// surrogates as two halves of three bytes each, alone, at the start, among
// whole pairs, where a stored key ends, more often than a name has room for
// them; a high half in four bytes; a lone continuation byte and a letter in
// three bytes. Each is shown as the text it forms, and every term finds it
// as it is shown, whether its row has a key or not, as it finds the same
// text that the store wrote. U+FFFD U+FFFD (as SQLite reads the halves, and
// as the build before showed them) is found where it was stored, and only
// there.
TEST_F(Restrictions, BytesAnotherProgramStoredAreFoundAsTheyAreShownKeyedOrNot) {
    const std::string halves = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as U+D83D and U+DE00
    const std::u16string face = u"\U0001F600";
    std::string fiveHalves;
    std::u16string fiveFaces;
    for (int i = 0; i < 5; ++i) {
        fiveHalves += halves;
        fiveFaces += face;
    }
    const std::vector<std::string> stored = {"Zo\xC3\xAB " + halves,
                                             halves + "ANNA",
                                             "Mixed " + halves + "\xF0\x9F\x98\x81" + halves,
                                             std::string(63, 'x') + halves,
                                             std::string(62, 'x') + halves + "Y",
                                             "Many" + fiveHalves + "Z",
                                             "Odd\xF0\x8D\xA0\xBD\xED\xB8\x80",
                                             "Bob\x80\xE0\x83\xA9",
                                             "Zo\xC3\xAB \xEF\xBF\xBD\xEF\xBF\xBD"};
    const std::vector<std::u16string> shown = {u"Zo\u00EB " + face,
                                               face + u"ANNA",
                                               u"Mixed " + face + u"\U0001F601" + face,
                                               std::u16string(63, u'x') + face,
                                               std::u16string(62, u'x') + face + u"Y",
                                               u"Many" + fiveFaces + u"Z",
                                               u"Odd" + face,
                                               u"Bob\u0080\u00E9",
                                               u"Zo\u00EB \uFFFD\uFFFD"};
    // The same texts as this store writes them, in other case.
    ASSERT_NO_FATAL_FAILURE(
        Deliver(MailsOf({u"ZO\u00CB " + face, face + u"anna", u"MANY" + fiveFaces + u"z"})));
    ASSERT_NO_FATAL_FAILURE(DeliverWrittenOver(stored, shown));
    const std::vector<Mail> foreign = MailsOf(shown);
    std::vector<Case> cases = CasesOf(foreign);
    for (const Mail& mail : foreign) {
        AddTermCases(PairsAsSqliteReadsHalves(mail.subject), cases);
        AddTermCases(PairsAsSqliteReadsHalves(mail.sender), cases);
    }
    ExpectEveryCaseKeyedOrNot(cases);
}

// Bytes another program wrote as text, whatever they are, read as SQLite's
// UTF-16 reading gives them (as the build before read them), but for the
// units it gives as U+FFFD: the three bytes of a surrogate, of U+FFFE or of
// U+FFFF give that unit.
TEST_F(Restrictions, AnyStoredBytesReadAsSqliteReadsThemButForWhatItReplaces) {
    IMAPIProp* object = nullptr;
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(static_cast<ULONG>(ids[0].size()), Bytes(ids[0]), nullptr, 0, &type, &object),
              S_OK);
    auto* message = static_cast<IMessage*>(object);
    StoreFile file;
    ASSERT_TRUE(file.Execute("PRAGMA synchronous=OFF"));  // many small commits
    sqlite3_stmt* update = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(file.db, "UPDATE message_props SET value = ?1 WHERE message = ?2 AND tag = ?3", -1,
                           &update, nullptr),
        SQLITE_OK);
    sqlite3_bind_int64(update, 2, RowOf(ids[0]));
    sqlite3_bind_int64(update, 3, PR_SUBJECT);
    std::mt19937 random(89);
    for (int i = 0; i < 500; ++i) {
        // Lead bytes of every length, continuation bytes and ASCII, mixed.
        std::string bytes;
        for (unsigned length = random() % 12; length > 0; --length) {
            const unsigned kind = random() % 3;
            bytes += static_cast<char>(kind == 0   ? 0xC0 | random() % 64
                                       : kind == 1 ? 0x80 | random() % 64
                                                   : 'a');
        }
        sqlite3_reset(update);
        sqlite3_bind_text(update, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(update), SQLITE_DONE);
        const std::u16string read = file.Text16(
            "SELECT value FROM message_props WHERE tag = ?1 AND message = ?2", PR_SUBJECT, RowOf(ids[0]));
        const ULONG tag = PR_SUBJECT;
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        ASSERT_EQ(message->GetProps(&tag, 1, 0, &count, &values), S_OK);
        const std::u16string shown = values[0].text;
        MAPIFreeBuffer(values);
        SCOPED_TRACE(Traced(read) + " as SQLite reads it, " + Traced(shown) + " shown");
        ASSERT_EQ(shown.size(), read.size());
        for (size_t at = 0; at < read.size(); ++at) {
            if (shown[at] == read[at]) continue;
            EXPECT_EQ(read[at], 0xFFFD) << at;
            EXPECT_TRUE((shown[at] >= 0xD800 && shown[at] < 0xE000) || shown[at] >= 0xFFFE) << at;
        }
    }
    sqlite3_finalize(update);
    message->Release();
}

}  // namespace
