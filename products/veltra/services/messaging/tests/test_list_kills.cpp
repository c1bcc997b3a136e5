#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/DeviceProcess.h"
#include "support/MailDatabaseSession.h"

namespace {

using messaging_test::MailDatabaseSession;
using messaging_test::Minute;
using platform::mapi::IncomingMessage;
using Veltra::Services::Database::SortDirection;
using Veltra::Services::Messaging::MailQueryResult;
using Veltra::Services::Messaging::MailSortBy;

using ListKills = MailDatabaseSession;

constexpr int kKills = 100;
constexpr int kMails = 150;

IncomingMessage Mail(std::mt19937& random) {
    IncomingMessage mail;
    mail.senderName = u"s" + std::u16string(1, static_cast<char16_t>(u'a' + random() % 26));
    mail.deliveryTime = Minute(static_cast<int>(random() % 1000000));
    mail.flags = random() % 3 ? MSGFLAG_READ : 0;
    mail.plainBody = "text";
    for (unsigned r = random() % 3; r > 0; --r)
        mail.recipients.push_back(
            {MAPI_TO, u"p@x", u"P" + std::u16string(1, static_cast<char16_t>(u'0' + r))});
    return mail;
}

// Bare SQLite on the store file: what the inbox of "Work" holds, newest
// first (ties oldest first, as the store sorts them), and its unread ones.
struct StoreRows {
    StoreRows() {
        sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(db, 10000);
    }
    ~StoreRows() { sqlite3_close(db); }

    std::vector<std::string> Inbox(int64_t folder) {
        std::vector<std::string> ids;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(
            db,
            "SELECT m.id FROM messages m LEFT JOIN message_props t ON t.message = m.id AND t.tag = "
            "?2 WHERE m.folder = ?1 ORDER BY t.value DESC, m.id",
            -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, folder);
        sqlite3_bind_int64(select, 2, PR_MESSAGE_DELIVERY_TIME);
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string id = "MMSG";
            const int64_t row = sqlite3_column_int64(select, 0);
            for (int shift = 0; shift < 64; shift += 8)
                id.push_back(static_cast<char>((row >> shift) & 0xFF));
            ids.push_back(id);
        }
        sqlite3_finalize(select);
        return ids;
    }

    int Unread(int64_t folder) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT COUNT(*) FROM messages m WHERE m.folder = ?1 AND NOT EXISTS(SELECT 1 FROM "
                           "message_props p WHERE p.message = m.id AND p.tag = ?2 AND (p.value & 1) = 1)",
                           -1, &select, nullptr);
        sqlite3_bind_int64(select, 1, folder);
        sqlite3_bind_int64(select, 2, PR_MESSAGE_FLAGS);
        const int unread = sqlite3_step(select) == SQLITE_ROW ? sqlite3_column_int(select, 0) : -1;
        sqlite3_finalize(select);
        return unread;
    }

    sqlite3* db = nullptr;
};

std::vector<std::string> Ids(MailQueryResult& result) {
    std::vector<std::string> ids;
    for (int i = 0; i < result.GetCount(); ++i) {
        const auto& id = result.GetItem(i)->GetID();
        ids.emplace_back(reinterpret_cast<const char*>(id.GetBuffer()), id.GetLength());
    }
    return ids;
}

// What another program does to the store until it is killed: deliveries of
// a few mails in one write, deletes of a few in one write and of single ones,
// and read flags set and cleared, each its own commit. It says "writing" once
// it has the store open.
void WriteUntilKilled(unsigned seed) {
    std::mt19937 random(seed);
    IMapiSession* session = nullptr;
    IMsgStore* store = nullptr;
    IMAPIProp* inbox = nullptr;
    const std::string storeId = platform::mapi::MessageStores()[1].entryId;
    std::string inboxId;
    ULONG type = 0;
    if (MAPIInitialize(nullptr) != S_OK || MAPILogonEx(0, nullptr, nullptr, 0, &session) != S_OK ||
        session->OpenMsgStore(0, static_cast<ULONG>(storeId.size()),
                              reinterpret_cast<const BYTE*>(storeId.data()), nullptr, 0, &store) != S_OK ||
        store->GetReceiveFolder(nullptr, 0, &inboxId) != S_OK ||
        store->OpenEntry(static_cast<ULONG>(inboxId.size()), reinterpret_cast<const BYTE*>(inboxId.data()),
                         nullptr, MAPI_MODIFY, &type, &inbox) != S_OK)
        return;
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) {
        std::vector<std::string> held =
            platform::mapi::FolderMessages(u"Work", platform::mapi::FolderKind::Inbox);
        const auto any = [&] { return held[random() % held.size()]; };
        switch (held.size() < 50 ? 0 : random() % 4) {
            case 0: {
                std::vector<IncomingMessage> mails;
                for (unsigned n = 1 + random() % 4; n > 0; --n) mails.push_back(Mail(random));
                platform::mapi::DeliverMessages(u"Work", mails);
                break;
            }
            case 1: {
                MapiEntryList entries;
                for (unsigned n = 1 + random() % 6; n > 0; --n) entries.entryIds.push_back(any());
                static_cast<IMAPIFolder*>(inbox)->DeleteMessages(&entries, 0, nullptr, 0);
                break;
            }
            case 2:
                platform::mapi::DeleteMessage(any());
                break;
            default:
                platform::mapi::ChangeMessage(
                    any(), {platform::mapi::LongProp(PR_MESSAGE_FLAGS, random() % 2 ? MSGFLAG_READ : 0)});
                break;
        }
    }
}

// The writer is this program started anew with kWriterSeed set: a process of
// its own, not a fork of this one, whose other threads (the store's delivery
// thread) may hold a lock at the moment of a fork that the child would then
// wait for for ever.
constexpr char kWriterSeed[] = "VELTRA_LIST_KILLS_WRITER";
const bool kIsWriter = [] {
    const char* seed = std::getenv(kWriterSeed);
    if (!seed) return false;
    WriteUntilKilled(static_cast<unsigned>(std::atoi(seed)));
    std::_Exit(0);
}();

// Starts a writer with the seed: its process once it writes, or -1.
pid_t StartWriter(int seed) {
    setenv(kWriterSeed, std::to_string(seed).c_str(), 1);
    int output = -1;
    const pid_t pid = platform::testing::StartOnDeviceRoot("/proc/self/exe", {}, &output);
    unsetenv(kWriterSeed);
    if (pid == -1) return -1;
    char said[8] = {};
    const bool writing = read(output, said, 7) == 7 && std::string(said) == "writing";
    close(output);
    if (writing) return pid;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// A writer killed at any moment while a list of its folder is open here
// leaves the open list, once it has heard every change that was committed,
// with the store's messages, a list opened anew with them in the store's
// order, and the folder's counts as its messages give them.
TEST_F(ListKills, AWriterKilledAtAnyMomentLeavesTheListsAndCountsAsTheStoreHoldsThem) {
    std::mt19937 random(85);
    std::vector<IncomingMessage> mails;
    for (int i = 0; i < kMails; ++i) mails.push_back(Mail(random));
    ASSERT_FALSE(platform::mapi::DeliverMessages(u"Work", mails).front().empty());
    const auto database = Open(u"Work");
    MailSortBy byTime(Bstrlib::BString(u"DeliveryTime"), SortDirection::Descending);
    const auto open = Select(*database, nullptr, &byTime);
    IMsgStore* work = Store(u"Work");
    std::string inboxId;
    ASSERT_EQ(work->GetReceiveFolder(nullptr, 0, &inboxId), S_OK);
    int64_t inbox = 0;
    for (size_t i = inboxId.size(); i > 4; --i)
        inbox = (inbox << 8) | static_cast<unsigned char>(inboxId[i - 1]);
    StoreRows store;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        const pid_t writer = StartWriter(round);
        ASSERT_NE(writer, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        kill(writer, SIGKILL);
        ASSERT_EQ(waitpid(writer, nullptr, 0), writer);
        const std::vector<std::string> rows = store.Inbox(inbox);
        const std::set<std::string> held(rows.begin(), rows.end());
        ASSERT_TRUE(RunUntil([&] {
            Elapse(500);
            if (open->GetPendingCount() > 0 || open->GetCount() != static_cast<int>(rows.size()))
                return false;
            const std::vector<std::string> listed = Ids(*open);
            return std::set<std::string>(listed.begin(), listed.end()) == held;
        })) << open->GetCount()
            << " listed, " << rows.size() << " held";
        EXPECT_EQ(Ids(*Select(*database, nullptr, &byTime)), rows);
        EXPECT_EQ(database->GetUnreadMessageCount(), store.Unread(inbox));
        const ULONG tag = PR_CONTENT_COUNT;
        ULONG type = 0, count = 0;
        IMAPIProp* folder = nullptr;
        MapiPropValue* values = nullptr;
        ASSERT_EQ(work->OpenEntry(static_cast<ULONG>(inboxId.size()),
                                  reinterpret_cast<const BYTE*>(inboxId.data()), nullptr, 0, &type, &folder),
                  S_OK);
        ASSERT_EQ(folder->GetProps(&tag, 1, 0, &count, &values), S_OK);
        EXPECT_EQ(values[0].ul, rows.size());
        MAPIFreeBuffer(values);
        folder->Release();
    }
}

}  // namespace
