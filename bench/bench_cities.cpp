// The weather service's data on a catalogue of 50,000 cities in 50 countries
// (names with and without diacritics, no countries table), each beside its
// floor, bare SQLite running the same statements without the catalogue's
// helpers:
// - BM_SearchCitiesInCountry: one country's 1,000 cities sorted by the
//   locale's collation with their 26-letter index, against the same search
//   in binary order (BM_SearchCitiesInCountryFloor);
// - BM_GetCountryList: the countries in the locale's order with their letter
//   index and focus, against the bare grouping (BM_GetCountryListFloor);
// - BM_Open: the start-up open with its warm-up (a country list and an empty
//   search), against a bare read-only open running the same two queries;
// - BM_PutForecast: a forecast of 14 points replacing a city's, against the
//   bare delete and inserts in one transaction; BM_GetForecastFirst: a
//   forecast's first read from the file, against the two bare selects.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corvane/PathUtils.h"
#include "platform/device.h"
#include "veltra/services/weather/AccuWeatherForecastDatabase.h"
#include "veltra/services/weather/CitiesDatabase.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Time::Time;
using Veltra::Services::Weather::CitiesDatabase;
using namespace Veltra::Services::Weather;

// Times the weather databases against hand-written SQLite on the same files. Each benchmark calls
// MakeCatalogue first, so whichever runs first builds the device root and the catalogue, and the
// others find them ready. The catalogue pairs then set CitiesDatabase against BareIds on a
// connection from OpenBare. The forecast pairs share MakeForecast as their data and the file at
// AccuWeatherForecastDatabase::kPath, which keeps its rows from one benchmark to the next. The
// floors hold copies of SQL and column positions, so they stay comparable only while these match
// the tables.
constexpr int kCountries = 50;
constexpr int kCitiesPerCountry = 1000;
constexpr int kPointsPerForecast = 14;
// Ids 1 to 1000 get a stored forecast. It is also the number of reads one cache object can serve
// in BM_GetForecastFirst before an id would come round again.
constexpr int kStoredCities = 1000;
constexpr char16_t kCataloguePath[] = u"\\Windows\\ntq\\databases\\cities.db";
// Must be spelt as CountryName writes it, with a number from 0 to 49. The floor search binds the
// same text as a literal, so the two change together.
const BString kCountry(u"Country 17");

std::string HostPath(const char16_t* devicePath) {
    std::string host;
    platform::DevicePathToHost(devicePath, host);
    return host;
}

std::string CountryName(int i) {
    return "Country " + std::to_string(i);
}

// A fresh device root with the catalogue, made once. Every connection's page
// cache comes and goes with it: the heap keeps what it freed, so that both
// sides of each pair get the same heap whatever ran before them.
void MakeCatalogue() {
    // The initialiser of a static local runs once per process. This matters because the library
    // may call a benchmark function several times while it settles on an iteration count.
    static const bool made = [] {
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        mallopt(M_MMAP_THRESHOLD, 1 << 30);
        // Static, so that the root lives until the program ends and not just until this lambda
        // returns; every later benchmark opens files beneath it.
        static platform::ScopedDeviceRoot root;
        platform::SetModuleFileName(u"\\Windows\\Veltra");
        CreateDirectoryRecursive(kCataloguePath);
        sqlite3* db = nullptr;
        sqlite3_open(HostPath(kCataloguePath).c_str(), &db);
        // The BEGIN at the end stays open after this call, so all 50,000 inserts share one
        // transaction, closed by the COMMIT below, in place of a commit for each row. The index
        // lets a search by country avoid reading the whole table.
        sqlite3_exec(
            db,
            "CREATE TABLE cities (id INTEGER PRIMARY KEY, cityName TEXT, country TEXT, accuweatherCode "
            "TEXT, state TEXT); CREATE INDEX cities_country ON cities (country); BEGIN;",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // The values go in by position, so the five binds below must keep the column order of the
        // CREATE TABLE: id, cityName, country, accuweatherCode, state.
        sqlite3_prepare_v2(db, "INSERT INTO cities VALUES (?, ?, ?, ?, ?);", -1, &insert, nullptr);
        const char* const initials[] = {
            "A", "\xC3\x85", "B", "C", "\xC3\x87", "D", "E", "\xC3\x89", "F", "G", "H",        "I", "J", "K",
            "L", "M",        "N", "O", "\xC3\x96", "P", "R", "S",        "T", "U", "\xC3\x9C", "V", "W", "Z"};
        // A hex escape runs on for as long as hex digits follow, so a plain letter placed straight
        // after one must not be a to f, or it would be taken into the escape.
        const char* const middles[] = {"ar", "\xC3\xB6l", "en", "\xC3\xA9r", "ust", "\xC3\xA5s", "in", "ob"};
        // The fixed seed gives a build the same names on every run, which keeps its timings
        // comparable.
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1103515245u + 12345u;
            // The low bits of a generator modulo a power of two repeat quickly: the lowest three
            // have a period of at most 8, which would show in the choice among the 8 middles. The
            // shift drops the lowest eight bits.
            return seed >> 8;
        };
        int64_t id = 1;
        for (int city = 0; city < kCitiesPerCountry; ++city) {
            // With the countries in the inner loop, the rows of one country lie 50 ids apart:
            // Country 17 has ids 18, 68, 118 and so on up to 49968. A search by country therefore
            // gathers rows from all over the table, not from one run of pages.
            for (int country = 0; country < kCountries; ++country, ++id) {
                const std::string name = std::string(initials[next() % std::size(initials)]) +
                                         middles[next() % std::size(middles)] +
                                         middles[next() % std::size(middles)] + std::to_string(next() % 100);
                const std::string countryName = CountryName(country);
                const std::string code = "c" + std::to_string(id);
                const std::string state = "State " + std::to_string(next() % 20);
                sqlite3_bind_int64(insert, 1, id);
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement never depends
                // on strings that end with this pass of the loop.
                sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 3, countryName.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 4, code.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 5, state.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(insert);
                // A statement that has been stepped must be reset before it takes new bindings;
                // the next pass then overwrites all five.
                sqlite3_reset(insert);
            }
        }
        // sqlite3_close refuses to close a connection that still has unfinalised statements, so
        // this comes first.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        // Opened once here, so that whatever the first open of the process does falls outside the
        // timed loops. It has to follow the close above, when the rows are committed.
        CitiesDatabase().Open();
        return true;
    }();
    static_cast<void>(made);
}

// The caller owns the handle and closes it. The flags passed in this program do not include
// SQLITE_OPEN_CREATE, so the file must already exist.
sqlite3* OpenBare(const char16_t* devicePath, int flags) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(HostPath(devicePath).c_str(), &db, flags, nullptr);
    return db;
}

// The ids of a bare statement, texts bound in order.
std::vector<int64_t> BareIds(sqlite3* db, const char* sql, const std::vector<std::string>& texts) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    // SQLite numbers parameters from 1, hence i + 1 for the text at index i.
    for (size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(statement, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<int64_t> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return ids;
}

// Takes three texts: the country, then the pattern twice. The pattern % matches any text, so
// Country 17 gives all of its 1,000 rows. The column has no collation of its own, so the order is
// by bytes.
constexpr char kBareSearch[] =
    "SELECT id FROM cities WHERE country = ? AND (cityName LIKE ? OR state LIKE ?) order by cityName;";
// The id is neither grouped nor aggregated, so SQLite may take it from any row of the country.
// That is enough here, since only the number of rows, 50, is used.
constexpr char kBareCountries[] = "SELECT id FROM cities GROUP BY country order by country;";

void BM_SearchCitiesInCountry(benchmark::State& state) {
    MakeCatalogue();
    CitiesDatabase db;
    for (auto _ : state) {
        auto found = db.SearchCitiesInCountry(BString(), kCountry);
        benchmark::DoNotOptimize(found->GetCount());
    }
    // Checked after the loop, so that it costs no measured time; it looks at the index as the last
    // search left it.
    if (db.GetCityLetterIndex().size() != 26) state.SkipWithError("no letter index");
}

void BM_SearchCitiesInCountryFloor(benchmark::State& state) {
    MakeCatalogue();
    // The connection is opened once, outside the timing, so its page cache is warm after the first
    // pass.
    sqlite3* db = OpenBare(kCataloguePath, SQLITE_OPEN_READONLY);
    for (auto _ : state) benchmark::DoNotOptimize(BareIds(db, kBareSearch, {"Country 17", "%", "%"}).size());
    sqlite3_close(db);
}

void BM_GetCountryList(benchmark::State& state) {
    MakeCatalogue();
    CitiesDatabase db;
    for (auto _ : state) {
        auto countries = db.GetCountryList();
        benchmark::DoNotOptimize(countries->GetCount());
    }
}

void BM_GetCountryListFloor(benchmark::State& state) {
    MakeCatalogue();
    sqlite3* db = OpenBare(kCataloguePath, SQLITE_OPEN_READONLY);
    for (auto _ : state) benchmark::DoNotOptimize(BareIds(db, kBareCountries, {}).size());
    sqlite3_close(db);
}

void BM_Open(benchmark::State& state) {
    MakeCatalogue();
    // The object is made anew in each pass, and its destruction at the end of the pass is timed
    // too; the floor likewise closes its connection inside the loop.
    for (auto _ : state) {
        CitiesDatabase db;
        db.Open();
    }
}

void BM_OpenFloor(benchmark::State& state) {
    MakeCatalogue();
    for (auto _ : state) {
        sqlite3* db = OpenBare(kCataloguePath, SQLITE_OPEN_READONLY);
        benchmark::DoNotOptimize(BareIds(
            db, "select count(*) from sqlite_master where type in ('table', 'view') and name = 'countries'",
            {}));
        benchmark::DoNotOptimize(BareIds(db, kBareCountries, {}).size());
        benchmark::DoNotOptimize(BareIds(db, kBareSearch, {"", "%", "%"}).size());
        sqlite3_close(db);
    }
}

// Builds a new object on each call. Both put benchmarks call it inside their timed loops, so its
// cost falls on both sides alike.
boost::intrusive_ptr<ForecastInfo> MakeForecast(int64_t id) {
    boost::intrusive_ptr<ForecastInfo> info(new ForecastInfo);
    info->city.id = id;
    info->lastUpdate = Time::GetNow();
    info->currentConditions = {3, u"Partly Sunny", 21, 70};
    for (int i = 0; i < kPointsPerForecast; ++i) {
        ForecastPoint p;
        // Alternates 1, 2, 1, 2 and so on, which gives seven points of each type.
        p.type = 1 + i % 2;
        p.dayOfWeek = u"Wednesday";
        p.condition = 12;
        p.conditionString = u"Showers";
        p.highC = 20;
        p.highF = 68;
        p.lowC = 10;
        p.lowF = 50;
        p.windSpeedKPH = 15;
        p.windSpeedMPH = 9;
        p.UVIndex = 4;
        info->forecast.push_back(p);
    }
    return info;
}

void BM_PutForecast(benchmark::State& state) {
    MakeCatalogue();
    boost::intrusive_ptr<AccuWeatherForecastDatabase> cache(new AccuWeatherForecastDatabase(nullptr));
    int64_t id = 0;
    // The ids run 1 to 99, then 0, then 1 again. After the first hundred passes at the latest,
    // each put therefore replaces a forecast that is already there, and the table stops growing.
    for (auto _ : state) cache->PutForecast(MakeForecast(++id % 100));
}

// For statements that return no rows: one step runs them to the end, and the reset lets the same
// statement be bound and run again, as the point insert is 14 times for each forecast.
void BareExecute(sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

void BM_PutForecastFloor(benchmark::State& state) {
    MakeCatalogue();
    // The bare connection below neither creates a missing file nor makes tables, so both must
    // exist before it is used. This object is made first and takes no part in the loop.
    boost::intrusive_ptr<AccuWeatherForecastDatabase> cache(new AccuWeatherForecastDatabase(nullptr));
    sqlite3* db = OpenBare(AccuWeatherForecastDatabase::kPath, SQLITE_OPEN_READWRITE);
    int64_t id = 0;
    for (auto _ : state) {
        const auto info = MakeForecast(++id % 100);
        sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr);
        // The statements are prepared and finalised in every pass, so the floor includes compiling
        // all four.
        sqlite3_stmt *deleteSummary = nullptr, *deletePoints = nullptr, *summary = nullptr, *point = nullptr;
        sqlite3_prepare_v2(db, "DELETE FROM forecasts WHERE cityId = ?;", -1, &deleteSummary, nullptr);
        sqlite3_prepare_v2(db, "DELETE FROM forecastPoints WHERE cityId = ?;", -1, &deletePoints, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO forecasts VALUES(?,?,?,?,?,?);", -1, &summary, nullptr);
        // The 14 parameters are the columns of one point; that a forecast also has 14 points is a
        // coincidence, and either number can change without the other.
        sqlite3_prepare_v2(db, "INSERT INTO forecastPoints VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?);", -1, &point,
                           nullptr);
        sqlite3_bind_int64(deleteSummary, 1, info->city.id);
        BareExecute(deleteSummary);
        sqlite3_bind_int64(deletePoints, 1, info->city.id);
        BareExecute(deletePoints);
        sqlite3_bind_int64(summary, 1, info->city.id);
        sqlite3_bind_int64(summary, 2, info->lastUpdate.GetFileTimeInt64());
        sqlite3_bind_int(summary, 3, info->currentConditions.condition);
        // The length is in bytes, not characters, and UTF-16 takes two bytes a unit: the 12
        // characters of Partly Sunny give 24.
        sqlite3_bind_text16(summary, 4, info->currentConditions.conditionString.View().data(),
                            2 * info->currentConditions.conditionString.length(), SQLITE_TRANSIENT);
        sqlite3_bind_int(summary, 5, info->currentConditions.temperatureC);
        sqlite3_bind_int(summary, 6, info->currentConditions.temperatureF);
        BareExecute(summary);
        int order = 0;
        for (const ForecastPoint& p : info->forecast) {
            sqlite3_bind_int64(point, 1, info->city.id);
            sqlite3_bind_int(point, 2, p.type);
            sqlite3_bind_text16(point, 3, p.dayOfWeek.View().data(), 2 * p.dayOfWeek.length(),
                                SQLITE_TRANSIENT);
            sqlite3_bind_int(point, 4, p.condition);
            sqlite3_bind_text16(point, 5, p.conditionString.View().data(), 2 * p.conditionString.length(),
                                SQLITE_TRANSIENT);
            // The order follows the table's columns: highC goes to parameter 6 and UVIndex to
            // parameter 13. MakeForecast leaves windDirection unset, so it has whatever
            // ForecastPoint starts with.
            const int values[] = {p.highC,         p.highF,        p.lowC,         p.lowF,
                                  p.windDirection, p.windSpeedKPH, p.windSpeedMPH, p.UVIndex};
            for (int i = 0; i < 8; ++i) sqlite3_bind_int(point, 6 + i, values[i]);
            // Numbers the points 0 to 13 within their forecast, because rows of a table have no
            // order of their own to read them back by.
            sqlite3_bind_int(point, 14, order++);
            BareExecute(point);
        }
        for (sqlite3_stmt* s : {deleteSummary, deletePoints, summary, point}) sqlite3_finalize(s);
        sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
}

// The cache with every stored city's forecast in the file and none in its map.
boost::intrusive_ptr<AccuWeatherForecastDatabase> CacheWithStoredCities() {
    boost::intrusive_ptr<AccuWeatherForecastDatabase> cache(new AccuWeatherForecastDatabase(nullptr));
    // The writing happens on the first call only; later calls just make objects. The object that
    // did the writing is not the one returned, since it has already handled these forecasts.
    static const bool stored = [&cache] {
        for (int64_t id = 1; id <= kStoredCities; ++id) cache->PutForecast(MakeForecast(id));
        return true;
    }();
    static_cast<void>(stored);
    return new AccuWeatherForecastDatabase(nullptr);
}

void BM_GetForecastFirst(benchmark::State& state) {
    MakeCatalogue();
    auto cache = CacheWithStoredCities();
    CitiesDatabase::City city;
    for (auto _ : state) {
        // After id 1000 every city has been read once through this object, and another read would
        // no longer be a first one. The cache is replaced with the clock stopped, and the
        // increment below starts again at id 1.
        if (city.id == kStoredCities) {
            state.PauseTiming();
            city.id = 0;
            cache = CacheWithStoredCities();
            state.ResumeTiming();
        }
        ++city.id;
        if (!cache->GetForecast(city)) state.SkipWithError("no forecast");
    }
}

void BM_GetForecastFirstFloor(benchmark::State& state) {
    MakeCatalogue();
    // Called only for the rows it leaves in the file; the returned object is dropped at once.
    CacheWithStoredCities();
    sqlite3* db = OpenBare(AccuWeatherForecastDatabase::kPath, SQLITE_OPEN_READWRITE);
    int64_t id = 0;
    for (auto _ : state) {
        // Cycles through 1 to 1000: 0 gives 1, 999 gives 1000, and 1000 gives 1 again. No renewal
        // is needed as in BM_GetForecastFirst, because each pass runs its selects anew.
        id = id % kStoredCities + 1;
        sqlite3_stmt* summary = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM forecasts WHERE cityId = ? LIMIT 1;", -1, &summary, nullptr);
        sqlite3_bind_int64(summary, 1, id);
        // Result columns count from 0 while parameters count from 1, so column 3 is the condition
        // text that BM_PutForecastFloor binds as parameter 4.
        if (sqlite3_step(summary) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text16(summary, 3));
        sqlite3_finalize(summary);
        sqlite3_stmt* points = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM forecastPoints WHERE cityId = ? ORDER BY sortOrder;", -1,
                           &points, nullptr);
        sqlite3_bind_int64(points, 1, id);
        while (sqlite3_step(points) == SQLITE_ROW) {
            // Columns 2 and 4 are the point's two texts, the day and the condition. The pointers
            // hold only until the next step, so they are consumed here.
            benchmark::DoNotOptimize(sqlite3_column_text16(points, 2));
            benchmark::DoNotOptimize(sqlite3_column_text16(points, 4));
        }
        sqlite3_finalize(points);
    }
    sqlite3_close(db);
}

}  // namespace

// Each benchmark stands next to its floor with the same unit, so that the two lines of a pair can
// be compared directly in the report.
BENCHMARK(BM_SearchCitiesInCountry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCitiesInCountryFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCountryList)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetCountryListFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutForecast)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutForecastFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetForecastFirst)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetForecastFirstFloor)->Unit(benchmark::kMicrosecond);
