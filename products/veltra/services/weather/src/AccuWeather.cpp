/*
 * Scripts ask here for a city's forecast, and the answer comes from the forecast cache or from a
 * new download. A request that needs the network becomes an entry in m_PendingList, listening to
 * the city's download status in the machine status store, while AccuWeatherDownloadThread does the
 * transfer and writes that status. Once the status is final, the entry leaves the list and its
 * callback is posted as a main thread job. The callback gets only a failure flag and the city, so
 * the script fetches the data itself through GetForecast. City searches and letter indexes are
 * passed on to m_Cities.
 */
#include "veltra/services/weather/AccuWeather.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <exception>
#include <vector>

#include "platform/debug_output.h"
#include "veltra/services/http/WinInetHTTPClient.h"
#include "veltra/services/machine_status/MainThreadJobs.h"
#include "veltra/services/weather/AccuWeatherDownloadThread.h"
#include "veltra/services/weather/CityEventArg.h"

namespace Veltra::Services::Weather {

namespace {

using City = CitiesDatabase::City;

// Both settings are read from the store's Permanent lifetime, and only the value 1 switches either
// of them on.
constexpr char16_t kAutoDownloadOff[] = u"Data.AutoDownloadOff";
constexpr char16_t kDownloadWhenRoaming[] = u"Data.DownloadWhenRoaming";
constexpr char16_t kPhoneStateKey[] = u"System\\State\\Phone";
constexpr char16_t kPhoneStatus[] = u"Status";

// A script error is reported by the state's error handler and goes no
// further.
void CallScript(const corvane::LuaObjectRef& callback, bool failed, const City& city) {
    // The call fills in L and top. After a script error the stack is cut back to top. When the Lua
    // state is gone, L must not be touched, so that status is left out. The city goes as a const
    // pointer, which selects the argument type that gives the script its own copy.
    lua_State* L = nullptr;
    int top = 0;
    const int status =
        corvane::detail::CallLuaFunction(callback, corvane::LuaObjectRef(), 0, L, top, failed, &city);
    if (status != 0 && status != corvane::detail::kLuaStateGone) lua_settop(L, top);
}

// The completion job. The owner may be gone, or go during the call: only the
// entry, which the job owns, is touched.
void Complete(const std::shared_ptr<DownloadListEntry>& entry, bool failed,
              const boost::intrusive_ptr<Log::IScopedLog>& log) {
    // Both handlers are needed because this runs as a posted job: an exception that left it would
    // reach the dispatcher, far from the request that caused it.
    try {
        CallScript(entry->callback, failed, entry->city);
    } catch (const std::exception& e) {
        Log::Write(log, 3, "Weather callback for ", entry->city.cityName, " failed: ", e.what());
    } catch (...) {
        Log::Write(log, 3, "Weather callback for ", entry->city.cityName, " failed.");
    }
}

boost::intrusive_ptr<Log::IScopedLog> ChildLog(const boost::intrusive_ptr<Log::IScopedLog>& log,
                                               const char16_t* category) {
    return log ? log->CreateScopedLog(category) : nullptr;
}

}  // namespace

// Each entry is a listener of its own, so two requests for the same city are both told and can be
// disconnected one by one. The owner disconnects its entries before it goes, which keeps the owner
// pointer valid here.
void DownloadListEntry::OnStatusChanged() {
    owner->OnEntryStatus(this);
}

AccuWeather::AccuWeather(boost::intrusive_ptr<Log::IScopedLog> log, MachineStatus::Store& store)
    : m_Log(std::move(log)),
      m_Store(&store),
      m_PhoneStatus(boost::make_shared<RegistryKey>(HKEY_LOCAL_MACHINE, BString(kPhoneStateKey)),
                    BString(kPhoneStatus)),
      m_JobId(MachineStatus::NewMainThreadJobId()) {
    // The order matters. The HTTP trace log is made from the log just set, Start reads the feed
    // address from the store, and the forecast database exists only once Start has run.
    AccuWeatherDownloadThread& manager = AccuWeatherDownloadThread::Instance();
    manager.SetLog(ChildLog(m_Log, u"WeatherDownloadThread"));
    HTTP::WinInetHTTPClient::Instance()->SetTraceSource(ChildLog(manager.GetLog(), u"HTTP"));
    manager.SetStore(m_Store);
    manager.Start();
    m_ForecastDatabase = manager.GetForecastDatabase();
}

// Callbacks already posted are cancelled and waiting entries are disconnected, so those scripts
// hear nothing more. The requests themselves belong to the download manager and are not cancelled
// here.
AccuWeather::~AccuWeather() {
    Log::Write(m_Log, 0, "Destructing weather");
    MachineStatus::CancelMainThreadJobs(m_JobId);
    for (const auto& entry : m_PendingList) Disconnect(*entry);
}

// The lifetime and key must be the ones the manager's SetStatus writes with, or no listener would
// be told. The result can be null, so callers test it.
corvane::event<void()>* AccuWeather::StatusEvent(const City& city) {
    return m_Store->GetValueChangedEvent(MachineStatus::Lifetime::Application,
                                         AccuWeatherDownloadThread::StatusKey(city.accuweatherCode));
}

void AccuWeather::Disconnect(DownloadListEntry& entry) {
    if (corvane::event<void()>* event = StatusEvent(entry.city))
        event->Disconnect(&entry, &DownloadListEntry::OnStatusChanged);
}

// A download time of 0 stands for no forecast. A cache that cannot be read counts as having none,
// because this is called from a status listener, where an exception would run into the store's
// notification.
bool AccuWeather::HasForecast(const City& city) {
    try {
        return m_ForecastDatabase && m_ForecastDatabase->GetDownloadTime(city) > 0;
    } catch (const std::exception& e) {
        Log::Write(m_Log, 3, "Could not read the forecast cache: ", e.what());
        return false;
    }
}

void AccuWeather::BeginGetForecast(const City& requested, bool force, const corvane::LuaObjectRef& callback) {
    // Script code runs below (callbacks, status listeners), which may take
    // the caller's city away.
    const City city = requested;
    Log::Write(m_Log, 1, "Beginning async fetch of weather for ", city.cityName);
    Log::Write(m_Log, 0, "Checking to see if city's weather data is already downloaded.");
    // With a cached forecast, or with downloads not allowed, the callback runs at once, before
    // this method returns. Forcing skips both the cache and the roaming and auto download checks.
    if (!force) {
        if (m_ForecastDatabase->GetDownloadTime(city) > 0) {
            Log::Write(m_Log, 0, "Weather data exists in sqlite database.");
            CallScript(callback, false, city);
            return;
        }
        Log::Write(m_Log, 0, "Weather does not exist in database.");
    }
    if (!force && !DownloadAllowed()) {
        CallScript(callback, true, city);
        return;
    }
    // This only decides whether a line is logged. The new entry is added either way, and QueueCity
    // is what keeps a second download of the same city from starting.
    const bool pending = std::any_of(m_PendingList.begin(), m_PendingList.end(), [&](const auto& entry) {
        return entry->city.accuweatherCode == city.accuweatherCode;
    });
    if (pending) Log::Write(m_Log, 0, "WebURL Exists in Download Queue.  Waiting for the current request.");

    // The entry must be listed and connected before QueueCity is called. A request that fails
    // while it is submitted sets the failed status inside that call, and a later listener would
    // miss it. The entry may be gone when QueueCity returns, so it is not used after it.
    m_PendingList.push_back(std::make_unique<DownloadListEntry>(this, callback, city));
    DownloadListEntry* entry = m_PendingList.back().get();
    if (corvane::event<void()>* event = StatusEvent(city))
        event->Connect(entry, &DownloadListEntry::OnStatusChanged);
    AccuWeatherDownloadThread::Instance().QueueCity(city);
}

void AccuWeather::OnEntryStatus(DownloadListEntry* entry) {
    // The event carries no value, so the current status is read back from the store. Queued and
    // running are steps on the way, and the entry goes on waiting.
    const int status = AccuWeatherDownloadThread::Instance().GetStatus(entry->city);
    Log::Write(m_Log, 0, "callback for ", entry->city.cityName, " ", status);
    if (status == DownloadQueued || status == DownloadRunning) return;

    // The search goes by address, since several entries may be for the same city. An entry no
    // longer listed has been dealt with already.
    const auto found = std::find_if(m_PendingList.begin(), m_PendingList.end(),
                                    [entry](const auto& pending) { return pending.get() == entry; });
    if (found == m_PendingList.end()) return;
    Disconnect(*entry);
    // A status reset to idle by a cancellation means data only when the
    // cache has the city's forecast.
    const bool failed = status == DownloadFailed || (status == DownloadIdle && !HasForecast(entry->city));
    // Ownership moves from the list to a shared pointer, because the posted function must be
    // copyable. The log is copied as well, so that the job needs nothing from this object.
    std::shared_ptr<DownloadListEntry> done(std::move(*found));
    m_PendingList.erase(found);
    const boost::intrusive_ptr<Log::IScopedLog> log = m_Log;
    // If the job cannot be posted, the callback is not called and the entry ends with this method.
    if (!CThreadDispatcher::PostToMain(m_JobId, [done, failed, log] { Complete(done, failed, log); }))
        Log::Write(m_Log, 3, "No UI thread for the weather callback of ", done->city.cityName);
}

void AccuWeather::CancelAllRequests() {
    Log::Write(m_Log, 1, "Cancelling all AccuWeather Requests.");
    AccuWeatherDownloadThread& manager = AccuWeatherDownloadThread::Instance();
    // Cancelled entries are disconnected and destroyed before any status is written, so their
    // callbacks are not called and the idle status finds no listener among them.
    std::vector<BString> codes = manager.CancelAllRequests();
    std::list<std::unique_ptr<DownloadListEntry>> cancelled;
    cancelled.swap(m_PendingList);
    for (const auto& entry : cancelled) {
        Disconnect(*entry);
        codes.push_back(entry->city.accuweatherCode);
    }
    cancelled.clear();
    // A city can be listed by the manager and by several entries. Two entries and one request for
    // the same code give three codes, and sorting before unique leaves one status write.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    for (const BString& code : codes) manager.SetStatus(code, DownloadIdle);
}

// The result is null when neither memory nor the database file has the city. It is the cache's own
// object, not a copy.
boost::intrusive_ptr<ForecastInfo> AccuWeather::GetForecast(const City& city) {
    Log::Write(m_Log, 1, "Getting forecast for ", city.cityName, " from cache.");
    return m_ForecastDatabase->GetForecast(city);
}

void AccuWeather::ClearCache(const City& city) {
    m_ForecastDatabase->DeleteForecast(city.id);
}

boost::intrusive_ptr<CitiesDatabase::QueryResult> AccuWeather::SearchCities(const BString& prefix,
                                                                            int maximum) {
    return m_Cities.SearchCities(prefix, maximum);
}

boost::intrusive_ptr<CitiesDatabase::QueryResult> AccuWeather::SearchCitiesInCountry(const BString& prefix,
                                                                                     const BString& country) {
    return m_Cities.SearchCitiesInCountry(prefix, country);
}

boost::intrusive_ptr<CitiesDatabase::CountryQueryResult> AccuWeather::GetCountryList() {
    return m_Cities.GetCountryList();
}

boost::intrusive_ptr<CitiesDatabase::CountryQueryResult> AccuWeather::SearchCountries(const BString& prefix) {
    return m_Cities.SearchCountries(prefix);
}

AccuWeather::City AccuWeather::GetCityFromCode(const BString& code) {
    return m_Cities.GetCityFromCode(code);
}

bool AccuWeather::DownloadWhenRoaming() {
    return m_Store->GetIntValue(MachineStatus::Lifetime::Permanent, kDownloadWhenRoaming) == 1;
}

bool AccuWeather::IsRoaming() {
    return (m_PhoneStatus.GetValue() & kRoamingBit) != 0;
}

// Switched off auto download refuses first, whatever the roaming setting says. Otherwise the phone
// state is read only if downloads while roaming are not allowed.
bool AccuWeather::DownloadAllowed() {
    if (m_Store->GetIntValue(MachineStatus::Lifetime::Permanent, kAutoDownloadOff) == 1) return false;
    if (DownloadWhenRoaming()) return true;
    return !IsRoaming();
}

// A position outside the index gives 0, just as a letter whose stored value is 0 does.
int AccuWeather::GetCountryLetterIndex(int position) {
    const std::vector<int>& index = m_Cities.GetCountryLetterIndex();
    return position >= 0 && static_cast<size_t>(position) < index.size() ? index[position] : 0;
}

int AccuWeather::GetCityLetterIndex(int position) {
    const std::vector<int>& index = m_Cities.GetCityLetterIndex();
    if (position < 0 || static_cast<size_t>(position) >= index.size()) return 0;
    BString line;
    line.format(u"\n[InitCityLetterIndex] - GetCityLetterIndex nLetterOrder: (%d)\r\n", position);
    OutputDebugString(line);
    return index[position];
}

int AccuWeather::GetFocusIndex() {
    return m_Cities.GetFocusIndex();
}

}  // namespace Veltra::Services::Weather
