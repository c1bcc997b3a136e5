// Writers of several processes that take a store's write lock in turn,
// beside their floor:
// - BM_RegistryWriters/writers:1 and 8: that many processes, let go together
//   from one start line, each writing 3,000 values of 200 bytes without pause
//   (RegSetValueEx, a commit each, the values named by writer and number);
// - BM_ContactsWriters/writers:1 and 8: the same with 3,000 contacts each
//   (AddContact with a name, a number and an address, a commit each);
// - BM_SqliteFloor_Writers/writers:1 and 8: bare SQLite in as many processes
//   inserting as many values of as many bytes, each in a transaction of its
//   own (BEGIN IMMEDIATE ... COMMIT), into a file with the stores' journal
//   settings (write-ahead, synchronous NORMAL) and SQLite's own busy timeout
//   of 10 s.
// Their time is the wall time from the start line to the last writer's last
// write. Each reports every writer's writes over that time (writes_per_s)
// and that over the writers (per_writer_per_s); fair_min_share, the smallest
// part of its writes any writer had done when the first one finished;
// longest_wait_ms, the longest single write any writer waited; and failed,
// the writes that failed.
// - BM_WaiterCpu/store:registry: a connection of bare SQLite holds the
//   registry's write lock for 2 s while 3 processes each write one value;
//   reports the most CPU time (waiter_cpu_ms) and voluntary context switches
//   (waiter_wakeups) any of them spent in its write, and failed. A waiter
//   that sleeps until the lock is free costs next to nothing; one that keeps
//   looking costs a little at every look.
// Each case runs on a device root of its own. The writers are processes
// forked from this one, which opens no store itself before they have ended.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/poom.h"
#include "platform/registry.h"
#include "platform/testing/ChildProcess.h"
#include "platform/utf.h"

namespace {

using platform::testing::ChildProcess;
using platform::testing::StartLine;

// A build with the address sanitizer runs the benchmark to check it, not to
// measure it: there the 24,000 writes of contacts take most of a minute, and
// a tenth of them goes through the same code.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kWrites = 300;
#else
constexpr int kWrites = 3000;
#endif
constexpr size_t kValueBytes = 200;
constexpr int kBusyMilliseconds = 10000;
constexpr int kWaiters = 3;
constexpr auto kHold = std::chrono::seconds(2);
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kEmail = 0x0090001F;
constexpr CEPROPID kMobile = 0x0096001F;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One write of a writer, the i-th; false when it failed.
using Write = std::function<bool(int i)>;
// Run in a writer's own process before the start line: opens the store and
// makes everything the writes need, so that each write is the call alone.
// Empty when the store could not be opened.
using MakeWriter = std::function<Write(int writer)>;

// What a writer leaves where the parent reads it: when each of its writes
// returned (as the writes go, so the first writer's end can be set beside
// the others' progress), its longest write and its failures.
struct WriterLog {
    int64_t longestNs = 0;
    int64_t failed = 0;
    int64_t ends[kWrites] = {};
};

// Memory shared with the processes forked after it.
template <typename T>
class Shared {
public:
    explicit Shared(size_t count) : m_bytes(count * sizeof(T)) {
        void* at = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_items = at == MAP_FAILED ? nullptr : static_cast<T*>(at);
        for (size_t i = 0; m_items && i < count; ++i) new (&m_items[i]) T();
    }
    ~Shared() {
        if (m_items) munmap(m_items, m_bytes);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    bool Made() const { return m_items != nullptr; }
    T& operator[](size_t i) { return m_items[i]; }

private:
    size_t m_bytes;
    T* m_items;
};

// Children forked with the body, each of which reports once it is ready to
// go; false when one of them ended without.
bool StartChildren(int count, const std::function<void(int, const ChildProcess::Report&)>& body,
                   std::vector<std::unique_ptr<ChildProcess>>* children) {
    for (int i = 0; i < count; ++i)
        children->push_back(std::make_unique<ChildProcess>(
            [&body, i](const ChildProcess::Report& report) { body(i, report); }));
    bool ready = true;
    for (auto& child : *children) ready = child->Started() && child->WaitForReport() && ready;
    return ready;
}

// Runs the writers of the case's device root from one start line and
// reports what they did.
void RunWriters(benchmark::State& state, const MakeWriter& make) {
    const int writers = static_cast<int>(state.range(0));
    Shared<WriterLog> logs(writers);
    if (!logs.Made()) {
        state.SkipWithError("no memory to share with the writers");
        return;
    }
    const StartLine line;
    std::vector<std::unique_ptr<ChildProcess>> children;
    const bool ready = StartChildren(
        writers,
        [&](int writer, const ChildProcess::Report& report) {
            const Write write = make(writer);
            if (!write) return;
            // The log's pages are mapped into the writer before it goes, not
            // between its writes.
            WriterLog& log = logs[writer];
            std::fill(std::begin(log.ends), std::end(log.ends), 0);
            report(0);
            if (!line.Wait()) return;
            for (int i = 0; i < kWrites; ++i) {
                const int64_t begun = Now();
                const bool written = write(i);
                log.ends[i] = Now();
                log.longestNs = std::max(log.longestNs, log.ends[i] - begun);
                log.failed += written ? 0 : 1;
            }
        },
        &children);
    if (!ready) state.SkipWithError("a writer could not open the store");
    int64_t start = 0;
    int64_t end = 0;
    for (auto _ : state) {
        start = Now();
        if (!line.Go(writers)) {
            state.SkipWithError("the start line did not let the writers go");
            break;
        }
        for (auto& child : children) {
            bool ended = false;
            child->Wait(&ended);
            if (!ended) state.SkipWithError("a writer did not end by itself");
        }
        for (int w = 0; w < writers; ++w) end = std::max(end, logs[w].ends[kWrites - 1]);
        state.SetIterationTime(static_cast<double>(end - start) / 1e9);
    }
    if (!ready || end <= start) return;

    int first = 0;
    int64_t longestNs = 0;
    int64_t failed = 0;
    for (int w = 0; w < writers; ++w) {
        if (logs[w].ends[kWrites - 1] < logs[first].ends[kWrites - 1]) first = w;
        longestNs = std::max(longestNs, logs[w].longestNs);
        failed += logs[w].failed;
    }
    double fairMinShare = 1;
    for (int w = 0; w < writers; ++w) {
        const int64_t* ends = logs[w].ends;
        const auto done = std::upper_bound(ends, ends + kWrites, logs[first].ends[kWrites - 1]) - ends;
        if (w != first) fairMinShare = std::min(fairMinShare, static_cast<double>(done) / kWrites);
    }
    const double writesPerSecond =
        static_cast<double>(writers) * kWrites / (static_cast<double>(end - start) / 1e9);
    state.counters["writes_per_s"] = writesPerSecond;
    state.counters["per_writer_per_s"] = writesPerSecond / writers;
    state.counters["fair_min_share"] = fairMinShare;
    state.counters["longest_wait_ms"] = static_cast<double>(longestNs) / 1e6;
    state.counters["failed"] = static_cast<double>(failed);
}

// A value of 200 bytes named by the writer and the number of the write.
std::string ValueName(int writer, int i) {
    return std::string("w").append(std::to_string(writer)).append("-v").append(std::to_string(i));
}

Write RegistryWriter(int writer) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return {};
    std::vector<std::u16string> names;
    for (int i = 0; i < kWrites; ++i) names.push_back(platform::Utf8ToUtf16(ValueName(writer, i)));
    const std::string data(kValueBytes, static_cast<char>('a' + writer));
    return [key, names, data](int i) {
        return RegSetValueEx(key, names[i].c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
    };
}

Write ContactsWriter(int writer) {
    // The first look opens the store (and makes it, where no other writer
    // has yet).
    platform::poom::Contacts();
    std::vector<std::vector<platform::poom::Property>> contacts;
    for (int i = 0; i < kWrites; ++i) {
        const std::string number = std::to_string(writer * kWrites + i);
        contacts.push_back({platform::poom::Text(kFileAs, platform::Utf8ToUtf16("Writer " + number)),
                            platform::poom::Text(kMobile, platform::Utf8ToUtf16("+31 6 " + number)),
                            platform::poom::Text(kEmail, platform::Utf8ToUtf16(number + "@example.org"))});
    }
    return [contacts](int i) { return platform::poom::AddContact(contacts[i]) != 0; };
}

std::string FloorPath() {
    std::string host;
    platform::DevicePathToHost(u"\\floor.db", host);
    return host;
}

bool MakeFloor() {
    sqlite3* db = nullptr;
    const bool made =
        sqlite3_open(FloorPath().c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(
            db,
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE vals(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, data BLOB NOT NULL)",
            nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return made;
}

Write FloorWriter(int writer) {
    sqlite3* db = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* commit = nullptr;
    if (sqlite3_open(FloorPath().c_str(), &db) != SQLITE_OK ||
        sqlite3_busy_timeout(db, kBusyMilliseconds) != SQLITE_OK ||
        // The pragma reads the schema: it waits, as the writes do, while
        // another writer opens the log.
        sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO vals(name, data) VALUES(?1, ?2)", -1, &insert,
                           nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) != SQLITE_OK)
        return {};
    std::vector<std::string> names;
    for (int i = 0; i < kWrites; ++i) names.push_back(ValueName(writer, i));
    const std::string data(kValueBytes, static_cast<char>('a' + writer));
    // A write that fails is rolled back, so that the writer's next one begins
    // a transaction of its own.
    return [db, begin, insert, commit, names, data](int i) {
        const auto step = [](sqlite3_stmt* statement, int done) {
            const int result = sqlite3_step(statement);
            sqlite3_reset(statement);
            return result == done;
        };
        sqlite3_bind_text(insert, 1, names[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        if (!step(begin, SQLITE_DONE)) return false;
        if (step(insert, SQLITE_DONE) && step(commit, SQLITE_DONE)) return true;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
}

void BM_RegistryWriters(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    RunWriters(state, RegistryWriter);
}

void BM_ContactsWriters(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    RunWriters(state, ContactsWriter);
}

void BM_SqliteFloor_Writers(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    if (!MakeFloor()) {
        state.SkipWithError("no floor file");
        return;
    }
    RunWriters(state, FloorWriter);
}

// Each waiter reports that it is ready, then whether its write succeeded,
// the CPU time its write took (microseconds) and the voluntary context
// switches meanwhile.
void BM_WaiterCpu(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    const StartLine line;
    std::vector<std::unique_ptr<ChildProcess>> waiters;
    const bool ready = StartChildren(
        kWaiters,
        [&line](int waiter, const ChildProcess::Report& report) {
            HKEY key = nullptr;
            if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr) != ERROR_SUCCESS)
                return;
            const std::u16string name = platform::Utf8ToUtf16(ValueName(waiter, 0));
            const std::string data(kValueBytes, 'w');
            report(0);
            if (!line.Wait()) return;
            rusage before{}, after{};
            getrusage(RUSAGE_SELF, &before);
            const LONG result =
                RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
            getrusage(RUSAGE_SELF, &after);
            const auto micros = [](const timeval& t) { return int64_t{t.tv_sec} * 1000000 + t.tv_usec; };
            report(result == ERROR_SUCCESS);
            report(micros(after.ru_utime) + micros(after.ru_stime) - micros(before.ru_utime) -
                   micros(before.ru_stime));
            report(after.ru_nvcsw - before.ru_nvcsw);
        },
        &waiters);
    // The waiters have made the registry; this connection holds its write
    // lock with a write that changes nothing.
    sqlite3* holder = nullptr;
    const bool held =
        ready && sqlite3_open(platform::DeviceSystemPath("registry.db").c_str(), &holder) == SQLITE_OK &&
        sqlite3_busy_timeout(holder, kBusyMilliseconds) == SQLITE_OK &&
        sqlite3_exec(holder, "BEGIN IMMEDIATE; UPDATE changes SET seq = seq", nullptr, nullptr, nullptr) ==
            SQLITE_OK;
    if (!held) state.SkipWithError("the registry's write lock was not held");
    double cpuMs = 0;
    double wakeups = 0;
    int failed = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!line.Go(kWaiters)) {
            state.SkipWithError("the start line did not let the waiters go");
            break;
        }
        std::this_thread::sleep_for(kHold);
        if (sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            state.SkipWithError("the holder did not commit");
        for (auto& waiter : waiters) {
            const std::vector<int64_t> reported = waiter->Wait();
            if (reported.size() != 4 || reported[1] != 1) {
                ++failed;
                continue;
            }
            cpuMs = std::max(cpuMs, static_cast<double>(reported[2]) / 1000);
            wakeups = std::max(wakeups, static_cast<double>(reported[3]));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    sqlite3_close(holder);
    state.counters["waiter_cpu_ms"] = cpuMs;
    state.counters["waiter_wakeups"] = wakeups;
    state.counters["failed"] = failed;
}

// Each case is one run of many writes, timed from the start line.
void WriterCases(benchmark::internal::Benchmark* cases) {
    cases->ArgName("writers")->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RegistryWriters)->Apply(WriterCases);
BENCHMARK(BM_ContactsWriters)->Apply(WriterCases);
BENCHMARK(BM_SqliteFloor_Writers)->Apply(WriterCases);
BENCHMARK(BM_WaiterCpu)
    ->Name("BM_WaiterCpu/store:registry")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
