// The forecast cache: the last forecast of every city the weather pages
// follow, kept in the SQLite file "\Application Data\NTQ\databases\
// forecast_cache.db" so that the pages show it at once, without a download.
// Each construction drops forecasts downloaded five days or more before now
// and replaces a file it cannot read with an empty one. In front of the file
// a map keeps every forecast stored or read in this run. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <cstdint>
#include <map>
#include <memory>

#include "corvane/Log.h"
#include "veltra/services/weather/Forecast.h"

namespace sqlite3x {
class connection;
}  // namespace sqlite3x

namespace Veltra::Services::Weather {

class AccuWeatherForecastDatabase : public boost::intrusive_ref_counter<AccuWeatherForecastDatabase> {
public:
    // The device path of the file.
    static constexpr char16_t kPath[] = u"\\Application Data\\NTQ\\databases\\forecast_cache.db";
    // Five days in the file times' 100-nanosecond units.
    static constexpr int64_t kMaximumAge = 4320000000000LL;

    // Opens the file (its folder made when missing) and purges it. A file
    // that fails is deleted and made anew, with two lines at level 3 in the
    // log (which may be null); a second failure throws
    // sqlite3x::database_error.
    explicit AccuWeatherForecastDatabase(boost::intrusive_ptr<Log::IScopedLog> log);
    virtual ~AccuWeatherForecastDatabase();
    AccuWeatherForecastDatabase(const AccuWeatherForecastDatabase&) = delete;
    AccuWeatherForecastDatabase& operator=(const AccuWeatherForecastDatabase&) = delete;

    // Opens the file with a busy time-out of 1000 ms and makes both tables.
    void Open();
    // Replaces the stored forecast of the forecast's city in one
    // transaction: when a write fails the old one stays, in the file and in
    // the map. A null forecast: "Precondition failure.".
    void PutForecast(const boost::intrusive_ptr<ForecastInfo>& forecast);
    // The city's forecast, null when none is stored. One read from the file
    // carries the city passed in and empty point dates.
    boost::intrusive_ptr<ForecastInfo> GetForecast(const CitiesDatabase::City& city);
    void DeleteForecast(int64_t cityId);
    // The file time of the city's last download; 0 when there is none or its
    // time is unknown.
    int64_t GetDownloadTime(const CitiesDatabase::City& city);

private:
    void Purge();
    void DeleteRows(int64_t cityId);
    template <class... Parts>
    void Write(int level, const Parts&... parts);

    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    std::map<int64_t, boost::intrusive_ptr<ForecastInfo>> m_Cache;
    std::unique_ptr<sqlite3x::connection> m_Connection;
};

}  // namespace Veltra::Services::Weather
