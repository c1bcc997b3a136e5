// Writes of the registry while another process reads it, beside the same
// writes without one and beside their floor:
// - BM_RegistryWrites/reader:0, 1 and 2: 2,000 values of 200 bytes written
//   (RegSetValueEx, a commit each) with no reader, with a reader process that
//   reads a value of the registry without pause (RegQueryValueEx), and with
//   that reader stopped (SIGSTOP) in the middle of a read, as a process in a
//   debugger or swapped out is;
// - BM_SqliteFloor_Writes/reader:0, 1 and 2: bare SQLite committing as many
//   values of as many bytes, one a transaction, into a table of a file with
//   the registry's journal settings (write-ahead, synchronous NORMAL) and
//   SQLite's own checkpoints, beside a reader process of bare SQLite reading
//   a value without pause, running or stopped in the middle of a read.
// Each case starts on a device root of its own, and reports the write-ahead
// file's size when it is done (wal_mb); the registry's cases also report
// this process's commits that waited for readers (waited) and the waits
// that a reader outlasted (outlasted), counted since the program began.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/device.h"
#include "platform/registry.h"
#include "platform/store_file.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/testing/ReadMarks.h"
#include "platform/utf.h"

namespace {

constexpr int kWrites = 2000;
constexpr size_t kValueBytes = 200;
constexpr char kReaderFlag[] = "--reader=";

enum Reader { kNone = 0, kRunning = 1, kStopped = 2 };

std::string FloorPath() {
    std::string host;
    platform::DevicePathToHost(u"\\floor.db", host);
    return host;
}

double WalMegabytes(const std::string& file) {
    struct stat st {};
    return stat((file + "-wal").c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1024 * 1024) : 0;
}

void SayReady() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// The reader process: reads one value of the registry, or of the floor's
// file, without pause, and says "ready" once it has read.
int ReadForEver(const std::string& what) {
    if (what == "registry") {
        HKEY key = nullptr;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr))
            return 1;
        for (bool said = false;; said = true) {
            BYTE data[kValueBytes];
            DWORD size = sizeof data;
            RegQueryValueEx(key, u"v0", nullptr, nullptr, data, &size);
            if (!said) SayReady();
        }
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* read = nullptr;
    if (sqlite3_open_v2(FloorPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 10000) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT data FROM vals WHERE name = 'v0'", -1, &read, nullptr) != SQLITE_OK)
        return 1;
    for (bool said = false;; said = true) {
        sqlite3_step(read);
        sqlite3_reset(read);
        if (!said) SayReady();
    }
}

// A reader process of the current device root while it lives: running, or
// stopped in the middle of a read of the store at `path`.
class ReaderProcess {
public:
    ReaderProcess(Reader reader, const std::string& what, const std::string& path) {
        if (reader == kNone) return;
        int output = -1;
        m_pid = platform::testing::StartOnDeviceRoot("/proc/self/exe", {kReaderFlag + what}, &output);
        if (m_pid <= 0) return;
        char said[6] = {};
        m_ready = read(output, said, sizeof said) == static_cast<ssize_t>(sizeof said);
        close(output);
        if (m_ready && reader == kStopped) m_ready = platform::testing::StopInsideARead(m_pid, path);
    }
    ~ReaderProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        platform::testing::WaitForExit(m_pid);
    }
    ReaderProcess(const ReaderProcess&) = delete;
    ReaderProcess& operator=(const ReaderProcess&) = delete;
    bool Ready() const { return m_pid <= 0 || m_ready; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

void BM_RegistryWrites(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    const Reader kind = static_cast<Reader>(state.range(0));
    const std::string path = platform::DeviceSystemPath("registry.db");
    // The reader makes the registry before this process opens it.
    ReaderProcess reader(kind, "registry", path);
    if (!reader.Ready()) state.SkipWithError("the reader did not start");
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, u"Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        state.SkipWithError("no key");
    const std::string data(kValueBytes, 'w');
    for (auto _ : state) {
        for (int i = 0; i < kWrites; ++i) {
            const std::u16string name = u"v" + platform::Utf8ToUtf16(std::to_string(i));
            if (RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())) != ERROR_SUCCESS) {
                state.SkipWithError("a write failed");
                break;
            }
        }
    }
    state.counters["wal_mb"] = WalMegabytes(path);
    state.counters["waited"] = platform::CommitsThatWaitedForReaders().waited;
    state.counters["outlasted"] = platform::CommitsThatWaitedForReaders().outlasted;
    RegCloseKey(key);
}

void BM_SqliteFloor_Writes(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    const Reader kind = static_cast<Reader>(state.range(0));
    const std::string path = FloorPath();
    sqlite3* db = nullptr;
    sqlite3_stmt* write = nullptr;
    const bool made =
        sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(
            db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE vals(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL, data BLOB NOT NULL)",
            nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO vals(name, data) VALUES(?1, ?2)", -1, &write,
                           nullptr) == SQLITE_OK;
    if (!made) state.SkipWithError("no floor file");
    ReaderProcess reader(kind, "floor", path);
    if (!reader.Ready()) state.SkipWithError("the reader did not start");
    const std::string data(kValueBytes, 'w');
    for (auto _ : state) {
        for (int i = 0; i < kWrites && made; ++i) {
            const std::string name = std::string("v").append(std::to_string(i));
            sqlite3_bind_text(write, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(write, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
            const int result = sqlite3_step(write);
            sqlite3_reset(write);
            if (result != SQLITE_DONE) {
                state.SkipWithError("the floor's write failed");
                break;
            }
        }
    }
    state.counters["wal_mb"] = WalMegabytes(path);
    sqlite3_finalize(write);
    sqlite3_close(db);
}

// Each pass writes the values anew, as the stopped reader would hold the
// next pass's file back from the start: one pass.
void ReaderCases(benchmark::internal::Benchmark* cases) {
    cases->ArgName("reader")->Arg(kNone)->Arg(kRunning)->Arg(kStopped)->Iterations(1)->Unit(
        benchmark::kMillisecond);
}

BENCHMARK(BM_RegistryWrites)->Apply(ReaderCases);
BENCHMARK(BM_SqliteFloor_Writes)->Apply(ReaderCases);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kReaderFlag, sizeof(kReaderFlag) - 1) == 0)
        return ReadForEver(argv[1] + sizeof(kReaderFlag) - 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
