#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/ChildProcess.h"

namespace {

using platform::mapi::FolderKind;
using platform::mapi::IncomingMessage;
using platform::testing::ChildProcess;

const BYTE* Bytes(const std::string& id) {
    return reinterpret_cast<const BYTE*>(id.data());
}

// The row number an entry id of the stand-in names: four letters of its kind,
// then the number's bytes from the lowest.
int64_t RowOf(const std::string& entryId) {
    uint64_t row = 0;
    for (size_t i = entryId.size(); i > 4; --i) row = (row << 8) | static_cast<unsigned char>(entryId[i - 1]);
    return static_cast<int64_t>(row);
}

IncomingMessage Mail(ULONG flags, int recipients = 3) {
    IncomingMessage mail;
    mail.senderName = u"Ann";
    mail.subject = u"Hello";
    mail.flags = flags;
    mail.plainBody = "text";
    for (int i = 0; i < recipients; ++i) {
        const std::u16string name = u"Person " + std::u16string(1, static_cast<char16_t>(u'A' + i));
        mail.recipients.push_back({MAPI_TO, name + u"@example.com", name});
    }
    return mail;
}

// The store file as another program reads and writes it.
class StoreFile {
public:
    StoreFile() {
        sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &m_db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~StoreFile() { sqlite3_close(m_db); }
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    bool Execute(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    // The first column of each row, as text.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {"error"};
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            values.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        sqlite3_finalize(statement);
        return values;
    }
    std::string Value(const std::string& sql) {
        const std::vector<std::string> values = Column(sql);
        return values.empty() ? "none" : values[0];
    }

    // How SQLite would read a statement: each step of its plan.
    std::string Plan(const std::string& sql) {
        std::string plan;
        for (const std::string& step : Column3("EXPLAIN QUERY PLAN " + sql)) plan += step + "; ";
        return plan;
    }

    // A folder's messages and those without the read flag, counted from the
    // messages themselves.
    std::pair<ULONG, ULONG> Counted(int64_t folder) {
        const std::string where = " FROM messages m WHERE m.folder = " + std::to_string(folder);
        const std::string unread =
            Value("SELECT COUNT(*)" + where +
                  " AND NOT EXISTS(SELECT 1 FROM message_props p WHERE p.message = m.id " +
                  "AND p.tag = " + std::to_string(PR_MESSAGE_FLAGS) + " AND (p.value & 1) = 1)");
        return {static_cast<ULONG>(std::stoul(Value("SELECT COUNT(*)" + where))),
                static_cast<ULONG>(std::stoul(unread))};
    }

    // The file as the build before this one made it: without the indexes and
    // the kept counts, copied whole into the store file so that every process
    // opens it anew.
    void MakeOlder() {
        ASSERT_TRUE(
            Execute("DROP INDEX IF EXISTS recipients_by_message; DROP INDEX IF EXISTS messages_by_folder; "
                    "DROP TABLE IF EXISTS folder_counts; DROP TABLE IF EXISTS counts_journaled; "
                    "DROP INDEX IF EXISTS recipients_by_name; DROP INDEX IF EXISTS senders_by_address; "
                    "DROP INDEX IF EXISTS messages_with_mime"))
            << sqlite3_errmsg(m_db);
        for (const char* column :
             {"recipients DROP COLUMN name_key", "message_props DROP COLUMN match_key"}) {
            if (Value(std::string("SELECT COUNT(*) FROM pragma_table_info('") +
                      std::string(column).substr(0, std::string(column).find(' ')) + "') WHERE name = '" +
                      std::string(column).substr(std::string(column).rfind(' ') + 1) + "'") == "1")
                ASSERT_TRUE(Execute(("ALTER TABLE " + std::string(column)).c_str())) << sqlite3_errmsg(m_db);
        }
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr),
                  SQLITE_OK);
    }

private:
    // The fourth column (the step's text) of EXPLAIN QUERY PLAN.
    std::vector<std::string> Column3(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return {"error"};
        while (sqlite3_step(statement) == SQLITE_ROW)
            values.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
        sqlite3_finalize(statement);
        return values;
    }

    sqlite3* m_db = nullptr;
};

// The store "Work" open in a logged-on session.
class CountsAndIndexes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::mapi::AddMessageStore(u"Work", u"SMTP"));
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
        const std::string id = platform::mapi::MessageStores()[0].entryId;
        ASSERT_EQ(session->OpenMsgStore(0, static_cast<ULONG>(id.size()), Bytes(id), nullptr, 0, &store),
                  S_OK);
        ASSERT_EQ(store->GetReceiveFolder(nullptr, 0, &inbox), S_OK);
        sent = StoreFolder(PR_IPM_SENTMAIL_ENTRYID);
        drafts = StoreFolder(PR_CE_IPM_DRAFTS_ENTRYID);
    }
    void TearDown() override {
        if (store) store->Release();
        if (session) session->Release();
        MAPIUninitialize();
    }

    std::string StoreFolder(ULONG tag) {
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        EXPECT_EQ(store->GetProps(&tag, 1, 0, &count, &values), S_OK);
        const std::string id = values ? values[0].bytes : std::string();
        MAPIFreeBuffer(values);
        return id;
    }

    template <class T>
    T* Open(const std::string& id) {
        ULONG type = 0;
        IMAPIProp* object = nullptr;
        EXPECT_EQ(
            store->OpenEntry(static_cast<ULONG>(id.size()), Bytes(id), nullptr, MAPI_MODIFY, &type, &object),
            S_OK);
        return static_cast<T*>(object);
    }

    // The folder's messages and unread messages, as it answers them.
    std::pair<ULONG, ULONG> Counts(const std::string& folderId) {
        IMAPIFolder* folder = Open<IMAPIFolder>(folderId);
        if (!folder) return {};
        const ULONG tags[] = {PR_CONTENT_COUNT, PR_CONTENT_UNREAD};
        ULONG count = 0;
        MapiPropValue* values = nullptr;
        EXPECT_EQ(folder->GetProps(tags, 2, 0, &count, &values), S_OK);
        const std::pair<ULONG, ULONG> counts =
            values ? std::make_pair(values[0].ul, values[1].ul) : std::make_pair(0u, 0u);
        MAPIFreeBuffer(values);
        folder->Release();
        return counts;
    }

    platform::ScopedDeviceRoot root;
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
    std::string inbox, sent, drafts;
};

// Readers read it as it is and write nothing to it, so that none takes the
// write lock; the first write makes what it lacks, within itself.
TEST_F(CountsAndIndexes, AStoreOfTheBuildBeforeGetsItsIndexesAtItsFirstWriteAndStaysUsable) {
    const std::vector<std::string> mails =
        platform::mapi::DeliverMessages(u"Work", {Mail(0), Mail(MSGFLAG_READ), Mail(0, 10)});
    platform::mapi::DeliverMessage(u"Work", Mail(MSGFLAG_READ), FolderKind::SentItems);
    const std::string recipientsOfOne = "SELECT name FROM recipients WHERE message = 1";
    const std::string messagesOfOne = "SELECT id FROM messages WHERE folder = 1";
    {
        StoreFile file;
        file.MakeOlder();
        EXPECT_EQ(file.Plan(recipientsOfOne).rfind("SCAN", 0), 0u) << file.Plan(recipientsOfOne);
    }

    // The next call of this process opens the file anew, as another process
    // would.
    EXPECT_EQ(Counts(inbox), std::make_pair(3u, 2u));
    EXPECT_EQ(Counts(sent), std::make_pair(1u, 0u));
    {
        StoreFile file;
        EXPECT_EQ(file.Plan(recipientsOfOne).rfind("SCAN", 0), 0u) << file.Plan(recipientsOfOne);
        EXPECT_EQ(file.Value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'folder_counts'"), "0");
    }
    ASSERT_TRUE(platform::mapi::ChangeMessage(mails[0], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, 0)}));
    EXPECT_EQ(Counts(inbox), std::make_pair(3u, 2u));
    StoreFile file;
    for (const std::string& read : {recipientsOfOne, messagesOfOne})
        EXPECT_EQ(file.Plan(read).rfind("SEARCH", 0), 0u) << file.Plan(read);
    EXPECT_EQ(file.Plan("DELETE FROM recipients WHERE message IN (SELECT 1)").find("SCAN recipients"),
              std::string::npos);

    // Its recipients' names and senders' addresses are keyed for the
    // restrictions, by the indexes made for them.
    EXPECT_EQ(file.Value("SELECT COUNT(*) FROM recipients WHERE name_key IS NULL"), "0");
    EXPECT_EQ(file.Value("SELECT COUNT(*) FROM message_props WHERE tag = " +
                         std::to_string(PR_SENDER_EMAIL_ADDRESS) + " AND match_key IS NULL"),
              "0");
    EXPECT_EQ(file.Plan("SELECT message FROM recipients WHERE name_key = 'x'").rfind("SEARCH", 0), 0u);

    IMessage* message = Open<IMessage>(mails[2]);
    IMapiTable* recipients = nullptr;
    ASSERT_EQ(message->GetRecipientTable(0, &recipients), S_OK);
    ULONG rows = 0;
    EXPECT_EQ(recipients->GetRowCount(0, &rows), S_OK);
    EXPECT_EQ(rows, 10u);
    recipients->Release();
    message->Release();
    ASSERT_TRUE(platform::mapi::DeleteMessage(mails[2]));
    EXPECT_EQ(Counts(inbox), std::make_pair(2u, 1u));
    EXPECT_EQ(
        file.Value("SELECT COUNT(*) FROM recipients WHERE message = " + std::to_string(RowOf(mails[2]))),
        "0");
    EXPECT_EQ(file.Value("PRAGMA integrity_check"), "ok");
}

// Every write keeps its folders' counts as the messages give them, without
// counting them again.
TEST_F(CountsAndIndexes, EveryWriteKeepsTheCountsOfItsFolders) {
    StoreFile file;
    const auto expectCounts = [&](const char* after) {
        SCOPED_TRACE(after);
        for (const std::string* folder : {&inbox, &sent, &drafts})
            EXPECT_EQ(Counts(*folder), file.Counted(RowOf(*folder))) << "folder " << RowOf(*folder);
        EXPECT_EQ(file.Value("SELECT seq = (SELECT MAX(seq) FROM changes) FROM counts_journaled"), "1");
    };
    std::vector<std::string> in =
        platform::mapi::DeliverMessages(u"Work", {Mail(0), Mail(MSGFLAG_READ), Mail(0), Mail(MSGFLAG_READ)});
    platform::mapi::DeliverMessage(u"Work", Mail(MSGFLAG_READ), FolderKind::SentItems);
    expectCounts("deliveries");  // counted once, then kept

    ASSERT_TRUE(
        platform::mapi::ChangeMessage(in[0], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, MSGFLAG_READ)}));
    ASSERT_TRUE(platform::mapi::ChangeMessage(in[1], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, 0)}));
    ASSERT_TRUE(
        platform::mapi::ChangeMessage(in[3], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, MSGFLAG_READ)}));
    expectCounts("changed flags");
    {
        IMessage* message = Open<IMessage>(in[2]);
        const MapiPropValue read = platform::mapi::LongProp(PR_MESSAGE_FLAGS, MSGFLAG_READ);
        ASSERT_EQ(message->SetProps(1, &read, nullptr), S_OK);
        message->Release();
    }
    expectCounts("SetProps");
    ASSERT_TRUE(platform::mapi::DamageMessageProperty(in[0], PR_MESSAGE_FLAGS));
    expectCounts("damaged flags");
    ASSERT_TRUE(platform::mapi::MoveMessage(in[1], FolderKind::SentItems));
    expectCounts("moved");
    in[2] = platform::mapi::MoveMessageAsNew(in[2], FolderKind::SentItems);
    ASSERT_FALSE(in[2].empty());
    expectCounts("moved under a new id");
    {
        IMAPIFolder* folder = Open<IMAPIFolder>(drafts);
        IMessage* draft = nullptr;
        ASSERT_EQ(folder->CreateMessage(nullptr, 0, &draft), S_OK);
        expectCounts("created");
        MapiAddressList to;
        to.entries.resize(1);
        to.entries[0].props = {platform::mapi::TextProp(PR_EMAIL_ADDRESS, u"bob@example.com")};
        ASSERT_EQ(draft->ModifyRecipients(MODRECIP_ADD, &to), S_OK);
        ASSERT_EQ(draft->SubmitMessage(0), S_OK);
        expectCounts("submitted");
        draft->Release();
        folder->Release();
    }
    ASSERT_TRUE(platform::mapi::DeleteMessage(in[0]));
    expectCounts("deleted");
    // A list that takes fewer than stay, and one that takes them all (and
    // names one that is not there).
    const std::vector<std::string> more =
        platform::mapi::DeliverMessages(u"Work", {Mail(0), Mail(MSGFLAG_READ), Mail(0)});
    std::vector<std::string> allSent = platform::mapi::FolderMessages(u"Work", FolderKind::SentItems);
    allSent.push_back(more[2]);
    for (const auto& [folderId, list, answer] :
         {std::make_tuple(inbox, std::vector<std::string>{more[0]}, S_OK),
          std::make_tuple(sent, allSent, MAPI_W_PARTIAL_COMPLETION)}) {
        MapiEntryList entries;
        entries.entryIds = list;
        IMAPIFolder* folder = Open<IMAPIFolder>(folderId);
        EXPECT_EQ(folder->DeleteMessages(&entries, 0, nullptr, 0), answer);
        folder->Release();
        expectCounts(folderId == sent ? "deleted a whole folder" : "deleted a list");
    }
    EXPECT_EQ(Counts(inbox), std::make_pair(3u, 1u));
    EXPECT_EQ(Counts(sent), std::make_pair(0u, 0u));
}

// A store made by this build stands for its counts from its first write: the
// first count reads them as kept, and no message. A message row added
// behind the store's back (as no writer does) is not counted: nothing was
// counted from the messages.
TEST_F(CountsAndIndexes, ANewStoreKeepsItsCountsFromItsFirstWrite) {
    platform::mapi::DeliverMessages(u"Work", {Mail(0), Mail(MSGFLAG_READ), Mail(0)});
    StoreFile file;
    EXPECT_EQ(file.Value("SELECT seq = (SELECT MAX(seq) FROM changes) FROM counts_journaled"), "1");
    ASSERT_TRUE(
        file.Execute(("INSERT INTO messages(folder) VALUES(" + std::to_string(RowOf(inbox)) + ")").c_str()));
    EXPECT_EQ(Counts(inbox), std::make_pair(3u, 2u));
}

// The journal of changes holds 4,096 changes besides those of the last
// write, however many: it is cut from its front, so a watcher that follows
// hears every change in order and the kept counts stay current.
TEST_F(CountsAndIndexes, TheJournalHoldsItsLengthAndTheLastWritesChanges) {
    constexpr size_t kLength = 4096;
    struct Sink : IMAPIAdviseSink {
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        ULONG OnNotify(ULONG count, NOTIFICATION* notifications) override {
            std::lock_guard<std::mutex> lock(mutex);
            for (ULONG i = 0; i < count; ++i) heard.push_back(notifications[i].obj.entryId);
            return 0;
        }
        size_t Heard() {
            std::lock_guard<std::mutex> lock(mutex);
            return heard.size();
        }
        std::mutex mutex;
        std::vector<std::string> heard;
    } sink;
    ULONG connection = 0;
    ASSERT_EQ(store->Advise(0, nullptr, fnevObjectCreated, &sink, &connection), S_OK);
    StoreFile file;
    std::vector<std::string> delivered;
    const auto journaled = [&] { return std::stoul(file.Value("SELECT COUNT(*) FROM changes")); };
    const std::vector<std::string> many =
        platform::mapi::DeliverMessages(u"Work", std::vector<IncomingMessage>(kLength + 900, Mail(0, 1)));
    ASSERT_FALSE(many.front().empty());
    delivered.insert(delivered.end(), many.begin(), many.end());
    EXPECT_EQ(journaled(), kLength + 900);
    // A watcher that follows has heard them before the journal is cut,
    // however slow this machine is (a bound that only ends a hung test).
    for (int wait = 0; wait < 12000 && sink.Heard() < delivered.size(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sink.Heard(), delivered.size());
    for (int i = 0; i < 120; ++i) {
        delivered.push_back(platform::mapi::DeliverMessage(u"Work", Mail(i % 2 ? MSGFLAG_READ : 0, 1)));
        ASSERT_FALSE(delivered.back().empty());
        ASSERT_LE(journaled(), kLength + 1) << i;
    }
    EXPECT_GE(journaled(), kLength - 64);
    // The last write's changes stay whole, however many.
    const std::vector<std::string> more =
        platform::mapi::DeliverMessages(u"Work", std::vector<IncomingMessage>(kLength + 10, Mail(0, 1)));
    delivered.insert(delivered.end(), more.begin(), more.end());
    EXPECT_GE(journaled(), kLength + 10);
    EXPECT_LE(journaled(), 2 * kLength + 10);
    EXPECT_EQ(file.Value("SELECT seq = (SELECT MAX(seq) FROM changes) FROM counts_journaled"), "1");
    EXPECT_EQ(Counts(inbox), file.Counted(RowOf(inbox)));
    for (int wait = 0; wait < 12000 && sink.Heard() < delivered.size(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(store->Unadvise(connection), S_OK);
    EXPECT_EQ(sink.heard, delivered);
}

// A build that does not keep the counts (the one before) journals its writes
// as this one does; the counts are then counted again, once, by the next
// write here.
TEST_F(CountsAndIndexes, AWriterThatDoesNotKeepTheCountsLeavesThemToBeCountedAgain) {
    const std::vector<std::string> in =
        platform::mapi::DeliverMessages(u"Work", {Mail(0), Mail(MSGFLAG_READ)});
    EXPECT_EQ(Counts(inbox), std::make_pair(2u, 1u));
    StoreFile file;
    const std::string folder = std::to_string(RowOf(inbox));
    const std::string journal =
        "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags) "
        "SELECT COALESCE(MAX(seq), 0) + 1, 1, 4, x'00', x'00', x'', '' FROM changes;";
    // A message delivered unread, one deleted, one marked unread.
    ASSERT_TRUE(file.Execute(("BEGIN IMMEDIATE; INSERT INTO messages(folder) VALUES(" + folder +
                              "); INSERT OR REPLACE INTO message_props(message, tag, value) "
                              "VALUES(last_insert_rowid(), " +
                              std::to_string(PR_MESSAGE_FLAGS) + ", 0); " + journal + " COMMIT")
                                 .c_str()));
    EXPECT_EQ(Counts(inbox), std::make_pair(3u, 2u));
    ASSERT_TRUE(
        file.Execute(("BEGIN IMMEDIATE; DELETE FROM messages WHERE id = " + std::to_string(RowOf(in[0])) +
                      "; INSERT OR REPLACE INTO message_props(message, tag, value) VALUES(" +
                      std::to_string(RowOf(in[1])) + ", " + std::to_string(PR_MESSAGE_FLAGS) + ", 0); " +
                      journal + " COMMIT")
                         .c_str()));
    EXPECT_EQ(Counts(inbox), std::make_pair(2u, 2u));
    // Counted by readers, who store nothing; the next write counts them
    // anew, within itself.
    EXPECT_EQ(file.Value("SELECT seq = (SELECT MAX(seq) FROM changes) FROM counts_journaled"), "0");
    ASSERT_TRUE(platform::mapi::ChangeMessage(in[1], {platform::mapi::LongProp(PR_MESSAGE_FLAGS, 0)}));
    EXPECT_EQ(file.Value("SELECT seq = (SELECT MAX(seq) FROM changes) FROM counts_journaled"), "1");
    EXPECT_EQ(file.Value("SELECT total || ' ' || unread FROM folder_counts WHERE folder = " + folder), "2 2");
    EXPECT_EQ(Counts(inbox), std::make_pair(2u, 2u));
}

// Processes killed at any moment while they open a store of the build before
// (and count its folders) leave it whole: with what it had, and with counts
// that are either the messages' or not yet taken for them. The kills come
// later and later, until a process has finished before its kill, however
// long the open takes on this machine: 15 ms further each time, then twice
// as far.
TEST_F(CountsAndIndexes, ProcessesKilledWhileAnOlderStoreIsOpenedLeaveItWhole) {
    constexpr int kMails = 1000;
    constexpr int kEvenKills = 40;
    std::vector<IncomingMessage> mails;
    for (int i = 0; i < kMails; ++i) mails.push_back(Mail(i % 3 ? MSGFLAG_READ : 0, 5));
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", mails).front().empty());
    const std::pair<ULONG, ULONG> counted = StoreFile().Counted(RowOf(inbox));
    const std::string inboxId = inbox;
    bool finished = false;
    std::chrono::milliseconds pause(0);
    for (int kill = 0; !finished; ++kill) {
        SCOPED_TRACE(kill);
        StoreFile().MakeOlder();
        ChildProcess opener([&](const ChildProcess::Report& report) {
            report(1);
            IMapiSession* another = nullptr;
            IMsgStore* opened = nullptr;
            const std::string storeId = platform::mapi::MessageStores()[0].entryId;
            if (MAPIInitialize(nullptr) != S_OK || MAPILogonEx(0, nullptr, nullptr, 0, &another) != S_OK ||
                another->OpenMsgStore(0, static_cast<ULONG>(storeId.size()), Bytes(storeId), nullptr, 0,
                                      &opened) != S_OK)
                return;
            ULONG type = 0;
            IMAPIProp* folder = nullptr;
            if (opened->OpenEntry(static_cast<ULONG>(inboxId.size()), Bytes(inboxId), nullptr, 0, &type,
                                  &folder) != S_OK)
                return;
            const ULONG tag = PR_CONTENT_UNREAD;
            ULONG count = 0;
            MapiPropValue* values = nullptr;
            if (folder->GetProps(&tag, 1, 0, &count, &values) == S_OK) report(values[0].ul);
        });
        ASSERT_TRUE(opener.Started());
        ASSERT_TRUE(opener.WaitForReport());
        std::this_thread::sleep_for(pause);
        pause = kill < kEvenKills ? pause + std::chrono::milliseconds(15) : pause * 2;
        const std::vector<int64_t> reported = opener.Kill();
        if (reported.size() > 1) {
            finished = true;
            EXPECT_EQ(reported[1], counted.second);
        }

        StoreFile file;
        EXPECT_EQ(file.Value("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(file.Value("SELECT COUNT(*) FROM messages"), std::to_string(kMails));
        EXPECT_EQ(file.Value("SELECT COUNT(*) FROM recipients"), std::to_string(5 * kMails));
        if (file.Value("SELECT seq = (SELECT MAX(seq) FROM changes) FROM counts_journaled") == "1") {
            EXPECT_EQ(file.Value("SELECT total || ' ' || unread FROM folder_counts WHERE folder = " +
                                 std::to_string(RowOf(inbox))),
                      std::to_string(counted.first) + " " + std::to_string(counted.second));
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(Counts(inbox), counted);
}

}  // namespace
