/*
 * Forecasts are kept per city in an SQLite file, with the map m_Cache in front of it, keyed by
 * city id. A city has one row in forecasts and one row per forecast point in forecastPoints. Reads
 * try the map first and fill it from the file, while a new forecast enters the map only after its
 * transaction is committed. Opening also removes forecasts that are too old, and a database error
 * at that stage makes the cache start again with a new file.
 */
#include "veltra/services/weather/AccuWeatherForecastDatabase.h"

#include <stdexcept>

#include "corvane/PathUtils.h"
#include "corvane/sqlite3x.h"
#include "platform/clock.h"
#include "platform/device.h"

namespace Veltra::Services::Weather {

namespace {

using sqlite3x::command;
using sqlite3x::reader;
using sqlite3x::transaction;

// SQLite names the journal after the database file with "-journal" added, so this path has to
// change together with kPath.
constexpr char16_t kJournalPath[] = u"\\Application Data\\NTQ\\databases\\forecast_cache.db-journal";
// The wait for a lock held by another connection, in milliseconds.
constexpr int kBusyTimeout = 1000;

// The column order is part of the code: rows are inserted without column names and read by
// position. The currentCondition column is declared INTEGER but receives the condition text, which
// SQLite keeps as text when it does not look like a number. An existing table is not altered by a
// change made here.
constexpr char16_t kCreateForecasts[] =
    u"create table if not exists forecasts(                           cityId INTEGER PRIMARY KEY,         "
    u"                  downloadTime INTEGER NOT NULL,                           currentConditionIcon "
    u"INTEGER,                           currentCondition INTEGER,                           "
    u"currentTemperatureC INTEGER,                           currentTemperatureF INTEGER                "
    u"           );";
// Nothing in this table ties a point to its forecasts row or keeps points unique, so DeleteRows
// has to clear both tables.
constexpr char16_t kCreateForecastPoints[] =
    u"create table if not exists forecastPoints(                   cityId INTEGER NOT NULL,              "
    u"     type INTEGER NOT NULL,                   dayOfWeek TEXT,                   conditionIcon INTEGER "
    u"NOT NULL,                   condition TEXT,                   highC INTEGER,                   highF "
    u"INTEGER,                   lowC INTEGER,                   lowF INTEGER,                   "
    u"windDirection INTEGER,                   windSpeedKPH INTEGER,                   windSpeedMPH INTEGER, "
    u"                  UVIndex INTEGER,                    sortOrder INTEGER                   );";

// The low 32 bits come first in a FILETIME: 4294967298, which is 2 to the 32nd plus 2, becomes low
// 2 and high 1.
FILETIME ToFileTime(int64_t units) {
    const auto value = static_cast<uint64_t>(units);
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace

AccuWeatherForecastDatabase::AccuWeatherForecastDatabase(boost::intrusive_ptr<Log::IScopedLog> log)
    : m_Log(std::move(log)) {
    // Only database errors are handled by starting over, and an error from the second Open goes to
    // the caller. The purge is not repeated, since the new file holds no forecasts.
    try {
        Open();
        Purge();
    } catch (const sqlite3x::database_error& e) {
        Log::Write(m_Log, 3, "ERROR FROM SQLITE WHILE ACCESSING FORECAST CACHE: ", e.what());
        // The connection goes whatever state it is in: its handle is released
        // once nothing uses it.
        m_Connection.reset();
        m_Cache.clear();
        // The connection has to be let go before this, because Windows does not delete a database
        // file that is still held open.
        DeleteFile(kPath);
        // A journal left beside the bad file must not be played into the new one.
        DeleteFile(kJournalPath);
        Open();
        Log::Write(m_Log, 3, "Deleted and reinitialized cache -- everything looks okay now.");
    }
}

AccuWeatherForecastDatabase::~AccuWeatherForecastDatabase() = default;

void AccuWeatherForecastDatabase::Open() {
    m_Connection.reset();
    CreateDirectoryRecursive(kPath);
    // The connection becomes the member only when both tables are there. If a step throws,
    // m_Connection stays empty instead of holding a half prepared database.
    auto opened = std::make_unique<sqlite3x::connection>();
    opened->open(kPath);
    opened->setbusytimeout(kBusyTimeout);
    opened->execute(kCreateForecasts);
    opened->execute(kCreateForecastPoints);
    m_Connection = std::move(opened);
}

void AccuWeatherForecastDatabase::Purge() {
    // Times are counted in FILETIME units of 100 nanoseconds, and so is kMaximumAge. With a
    // current time of 1000 and a maximum age of 300, a row from 700 is removed and one from 701
    // stays.
    const int64_t threshold = Time::Time::GetNow().GetFileTimeInt64() - kMaximumAge;
    std::vector<int64_t> stale;
    {
        // The ids are collected first, and the inner block ends the query before the first delete
        // changes the table it reads.
        command select(*m_Connection, u"SELECT cityId FROM forecasts WHERE downloadTime <= ?;");
        select.bind(1, static_cast<long long>(threshold));
        reader rows = select.open_reader();
        while (rows.next()) stale.push_back(rows.get_int64(0));
    }
    for (int64_t id : stale) DeleteForecast(id);
}

// Callers open the transaction, so that both deletes, and the inserts PutForecast adds, take
// effect together. A statement runs only when it is stepped, which is why next() is called though
// no row is expected.
void AccuWeatherForecastDatabase::DeleteRows(int64_t cityId) {
    command forecasts(*m_Connection, u"DELETE FROM forecasts WHERE cityId = ?;");
    forecasts.bind(1, static_cast<long long>(cityId));
    forecasts.open_reader().next();
    command points(*m_Connection, u"DELETE FROM forecastPoints WHERE cityId = ?;");
    points.bind(1, static_cast<long long>(cityId));
    points.open_reader().next();
}

void AccuWeatherForecastDatabase::DeleteForecast(int64_t cityId) {
    // The map entry goes first: if the delete then fails, the next read takes the rows from the
    // file again. Without the commit the transaction is rolled back. An id that has no rows is no
    // error.
    m_Cache.erase(cityId);
    transaction guard(*m_Connection);
    DeleteRows(cityId);
    guard.commit();
}

void AccuWeatherForecastDatabase::PutForecast(const boost::intrusive_ptr<ForecastInfo>& forecast) {
    // The download code catches this exception and reports the download as failed.
    if (!forecast) throw std::runtime_error("Precondition failure.");
    const ForecastInfo& info = *forecast;
    const auto cityId = static_cast<long long>(info.city.id);
    transaction guard(*m_Connection);
    // Old rows must go before the inserts. The city id is the primary key of forecasts, so a
    // second row would be refused, and old points would mix with the new ones.
    DeleteRows(info.city.id);

    command summary(*m_Connection, u"INSERT INTO forecasts VALUES(?,?,?,?,?,?);");
    summary.bind(1, cityId);
    summary.bind(2, static_cast<long long>(info.lastUpdate.GetFileTimeInt64()));
    summary.bind(3, info.currentConditions.condition);
    summary.bind(4, info.currentConditions.conditionString);
    summary.bind(5, info.currentConditions.temperatureC);
    summary.bind(6, info.currentConditions.temperatureF);
    summary.open_reader().next();

    // One statement serves all points. Its reader is a temporary that ends with the line that runs
    // it, before the next round binds new values.
    command point(*m_Connection, u"INSERT INTO forecastPoints VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    int sortOrder = 0;
    for (const ForecastPoint& p : info.forecast) {
        point.bind(1, cityId);
        point.bind(2, p.type);
        point.bind(3, p.dayOfWeek);
        point.bind(4, p.condition);
        point.bind(5, p.conditionString);
        point.bind(6, p.highC);
        point.bind(7, p.highF);
        point.bind(8, p.lowC);
        point.bind(9, p.lowF);
        point.bind(10, p.windDirection);
        point.bind(11, p.windSpeedKPH);
        point.bind(12, p.windSpeedMPH);
        point.bind(13, p.UVIndex);
        // Numbers from 0 up record the feed's order, which the table itself does not promise to
        // keep.
        point.bind(14, sortOrder++);
        point.open_reader().next();
    }
    guard.commit();
    // The map shares the caller's object and does not copy it, so later changes to that object
    // show in the cache.
    m_Cache[info.city.id] = forecast;
}

boost::intrusive_ptr<ForecastInfo> AccuWeatherForecastDatabase::GetForecast(
    const CitiesDatabase::City& city) {
    // A hit returns the shared object with the city it was stored with, not the one passed in.
    const auto cached = m_Cache.find(city.id);
    if (cached != m_Cache.end()) return cached->second;

    // The tick counter wraps, but unsigned subtraction still gives the right span: from 0xFFFFFFF0
    // to 0x10 is 32 ms.
    const DWORD start = GetTickCount();
    command summary(*m_Connection, u"SELECT * FROM forecasts WHERE cityId = ? LIMIT 1;");
    summary.bind(1, static_cast<long long>(city.id));
    reader row = summary.open_reader();
    if (!row.next()) {
        Log::Write(
            m_Log, 0,
            "Could not find forecast in database.  This is likely due to a clearcache or deletion of the "
            "entry "
            "from the database");
        return nullptr;
    }
    boost::intrusive_ptr<ForecastInfo> info(new ForecastInfo);
    // The file keeps only the city's id, so the other city fields come from the caller.
    info->city = city;
    // Columns are read from 0 while parameters are bound from 1: the download time is bound as 2
    // in PutForecast and read as 1 here.
    info->lastUpdate = Time::Time(ToFileTime(row.get_int64(1)));
    info->currentConditions.condition = row.get_int(2);
    info->currentConditions.conditionString = row.get_string(3);
    info->currentConditions.temperatureC = row.get_int(4);
    info->currentConditions.temperatureF = row.get_int(5);
    row.close();
    const DWORD firstRead = GetTickCount();
    Log::Write(m_Log, 1, "First read: ", static_cast<unsigned long>(firstRead - start));

    command points(*m_Connection, u"SELECT * FROM forecastPoints WHERE cityId = ? ORDER BY sortOrder;");
    points.bind(1, static_cast<long long>(city.id));
    reader rows = points.open_reader();
    // Column 0 repeats the city id and the last column serves only for sorting, so neither is
    // read. A city without points gets an empty list, not a null result.
    while (rows.next()) {
        ForecastPoint p;
        p.type = rows.get_int(1);
        p.dayOfWeek = rows.get_string(2);
        p.condition = rows.get_int(3);
        p.conditionString = rows.get_string(4);
        p.highC = rows.get_int(5);
        p.highF = rows.get_int(6);
        p.lowC = rows.get_int(7);
        p.lowF = rows.get_int(8);
        p.windDirection = rows.get_int(9);
        p.windSpeedKPH = rows.get_int(10);
        p.windSpeedMPH = rows.get_int(11);
        p.UVIndex = rows.get_int(12);
        info->forecast.push_back(p);
    }
    Log::Write(m_Log, 1, "Second read: ", static_cast<unsigned long>(GetTickCount() - firstRead));
    // The map takes the forecast only after both reads are finished, so an exception on the way
    // leaves no half filled entry behind.
    m_Cache[city.id] = info;
    return info;
}

// The time is read without loading the points, and 0 means that no forecast is stored. Callers
// therefore test for a value above 0.
int64_t AccuWeatherForecastDatabase::GetDownloadTime(const CitiesDatabase::City& city) {
    const auto cached = m_Cache.find(city.id);
    if (cached != m_Cache.end()) return cached->second->lastUpdate.GetFileTimeInt64();
    command select(*m_Connection, u"SELECT downloadTime FROM forecasts WHERE cityId = ? LIMIT 1;");
    select.bind(1, static_cast<long long>(city.id));
    return select.query_int64().value_or(0);
}

}  // namespace Veltra::Services::Weather
