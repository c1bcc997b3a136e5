/*
 * Checks a forecast download from the queue, through an HTTP request to a test feed server, into
 * the cache, and watches the status values published on the way. The fixture plays the UI thread:
 * it registers a dispatcher, points the singleton manager at the feed and records a status when
 * the store's event for the city's key fires. Tests queue a city, pump the dispatcher with
 * Ended(), and then look at the requests, the log and the cache. Manager, store and log are shared
 * between tests, so each test works with a new city.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "corvane/ThreadDispatcher.h"
#include "corvane/sqlite3x.h"
#include "support/FeedFixtures.h"
#include "veltra/services/weather/AccuWeatherDownloadThread.h"
#include "veltra/testing/DispatcherPump.h"
#include "veltra/testing/Wait.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::MachineStatus::Lifetime;
using Veltra::Services::MachineStatus::Store;
using Veltra::Services::Weather::CitiesDatabase;
using veltra::testing::Gzip;
using veltra::testing::Reply;
using namespace Veltra::Services::Weather;

using weather_test::TheLog;
using weather_test::TheStore;

BString Text(const std::string& utf8) {
    return BString::__UTF8ToBString(utf8.c_str());
}

// The download manager working against the feed server, and every status a
// city's download passes through.
class Downloads : public ::testing::Test {
protected:
    // The order matters. The dispatcher, feed address, log and store are in place before Start(),
    // and the city's code is set before Connect() because the event's key is derived from that
    // code.
    void SetUp() override {
        CThreadDispatcher::RegisterMain(&m_ui);
        TheLog().lines.clear();
        weather_test::UseFeed(m_feed.Template());
        Manager().SetLog(TheLog().Log());
        Manager().SetStore(&TheStore());
        Manager().Start();
        m_city.id = ++s_cities;
        m_city.cityName = u"Sydney";
        // The space and the ampersand make the code need percent-encoding, and the counter gives
        // each test its own status key.
        m_city.accuweatherCode = Text("au-sydney " + std::to_string(s_cities) + "&x");
        StatusEvent()->Connect(this, &Downloads::RecordStatus);
    }
    // Disconnecting comes first, so callbacks run by RunAll() no longer reach this fixture. The
    // queue is drained while the dispatcher is still registered.
    void TearDown() override {
        StatusEvent()->Disconnect(this, &Downloads::RecordStatus);
        weather_test::UseFeed("");
        m_ui.RunAll();
        CThreadDispatcher::UnregisterMain();
    }

    static AccuWeatherDownloadThread& Manager() { return AccuWeatherDownloadThread::Instance(); }
    // The key depends on m_city.accuweatherCode, so a test must not change the code after SetUp,
    // or TearDown would disconnect from a different event.
    corvane::event<void()>* StatusEvent() {
        return TheStore().GetValueChangedEvent(Lifetime::Application,
                                               AccuWeatherDownloadThread::StatusKey(m_city.accuweatherCode));
    }
    // The event carries no value, so the status is read back at the moment the handler runs.
    void RecordStatus() { m_statuses.push_back(Manager().GetStatus(m_city)); }

    // Runs the UI thread until the download has ended (status 0 or 4).
    bool Ended() {
        // DownloadDone does not end the wait, because DownloadIdle still follows it. The emptiness
        // test must come first, since back() on an empty vector is undefined.
        return veltra::testing::PumpUntil(
            m_ui,
            [&] {
                return !m_statuses.empty() &&
                       (m_statuses.back() == DownloadIdle || m_statuses.back() == DownloadFailed);
            },
            veltra::testing::kHangBound);
    }
    // Matches only the beginning of a line, so the expected text must include the level digit in
    // front, as in "0 Queued up Sydney".
    bool Logged(const std::string& start) const {
        const auto& lines = TheLog().lines;
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(start) == 0; });
    }

    // Static because GoogleTest builds a new fixture object for each test, and the count has to go
    // on from one test to the next.
    static inline int s_cities = 0;
    CThreadDispatcher m_ui;
    weather_test::FeedServer m_feed;
    CitiesDatabase::City m_city;
    std::vector<int> m_statuses;
};

TEST_F(Downloads, AForecastPassesFromQueuedToDoneIntoTheCache) {
    Manager().QueueCity(m_city);
    // Queued and Running are expected before anything has been pumped; Done and Idle are expected
    // only after Ended() has run the UI thread.
    EXPECT_EQ(m_statuses, (std::vector<int>{DownloadQueued, DownloadRunning}));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(m_statuses, (std::vector<int>{DownloadQueued, DownloadRunning, DownloadDone, DownloadIdle}));

    // The location code reaches the server as one encoded value.
    const auto requests = m_feed.server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // For city 1 the code "au-sydney 1&x" becomes "au-sydney%201%26x". A bare ampersand would end
    // the locCode parameter and start another.
    EXPECT_EQ(requests[0].target, std::string(weather_test::FeedServer::kPath) + "?locCode=au-sydney%20" +
                                      std::to_string(s_cities) + "%26x");

    const auto stored = Manager().GetForecastDatabase()->GetForecast(m_city);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->city.accuweatherCode, m_city.accuweatherCode);
    // ParseForecast leaves this time unset, so a valid value shows that it was filled in after
    // parsing.
    EXPECT_TRUE(stored->lastUpdate.IsValid());
    EXPECT_EQ(stored->forecast.size(), 3u);
    EXPECT_EQ(stored->currentConditions.temperatureC, 21);
    EXPECT_TRUE(Logged("0 Queued up Sydney for download."));
}

// One queued city leads to at most four requests here, the first and three repeats. Empty and
// unparsable 200 answers are repeated, and the well-formed but useless "<weather/>" counts as
// unparsable. 404 and 304 fail after one request, even though the 404 carries a full feed as its
// body.
TEST_F(Downloads, EmptyAndUnreadableAnswersAreAskedForAgainThreeTimes) {
    const std::string empty;
    const std::string unreadable = "not a feed";
    const struct {
        const char* name;
        // These are served first; once they are used up the server answers with the normal feed.
        // Three empty answers therefore give four requests and a success.
        std::vector<veltra::testing::HttpResponse> answers;
        int status;
        size_t requests;
        // Null where the case does not check for a log line.
        const char* line;
    } cases[] = {
        {"three empty, then the feed", {Reply(200), Reply(200), Reply(200)}, DownloadIdle, 4, nullptr},
        {"four empty",
         {Reply(200), Reply(200), Reply(200), Reply(200)},
         DownloadFailed,
         4,
         "3 Error downloading forecast for au-sydney"},
        {"unreadable, then the feed", {Reply(200, unreadable)}, DownloadIdle, 2, nullptr},
        {"four unreadable",
         {Reply(200, unreadable), Reply(200, unreadable), Reply(200, "<weather/>"), Reply(200, unreadable)},
         DownloadFailed,
         4,
         "3 Error downloading forecast for(1) au-sydney"},
        {"not found", {Reply(404, weather_test::FullFeed())}, DownloadFailed, 1, nullptr},
        {"not modified", {Reply(304)}, DownloadFailed, 1, nullptr},
        {"gzip-encoded",
         {Reply(200, Gzip(weather_test::FullFeed()), {{"Content-Encoding", "gzip"}})},
         DownloadIdle,
         1,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests, log lines and statuses pile up, so they are cleared for the counts to belong
        // to this case. The city stays the same, which works because the previous download has
        // ended.
        m_feed.server.ClearRequests();
        TheLog().lines.clear();
        m_statuses.clear();
        for (const auto& answer : c.answers) m_feed.Queue(answer);
        Manager().QueueCity(m_city);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(m_statuses.back(), c.status);
        EXPECT_EQ(m_feed.Requests(), c.requests);
        // Retries happen while the status stays at "downloading".
        EXPECT_EQ(std::count(m_statuses.begin(), m_statuses.end(), DownloadRunning), 1);
        if (c.line) {
            EXPECT_TRUE(Logged(c.line));
        }
        if (c.status == DownloadIdle) {
            // Success publishes Done directly before Idle, which makes Done the last entry but
            // one.
            EXPECT_EQ(m_statuses[m_statuses.size() - 2], DownloadDone);
        }
    }
}

TEST_F(Downloads, ACityIsDownloadedOnceAtATime) {
    Manager().QueueCity(m_city);
    // Nothing has been pumped since the first call, so that download is still under way and this
    // call must change nothing. The four statuses counted below are those of a single download.
    Manager().QueueCity(m_city);
    EXPECT_TRUE(Logged("0 Sydney already queued or downloading, so not adding to queue."));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(m_feed.Requests(), 1u);
    EXPECT_EQ(m_statuses.size(), 4u);
}

// A forecast the cache cannot store fails the download instead of leaving
// the city "downloading" for good, so that it may be asked for again.
TEST_F(Downloads, AForecastTheCacheCannotStoreFailsTheDownload) {
    {
        sqlite3x::connection holder(AccuWeatherForecastDatabase::kPath);
        // The exclusive transaction on a second connection keeps SQLite from letting the manager
        // write to the file. It is held until the ROLLBACK, so the whole download meets a locked
        // cache.
        holder.execute(u"BEGIN EXCLUSIVE;");
        Manager().QueueCity(m_city);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(m_statuses.back(), DownloadFailed);
        EXPECT_TRUE(Logged("3 Error storing forecast for au-sydney"));
        holder.execute(u"ROLLBACK;");
    }
    // With the lock gone the same city is queued again, which shows that a failed status does not
    // block a new download.
    m_statuses.clear();
    Manager().QueueCity(m_city);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(m_statuses.back(), DownloadIdle);
    EXPECT_TRUE(Manager().GetForecastDatabase()->GetForecast(m_city));
}

TEST_F(Downloads, TheFeedAddressIsATemplateFilledWithTheEncodedCode) {
    const struct {
        const char16_t* urlTemplate;
        const char16_t* code;
        const char16_t* url;
    } cases[] = {
        {u"http://h/f?loc=%ls&v=1", u"au-sydney", u"http://h/f?loc=au-sydney&v=1"},
        {u"http://h/f?loc=%ls", u"a b/c?d=%ls&e\u00E9", u"http://h/f?loc=a%20b%2Fc%3Fd%3D%25ls%26e%C3%A9"},
        {u"http://h/%ls/%ls/%d", u"x", u"http://h/x/%ls/%d"},
        {u"http://h/fixed", u"x", u"http://h/fixed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccuWeatherDownloadThread::FormatFeedUrl(c.urlTemplate, c.code), BString(c.url));

    // Without an override the built-in address (a host no network resolves)
    // carries the access code of the settings, or its default.
    weather_test::UseFeed("");
    // The template is read after a new Start(), so that the changed feed address or access code
    // has been taken up.
    Manager().Start();
    EXPECT_EQ(Manager().GetUrlTemplate(), AccuWeatherDownloadThread::DefaultUrlTemplate(u"Wx4pZe8N"));
    EXPECT_EQ(
        AccuWeatherDownloadThread::FormatFeedUrl(Manager().GetUrlTemplate(), u"au-sydney"),
        BString(u"http://forecast.weather-feed.invalid/widget/ntq/forecast-data_v3.asp?locCode=au-sydney"
                u"&ac=Wx4pZe8N&version=1&device=corvane"));
    // The ampersand shows that the access code is encoded too: "k&y" has to appear as "k%26y".
    TheStore().SetStringValue(Lifetime::Permanent, u"Weather.AccessCode", u"k&y");
    Manager().Start();
    EXPECT_EQ(Manager().GetUrlTemplate(), AccuWeatherDownloadThread::DefaultUrlTemplate(u"k&y"));
    EXPECT_NE(Manager().GetUrlTemplate().View().find(u"&ac=k%26y&"), std::u16string_view::npos);
    // The store is shared, so the access code set above must not stay behind for later tests.
    TheStore().SetStringValue(Lifetime::Permanent, u"Weather.AccessCode", u"");
}

}  // namespace
