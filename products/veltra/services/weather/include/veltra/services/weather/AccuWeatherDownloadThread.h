// The weather service's process-wide download manager. It turns a request
// for one city's forecast into requests on the shared HTTP client, keeps each
// city's download status in the settings store (where the weather services
// and scripts watch it), retries empty or unreadable answers, and reads the
// feed into the forecast cache. Despite its name it starts no thread: it runs
// on the UI thread, where the HTTP client reports.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <map>
#include <string_view>
#include <vector>

#include "corvane/BString.h"
#include "corvane/Log.h"
#include "veltra/services/http/WebRequest.h"
#include "veltra/services/machine_status/Store.h"
#include "veltra/services/weather/AccuWeatherForecastDatabase.h"
#include "veltra/services/weather/CitiesDatabase.h"
#include "veltra/services/weather/Forecast.h"

namespace Veltra::Services::Weather {

// A city's download status, the integer store value StatusKey(code).
enum DownloadStatus : int {
    DownloadIdle = 0,  // never asked, finished, or cancelled
    DownloadQueued = 1,
    DownloadRunning = 2,
    DownloadDone = 3,  // set for an instant after a forecast was stored
    DownloadFailed = 4,
};

class AccuWeatherDownloadThread {
public:
    using City = CitiesDatabase::City;

    // Answers that come back empty or unreadable are asked for again this
    // many times.
    static constexpr int kMaximumRetries = 3;
    // The feed server's access code when "Weather.AccessCode" is empty.
    static constexpr char16_t kDefaultAccessCode[] = u"Wx4pZe8N";

    // The one instance, made on first use and kept until exit.
    static AccuWeatherDownloadThread& Instance();

    AccuWeatherDownloadThread(const AccuWeatherDownloadThread&) = delete;
    AccuWeatherDownloadThread& operator=(const AccuWeatherDownloadThread&) = delete;

    // Each weather service hands over its store and log as it is made.
    void SetStore(boost::intrusive_ptr<MachineStatus::Store> store) { m_Store = std::move(store); }
    void SetLog(boost::intrusive_ptr<Log::IScopedLog> log) { m_Log = std::move(log); }
    const boost::intrusive_ptr<Log::IScopedLog>& GetLog() const { return m_Log; }

    // Reads the feed's URL template from the settings and opens the
    // forecast cache the first time (its errors are thrown).
    void Start();
    // Null before the first Start.
    boost::intrusive_ptr<AccuWeatherForecastDatabase> GetForecastDatabase() const { return m_Database; }
    const BString& GetUrlTemplate() const { return m_UrlTemplate; }

    // Starts a download of the city's forecast unless one is queued or
    // running for its location code.
    void QueueCity(const City& city);
    // 0 when never set.
    int GetStatus(const City& city);
    // Writes the status; the store fires the value's event at once.
    void SetStatus(const BString& code, int status);
    // Cancels every request in flight and forgets it, without a report, and
    // returns the location codes they were for.
    std::vector<BString> CancelAllRequests();

    // Reads a feed (UTF-8 text, up to its first NUL) into a new forecast,
    // logging what it reads; throws std::exception (rapidxml::parse_error
    // for a document it cannot use) on failure.
    boost::intrusive_ptr<ForecastInfo> ParseForecast(const char* text);
    static boost::intrusive_ptr<ForecastInfo> ParseForecast(std::string_view text,
                                                            const boost::intrusive_ptr<Log::IScopedLog>& log);

    // "Weather.DownloadStatus." followed by the location code.
    static BString StatusKey(const BString& code);
    // The template's first "%ls" replaced by the location code,
    // percent-encoded; a template without one is used as it is.
    static BString FormatFeedUrl(const BString& urlTemplate, const BString& code);
    // The built-in feed address for the access code.
    static BString DefaultUrlTemplate(const BString& accessCode);

private:
    struct RequestEntry {
        int retries = 0;
        boost::intrusive_ptr<HTTP::MemoryWebRequest> request;
        City city;
    };

    AccuWeatherDownloadThread();
    ~AccuWeatherDownloadThread();

    // Sends one request for the city; a request that cannot be made fails
    // the download.
    void Submit(const City& city, int retries);
    // The HTTP client's reports, on the UI thread.
    void OnStatusChange(HTTP::RequestID id, HTTP::Status::Value status);
    // A completed request: the forecast stored, a retry, or a failure.
    void Examine(const RequestEntry& entry);
    void RetryOrFail(const RequestEntry& entry, const char* failureLine);

    boost::intrusive_ptr<MachineStatus::Store> m_Store;
    boost::intrusive_ptr<Log::IScopedLog> m_Log;
    boost::intrusive_ptr<AccuWeatherForecastDatabase> m_Database;
    BString m_UrlTemplate;
    boost::intrusive_ptr<HTTP::IHTTPClient> m_Client;
    std::map<HTTP::RequestID, RequestEntry> m_Requests;
};

}  // namespace Veltra::Services::Weather
