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
// - BM_FreshDelete/calls: the top call of a shown first screen deleted in a
//   fresh process of this program: Select of the newest 20 calls (not
//   timed), then Delete of its item 0 and the database's end, which
//   unmounts the volume that it kept mounted; the call is recorded again
//   after each (not timed);
// - BM_FreshDeleteFloor/calls: bare SQLite doing the delete floor's work in
//   a fresh process, from the volume's file open (not timed) to its close;
// - BM_FreshRecordCall/calls: a call recorded (RecordCall) in a fresh
//   process, deleted again after each (not timed);
// - BM_FreshRecordCallFloor/calls: bare SQLite writing the same record in a
//   fresh process likewise: its object, its property rows, its whole row,
//   its count and its entry in the change log, in one transaction;
// - BM_CopyVolume/calls: CopyFile of the volume of 50,000 calls, at rest
//   with its write-ahead file kept, to a new name; the copy is deleted after
//   each (not timed);
// - BM_CopyVolumeFloor/calls: the volume's bytes (its file and its
//   write-ahead file) copied with plain reads and writes to new files,
//   removed after each likewise;
// - BM_DeleteAll/calls: DeleteAll of a log of 3,000 calls, written anew
//   before each pass (not timed);
// - BM_DeleteAllFloor/calls: bare SQLite deleting as many rows one by one,
//   in one transaction, from a table of the calls' fields in a file of the
//   same device root with the volume's journal settings.
// The floors that write commit as the volume does: each commit synced
// (synchronous FULL), which makes it durable when it returns, and the
// write-ahead file left in place when a connection closes.
// The cases share one device root: each brings the store and the log to its
// sizes first, and they are registered so that the sizes only grow; the
// cleared log comes last. The test command's brief run selects among,
// deletes from and clears a tenth of the calls (the label says so), which
// keeps it short under the sanitizers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

// The properties of the call's record, as the phone writes them.
std::vector<CEPROPVAL> RecordOf(const platform::RecordedCall& call) {
    std::vector<CEPROPVAL> values(6);
    values[0].propid = platform::calllog::kStartTime;
    values[0].val.filetime = call.start;
    values[1].propid = platform::calllog::kEndTime;
    values[1].val.filetime = call.end;
    values[2].propid = platform::calllog::kKind;
    values[2].val.ulVal = static_cast<ULONG>(call.kind);
    values[3].propid = platform::calllog::kFlags;
    values[3].val.ulVal = call.flags;
    values[4].propid = platform::calllog::kCallerIdType;
    values[4].val.ulVal = CALLERIDTYPE_AVAILABLE;
    values[5].propid = platform::calllog::kNumber;
    values[5].val.lpwstr = const_cast<LPWSTR>(call.number.c_str());
    return values;
}

// The first call is recorded as the phone records it, which makes the log;
// the others are written in one transaction, where recording each would
// commit each (a log of 50,000 calls fills over years, not in a benchmark).
void SeedCalls(int calls) {
    Sizes& seeded = Seeded();
    if (seeded.calls > calls) {
        Veltra::Services::CallLog::CallLogDatabase().DeleteAll();
        seeded.calls = 0;
    }
    if (seeded.calls >= calls) return;
    if (seeded.calls == 0) platform::RecordCall(Call(seeded.calls++));
    CEGUID volume{};
    CeMountDBVolEx(&volume, platform::kCallLogVolume, nullptr, OPEN_EXISTING);
    HANDLE session = CeCreateSession(&volume);
    CEOID oid = 0;
    HANDLE log =
        CeOpenDatabaseInSession(session, &volume, &oid, platform::kCallLogDatabase, nullptr, 0, nullptr);
    CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT);
    for (; seeded.calls < calls; ++seeded.calls) {
        const platform::RecordedCall call = Call(seeded.calls);
        std::vector<CEPROPVAL> values = RecordOf(call);
        CeWriteRecordProps(log, 0, static_cast<WORD>(values.size()), values.data());
    }
    CeEndTransaction(session, TRUE);
    CloseHandle(log);
    CloseHandle(session);
    CeUnmountDBVol(&volume);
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

// Bare SQLite on the volume's file, deleting and writing the call log's
// records as the volume writes them: a record is its object, its property
// rows, its whole row and its count, and each write is logged for watchers.
class FloorLog {
public:
    FloorLog()
        : m_log(LogDatabase(m_connection.db)),
          m_find(m_connection.db,
                 "SELECT s.rec FROM " + Properties() + " s JOIN " + Properties() +
                     " e ON e.rec = s.rec AND e.propid = ?3 AND e.v = ?4 WHERE s.propid = ?1 "
                     "AND s.v = ?2 ORDER BY s.rec LIMIT 1"),
          m_deleteObject(m_connection.db, "DELETE FROM objects WHERE oid = ?1 AND db = ?2"),
          m_deleteValues(m_connection.db, "DELETE FROM " + Properties() + " WHERE rec = ?1"),
          m_deleteRow(m_connection.db, "DELETE FROM r" + std::to_string(m_log) + " WHERE rec = ?1"),
          m_insertObject(m_connection.db, "INSERT INTO objects(db) VALUES(?1)"),
          m_insertValue(m_connection.db,
                        "INSERT OR REPLACE INTO " + Properties() + "(rec, propid, v) VALUES(?1, ?2, ?3)"),
          m_insertRow(m_connection.db,
                      "INSERT OR REPLACE INTO r" + std::to_string(m_log) + "(rec, props) VALUES(?1, ?2)"),
          m_count(m_connection.db, "UPDATE counts SET records = records + ?2 WHERE db = ?1"),
          m_logged(m_connection.db, "INSERT INTO changes(db, oid, kind) VALUES(?1, ?2, ?3)") {}

    // Deletes the first record written with the call's times, found by the
    // index of the table's values, in one transaction.
    bool Delete(const platform::RecordedCall& call) {
        sqlite3_bind_int64(*m_find, 1, platform::calllog::kStartTime);
        sqlite3_bind_int64(*m_find, 2, Ticks(call.start));
        sqlite3_bind_int64(*m_find, 3, platform::calllog::kEndTime);
        sqlite3_bind_int64(*m_find, 4, Ticks(call.end));
        sqlite3_int64 found = 0;
        if (sqlite3_step(*m_find) == SQLITE_ROW) found = sqlite3_column_int64(*m_find, 0);
        sqlite3_reset(*m_find);
        sqlite3_exec(m_connection.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(*m_deleteObject, 1, found);
        sqlite3_bind_int64(*m_deleteObject, 2, m_log);
        const int deleted = m_deleteObject.Run() == SQLITE_DONE ? sqlite3_changes(m_connection.db) : 0;
        sqlite3_bind_int64(*m_deleteValues, 1, found);
        m_deleteValues.Run();
        sqlite3_bind_int64(*m_deleteRow, 1, found);
        m_deleteRow.Run();
        Count(-1);
        Log(found, DB_CEOID_RECORD_DELETED);
        return sqlite3_exec(m_connection.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK &&
               deleted == 1;
    }

    // Writes the call as a new record, in one transaction.
    bool Record(const platform::RecordedCall& call) {
        std::vector<std::pair<CEPROPID, Value>> values = {
            {platform::calllog::kStartTime, Value{Ticks(call.start), {}}},
            {platform::calllog::kEndTime, Value{Ticks(call.end), {}}},
            {platform::calllog::kKind, Value{static_cast<int64_t>(call.kind), {}}},
            {platform::calllog::kFlags, Value{static_cast<int64_t>(call.flags), {}}},
            {platform::calllog::kCallerIdType,
             Value{static_cast<int64_t>(call.number.empty() ? CALLERIDTYPE_UNAVAILABLE
                                                            : CALLERIDTYPE_AVAILABLE),
                   {}}}};
        if (!call.number.empty())
            values.emplace_back(platform::calllog::kNumber, Value{0, Text(call.number)});
        sqlite3_exec(m_connection.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(*m_insertObject, 1, m_log);
        const bool made = m_insertObject.Run() == SQLITE_DONE;
        const sqlite3_int64 record = sqlite3_last_insert_rowid(m_connection.db);
        std::string row;
        for (const auto& [id, value] : values) {
            sqlite3_bind_int64(*m_insertValue, 1, record);
            sqlite3_bind_int64(*m_insertValue, 2, id);
            if (value.bytes.empty())
                sqlite3_bind_int64(*m_insertValue, 3, value.integer);
            else
                sqlite3_bind_blob(*m_insertValue, 3, value.bytes.data(), static_cast<int>(value.bytes.size()),
                                  SQLITE_STATIC);
            m_insertValue.Run();
            AppendToRow(row, id, value);
        }
        sqlite3_bind_int64(*m_insertRow, 1, record);
        sqlite3_bind_blob(*m_insertRow, 2, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
        m_insertRow.Run();
        Count(1);
        Log(record, DB_CEOID_CREATED);
        return sqlite3_exec(m_connection.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && made;
    }

private:
    // The volume's file, with the volume's own settings for its commits,
    // which make a commit of bare SQLite durable when it returns, in a
    // process that opens the file for one write, at the least cost: SQLite's
    // default sync of each commit (synchronous FULL), and the write-ahead
    // file left in place when the connection closes, not copied into the
    // file and removed.
    struct Connection {
        Connection() {
            std::string host;
            platform::DevicePathToHost(platform::kCallLogVolume, host);
            sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            sqlite3_busy_timeout(db, 10000);
            sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        }
        ~Connection() { sqlite3_close_v2(db); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        sqlite3* db = nullptr;
    };
    // A property's value as the volume stores it: an integer, or the bytes
    // of a text (UTF-16BE).
    struct Value {
        int64_t integer;
        std::string bytes;
    };

    static sqlite3_int64 LogDatabase(sqlite3* db) {
        Statement find(db, "SELECT oid FROM databases");
        return sqlite3_step(*find) == SQLITE_ROW ? sqlite3_column_int64(*find, 0) : 0;
    }
    static std::string Text(const std::u16string& text) {
        std::string bytes;
        for (char16_t unit : text) {
            bytes.push_back(static_cast<char>(unit >> 8));
            bytes.push_back(static_cast<char>(unit & 0xff));
        }
        return bytes;
    }
    // A property in the record's row: its id, its kind, and the integer or
    // the bytes' size and the bytes.
    static void AppendToRow(std::string& row, CEPROPID id, const Value& value) {
        const auto id32 = static_cast<uint32_t>(id);
        row.append(reinterpret_cast<const char*>(&id32), 4);
        row.push_back(static_cast<char>(value.bytes.empty() ? SQLITE_INTEGER : SQLITE_BLOB));
        if (value.bytes.empty()) {
            row.append(reinterpret_cast<const char*>(&value.integer), 8);
            return;
        }
        const auto size = static_cast<uint32_t>(value.bytes.size());
        row.append(reinterpret_cast<const char*>(&size), 4);
        row.append(value.bytes);
    }
    std::string Properties() const { return "d" + std::to_string(m_log); }
    void Count(int records) {
        sqlite3_bind_int64(*m_count, 1, m_log);
        sqlite3_bind_int64(*m_count, 2, records);
        m_count.Run();
    }
    void Log(sqlite3_int64 record, UINT kind) {
        sqlite3_bind_int64(*m_logged, 1, m_log);
        sqlite3_bind_int64(*m_logged, 2, record);
        sqlite3_bind_int64(*m_logged, 3, kind);
        m_logged.Run();
    }

    Connection m_connection;
    sqlite3_int64 m_log;
    Statement m_find;
    Statement m_deleteObject;
    Statement m_deleteValues;
    Statement m_deleteRow;
    Statement m_insertObject;
    Statement m_insertValue;
    Statement m_insertRow;
    Statement m_count;
    Statement m_logged;
};

void BM_DeleteFloor(benchmark::State& state) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    FloorLog floor;
    const platform::RecordedCall call = Call(calls - 1);
    for (auto _ : state) {
        if (!floor.Delete(call)) {
            state.SkipWithError("the floor did not delete the call");
            break;
        }
        state.PauseTiming();
        platform::RecordCall(call);
        state.ResumeTiming();
    }
}

// The top call of a shown first screen deleted in a fresh process, and the
// call recorded again afterwards (not timed).
// Runs the work in a fresh process and takes the time it reports as the
// iteration's; false (the run marked failed) when the process failed.
bool TimeFreshRun(benchmark::State& state, const std::string& asked) {
    const std::vector<double> figures = bench::RunFresh(asked, platform::DeviceRoot());
    if (figures.size() != 1) {
        state.SkipWithError("the fresh process failed");
        return false;
    }
    state.SetIterationTime(figures[0] / 1000);
    return true;
}

void BM_FreshDelete(benchmark::State& state, const std::string& work) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    const std::string asked = work + "-" + std::to_string(calls);
    for (auto _ : state) {
        if (!TimeFreshRun(state, asked)) break;
        platform::RecordCall(Call(calls - 1));
    }
}

void BM_FreshDelete(benchmark::State& state) {
    BM_FreshDelete(state, "delete-first-screen");
}

void BM_FreshDeleteFloor(benchmark::State& state) {
    BM_FreshDelete(state, "delete-floor");
}

// A call recorded in a fresh process, and deleted again afterwards (not
// timed), so that the log keeps its length; this process holds the volume
// only meanwhile.
void BM_FreshRecordCall(benchmark::State& state, const std::string& work) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    const std::string asked = work + "-" + std::to_string(calls);
    for (auto _ : state) {
        if (!TimeFreshRun(state, asked)) break;
        Veltra::Services::CallLog::CallLogDatabase database;
        database.LastNumberOfCalls = 1;
        if (database.Delete(*database.Select(nullptr, nullptr)->GetItem(0)) !=
            Veltra::Services::Database::DatabaseOperationResult::Success) {
            state.SkipWithError("the call recorded was not there");
            break;
        }
    }
}

void BM_FreshRecordCall(benchmark::State& state) {
    BM_FreshRecordCall(state, "record-call");
}

void BM_FreshRecordCallFloor(benchmark::State& state) {
    BM_FreshRecordCall(state, "record-floor");
}

// The screen of the newest calls shown (not timed), then its first call
// deleted and the database gone, which unmounts the volume it kept mounted:
// what the write costs the process.
std::vector<double> DeleteFromFirstScreen(int calls) {
    auto database = std::make_unique<Veltra::Services::CallLog::CallLogDatabase>();
    database->LastNumberOfCalls = kLimit;
    const auto screen = database->Select(nullptr, nullptr);
    if (screen->GetCount() != kLimit ||
        Ticks(screen->GetItem(0)->GetEntry().ftStartTime) != Ticks(Call(calls - 1).start))
        return {};
    const auto start = std::chrono::steady_clock::now();
    const bool deleted =
        database->Delete(*screen->GetItem(0)) == Veltra::Services::Database::DatabaseOperationResult::Success;
    database.reset();
    const double elapsed = MillisecondsSince(start);
    return deleted ? std::vector<double>{elapsed} : std::vector<double>{};
}

// The file opened and its schema read (not timed, as the screen's volume
// was), then the call found and deleted and the file closed.
std::vector<double> DeleteFloor(int calls) {
    auto floor = std::make_unique<FloorLog>();
    const auto start = std::chrono::steady_clock::now();
    const bool deleted = floor->Delete(Call(calls - 1));
    floor.reset();
    const double elapsed = MillisecondsSince(start);
    return deleted ? std::vector<double>{elapsed} : std::vector<double>{};
}

std::vector<double> RecordFresh(int calls) {
    const auto start = std::chrono::steady_clock::now();
    const bool recorded = platform::RecordCall(Call(calls - 1));
    const double elapsed = MillisecondsSince(start);
    return recorded ? std::vector<double>{elapsed} : std::vector<double>{};
}

// The file opened, the call written and the file closed.
std::vector<double> RecordFloor(int calls) {
    const auto start = std::chrono::steady_clock::now();
    auto floor = std::make_unique<FloorLog>();
    const bool recorded = floor->Record(Call(calls - 1));
    floor.reset();
    const double elapsed = MillisecondsSince(start);
    return recorded ? std::vector<double>{elapsed} : std::vector<double>{};
}

// The fresh processes' works, for the delete benchmarks' calls and the
// brief run's.
[[maybe_unused]] const bool g_freshWrites = [] {
    for (int calls : {50000, kBriefDeleteCalls}) {
        const std::string count = std::to_string(calls);
        bench::FreshWorks()["delete-first-screen-" + count] = [calls] {
            return DeleteFromFirstScreen(calls);
        };
        bench::FreshWorks()["delete-floor-" + count] = [calls] { return DeleteFloor(calls); };
        bench::FreshWorks()["record-call-" + count] = [calls] { return RecordFresh(calls); };
        bench::FreshWorks()["record-floor-" + count] = [calls] { return RecordFloor(calls); };
    }
    return true;
}();

constexpr char16_t kVolumeCopy[] = u"\\pim copy.vol";

std::string HostOf(const char16_t* devicePath) {
    std::string host;
    platform::DevicePathToHost(devicePath, host);
    return host;
}

// The calls a volume's counts hold, as plain SQLite reads them.
int64_t CountedCalls(const std::string& path) {
    sqlite3* db = OpenReadOnly(path);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT sum(records) FROM counts", -1, &count, nullptr);
    const int64_t calls = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return calls;
}

void BM_CopyVolume(benchmark::State& state) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    bool checked = false;
    for (auto _ : state) {
        if (!CopyFile(platform::kCallLogVolume, kVolumeCopy, TRUE)) {
            state.SkipWithError("the volume was not copied");
            break;
        }
        state.PauseTiming();
        if (!checked && CountedCalls(HostOf(kVolumeCopy)) != calls)
            state.SkipWithError("the copy lost calls");
        checked = true;
        DeleteFile(kVolumeCopy);
        state.ResumeTiming();
    }
}

// Copies the bytes of the file at `from` to a new file at `to`.
bool CopyBytes(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool copied = in >= 0 && out >= 0;
    static char buffer[65536];
    for (ssize_t got; copied && (got = read(in, buffer, sizeof buffer)) > 0;)
        copied = write(out, buffer, static_cast<size_t>(got)) == got;
    if (out >= 0) close(out);
    if (in >= 0) close(in);
    return copied;
}

void BM_CopyVolumeFloor(benchmark::State& state) {
    const int calls = CallsOf(state, kBriefDeleteCalls);
    SeedCalls(calls);
    const std::string volume = HostOf(platform::kCallLogVolume);
    const std::string copy = HostOf(kVolumeCopy);
    struct stat file {};
    struct stat writeAhead {};
    stat(volume.c_str(), &file);
    stat((volume + "-wal").c_str(), &writeAhead);
    state.counters["volume_MB"] = static_cast<double>(file.st_size) / 1e6;
    state.counters["wal_MB"] = static_cast<double>(writeAhead.st_size) / 1e6;
    for (auto _ : state) {
        if (!CopyBytes(volume, copy) || !CopyBytes(volume + "-wal", copy + "-wal")) {
            state.SkipWithError("the floor did not copy the volume");
            break;
        }
        state.PauseTiming();
        unlink(copy.c_str());
        unlink((copy + "-wal").c_str());
        state.ResumeTiming();
    }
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
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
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

// Each in a fresh process of this program, which costs far more than the
// write: a few of each.
constexpr int kFreshWrites = 10;
BENCHMARK(BM_FreshDelete)
    ->ArgName("calls")
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(kFreshWrites)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshDeleteFloor)
    ->ArgName("calls")
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(kFreshWrites)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshRecordCall)
    ->ArgName("calls")
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(kFreshWrites)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreshRecordCallFloor)
    ->ArgName("calls")
    ->Arg(50000)
    ->UseManualTime()
    ->Iterations(kFreshWrites)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CopyVolume)->ArgName("calls")->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyVolumeFloor)->ArgName("calls")->Arg(50000)->Unit(benchmark::kMillisecond);

// Each pass writes its calls anew: a few passes.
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
