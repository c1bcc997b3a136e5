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
// - BM_Delete/calls: Delete of the newest of 50,000 calls, which walks the
//   log in the order the calls were recorded and finds it last; the call is
//   recorded again after each (not timed), so it stays the newest;
// - BM_DeleteFloor/calls: bare SQLite doing the same work on the volume's
//   file: walking the rows that keep the call table's records whole, in the
//   order they were written, picking each one's start and end time out of
//   its row until the call's, then deleting that record's rows (its object, its properties and
//   its whole row), counting it out and logging the deletion for watchers, in
//   one transaction; the call is recorded again likewise;
// - BM_DeleteAll/calls: DeleteAll of a log of 3,000 calls, recorded anew
//   before each pass (not timed);
// - BM_DeleteAllFloor/calls: bare SQLite deleting as many rows one by one,
//   in one transaction, from a table of the calls' fields in a file of the
//   same device root with the volume's journal settings.
// The cases share one device root: each brings the store and the log to its
// sizes first, and they are registered so that the sizes only grow; the
// cleared log comes last. The test command's brief run deletes from and
// clears a tenth of the calls (the label says so), which keeps it short under
// the sanitizers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "BareSqlite.h"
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
platform::RecordedCall Call(int i) {
    platform::RecordedCall call;
    call.kind = static_cast<IOM>(i % 3);
    call.start = {static_cast<DWORD>(i * 1000), 0x01d5c000};
    call.end = {static_cast<DWORD>(i * 1000 + 500), 0x01d5c000};
    call.number = i % 2 ? Number(i % kCalledContacts) : Number(kStrangers + i);
    return call;
}

int64_t Ticks(const FILETIME& time) {
    return static_cast<int64_t>(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

void SeedCalls(int calls) {
    Sizes& seeded = Seeded();
    if (seeded.calls > calls) {
        Veltra::Services::CallLog::CallLogDatabase().DeleteAll();
        seeded.calls = 0;
    }
    for (; seeded.calls < calls; ++seeded.calls) platform::RecordCall(Call(seeded.calls));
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

// The calls of a case of the argument: a tenth in the brief run, or
// `brief` when given (the calls seeded already, which then stay).
int CallsOf(benchmark::State& state, int brief = 0) {
    const int calls = static_cast<int>(state.range(0));
    if (!bench::BriefRun()) return calls;
    const int run = brief ? brief : calls / 10;
    state.SetLabel("brief run: " + std::to_string(run) + " calls");
    return run;
}

// The brief run deletes among the calls the selects seeded.
constexpr int kBriefDeleteCalls = 10000;

void BM_Delete(benchmark::State& state) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    Veltra::Services::CallLog::CallLogDatabase database;
    database.LastNumberOfCalls = 1;
    // The result holds the call, newest first.
    const auto newest = database.Select(nullptr, nullptr);
    if (newest->GetCount() != 1 ||
        Ticks(newest->GetItem(0)->GetEntry().ftStartTime) != Ticks(Call(calls - 1).start)) {
        state.SkipWithError("the newest call was not selected");
        return;
    }
    for (auto _ : state) {
        if (database.Delete(*newest->GetItem(0)) !=
            Veltra::Services::Database::DatabaseOperationResult::Success) {
            state.SkipWithError("the call was not deleted");
            break;
        }
        state.PauseTiming();
        platform::RecordCall(Call(calls - 1));
        state.ResumeTiming();
    }
}

using bench::Statement;

// The start and end time of a record's row: its properties by ascending id,
// each as its id (4 bytes), its SQLite kind (1 byte) and an integer or a real
// in 8 bytes, or a size (4 bytes) and as many bytes, or nothing for a null.
// The two times have the lowest ids of a call's properties: they lead.
void TimesOf(const void* row, int size, int64_t (&times)[2]) {
    const auto* at = static_cast<const unsigned char*>(row);
    const unsigned char* const last = at + size;
    while (at + 5 <= last) {
        uint32_t id = 0;
        std::memcpy(&id, at, 4);
        const int kind = at[4];
        at += 5;
        if (id > platform::calllog::kEndTime) return;
        if (kind == SQLITE_INTEGER || kind == SQLITE_FLOAT) {
            if (kind == SQLITE_INTEGER && id == platform::calllog::kStartTime) std::memcpy(&times[0], at, 8);
            if (kind == SQLITE_INTEGER && id == platform::calllog::kEndTime) std::memcpy(&times[1], at, 8);
            at += 8;
        } else if (kind == SQLITE_BLOB) {
            uint32_t bytes = 0;
            std::memcpy(&bytes, at, 4);
            at += 4 + bytes;
        }
    }
}

void BM_DeleteFloor(benchmark::State& state) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    std::string host;
    platform::DevicePathToHost(platform::kCallLogVolume, host);
    sqlite3* db = nullptr;
    sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 10000);
    {
        sqlite3_int64 log = 0;
        {
            Statement find(db, "SELECT oid FROM databases");
            if (sqlite3_step(*find) == SQLITE_ROW) log = sqlite3_column_int64(*find, 0);
        }
        const std::string properties = "d" + std::to_string(log);
        const std::string records = "r" + std::to_string(log);
        // Each record's row, which keeps its properties whole, in the order
        // the records were written.
        Statement walk(db, "SELECT rec, props FROM " + records + " ORDER BY rec");
        Statement object(db, "DELETE FROM objects WHERE oid = ?1 AND db = ?2");
        Statement values(db, "DELETE FROM " + properties + " WHERE rec = ?1");
        Statement row(db, "DELETE FROM " + records + " WHERE rec = ?1");
        Statement count(db, "UPDATE counts SET records = records - 1 WHERE db = ?1");
        Statement logged(db, "INSERT INTO changes(db, oid, kind) VALUES(?1, ?2, ?3)");
        sqlite3_bind_int64(*object, 2, log);
        sqlite3_bind_int64(*count, 1, log);
        sqlite3_bind_int64(*logged, 1, log);
        sqlite3_bind_int64(*logged, 3, DB_CEOID_RECORD_DELETED);
        const platform::RecordedCall call = Call(calls - 1);
        const int64_t start = Ticks(call.start);
        const int64_t end = Ticks(call.end);
        for (auto _ : state) {
            sqlite3_int64 found = 0;
            while (sqlite3_step(*walk) == SQLITE_ROW) {
                int64_t times[2] = {};
                TimesOf(sqlite3_column_blob(*walk, 1), sqlite3_column_bytes(*walk, 1), times);
                if (times[0] == start && times[1] == end) {
                    found = sqlite3_column_int64(*walk, 0);
                    break;
                }
            }
            sqlite3_reset(*walk);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            sqlite3_bind_int64(*object, 1, found);
            const int deleted = object.Run() == SQLITE_DONE ? sqlite3_changes(db) : 0;
            sqlite3_bind_int64(*values, 1, found);
            values.Run();
            sqlite3_bind_int64(*row, 1, found);
            row.Run();
            count.Run();
            sqlite3_bind_int64(*logged, 2, found);
            logged.Run();
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            if (deleted != 1) {
                state.SkipWithError("the floor did not delete the call");
                break;
            }
            state.PauseTiming();
            platform::RecordCall(call);
            state.ResumeTiming();
        }
    }
    sqlite3_close_v2(db);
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

BENCHMARK(BM_Delete)->ArgName("calls")->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteFloor)->ArgName("calls")->Arg(50000)->Unit(benchmark::kMillisecond);

// Each pass records its calls anew, one commit a call, which takes far
// longer than the clearing: a few passes.
BENCHMARK(BM_DeleteAll)->ArgName("calls")->Arg(3000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAllFloor)->ArgName("calls")->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
