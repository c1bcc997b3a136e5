// Paged reads of the record store beside their floor: 5,000 records in one
// database, sorted by a name, each with a rank and a blob the page does not
// ask for, of 16 bytes in one database and of 32 KB in another.
// - BM_Page/blob/skip/changed: platform::ReadRecordsAfter in ascending name
//   order, skipping `skip` records (0: the first page, 4,980: the last) and
//   giving 20, each with its name and rank; with `changed` 1, each page after
//   a write of one record's rank (not timed), which the page follows;
// - BM_PageFloor/blob/skip: bare SQLite doing the same over the same file:
//   the key's index in order, offset by `skip`, each record's name and rank
//   read from its property rows.
// Each case reports `peak_growth`, how far the process's peak resident size
// rose above what it held before the case's first page. The brief run of
// the test command writes a tenth of the records (and skips to the last
// page of those), which keeps its setup short under the sanitizers.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "VirtualScreen.h"
#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/utf.h"

namespace {

constexpr int kRecords = 5000;
constexpr int kBriefRecords = 500;
constexpr int kPage = 20;
constexpr CEPROPID kName = (0 << 16) | CEVT_LPWSTR;
constexpr CEPROPID kRank = (1 << 16) | CEVT_I4;
constexpr CEPROPID kData = (2 << 16) | CEVT_BLOB;
constexpr const char16_t* kVolume = u"\\pages.vol";

int Records() {
    return bench::BriefRun() ? kBriefRecords : kRecords;
}

CEGUID& Volume() {
    static CEGUID* volume = [] {
        static platform::ScopedDeviceRoot root;
        auto* mounted = new CEGUID{};
        CeMountDBVolEx(mounted, kVolume, nullptr, CREATE_ALWAYS);
        return mounted;
    }();
    return *volume;
}

SORTORDERSPECEX ByName() {
    SORTORDERSPECEX sort{};
    sort.wVersion = SORTORDERSPECEX_VERSION;
    sort.wNumProps = 1;
    sort.rgPropID[0] = kName;
    return sort;
}

// The database of records whose blobs have the size, made on first use: the
// names are "Name 00000" on, written in an order other than theirs.
CEOID Database(int blobSize) {
    static std::map<int, CEOID> made;
    if (auto it = made.find(blobSize); it != made.end()) return it->second;
    CEDBASEINFOEX info{};
    info.wVersion = CEDBASEINFOEX_VERSION;
    info.dwFlags = CEDB_VALIDNAME | CEDB_VALIDSORTSPEC;
    const std::u16string name = u"pages" + platform::Utf8ToUtf16(std::to_string(blobSize));
    name.copy(info.szDbaseName, name.size());
    info.wNumSortOrder = 1;
    info.rgSortSpecs[0] = ByName();
    CEOID oid = CeCreateDatabaseWithProps(&Volume(), &info, 0, nullptr);
    HANDLE handle = CeOpenDatabaseInSession(nullptr, &Volume(), &oid, nullptr, nullptr, 0, nullptr);
    std::string blob(static_cast<size_t>(blobSize), 'b');
    const int records = Records();
    for (int i = 0; i < records; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "Name %05d", (i * 7919) % records);
        const std::u16string recordName = platform::Utf8ToUtf16(text);
        CEPROPVAL values[3]{};
        values[0].propid = kName;
        values[0].val.lpwstr = const_cast<LPWSTR>(recordName.c_str());
        values[1].propid = kRank;
        values[1].val.lVal = i;
        values[2].propid = kData;
        values[2].val.blob = {static_cast<DWORD>(blob.size()), reinterpret_cast<LPBYTE>(blob.data())};
        CeWriteRecordProps(handle, 0, 3, values);
    }
    CloseHandle(handle);
    return made[blobSize] = oid;
}

void BM_Page(benchmark::State& state) {
    CEOID oid = Database(static_cast<int>(state.range(0)));
    const auto skip = static_cast<DWORD>(std::min<int64_t>(state.range(1), Records() - kPage));
    const bool changed = state.range(2) != 0;
    SORTORDERSPECEX sort = ByName();
    HANDLE handle = CeOpenDatabaseInSession(nullptr, &Volume(), &oid, nullptr, &sort, 0, nullptr);
    HANDLE writer = CeOpenDatabaseInSession(nullptr, &Volume(), &oid, nullptr, nullptr, 0, nullptr);
    const CEOID written = CeSeekDatabaseEx(writer, CEDB_SEEK_BEGINNING, 0, 0, nullptr);
    CEPROPVAL rank{};
    rank.propid = kRank;
    const CEPROPID read[] = {kName, kRank};
    const double before = bench::ResetPeakResident();
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            ++rank.val.lVal;
            CeWriteRecordProps(writer, written, 1, &rank);
            state.ResumeTiming();
        }
        int given = 0;
        const BOOL ok = platform::ReadRecordsAfter(handle, 0, nullptr, 0, skip, kPage, read, 2,
                                                   [&](CEOID, const CEPROPVAL* values, WORD) {
                                                       benchmark::DoNotOptimize(values);
                                                       ++given;
                                                       return true;
                                                   });
        if (!ok || given != kPage) state.SkipWithError("the page lost records");
    }
    state.counters["peak_growth"] = bench::ResidentBytes("VmHWM") - before;
    CloseHandle(writer);
    CloseHandle(handle);
}

void BM_PageFloor(benchmark::State& state) {
    const CEOID oid = Database(static_cast<int>(state.range(0)));
    std::string host;
    platform::DevicePathToHost(kVolume, host);
    sqlite3* db = nullptr;
    sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const std::string table = "d" + std::to_string(oid);
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(
        db,
        ("SELECT k.rec, k.v, (SELECT v FROM " + table + " WHERE rec = k.rec AND propid = ?2) FROM " + table +
         " k WHERE k.propid = ?1 ORDER BY k.propid, k.v, k.rec LIMIT ?4 OFFSET ?3")
            .c_str(),
        -1, &page, nullptr);
    const double before = bench::ResetPeakResident();
    for (auto _ : state) {
        sqlite3_bind_int64(page, 1, kName);
        sqlite3_bind_int64(page, 2, kRank);
        sqlite3_bind_int64(page, 3, std::min<int64_t>(state.range(1), Records() - kPage));
        sqlite3_bind_int64(page, 4, kPage);
        int given = 0;
        while (sqlite3_step(page) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(page, 1));
            benchmark::DoNotOptimize(sqlite3_column_int64(page, 2));
            ++given;
        }
        sqlite3_reset(page);
        if (given != kPage) state.SkipWithError("the floor lost records");
    }
    state.counters["peak_growth"] = bench::ResidentBytes("VmHWM") - before;
    sqlite3_finalize(page);
    sqlite3_close_v2(db);
}

BENCHMARK(BM_Page)
    ->ArgNames({"blob", "skip", "changed"})
    ->ArgsProduct({{16, 32 * 1024}, {0, kRecords - kPage}, {0}})
    ->ArgsProduct({{16, 32 * 1024}, {0}, {1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageFloor)
    ->ArgNames({"blob", "skip"})
    ->ArgsProduct({{16, 32 * 1024}, {0, kRecords - kPage}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

VELTRA_WINDOW_BENCHMARK_MAIN()
