/*
 * Forecasts are downloaded here one request per city, parsed, and stored in the forecast cache.
 * QueueCity writes the city's status to the store and submits a request, which m_Requests holds
 * under its id until it ends. The HTTP client's reports arrive in OnStatusChange, and Examine
 * turns a completed response into a cached forecast, a retry or a failure. Other code follows a
 * download only through the status value, whose listeners run during the write. SetLog and
 * SetStore must come before Start, which uses both.
 */
#include "veltra/services/weather/AccuWeatherDownloadThread.h"

#include <boost/bind/bind.hpp>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "corvane/WebURL.h"
#include "platform/types.h"
#include "veltra/services/time/Time.h"

namespace Veltra::Services::Weather {

namespace {

using HTTP::RequestID;
using HTTP::Status;

// The status key is this prefix followed by the city's code, so code 123 has the key
// "Weather.DownloadStatus.123".
constexpr char16_t kStatusPrefix[] = u"Weather.DownloadStatus.";
constexpr char16_t kUrlOverride[] = u"Weather.ServerURLOverride";
constexpr char16_t kAccessCode[] = u"Weather.AccessCode";
// FormatFeedUrl searches for this mark as plain text. The template never goes through a printf
// function, so the percent signs of an encoded access code do no harm in it.
constexpr char16_t kCodeSlot[] = u"%ls";
// The host lies in a domain reserved to be unresolvable: a deployment names
// its feed server through "Weather.ServerURLOverride".
constexpr char16_t kFeedAddress[] = u"http://forecast.weather-feed.invalid/widget/ntq/forecast-data_v3.asp";

// The text as UTF-8 with every byte but the unreserved characters of a URL
// written %XX.
BString PercentEncode(const BString& text) {
    // Each other byte becomes a percent sign and its two hex digits, high half first: a space,
    // 0x20, gives "%20", and "é", two bytes in UTF-8, gives "%C3%A9". The byte must be unsigned,
    // or values from 0x80 up would make a negative index into kHex.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string encoded;
    for (const unsigned char byte : text.ToUtf8()) {
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += static_cast<char16_t>(byte);
        } else {
            encoded += u'%';
            encoded += static_cast<char16_t>(kHex[byte >> 4]);
            encoded += static_cast<char16_t>(kHex[byte & 15]);
        }
    }
    return BString(std::u16string_view(encoded));
}

}  // namespace

AccuWeatherDownloadThread& AccuWeatherDownloadThread::Instance() {
    static AccuWeatherDownloadThread instance;
    return instance;
}

AccuWeatherDownloadThread::AccuWeatherDownloadThread() : m_Client(HTTP::WinInetHTTPClient::Instance()) {}

// At exit the shell's logs may have gone already: nothing is traced while the
// requests still in flight are cancelled.
AccuWeatherDownloadThread::~AccuWeatherDownloadThread() {
    m_Client->SetTraceSource(nullptr);
    m_Log.reset();
    m_Requests.clear();
}

BString AccuWeatherDownloadThread::StatusKey(const BString& code) {
    return BString(kStatusPrefix) + code;
}

// The code slot is left open for FormatFeedUrl, while the access code is encoded right away: "a&b"
// becomes "a%26b" and cannot begin a new parameter.
BString AccuWeatherDownloadThread::DefaultUrlTemplate(const BString& accessCode) {
    return BString(kFeedAddress) + u"?locCode=" + kCodeSlot + u"&ac=" + PercentEncode(accessCode) +
           u"&version=1&device=corvane";
}

// Only the first slot is filled. With "x?c=%ls&v=1" and the code "A B", the slot is at 4 and the
// rest starts at 7, which gives "x?c=A%20B&v=1". A template without a slot comes back unchanged,
// so every city then gets the same address.
BString AccuWeatherDownloadThread::FormatFeedUrl(const BString& urlTemplate, const BString& code) {
    const std::u16string_view text = urlTemplate.View();
    const size_t slot = text.find(kCodeSlot);
    if (slot == std::u16string_view::npos) return urlTemplate;
    return BString(text.substr(0, slot)) + PercentEncode(code) +
           BString(text.substr(slot + std::char_traits<char16_t>::length(kCodeSlot)));
}

// No thread is started here: this settles the feed address and opens the cache. An override is
// used as it stands, without the access code being added to it.
void AccuWeatherDownloadThread::Start() {
    const BString override =
        m_Store ? m_Store->GetStringValue(MachineStatus::Lifetime::Permanent, kUrlOverride) : BString();
    if (override.length() > 0) {
        m_UrlTemplate = override;
    } else {
        BString accessCode =
            m_Store ? m_Store->GetStringValue(MachineStatus::Lifetime::Permanent, kAccessCode) : BString();
        if (accessCode.length() == 0) accessCode = kDefaultAccessCode;
        m_UrlTemplate = DefaultUrlTemplate(accessCode);
    }
    // A further Start reads the address again but keeps the open database, so holders of the
    // earlier pointer go on sharing one cache.
    if (!m_Database) {
        m_Database = new AccuWeatherForecastDatabase(
            m_Log ? m_Log->CreateScopedLog(u"AccuWeatherForecastDatabase") : nullptr);
    }
}

int AccuWeatherDownloadThread::GetStatus(const City& city) {
    return m_Store
               ? m_Store->GetIntValue(MachineStatus::Lifetime::Application, StatusKey(city.accuweatherCode))
               : DownloadIdle;
}

void AccuWeatherDownloadThread::SetStatus(const BString& code, int status) {
    if (m_Store) m_Store->SetIntValue(MachineStatus::Lifetime::Application, StatusKey(code), status);
}

void AccuWeatherDownloadThread::QueueCity(const City& requested) {
    // The status writes run the store's listeners, which may take the
    // caller's city away.
    const City city = requested;
    // Only a queued or running city is refused. After done, failed or idle the same city may be
    // asked for again.
    const int status = GetStatus(city);
    if (status == DownloadQueued || status == DownloadRunning) {
        Log::Write(m_Log, 0, city.cityName, " already queued or downloading, so not adding to queue.");
        return;
    }
    // There is no waiting line: running follows queued at once, and listeners are told of both
    // before the request goes out.
    SetStatus(city.accuweatherCode, DownloadQueued);
    Log::Write(m_Log, 0, "Queued up ", city.cityName, " for download.");
    SetStatus(city.accuweatherCode, DownloadRunning);
    Log::Write(m_Log, 0, "doing city ", city.cityName);
    Submit(city, 0);
}

void AccuWeatherDownloadThread::Submit(const City& city, int retries) {
    try {
        boost::intrusive_ptr<HTTP::MemoryWebRequest> request(new HTTP::MemoryWebRequest(
            m_Client, corvane::WebURL(FormatFeedUrl(m_UrlTemplate, city.accuweatherCode))));
        // The id is known only when Submit returns, so the entry is stored after it. The entry
        // holds the request, the city and the number of retries, all of which later reports need.
        const RequestID id = request->Submit(boost::bind(&AccuWeatherDownloadThread::OnStatusChange, this,
                                                         boost::placeholders::_1, boost::placeholders::_2));
        m_Requests[id] = RequestEntry{retries, request, city};
    } catch (const std::exception& e) {
        // A request that could not be made or submitted fails at once and is not retried.
        Log::Write(m_Log, 3, "Error requesting forecast for ", city.accuweatherCode, ": ", e.what());
        SetStatus(city.accuweatherCode, DownloadFailed);
    }
}

std::vector<BString> AccuWeatherDownloadThread::CancelAllRequests() {
    // The map is emptied first, so a report raised by a cancellation finds no entry and is
    // ignored. The statuses are left as they are: the caller gets the codes and resets them when
    // its own listeners are disconnected.
    std::map<RequestID, RequestEntry> cancelled;
    cancelled.swap(m_Requests);
    std::vector<BString> codes;
    for (const auto& [id, entry] : cancelled) {
        m_Client->CancelRequest(id);
        codes.push_back(entry.city.accuweatherCode);
    }
    return codes;
}

void AccuWeatherDownloadThread::OnStatusChange(RequestID id, Status::Value status) {
    Log::Write(m_Log, 0, "onstatuschange ", id, " ", static_cast<int>(status));
    const auto found = m_Requests.find(id);
    if (found == m_Requests.end()) {
        Log::Write(m_Log, 2, "Ignoring extraneous status message - this should not happen.");
        return;
    }
    // The copy keeps the request alive while its own report is handled.
    const RequestEntry entry = found->second;
    // The entry leaves the map before the result is handled, since a retry adds a new one under a
    // new id. Values below Completed are progress, and those above it are failed transfers, which
    // are not retried.
    if (Status::HasEnded(status)) m_Requests.erase(found);
    if (status < Status::Completed) return;
    if (status == Status::Completed) {
        Examine(entry);
        return;
    }
    Log::Write(m_Log, 3, "Error downloading forecast for ", entry.city.accuweatherCode,
               ", last WSA error code is ", static_cast<unsigned long>(GetLastError()));
    SetStatus(entry.city.accuweatherCode, DownloadFailed);
}

void AccuWeatherDownloadThread::RetryOrFail(const RequestEntry& entry, const char* failureLine) {
    // The first request counts as 0 retries, so a maximum of 2 would allow three requests in all.
    // The status stays at running between them, and listeners notice nothing of a retry.
    if (entry.retries < kMaximumRetries) {
        Submit(entry.city, entry.retries + 1);
        return;
    }
    Log::Write(m_Log, 3, failureLine, entry.city.accuweatherCode, ", last WSA error code is ",
               static_cast<unsigned long>(GetLastError()));
    SetStatus(entry.city.accuweatherCode, DownloadFailed);
}

void AccuWeatherDownloadThread::Examine(const RequestEntry& entry) {
    const BString& code = entry.city.accuweatherCode;
    boost::intrusive_ptr<ForecastInfo> forecast;
    try {
        // A missing response, an empty body and text that cannot be parsed lead to a retry. An
        // HTTP status other than 200 fails the download at once.
        const boost::shared_ptr<HTTP::MemoryWebResponse> response = entry.request->GetResponse();
        if (!response) throw std::runtime_error("Invalid parameters passed.");
        const int httpStatus = response->GetHeaders().statusCode;
        if (httpStatus != 200) {
            Log::Write(m_Log, 3, "Error downloading forecast for ", code, ", the server answered ",
                       httpStatus);
            SetStatus(code, DownloadFailed);
            return;
        }
        const boost::shared_ptr<HTTP::MemoryResponseStream> body = response->GetStream();
        const size_t size = body ? body->GetSize() : 0;
        Log::Write(m_Log, 0, "Size of memory stream: ", static_cast<unsigned long>(size));
        if (size == 0) {
            RetryOrFail(entry, "Error downloading forecast for ");
            return;
        }
        const char* bytes = body->GetBuffer();
        // The text ends at the first zero byte or at the size, whichever comes first: 10 bytes
        // with a zero at offset 6 give 6 characters. The buffer therefore needs no terminator.
        forecast = ParseForecast(std::string_view(bytes, strnlen(bytes, size)), m_Log);
        // The parser's result gets its time and city here. The cache files it under the city's id
        // and takes a time of 0 to mean no forecast.
        forecast->lastUpdate = Time::Time::GetNow();
        forecast->city = entry.city;
    } catch (const std::exception& e) {
        Log::Write(m_Log, 2, "Could not read the forecast for ", code, ": ", e.what());
        RetryOrFail(entry, "Error downloading forecast for(1) ");
        return;
    }
    // A forecast the cache cannot take fails the download, so that the city
    // may be asked for again.
    try {
        if (!m_Database) throw std::runtime_error("No forecast cache.");
        m_Database->PutForecast(forecast);
    } catch (const std::exception& e) {
        Log::Write(m_Log, 3, "Error storing forecast for ", code, ": ", e.what());
        SetStatus(code, DownloadFailed);
        return;
    }
    // The forecast is already stored at this point, so a listener told of done can read it. Idle
    // follows immediately, and a listener that reads the status only then has to ask the cache
    // whether the download worked.
    SetStatus(code, DownloadDone);
    SetStatus(code, DownloadIdle);
}

// A null text is parsed as an empty one.
boost::intrusive_ptr<ForecastInfo> AccuWeatherDownloadThread::ParseForecast(const char* text) {
    return ParseForecast(text ? std::string_view(text) : std::string_view(), m_Log);
}

}  // namespace Veltra::Services::Weather
