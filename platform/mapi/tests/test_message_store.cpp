/*
 * Exercises message stores kept in an SQLite file, both through MAPI objects and through the
 * platform::mapi hooks that act as the device's other programs. The usual path is to deliver
 * messages, take the identifiers that come back, open a folder or message by identifier, and read
 * it as properties, streams or table rows. Changes return through an advise sink on another
 * thread, so tests wait for batches before they look at them. Some tests go round the API, opening
 * the file with plain SQLite or counting file reads. Objects opened from a store are released
 * before the fixture gives up store, session and initialisation.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ReadCalls.h"
#include "support/TableRows.h"

namespace {

using platform::mapi::FolderKind;
using platform::mapi::IncomingMessage;

// Splits a 64-bit time into FILETIME's low and high halves: Time(300) gives {300, 0}, and a value
// of 1 << 32 would give {0, 1}.
FILETIME Time(uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// A sink that keeps each OnNotify as one batch, with the thread it came on.
class RecordingSink : public IMAPIAdviseSink {
public:
    // The count is there for the tests to read and nothing is deleted at zero, because a sink here
    // is a local variable of its test. Whoever holds a reference must give it up before that
    // variable goes out of scope.
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override { return --m_references; }
    ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override {
        // The batch is copied, so nothing kept here points into the caller's array. Batch and
        // thread go in under one lock, which keeps m_batches[i] and m_threads[i] about the same
        // call.
        std::lock_guard<std::mutex> lock(m_lock);
        m_batches.emplace_back(notifications, notifications + count);
        m_threads.push_back(std::this_thread::get_id());
        m_arrived.notify_all();
        return 0;
    }

    // The batches once `count` have arrived (a bound that only ends a hung
    // test).
    std::vector<std::vector<NOTIFICATION>> WaitFor(size_t count) {
        // The wait lets go of the lock while it sleeps, so OnNotify can get in. A timeout is not
        // reported: the batches that did arrive are returned, and callers check the number before
        // they index. The result is a copy, as later calls may still add to the member.
        std::unique_lock<std::mutex> lock(m_lock);
        m_arrived.wait_for(lock, std::chrono::seconds(60), [&] { return m_batches.size() >= count; });
        return m_batches;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }
    size_t Batches() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_batches.size();
    }
    ULONG References() const { return m_references; }

private:
    // Atomic because References reads it without taking m_lock, while AddRef and Release may come
    // from another thread.
    std::atomic<ULONG> m_references{0};
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::vector<NOTIFICATION>> m_batches;
    std::vector<std::thread::id> m_threads;
};

TEST(StoreFile, AFileMadeAnewAtTheSamePathIsTheOneRead) {
    // Whether the store's files or the whole device root went, what the
    // earlier file held is gone with it.
    for (const bool wholeRoot : {false, true}) {
        SCOPED_TRACE(wholeRoot ? "device root made anew" : "store files removed");
        platform::ScopedDeviceRoot root;
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Old", u"SMTP"));
        // Reading the store before its files go means that a handle or cache kept on the old file
        // would show up in the reads after the removal.
        ASSERT_EQ(platform::mapi::MessageStores().size(), 1u);
        const std::string path = platform::DeviceSystemPath("message_stores.db");
        if (wholeRoot) {
            std::filesystem::remove_all(root.Path());
            std::filesystem::create_directories(root.Path());
        } else {
            // SQLite keeps writes not yet merged in the -wal file and its index in -shm, so both
            // have to go with the database they belong to. Removing a file that is not there is no
            // error, so it does not matter which of the three exist.
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        }
        // This read comes before the next write, so it has to notice the change without help from
        // AddMessageStore. Finding "Old" here would mean that the removed file is still being
        // read.
        EXPECT_TRUE(platform::mapi::MessageStores().empty());
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"New", u"SMTP"));
        const auto stores = platform::mapi::MessageStores();
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_EQ(stores[0].displayName, u"New");
    }
}

// A logged-on session with the store "Work" (and "SMS") open.
class MessageStoreTest : public ::testing::Test {
protected:
    // The order of adding matters: MessageStores lists "SMS" first, so index 1 below is "Work",
    // and a later test takes index 0 for the SMS store.
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"SMS", u"SMS"));
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        const std::string id = platform::mapi::MessageStores()[1].entryId;
        ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &store),
                  S_OK);
    }
    // The store goes before the session, and the session before the initialisation. Either pointer
    // may be null, after a SetUp that failed part way or when a test has released the store itself
    // and cleared the member.
    void TearDown() override {
        if (store) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
    }

    // The pointer looks into the string's own buffer, so the string must outlive the call it is
    // passed to and stay unchanged meanwhile. The length has to be passed alongside, since an
    // identifier is raw bytes with no end mark.
    static const BYTE* Bytes(const std::string& id) { return reinterpret_cast<const BYTE*>(id.data()); }

    // Opens an entry by its identifier and hands the caller a reference to release. The cast to T
    // is not checked at run time, so the caller must name the type the entry really has; a
    // non-zero expectedType makes the test compare the reported type, and 0 skips that. If
    // OpenEntry fails and leaves the pointer null, the result is null too, and the test goes on
    // until the caller asserts on it.
    template <class T>
    T* Open(const std::string& id, ULONG flags = 0, ULONG expectedType = 0) {
        ULONG type = 0;
        IMAPIProp* object = nullptr;
        EXPECT_EQ(store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, flags, &type, &object),
                  S_OK);
        if (expectedType) EXPECT_EQ(type, expectedType);
        return static_cast<T*>(object);
    }

    // Reads one folder identifier from the store's properties. The bytes are copied into a string
    // before MAPIFreeBuffer, since the values go with the buffer. A call that gave no values
    // yields an empty identifier instead of a null access.
    std::string StoreFolder(ULONG tag) {
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        EXPECT_EQ(store->GetProps(&tag, 1, MAPI_UNICODE, &count, &values), S_OK);
        const std::string id = values ? values[0].bytes : std::string();
        MAPIFreeBuffer(values);
        return id;
    }

    // No message class is named, and the folder that comes back is the one where DeliverMessage
    // puts a message when it is given no folder kind.
    std::string Inbox() {
        std::string id;
        EXPECT_EQ(store->GetReceiveFolder(nullptr, MAPI_UNICODE, &id), S_OK);
        return id;
    }

    // Built before SetUp and destroyed after TearDown, so it stands for as long as the session and
    // store are in use.
    platform::ScopedDeviceRoot root;
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
};

TEST(StoreTable, GivesTheTransportProviderAndADamagedRowsWholeErrorTag) {
    platform::ScopedDeviceRoot root;
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
    ASSERT_TRUE(platform::mapi::AddMessageStore(u"Broken", u"POP3"));
    ASSERT_TRUE(platform::mapi::SetStoreColumnError(u"Broken", PR_ENTRYID));
    // A name that no store has is refused, so the true result above also says that a store was
    // found to damage.
    EXPECT_FALSE(platform::mapi::SetStoreColumnError(u"Missing", PR_ENTRYID));
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    IMapiSession* session = nullptr;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
    IMapiTable* table = nullptr;
    ASSERT_EQ(session->GetMsgStoresTable(0, &table), S_OK);
    const ULONG columns[] = {PR_DISPLAY_NAME, PR_ENTRYID, PR_CE_TRANSPORT_PROVIDER};
    ASSERT_EQ(table->SetColumns(columns, 3, 0), S_OK);
    ULONG count = 0;
    // The damaged store still counts as a row, and below it still gives its other columns.
    ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
    EXPECT_EQ(count, 2u);
    MapiRowSet* rows = nullptr;
    // Asking for more rows than there are is no error: five are asked for and two come back.
    ASSERT_EQ(table->QueryRows(5, 0, &rows), S_OK);
    ASSERT_EQ(rows->rows.size(), 2u);
    EXPECT_EQ(rows->rows[0].props[2].text, u"SMTP");
    EXPECT_EQ(rows->rows[0].props[1].tag, PR_ENTRYID);
    // The tag is PT_ERROR alone, with nothing of the property's identifier in the upper half. A
    // column that is merely missing keeps its identifier, as 0x0E23000A does in the contents
    // tables, so code that reads rows has to cope with both forms.
    EXPECT_EQ(rows->rows[1].props[1].tag, PT_ERROR);
    EXPECT_EQ(rows->rows[1].props[2].text, u"POP3");
    FreeProws(rows);
    table->Release();
    session->Release();
    MAPIUninitialize();
}

// Delivers four messages and opens a fresh table for each sort, so no sort builds on the one
// before. The order is read off as the subjects joined with bars. The message with the empty
// subject shows as nothing before its bar: "|gamma|beta|Alpha" has it first, "Alpha|beta|gamma|"
// last.
TEST_F(MessageStoreTest, ContentsTablesSortCountAndGiveTheAskedColumns) {
    constexpr ULONG kRank = 0x66000003u;  // a property only some messages have
    const struct {
        const char16_t* subject;
        uint64_t time;
        bool ranked;
        ULONG rank;
    } messages[] = {
        {u"beta", 300, true, 2}, {u"Alpha", 100, true, 3}, {u"gamma", 200, true, 1}, {u"", 400, false, 0}};
    for (const auto& m : messages) {
        IncomingMessage message;
        message.subject = m.subject;
        message.deliveryTime = Time(m.time);
        // The fourth message gets no rank at all, which is different from a rank of 0. The others
        // have 2, 3 and 1, so ascending gives gamma, beta, Alpha after the one without.
        if (m.ranked) message.props = {platform::mapi::LongProp(kRank, m.rank)};
        ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", message).empty());
    }

    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox(), 0, MAPI_FOLDER);
    ASSERT_NE(inbox, nullptr);
    const struct {
        ULONG key;
        ULONG order;
        std::u16string subjects;
    } sorts[] = {
        {PR_SUBJECT, TABLE_SORT_ASCEND, u"|Alpha|beta|gamma"},  // without case
        {PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND, u"|beta|gamma|Alpha"},
        {kRank, TABLE_SORT_ASCEND, u"|gamma|beta|Alpha"},   // the one without comes first
        {kRank, TABLE_SORT_DESCEND, u"Alpha|beta|gamma|"},  // and last when descending
        {0, TABLE_SORT_ASCEND, u"beta|Alpha|gamma|"},       // nobody has it: arrival order
    };
    for (const auto& sort : sorts) {
        IMapiTable* table = nullptr;
        ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        // The sort key need not be a column. The delivery time and the rank are not among the
        // three columns chosen below, yet they order the rows.
        MapiSortOrderSet order{{{sort.key, sort.order}}};
        ASSERT_EQ(table->SortTable(&order, 0), S_OK);
        const ULONG columns[] = {PR_ENTRYID, PR_SUBJECT, 0x0E230003u};
        ASSERT_EQ(table->SetColumns(columns, 3, 0), S_OK);
        ULONG count = 0;
        ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
        EXPECT_EQ(count, 4u);
        std::u16string subjects;
        for (const MapiRow& row : mapi_test::AllRows(table)) {
            ASSERT_EQ(row.props.size(), 3u);
            EXPECT_EQ(row.props[0].bytes.size(), 12u);
            // 0x0E230003 asks for a number these messages do not have. The answer keeps the upper
            // half of the tag and has the error type 0x000A in the lower, and the row still holds
            // all three columns, so indexes do not shift.
            EXPECT_EQ(row.props[2].tag, 0x0E23000Au);
            subjects += row.props[1].text + u"|";
        }
        // Drops the bar after the last subject, which leaves three bars for four messages.
        subjects.pop_back();
        EXPECT_EQ(subjects, sort.subjects) << sort.key << " " << sort.order;
        table->Release();
    }
    inbox->Release();
}

// A list tells whom each message went to without opening it: the To
// recipients' display names in the order they were added.
TEST_F(MessageStoreTest, ContentsTablesJoinTheToRecipientsDisplayNames) {
    using platform::mapi::Recipient;
    // Each case becomes one message, and its row is found again by position, since an unsorted
    // table lists in arrival order. Having no To recipient gives an empty text and not an error. A
    // comma inside a name does no harm, as names are joined with "; ".
    const struct {
        std::vector<Recipient> recipients;
        std::u16string displayTo;
    } cases[] = {
        {{}, u""},
        {{{MAPI_TO, u"ann@x", u"Berg, Ann"}}, u"Berg, Ann"},
        {{{MAPI_CC, u"cid@x", u"Cid"}, {MAPI_TO, u"bob@x", u"Bob"}, {MAPI_BCC, u"dee@x", u"Dee"}}, u"Bob"},
        // A recipient without a name is named by its address.
        {{{MAPI_TO, u"bob@x", u"Bob"}, {MAPI_TO, u"eve@x", u""}, {MAPI_TO, u"fay@x", u"Fay"}},
         u"Bob; eve@x; Fay"},
        // In the order they were added, not by name.
        {{{MAPI_TO, u"zed@x", u"Zed"}, {MAPI_TO, u"amy@x", u"amy"}, {MAPI_TO, u"mia@x", u"Mia"}},
         u"Zed; amy; Mia"},
    };
    // Delivered in one write, in order.
    std::vector<IncomingMessage> messages(std::size(cases));
    for (size_t i = 0; i < messages.size(); ++i) messages[i].recipients = cases[i].recipients;
    const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"Work", messages);
    ASSERT_EQ(ids.size(), messages.size());
    // Later messages get greater identifiers in byte order, checked here on the first and last of
    // one write.
    EXPECT_LT(ids.front(), ids.back());
    for (const std::string& id : ids) EXPECT_EQ(id.size(), 12u);
    // An unknown store gives one empty identifier per message, so the result has the length of the
    // input and a caller can test it entry by entry.
    EXPECT_EQ(platform::mapi::DeliverMessages(u"Nowhere", messages),
              std::vector<std::string>(messages.size()));
    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox(), 0, MAPI_FOLDER);
    ASSERT_NE(inbox, nullptr);
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    const ULONG column = PR_DISPLAY_TO;
    ASSERT_EQ(table->SetColumns(&column, 1, 0), S_OK);
    const std::vector<MapiRow> rows = mapi_test::AllRows(table);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].props[0].tag, PR_DISPLAY_TO) << i;
        EXPECT_EQ(rows[i].props[0].text, cases[i].displayTo) << i;
    }
    table->Release();
    inbox->Release();
}

// A list of large messages reads a few of the store's pages, not the bodies
// it does not show, and still sorts and names the To recipients.
TEST_F(MessageStoreTest, ContentsTablesLeaveTheBodiesTheyDoNotShowInTheStore) {
    // Each of the 24 bodies is 1 MiB, so a listing that went through the bodies would stand out
    // clearly in the number of reads.
    constexpr size_t kBodyBytes = 1 << 20;
    constexpr int kMessages = 24;
    std::vector<IncomingMessage> messages(kMessages);
    std::vector<std::u16string> expected(kMessages);  // newest first
    for (int i = 0; i < kMessages; ++i) {
        const std::u16string name(1, static_cast<char16_t>(u'a' + i));
        // 7 and 24 share no factor, so the 24 messages get 24 different minutes: 0, 7, 14, 21, 4
        // and so on. Newest first puts a minute at index 23 - minute; message 1, at minute 7, is
        // therefore expected at index 16.
        const int minute = (i * 7) % kMessages;  // out of arrival order
        messages[i].subject = name;
        messages[i].deliveryTime = Time(100 + minute);
        messages[i].plainBody.assign(kBodyBytes, static_cast<char>('a' + i));
        messages[i].recipients = {{MAPI_TO, name + u"@x", name}};
        expected[kMessages - 1 - minute] = name + u"|" + name;
    }
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", messages).front().empty());

    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox(), 0, MAPI_FOLDER);
    ASSERT_NE(inbox, nullptr);
    // Taken after the folder is open, so delivery and opening are left out of the count. Making
    // the table, sorting it, choosing columns and reading rows all fall inside it.
    const uint64_t before = platform::testing::ReadCalls();
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    MapiSortOrderSet order{{{PR_MESSAGE_DELIVERY_TIME, TABLE_SORT_DESCEND}}};
    ASSERT_EQ(table->SortTable(&order, 0), S_OK);
    const ULONG columns[] = {PR_SUBJECT, PR_DISPLAY_TO, PR_CONTENT_LENGTH};
    ASSERT_EQ(table->SetColumns(columns, 3, 0), S_OK);
    std::vector<std::u16string> listed;
    for (const MapiRow& row : mapi_test::AllRows(table)) {
        listed.push_back(row.props[0].text + u"|" + row.props[1].text);
        // The length is a number of its own, 1,048,576 here, and can be listed while the body
        // stays unread.
        EXPECT_EQ(row.props[2].ul, kBodyBytes);
    }
    const uint64_t reads = platform::testing::ReadCalls() - before;
    EXPECT_EQ(listed, expected);
    // Each body alone would take more reads than the whole list.
    EXPECT_LT(reads, static_cast<uint64_t>(kMessages));
    table->Release();
    inbox->Release();
}

// What a table shows of a bytes value is its first 255 bytes; text comes
// whole (a text message carries its text as its subject). A column asked
// for after rows were read is read for the same rows, in their order.
TEST_F(MessageStoreTest, ContentsTablesCutLongBytesValuesAndReadLaterColumnsForTheSameRows) {
    // The values lie on both sides of the cut. HTML of 255 bytes must come whole, a source of 256
    // loses its last byte, and a body of 102,400 is far beyond. The subject of 301 characters
    // shows that the cut does not apply to text.
    const std::string body(100 * 1024, 'b');
    const std::u16string longText(300, u'x');
    IncomingMessage large;
    large.subject = u"b" + longText;
    large.plainBody = body;
    large.htmlBody = std::string(255, 'h');
    large.mimeSource = std::string(256, 'm');
    large.recipients = {{MAPI_TO, u"ann@x", u"Ann"}};
    IncomingMessage small;
    small.subject = u"c";
    small.plainBody = "Hi";
    IncomingMessage none;
    none.subject = u"a";
    none.recipients = {{MAPI_TO, u"bob@x", u"Bob"}, {MAPI_TO, u"cid@x", u"Cid"}};
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", {large, small, none}).front().empty());

    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox(), 0, MAPI_FOLDER);
    ASSERT_NE(inbox, nullptr);
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    MapiSortOrderSet order{{{PR_SUBJECT, TABLE_SORT_ASCEND}}};
    ASSERT_EQ(table->SortTable(&order, 0), S_OK);
    MapiRowSet* rows = nullptr;
    // The subjects sort as "a", "b..." and "c", so this call takes the row of `none`, with the
    // columns a table has before SetColumns. It also moves the position on, which is why two rows
    // are left for AllRows below.
    ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(rows->rows[0].props[0].tag, PR_ENTRYID);
    FreeProws(rows);

    const ULONG columns[] = {PR_SUBJECT, PR_BODY, PR_BODY_HTML, PR_CE_MIME_TEXT, PR_DISPLAY_TO};
    // New columns must neither take the table back to its start nor undo its sort: the next row is
    // still the one that begins with "b".
    ASSERT_EQ(table->SetColumns(columns, 5, 0), S_OK);
    const std::vector<MapiRow> later = mapi_test::AllRows(table);
    ASSERT_EQ(later.size(), 2u);
    const struct {
        std::u16string subject;
        std::string body, html, mime;
        std::u16string to;
    } expected[] = {
        {u"b" + longText, body.substr(0, 255), large.htmlBody, large.mimeSource.substr(0, 255), u"Ann"},
        {u"c", "Hi", "", "", u""},
    };
    for (size_t i = 0; i < later.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<MapiPropValue>& props = later[i].props;
        EXPECT_EQ(props[0].text, expected[i].subject);
        EXPECT_EQ(props[1].bytes, expected[i].body);
        EXPECT_EQ(props[2].bytes, expected[i].html);
        EXPECT_EQ(props[3].bytes, expected[i].mime);
        EXPECT_EQ(props[4].text, expected[i].to);
    }
    EXPECT_EQ(later[1].props[2].tag, (PR_BODY_HTML & 0xFFFF0000u) | PT_ERROR);  // it has none
    table->Release();
    inbox->Release();
}

// An empty bytes value is a value: a row gives it with its tag and no bytes,
// as GetProps gives it. A damaged one is still no value.
TEST_F(MessageStoreTest, ContentsTablesGiveEmptyBytesValuesAsGetPropsDoes) {
    const ULONG tags[] = {PR_BODY, PR_BODY_HTML, PR_CE_MIME_TEXT, 0x66010102u /* binary */,
                          0x6602001Eu /* 8-bit text */};
    IncomingMessage empty;
    // Each of the tags gets an empty value instead of being left out. That is why GetProps below
    // must answer S_OK, where a value that is not there would bring MAPI_W_ERRORS_RETURNED.
    for (ULONG tag : tags) empty.props.push_back(platform::mapi::BinaryProp(tag, ""));
    const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"Work", {empty, empty});
    ASSERT_FALSE(ids.front().empty());
    // The first message stays as delivered and serves for the comparison with GetProps. In the
    // second the body alone is damaged, so the other four columns of its row must still be given.
    ASSERT_TRUE(platform::mapi::DamageMessageProperty(ids[1], PR_BODY));

    IMessage* message = Open<IMessage>(ids[0]);
    ASSERT_NE(message, nullptr);
    ULONG count = 0;
    MapiPropValue* props = nullptr;
    ASSERT_EQ(message->GetProps(tags, std::size(tags), MAPI_UNICODE, &count, &props), S_OK);
    ASSERT_EQ(count, std::size(tags));
    // Copied out because the values go with the buffer, and they are needed again after the
    // message is released.
    const std::vector<MapiPropValue> given(props, props + count);
    MAPIFreeBuffer(props);
    message->Release();

    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox(), 0, MAPI_FOLDER);
    ASSERT_NE(inbox, nullptr);
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    ASSERT_EQ(table->SetColumns(tags, std::size(tags), 0), S_OK);
    const std::vector<MapiRow> rows = mapi_test::AllRows(table);
    ASSERT_EQ(rows.size(), 2u);
    for (size_t i = 0; i < std::size(tags); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(given[i].tag, tags[i]);
        EXPECT_EQ(rows[0].props[i].tag, given[i].tag);
        EXPECT_EQ(rows[0].props[i].bytes, given[i].bytes);
        EXPECT_TRUE(rows[0].props[i].bytes.empty());
        // Column 0 is PR_BODY, the damaged one, so its type gives way to PT_ERROR while the
        // identifier stays. The remaining columns keep the tags that were asked for.
        EXPECT_EQ(rows[1].props[i].tag, i == 0 ? (PR_BODY & 0xFFFF0000u) | PT_ERROR : tags[i]);
    }
    table->Release();
    inbox->Release();
}

// A sort on a bytes value orders by the whole value, though the rows show
// its first 255 bytes; equal values leave the order to the next key.
TEST_F(MessageStoreTest, ContentsTablesSortBytesValuesByTheirWholeBytes) {
    // The head is longer than the 255 bytes a row shows, so the bodies of 0 to 5 look the same in
    // the rows. A sort made from the shown bytes would find them equal and leave them in arrival
    // order.
    const std::string head(300, 'h');
    const struct {
        const char16_t* subject;
        std::optional<std::string> body;
    } messages[] = {
        {u"1", head + "b"}, {u"2", head + "c"}, {u"3", head + "a"},   {u"4", head + "b"},
        {u"5", head},       {u"6", ""},         {u"7", std::nullopt}, {u"0", head + "b"},
    };
    std::vector<IncomingMessage> incoming;
    for (const auto& m : messages) {
        IncomingMessage message;
        message.subject = m.subject;
        // A missing body adds no property, while an empty one adds a property without bytes. The
        // two sort apart: 7 comes before 6 when ascending.
        if (m.body) message.props = {platform::mapi::BinaryProp(PR_BODY, *m.body)};
        incoming.push_back(std::move(message));
    }
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", incoming).front().empty());

    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox(), 0, MAPI_FOLDER);
    ASSERT_NE(inbox, nullptr);
    // Ascending gives 7 (no body), 6 (empty), 5 (the head), 3 (ends in a), then 1, 4 and 0 (all
    // end in b) as delivered, and 2 (ends in c). Descending turns the values round but leaves the
    // equal ones as 1, 4, 0. With the subject as second key they become 0, 1, 4.
    const struct {
        MapiSortOrderSet order;
        std::u16string subjects;
    } sorts[] = {
        // Missing first, then the empty one, the head alone, and by what
        // follows it; equal bodies in arrival order.
        {{{{PR_BODY, TABLE_SORT_ASCEND}}}, u"76531402"},
        {{{{PR_BODY, TABLE_SORT_DESCEND}}}, u"21403567"},
        {{{{PR_BODY, TABLE_SORT_ASCEND}, {PR_SUBJECT, TABLE_SORT_ASCEND}}}, u"76530142"},
    };
    for (const auto& sort : sorts) {
        IMapiTable* table = nullptr;
        ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        ASSERT_EQ(table->SortTable(&sort.order, 0), S_OK);
        const ULONG columns[] = {PR_SUBJECT, PR_BODY};
        ASSERT_EQ(table->SetColumns(columns, 2, 0), S_OK);
        std::u16string subjects;
        for (const MapiRow& row : mapi_test::AllRows(table)) {
            subjects += row.props[0].text;
            // Finds the delivered message by its one-digit subject: "1" to "7" are at indexes 0 to
            // 6, and "0" was delivered last, at index 7.
            const auto& m = messages[row.props[0].text[0] == u'0' ? 7 : row.props[0].text[0] - u'1'];
            if (m.body) {
                EXPECT_EQ(row.props[1].bytes, m.body->substr(0, 255)) << subjects.size();
            }
        }
        EXPECT_EQ(subjects, sort.subjects);
        table->Release();
    }
    inbox->Release();
}

TEST_F(MessageStoreTest, ANewMessageNeedsARecipientAndLeavesForSentItemsWhenSubmitted) {
    IMAPIFolder* drafts = Open<IMAPIFolder>(StoreFolder(PR_CE_IPM_DRAFTS_ENTRYID), MAPI_MODIFY, MAPI_FOLDER);
    ASSERT_NE(drafts, nullptr);
    IMessage* message = nullptr;
    ASSERT_EQ(drafts->CreateMessage(nullptr, 0, &message), S_OK);
    // The flags are 0x20 and 0x08 together. After SubmitMessage the 0x08 is gone, MSGFLAG_READ has
    // been added and 0x20 is still there.
    MapiPropValue values[] = {platform::mapi::TextProp(PR_SUBJECT, u"hi"),
                              platform::mapi::LongProp(PR_MESSAGE_FLAGS, 0x28)};
    ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
    IMapiTable* table = nullptr;
    // Without recipients there is no table, not an empty one, so a caller must check the result
    // before using the pointer. Submitting is refused with the same code, and the message can
    // still be given recipients afterwards.
    EXPECT_EQ(message->GetRecipientTable(0, &table), MAPI_E_NO_RECIPIENTS);
    EXPECT_EQ(message->SubmitMessage(0), MAPI_E_NO_RECIPIENTS);

    // Address resolution names a recipient by its address when nothing else
    // names it.
    MapiAddressList recipients;
    // This recipient has an address type but no name, and the next has a name but no address type.
    // The rows are read by fixed place: recipient type, address type, address, display name. The
    // first one's name at index 3 is therefore its address again.
    recipients.entries.push_back(
        {{platform::mapi::LongProp(PR_RECIPIENT_TYPE, MAPI_TO), platform::mapi::TextProp(PR_ADDRTYPE, u"SMS"),
          platform::mapi::TextProp(PR_EMAIL_ADDRESS, u"+4912345")}});
    recipients.entries.push_back({{platform::mapi::LongProp(PR_RECIPIENT_TYPE, MAPI_CC),
                                   platform::mapi::TextProp(PR_EMAIL_ADDRESS, u"b@x"),
                                   platform::mapi::TextProp(PR_DISPLAY_NAME, u"Bea")}});
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &recipients), S_OK);
    ASSERT_EQ(message->GetRecipientTable(0, &table), S_OK);
    const auto rows = mapi_test::AllRows(table);
    table->Release();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].props[0].ul, MAPI_TO);
    EXPECT_EQ(rows[0].props[1].text, u"SMS");
    EXPECT_EQ(rows[0].props[2].text, u"+4912345");
    EXPECT_EQ(rows[0].props[3].text, u"+4912345");
    EXPECT_EQ(rows[1].props[3].text, u"Bea");

    ASSERT_EQ(message->SubmitMessage(0), S_OK);
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::Drafts).empty());
    ASSERT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems).size(), 1u);
    // The message object opened as a draft is used on after the move, and its parent now reads as
    // the Sent Items folder.
    const ULONG tags[] = {PR_MESSAGE_FLAGS, PR_PARENT_ENTRYID, PR_SUBJECT, PR_BODY};
    ULONG count = 0;
    MapiPropValue* read = nullptr;
    // The message has no body, so the call answers with a warning and not a failure, and it still
    // gives four values in the order asked for. The missing one has PR_BODY's identifier with the
    // error type, 0x1000000A, so a caller has to look at a tag before it uses the value.
    EXPECT_EQ(message->GetProps(tags, 4, MAPI_UNICODE, &count, &read), MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(read[0].ul, static_cast<ULONG>(0x20 | MSGFLAG_READ));  // sent: no longer unsent
    EXPECT_EQ(read[1].bytes, StoreFolder(PR_IPM_SENTMAIL_ENTRYID));
    EXPECT_EQ(read[2].text, u"hi");
    EXPECT_EQ(read[3].tag, 0x1000000Au);
    MAPIFreeBuffer(read);
    message->Release();
    drafts->Release();
}

TEST_F(MessageStoreTest, DeletingFromTheWrongFolderIsPartialAndStoresGoWithTheirMessages) {
    IncomingMessage incoming;
    // Delivered straight to Sent Items, so the Inbox below is handed an identifier that is valid
    // but not its own.
    const std::string id = platform::mapi::DeliverMessage(u"Work", incoming, FolderKind::SentItems);
    ASSERT_FALSE(id.empty());
    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox());
    IMAPIFolder* sent = Open<IMAPIFolder>(StoreFolder(PR_IPM_SENTMAIL_ENTRYID), MAPI_MODIFY);
    MapiEntryList list{{id}};
    // A folder deletes its own messages alone. An identifier from another folder is answered with
    // a warning and the message stays, as the next call can still delete it. One already deleted
    // gets the same warning.
    EXPECT_EQ(inbox->DeleteMessages(&list, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_EQ(sent->DeleteMessages(&list, 0, nullptr, 0), S_OK);
    EXPECT_EQ(sent->DeleteMessages(&list, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
    inbox->Release();
    sent->Release();

    // Identifiers are compared by the session; a deleted store is gone.
    const auto stores = platform::mapi::MessageStores();
    // Starts as 2, which is neither TRUE nor FALSE, so the first comparison must have written its
    // answer; the second must then turn TRUE into FALSE.
    ULONG same = 2;
    const std::string& sms = stores[0].entryId;
    const std::string& work = stores[1].entryId;
    ASSERT_EQ(session->CompareEntryIDs(12, Bytes(work), 12, Bytes(work), 0, &same), S_OK);
    EXPECT_EQ(same, static_cast<ULONG>(TRUE));
    ASSERT_EQ(session->CompareEntryIDs(12, Bytes(work), 12, Bytes(sms), 0, &same), S_OK);
    EXPECT_EQ(same, static_cast<ULONG>(FALSE));
    // A message goes into the SMS store first, so that deleting the store has something to take
    // along. Afterwards the folder reads as empty, and both opening and deleting by the old
    // identifier find nothing.
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"SMS", incoming).empty());
    ASSERT_EQ(session->DeleteMsgStore(12, Bytes(sms)), S_OK);
    EXPECT_EQ(platform::mapi::MessageStores().size(), 1u);
    EXPECT_TRUE(platform::mapi::FolderMessages(u"SMS", FolderKind::Inbox).empty());
    IMsgStore* gone = nullptr;
    EXPECT_EQ(session->OpenMsgStore(0, 12, Bytes(sms), nullptr, 0, &gone), MAPI_E_NOT_FOUND);
    EXPECT_EQ(session->DeleteMsgStore(12, Bytes(sms)), MAPI_E_NOT_FOUND);
}

// A list of entries goes in one write, reported in one batch in the list's
// order, with the messages' recipients; an entry that is no message of the
// folder is passed over. When the store fails on one of them, the whole
// list stays and nothing is reported.
TEST_F(MessageStoreTest, DeletingAListIsOneWriteThatKeepsEveryMessageWhenOneFails) {
    IncomingMessage to;
    to.recipients = {{MAPI_TO, u"ann@x", u"Ann"}};
    // The subject marks the one message that the trigger further down refuses to delete.
    IncomingMessage kept = to;
    kept.subject = u"kept";
    // Six recipients are stored, five for the Inbox and one for Sent Items. Deleting two messages
    // leaves 4, the refused write leaves 4 as well, and deleting the other three leaves the 1 of
    // the sent message.
    const std::vector<std::string> inbox = platform::mapi::DeliverMessages(u"Work", {to, to, to, to, kept});
    const std::string sent = platform::mapi::DeliverMessage(u"Work", to, FolderKind::SentItems);
    ASSERT_FALSE(inbox.front().empty());
    ASSERT_FALSE(sent.empty());
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(store->Advise(0, nullptr, fnevObjectDeleted, &sink, &connection), S_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(platform::DeviceSystemPath("message_stores.db").c_str(), &db), SQLITE_OK);
    // Counted over a separate connection straight from the table, because recipients left behind
    // by a deleted message would not show in the folder's list. A query that fails gives -1, which
    // none of the expected counts matches.
    const auto recipients = [db] {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM recipients", -1, &count, nullptr);
        const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
        sqlite3_finalize(count);
        return rows;
    };
    IMAPIFolder* folder = Open<IMAPIFolder>(Inbox());
    ASSERT_NE(folder, nullptr);

    // Of the five entries one belongs to another folder, one is not an identifier of a message and
    // one is a repeat. inbox[2] and inbox[0] go, each reported once and in this order, and the
    // rest brings the warning.
    MapiEntryList list{{inbox[2], sent, inbox[0], "MMSG", inbox[2]}};
    EXPECT_EQ(folder->DeleteMessages(&list, 0, nullptr, 0), MAPI_W_PARTIAL_COMPLETION);
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox),
              (std::vector<std::string>{inbox[1], inbox[3], inbox[4]}));
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems), std::vector<std::string>{sent});
    EXPECT_EQ(recipients(), 4);

    // The store refuses the last of the list.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE DELETE ON messages WHEN EXISTS (SELECT 1 FROM "
                           "message_props WHERE message = OLD.id AND value = 'kept') "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    MapiEntryList rest{{inbox[1], inbox[3], inbox[4]}};
    EXPECT_EQ(folder->DeleteMessages(&rest, 0, nullptr, 0), MAPI_E_CALL_FAILED);
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox), rest.entryIds);
    EXPECT_EQ(recipients(), 4);
    ASSERT_EQ(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(folder->DeleteMessages(&rest, 0, nullptr, 0), S_OK);
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox).empty());
    EXPECT_EQ(recipients(), 1);

    // Three calls followed the Advise, but the refused one must not report, so two batches are
    // expected: the first partial deletion and the last full one.
    const auto batches = sink.WaitFor(2);
    ASSERT_EQ(batches.size(), 2u);
    const std::vector<std::string> reported[] = {{inbox[2], inbox[0]}, rest.entryIds};
    for (size_t i = 0; i < 2; ++i) {
        std::vector<std::string> ids;
        for (const NOTIFICATION& n : batches[i]) {
            EXPECT_EQ(n.ulEventType, fnevObjectDeleted);
            EXPECT_EQ(n.obj.parentId, Inbox());
            ids.push_back(n.obj.entryId);
        }
        EXPECT_EQ(ids, reported[i]) << i;
    }
    ASSERT_EQ(store->Unadvise(connection), S_OK);
    folder->Release();
    sqlite3_close(db);
}

// Every row of every table of the store file, as plain SQLite reads it.
std::string StoreContents() {
    // Opened without the flag that creates a file, so looking at a store does not make one.
    // "unread" remains the answer when opening fails, which keeps that apart from a file without
    // tables, whose contents are empty.
    sqlite3* db = nullptr;
    std::string contents = "unread";
    if (sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK) {
        contents.clear();
        // The names are collected and the statement finalized before any rows are read, because
        // the same `select` then serves for each table. Sorting by name gives the tables a fixed
        // order, so two readings of an unchanged store can be compared as text.
        std::vector<std::string> tables;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                           &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        sqlite3_finalize(select);
        for (const std::string& table : tables) {
            contents += table + ":";
            const std::string rows = "SELECT * FROM \"" + table + "\"";
            sqlite3_prepare_v2(db, rows.c_str(), -1, &select, nullptr);
            while (sqlite3_step(select) == SQLITE_ROW) {
                for (int i = 0; i < sqlite3_column_count(select); ++i) {
                    // SQLite gives a null pointer for NULL and for an empty value, and a
                    // std::string must not be made from null, hence the "" further down. The byte
                    // count is passed along, so zero bytes inside a value are kept.
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, i));
                    contents += std::to_string(sqlite3_column_type(select, i)) + "[" +
                                std::string(bytes ? bytes : "",
                                            static_cast<size_t>(sqlite3_column_bytes(select, i))) +
                                "]";
                }
                contents += ";";
            }
            sqlite3_finalize(select);
        }
    }
    // Also reached after a failed open, since SQLite normally hands out a handle even then;
    // closing a null one does nothing.
    sqlite3_close(db);
    return contents;
}

// A write that cannot begin because another process holds the store's write
// lock past the busy wait is a store that cannot be written: every call that
// writes answers MAPI_E_CALL_FAILED and leaves the store as it was, never
// MAPI_E_NOT_FOUND for a message that is there. Once the lock is let go the
// same call writes; only a message that is gone is not found.
TEST_F(MessageStoreTest, AWriteThatCannotBeginWhileAnotherProcessWritesFailsAndFindsItsMessageAfter) {
    IncomingMessage to;
    to.recipients = {{MAPI_TO, u"ann@x", u"Ann"}};
    // The messages are shared out so that the cases do not get in each other's way: inbox[0] is
    // changed, inbox[1] and inbox[3] are deleted, inbox[2] is moved and the draft is submitted.
    // When the cases later run one after another, each still finds its message.
    const std::vector<std::string> inbox = platform::mapi::DeliverMessages(u"Work", {to, to, to, to});
    const std::string draft = platform::mapi::DeliverMessage(u"Work", to, FolderKind::Drafts);
    ASSERT_FALSE(inbox.front().empty());
    ASSERT_FALSE(draft.empty());
    IMessage* message = Open<IMessage>(inbox[0], MAPI_MODIFY);
    IMessage* drafted = Open<IMessage>(draft, MAPI_MODIFY);
    IMAPIFolder* drafts = Open<IMAPIFolder>(StoreFolder(PR_CE_IPM_DRAFTS_ENTRYID), MAPI_MODIFY);
    IMAPIFolder* received = Open<IMAPIFolder>(Inbox(), MAPI_MODIFY);
    ASSERT_TRUE(message && drafted && drafts && received);
    // The SMS store is the one to be deleted, so "Work" stays there for the cases that follow.
    const std::string sms = platform::mapi::MessageStores()[0].entryId;

    const MapiPropValue subject = platform::mapi::TextProp(PR_SUBJECT, u"changed");
    MapiAddressList recipients;
    recipients.entries.push_back({{platform::mapi::LongProp(PR_RECIPIENT_TYPE, MAPI_CC),
                                   platform::mapi::TextProp(PR_EMAIL_ADDRESS, u"bea@x")}});
    const MapiEntryList deleted{{inbox[1]}};
    // The hooks of the device's other programs answer no code: false (or no
    // identifier) is their failure.
    const auto answer = [](bool done) { return done ? S_OK : MAPI_E_CALL_FAILED; };
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"IMessage::SetProps", [&] { return message->SetProps(1, &subject, nullptr); }},
        {"IMessage::ModifyRecipients", [&] { return message->ModifyRecipients(MODRECIP_ADD, &recipients); }},
        {"IMessage::SubmitMessage", [&] { return drafted->SubmitMessage(0); }},
        {"IMAPIFolder::CreateMessage",
         [&] {
             // The new message itself is of no use here. It is released at once, and the null
             // check covers the run in which creating fails.
             IMessage* made = nullptr;
             const HRESULT created = drafts->CreateMessage(nullptr, 0, &made);
             if (made) made->Release();
             return created;
         }},
        {"IMAPIFolder::DeleteMessages", [&] { return received->DeleteMessages(&deleted, 0, nullptr, 0); }},
        {"IMsgStore::SetProps", [&] { return store->SetProps(1, &subject, nullptr); }},
        {"IMapiSession::DeleteMsgStore",
         [&] { return session->DeleteMsgStore(static_cast<ULONG>(sms.size()), Bytes(sms)); }},
        {"DeliverMessage", [&] { return answer(!platform::mapi::DeliverMessage(u"Work", to).empty()); }},
        {"ChangeMessage", [&] { return answer(platform::mapi::ChangeMessage(inbox[0], {subject})); }},
        {"MoveMessage", [&] { return answer(platform::mapi::MoveMessage(inbox[2], FolderKind::SentItems)); }},
        {"DeleteMessage", [&] { return answer(platform::mapi::DeleteMessage(inbox[3])); }},
    };
    // Taken before the other process holds the lock; the same reading has to come out while the
    // lock is held and after all the calls have failed.
    const std::string before = StoreContents();
    {
        // BEGIN IMMEDIATE takes the write lock at once, though nothing is written, and does not
        // keep readers out, so the store can still be read meanwhile. The child reports once it
        // has the lock, so the calls cannot start too early. If it cannot get that far it returns
        // without a report. Otherwise it sleeps until it is killed.
        platform::testing::ChildProcess writer([](const platform::testing::ChildProcess::Report& report) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db,
                                SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
                return;
            report(1);
            for (;;) pause();
        });
        ASSERT_TRUE(writer.WaitForReport());
        // Each call waits out the store's busy time for the lock: they wait
        // together, each on a thread of its own, so the test waits it once.
        std::vector<HRESULT> answers(std::size(cases), S_OK);
        // Each thread writes its own element of `answers`, so no lock is needed, and joining comes
        // before reading. The elements start as S_OK, so a call that left no answer would fail the
        // check. `i` is captured by value because the loop moves on while the threads run.
        std::vector<std::thread> calls;
        for (size_t i = 0; i < std::size(cases); ++i)
            calls.emplace_back([&, i] { answers[i] = cases[i].call(); });
        for (std::thread& call : calls) call.join();
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(answers[i], MAPI_E_CALL_FAILED) << cases[i].name;
        EXPECT_EQ(StoreContents(), before);
        // The system drops a process's file locks when it ends, and this transaction had written
        // nothing that would need undoing.
        writer.Kill();
    }
    // The same closures run again on the same objects, now one by one. A failed write must
    // therefore leave a message, folder or store object fit for use.
    for (const auto& c : cases) EXPECT_EQ(c.call(), S_OK) << c.name;
    EXPECT_NE(StoreContents(), before);
    // A message that is gone is not found.
    ASSERT_TRUE(platform::mapi::DeleteMessage(inbox[0]));
    // The object is still open although its message is gone, so each call gets as far as looking
    // for the message. The two codes let a caller tell a store that was busy, where trying again
    // can help, from a message that no longer exists.
    EXPECT_EQ(message->SetProps(1, &subject, nullptr), MAPI_E_NOT_FOUND);
    EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, &recipients), MAPI_E_NOT_FOUND);
    EXPECT_EQ(message->SubmitMessage(0), MAPI_E_NOT_FOUND);
    message->Release();
    drafted->Release();
    drafts->Release();
    received->Release();
}

TEST_F(MessageStoreTest, BodyStreamsGiveTheStoredBytesAndTheirSize) {
    IncomingMessage incoming;
    incoming.plainBody = "plain \xc3\xa4";
    // The length is given because there is a zero byte inside: 8 bytes of markup, the zero and 4
    // bytes of tail make 13. Without it the string would stop at the zero, and the test would not
    // show that bodies go by length.
    incoming.htmlBody = std::string("<p>x</p>\0tail", 13);
    incoming.mimeSource = "To: a@b\r\n\r\nbody";
    const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
    IMessage* message = Open<IMessage>(id, 0, MAPI_MESSAGE);
    ASSERT_NE(message, nullptr);
    const struct {
        ULONG tag;
        std::string bytes;
    } bodies[] = {{PR_BODY, incoming.plainBody},
                  {PR_BODY_HTML, incoming.htmlBody},
                  {PR_CE_MIME_TEXT, incoming.mimeSource}};
    for (const auto& body : bodies) {
        IStream* stream = nullptr;
        ASSERT_EQ(message->OpenProperty(body.tag, nullptr, 0, 0, &stream), S_OK);
        // A reader sizes its buffer by this number, so it has to be the count of stored bytes.
        // Reading exactly that many gives S_OK.
        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.cbSize.QuadPart, body.bytes.size());
        std::string read(body.bytes.size(), '\0');
        ULONG done = 0;
        EXPECT_EQ(stream->Read(read.data(), static_cast<ULONG>(read.size()), &done), S_OK);
        EXPECT_EQ(read, body.bytes);
        stream->Release();
    }
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    const ULONG tags[] = {PR_MSG_STATUS, PR_CONTENT_LENGTH};
    ASSERT_EQ(message->GetProps(tags, 2, MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(values[0].ul,
              MSGSTATUS_HAS_PR_BODY | MSGSTATUS_HAS_PR_BODY_HTML | MSGSTATUS_HAS_PR_CE_MIME_TEXT);
    // Bytes are counted and not characters: the plain body is 7 characters long, but the last one
    // takes two bytes in UTF-8, which makes 8. The total is 36.
    EXPECT_EQ(values[1].ul, 8u + 13u + 15u);  // the bodies' bytes
    MAPIFreeBuffer(values);
    // Starts non-null to show that the failing call clears the pointer.
    IStream* stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(message->OpenProperty(0x10130102u, nullptr, 0, 0, &stream), MAPI_E_NOT_FOUND);
    EXPECT_EQ(stream, nullptr);
    message->Release();

    // A message of another store is not this store's entry.
    const std::string sms = platform::mapi::DeliverMessage(u"SMS", incoming);
    ULONG type = 0;
    IMAPIProp* object = nullptr;
    EXPECT_EQ(store->OpenEntry(12, Bytes(sms), nullptr, 0, &type, &object), MAPI_E_NOT_FOUND);
}

// A source of megabytes: a stream over it reads the store only as far as it is
// read, and the whole value as it stood when the stream was opened, also
// once another writer has replaced it and deleted the message.
TEST_F(MessageStoreTest, ABodyStreamReadsOnlyWhatIsAskedAndTheValueAsItWasOpened) {
    constexpr size_t kPage = 4096;
    IncomingMessage incoming;
    incoming.mimeSource.resize(10 << 20);
    // Each page starts 21 letters on from the one before: page 0 with 'a', page 1 with 'v', page 2
    // with 'q'. A page taken twice or swapped with its neighbour therefore shows in the
    // comparison.
    for (size_t i = 0; i < incoming.mimeSource.size(); ++i)
        incoming.mimeSource[i] = static_cast<char>('a' + (i * 7 + i / kPage) % 26);
    const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
    IMessage* message = Open<IMessage>(id, MAPI_MODIFY, MAPI_MESSAGE);
    ASSERT_NE(message, nullptr);
    // Counted from after the message is open, so the bound below is about opening the stream,
    // asking its size and reading four pages, or 16,384 bytes.
    const uint64_t before = platform::testing::ReadCalls();
    IStream* stream = nullptr;
    ASSERT_EQ(message->OpenProperty(PR_CE_MIME_TEXT, nullptr, 0, 0, &stream), S_OK);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, incoming.mimeSource.size());
    std::string head(4 * kPage, '\0');
    ULONG read = 0;
    ASSERT_EQ(stream->Read(head.data(), static_cast<ULONG>(head.size()), &read), S_OK);
    EXPECT_EQ(read, head.size());
    // Compared with == inside EXPECT_TRUE, so a failure does not print the two long strings.
    EXPECT_TRUE(head == incoming.mimeSource.substr(0, head.size()));
    // The whole value takes some 45 reads of the file.
    EXPECT_LT(platform::testing::ReadCalls() - before, 16u);

    // The stream stands part way through the value while it is first replaced and then deleted
    // with its message. What is read afterwards must still be the old bytes, so the two lengths
    // and contents could not be mixed up unnoticed.
    const MapiPropValue replaced = platform::mapi::BinaryProp(PR_CE_MIME_TEXT, "To: someone else\r\n\r\n");
    ASSERT_EQ(message->SetProps(1, &replaced, nullptr), S_OK);
    ASSERT_TRUE(platform::mapi::DeleteMessage(id));
    // The buffer has room for all 10,485,760 bytes, but 16,384 were read before. Read fills the
    // remaining 10,469,376, answers S_FALSE because that is fewer than asked for, and gives the
    // number to which `rest` is then cut.
    std::string rest(incoming.mimeSource.size(), '\0');
    EXPECT_EQ(stream->Read(rest.data(), static_cast<ULONG>(rest.size()), &read), S_FALSE);
    rest.resize(read);
    EXPECT_TRUE(rest == incoming.mimeSource.substr(head.size()));
    // At the end a read is still no failure: it answers S_FALSE with a count of 0. A reading loop
    // has to stop on the count, as StreamedBody does.
    EXPECT_EQ(stream->Read(rest.data(), 1, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    // It is read only.
    EXPECT_EQ(stream->Write("x", 1, &read), STG_E_ACCESSDENIED);
    stream->Release();
    IStream* gone = nullptr;
    // The message object remains, but a new stream cannot be opened from it once the message is
    // deleted. The test asks for no particular code, just for one that is not S_OK and for a null
    // pointer.
    EXPECT_NE(message->OpenProperty(PR_CE_MIME_TEXT, nullptr, 0, 0, &gone), S_OK);
    EXPECT_EQ(gone, nullptr);
    message->Release();
}

// A body's bytes as OpenProperty's stream gives them; Stat's size first.
std::string StreamedBody(IMessage* message, ULONG tag, uint64_t* statSize = nullptr) {
    // A body that cannot be opened comes back as the text "not found", which differs from the
    // bodies it is compared with. statSize is written when Stat succeeds and is otherwise left
    // alone, so the caller should start it at a value it does not expect.
    IStream* stream = nullptr;
    if (message->OpenProperty(tag, nullptr, 0, 0, &stream) != S_OK) return "not found";
    STATSTG stat{};
    if (statSize && stream->Stat(&stat, STATFLAG_NONAME) == S_OK) *statSize = stat.cbSize.QuadPart;
    std::string bytes;
    // The body is collected in pieces of up to 64 KiB until a read gives no bytes. SUCCEEDED
    // accepts S_FALSE, so a short last piece is still appended.
    char piece[65536];
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(piece, sizeof piece, &read)) && read > 0) bytes.append(piece, read);
    stream->Release();
    return bytes;
}

TEST_F(MessageStoreTest, ABodyOfMegabytesIsStreamedWholeFromAFewReadsOfTheStore) {
    constexpr size_t kPage = 4096;
    // Within the row's page, just past it, past the first read of a run of
    // pages, and megabytes past what SQLite caches.
    for (const size_t size : {size_t{1}, kPage - 100, kPage + 1, size_t{64 * 1024 + 1}, size_t{10 << 20}}) {
        // The sizes are 1, 3,996, 4,097, 65,537 and 10,485,760 bytes. Each is delivered as a
        // message of its own, and the trace names the size at which a check failed.
        SCOPED_TRACE(size);
        IncomingMessage incoming;
        incoming.mimeSource.resize(size);
        for (size_t i = 0; i < size; ++i)
            incoming.mimeSource[i] = static_cast<char>('a' + (i * 7 + i / kPage) % 26);
        const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
        IMessage* message = Open<IMessage>(id, 0, MAPI_MESSAGE);
        ASSERT_NE(message, nullptr);
        // Taken after the message is open, so the difference covers the stream alone: opening it,
        // asking its size and reading it to the end.
        const uint64_t before = platform::testing::ReadCalls();
        uint64_t statSize = 0;
        EXPECT_TRUE(StreamedBody(message, PR_CE_MIME_TEXT, &statSize) == incoming.mimeSource);
        const uint64_t reads = platform::testing::ReadCalls() - before;
        EXPECT_EQ(statSize, size);
        // Not one read for each page of the store.
        if (size > (1 << 20)) {
            // For 10 MiB the bound is 10,485,760 / 131,072 = 80, while the value fills 2,560
            // pages, so a read has to bring in more than 32 pages on average. The smaller sizes
            // are left out because the division gives 0 for them.
            EXPECT_LT(reads, size / (32 * kPage));
        }
        message->Release();
    }
}

// Six changes to one message give six batches: delivery, property change, two moves, submission
// and deletion. The delivery to the other store and the added recipient give none. An extra or
// missing batch would shift the numbers that the table of expectations goes by.
TEST_F(MessageStoreTest, NotificationsComeOnTheDeliveryThreadOneBatchPerChange) {
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(store->Advise(0, nullptr,
                            fnevObjectCreated | fnevObjectDeleted | fnevObjectModified | fnevObjectMoved |
                                fnevObjectCopied,
                            &sink, &connection),
              S_OK);
    EXPECT_EQ(sink.References(), 1u);
    // Changes of another store are not reported.
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"SMS", IncomingMessage{}).empty());
    const std::string id = platform::mapi::DeliverMessage(u"Work", IncomingMessage{});
    ASSERT_TRUE(platform::mapi::ChangeMessage(
        id, {platform::mapi::LongProp(PR_MESSAGE_FLAGS, 1), platform::mapi::TextProp(PR_SUBJECT, u"x")}));
    ASSERT_TRUE(platform::mapi::MoveMessage(id, FolderKind::SentItems));
    IMessage* message = Open<IMessage>(id);
    // The message needs a recipient because SubmitMessage refuses one without.
    MapiAddressList to;
    to.entries.push_back({{platform::mapi::LongProp(PR_RECIPIENT_TYPE, MAPI_TO),
                           platform::mapi::TextProp(PR_EMAIL_ADDRESS, u"a@b")}});
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &to), S_OK);
    // Back from Sent Items to Drafts, so that submitting has a move to make and to report.
    ASSERT_TRUE(platform::mapi::MoveMessage(id, FolderKind::Drafts));
    ASSERT_EQ(message->SubmitMessage(0), S_OK);  // changed and moved together
    message->Release();
    ASSERT_TRUE(platform::mapi::DeleteMessage(id));

    const auto batches = sink.WaitFor(6);
    ASSERT_EQ(batches.size(), 6u);
    const std::string inbox = Inbox();
    const std::string sent = StoreFolder(PR_IPM_SENTMAIL_ENTRYID);
    const std::string drafts = StoreFolder(PR_CE_IPM_DRAFTS_ENTRYID);
    // `batch` counts the calls to OnNotify and `index` the entries within one call. Submitting
    // fills batch 4 with two entries: first the changed flags, still with Drafts as the parent,
    // then the move from Drafts to Sent Items.
    const struct {
        size_t batch, index;
        ULONG event;
        std::string parent, oldParent;
        std::vector<ULONG> tags;
    } expected[] = {
        {0, 0, fnevObjectCreated, inbox, "", {}},
        {1, 0, fnevObjectModified, inbox, "", {PR_MESSAGE_FLAGS, PR_SUBJECT}},
        {2, 0, fnevObjectMoved, sent, inbox, {}},
        {3, 0, fnevObjectMoved, drafts, sent, {}},
        {4, 0, fnevObjectModified, drafts, "", {PR_MESSAGE_FLAGS}},  // it has its delivery time
        {4, 1, fnevObjectMoved, sent, drafts, {}},
        {5, 0, fnevObjectDeleted, sent, "", {}},
    };
    for (const auto& e : expected) {
        ASSERT_LT(e.index, batches[e.batch].size()) << e.batch;
        const NOTIFICATION& n = batches[e.batch][e.index];
        EXPECT_EQ(n.ulEventType, e.event) << e.batch;
        EXPECT_EQ(n.obj.entryId, id);
        EXPECT_EQ(n.obj.objectType, MAPI_MESSAGE);
        EXPECT_EQ(n.obj.parentId, e.parent) << e.batch;
        EXPECT_EQ(n.obj.oldParentId, e.oldParent) << e.batch;
        if (e.event == fnevObjectModified) EXPECT_EQ(n.obj.changedTags, e.tags) << e.batch;
    }
    EXPECT_EQ(batches[4].size(), 2u);
    // The callbacks come on a thread other than the one that made the changes, which is why the
    // sink guards its lists with a lock.
    for (std::thread::id thread : sink.Threads()) EXPECT_NE(thread, std::this_thread::get_id());

    // After Unadvise the sink hears nothing more and is released.
    ASSERT_EQ(store->Unadvise(connection), S_OK);
    // The reference taken by Advise has been given back, and the connection number is used up, so
    // a second Unadvise finds nothing.
    EXPECT_EQ(sink.References(), 0u);
    EXPECT_EQ(store->Unadvise(connection), MAPI_E_NOT_FOUND);
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", IncomingMessage{}).empty());
    // There is no event to wait for when nothing should come, so an unwanted batch is given a
    // tenth of a second to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.Batches(), 6u);
}

TEST_F(MessageStoreTest, ASinkOnlyHearsTheEventsItAskedForAndChangesSinceItAsked) {
    // This message is older than the sink and must not be reported. The next one is created while
    // the sink listens, but for deletions alone, so its deletion is the one notification expected.
    ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", IncomingMessage{}).empty());
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(store->Advise(0, nullptr, fnevObjectDeleted, &sink, &connection), S_OK);
    const std::string id = platform::mapi::DeliverMessage(u"Work", IncomingMessage{});
    ASSERT_TRUE(platform::mapi::DeleteMessage(id));
    const auto batches = sink.WaitFor(1);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0].ulEventType, fnevObjectDeleted);
    // A released store gives up its sinks.
    store->Release();
    store = nullptr;
    EXPECT_EQ(sink.References(), 0u);
}

TEST_F(MessageStoreTest, FolderCountsAndTheMessagingProgramsRecords) {
    // Unread are the messages whose flags lack MSGFLAG_READ: with flags of 0, MSGFLAG_READ and 0
    // that makes 2, out of a total of 3.
    for (ULONG flags : {0u, MSGFLAG_READ, 0u}) {
        IncomingMessage incoming;
        incoming.flags = flags;
        ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", incoming).empty());
    }
    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox());
    const ULONG tags[] = {PR_CONTENT_UNREAD, PR_CONTENT_COUNT};
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    ASSERT_EQ(inbox->GetProps(tags, 2, MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(values[0].ul, 2u);
    EXPECT_EQ(values[1].ul, 3u);
    MAPIFreeBuffer(values);
    inbox->Release();

    MapiPropValue setting;
    // The type half of the tag, 000B, is a boolean, so the value travels in `b`. The neighbouring
    // tag 0x811B000B was not set and comes back as 0x811B000A, together with a warning for the
    // whole call.
    setting.tag = 0x811A000Bu;
    setting.b = TRUE;
    ASSERT_TRUE(platform::mapi::SetStoreProperty(u"Work", setting));
    const ULONG storeTags[] = {0x811A000Bu, 0x811B000Bu};
    ASSERT_EQ(store->GetProps(storeTags, 2, MAPI_UNICODE, &count, &values), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(values[0].b, TRUE);
    EXPECT_EQ(values[1].tag, 0x811B000Au);
    MAPIFreeBuffer(values);

    const std::string id = platform::mapi::FolderMessages(u"Work", FolderKind::Inbox)[0];
    // The call without an identifier is refused and must leave no trace: the list of displayed
    // messages holds the one valid request.
    EXPECT_EQ(MailDisplayMessage(Bytes(id), static_cast<ULONG>(id.size())), S_OK);
    EXPECT_EQ(MailDisplayMessage(nullptr, 0), E_INVALIDARG);
    EXPECT_EQ(MailSyncMessages(u"Work", 9), S_OK);
    EXPECT_EQ(platform::mapi::DisplayedMessages(), std::vector<std::string>{id});
    const auto syncs = platform::mapi::SyncRequests();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].account, u"Work");
    EXPECT_EQ(syncs[0].flags, 9u);

    void* buffer = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &buffer), S_OK);
    // Index 15 is the last of the 16 bytes, so the check is that the buffer comes zeroed up to its
    // end.
    EXPECT_EQ(static_cast<unsigned char*>(buffer)[15], 0);
    MAPIFreeBuffer(buffer);
}

}  // namespace

namespace {

// MoveMessage keeps a message's identifier, while this move gives it a new one and the old one
// stops working. The sink is told both, the new one in entryId and the old one in oldId, so a
// listener can carry over what it stored under the old.
TEST_F(MessageStoreTest, AMoveUnderANewIdCarriesTheMessageAndReportsBothIds) {
    RecordingSink sink;
    ULONG connection = 0;
    ASSERT_EQ(store->Advise(0, nullptr, fnevObjectMoved, &sink, &connection), S_OK);
    IncomingMessage incoming;
    incoming.subject = u"kept";
    incoming.recipients = {{MAPI_TO, u"a@b", u"A"}};
    const std::string id = platform::mapi::DeliverMessage(u"Work", incoming);
    const std::string moved = platform::mapi::MoveMessageAsNew(id, FolderKind::SentItems);
    ASSERT_FALSE(moved.empty());
    EXPECT_NE(moved, id);
    EXPECT_EQ(platform::mapi::FolderMessages(u"Work", FolderKind::SentItems),
              std::vector<std::string>{moved});
    EXPECT_TRUE(platform::mapi::FolderMessages(u"Work", FolderKind::Inbox).empty());
    // Nothing is found under the old identifier any more, so a second move by it gives an empty
    // string.
    EXPECT_EQ(platform::mapi::MoveMessageAsNew(id, FolderKind::Inbox), "");

    const auto batches = sink.WaitFor(1);
    ASSERT_EQ(batches.size(), 1u);
    const NOTIFICATION& n = batches[0][0];
    EXPECT_EQ(n.obj.entryId, moved);
    EXPECT_EQ(n.obj.oldId, id);
    EXPECT_EQ(n.obj.parentId, StoreFolder(PR_IPM_SENTMAIL_ENTRYID));
    EXPECT_EQ(n.obj.oldParentId, Inbox());

    IMessage* message = Open<IMessage>(moved);
    const ULONG tag = PR_SUBJECT;
    ULONG count = 0;
    MapiPropValue* values = nullptr;
    ASSERT_EQ(message->GetProps(&tag, 1, MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(values[0].text, u"kept");
    MAPIFreeBuffer(values);
    IMapiTable* recipients = nullptr;
    // A message without recipients would answer MAPI_E_NO_RECIPIENTS, so S_OK here shows that the
    // recipient came along with the subject.
    EXPECT_EQ(message->GetRecipientTable(0, &recipients), S_OK);
    if (recipients) recipients->Release();
    message->Release();
    ASSERT_EQ(store->Unadvise(connection), S_OK);
}

}  // namespace

namespace {

// A contents table counted, or read in part, and then held while another
// program delivers: the table holds no snapshot back, so the write-ahead
// file is emptied as usual and stays near its bound, far below what the
// deliveries wrote. A message deleted since the listing shows its
// identifiers alone; the others read as they are.
TEST_F(MessageStoreTest, AHeldContentsTableDoesNotKeepTheWriteAheadFileGrowing) {
    // 320 deliveries of 65,536 bytes write 20,971,520 bytes of bodies, against a bound of
    // 8,388,608. A read transaction left open would keep SQLite from starting the write-ahead file
    // over, and the file would grow by all that is written.
    constexpr size_t kBody = 64 << 10;
    constexpr int kDeliveries = 320;  // about 20 MB of bodies
    constexpr uintmax_t kBound = 8 << 20;
    IncomingMessage first;
    first.subject = u"first";
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", {first, first, first}).front().empty());
    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox());
    const std::string wal = platform::DeviceSystemPath("message_stores.db") + "-wal";
    // Both passes start with three messages in the Inbox, since each one deletes a message and
    // delivers another at its end.
    for (const bool readInPart : {false, true}) {
        SCOPED_TRACE(readInPart ? "read in part" : "counted");
        const std::vector<std::string> ids = platform::mapi::FolderMessages(u"Work", FolderKind::Inbox);
        ASSERT_EQ(ids.size(), 3u);
        IMapiTable* table = nullptr;
        ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        const ULONG columns[] = {PR_ENTRYID, PR_SUBJECT};
        ASSERT_EQ(table->SetColumns(columns, 2, 0), S_OK);
        ULONG count = 0;
        // From this count on the table keeps to its list of rows: a message deleted later still
        // has its place in it.
        ASSERT_EQ(table->GetRowCount(0, &count), S_OK);
        ASSERT_EQ(count, 3u);
        if (readInPart) {
            MapiRowSet* rows = nullptr;
            ASSERT_EQ(table->QueryRows(1, 0, &rows), S_OK);
            FreeProws(rows);
        }
        uintmax_t largest = 0;
        IncomingMessage big;
        big.plainBody = std::string(kBody, 'b');
        for (int i = 0; i < kDeliveries; ++i) {
            // Delivered to Sent Items, so the Inbox that the table lists does not change while the
            // file grows.
            ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", big, FolderKind::SentItems).empty());
            std::error_code error;
            // The greatest size seen is kept, as the file may be started over between two looks.
            // With an error code, file_size does not throw: if it fails it gives the greatest
            // uintmax_t, which then breaks the bound below and does not pass unnoticed.
            largest = std::max(largest, std::filesystem::file_size(wal, error));
        }
        EXPECT_LT(largest, kBound);
        ASSERT_TRUE(platform::mapi::DeleteMessage(ids[2]));
        const std::vector<MapiRow> rows = mapi_test::AllRows(table);
        // The row taken by the partial read is not given again, which leaves two rows instead of
        // three. Either way the deleted message comes last, with its identifier but an error for
        // its subject, and the row before it is intact.
        ASSERT_EQ(rows.size(), readInPart ? 2u : 3u);
        const MapiRow& deleted = rows.back();
        EXPECT_EQ(deleted.props[0].bytes, ids[2]);
        EXPECT_EQ(deleted.props[1].tag, (PR_SUBJECT & 0xFFFF0000u) | PT_ERROR);
        EXPECT_EQ(rows[rows.size() - 2].props[1].text, u"first");
        table->Release();
        ASSERT_FALSE(platform::mapi::DeliverMessage(u"Work", first).empty());
    }
    inbox->Release();
}

// A table read through in small calls hands out each row as it is when its
// call reads it, though the rest of the table was read ahead: a value set or
// a message deleted after the first calls shows in the calls after.
TEST_F(MessageStoreTest, ATableReadThroughShowsWritesMadeBetweenItsCalls) {
    std::vector<IncomingMessage> incoming(6);
    for (size_t i = 0; i < incoming.size(); ++i) incoming[i].subject = std::u16string(1, u'a' + i);
    const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"Work", incoming);
    ASSERT_EQ(ids.size(), incoming.size());
    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox());
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    const ULONG columns[] = {PR_ENTRYID, PR_SUBJECT};
    ASSERT_EQ(table->SetColumns(columns, 2, 0), S_OK);
    std::vector<MapiRow> rows;
    // Appends the rows of one QueryRows call to `rows`. ASSERT can be used because the lambda
    // returns nothing, but a failure leaves the lambda and not the test, so the total is checked
    // again at the end.
    const auto read = [&](LONG count) {
        MapiRowSet* set = nullptr;
        ASSERT_EQ(table->QueryRows(count, 0, &set), S_OK);
        for (const MapiRow& row : set->rows) rows.push_back(row);
        FreeProws(set);
    };
    // Two calls of one row each take rows 0 and 1, so the table is already being read through when
    // the writes come. Rows 2 and 3, the changed and the deleted message, are both due in the next
    // call.
    read(1);
    read(1);
    IMessage* message = Open<IMessage>(ids[2], MAPI_MODIFY, MAPI_MESSAGE);
    ASSERT_NE(message, nullptr);
    const MapiPropValue subject = platform::mapi::TextProp(PR_SUBJECT, u"changed");
    ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
    message->Release();
    ASSERT_TRUE(platform::mapi::DeleteMessage(ids[3]));
    read(2);
    // Nothing written since the last call: the rest as the store has it.
    read(2);
    // A deleted message keeps its row, so all six positions still line up with `ids`.
    ASSERT_EQ(rows.size(), ids.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].props.size(), 2u);
        EXPECT_EQ(rows[i].props[0].bytes, ids[i]);
        if (i == 3) {
            EXPECT_EQ(rows[i].props[1].tag, (PR_SUBJECT & 0xFFFF0000u) | PT_ERROR);
        } else {
            EXPECT_EQ(rows[i].props[1].text, i == 2 ? u"changed" : incoming[i].subject);
        }
    }
    table->Release();
    inbox->Release();
}

// Rows read ahead for a table read through are the rows a read of them
// alone gives, for every kind of value: text, numbers, times, flags, cut
// bytes, the To names, a bare sender address, values not there, and a
// boolean stored under a tag no message has.
TEST_F(MessageStoreTest, ATableReadThroughGivesTheRowsAReadOfThemAloneGives) {
    // The index varies the values. The sources have 0, 200, 400 and 600 bytes, and message 4 sets
    // none. Plain bodies of 1, 201 and 401 bytes go to messages 0, 2 and 4. The numbers of To
    // recipients are 0, 1, 2, 0 and 1. Message 1 has no subject text and message 2 no sender
    // address.
    std::vector<IncomingMessage> incoming(5);
    for (size_t i = 0; i < incoming.size(); ++i) {
        IncomingMessage& message = incoming[i];
        message.subject = i == 1 ? u"" : u"subject \u00e9" + std::u16string(i * 40, u'x');
        message.senderAddress = i == 2 ? u"" : u"Name <who" + std::u16string(1, u'a' + i) + u"@example.com>";
        // Message 3 gets a time with the highest of its 64 bits set, a value that would turn
        // negative if it were taken as a signed number.
        message.deliveryTime = {static_cast<DWORD>(i * 7), i == 3 ? 0x80000000u : 3u};
        if (i != 4) message.mimeSource = std::string(i * 200, static_cast<char>('a' + i));
        if (i % 2 == 0) message.plainBody = std::string(i * 100 + 1, 'b');
        for (size_t r = 0; r < i % 3; ++r)
            message.recipients.push_back({MAPI_TO, u"to@example.com", u"To " + std::u16string(1, u'0' + r)});
        // 0xFFFFFFF0 is beyond the range of a signed 32-bit number, so it has to come back as the
        // same unsigned value, whichever way the row is read.
        if (i == 2) message.props = {platform::mapi::LongProp(PR_CONTENT_LENGTH, 0xFFFFFFF0u)};
    }
    ASSERT_EQ(platform::mapi::DeliverMessages(u"Work", incoming).size(), incoming.size());
    constexpr ULONG kNoSuchFlag = 0x7F01000Bu;
    const ULONG columns[] = {PR_ENTRYID,
                             PR_SUBJECT,
                             PR_PARENT_ENTRYID,
                             PR_DISPLAY_TO,
                             PR_MESSAGE_FLAGS,
                             PR_CE_MIME_TEXT,
                             PR_CE_SENDER_BARE_ADDRESS,
                             PR_BODY,
                             PR_SENDER_EMAIL_ADDRESS,
                             PR_CONTENT_LENGTH,
                             PR_MESSAGE_DELIVERY_TIME,
                             kNoSuchFlag};
    // Opens a new table for each way of reading and calls QueryRows with the counts in turn. {5}
    // takes the five rows in one call, {1, 1, 2, 1} takes the same five in four. EXPECT is used
    // because the lambda returns the rows.
    const auto read = [&](std::vector<LONG> counts) {
        std::vector<MapiRow> rows;
        IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox());
        IMapiTable* table = nullptr;
        EXPECT_EQ(inbox->GetContentsTable(0, &table), S_OK);
        EXPECT_EQ(table->SetColumns(columns, std::size(columns), 0), S_OK);
        for (const LONG count : counts) {
            MapiRowSet* set = nullptr;
            EXPECT_EQ(table->QueryRows(count, 0, &set), S_OK);
            for (const MapiRow& row : set->rows) rows.push_back(row);
            FreeProws(set);
        }
        table->Release();
        inbox->Release();
        return rows;
    };
    const std::vector<MapiRow> alone = read({5});
    const std::vector<MapiRow> through = read({1, 1, 2, 1});
    ASSERT_EQ(alone.size(), incoming.size());
    ASSERT_EQ(through.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) {
        ASSERT_EQ(through[i].props.size(), alone[i].props.size());
        for (size_t c = 0; c < alone[i].props.size(); ++c) {
            SCOPED_TRACE(testing::Message() << "row " << i << ", column " << c);
            const MapiPropValue& want = alone[i].props[c];
            const MapiPropValue& got = through[i].props[c];
            // The fields are compared whatever type the tag has, so a value left in a field that
            // does not belong to the type would show as a difference too.
            EXPECT_EQ(got.tag, want.tag);
            EXPECT_EQ(got.text, want.text);
            EXPECT_EQ(got.bytes, want.bytes);
            EXPECT_EQ(got.ul, want.ul);
            EXPECT_EQ(got.b, want.b);
            EXPECT_EQ(got.ft.dwLowDateTime, want.ft.dwLowDateTime);
            EXPECT_EQ(got.ft.dwHighDateTime, want.ft.dwHighDateTime);
        }
    }
    // The values are the messages' own, not merely alike.
    EXPECT_EQ(alone[2].props[9].ul, 0xFFFFFFF0u);
    // The indexes follow `columns`: 9 is the content length, 11 the flag that no message has and 5
    // the source. Message 3's source of 600 bytes is shown cut to 255.
    EXPECT_EQ(PROP_TYPE(alone[0].props[11].tag), static_cast<ULONG>(PT_ERROR));
    EXPECT_EQ(alone[3].props[5].bytes.size(), 255u);
}

// Each sort is stable over the ones before, however many: a table sorted
// 10,000 times, by a few keys in turn and either way, lists its rows as
// sorting them so many times in turn orders them.
TEST_F(MessageStoreTest, ATableSortedTenThousandTimesStillListsInItsOrder) {
    struct Row {
        std::u16string subject, sender;
        ULONG size;
    };
    // Values repeat in all three fields, so each key leaves ties, and the order within a tie
    // depends on the sorts that came before.
    const std::vector<Row> made = {{u"b", u"x", 2}, {u"a", u"y", 2}, {u"b", u"y", 1},
                                   {u"a", u"x", 1}, {u"b", u"x", 1}, {u"a", u"y", 3}};
    std::vector<IncomingMessage> messages;
    for (const Row& row : made) {
        IncomingMessage message;
        message.subject = row.subject;
        message.senderName = row.sender;
        message.props = {platform::mapi::LongProp(PR_CONTENT_LENGTH, row.size)};
        messages.push_back(message);
    }
    const std::vector<std::string> ids = platform::mapi::DeliverMessages(u"Work", messages);
    IMAPIFolder* inbox = Open<IMAPIFolder>(Inbox());
    IMapiTable* table = nullptr;
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    const ULONG tags[] = {PR_SUBJECT, PR_SENDER_NAME, PR_CONTENT_LENGTH, PR_SUBJECT, PR_SENDER_NAME};
    // Holds positions in `made`, sorted in step with the table, and is turned into identifiers at
    // the end.
    std::vector<size_t> expected{0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 10000; ++i) {
        // The key goes round in fives and the direction changes after each seven sorts, so the
        // pattern of key and direction repeats after 70 sorts. Sorts 0 to 6 are ascending, 7 to 13
        // descending.
        const ULONG tag = tags[i % 5];
        const bool descending = (i / 7) % 2 == 1;
        MapiSortOrderSet order{{{tag, descending ? TABLE_SORT_DESCEND : TABLE_SORT_ASCEND}}};
        ASSERT_EQ(table->SortTable(&order, 0), S_OK);
        // Turns whichever key is in use into a string, so one comparison serves for all three. A
        // size of 1 to 3 becomes a single character with that code, which keeps the order of the
        // numbers.
        const auto key = [&](size_t row) {
            const Row& r = made[row];
            return tag == PR_SUBJECT       ? r.subject
                   : tag == PR_SENDER_NAME ? r.sender
                                           : std::u16string(1, r.size);
        };
        // Descending swaps the operands and does not reverse the result, so equal rows keep their
        // order either way. The first sort, by subject, turns 0 1 2 3 4 5 into 1 3 5 0 2 4. The
        // second, by sender, makes that 3 0 4 1 5 2, with the subject order kept for each sender.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](size_t a, size_t b) { return descending ? key(b) < key(a) : key(a) < key(b); });
    }
    const ULONG column = PR_ENTRYID;
    // No row has been read until now, so what is listed is the outcome of all the sorts together.
    ASSERT_EQ(table->SetColumns(&column, 1, 0), S_OK);
    std::vector<std::string> listed, wanted;
    for (const MapiRow& row : mapi_test::AllRows(table)) listed.push_back(row.props[0].bytes);
    for (size_t row : expected) wanted.push_back(ids[row]);
    EXPECT_EQ(listed, wanted);
    table->Release();
    inbox->Release();
}

}  // namespace
