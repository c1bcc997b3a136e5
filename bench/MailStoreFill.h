// A heavy user's mail store for the mail benchmarks: mails of many senders
// and times with a body and a few To recipients each, filled in bulk with
// bare SQLite in one transaction, laid out as the message-store stand-in lays
// out delivered mail (without the keys it adds to a store when it opens it)
// and journaled as one delivery; and bare SQLite on the store file for the
// floors.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "BareSqlite.h"
#include "VirtualScreen.h"
#include "corvane/ThreadDispatcher.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "veltra/services/messaging/MailDatabase.h"
#include "veltra/services/messaging/MailQueryResult.h"
#include "veltra/services/messaging/MailSortBy.h"

namespace bench {

constexpr int kMailBodyBytes = 1500;
// Delivery times lie within this many minutes.
constexpr int64_t kMailMinutes = 1000000;

inline FILETIME Minute(int64_t minute) {
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

inline int64_t FileTimeValue(FILETIME time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

inline std::u16string Numbered(const char16_t* prefix, int64_t number) {
    std::u16string digits;
    for (int i = 0; i < 6; ++i, number /= 10)
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + number % 10));
    return prefix + digits;
}

// Mail i of a store: its sender and time spread over the store, a third
// unread, and `recipients` To recipients.
inline platform::mapi::IncomingMessage HeavyMail(int64_t i, int recipients) {
    platform::mapi::IncomingMessage mail;
    mail.senderName = Numbered(u"Sender ", (i * 7919) % 100000);
    mail.senderAddress = Numbered(u"sender", i) + u"@example.com";
    mail.subject = Numbered(u"Subject ", i);
    mail.deliveryTime = Minute((i * 7919) % kMailMinutes);
    mail.flags = i % 3 == 0 ? 0 : MSGFLAG_READ;
    mail.plainBody = std::string(kMailBodyBytes, static_cast<char>('a' + i % 26));
    for (int r = 0; r < recipients; ++r) {
        const int64_t person = (i * 31 + r * 17) % 5000;
        mail.recipients.push_back(
            {MAPI_TO, Numbered(u"person", person) + u"@example.com", Numbered(u"Person ", person)});
    }
    return mail;
}

// Bare SQLite on the store file, as its own connections open it: read and
// write, since a read-only connection cannot make the shared-memory file of a
// write-ahead log that the store removed when its last connection closed.
inline sqlite3* OpenStoreFile() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_busy_timeout(db, 10000);
    // As the store's connections commit: without waiting for the write-ahead
    // file to reach the disk.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return db;
}

inline void BindText(sqlite3_stmt* statement, int index, const std::u16string& text) {
    sqlite3_bind_text16(statement, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
}

// Makes the store and fills its inbox with `mails` mails in one
// transaction, as the stand-in lays out a delivery of them and journals it;
// mail i has recipients(i) To recipients.
inline bool FillInbox(const char16_t* storeName, int mails, const std::function<int(int64_t)>& recipients) {
    if (!platform::mapi::AddMessageStore(storeName, u"SMTP")) return false;
    // The inbox, made as the store makes its folders.
    const std::string first = platform::mapi::DeliverMessage(storeName, HeavyMail(0, recipients(0)));
    sqlite3* db = OpenStoreFile();
    bool filled = false;
    {
        Statement folder(db, "SELECT folder FROM messages ORDER BY id DESC LIMIT 1");
        Statement message(db, "INSERT INTO messages(folder) VALUES(?)");
        Statement value(db, "INSERT INTO message_props(message, tag, value) VALUES(?, ?, ?)");
        Statement recipient(db,
                            "INSERT INTO recipients(message, type, address_type, address, name) "
                            "VALUES(?, ?, 'SMTP', ?, ?)");
        Statement journal(db,
                          "INSERT INTO changes(batch, store, event, entry, parent, old_parent, tags) "
                          "VALUES(?5, (SELECT f.store FROM folders f WHERE f.id = ?2), ?3, ?1, ?4, x'', '')");
        Statement batch(db, "SELECT COALESCE(MAX(seq), 0) + 1 FROM changes");
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const int64_t inbox =
            folder.Ok() && sqlite3_step(*folder) == SQLITE_ROW ? sqlite3_column_int64(*folder, 0) : 0;
        const int64_t delivery =
            batch.Ok() && sqlite3_step(*batch) == SQLITE_ROW ? sqlite3_column_int64(*batch, 0) : 0;
        sqlite3_reset(*folder);
        sqlite3_reset(*batch);
        filled = !first.empty() && inbox && message.Ok() && value.Ok() && recipient.Ok() && journal.Ok();
        for (int64_t i = 1; filled && i < mails; ++i) {
            const platform::mapi::IncomingMessage mail = HeavyMail(i, recipients(i));
            sqlite3_bind_int64(*message, 1, inbox);
            filled = message.Run() == SQLITE_DONE;
            const int64_t id = sqlite3_last_insert_rowid(db);
            const auto text = [&](ULONG tag, const std::u16string& content) {
                sqlite3_bind_int64(*value, 1, id);
                sqlite3_bind_int64(*value, 2, tag);
                BindText(*value, 3, content);
                return value.Run() == SQLITE_DONE;
            };
            const auto number = [&](ULONG tag, int64_t content) {
                sqlite3_bind_int64(*value, 1, id);
                sqlite3_bind_int64(*value, 2, tag);
                sqlite3_bind_int64(*value, 3, content);
                return value.Run() == SQLITE_DONE;
            };
            sqlite3_bind_int64(*value, 1, id);
            sqlite3_bind_int64(*value, 2, PR_BODY);
            sqlite3_bind_blob(*value, 3, mail.plainBody.data(), static_cast<int>(mail.plainBody.size()),
                              SQLITE_STATIC);
            filled = filled && value.Run() == SQLITE_DONE && text(PR_MESSAGE_CLASS, mail.messageClass) &&
                     text(PR_SENDER_NAME, mail.senderName) &&
                     text(PR_SENDER_EMAIL_ADDRESS, mail.senderAddress) && text(PR_SUBJECT, mail.subject) &&
                     number(PR_MESSAGE_FLAGS, mail.flags) &&
                     number(PR_MESSAGE_DELIVERY_TIME, FileTimeValue(mail.deliveryTime)) &&
                     number(PR_MSG_STATUS, MSGSTATUS_HAS_PR_BODY) &&
                     number(PR_CONTENT_LENGTH, static_cast<int64_t>(mail.plainBody.size()));
            for (const platform::mapi::Recipient& to : mail.recipients) {
                sqlite3_bind_int64(*recipient, 1, id);
                sqlite3_bind_int64(*recipient, 2, to.type);
                BindText(*recipient, 3, to.address);
                BindText(*recipient, 4, to.name);
                filled = filled && recipient.Run() == SQLITE_DONE;
            }
            // The entry id as the stand-in makes it: its kind, then the row
            // number's bytes from the lowest.
            std::string entry = "MMSG";
            for (int shift = 0; shift < 64; shift += 8)
                entry.push_back(static_cast<char>((id >> shift) & 0xFF));
            std::string parent = "MFLD";
            for (int shift = 0; shift < 64; shift += 8)
                parent.push_back(static_cast<char>((inbox >> shift) & 0xFF));
            sqlite3_bind_blob(*journal, 1, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(*journal, 2, inbox);
            sqlite3_bind_int64(*journal, 3, fnevObjectCreated);
            sqlite3_bind_int64(*journal, 5, delivery);
            sqlite3_bind_blob(*journal, 4, parent.data(), static_cast<int>(parent.size()), SQLITE_TRANSIENT);
            filled = filled && journal.Run() == SQLITE_DONE;
        }
        sqlite3_exec(db, filled ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return filled;
}

// Copies what a fill wrote into the store file and opens the store once,
// as the shell does at its start, so that no case pays for either. A
// connection that has read nothing yet does not know the write-ahead file,
// so it reads first.
inline void SettleStore(const char16_t* storeName) {
    sqlite3* db = OpenStoreFile();
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close(db);
    // The inbox's unread count, as the shell shows it from the start.
    Veltra::Services::Messaging::MailDatabase(Bstrlib::BString(storeName), nullptr).GetUnreadMessageCount();
}

// The mails the mail page shows at once.
constexpr int kScreenRows = 15;

// The list of `database` in `order` (newest first when null) with the mails
// of its first screen read: what the mail page does when it opens.
inline boost::intrusive_ptr<Veltra::Services::Messaging::MailQueryResult> OpenMailList(
    Veltra::Services::Messaging::MailDatabase& database,
    Veltra::Services::Messaging::MailSortBy* order = nullptr) {
    Veltra::Services::Messaging::MailSortBy newestFirst(
        Bstrlib::BString(u"DeliveryTime"), Veltra::Services::Database::SortDirection::Descending);
    auto result = boost::static_pointer_cast<Veltra::Services::Messaging::MailQueryResult>(
        database.Select(nullptr, order ? order : &newestFirst));
    for (int i = 0; i < kScreenRows && i < result->GetCount(); ++i)
        benchmark::DoNotOptimize(result->GetItem(i)->GetSubject());
    return result;
}

// A device root of a size, filled by `fill` and with `settled` settled, and
// the UI thread's dispatcher: what each size's setup of the mail benchmarks
// holds.
struct FilledRoot {
    template <class Fill>
    FilledRoot(int size, const char16_t* settled, Fill fill) : size(size) {
        filled = fill();
        SettleStore(settled);
        CThreadDispatcher::RegisterMain(&dispatcher);
    }
    ~FilledRoot() { CThreadDispatcher::UnregisterMain(); }
    FilledRoot(const FilledRoot&) = delete;
    FilledRoot& operator=(const FilledRoot&) = delete;

    int size;
    bool filled = false;
    platform::ScopedDeviceRoot root;
    CThreadDispatcher dispatcher;
};

// The setup of a size (a Setup(size) with `size` and `filled`), made once and
// replaced by the next size's; null, the case skipped, when its stores could
// not be filled. A brief run labels the case with `brief`.
template <class Setup>
Setup* SetupOfSize(benchmark::State& state, int size, const std::string& brief) {
    static std::unique_ptr<Setup> setup;
    if (!setup || setup->size != size) {
        setup.reset();
        setup = std::make_unique<Setup>(size);
    }
    if (!setup->filled) {
        state.SkipWithError("the stores could not be filled");
        return nullptr;
    }
    if (BriefRun()) state.SetLabel("brief run: " + brief);
    return setup.get();
}

// A mail benchmark program's run: notes a brief run, registers the cases
// that `registerCases` makes, then runs what the arguments select.
inline int RunBenchmarks(int argc, char** argv, void (*registerCases)()) {
    ReadBriefRun(argc, argv);
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
