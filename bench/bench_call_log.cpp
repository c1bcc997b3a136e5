// The call log's Select over 1,000 calls, each with a number (half of them a
// contact's), beside a contact store of 2,000 contacts, beside its floor:
// - BM_Select/0 and BM_Select/20: Select without a limit and with the limit
//   20, each numbered call looking its number's owner up once;
// - BM_SelectFloor/0 and /20: bare SQLite reading every property of the
//   call table's records (all of them, or the first 20) from the volume's
//   file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "platform/cedb.h"
#include "platform/device.h"
#include "platform/phone.h"
#include "platform/poom.h"
#include "platform/utf.h"
#include "veltra/database/CallLogDatabase.h"
#include "veltra/services/contacts/PoomDatabase.h"

namespace {

constexpr int kContacts = 2000;
constexpr int kCalls = 1000;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kMobile = 0x0096001F;

std::u16string Number(int i) {
    return u"+31 6 " + platform::Utf8ToUtf16(std::to_string(10000000 + i));
}

void Seed() {
    static const bool seeded = [] {
        static platform::ScopedDeviceRoot root;
        for (int i = 0; i < kContacts; ++i)
            platform::poom::AddContact(
                {platform::poom::Text(kFileAs, u"Name " + platform::Utf8ToUtf16(std::to_string(i))),
                 platform::poom::Text(kMobile, Number(i))});
        for (int i = 0; i < kCalls; ++i) {
            platform::RecordedCall call;
            call.kind = static_cast<IOM>(i % 3);
            call.start = {static_cast<DWORD>(i * 1000), 0x01d5c000};
            call.end = {static_cast<DWORD>(i * 1000 + 500), 0x01d5c000};
            // Every second call is a contact's; the others are strangers'.
            call.number = i % 2 ? Number(i) : Number(kContacts + i);
            platform::RecordCall(call);
        }
        Veltra::services::contacts::PoomDatabase::Instance();
        return true;
    }();
    benchmark::DoNotOptimize(seeded);
}

void BM_Select(benchmark::State& state) {
    Seed();
    Veltra::database::CallLogDatabase database;
    database.LastNumberOfCalls = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        auto result = database.Select(nullptr, nullptr);
        benchmark::DoNotOptimize(result->GetCount());
    }
}
BENCHMARK(BM_Select)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_SelectFloor(benchmark::State& state) {
    Seed();
    std::string host;
    platform::DevicePathToHost(platform::kCallLogVolume, host);
    sqlite3* db = nullptr;
    sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    // The table the call log's database is kept in.
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT oid FROM databases", -1, &find, nullptr);
    sqlite3_step(find);
    const std::string table = "d" + std::to_string(sqlite3_column_int64(find, 0));
    sqlite3_finalize(find);
    const sqlite3_int64 limit = state.range(0) ? state.range(0) : -1;
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db,
                       ("SELECT rec, propid, v FROM " + table + " WHERE rec IN (SELECT DISTINCT rec FROM " +
                        table + " ORDER BY rec LIMIT ?1)")
                           .c_str(),
                       -1, &scan, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(scan, 1, limit);
        int rows = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(scan, 2));
            ++rows;
        }
        sqlite3_reset(scan);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(scan);
    sqlite3_close_v2(db);
}
BENCHMARK(BM_SelectFloor)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
