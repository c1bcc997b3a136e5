#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ChildProcess.h"
#include "support/MailDatabaseSession.h"

namespace {

using messaging_test::MailDatabaseSession;
using messaging_test::Minute;
using platform::mapi::IncomingMessage;
using platform::testing::ChildProcess;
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
// and read flags set and cleared, each its own commit.
void WriteUntilKilled(unsigned seed, const ChildProcess::Report& report) {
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
    report(1);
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
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(kill);
        {
            ChildProcess writer(
                [kill](const ChildProcess::Report& report) { WriteUntilKilled(kill, report); });
            ASSERT_TRUE(writer.Started());
            ASSERT_TRUE(writer.WaitForReport());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            writer.Kill();
        }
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
