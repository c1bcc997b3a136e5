#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/debug_output.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/DamagedFile.h"
#include "support/TableRows.h"

namespace {

using platform::ComPtr;
using platform::mapi::BinaryProp;
using platform::mapi::IncomingMessage;

constexpr size_t kPage = 4096;
constexpr size_t kMessages = 7;
// The message whose value is cut off: rows before it read whole.
constexpr size_t kCutMessage = 3;
constexpr ULONG kAbsent = 0x66200102u;  // a binary property no message has

std::string StorePath() {
    return platform::DeviceSystemPath("message_stores.db");
}

// Every commit copied into the store file, the write-ahead file left empty.
void Checkpoint() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // A connection knows the store is in write-ahead mode once it has read it.
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr), SQLITE_OK);
    int frames = 0, copied = 0;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &frames, &copied), SQLITE_OK);
    EXPECT_EQ(frames, 0);
    sqlite3_close(db);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush());
}

// Lines that say the store file is damaged.
size_t Traced(const platform::DebugCapture& trace) {
    size_t lines = 0;
    for (const std::u16string& line : trace.Lines()) {
        if (line.find(u"message_stores.db is damaged") != std::u16string::npos) ++lines;
    }
    return lines;
}

// Bytes that no other stretch of the store file repeats, so that a piece of
// them finds where they lie in it.
std::string Scattered(size_t size, const std::string& head) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes = head;
    while (bytes.size() < size) bytes += static_cast<char>('a' + random() % 26);
    return bytes;
}

// What is written last, so that its pages are the store file's last ones:
// the body of one message, the name of one of its To recipients, or its
// subject.
enum class Target { Body, ToName, Subject };

// The store "Work" of the current device root, open in a logged-on session.
class Mailbox {
public:
    ~Mailbox() {
        for (auto* object : {static_cast<IMAPIProp*>(inbox), static_cast<IMAPIProp*>(store)})
            if (object) object->Release();
        if (m_session) m_session->Release();
    }

    void Logon() {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &m_session), S_OK);
        const std::string storeId = platform::mapi::MessageStores()[0].entryId;
        ASSERT_EQ(m_session->OpenMsgStore(0, static_cast<ULONG>(storeId.size()), Bytes(storeId), nullptr, 0,
                                          &store),
                  S_OK);
        std::string inboxId;
        ASSERT_EQ(store->GetReceiveFolder(nullptr, MAPI_UNICODE, &inboxId), S_OK);
        inbox = static_cast<IMAPIFolder*>(Open(inboxId));
        ASSERT_NE(inbox, nullptr);
    }

    // Fills the inbox with kMessages messages, numbered by their subjects
    // from "1", writes the target and copies it all into the store file.
    // With a later commit (of another message) left in the write-ahead file,
    // SQLite takes the database's size from that file: a cut of the store
    // file then loses the pages cut off, which the reads that reach them
    // find damaged. Without it, the opening of the store finds the cut.
    void Fill(Target target, bool laterCommit = true) {
        m_target = target;
        ASSERT_NO_FATAL_FAILURE(Logon());
        std::vector<IncomingMessage> messages(kMessages);
        for (size_t i = 0; i < kMessages; ++i) {
            const std::string n = std::to_string(i + 1);
            messages[i].subject.assign(n.begin(), n.end());
            messages[i].plainBody = "body " + n;
            messages[i].recipients = {{MAPI_TO, u"to@x", u"Name " + messages[i].subject}};
        }
        ids = platform::mapi::DeliverMessages(u"Work", messages);
        ASSERT_FALSE(ids.front().empty());
        switch (m_target) {
            case Target::Body:
                // Its head sorts it among the others as "body 4" does.
                targetBytes = Scattered(256 * 1024, "body 4");
                ASSERT_TRUE(
                    platform::mapi::ChangeMessage(ids[kCutMessage], {BinaryProp(PR_BODY, targetBytes)}));
                break;
            case Target::ToName: {
                targetBytes = Scattered(200 * 1024, "");
                ComPtr<IMessage> message;
                *message.Out() = static_cast<IMessage*>(Open(ids[kCutMessage]));
                ASSERT_TRUE(message);
                const std::u16string name(targetBytes.begin(), targetBytes.end());
                MapiAddressList added;
                added.entries.push_back({{platform::mapi::LongProp(PR_RECIPIENT_TYPE, MAPI_TO),
                                          platform::mapi::TextProp(PR_EMAIL_ADDRESS, u"long@x"),
                                          platform::mapi::TextProp(PR_DISPLAY_NAME, name)}});
                ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &added), S_OK);
                break;
            }
            case Target::Subject:
                targetBytes = Scattered(200 * 1024, "4");
                ASSERT_TRUE(platform::mapi::ChangeMessage(
                    ids[kCutMessage],
                    {platform::mapi::TextProp(PR_SUBJECT,
                                              std::u16string(targetBytes.begin(), targetBytes.end()))}));
                break;
        }
        ASSERT_NO_FATAL_FAILURE(Checkpoint());
        if (laterCommit) {
            ASSERT_TRUE(platform::mapi::ChangeMessage(
                ids[0], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, MSGFLAG_READ)}));
        }
        whole = platform::testing::HostFileBytes(StorePath());
        ASSERT_FALSE(whole.empty());
    }

    // Where the store file is cut within the target's pages: near their
    // start, in their middle, within a page, and at the file's last page.
    std::vector<size_t> Cuts() const {
        const size_t first = whole.find(targetBytes.substr(2 * kPage, 64));
        EXPECT_NE(first, std::string::npos);
        if (first == std::string::npos) return {};
        const size_t start = first / kPage * kPage;
        const size_t middle = (start + whole.size()) / 2 / kPage * kPage;
        return {start, middle, middle + 1000, whole.size() - kPage};
    }

    void Cut(size_t length) { ASSERT_EQ(truncate(StorePath().c_str(), static_cast<off_t>(length)), 0); }
    void MakeWhole() { WriteFile(StorePath(), whole); }

    IMAPIProp* Open(const std::string& id) {
        IMAPIProp* object = nullptr;
        ULONG type = 0;
        EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &type, &object),
                  S_OK);
        return object;
    }

    // What the whole store's table shows of the column in the row of the
    // message (sorted by any of these columns, the rows come in their order
    // of arrival).
    MapiPropValue Expected(size_t message, ULONG tag) const {
        const std::string n = std::to_string(message + 1);
        const bool target = message == kCutMessage;
        switch (tag) {
            case PR_BODY:
                return BinaryProp(
                    PR_BODY, target && m_target == Target::Body ? targetBytes.substr(0, 255) : "body " + n);
            case PR_DISPLAY_TO: {
                std::u16string to = u"Name " + std::u16string(n.begin(), n.end());
                if (target && m_target == Target::ToName)
                    to += u"; " + std::u16string(targetBytes.begin(), targetBytes.end());
                return platform::mapi::TextProp(PR_DISPLAY_TO, to);
            }
            default: {
                const std::string subject = target && m_target == Target::Subject ? targetBytes : n;
                return platform::mapi::TextProp(PR_SUBJECT, std::u16string(subject.begin(), subject.end()));
            }
        }
    }

    // Every row of the table as the whole store shows it, in its order.
    void ExpectWhole(IMapiTable* table, const std::vector<ULONG>& columns) const {
        const std::vector<MapiRow> rows = mapi_test::AllRows(table);
        ASSERT_EQ(rows.size(), kMessages);
        for (size_t i = 0; i < kMessages; ++i) {
            ASSERT_EQ(rows[i].props.size(), columns.size());
            for (size_t c = 0; c < columns.size(); ++c) {
                const MapiPropValue expected = Expected(i, columns[c]);
                EXPECT_EQ(rows[i].props[c].tag, expected.tag) << "row " << i << ", column " << c;
                EXPECT_TRUE(rows[i].props[c].text == expected.text &&
                            rows[i].props[c].bytes == expected.bytes)
                    << "row " << i << ", column " << c;
            }
        }
    }

    static const BYTE* Bytes(const std::string& id) { return reinterpret_cast<const BYTE*>(id.data()); }

    std::vector<std::string> ids;
    std::string targetBytes;
    std::string whole;  // the store file before any cut
    IMsgStore* store = nullptr;
    IMAPIFolder* inbox = nullptr;

private:
    Target m_target = Target::Body;
    IMapiSession* m_session = nullptr;
};

class TableReads : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MAPIInitialize(nullptr), S_OK); }
    void TearDown() override { MAPIUninitialize(); }
};

void SetColumns(IMapiTable* table, const std::vector<ULONG>& columns) {
    ASSERT_EQ(table->SetColumns(columns.data(), static_cast<ULONG>(columns.size()), 0), S_OK);
}

HRESULT QueryRows(IMapiTable* table) {
    MapiRowSet* rows = nullptr;
    const HRESULT result = table->QueryRows(static_cast<LONG>(kMessages), 0, &rows);
    if (SUCCEEDED(result)) FreeProws(rows);
    return result;
}

HRESULT GetRowCount(IMapiTable* table) {
    ULONG count = 0;
    return table->GetRowCount(0, &count);
}

HRESULT CountThenQueryRows(IMapiTable* table) {
    ULONG count = 0;
    EXPECT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, kMessages);
    return QueryRows(table);
}

void SortBy(IMapiTable* table, ULONG tag) {
    MapiSortOrderSet order{{{tag, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(table->SortTable(&order, 0), S_OK);
}

// A contents table whose read meets a page the store file lost answers
// damage, traced once, wherever in the read it lies: never the rows or
// values read before it as if they were all. Its count reads no value but
// those it sorts by, so an unsorted one counts every row while the values
// are damaged. Once the file is whole again, the same table reads every row
// once, whole.
TEST_F(TableReads, ATableWhoseReadMeetsACutAnswersDamageAndNeverFewerRows) {
    const struct {
        const char* read;
        Target target;
        std::vector<ULONG> before;  // columns read before the cut; none: all is read after it
        std::vector<ULONG> columns;
        ULONG sortKey;  // 0: none
        HRESULT (*call)(IMapiTable*);
    } cases[] = {
        {"listing the rows", Target::Body, {}, {PR_SUBJECT, PR_BODY}, 0, QueryRows},
        {"listing after counting", Target::Body, {}, {PR_BODY}, 0, CountThenQueryRows},
        {"listing rows sorted", Target::Body, {}, {PR_SUBJECT}, PR_BODY, QueryRows},
        {"a later column", Target::Body, {PR_SUBJECT}, {PR_SUBJECT, PR_BODY}, 0, QueryRows},
        {"a later sort", Target::Body, {PR_SUBJECT, PR_BODY}, {PR_SUBJECT, PR_BODY}, PR_BODY, QueryRows},
        {"a count sorted", Target::Body, {PR_SUBJECT}, {PR_SUBJECT}, PR_BODY, GetRowCount},
        {"the To names", Target::ToName, {}, {PR_SUBJECT, PR_DISPLAY_TO}, 0, QueryRows},
        {"later To names", Target::ToName, {PR_SUBJECT}, {PR_DISPLAY_TO}, 0, QueryRows},
    };
    for (const auto& c : cases) {
        platform::ScopedDeviceRoot root;
        Mailbox mailbox;
        ASSERT_NO_FATAL_FAILURE(mailbox.Fill(c.target));
        for (const size_t cut : mailbox.Cuts()) {
            SCOPED_TRACE(testing::Message()
                         << c.read << ", cut at " << cut << " of " << mailbox.whole.size());
            ComPtr<IMapiTable> table;
            ASSERT_EQ(mailbox.inbox->GetContentsTable(0, table.Out()), S_OK);
            if (!c.before.empty()) {
                ASSERT_NO_FATAL_FAILURE(SetColumns(table.Get(), c.before));
                ASSERT_EQ(GetRowCount(table.Get()), S_OK);
            }
            ASSERT_NO_FATAL_FAILURE(mailbox.Cut(cut));
            {
                platform::DebugCapture trace;
                ASSERT_NO_FATAL_FAILURE(SetColumns(table.Get(), c.columns));
                if (c.sortKey) {
                    ASSERT_NO_FATAL_FAILURE(SortBy(table.Get(), c.sortKey));
                }
                EXPECT_EQ(c.call(table.Get()), MAPI_E_CORRUPT_DATA);
                EXPECT_EQ(Traced(trace), 1u) << trace.Text();
            }
            {
                // Only what lies in the cut pages is damaged.
                ComPtr<IMapiTable> others;
                ASSERT_EQ(mailbox.inbox->GetContentsTable(0, others.Out()), S_OK);
                ASSERT_NO_FATAL_FAILURE(SetColumns(others.Get(), {PR_SUBJECT}));
                mailbox.ExpectWhole(others.Get(), {PR_SUBJECT});
            }
            ASSERT_NO_FATAL_FAILURE(mailbox.MakeWhole());
            mailbox.ExpectWhole(table.Get(), c.columns);
        }
    }
}

// A store file cut short where nothing else gives SQLite its size: the
// opening of the store finds the cut. Every call that opens it answers
// damage, traced once; a value is not "not found" for it, present or not.
TEST_F(TableReads, AStoreFileCutWhereItsOpeningFindsItAnswersDamageToEveryCall) {
    platform::ScopedDeviceRoot root;
    Mailbox mailbox;
    ASSERT_NO_FATAL_FAILURE(mailbox.Fill(Target::Body, false));
    ComPtr<IMessage> message;
    *message.Out() = static_cast<IMessage*>(mailbox.Open(mailbox.ids[0]));
    ASSERT_TRUE(message);
    const struct {
        const char* call;
        std::function<HRESULT(IMapiTable*)> answer;
    } calls[] = {
        {"OpenProperty of a value",
         [&](IMapiTable*) {
             ComPtr<IStream> stream;
             return message->OpenProperty(PR_BODY, nullptr, 0, 0, stream.Out());
         }},
        {"OpenProperty of a value the message lacks",
         [&](IMapiTable*) {
             ComPtr<IStream> stream;
             return message->OpenProperty(kAbsent, nullptr, 0, 0, stream.Out());
         }},
        {"GetContentsTable",
         [&](IMapiTable*) {
             ComPtr<IMapiTable> table;
             return mailbox.inbox->GetContentsTable(0, table.Out());
         }},
        {"QueryRows", QueryRows},
        {"GetRowCount", GetRowCount},
        {"GetRecipientTable",
         [&](IMapiTable*) {
             ComPtr<IMapiTable> recipients;
             return message->GetRecipientTable(0, recipients.Out());
         }},
        {"the inbox's count",
         [&](IMapiTable*) {
             const ULONG tag = PR_CONTENT_COUNT;
             ULONG count = 0;
             MapiPropValue* values = nullptr;
             const HRESULT result = mailbox.inbox->GetProps(&tag, 1, 0, &count, &values);
             if (SUCCEEDED(result)) MAPIFreeBuffer(values);
             return result;
         }},
    };
    const size_t size = mailbox.whole.size();
    for (const size_t cut : {size_t{1000}, kPage, size / 2, size - kPage}) {
        ComPtr<IMapiTable> table;
        ASSERT_EQ(mailbox.inbox->GetContentsTable(0, table.Out()), S_OK);
        ASSERT_NO_FATAL_FAILURE(mailbox.Cut(cut));
        for (const auto& call : calls) {
            SCOPED_TRACE(testing::Message() << call.call << ", cut at " << cut << " of " << size);
            platform::DebugCapture trace;
            EXPECT_EQ(call.answer(table.Get()), MAPI_E_CORRUPT_DATA);
            EXPECT_EQ(Traced(trace), 1u) << trace.Text();
        }
        ASSERT_NO_FATAL_FAILURE(mailbox.MakeWhole());
    }
    // The whole store answers each as it is.
    platform::DebugCapture trace;
    ComPtr<IStream> stream;
    ASSERT_EQ(message->OpenProperty(PR_BODY, nullptr, 0, 0, stream.Out()), S_OK);
    char bytes[16] = {};
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes, sizeof bytes, &read), S_FALSE);
    EXPECT_EQ(std::string(bytes, read), "body 1");
    EXPECT_EQ(message->OpenProperty(kAbsent, nullptr, 0, 0, stream.Out()), MAPI_E_NOT_FOUND);
    ComPtr<IMapiTable> table;
    ASSERT_EQ(mailbox.inbox->GetContentsTable(0, table.Out()), S_OK);
    ASSERT_NO_FATAL_FAILURE(SetColumns(table.Get(), {PR_SUBJECT, PR_BODY}));
    mailbox.ExpectWhole(table.Get(), {PR_SUBJECT, PR_BODY});
    EXPECT_EQ(Traced(trace), 0u) << trace.Text();
}

// A recipient table whose read meets a page the store file lost answers
// damage, traced once: never the recipients read before it, nor "no
// recipients".
TEST_F(TableReads, ARecipientTableWhoseReadMeetsACutAnswersDamage) {
    platform::ScopedDeviceRoot root;
    Mailbox mailbox;
    ASSERT_NO_FATAL_FAILURE(mailbox.Fill(Target::ToName));
    ComPtr<IMessage> message;
    *message.Out() = static_cast<IMessage*>(mailbox.Open(mailbox.ids[kCutMessage]));
    ASSERT_TRUE(message);
    for (const size_t cut : mailbox.Cuts()) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << mailbox.whole.size());
        ASSERT_NO_FATAL_FAILURE(mailbox.Cut(cut));
        platform::DebugCapture trace;
        ComPtr<IMapiTable> recipients;
        EXPECT_EQ(message->GetRecipientTable(0, recipients.Out()), MAPI_E_CORRUPT_DATA);
        EXPECT_FALSE(recipients);
        EXPECT_EQ(Traced(trace), 1u) << trace.Text();
        ASSERT_NO_FATAL_FAILURE(mailbox.MakeWhole());
    }
    ComPtr<IMapiTable> recipients;
    ASSERT_EQ(message->GetRecipientTable(0, recipients.Out()), S_OK);
    EXPECT_EQ(mapi_test::AllRows(recipients.Get()).size(), 2u);
}

// OpenProperty answers "not found" only for a value that is not there. A
// value whose pages the file lost is damage, while the message's other
// values still read.
TEST_F(TableReads, OpenPropertyAnswersNotFoundOnlyForAValueThatIsNotThere) {
    platform::ScopedDeviceRoot root;
    Mailbox mailbox;
    ASSERT_NO_FATAL_FAILURE(mailbox.Fill(Target::Subject));
    ComPtr<IMessage> message;
    *message.Out() = static_cast<IMessage*>(mailbox.Open(mailbox.ids[kCutMessage]));
    ASSERT_TRUE(message);
    const struct {
        ULONG tag;
        HRESULT answer;
        size_t traced;
    } reads[] = {
        {PR_SUBJECT, MAPI_E_CORRUPT_DATA, 1},
        {PR_BODY, S_OK, 0},
        {kAbsent, MAPI_E_NOT_FOUND, 0},
    };
    for (const size_t cut : mailbox.Cuts()) {
        ASSERT_NO_FATAL_FAILURE(mailbox.Cut(cut));
        for (const auto& r : reads) {
            SCOPED_TRACE(testing::Message() << std::hex << r.tag << std::dec << ", cut at " << cut);
            platform::DebugCapture trace;
            ComPtr<IStream> stream;
            EXPECT_EQ(message->OpenProperty(r.tag, nullptr, 0, 0, stream.Out()), r.answer);
            if (stream) {
                char bytes[16] = {};
                ULONG read = 0;
                EXPECT_EQ(stream->Read(bytes, sizeof bytes, &read), S_FALSE);
                EXPECT_EQ(std::string(bytes, read), "body 4");
            }
            EXPECT_EQ(Traced(trace), r.traced) << trace.Text();
        }
        ASSERT_NO_FATAL_FAILURE(mailbox.MakeWhole());
    }
    ASSERT_TRUE(platform::mapi::DeleteMessage(mailbox.ids[kCutMessage]));
    ComPtr<IStream> stream;
    EXPECT_EQ(message->OpenProperty(PR_BODY, nullptr, 0, 0, stream.Out()), MAPI_E_NOT_FOUND);
}

// A sort by a bytes value orders the rows by their whole values, also after
// a message left once its row's values were read: the store no longer ranks
// that row, and it keeps one order with the others.
TEST_F(TableReads, ASortByABytesKeyAfterAMessageLeftOrdersTheOthersByTheirWholeValues) {
    for (const size_t prefix : {size_t{255}, size_t{300}, size_t{70000}}) {
        for (const ULONG direction : {TABLE_SORT_ASCEND, TABLE_SORT_DESCEND}) {
            SCOPED_TRACE(testing::Message()
                         << "values after a head of " << prefix
                         << (direction == TABLE_SORT_ASCEND ? ", ascending" : ", descending"));
            platform::ScopedDeviceRoot root;
            Mailbox mailbox;
            ASSERT_NO_FATAL_FAILURE(mailbox.Logon());
            const std::string head = Scattered(prefix, "");
            // Each message's subject is what follows the head in its body.
            const std::u16string tails = u"edcba";
            std::vector<IncomingMessage> messages(tails.size());
            for (size_t i = 0; i < tails.size(); ++i) {
                messages[i].subject = tails.substr(i, 1);
                messages[i].props = {BinaryProp(PR_BODY, head + static_cast<char>(tails[i]))};
            }
            const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"Work", messages);
            ASSERT_FALSE(ids.front().empty());
            ComPtr<IMapiTable> table;
            ASSERT_EQ(mailbox.inbox->GetContentsTable(0, table.Out()), S_OK);
            ASSERT_NO_FATAL_FAILURE(SetColumns(table.Get(), {PR_SUBJECT, PR_BODY}));
            ASSERT_EQ(mapi_test::AllRows(table.Get()).size(), tails.size());

            ASSERT_TRUE(platform::mapi::DeleteMessage(ids[2]));
            MapiSortOrderSet order{{{PR_BODY, direction}}};
            ASSERT_EQ(table->SortTable(&order, 0), S_OK);
            std::u16string staying;
            for (const MapiRow& row : mapi_test::AllRows(table.Get())) {
                if (row.props[0].text != u"c") staying += row.props[0].text;
            }
            EXPECT_EQ(staying, direction == TABLE_SORT_ASCEND ? u"abde" : u"edba");
        }
    }
}

// Connections of this process to the store of the current device root: each
// has the store file open.
size_t StoreConnections() {
    const std::string store = StorePath();
    size_t connections = 0;
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors) return 0;
    while (const dirent* entry = readdir(descriptors)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == store) ++connections;
    }
    closedir(descriptors);
    return connections;
}

// A thread that reads together reads on the connection its reading took: a
// folder's contents table taken and read within it opens no connection of
// its own, even when the process has none idle to lend.
TEST_F(TableReads, AContentsTableTakenWithinAReadingOpensNoOtherConnection) {
    platform::ScopedDeviceRoot root;
    Mailbox mailbox;
    ASSERT_NO_FATAL_FAILURE(mailbox.Logon());
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", IncomingMessage()).empty());
    // The calls so far, one at a time, have shared one connection; the
    // reading takes it.
    ASSERT_EQ(StoreConnections(), 1u);
    {
        const platform::mapi::StoreReading reading;
        ComPtr<IMapiTable> table;
        ASSERT_EQ(mailbox.inbox->GetContentsTable(0, table.Out()), S_OK);
        ASSERT_NO_FATAL_FAILURE(SetColumns(table.Get(), {PR_SUBJECT}));
        EXPECT_EQ(mapi_test::AllRows(table.Get()).size(), 1u);
    }
    EXPECT_EQ(StoreConnections(), 1u);
}

}  // namespace
