/*
 * Drives the weather service from Lua against a local feed server and checks when and how often
 * its forecast callbacks run. Scripts ask through Ask, whose recorder appends to calls, while
 * Watch logs each download status of a city. Downloads are answered by jobs of the UI thread, so a
 * test must pump before it can see them; answers from the cache and refusals come inside the call
 * itself. The cases cover caching, failure, the settings and roaming, shared downloads, cancelling
 * and a collected service.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "corvane/RegistryKey.h"
#include "platform/registry.h"
#include "support/WeatherScriptTest.h"

namespace weather_test {
namespace {

using namespace std::chrono_literals;

// Scripts that ask for forecasts: each callback's arguments are recorded in
// `calls`, with whether BeginGetForecast had returned; `statuses` has every
// status value a watcher of the city saw.
class ForecastCallbacks : public WeatherScriptTest {
protected:
    // The base runs first because it makes the Lua state and the log and store globals that this
    // chunk uses. Ask clears returned for the length of the call, so a recorded late of false
    // means the callback ran inside BeginGetForecast. Settings and roaming start at 0, which
    // allows downloads.
    void SetUp() override {
        WeatherScriptTest::SetUp();
        SetPermanent(u"Data.AutoDownloadOff", 0);
        SetPermanent(u"Data.DownloadWhenRoaming", 0);
        SetRoaming(0);
        Ok("calls = {} statuses = {} returned = true "
           "function Recorder(tag) "
           "  return function(failed, city) "
           "    calls[#calls + 1] = { tag = tag, failed = failed, city = city, late = returned } "
           "  end "
           "end "
           "function Ask(service, city, force, tag) "
           "  returned = false service:BeginGetForecast(city, force, Recorder(tag)) returned = true "
           "end "
           "function Watch(code) "
           "  local key = 'Weather.DownloadStatus.' .. code "
           "  store:GetValueChangedEvent(Lifetime_Application, key):connect(function() "
           "    statuses[#statuses + 1] = store:GetIntValue(Lifetime_Application, key) end) "
           "end "
           "function Statuses() return table.concat(statuses, ',') end "
           "w = AccuWeather(log, store)");
    }

    static void SetPermanent(const char16_t* name, int value) {
        TheStore().SetIntValue(Veltra::Services::MachineStatus::Lifetime::Permanent, name, value);
    }
    // The assertion returns from this helper only; the test that called it is marked as failed but
    // goes on.
    static void SetRoaming(DWORD status) {
        RegistryKey phone(HKEY_LOCAL_MACHINE, u"System\\State\\Phone");
        ASSERT_TRUE(phone.WriteDWORD(u"Status", status));
    }
    // A city of the catalogue, as "name", with no forecast in the cache.
    void FreshCity(const std::string& name, const std::string& code) {
        // Clearing the cache keeps a forecast left by another test from answering in place of a
        // download.
        Ok(name + " = w:GetCityFromCode('" + code + "') w:ClearCache(" + name + ")");
    }
};

TEST_F(ForecastCallbacks, ACityWithoutDataIsDownloadedThenAnsweredFromTheCache) {
    FreshCity("city", "au-sydney");
    Ok("Watch('au-sydney') Ask(w, city, false, 'first')");
    // Nothing has pumped the UI jobs yet, so a download cannot have been answered.
    EXPECT_EQ(Eval("#calls"), "0");
    ASSERT_TRUE(PumpUntil("#calls == 1"));
    // The full course of a good download. A failed one ends in 1,2,4 and a cancelled one in 1,2,0.
    EXPECT_EQ(Eval("Statuses()"), "1,2,3,0");
    // Called once, later, from a job of the UI thread, with a city of its own.
    EXPECT_EQ(Eval("calls[1].failed"), "false");
    EXPECT_EQ(Eval("calls[1].late"), "true");
    EXPECT_EQ(Eval("calls[1].city.cityName"), "Sydney");
    // swig_equals compares the objects behind the two values, so false shows that the callback got
    // another object than the one passed in.
    EXPECT_EQ(Eval("swig_equals(calls[1].city, city)"), "false");

    Ok("info = w:GetForecast(city)");
    EXPECT_EQ(Eval("info.currentConditions.condition"), "3");
    EXPECT_EQ(Eval("info.currentConditions.conditionString"), "Partly Sunny");
    EXPECT_EQ(Eval("info.currentConditions.temperatureC"), "21");
    EXPECT_EQ(Eval("info.city.accuweatherCode"), "au-sydney");
    // Positions count from 0, so the checks below at 1 and 2 read the second and third points.
    EXPECT_EQ(Eval("info.forecast:size()"), "3");
    EXPECT_EQ(Eval("info.forecast[1].type == ForecastType_Night"), "true");
    // The escapes are the UTF-8 bytes of the accented letters, showing that text reaches Lua as
    // UTF-8.
    EXPECT_EQ(Eval("info.forecast[2].conditionString"), "Pluie l\xC3\xA9g\xC3\xA8re");
    EXPECT_EQ(
        Eval("info.forecast[2].lowC .. ' ' .. info.forecast[2].highF .. ' ' .. info.forecast[2].UVIndex"),
        "-3 46 4");

    // The second time the cache answers at once and the server hears nothing.
    Ok("Ask(w, city, false, 'second')");
    // Checked without pumping: late is false because the callback ran before BeginGetForecast
    // returned.
    EXPECT_EQ(Eval("#calls .. ' ' .. tostring(calls[2].failed) .. ' ' .. tostring(calls[2].late)"),
              "2 false false");
    // Gives a stray request or a second callback time to show up before the counts are checked.
    PumpFor(200ms);
    EXPECT_EQ(m_feed.Requests(), 1u);
    EXPECT_EQ(Eval("#calls"), "2");

    // Once cleared, it is downloaded again.
    Ok("w:ClearCache(city) Ask(w, city, false, 'third')");
    ASSERT_TRUE(PumpUntil("#calls == 3"));
    EXPECT_EQ(m_feed.Requests(), 2u);
}

TEST_F(ForecastCallbacks, AFailedDownloadCallsBackWithTrue) {
    FreshCity("city", "ca-ottawa");
    // One ask uses up four requests before it is reported as failed, so four empty replies are
    // queued; with fewer, a later try could get a real feed.
    for (int i = 0; i < 4; ++i) m_feed.Queue(veltra::testing::Reply(200));
    Ok("Watch('ca-ottawa') Ask(w, city, false, 'empty')");
    ASSERT_TRUE(PumpUntil("#calls == 1"));
    EXPECT_EQ(Eval("calls[1].failed"), "true");
    EXPECT_EQ(Eval("Statuses()"), "1,2,4");
    EXPECT_EQ(m_feed.Requests(), 4u);
}

TEST_F(ForecastCallbacks, DownloadsFollowTheSettingsAndTheRoamingBit) {
    // Downloads are allowed when the first setting is not 1 and the phone is either not roaming or
    // has the second setting at 1. Roaming is bit 0x200 alone: 0x3FF has it, while 0x1FF and
    // 0xFFFFFDFF do not. The last row uses 2 for both settings to show that only 1 counts as set.
    const struct {
        int autoDownloadOff;
        int whenRoaming;
        DWORD phoneStatus;
        bool roaming;
        bool allowed;
    } cases[] = {
        {0, 0, 0, false, true},     {1, 0, 0, false, false},         {1, 1, 0x200, true, false},
        {0, 0, 0x200, true, false}, {0, 0, 0x3FF, true, false},      {0, 0, 0x1FF, false, true},
        {0, 1, 0x200, true, true},  {2, 2, 0xFFFFFDFF, false, true},
    };
    for (const auto& c : cases) {
        // Adds the row's values to a failure message, as the checks are the same for each row.
        SCOPED_TRACE(std::to_string(c.autoDownloadOff) + " " + std::to_string(c.whenRoaming) + " " +
                     std::to_string(c.phoneStatus));
        SetPermanent(u"Data.AutoDownloadOff", c.autoDownloadOff);
        SetPermanent(u"Data.DownloadWhenRoaming", c.whenRoaming);
        SetRoaming(c.phoneStatus);
        EXPECT_EQ(Eval("w:IsRoaming()"), c.roaming ? "true" : "false");
        // Compared with 1 exactly, so a stored 2 reads as false.
        EXPECT_EQ(Eval("w:DownloadWhenRoaming()"), c.whenRoaming == 1 ? "true" : "false");
        EXPECT_EQ(Eval("w:DownloadAllowed()"), c.allowed ? "true" : "false");
    }
    // A missing state value is not roaming.
    HKEY phone = nullptr;
    // The key stays and only its value is removed; the right to set values is enough for that.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", 0, KEY_SET_VALUE, &phone),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(phone, u"Status"), ERROR_SUCCESS);
    RegCloseKey(phone);
    SetPermanent(u"Data.AutoDownloadOff", 0);
    SetPermanent(u"Data.DownloadWhenRoaming", 0);
    EXPECT_EQ(Eval("w:IsRoaming()"), "false");

    // Not allowed: refused at once; forced: downloaded all the same.
    SetPermanent(u"Data.AutoDownloadOff", 1);
    // With no cached forecast, the answer below can only come from the refusal.
    FreshCity("city", "es-madrid");
    Ok("Ask(w, city, false, 'refused')");
    EXPECT_EQ(Eval("#calls .. ' ' .. tostring(calls[1].failed) .. ' ' .. tostring(calls[1].late)"),
              "1 true false");
    Ok("Ask(w, city, true, 'forced')");
    ASSERT_TRUE(PumpUntil("#calls == 2"));
    EXPECT_EQ(Eval("calls[2].failed"), "false");
    // The one request is the forced one; the refused ask never reached the server.
    EXPECT_EQ(m_feed.Requests(), 1u);
}

// Every callback of a shared download runs once, whichever service asked, and
// one that fails leaves the others alone; the server hears one request.
TEST_F(ForecastCallbacks, OneDownloadAnswersEveryWaitingCallback) {
    FreshCity("city", "fr-marseille");
    // The faulty callback is asked for between b and c, so c shows that its error does not stop
    // those behind it.
    Ok("other = AccuWeather(log, store) "
       "Ask(w, city, false, 'a') Ask(w, city, false, 'b') "
       "other:BeginGetForecast(city, false, function() error('a faulty page') end) "
       "Ask(other, city, false, 'c')");
    // Three is the full number, since the faulty callback records nothing.
    ASSERT_TRUE(PumpUntil("#calls == 3"));
    PumpFor(200ms);
    EXPECT_EQ(Eval("#calls"), "3");
    // Callbacks run in the order they were asked for, across both services.
    EXPECT_EQ(Eval("calls[1].tag .. calls[2].tag .. calls[3].tag"), "abc");
    EXPECT_EQ(Eval("calls[1].failed or calls[2].failed or calls[3].failed"), "false");
    EXPECT_EQ(m_feed.Requests(), 1u);
}

// Cancelling calls none of the service's own callbacks and resets the
// statuses; another service waiting for a cancelled download learns that it
// has no data.
TEST_F(ForecastCallbacks, CancellingResetsTheStatusesWithoutCallingBack) {
    // The delay keeps both downloads unanswered while the script cancels them. Two replies are
    // queued, one for each city.
    veltra::testing::HttpResponse slow = veltra::testing::Reply(200, FullFeed());
    slow.delay = 300ms;
    m_feed.Queue(slow);
    m_feed.Queue(slow);
    FreshCity("mine", "de-berlin");
    FreshCity("theirs", "de-hamburg");
    // The service w asks only for mine; other joins that download and starts one for theirs.
    // Cancelling on w reaches both, though w never asked for theirs.
    Ok("other = AccuWeather(log, store) Watch('de-berlin') "
       "Ask(w, mine, false, 'mine') Ask(other, mine, false, 'shared') Ask(other, theirs, false, 'theirs') "
       "w:CancelAllRequests()");
    EXPECT_EQ(Eval("Statuses()"), "1,2,0");
    // Read without pumping: the reset happens within CancelAllRequests.
    EXPECT_EQ(Eval("store:GetIntValue(Lifetime_Application, 'Weather.DownloadStatus.de-hamburg')"), "0");
    // Only the two asks of the other service are answered; the one tagged mine never is.
    ASSERT_TRUE(PumpUntil("#calls == 2"));
    // Well past the 300 ms delay, so a reply that still arrived would show up in calls or in the
    // statuses.
    PumpFor(800ms);
    EXPECT_EQ(Eval("#calls"), "2");
    EXPECT_EQ(Eval("calls[1].tag .. ' ' .. tostring(calls[1].failed)"), "shared true");
    EXPECT_EQ(Eval("calls[2].tag .. ' ' .. tostring(calls[2].failed)"), "theirs true");
    EXPECT_EQ(Eval("Statuses()"), "1,2,0");

    // The city may be asked for again.
    Ok("Ask(w, mine, false, 'again')");
    // Shows that the cancelled download leaves nothing behind that would block a new one.
    ASSERT_TRUE(PumpUntil("#calls == 3"));
    EXPECT_EQ(Eval("calls[3].failed"), "false");
}

TEST_F(ForecastCallbacks, ACollectedServiceCallsNothingBack) {
    FreshCity("city", "at-graz");
    // Setting gone to nil drops the script's last reference to the service while its download is
    // still under way.
    Ok("Watch('at-graz') gone = AccuWeather(log, store) Ask(gone, city, false, 'gone') gone = nil");
    Collect();
    // The download runs to its end without the service that asked for it, so the missing callback
    // is not due to a missing answer.
    ASSERT_TRUE(PumpUntil("Statuses() == '1,2,3,0'"));
    PumpFor(100ms);
    EXPECT_EQ(Eval("#calls"), "0");
    // Another service reads the forecast that the collected one had asked for, so the cache is
    // shared between services.
    EXPECT_EQ(Eval("w:GetForecast(city).city.cityName"), "Graz");
}

}  // namespace
}  // namespace weather_test
