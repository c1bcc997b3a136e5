// The call log's Select over its calls, each with a number (half of them a
// contact's), beside a contact store, beside its floor:
// - BM_Select/contacts/calls/limit: Select without a limit (0) and with the
//   limit 20, each numbered call looking its number's owner up once: 1,000
//   calls over 2,000 contacts, the same over ten times the contacts (the
//   look-up's cost must not grow with them), and ten times the calls;
// - BM_SelectFloor/contacts/calls/limit: bare SQLite doing the same work
//   over the same files: reading every property of the call table's records
//   (all of them, or the first 20) from the volume's file, and looking each
//   call's number up in the contact store's file by the index the store
//   files numbers under, comparing the texts found with it.
// - BM_DeleteAll/calls: DeleteAll of a log of 3,000 calls, recorded anew
//   before each pass (not timed);
// - BM_DeleteAllFloor/calls: bare SQLite deleting as many rows one by one,
//   in one transaction, from a table of the calls' fields in a file of the
//   same device root with the volume's journal settings.
// The cases share one device root: each brings the store and the log to its
// sizes first, and they are registered so that the sizes only grow; the
// cleared log comes last. The test command's brief run clears a tenth of the
// calls (the label says so), which keeps it short under the sanitizers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "VirtualScreen.h"
#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/phone.h"
#include "platform/poom.h"
#include "platform/utf.h"
#include "veltra/services/call_log/CallLogDatabase.h"
#include "veltra/services/contacts/PoomDatabase.h"

namespace {

constexpr int kLimit = 20;
constexpr int kCalledContacts = 2000;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kMobile = 0x0096001F;
// Numbers from here on belong to nobody.
constexpr int kStrangers = 1000000;

std::u16string Number(int i) {
    return u"+31 6 " + platform::Utf8ToUtf16(std::to_string(10000000 + i));
}

struct Sizes {
    int contacts = 0;
    int calls = 0;
};

Sizes& Seeded() {
    static Sizes* sizes = [] {
        static platform::ScopedDeviceRoot root;
        Veltra::Services::Contacts::PoomDatabase::Instance();
        return new Sizes;
    }();
    return *sizes;
}

void SeedContacts(int contacts) {
    Sizes& seeded = Seeded();
    if (seeded.contacts > contacts) {
        platform::poom::RemoveAllContacts();
        seeded.contacts = 0;
    }
    for (; seeded.contacts < contacts; ++seeded.contacts) {
        const int i = seeded.contacts;
        platform::poom::AddContact(
            {platform::poom::Text(kFileAs, u"Name " + platform::Utf8ToUtf16(std::to_string(i))),
             platform::poom::Text(kMobile, Number(i))});
    }
}

// Every second call is one of the first 2,000 contacts'; the others are
// strangers'.
void SeedCalls(int calls) {
    Sizes& seeded = Seeded();
    if (seeded.calls > calls) {
        Veltra::Services::CallLog::CallLogDatabase().DeleteAll();
        seeded.calls = 0;
    }
    for (; seeded.calls < calls; ++seeded.calls) {
        const int i = seeded.calls;
        platform::RecordedCall call;
        call.kind = static_cast<IOM>(i % 3);
        call.start = {static_cast<DWORD>(i * 1000), 0x01d5c000};
        call.end = {static_cast<DWORD>(i * 1000 + 500), 0x01d5c000};
        call.number = i % 2 ? Number(i % kCalledContacts) : Number(kStrangers + i);
        platform::RecordCall(call);
    }
}

void BM_Select(benchmark::State& state) {
    SeedContacts(static_cast<int>(state.range(0)));
    SeedCalls(static_cast<int>(state.range(1)));
    Veltra::Services::CallLog::CallLogDatabase database;
    database.LastNumberOfCalls = static_cast<uint32_t>(state.range(2));
    const int expected = static_cast<int>(state.range(2) ? state.range(2) : state.range(1));
    for (auto _ : state) {
        auto result = database.Select(nullptr, nullptr);
        if (result->GetCount() != expected) state.SkipWithError("the selection lost calls");
    }
}

// The number's digits as the contact store files them: the last ones, last
// first.
std::string NumberTail(const std::string& number) {
    std::string tail;
    for (auto it = number.rbegin(); it != number.rend() && tail.size() < 5; ++it) {
        if (*it >= '0' && *it <= '9') tail += *it;
    }
    return tail;
}

sqlite3* OpenReadOnly(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    return db;
}

void BM_SelectFloor(benchmark::State& state) {
    SeedContacts(static_cast<int>(state.range(0)));
    SeedCalls(static_cast<int>(state.range(1)));
    std::string host;
    platform::DevicePathToHost(platform::kCallLogVolume, host);
    sqlite3* db = OpenReadOnly(host);
    sqlite3* contacts = OpenReadOnly(platform::DeviceSystemPath("contacts.db"));
    // The table the call log's database is kept in.
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid FROM databases", -1, &find, nullptr);
    sqlite3_step(find);
    const std::string table = "d" + std::to_string(sqlite3_column_int64(find, 0));
    sqlite3_finalize(find);
    const sqlite3_int64 limit = state.range(2) ? state.range(2) : -1;
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db,
                       ("SELECT rec, propid, v FROM " + table + " WHERE rec IN (SELECT DISTINCT rec FROM " +
                        table + " ORDER BY rec LIMIT ?1)")
                           .c_str(),
                       -1, &scan, nullptr);
    sqlite3_stmt* owner = nullptr;
    sqlite3_prepare_v2(contacts, "SELECT oid, value FROM props WHERE number_tail = ?1", -1, &owner, nullptr);
    std::string number;
    for (auto _ : state) {
        sqlite3_bind_int64(scan, 1, limit);
        int rows = 0;
        int numbered = 0;
        int owned = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            const auto propid = static_cast<DWORD>(sqlite3_column_int64(scan, 1));
            const void* value = sqlite3_column_blob(scan, 2);
            const int size = sqlite3_column_bytes(scan, 2);
            benchmark::DoNotOptimize(value);
            ++rows;
            if (propid != platform::calllog::kNumber) continue;
            ++numbered;
            // Texts are UTF-16BE; a number's are ASCII.
            const auto* bytes = static_cast<const unsigned char*>(value);
            number.clear();
            for (int i = 1; i < size; i += 2) number += static_cast<char>(bytes[i]);
            const std::string tail = NumberTail(number);
            sqlite3_bind_text(owner, 1, tail.data(), static_cast<int>(tail.size()), SQLITE_STATIC);
            while (sqlite3_step(owner) == SQLITE_ROW) {
                if (number == reinterpret_cast<const char*>(sqlite3_column_text(owner, 1))) {
                    ++owned;
                    break;
                }
            }
            sqlite3_reset(owner);
        }
        sqlite3_reset(scan);
        benchmark::DoNotOptimize(rows);
        // Every second call is a contact's.
        if (owned * 2 != numbered) state.SkipWithError("the floor lost owners");
    }
    sqlite3_finalize(owner);
    sqlite3_finalize(scan);
    sqlite3_close_v2(contacts);
    sqlite3_close_v2(db);
}

BENCHMARK(BM_Select)
    ->ArgNames({"contacts", "calls", "limit"})
    ->Args({2000, 1000, 0})
    ->Args({2000, 1000, kLimit})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectFloor)
    ->ArgNames({"contacts", "calls", "limit"})
    ->Args({2000, 1000, 0})
    ->Args({2000, 1000, kLimit})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select)
    ->ArgNames({"contacts", "calls", "limit"})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, kLimit})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectFloor)
    ->ArgNames({"contacts", "calls", "limit"})
    ->Args({20000, 1000, 0})
    ->Args({20000, 1000, kLimit})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Select)
    ->ArgNames({"contacts", "calls", "limit"})
    ->Args({20000, 10000, 0})
    ->Args({20000, 10000, kLimit})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectFloor)
    ->ArgNames({"contacts", "calls", "limit"})
    ->Args({20000, 10000, 0})
    ->Args({20000, 10000, kLimit})
    ->Unit(benchmark::kMillisecond);

// The calls a case of the argument clears: a tenth in the brief run.
int CallsOf(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(0));
    if (!bench::BriefRun()) return calls;
    state.SetLabel("brief run: " + std::to_string(calls / 10) + " calls");
    return calls / 10;
}

void BM_DeleteAll(benchmark::State& state) {
    const int calls = CallsOf(state);
    Veltra::Services::CallLog::CallLogDatabase database;
    for (auto _ : state) {
        state.PauseTiming();
        SeedCalls(calls);
        state.ResumeTiming();
        database.DeleteAll();
        state.PauseTiming();
        Seeded().calls = 0;
        if (database.Select(nullptr, nullptr)->GetCount() != 0) state.SkipWithError("calls were left");
        state.ResumeTiming();
    }
}

void BM_DeleteAllFloor(benchmark::State& state) {
    const int calls = CallsOf(state);
    Seeded();
    std::string host;
    platform::DevicePathToHost(u"\\calls-floor.db", host);
    sqlite3* db = nullptr;
    sqlite3_open(host.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS calls(id INTEGER PRIMARY KEY, start INTEGER, end INTEGER,"
        " kind INTEGER, flags INTEGER, cidt INTEGER, number TEXT, name TEXT, nametype TEXT, note TEXT)",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO calls VALUES(?1, ?2, ?3, ?4, 0, 1, ?5, NULL, NULL, NULL)", -1,
                       &insert, nullptr);
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM calls WHERE id = ?1", -1, &remove, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < calls; ++i) {
            const std::u16string number = i % 2 ? Number(i % kCalledContacts) : Number(kStrangers + i);
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_int64(insert, 2, int64_t{0x01d5c000} << 32 | i * 1000);
            sqlite3_bind_int64(insert, 3, int64_t{0x01d5c000} << 32 | (i * 1000 + 500));
            sqlite3_bind_int(insert, 4, i % 3);
            sqlite3_bind_text16(insert, 5, number.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        int deleted = 0;
        for (int i = 0; i < calls; ++i) {
            sqlite3_bind_int(remove, 1, i + 1);
            sqlite3_step(remove);
            deleted += sqlite3_changes(db);
            sqlite3_reset(remove);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        if (deleted != calls) state.SkipWithError("the floor's delete failed");
    }
    sqlite3_finalize(remove);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// Each pass records its calls anew, one commit a call, which takes far
// longer than the clearing: a few passes.
BENCHMARK(BM_DeleteAll)->ArgName("calls")->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAllFloor)->ArgName("calls")->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
