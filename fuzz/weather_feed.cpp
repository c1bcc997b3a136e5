// Weather feeds from any bytes: the reader either refuses the text with an
// exception of the standard kind or gives a forecast whose every point has a
// type and wind direction of the pages' enumerations, never more points than
// the text has day elements. Its log lines are built as in the service, at
// every level.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "FuzzCheck.h"
#include "corvane/Log.h"
#include "veltra/services/weather/AccuWeatherDownloadThread.h"

using namespace Veltra::Services::Weather;

namespace {

// Takes every message and keeps none.
class NullListener : public Veltra::Log::ILogListener {
public:
    void Write(const boost::posix_time::ptime&, int, const Bstrlib::BString&,
               const Bstrlib::BString&) override {}
};

const boost::intrusive_ptr<Veltra::Log::IScopedLog>& TheLog() {
    static NullListener listener;
    static Veltra::Log::LogManager manager;
    static const boost::intrusive_ptr<Veltra::Log::IScopedLog> log = [] {
        manager.AddListener(&listener, 0, u"");
        return manager.CreateScopedLog(u"WeatherDownloadThread");
    }();
    return log;
}

size_t CountDays(std::string_view text) {
    size_t count = 0;
    for (size_t at = text.find("<day"); at != std::string_view::npos; at = text.find("<day", at + 1)) ++count;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    boost::intrusive_ptr<ForecastInfo> forecast;
    try {
        forecast = AccuWeatherDownloadThread::ParseForecast(text, TheLog());
    } catch (const std::exception&) {
        return 0;
    }
    FUZZ_CHECK(forecast);
    FUZZ_CHECK(forecast->forecast.size() <= CountDays(text));
    for (const ForecastPoint& point : forecast->forecast) {
        FUZZ_CHECK(point.type >= static_cast<int>(ForecastType::Day) &&
                   point.type <= static_cast<int>(ForecastType::TwentyFourHour));
        FUZZ_CHECK(point.windDirection >= static_cast<int>(CompassDirection::North) &&
                   point.windDirection <= static_cast<int>(CompassDirection::NorthNorthWest));
    }
    return 0;
}
