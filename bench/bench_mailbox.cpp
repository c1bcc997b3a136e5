// A heavy user's mailbox over the message-store stand-in, each case beside
// its floor. A device root of each size holds the store "Work", whose inbox
// has 1,000, 10,000 or 50,000 mails with 3 to 10 "To" recipients each
// (store 0 of the cases), and the store "Solo" with as many mails of one
// recipient (store 1):
// - BM_Arrival/<mails>/<store>/<order>: a mail delivered to the inbox while
//   a list of it is open, until the list announces it with ItemsAdded (the
//   half-second flush timer is driven by a frozen clock, so the wait is the
//   work). The list shows its first screen of rows, sorted oldest first with
//   a mail newer than all (order 0), newest first with a mail dated
//   mid-range (order 1), or by sender with a sender mid-range (order 2);
// - BM_ArrivalFloor/<mails>/<store>: the same delivery until a bare advise
//   sink hears of it;
// - BM_Open/<mails>/<store>: a mail of the open list read as its page shows
//   it: GetItem, the receiver and the body, each iteration another mail;
// - BM_OpenFloor/<mails>/<store>: bare SQLite reading one mail's listed
//   values, its recipients by an index, and its body;
// - BM_DeleteOne/<mails>/<store>: MailDatabase::Delete of one mail, the
//   oldest first; a mail like it is delivered after each, untimed, so the
//   store keeps its size;
// - BM_DeleteMessagesOne/<mails>/<store>: MailDatabase::DeleteMessages of one
//   mail, from the middle of the inbox on, likewise;
// - BM_DeleteOneFloor/<mails>/<store>: bare SQLite deleting one mail's rows
//   (the message, its values, its recipients) by their indexes in one
//   transaction, likewise;
// - BM_UnreadCount/<mails>/<store>: MailDatabase::GetUnreadMessageCount;
// - BM_UnreadCountFloor/<mails>/<store>: bare SQLite counting the inbox's
//   mails without the read flag by the folder's index.
// The stores are filled with bare SQLite in one transaction, laid out as the
// stand-in lays out delivered mail and journaled as one delivery, and the
// inbox's unread count is taken once, as the shell shows it. A floor
// makes the indexes it reads by when the file lacks them, after every case
// of its size has run on the store as it was; its bare deletes come last too.
// The test command's brief run fills a fiftieth.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MailSession.h"
#include "MailStoreFill.h"
#include "VirtualScreen.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/window.h"
#include "veltra/services/messaging/MailDatabase.h"

namespace {

using bench::BindText;
using bench::FileTimeValue;
using bench::Minute;
using bench::Numbered;
using bench::OpenStoreFile;
using bench::Statement;
using Veltra::Services::Messaging::MailDatabase;
using Veltra::Services::Messaging::MailQueryResult;

constexpr int kSizes[] = {1000, 10000, 50000};
constexpr const char16_t* kStores[] = {u"Work", u"Solo"};

int Mails(int mails) {
    return bench::BriefRun() ? mails / 50 : mails;
}

int RecipientsOf(int store, int64_t i) {
    return store == 0 ? 3 + static_cast<int>(i % 8) : 1;
}

bool Fill(const char16_t* storeName, int store, int mails) {
    return bench::FillInbox(storeName, mails, [store](int64_t i) { return RecipientsOf(store, i); });
}

// One device root with both stores of a size, and the UI thread's
// dispatcher.
struct Setup : bench::FilledRoot {
    explicit Setup(int mails)
        : FilledRoot(mails, kStores[0], [mails] {
              bool filled = true;
              for (int store = 0; store < 2; ++store)
                  filled = Fill(kStores[store], store, Mails(mails)) && filled;
              return filled;
          }) {}
};

// The stores of that size; another size replaces them.
Setup* TheSetup(benchmark::State& state) {
    const int mails = static_cast<int>(state.range(0));
    return bench::SetupOfSize<Setup>(state, mails, std::to_string(Mails(mails)) + " mails");
}

const char16_t* StoreOf(benchmark::State& state) {
    return kStores[state.range(1)];
}

void RunUiThread(CThreadDispatcher& dispatcher) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    dispatcher.RunAll();
}

struct Announcements {
    void Added(int, int) { ++added; }
    int added = 0;
};

// Each iteration selects the list anew, untimed, so that every arrival is
// the first into a list as it was listed.
void BM_Arrival(benchmark::State& state) {
    Setup* setup = TheSetup(state);
    if (!setup) return;
    const int store = static_cast<int>(state.range(1));
    const int order = static_cast<int>(state.range(2));
    MailDatabase database(Bstrlib::BString(StoreOf(state)), nullptr);
    Veltra::Services::Messaging::MailSortBy sortBy(
        Bstrlib::BString(order == 2 ? u"Sender" : u"DeliveryTime"),
        order == 1 ? Veltra::Services::Database::SortDirection::Descending
                   : Veltra::Services::Database::SortDirection::Ascending);
    platform::TestClock clock;
    int64_t arrival = 0;
    boost::intrusive_ptr<MailQueryResult> result;
    // Times the delivery until ItemsAdded when asked to; the list before it
    // is selected anew untimed, and the last one goes untimed.
    const auto arrive = [&](bool timed) {
        if (timed) state.PauseTiming();
        result.reset();
        result = bench::OpenMailList(database, &sortBy);
        Announcements announcements;
        result->ItemsAdded.Connect(&announcements, &Announcements::Added);
        platform::mapi::IncomingMessage mail =
            bench::HeavyMail(1000000 + arrival, RecipientsOf(store, arrival));
        if (order == 0) mail.deliveryTime = Minute(2 * bench::kMailMinutes + arrival);
        if (order == 1) mail.deliveryTime = Minute(bench::kMailMinutes / 2 + arrival);
        if (order == 2) mail.senderName = Numbered(u"Sender ", 50000) + Numbered(u" ", arrival);
        ++arrival;
        if (timed) state.ResumeTiming();

        platform::mapi::DeliverMessage(StoreOf(state), mail);
        while (result->GetPendingCount() == 0) RunUiThread(setup->dispatcher);
        clock.Advance(500);
        while (announcements.added == 0) RunUiThread(setup->dispatcher);

        if (timed) state.PauseTiming();
        result->ItemsAdded.Disconnect(&announcements, &Announcements::Added);
        state.counters["items"] = result->GetCount();
        if (timed) state.ResumeTiming();
    };
    // The first arrival of a process also starts its delivery thread and
    // opens its connections to the store: it runs untimed.
    arrive(false);
    for (auto _ : state) arrive(true);
}

void BM_ArrivalFloor(benchmark::State& state) {
    if (!TheSetup(state)) return;
    const int store = static_cast<int>(state.range(1));
    bench::MailSession mail(static_cast<size_t>(store));
    bench::CountingSink sink;
    ULONG connection = 0;
    mail.store->Advise(0, nullptr, fnevObjectCreated, &sink, &connection);
    int64_t arrival = 0;
    for (auto _ : state) {
        const ULONG before = sink.heard;
        platform::mapi::DeliverMessage(StoreOf(state),
                                       bench::HeavyMail(2000000 + arrival, RecipientsOf(store, arrival)));
        ++arrival;
        while (sink.heard == before) std::this_thread::yield();
    }
    mail.store->Unadvise(connection);
}

// The items a case opens, each once: a stride through the list.
size_t OpenedItem(int64_t opened, size_t items) {
    return static_cast<size_t>(opened * 7919) % items;
}

void BM_Open(benchmark::State& state) {
    if (!TheSetup(state)) return;
    MailDatabase database(Bstrlib::BString(StoreOf(state)), nullptr);
    Veltra::Services::Messaging::MailSortBy byTime(Bstrlib::BString(u"DeliveryTime"),
                                                   Veltra::Services::Database::SortDirection::Descending);
    auto result = bench::OpenMailList(database, &byTime);
    int64_t opened = 0;
    size_t bodies = 0;
    for (auto _ : state) {
        // Once every mail has been opened, a new list has them closed again.
        if (opened == result->GetCount()) {
            state.PauseTiming();
            result = bench::OpenMailList(database, &byTime);
            opened = 0;
            state.ResumeTiming();
        }
        auto* mail =
            result->GetItem(static_cast<int>(OpenedItem(opened++, static_cast<size_t>(result->GetCount()))));
        benchmark::DoNotOptimize(mail->GetReceiver());
        bodies += mail->GetBody().length();
    }
    state.counters["body_chars"] = static_cast<double>(bodies) / static_cast<double>(state.iterations());
}

// Entry ids of the store's inbox, oldest first, as row numbers.
std::vector<int64_t> InboxRows(const char16_t* store) {
    std::vector<int64_t> rows;
    for (const std::string& id : platform::mapi::FolderMessages(store, platform::mapi::FolderKind::Inbox)) {
        uint64_t row = 0;
        for (int i = 7; i >= 0; --i)
            row = (row << 8) | static_cast<unsigned char>(id[4 + static_cast<size_t>(i)]);
        rows.push_back(static_cast<int64_t>(row));
    }
    return rows;
}

void MakeFloorIndexes(sqlite3* db) {
    sqlite3_exec(db,
                 "CREATE INDEX IF NOT EXISTS recipients_by_message ON recipients(message);"
                 "CREATE INDEX IF NOT EXISTS messages_by_folder ON messages(folder)",
                 nullptr, nullptr, nullptr);
}

void BM_OpenFloor(benchmark::State& state) {
    if (!TheSetup(state)) return;
    sqlite3* db = OpenStoreFile();
    MakeFloorIndexes(db);
    const std::vector<int64_t> rows = InboxRows(StoreOf(state));
    {
        Statement listed(
            db,
            "SELECT tag, value FROM message_props WHERE message = ?1 AND tag IN (?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9)");
        Statement recipients(
            db, "SELECT type, address_type, address, name FROM recipients WHERE message = ?1 ORDER BY id");
        Statement body(db, "SELECT value FROM message_props WHERE message = ?1 AND tag = ?2");
        const ULONG tags[] = {
            PR_SENDER_NAME,    PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT,       PR_MESSAGE_DELIVERY_TIME,
            PR_CONTENT_LENGTH, PR_MESSAGE_CLASS,        PR_MESSAGE_FLAGS, PR_MSG_STATUS};
        for (int i = 0; i < 8; ++i) sqlite3_bind_int64(*listed, i + 2, tags[i]);
        sqlite3_bind_int64(*body, 2, PR_BODY);
        int64_t opened = 0;
        size_t values = 0;
        for (auto _ : state) {
            const int64_t row = rows[OpenedItem(opened++, rows.size())];
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (sqlite3_stmt* statement : {*listed, *recipients, *body}) {
                sqlite3_bind_int64(statement, 1, row);
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    benchmark::DoNotOptimize(sqlite3_column_blob(statement, 1));
                    benchmark::DoNotOptimize(sqlite3_column_bytes(statement, 1));
                    ++values;
                }
                sqlite3_reset(statement);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        state.counters["values"] = static_cast<double>(values) / static_cast<double>(state.iterations());
    }
    sqlite3_close(db);
}

// Another mail like the store's, delivered in the place of one deleted.
void Replace(benchmark::State& state, int64_t deleted) {
    const int store = static_cast<int>(state.range(1));
    platform::mapi::DeliverMessage(StoreOf(state),
                                   bench::HeavyMail(3000000 + deleted, RecipientsOf(store, deleted)));
}

// Deletes one mail an iteration through the mail database, from the
// inbox's first mail on or from its middle; a mail like it is delivered
// after each, untimed.
template <class Delete>
void DeleteEach(benchmark::State& state, bool fromMiddle, Delete remove) {
    if (!TheSetup(state)) return;
    MailDatabase database(Bstrlib::BString(StoreOf(state)), nullptr);
    std::vector<int64_t> rows = InboxRows(StoreOf(state));
    size_t next = fromMiddle ? rows.size() / 2 : 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (next == rows.size()) {
            rows = InboxRows(StoreOf(state));
            next = 0;
        }
        std::string entry = "MMSG";
        for (int shift = 0; shift < 64; shift += 8)
            entry.push_back(static_cast<char>((rows[next] >> shift) & 0xFF));
        Veltra::Services::Messaging::MessageID id;
        id.Init(static_cast<ULONG>(entry.size()), reinterpret_cast<const BYTE*>(entry.data()));
        Veltra::Services::Messaging::MailMessage mail;
        mail.Init(id, nullptr);
        state.ResumeTiming();

        if (remove(database, mail) != Veltra::Services::Database::DatabaseOperationResult::Success) {
            state.SkipWithError("a mail was not deleted");
            break;
        }

        state.PauseTiming();
        Replace(state, static_cast<int64_t>(next++));
        state.ResumeTiming();
    }
}

void BM_DeleteOne(benchmark::State& state) {
    DeleteEach(state, false, [](MailDatabase& database, Veltra::Services::Messaging::MailMessage& mail) {
        return database.Delete(mail);
    });
}

// MailDatabase::DeleteMessages of one mail, as a conversation's delete asks
// it: the mail's folder is found for it alone.
void BM_DeleteMessagesOne(benchmark::State& state) {
    DeleteEach(state, true, [](MailDatabase& database, Veltra::Services::Messaging::MailMessage& mail) {
        return database.DeleteMessages({&mail});
    });
}

void BM_DeleteOneFloor(benchmark::State& state) {
    if (!TheSetup(state)) return;
    sqlite3* db = OpenStoreFile();
    MakeFloorIndexes(db);
    {
        Statement messages(db, "DELETE FROM messages WHERE id = ?");
        Statement values(db, "DELETE FROM message_props WHERE message = ?");
        Statement recipients(db, "DELETE FROM recipients WHERE message = ?");
        std::vector<int64_t> rows = InboxRows(StoreOf(state));
        size_t next = 0;
        int64_t deleted = 0;
        for (auto _ : state) {
            state.PauseTiming();
            if (next == rows.size()) {
                rows = InboxRows(StoreOf(state));
                next = 0;
            }
            const int64_t row = rows[next];
            state.ResumeTiming();

            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (Statement* statement : {&messages, &values, &recipients}) {
                sqlite3_bind_int64(**statement, 1, row);
                if (statement->Run() == SQLITE_DONE) deleted += sqlite3_changes(db);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

            state.PauseTiming();
            Replace(state, static_cast<int64_t>(next++));
            state.ResumeTiming();
        }
        state.counters["rows"] = static_cast<double>(deleted) / static_cast<double>(state.iterations());
    }
    sqlite3_close(db);
}

void BM_UnreadCount(benchmark::State& state) {
    if (!TheSetup(state)) return;
    MailDatabase database(Bstrlib::BString(StoreOf(state)), nullptr);
    for (auto _ : state) state.counters["unread"] = database.GetUnreadMessageCount();
}

void BM_UnreadCountFloor(benchmark::State& state) {
    if (!TheSetup(state)) return;
    sqlite3* db = OpenStoreFile();
    MakeFloorIndexes(db);
    {
        Statement count(
            db,
            "SELECT COUNT(*) FROM messages m WHERE m.folder = (SELECT f.id FROM folders f JOIN stores s "
            "ON s.id = f.store WHERE s.display_name = ?1 AND f.kind = 1) AND NOT EXISTS(SELECT 1 FROM "
            "message_props p WHERE p.message = m.id AND p.tag = ?2 AND (p.value & 1) = 1)");
        BindText(*count, 1, StoreOf(state));
        sqlite3_bind_int64(*count, 2, PR_MESSAGE_FLAGS);
        for (auto _ : state) {
            if (sqlite3_step(*count) == SQLITE_ROW)
                state.counters["unread"] = sqlite3_column_int64(*count, 0);
            sqlite3_reset(*count);
        }
    }
    sqlite3_close(db);
}

// Size by size, so that each device root is filled once: every case of the
// system on the stores as they were filled, then the floors. An arrival
// costs a listing before it, so it runs a few times; once in a brief run.
void Register() {
    const int arrivals = bench::BriefRun() ? 1 : 5;
    for (int mails : kSizes) {
        for (int store = 0; store < 2; ++store) {
            for (int order = 0; order < 3; ++order) {
                benchmark::RegisterBenchmark("BM_Arrival", BM_Arrival)
                    ->Args({mails, store, order})
                    ->Iterations(arrivals)
                    ->Unit(benchmark::kMillisecond);
            }
            benchmark::RegisterBenchmark("BM_Open", BM_Open)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_DeleteOne", BM_DeleteOne)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_DeleteMessagesOne", BM_DeleteMessagesOne)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_UnreadCount", BM_UnreadCount)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
        }
        for (int store = 0; store < 2; ++store) {
            benchmark::RegisterBenchmark("BM_ArrivalFloor", BM_ArrivalFloor)
                ->Args({mails, store})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("BM_OpenFloor", BM_OpenFloor)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_UnreadCountFloor", BM_UnreadCountFloor)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark("BM_DeleteOneFloor", BM_DeleteOneFloor)
                ->Args({mails, store})
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv, Register);
}
