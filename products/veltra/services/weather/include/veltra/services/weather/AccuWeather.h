// The weather service that the weather pages' scripts make and talk to: city
// and country searches over the catalogue, each city's cached forecast, and
// forecast downloads that call a script function back once the city's data is
// there, refused or failed. Scripts may make several; they share the download
// manager, the forecast cache and the catalogue. UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <list>
#include <memory>

#include "corvane/Log.h"
#include "corvane/LuaObjectRef.h"
#include "corvane/ThreadDispatcher.h"
#include "veltra/services/machine_status/RegistryValue.h"
#include "veltra/services/machine_status/Store.h"
#include "veltra/services/weather/AccuWeatherForecastDatabase.h"
#include "veltra/services/weather/CitiesDatabase.h"

namespace Veltra::Services::Weather {

class AccuWeather;

// One BeginGetForecast waiting for its city's download: it listens to the
// city's status value until the status leaves "queued" and "downloading".
class DownloadListEntry {
public:
    DownloadListEntry(AccuWeather* owner, const corvane::LuaObjectRef& callback,
                      const CitiesDatabase::City& city)
        : owner(owner), callback(callback), city(city) {}

    // The handler of the city's status event.
    void OnStatusChanged();

    AccuWeather* owner;
    corvane::LuaObjectRef callback;
    CitiesDatabase::City city;
};

class AccuWeather {
public:
    using City = CitiesDatabase::City;

    // The phone's roaming bit in HKEY_LOCAL_MACHINE "System\State\Phone"
    // "Status".
    static constexpr unsigned int kRoamingBit = 0x200;

    // The log may be null. Hands the store and a child of the log to the
    // download manager and starts it (the forecast cache's errors are
    // thrown). Needs the UI thread's dispatcher.
    AccuWeather(boost::intrusive_ptr<Log::IScopedLog> log, MachineStatus::Store& store);
    // Pending callbacks are never called; downloads already started go on.
    ~AccuWeather();
    AccuWeather(const AccuWeather&) = delete;
    AccuWeather& operator=(const AccuWeather&) = delete;

    // Calls the callback with (failed, city): at once when the cache holds
    // the city (unless forced) or a download is not allowed, else from a
    // dispatcher job once the city's download has ended. A city asked for
    // again while its download runs waits for the same download.
    void BeginGetForecast(const City& city, bool force, const corvane::LuaObjectRef& callback);
    // Null when the cache has none.
    boost::intrusive_ptr<ForecastInfo> GetForecast(const City& city);
    // Drops the city's cached forecast; its status is left alone.
    void ClearCache(const City& city);

    boost::intrusive_ptr<CitiesDatabase::QueryResult> SearchCities(
        const BString& prefix, int maximum = CitiesDatabase::kDefaultSearchCount);
    boost::intrusive_ptr<CitiesDatabase::QueryResult> SearchCitiesInCountry(const BString& prefix,
                                                                            const BString& country);
    boost::intrusive_ptr<CitiesDatabase::CountryQueryResult> GetCountryList();
    boost::intrusive_ptr<CitiesDatabase::CountryQueryResult> SearchCountries(const BString& prefix);
    City GetCityFromCode(const BString& code);

    // Automatic downloads: not when "Data.AutoDownloadOff" is 1; while
    // roaming only when "Data.DownloadWhenRoaming" is 1.
    bool DownloadAllowed();
    bool DownloadWhenRoaming();
    // A roaming state that cannot be read is not roaming.
    bool IsRoaming();

    // Cancels every weather download and resets the statuses of the cities
    // concerned to 0; this object's pending callbacks are never called.
    void CancelAllRequests();

    // The letter indexes' entries by position (0 = 'A'); 0 outside them.
    int GetCountryLetterIndex(int position);
    int GetCityLetterIndex(int position);
    // -1 when none.
    int GetFocusIndex();

    // From an entry's status handler.
    void OnEntryStatus(DownloadListEntry* entry);

private:
    corvane::event<void()>* StatusEvent(const City& city);
    void Disconnect(DownloadListEntry& entry);
    // Whether the cache holds the city's forecast; false when it cannot say.
    bool HasForecast(const City& city);

    std::list<std::unique_ptr<DownloadListEntry>> m_PendingList;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    CitiesDatabase m_Cities;
    boost::intrusive_ptr<MachineStatus::Store> m_Store;
    boost::intrusive_ptr<AccuWeatherForecastDatabase> m_ForecastDatabase;
    MachineStatus::RegistryValue<unsigned int> m_PhoneStatus;
    JobId m_JobId;
};

}  // namespace Veltra::Services::Weather
