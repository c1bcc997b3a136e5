// How soon the watchers of a record store hear list writes whose writer is
// killed. A writer process (this program again, started with --writer)
// writes a list of 3,000 records again and again in transactions, as the
// music service writes its lists: every record deleted at once, then 3,000
// new ones, each carrying its transaction's number. It is killed with
// SIGKILL after a random pause from its start (once it has the volume
// mounted) of up to the time this process takes to write the list three
// times, which lands anywhere in a transaction, its commit or between two. This process watches the database
// all along; once the writer is dead it reads which transaction the list
// last committed and takes the posts until it has every committed
// transaction's, or a second has passed since the kill.
//
// BM_KilledListWriter runs 200 kills (3 of a list of 300 in the test
// command's brief run). Its time is the median from a kill until the last
// post of the transactions committed before it came (0 when they all came
// before the kill); longest_ms is the longest. It counts the transactions
// committed (committed), those whose posts had not all come a second after
// the kill (late) and of those the ones whose posts never all came
// (missing), and the posts that were not the next ones of a committed
// transaction in order: a change no commit made, or one out of its place
// (stray). The goal: late, missing and stray 0.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VirtualScreen.h"
#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/testing/DeviceProcess.h"
#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kVolume[] = u"\\Bench\\list.vol";
constexpr char16_t kDatabase[] = u"list";
constexpr CEPROPID kRound = (0 << 16) | CEVT_I4;
constexpr CEPROPID kIndex = (1 << 16) | CEVT_I4;
constexpr CEPROPID kName = (2 << 16) | CEVT_LPWSTR;
constexpr std::chrono::seconds kHeardWithin{1};

int ListSize() {
    return bench::BriefRun() ? 300 : 3000;
}

HANDLE OpenList(CEGUID& volume, HANDLE session, CENOTIFYREQUEST* notify) {
    CEOID oid = 0;
    return CeOpenDatabaseInSession(session, &volume, &oid, kDatabase, nullptr, 0, notify);
}

// Writes the list anew as round `round` in one transaction.
bool WriteList(HANDLE session, HANDLE list, LONG round, int songs) {
    if (!CeBeginTransaction(session, CEDB_ISOLEVEL_DEFAULT)) return false;
    bool written = platform::DeleteAllRecords(list);
    for (int i = 0; written && i < songs; ++i) {
        const std::u16string name = u"Song " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        CEPROPVAL values[3] = {};
        values[0].propid = kRound;
        values[0].val.lVal = round;
        values[1].propid = kIndex;
        values[1].val.lVal = i;
        values[2].propid = kName;
        values[2].val.lpwstr = const_cast<LPWSTR>(name.c_str());
        written = CeWriteRecordProps(list, 0, 3, values) != 0;
    }
    return CeEndTransaction(session, written) && written;
}

// ---- the writer process ----

int RunWriter(LONG first, int songs) {
    CEGUID volume{};
    if (!CeMountDBVolEx(&volume, kVolume, nullptr, OPEN_EXISTING)) return 1;
    HANDLE session = CeCreateSession(&volume);
    HANDLE list = OpenList(volume, session, nullptr);
    // Ready to write: the pause before the kill starts now.
    if (list == INVALID_HANDLE_VALUE || write(STDOUT_FILENO, "r", 1) != 1) return 1;
    for (LONG round = first;; ++round) {
        if (!WriteList(session, list, round, songs)) return 1;
    }
}

// ---- this process ----

// The round the list last committed.
LONG CommittedRound(HANDLE list) {
    LONG round = -1;
    const CEPROPID id = kRound;
    platform::ReadRecordsInOrder(list, nullptr, 0, &id, 1, [&](CEOID, const CEPROPVAL* values, WORD) {
        round = values[0].val.lVal;
        return false;
    });
    return round;
}

// Follows the posts of the list's watcher: each committed round deletes the
// records of the one before, in the order they were made, then makes as many
// anew.
class PostChecker {
public:
    explicit PostChecker(int songs) : m_songs(static_cast<size_t>(songs)) {}

    // Takes one post; false when it is not the next one of a round.
    bool Take(UINT kind, CEOID record) {
        if (m_deleting < m_previous.size()) {
            if (kind != DB_CEOID_RECORD_DELETED || record != m_previous[m_deleting]) return false;
            ++m_deleting;
            return true;
        }
        if (kind != DB_CEOID_CREATED) return false;
        m_made.push_back(record);
        if (m_made.size() == m_songs) {
            m_previous.swap(m_made);
            m_made.clear();
            m_deleting = 0;
            ++m_rounds;
        }
        return true;
    }
    // Rounds whose every post came.
    LONG Rounds() const { return m_rounds; }

private:
    const size_t m_songs;
    std::vector<CEOID> m_previous;
    size_t m_deleting = 0;
    std::vector<CEOID> m_made;
    LONG m_rounds = -1;  // the first round has no list before it
};

struct Watch {
    Watch() {
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = u"BenchRecordWakes";
        RegisterClass(&wc);
        window = CreateWindow(u"BenchRecordWakes", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    }
    ~Watch() { DestroyWindow(window); }
    // Takes what has come; whether anything had.
    bool Pump(PostChecker& checker, int64_t& stray) {
        bool any = false;
        MSG msg;
        while (PeekMessage(&msg, window, DB_CEOID_CREATED, DB_CEOID_CHANGED, PM_REMOVE)) {
            if (!checker.Take(msg.message, static_cast<CEOID>(msg.wParam))) ++stray;
            any = true;
        }
        return any;
    }
    HWND window = nullptr;
};

void BM_KilledListWriter(benchmark::State& state) {
    platform::ScopedDeviceRoot root;
    const int songs = ListSize();
    const int kills = bench::BriefRun() ? 3 : 200;
    if (bench::BriefRun()) state.SetLabel("brief run: 3 kills of a list of 300");
    CreateDirectory(u"\\Bench", nullptr);
    CEGUID volume{};
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME;
    std::u16string(kDatabase).copy(info.szDbaseName, CEDB_MAXDBASENAMELEN - 1);
    if (!CeMountDBVolEx(&volume, kVolume, nullptr, CREATE_ALWAYS) ||
        !CeCreateDatabaseWithProps(&volume, &info, 0, nullptr)) {
        state.SkipWithError("no volume");
        return;
    }
    Watch watch;
    CENOTIFYREQUEST request{sizeof(CENOTIFYREQUEST), watch.window, 0, nullptr, 0};
    HANDLE watched = OpenList(volume, nullptr, &request);
    HANDLE session = CeCreateSession(&volume);
    HANDLE list = OpenList(volume, session, nullptr);
    PostChecker checker(songs);
    int64_t stray = 0;
    const auto writing = Clock::now();
    if (!WriteList(session, list, 0, songs)) state.SkipWithError("the first list was not written");
    const auto longest = 3 * std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - writing);

    std::mt19937 random(81);
    std::uniform_int_distribution<int> pause(0, static_cast<int>(longest.count()));
    std::vector<double> waits;
    int64_t committed = 0;
    int64_t late = 0;
    LONG round = 0;
    for (int kill = 0; kill < kills; ++kill) {
        int ready = -1;
        const pid_t writer = platform::testing::StartOnDeviceRoot(
            "/proc/self/exe", {"--writer", std::to_string(round + 1), std::to_string(songs)}, &ready);
        char byte = 0;
        const bool started = writer >= 0 && read(ready, &byte, 1) == 1;
        if (ready >= 0) close(ready);
        if (!started) {
            state.SkipWithError("the writer did not start");
            break;
        }
        const auto until = Clock::now() + std::chrono::milliseconds(pause(random));
        while (Clock::now() < until) {
            watch.Pump(checker, stray);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(writer, SIGKILL);
        platform::testing::WaitForExit(writer);
        const auto killed = Clock::now();
        const LONG last = CommittedRound(list);
        committed += last - round;
        // Posts of rounds before the kill that came after it.
        auto heard = killed;
        while (checker.Rounds() < last && Clock::now() < killed + kHeardWithin) {
            if (watch.Pump(checker, stray)) heard = Clock::now();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        late += last - std::min(last, checker.Rounds());
        waits.push_back(std::chrono::duration<double>(heard - killed).count());
        round = last;
    }
    // Posts that come late or of no commit.
    const auto settle = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settle) {
        watch.Pump(checker, stray);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const LONG missing = round - std::min(round, checker.Rounds());
    std::sort(waits.begin(), waits.end());
    for (auto _ : state) state.SetIterationTime(waits.empty() ? 0 : waits[waits.size() / 2]);
    state.counters["longest_ms"] = waits.empty() ? 0 : waits.back() * 1000;
    state.counters["committed"] = static_cast<double>(committed);
    state.counters["late"] = static_cast<double>(late);
    state.counters["missing"] = static_cast<double>(missing);
    state.counters["stray"] = static_cast<double>(stray);
    for (HANDLE handle : {watched, list, session}) CloseHandle(handle);
    CeUnmountDBVol(&volume);
}
BENCHMARK(BM_KilledListWriter)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--writer") == 0)
        return RunWriter(static_cast<LONG>(std::atol(argv[2])), std::atoi(argv[3]));
    bench::ReadBriefRun(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
