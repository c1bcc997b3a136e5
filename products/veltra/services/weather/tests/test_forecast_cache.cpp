/*
 * Exercises the SQLite forecast cache through its two layers, the map in memory and the file.
 * Tests put forecasts through one cache object and often build a second one on the same file,
 * whose map starts empty, so that its answers come from the rows. The fixture deletes the file
 * before each test and listens to the log. The cases cover replacing, deleting, purging by age,
 * recovering from an unreadable file and a put that fails halfway.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvane/Log.h"
#include "corvane/sqlite3x.h"
#include "platform/device.h"
#include "platform/locale.h"
#include "veltra/services/weather/AccuWeatherForecastDatabase.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Time::Time;
using Veltra::Services::Weather::CitiesDatabase;
using namespace Veltra::Services::Weather;
using Cache = AccuWeatherForecastDatabase;

// FILETIME counts in steps of 100 nanoseconds, so a day is 86400 seconds times 10000000.
constexpr int64_t kUnitsPerDay = 864000000000LL;

class RecordingListener : public Veltra::Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int level, const BString&, const BString& text) override {
        lines.emplace_back(level, text.ToUtf8());
    }
    std::vector<std::pair<int, std::string>> lines;
};

// FILETIME holds the low 32 bits first and the high 32 bits second: 4294967298 splits into 2 and
// 1. The value is made unsigned before the shift, so no sign bits are drawn in.
FILETIME ToFileTime(int64_t units) {
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(units)),
                    static_cast<DWORD>(static_cast<uint64_t>(units) >> 32)};
}

CitiesDatabase::City MakeCity(int64_t id, const char16_t* name) {
    CitiesDatabase::City city;
    city.id = id;
    city.cityName = name;
    // The code follows from the name, so cities with the same id but different names can be told
    // apart in the checks.
    city.accuweatherCode = BString(u"code-") + name;
    return city;
}

// Builds points whose values shift with their index, so swapped or reordered rows show up. Point 0
// has a low of -10 C and point 2 a low of -12 C; even points are days and odd ones nights.
boost::intrusive_ptr<ForecastInfo> MakeForecast(int64_t id, const Time& lastUpdate, int points) {
    boost::intrusive_ptr<ForecastInfo> info(new ForecastInfo);
    info->city = MakeCity(id, u"Stored");
    info->lastUpdate = lastUpdate;
    // The double quotes here and the apostrophe in the points' text check that such characters
    // survive the way through SQL.
    info->currentConditions = {static_cast<int>(Condition::PartlySunny), u"Partly \"sunny\"", 21, 70};
    for (int i = 0; i < points; ++i) {
        ForecastPoint p;
        p.date = u"5/1/2024";
        p.type = static_cast<int>(i % 2 ? ForecastType::Night : ForecastType::Day);
        p.dayOfWeek = i % 2 ? u"Unknown" : u"Wednesday";
        p.condition = static_cast<int>(Condition::Snow) + i;
        p.conditionString = u"Snow's coming";
        p.highC = -i;
        p.highF = 30 - i;
        p.lowC = -10 - i;
        p.lowF = 14 - i;
        p.windDirection = static_cast<int>(CompassDirection::NorthNorthWest);
        p.windSpeedKPH = 20 + i;
        p.windSpeedMPH = 12 + i;
        p.UVIndex = i;
        info->forecast.push_back(p);
    }
    return info;
}

// The first argument must come from the file. Its dates are expected to be empty because the table
// has no column for them, so a forecast taken from the map would fail. The city is not compared,
// since a read forecast carries the city that was asked for.
void ExpectSameValues(const ForecastInfo& read, const ForecastInfo& stored) {
    EXPECT_EQ(read.lastUpdate.GetFileTimeInt64(), stored.lastUpdate.GetFileTimeInt64());
    EXPECT_EQ(read.currentConditions.condition, stored.currentConditions.condition);
    EXPECT_EQ(read.currentConditions.conditionString, stored.currentConditions.conditionString);
    EXPECT_EQ(read.currentConditions.temperatureC, stored.currentConditions.temperatureC);
    EXPECT_EQ(read.currentConditions.temperatureF, stored.currentConditions.temperatureF);
    // Stops this helper before the loop could index past the shorter list; the calling test itself
    // goes on.
    ASSERT_EQ(read.forecast.size(), stored.forecast.size());
    for (size_t i = 0; i < read.forecast.size(); ++i) {
        const ForecastPoint& a = read.forecast[i];
        const ForecastPoint& b = stored.forecast[i];
        EXPECT_EQ(a.date.length(), 0);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.dayOfWeek, b.dayOfWeek);
        EXPECT_EQ(a.condition, b.condition);
        EXPECT_EQ(a.conditionString, b.conditionString);
        EXPECT_EQ(std::vector<int>({a.highC, a.highF, a.lowC, a.lowF, a.windDirection, a.windSpeedKPH,
                                    a.windSpeedMPH, a.UVIndex}),
                  std::vector<int>({b.highC, b.highF, b.lowC, b.lowF, b.windDirection, b.windSpeedKPH,
                                    b.windSpeedMPH, b.UVIndex}));
    }
}

class ForecastCache : public ::testing::Test {
protected:
    void SetUp() override {
        DeleteFile(Cache::kPath);
        // The listener is added before a test builds a cache, so messages logged during
        // construction are caught as well.
        m_Manager.AddListener(&m_Listener, 0, BString());
    }
    // m_Listener is declared after m_Manager and so is destroyed first; without this the manager
    // would be left with a pointer to a dead listener.
    void TearDown() override { m_Manager.RemoveListener(&m_Listener); }

    // Each call opens another cache on the same file, and several may be alive at once. The new
    // one does not share the map of the others.
    boost::intrusive_ptr<Cache> Make() {
        return new Cache(m_Manager.CreateScopedLog(u"AccuWeatherForecastDatabase"));
    }

    Veltra::Log::LogManager m_Manager;
    RecordingListener m_Listener;
};

TEST_F(ForecastCache, TablesAreTheCachesOwn) {
    // The cache is dropped at once; building it is enough to create the tables.
    Make();
    sqlite3x::connection db(Cache::kPath);
    const struct {
        const char16_t* table;
        std::vector<std::string> columns;  // name type notnull pk
    } cases[] = {
        {u"forecasts",
         {"cityId INTEGER 0 1", "downloadTime INTEGER 1 0", "currentConditionIcon INTEGER 0 0",
          "currentCondition INTEGER 0 0", "currentTemperatureC INTEGER 0 0",
          "currentTemperatureF INTEGER 0 0"}},
        {u"forecastPoints",
         {"cityId INTEGER 1 0", "type INTEGER 1 0", "dayOfWeek TEXT 0 0", "conditionIcon INTEGER 1 0",
          "condition TEXT 0 0", "highC INTEGER 0 0", "highF INTEGER 0 0", "lowC INTEGER 0 0",
          "lowF INTEGER 0 0", "windDirection INTEGER 0 0", "windSpeedKPH INTEGER 0 0",
          "windSpeedMPH INTEGER 0 0", "UVIndex INTEGER 0 0", "sortOrder INTEGER 0 0"}},
    };
    for (const auto& c : cases) {
        // table_info returns the position, name, type, not-null flag, default and key position of
        // each column, so fields 1, 2, 3 and 5 are joined below. The key column reads "cityId
        // INTEGER 0 1".
        sqlite3x::command info(db, BString(u"PRAGMA table_info(") + c.table + u");");
        sqlite3x::reader rows = info.open_reader();
        std::vector<std::string> columns;
        while (rows.next())
            columns.push_back(rows.get_string(1).ToUtf8() + " " + rows.get_string(2).ToUtf8() + " " +
                              std::to_string(rows.get_int(3)) + " " + std::to_string(rows.get_int(5)));
        EXPECT_EQ(columns, c.columns);
    }
}

TEST_F(ForecastCache, PutGetAndDeleteThroughTheMapAndTheFile) {
    const Time now = Time::GetNow();
    auto cache = Make();
    const auto stored = MakeForecast(7, now, 3);
    cache->PutForecast(stored);
    EXPECT_EQ(cache->GetForecast(MakeCity(7, u"Any")), stored);  // the map keeps the dates
    EXPECT_EQ(cache->GetDownloadTime(MakeCity(7, u"Any")), now.GetFileTimeInt64());

    {
        auto again = Make();
        const CitiesDatabase::City asked = MakeCity(7, u"Asked");
        auto read = again->GetForecast(asked);
        ASSERT_TRUE(read);
        // A different object with equal values shows that this forecast was built from the rows.
        EXPECT_NE(read, stored);
        EXPECT_EQ(read->city.cityName, asked.cityName);
        EXPECT_EQ(read->city.accuweatherCode, asked.accuweatherCode);
        ExpectSameValues(*read, *stored);
        // Asking again returns the same object, so a forecast read from the file is kept in the
        // map.
        EXPECT_EQ(again->GetForecast(asked), read);
        EXPECT_EQ(again->GetDownloadTime(MakeCity(7, u"Any")), now.GetFileTimeInt64());
    }

    // A later forecast replaces the city's rows.
    const auto replacement = MakeForecast(7, now, 1);
    // Going from three points to one shows that the old points are removed; if they stayed, the
    // size check would fail.
    cache->PutForecast(replacement);
    ExpectSameValues(*Make()->GetForecast(MakeCity(7, u"Any")), *replacement);

    cache->DeleteForecast(7);
    // The first cache shows that the map entry is gone, the new one that the rows are gone too.
    for (auto c : {cache, Make()}) {
        EXPECT_FALSE(c->GetForecast(MakeCity(7, u"Any")));
        EXPECT_EQ(c->GetDownloadTime(MakeCity(7, u"Any")), 0);
    }
    ASSERT_FALSE(m_Listener.lines.empty());
    EXPECT_EQ(m_Listener.lines.back().second,
              "Could not find forecast in database.  This is likely due to a clearcache or deletion of the "
              "entry from "
              "the database");
}

TEST_F(ForecastCache, AnUnknownDownloadTimeReadsAsZero) {
    auto cache = Make();
    // A default Time is not valid. It is stored as 0, which fits the column's NOT NULL rule.
    cache->PutForecast(MakeForecast(3, Time(), 2));
    EXPECT_EQ(cache->GetDownloadTime(MakeCity(3, u"Any")), 0);
    {
        sqlite3x::connection db(Cache::kPath);
        sqlite3x::command row(db, u"SELECT downloadTime FROM forecasts WHERE cityId = 3;");
        // The fallback of -1 tells a missing row from a stored 0.
        EXPECT_EQ(row.query_int64().value_or(-1), 0);
        // The row is written behind the cache's back, so city 4 has to be read from the file,
        // while city 3 was put through the cache.
        db.execute(u"INSERT INTO forecasts VALUES (4, 0, 1, 'Sunny', 30, 86);");
    }
    EXPECT_EQ(cache->GetDownloadTime(MakeCity(4, u"Any")), 0);
    auto read = cache->GetForecast(MakeCity(4, u"Any"));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->lastUpdate.IsValid());
    // The column is declared INTEGER, but SQLite keeps text that is not a number as it is, so the
    // words come back unchanged.
    EXPECT_EQ(read->currentConditions.conditionString, BString(u"Sunny"));
    // A city without any points is still a valid forecast, with an empty list.
    EXPECT_TRUE(read->forecast.empty());
}

TEST_F(ForecastCache, ConstructionPurgesForecastsFiveDaysOldOrOlder) {
    // With a fixed clock the second construction sees the same time as the puts. On a running
    // clock the case one millisecond under the limit could pass it before the purge.
    platform::TestWallClock clock(ToFileTime(133580000000000000LL));
    const int64_t now = Time::GetNow().GetFileTimeInt64();
    const struct {
        int64_t id;
        int64_t age;
        bool kept;
    } cases[] = {
        {1, Cache::kMaximumAge + kUnitsPerDay, false},
        {2, Cache::kMaximumAge, false},
        {3, Cache::kMaximumAge - 10000, true},  // one millisecond younger
        {4, 0, true},
    };
    {
        // These puts come after this cache was built, so even the outdated forecasts are stored;
        // building the next cache is what removes them.
        auto cache = Make();
        for (const auto& c : cases) cache->PutForecast(MakeForecast(c.id, Time(ToFileTime(now - c.age)), 1));
    }
    auto cache = Make();
    for (const auto& c : cases) {
        // A purged city reads as 0. For city 4 the age is 0, so exactly the present time is
        // expected.
        EXPECT_EQ(cache->GetDownloadTime(MakeCity(c.id, u"Any")), c.kept ? now - c.age : 0) << c.id;
        EXPECT_EQ(static_cast<bool>(cache->GetForecast(MakeCity(c.id, u"Any"))), c.kept) << c.id;
    }
}

TEST_F(ForecastCache, AnUnreadableFileIsReplacedByAnEmptyOne) {
    // A file of 4096 letters does not start with the header SQLite requires, so opening it as a
    // database fails.
    ASSERT_TRUE(platform::WriteDeviceFile(Cache::kPath, std::string(4096, 'x')));
    auto cache = Make();
    // Exactly two messages are expected, and the check also guards the indexing below.
    ASSERT_EQ(m_Listener.lines.size(), 2u);
    EXPECT_EQ(
        m_Listener.lines[0],
        std::make_pair(
            3, std::string("ERROR FROM SQLITE WHILE ACCESSING FORECAST CACHE: file is not a database")));
    EXPECT_EQ(
        m_Listener.lines[1],
        std::make_pair(3, std::string("Deleted and reinitialized cache -- everything looks okay now.")));
    // The new file must be usable, so a forecast is written through this cache and read back by
    // another.
    const auto stored = MakeForecast(9, Time::GetNow(), 2);
    cache->PutForecast(stored);
    ExpectSameValues(*Make()->GetForecast(MakeCity(9, u"Any")), *stored);
}

TEST_F(ForecastCache, AFailedPutKeepsTheCitysForecast) {
    auto cache = Make();
    const auto first = MakeForecast(5, Time::GetNow(), 2);
    cache->PutForecast(first);
    {
        sqlite3x::connection db(Cache::kPath);
        // The trigger stays in the file after this connection closes and makes the next insert
        // into forecastPoints fail. Because it is created after the first put, that forecast is
        // already stored.
        db.execute(
            u"CREATE TRIGGER refuse BEFORE INSERT ON forecastPoints BEGIN SELECT RAISE(ABORT, 'refused'); "
            u"END;");
    }
    EXPECT_THROW(cache->PutForecast(MakeForecast(5, Time::GetNow(), 4)), sqlite3x::database_error);
    // The map must still hold the very same object, and the file, read below through a new cache,
    // must still have both old points rather than a mix of old and new rows.
    EXPECT_EQ(cache->GetForecast(MakeCity(5, u"Any")), first);
    ExpectSameValues(*Make()->GetForecast(MakeCity(5, u"Any")), *first);
    // A null forecast is refused with an exception instead of being ignored.
    EXPECT_THROW(cache->PutForecast(nullptr), std::runtime_error);
}

}  // namespace
