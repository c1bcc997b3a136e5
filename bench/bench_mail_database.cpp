// The mail database over the message-store stand-in with 5,000 messages in
// the inbox (and 50,000 for the arrival), beside its floors:
// - BM_SelectByDeliveryTime/<body bytes>: Select sorted by "DeliveryTime"
//   until the result holds every message (no condition, so nothing is left
//   for later), of messages whose plain bodies have 4 bytes, 20 KB or
//   100 KB; "peak_resident" is the process's peak resident size during the
//   Selects, from what it held after its store was filled;
// - BM_SelectByDeliveryTimeFloor/<body bytes>: bare SQLite reading the same
//   folder's messages with the nine listed properties from the stand-in's
//   tables, ordered by delivery time;
// - BM_ArrivalToItemsAdded: a message delivered to the inbox until the live
//   result announces it with ItemsAdded (the half-second flush timer is
//   driven by a frozen clock, so the wait is the work);
// - BM_ArrivalToItemsAddedFloor: the same delivery until a bare advise sink
//   hears of it.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MailSession.h"
#include "VirtualScreen.h"
#include "platform/clock.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/window.h"
#include "veltra/services/messaging/MailDatabase.h"

namespace {

constexpr int kMessages = 5000;
constexpr int kShortBody = 4;
// Messages are delivered this many at a time, so that filling a store of
// large bodies holds few of them at once.
constexpr int kDeliveryBatch = 100;

FILETIME Minute(int64_t minute) {
    const uint64_t units = 0x01DC000000000000ull + static_cast<uint64_t>(minute) * 600000000ull;
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

platform::mapi::IncomingMessage Incoming(int64_t minute, int bodyBytes = kShortBody) {
    platform::mapi::IncomingMessage message;
    message.senderName = u"Sender";
    message.senderAddress = u"sender@example.com";
    message.subject = u"Subject";
    message.plainBody = bodyBytes == kShortBody ? std::string("Body") : std::string(bodyBytes, 'b');
    // Out of order, so that the sort has work to do.
    message.deliveryTime = Minute((minute * 7919) % 100000);
    return message;
}

// One device root with the store "Work" of `messages` messages of bodies of
// `bodyBytes`, and the UI thread's dispatcher.
struct Setup {
    Setup(int messages, int bodyBytes) : size(messages), body(bodyBytes) {
        platform::mapi::AddMessageStore(u"Work", u"SMTP");
        std::vector<platform::mapi::IncomingMessage> incoming;
        for (int i = 0; i < messages; ++i) {
            incoming.push_back(Incoming(i, bodyBytes));
            if (incoming.size() == kDeliveryBatch || i + 1 == messages) {
                platform::mapi::DeliverMessages(u"Work", incoming);
                incoming.clear();
            }
        }
        CThreadDispatcher::RegisterMain(&dispatcher);
    }
    ~Setup() { CThreadDispatcher::UnregisterMain(); }
    int size;
    int body;
    platform::ScopedDeviceRoot root;
    CThreadDispatcher dispatcher;
};

// The store of that size and body; another replaces the store of the last
// one.
Setup& TheSetup(int messages = kMessages, int bodyBytes = kShortBody) {
    static std::unique_ptr<Setup> setup;
    if (!setup || setup->size != messages || setup->body != bodyBytes) {
        setup.reset();
        setup = std::make_unique<Setup>(messages, bodyBytes);
    }
    return *setup;
}

void RunUiThread(CThreadDispatcher& dispatcher) {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    dispatcher.RunAll();
}

void BM_SelectByDeliveryTime(benchmark::State& state) {
    TheSetup(kMessages, static_cast<int>(state.range(0)));
    Veltra::Services::Messaging::MailDatabase database(Bstrlib::BString(u"Work"), nullptr);
    Veltra::Services::Messaging::MailSortBy byTime(Bstrlib::BString(u"DeliveryTime"),
                                                   Veltra::Services::Database::SortDirection::Ascending);
    bench::ResetPeakResident();
    for (auto _ : state) {
        const auto result = database.Select(nullptr, &byTime);
        state.counters["rows"] = result->GetCount();
    }
    state.counters["peak_resident"] = bench::ResidentBytes("VmHWM");
}

void BM_SelectByDeliveryTimeFloor(benchmark::State& state) {
    TheSetup(kMessages, static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    // Read and write, as the store's own connections open it: a read-only
    // connection cannot make the shared-memory file of a write-ahead log that
    // the store removed when its last connection closed.
    sqlite3_open_v2(platform::DeviceSystemPath("message_stores.db").c_str(), &db, SQLITE_OPEN_READWRITE,
                    nullptr);
    sqlite3_stmt* select = nullptr;
    std::string columns;
    for (ULONG tag : {PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT, PR_CONTENT_LENGTH,
                      PR_MESSAGE_CLASS, PR_MESSAGE_FLAGS, PR_MSG_STATUS})
        columns += ", " + std::to_string(tag);
    const std::string sql =
        "SELECT m.id, p.tag, p.value FROM messages m "
        "JOIN message_props t ON t.message = m.id AND t.tag = ?2 "
        "LEFT JOIN message_props p ON p.message = m.id AND p.tag IN (?2" +
        columns +
        ") WHERE m.folder = (SELECT folder FROM messages ORDER BY id LIMIT 1) "
        "ORDER BY t.value, m.id";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    sqlite3_bind_int64(select, 2, PR_MESSAGE_DELIVERY_TIME);
    for (auto _ : state) {
        int rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 2));
            ++rows;
        }
        sqlite3_reset(select);
        state.counters["values"] = rows;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
}

// Each body size's Select beside its floor, so that each store is filled
// once.
BENCHMARK(BM_SelectByDeliveryTime)->Arg(kShortBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectByDeliveryTimeFloor)->Arg(kShortBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectByDeliveryTime)->Arg(20 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectByDeliveryTimeFloor)->Arg(20 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectByDeliveryTime)->Arg(100 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectByDeliveryTimeFloor)->Arg(100 * 1024)->Unit(benchmark::kMillisecond);

struct Announcements {
    void Added(int, int) { ++added; }
    int added = 0;
};

void BM_ArrivalToItemsAdded(benchmark::State& state) {
    Setup& setup = TheSetup(static_cast<int>(state.range(0)));
    platform::TestClock clock;
    Veltra::Services::Messaging::MailDatabase database(Bstrlib::BString(u"Work"), nullptr);
    Veltra::Services::Messaging::MailSortBy byTime(Bstrlib::BString(u"DeliveryTime"),
                                                   Veltra::Services::Database::SortDirection::Ascending);
    const auto result = boost::static_pointer_cast<Veltra::Services::Messaging::MailQueryResult>(
        database.Select(nullptr, &byTime));
    Announcements announcements;
    result->ItemsAdded.Connect(&announcements, &Announcements::Added);
    // Every message loaded once, as a shown list has them.
    for (int i = 0; i < result->GetCount(); ++i) result->GetItem(i);
    int64_t minute = 200000;
    for (auto _ : state) {
        const int before = announcements.added;
        platform::mapi::DeliverMessage(u"Work", Incoming(minute++));
        while (result->GetPendingCount() == 0) RunUiThread(setup.dispatcher);
        clock.Advance(500);
        while (announcements.added == before) RunUiThread(setup.dispatcher);
    }
    state.counters["items"] = result->GetCount();
}
BENCHMARK(BM_ArrivalToItemsAdded)->Arg(kMessages)->Unit(benchmark::kMillisecond);

void BM_ArrivalToItemsAddedFloor(benchmark::State& state) {
    TheSetup(static_cast<int>(state.range(0)));
    bench::MailSession mail;
    bench::CountingSink sink;
    ULONG connection = 0;
    mail.store->Advise(0, nullptr, fnevObjectCreated, &sink, &connection);
    int64_t minute = 400000;
    for (auto _ : state) {
        const ULONG before = sink.heard;
        platform::mapi::DeliverMessage(u"Work", Incoming(minute++));
        while (sink.heard == before) std::this_thread::yield();
    }
    mail.store->Unadvise(connection);
}
BENCHMARK(BM_ArrivalToItemsAddedFloor)->Arg(kMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrivalToItemsAdded)->Arg(10 * kMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrivalToItemsAddedFloor)->Arg(10 * kMessages)->Unit(benchmark::kMillisecond);

}  // namespace
