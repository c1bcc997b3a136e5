// The call log's Select over its calls, each with a number (half of them a
// contact's, the other half each a stranger's number of its own), beside a
// contact store of 20,000 contacts, beside its floor:
// - BM_Select/contacts/calls/missed: Select of every call (missed 0) and of
//   the missed calls (1), of 5,000 and 50,000 calls; the counters give what
//   the result holds and the peak over what the process held before;
// - BM_SelectFloor/contacts/calls/missed: bare SQLite doing the same work
//   over the same files: reading every property of the call table's records
//   from the volume's file, and looking each numbered call's (of the kind)
//   number up in the contact store's file by the index the store files
//   numbers under, comparing the texts found with it;
// - BM_FirstScreen/contacts/calls/after and BM_FirstScreenFloor: the newest
//   20 calls selected first in a fresh process of this program, and the
//   floor's work for them in one; `after` 0 at once, 300 that many
//   milliseconds after the contact database was made at the program's start;
// - BM_Delete/calls: Delete of the newest of 50,000 calls; the call is
//   recorded again after each (not timed), so it stays the newest;
// - BM_DeleteFloor/calls: bare SQLite doing the same work on the volume's
//   file: finding the first record written with the call's times by the
//   index of the table's values, then deleting that record's rows (its
//   object, its properties and its whole row), counting it out and logging
//   the deletion for watchers, in one transaction; the call is recorded
//   again likewise;
// - BM_DeleteAll/calls: DeleteAll of a log of 3,000 calls, recorded anew
//   before each pass (not timed);
// - BM_DeleteAllFloor/calls: bare SQLite deleting as many rows one by one,
//   in one transaction, from a table of the calls' fields in a file of the
//   same device root with the volume's journal settings.
// The cases share one device root: each brings the store and the log to its
// sizes first, and they are registered so that the sizes only grow; the
// cleared log comes last. The test command's brief run selects among,
// deletes from and clears a tenth of the calls (the label says so), which
// keeps it short under the sanitizers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BareSqlite.h"
#include "FreshProcess.h"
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

// The calls of a case: a tenth in the brief run.
int SelectedCalls(benchmark::State& state) {
    const int calls = static_cast<int>(state.range(1));
    if (!bench::BriefRun()) return calls;
    state.SetLabel("brief run: " + std::to_string(calls / 10) + " calls");
    return calls / 10;
}

void BM_Select(benchmark::State& state) {
    const int calls = SelectedCalls(state);
    SeedContacts(static_cast<int>(state.range(0)));
    SeedCalls(calls);
    Veltra::Services::CallLog::CallLogDatabase database;
    Veltra::Services::CallLog::CallLogWhereCondition missed;
    missed.SetCondition(Bstrlib::BString(u"Filter"), Veltra::Services::Database::Operator::Equals,
                        Veltra::Services::CallLog::CallLogWhereCondition::Missed);
    const bool onlyMissed = state.range(2) != 0;
    int expected = 0;
    for (int i = 0; i < calls; ++i) expected += !onlyMissed || Call(i).kind == IOM_MISSED;
    double held = 0;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = bench::ResetPeakResident();
        state.ResumeTiming();
        auto result = database.Select(onlyMissed ? &missed : nullptr, nullptr);
        state.PauseTiming();
        if (result->GetCount() != expected) state.SkipWithError("the selection lost calls");
        held = bench::ResidentBytes("VmRSS") - before;
        peak = bench::ResidentBytes("VmHWM") - before;
        result.reset();
        state.ResumeTiming();
    }
    state.counters["held_MB"] = held / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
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

// Bare SQLite reading the call log's records and their owners: the records
// (all of them, or the first `limit`) found by the volume's index, every
// value of each read, and the owner of each numbered call (of the kind
// asked, -1 any) looked up in the contact store's file by the index it files
// numbers under, comparing the texts found.
class FloorSelect {
public:
    FloorSelect() {
        std::string host;
        platform::DevicePathToHost(platform::kCallLogVolume, host);
        m_log = OpenReadOnly(host);
        m_contacts = OpenReadOnly(platform::DeviceSystemPath("contacts.db"));
        // The table the call log's database is kept in.
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(m_log, "SELECT oid FROM databases", -1, &find, nullptr);
        sqlite3_step(find);
        const std::string table = "d" + std::to_string(sqlite3_column_int64(find, 0));
        sqlite3_finalize(find);
        sqlite3_prepare_v2(
            m_log,
            ("SELECT rec, propid, v FROM " + table + " WHERE rec IN (SELECT DISTINCT rec FROM " + table +
             " ORDER BY rec DESC LIMIT ?1)")
                .c_str(),
            -1, &m_scan, nullptr);
        sqlite3_prepare_v2(m_contacts, "SELECT oid, value FROM props WHERE number_tail = ?1", -1, &m_owner,
                           nullptr);
    }
    ~FloorSelect() {
        sqlite3_finalize(m_owner);
        sqlite3_finalize(m_scan);
        sqlite3_close_v2(m_contacts);
        sqlite3_close_v2(m_log);
    }
    FloorSelect(const FloorSelect&) = delete;
    FloorSelect& operator=(const FloorSelect&) = delete;

    // The numbered calls of the kind and how many of them have an owner.
    std::pair<int, int> Run(sqlite3_int64 limit, int kind) {
        sqlite3_bind_int64(m_scan, 1, limit);
        int numbered = 0;
        int owned = 0;
        // A record's properties come in the order of their ids: the kind
        // before the number.
        int recordKind = -1;
        while (sqlite3_step(m_scan) == SQLITE_ROW) {
            const auto propid = static_cast<DWORD>(sqlite3_column_int64(m_scan, 1));
            if (propid == platform::calllog::kKind) recordKind = sqlite3_column_int(m_scan, 2);
            const void* value = sqlite3_column_blob(m_scan, 2);
            const int size = sqlite3_column_bytes(m_scan, 2);
            benchmark::DoNotOptimize(value);
            if (propid != platform::calllog::kNumber || (kind >= 0 && recordKind != kind)) continue;
            ++numbered;
            // Texts are UTF-16BE; a number's are ASCII.
            const auto* bytes = static_cast<const unsigned char*>(value);
            m_number.clear();
            for (int i = 1; i < size; i += 2) m_number += static_cast<char>(bytes[i]);
            const std::string tail = NumberTail(m_number);
            sqlite3_bind_text(m_owner, 1, tail.data(), static_cast<int>(tail.size()), SQLITE_STATIC);
            while (sqlite3_step(m_owner) == SQLITE_ROW) {
                if (m_number == reinterpret_cast<const char*>(sqlite3_column_text(m_owner, 1))) {
                    ++owned;
                    break;
                }
            }
            sqlite3_reset(m_owner);
        }
        sqlite3_reset(m_scan);
        return {numbered, owned};
    }

private:
    sqlite3* m_log = nullptr;
    sqlite3* m_contacts = nullptr;
    sqlite3_stmt* m_scan = nullptr;
    sqlite3_stmt* m_owner = nullptr;
    std::string m_number;
};

void BM_SelectFloor(benchmark::State& state) {
    const int calls = SelectedCalls(state);
    SeedContacts(static_cast<int>(state.range(0)));
    SeedCalls(calls);
    FloorSelect floor;
    const int kind = state.range(2) ? IOM_MISSED : -1;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = bench::ResetPeakResident();
        state.ResumeTiming();
        const auto [numbered, owned] = floor.Run(-1, kind);
        // Every second call is a contact's.
        if (numbered == 0 || owned * 2 < numbered - 1 || owned * 2 > numbered + 1)
            state.SkipWithError("the floor lost owners");
        state.PauseTiming();
        peak = bench::ResidentBytes("VmHWM") - before;
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak / 1e6;
}

// Every call (missed 0) and the missed calls (1) of 5,000 and 50,000 calls
// over 20,000 contacts.
BENCHMARK(BM_Select)
    ->ArgNames({"contacts", "calls", "missed"})
    ->Args({20000, 5000, 0})
    ->Args({20000, 5000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectFloor)
    ->ArgNames({"contacts", "calls", "missed"})
    ->Args({20000, 5000, 0})
    ->Args({20000, 5000, 1})
    ->Unit(benchmark::kMillisecond);

// The first screen, the newest 20 calls, selected first in a fresh process,
// and its floor in a fresh process. With `after` 0 the contact database is
// made on the way; otherwise it is made as the program starts, and the
// screen is opened that many milliseconds later (as a page of the shell
// shows), the floor likewise.
void FreshFirstScreen(benchmark::State& state, const std::string& work) {
    const int calls = SelectedCalls(state);
    SeedContacts(static_cast<int>(state.range(0)));
    SeedCalls(calls);
    const std::string asked = work + "-" + std::to_string(state.range(2));
    for (auto _ : state) {
        const std::vector<double> figures = bench::RunFresh(asked, platform::DeviceRoot());
        if (figures.size() != 1) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(figures[0] / 1000);
    }
}

void BM_FirstScreen(benchmark::State& state) {
    FreshFirstScreen(state, "first-screen");
}

void BM_FirstScreenFloor(benchmark::State& state) {
    FreshFirstScreen(state, "first-screen-floor");
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<double> FirstScreen(int after) {
    if (after) {
        Veltra::Services::Contacts::PoomDatabase::Instance();
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
    }
    const auto start = std::chrono::steady_clock::now();
    Veltra::Services::CallLog::CallLogDatabase database;
    database.LastNumberOfCalls = kLimit;
    const auto result = database.Select(nullptr, nullptr);
    const double elapsed = MillisecondsSince(start);
    return result->GetCount() == kLimit ? std::vector<double>{elapsed} : std::vector<double>{};
}

std::vector<double> FirstScreenFloor(int after) {
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    const auto start = std::chrono::steady_clock::now();
    FloorSelect floor;
    const auto [numbered, owned] = floor.Run(kLimit, -1);
    const double elapsed = MillisecondsSince(start);
    return numbered == kLimit && owned > 0 ? std::vector<double>{elapsed} : std::vector<double>{};
}

constexpr int kShellShown = 300;

[[maybe_unused]] const bool g_freshWorks = [] {
    for (int after : {0, kShellShown}) {
        bench::FreshWorks()["first-screen-" + std::to_string(after)] = [after] { return FirstScreen(after); };
        bench::FreshWorks()["first-screen-floor-" + std::to_string(after)] = [after] {
            return FirstScreenFloor(after);
        };
    }
    return true;
}();

BENCHMARK(BM_FirstScreen)
    ->ArgNames({"contacts", "calls", "after"})
    ->Args({20000, 5000, 0})
    ->Args({20000, 5000, kShellShown})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstScreenFloor)
    ->ArgNames({"contacts", "calls", "after"})
    ->Args({20000, 5000, 0})
    ->Args({20000, 5000, kShellShown})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Select)
    ->ArgNames({"contacts", "calls", "missed"})
    ->Args({20000, 50000, 0})
    ->Args({20000, 50000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectFloor)
    ->ArgNames({"contacts", "calls", "missed"})
    ->Args({20000, 50000, 0})
    ->Args({20000, 50000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstScreen)
    ->ArgNames({"contacts", "calls", "after"})
    ->Args({20000, 50000, 0})
    ->Args({20000, 50000, kShellShown})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstScreenFloor)
    ->ArgNames({"contacts", "calls", "after"})
    ->Args({20000, 50000, 0})
    ->Args({20000, 50000, kShellShown})
    ->UseManualTime()
    ->Iterations(5)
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

void BM_DeleteFloor(benchmark::State& state) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    std::string host;
    platform::DevicePathToHost(platform::kCallLogVolume, host);
    sqlite3* db = nullptr;
    sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 10000);
    // The volume's own settings for its commits.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    {
        sqlite3_int64 log = 0;
        {
            Statement find(db, "SELECT oid FROM databases");
            if (sqlite3_step(*find) == SQLITE_ROW) log = sqlite3_column_int64(*find, 0);
        }
        const std::string properties = "d" + std::to_string(log);
        const std::string records = "r" + std::to_string(log);
        // The first record written with the call's times, found by the
        // index of the table's values.
        Statement find(db, "SELECT s.rec FROM " + properties + " s JOIN " + properties +
                               " e ON e.rec = s.rec AND e.propid = ?3 AND e.v = ?4 WHERE s.propid = ?1 AND "
                               "s.v = ?2 ORDER BY s.rec LIMIT 1");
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
        sqlite3_bind_int64(*find, 1, platform::calllog::kStartTime);
        sqlite3_bind_int64(*find, 2, Ticks(call.start));
        sqlite3_bind_int64(*find, 3, platform::calllog::kEndTime);
        sqlite3_bind_int64(*find, 4, Ticks(call.end));
        for (auto _ : state) {
            sqlite3_int64 found = 0;
            if (sqlite3_step(*find) == SQLITE_ROW) found = sqlite3_column_int64(*find, 0);
            sqlite3_reset(*find);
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

int main(int argc, char** argv) {
    const int fresh = bench::RunFreshIfAsked(argc, argv);
    if (fresh >= 0) return fresh;
    bench::ReadBriefRun(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
