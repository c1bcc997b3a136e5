// The favourite contacts at launch, on stores of 200 and 20,000 contacts
// (the argument), ten of them favourites and every 7th of the others once a
// favourite and no longer:
// - BM_GetFavorite: PoomDatabase::GetFavorite on a database made anew, as
//   the Application asks for it at each launch (the making is not timed);
// - BM_GetFavoriteFloor: bare SQLite finding the favourites' identifiers in
//   order by an index of the flag, on a copy of the same store.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "platform/device.h"
#include "platform/poom.h"
#include "veltra/services/contacts/PoomDatabase.h"

namespace {

using Veltra::Services::Contacts::ContactPropertyID;
using Veltra::Services::Contacts::GetCEPROPID;
using Veltra::Services::Contacts::PoomDatabase;

constexpr int kFavorites = 10;
constexpr int kOnceFavorite = 7;
constexpr CEPROPID kFileAs = 0x0080001F;
constexpr CEPROPID kFirstName = 0x0082001F;
constexpr CEPROPID kLastName = 0x0084001F;
constexpr CEPROPID kEmail = 0x0090001F;

struct Seeded {
    std::string root;
    std::string floorPath;
    CEPROPID favorite = 0;
};

bool Run(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Writes the contacts into the store's tables in one transaction, as a phone
// that synchronised them holds them; a floor copy gets an index of its own.
bool SeedInBulk(const std::string& path, const std::string& floorPath, int contacts, CEPROPID favorite) {
    sqlite3* db = nullptr;
    const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                std::to_string(contacts) + ") ";
    const auto text = [&](CEPROPID id, const char* value) {
        return "INSERT INTO props(oid, propid, value) " + numbers + "SELECT i, " + std::to_string(id) + ", " +
               value + " FROM n;";
    };
    const int every = contacts / kFavorites;
    const std::string flags = "INSERT INTO props(oid, propid, value) " + numbers + "SELECT i, " +
                              std::to_string(favorite) + ", i % " + std::to_string(every) +
                              " = 0 FROM n WHERE i % " + std::to_string(every) + " = 0 OR i % " +
                              std::to_string(kOnceFavorite) + " = 0;";
    bool seeded = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  Run(db, "BEGIN") && Run(db, "INSERT INTO contacts(oid) " + numbers + "SELECT i FROM n") &&
                  Run(db, text(kFileAs, "'Name ' || i")) && Run(db, text(kFirstName, "'First ' || i")) &&
                  Run(db, text(kLastName, "'Last ' || i")) &&
                  Run(db, text(kEmail, "'name' || i || '@example.org'")) && Run(db, flags) &&
                  Run(db, "COMMIT") && Run(db, "VACUUM INTO '" + floorPath + "'");
    sqlite3_close_v2(db);
    db = nullptr;
    seeded = seeded && sqlite3_open_v2(floorPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
             Run(db, "CREATE INDEX floor_flags ON props(propid, value)");
    sqlite3_close_v2(db);
    return seeded;
}

// The store of that many contacts, in a device root of its own, seeded once.
const Seeded& SeededStore(int contacts) {
    static std::map<int, Seeded> stores;
    static std::map<int, platform::ScopedDeviceRoot> roots;
    Seeded& store = stores[contacts];
    if (!store.root.empty()) return store;
    store.root = roots[contacts].Path();
    PoomDatabase::Destroy();
    platform::SetDeviceRoot(store.root);
    // The database makes the favourite flag's property.
    PoomDatabase::Instance();
    store.favorite = GetCEPROPID(ContactPropertyID::NTQFavorite);
    PoomDatabase::Destroy();
    store.floorPath = platform::DeviceSystemPath("floor.db");
    if (!SeedInBulk(platform::DeviceSystemPath("contacts.db"), store.floorPath, contacts, store.favorite))
        store.root.clear();
    return store;
}

void BM_GetFavorite(benchmark::State& state) {
    const Seeded& store = SeededStore(static_cast<int>(state.range(0)));
    if (store.root.empty()) {
        state.SkipWithError("the store could not be seeded");
        return;
    }
    platform::SetDeviceRoot(store.root);
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PoomDatabase::Destroy();
        PoomDatabase* database = PoomDatabase::Instance();
        state.ResumeTiming();
        found = database->GetFavorite()->GetCount();
    }
    PoomDatabase::Destroy();
    if (found != kFavorites) state.SkipWithError("not every favourite was found");
}
BENCHMARK(BM_GetFavorite)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);

void BM_GetFavoriteFloor(benchmark::State& state) {
    const Seeded& store = SeededStore(static_cast<int>(state.range(0)));
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    sqlite3_open_v2(store.floorPath.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_prepare_v2(
        db,
        "SELECT c.oid FROM contacts c WHERE c.oid IN (SELECT p.oid FROM props p WHERE p.propid = "
        "?1 AND p.value = 1) ORDER BY c.oid",
        -1, &select, nullptr);
    sqlite3_bind_int64(select, 1, store.favorite);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
            ++found;
        }
        sqlite3_reset(select);
    }
    sqlite3_finalize(select);
    sqlite3_close_v2(db);
    if (found != kFavorites) state.SkipWithError("not every favourite was found");
}
BENCHMARK(BM_GetFavoriteFloor)->Arg(200)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
