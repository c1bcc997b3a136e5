// The mail list as the mail page opens it, over a heavy user's inbox of
// 5,000 and 50,000 mails with 3 to 10 "To" recipients each, beside its floor:
// - BM_OpenMailList/<mails>: MailDatabase::Select of the inbox, newest
//   first, and its first 15 items read;
// - BM_OpenMailListFloor/<mails>: bare SQLite reading the nine values the
//   list reads of every inbox mail (its number, sender, address, subject,
//   time, size, class, flags and status), newest first, in one query.
// - BM_FirstMailList/<mails>: the same Select and 15 items, as the first
//   Select of a fresh process (this program started again for each
//   measurement; the database made before, untimed, its time in open_ms);
// - BM_FirstMailListFloor/<mails>: the floor's query prepared and run as the
//   first of a fresh process, on a connection opened before, untimed (its
//   time in open_ms).
// For these two, process_ms is the whole process's time, from its start to
// its end.
// Counters: peak_MB, the most the process's resident memory rose above what
// it held before the open, during it; held_MB, the heap the open list holds
// (for the floor, what is left once its rows were read); and items. The heap
// is given back to the system before each open, so each starts from the same
// memory. The stores are filled with bare SQLite in one
// transaction, laid out as the stand-in lays out delivered mail; the store
// keys them when it first opens them, untimed. The test command's brief run
// fills a fiftieth.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "MailStoreFill.h"
#include "VirtualScreen.h"
#include "platform/device.h"
#include "platform/mapi_store.h"
#include "platform/testing/DeviceProcess.h"
#include "veltra/services/messaging/MailDatabase.h"

namespace {

using Veltra::Services::Messaging::MailDatabase;
using Clock = std::chrono::steady_clock;

// The flag that makes this program a fresh process's first list ("list") or
// floor ("floor"), which prints its time in nanoseconds and its rows.
constexpr char kFirstFlag[] = "--first";

// The floor's query: the nine values the list reads of every inbox mail,
// newest first.
constexpr char kFloorSql[] =
    "SELECT m.id, s.value, a.value, j.value, t.value, l.value, c.value, f.value, u.value "
    "FROM messages m "
    "LEFT JOIN message_props s ON s.message = m.id AND s.tag = ?2 "
    "LEFT JOIN message_props a ON a.message = m.id AND a.tag = ?3 "
    "LEFT JOIN message_props j ON j.message = m.id AND j.tag = ?4 "
    "LEFT JOIN message_props t ON t.message = m.id AND t.tag = ?5 "
    "LEFT JOIN message_props l ON l.message = m.id AND l.tag = ?6 "
    "LEFT JOIN message_props c ON c.message = m.id AND c.tag = ?7 "
    "LEFT JOIN message_props f ON f.message = m.id AND f.tag = ?8 "
    "LEFT JOIN message_props u ON u.message = m.id AND u.tag = ?9 "
    "WHERE m.folder = (SELECT f.id FROM folders f WHERE f.kind = 1) ORDER BY t.value DESC, m.id";

void BindFloorTags(sqlite3_stmt* select) {
    const ULONG tags[] = {
        PR_SENDER_NAME,    PR_SENDER_EMAIL_ADDRESS, PR_SUBJECT,       PR_MESSAGE_DELIVERY_TIME,
        PR_CONTENT_LENGTH, PR_MESSAGE_CLASS,        PR_MESSAGE_FLAGS, PR_MSG_STATUS};
    for (int i = 0; i < 8; ++i) sqlite3_bind_int64(select, i + 2, tags[i]);
}

// Steps the floor's query through every row, reading each value; the rows.
int ReadFloorRows(sqlite3_stmt* select) {
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
        for (int column : {1, 2, 3, 6}) benchmark::DoNotOptimize(sqlite3_column_text16(select, column));
        for (int column : {4, 5, 7, 8}) benchmark::DoNotOptimize(sqlite3_column_int64(select, column));
        ++rows;
    }
    sqlite3_reset(select);
    return rows;
}

int Mails(int mails) {
    return bench::BriefRun() ? mails / 50 : mails;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
double StatusKilobytes(const char* name) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double value = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            value = std::atof(line + length + 1);
            break;
        }
    }
    std::fclose(status);
    return value;
}

double HeapInUse() {
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd);
}

// The process's memory from now on, above where it stood at the start: the
// most its resident memory rose to, and the heap in use.
class MemoryWatch {
public:
    MemoryWatch() {
        malloc_trim(0);
        // Writing 5 resets the peak the kernel keeps of the resident set.
        if (FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", reset);
            std::fclose(reset);
        }
        m_resident = StatusKilobytes("VmRSS");
        m_heap = HeapInUse();
    }
    double PeakMegabytes() const { return (StatusKilobytes("VmHWM") - m_resident) / 1024; }
    double HeldMegabytes() const { return (HeapInUse() - m_heap) / (1024 * 1024); }

private:
    double m_resident = 0;
    double m_heap = 0;
};

struct Setup : bench::FilledRoot {
    explicit Setup(int mails)
        : FilledRoot(mails, u"Work", [mails] {
              return bench::FillInbox(u"Work", Mails(mails),
                                      [](int64_t i) { return 3 + static_cast<int>(i % 8); });
          }) {}
};

Setup* TheSetup(benchmark::State& state) {
    const int mails = static_cast<int>(state.range(0));
    return bench::SetupOfSize<Setup>(state, mails, std::to_string(Mails(mails)) + " mails");
}

void BM_OpenMailList(benchmark::State& state) {
    if (!TheSetup(state)) return;
    MailDatabase database(Bstrlib::BString(u"Work"), nullptr);
    double peak = 0, held = 0;
    int items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const MemoryWatch memory;
        state.ResumeTiming();

        auto result = bench::OpenMailList(database);

        state.PauseTiming();
        peak = memory.PeakMegabytes();
        held = memory.HeldMegabytes();
        items = result->GetCount();
        result.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak;
    state.counters["held_MB"] = held;
    state.counters["items"] = items;
}

void BM_OpenMailListFloor(benchmark::State& state) {
    if (!TheSetup(state)) return;
    sqlite3* db = bench::OpenStoreFile();
    {
        bench::Statement select(db, kFloorSql);
        BindFloorTags(*select);
        double peak = 0, held = 0;
        int rows = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const MemoryWatch memory;
            state.ResumeTiming();

            rows = ReadFloorRows(*select);

            state.PauseTiming();
            peak = memory.PeakMegabytes();
            held = memory.HeldMegabytes();
            state.ResumeTiming();
        }
        state.counters["peak_MB"] = peak;
        state.counters["held_MB"] = held;
        state.counters["items"] = rows;
    }
    sqlite3_close(db);
}

// The fresh process: the list's first Select and its first screen, or the
// floor's first query, timed; prints the nanoseconds and the rows.
int RunFirst(const std::string& what) {
    const Clock::time_point opening = Clock::now();
    if (what == "floor") {
        sqlite3* db = bench::OpenStoreFile();
        const Clock::time_point begin = Clock::now();
        int rows = 0;
        {
            bench::Statement select(db, kFloorSql);
            if (!select.Ok()) return 1;
            BindFloorTags(*select);
            rows = ReadFloorRows(*select);
        }
        const auto elapsed = Clock::now() - begin;
        sqlite3_close(db);
        std::printf("%lld %d %lld\n", static_cast<long long>(std::chrono::nanoseconds(elapsed).count()), rows,
                    static_cast<long long>(std::chrono::nanoseconds(begin - opening).count()));
        return 0;
    }
    CThreadDispatcher dispatcher;
    CThreadDispatcher::RegisterMain(&dispatcher);
    int rows = 0;
    Clock::duration elapsed{}, open{};
    {
        MailDatabase database(Bstrlib::BString(u"Work"), nullptr);
        const Clock::time_point begin = Clock::now();
        open = begin - opening;
        auto result = bench::OpenMailList(database);
        elapsed = Clock::now() - begin;
        rows = result->GetCount();
    }
    CThreadDispatcher::UnregisterMain();
    std::printf("%lld %d %lld\n", static_cast<long long>(std::chrono::nanoseconds(elapsed).count()), rows,
                static_cast<long long>(std::chrono::nanoseconds(open).count()));
    return 0;
}

// Each iteration this program started again on the setup's root as `what`;
// its own time is the iteration's.
void FirstInAFreshProcess(benchmark::State& state, const char* what) {
    if (!TheSetup(state)) return;
    int rows = 0;
    double opening = 0, process = 0;
    for (auto _ : state) {
        const Clock::time_point started = Clock::now();
        int output = -1;
        const pid_t child =
            platform::testing::StartOnDeviceRoot("/proc/self/exe", {kFirstFlag, what}, &output);
        std::string printed;
        char buffer[256];
        for (ssize_t read; output >= 0 && (read = ::read(output, buffer, sizeof buffer)) > 0;)
            printed.append(buffer, static_cast<size_t>(read));
        if (output >= 0) ::close(output);
        long long nanoseconds = 0, open = 0;
        if (child < 0 || platform::testing::WaitForExit(child) != 0 ||
            std::sscanf(printed.c_str(), "%lld %d %lld", &nanoseconds, &rows, &open) != 3) {
            state.SkipWithError("the fresh process failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(nanoseconds) * 1e-9);
        opening += static_cast<double>(open) * 1e-6;
        process += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    }
    state.counters["items"] = rows;
    const double iterations = std::max<double>(1, static_cast<double>(state.iterations()));
    state.counters["open_ms"] = opening / iterations;
    state.counters["process_ms"] = process / iterations;
}

void BM_FirstMailList(benchmark::State& state) {
    FirstInAFreshProcess(state, "list");
}

void BM_FirstMailListFloor(benchmark::State& state) {
    FirstInAFreshProcess(state, "floor");
}

void Register() {
    for (int mails : {5000, 50000}) {
        benchmark::RegisterBenchmark("BM_FirstMailList", BM_FirstMailList)
            ->Arg(mails)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_FirstMailListFloor", BM_FirstMailListFloor)
            ->Arg(mails)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (int mails : {5000, 50000}) {
        benchmark::RegisterBenchmark("BM_OpenMailList", BM_OpenMailList)
            ->Arg(mails)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_OpenMailListFloor", BM_OpenMailListFloor)
            ->Arg(mails)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kFirstFlag) == 0) return RunFirst(argv[2]);
    return bench::RunBenchmarks(argc, argv, Register);
}
