// The weather tests' feeds, the feed server they download from (a test server
// on 127.0.0.1 that answers the feed's path with the answers a test queued,
// then with the full feed), and the store, log and setting that point the
// weather services at it.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "veltra/services/machine_status/Store.h"
#include "veltra/testing/HttpTestServer.h"
#include "veltra/testing/RecordingLog.h"

namespace weather_test {

// The download manager keeps the store and log of the last weather service
// for the life of the process: so do the tests' own. Call both before the
// first service is made.
Veltra::Services::MachineStatus::Store& TheStore();
veltra::testing::RecordingLog& TheLog();
// Points the weather services made from now on at the URL template ("%ls"
// standing for the location code); the empty text points them back at the
// built-in address.
void UseFeed(const std::string& urlTemplate);

// One day with every element: icon 12 "Showers", low -3 C / 27 F, high 8 C /
// 46 F, wind 20 kph / 12 mph, UV index 4. `omit` leaves out an element
// ("low") or an attribute ("condition@icon").
std::string Day(const std::string& name = "Today", const std::string& direction = "NNE",
                const std::string& omit = "");
// A feed of the days, with the conditions now (21 C / 70 F, icon 3 "Partly
// Sunny") unless withCurrent is false.
std::string Feed(const std::string& days, bool withCurrent = true);
// The conditions now and three days: "Today" (NNE), "Tonight" (SW) and "Fri"
// (icon 18 "Pluie légère", wind WNW), all else as Day has it.
std::string FullFeed();
// The full feed with its days nested deeper than the readers take.
std::string DeepFeed();

class FeedServer {
public:
    // The path the feed is served at.
    static constexpr char kPath[] = "/forecast";

    FeedServer();

    // Answers the next request; once the queued answers run out, each
    // request gets the full feed.
    void Queue(veltra::testing::HttpResponse response);
    // The feed's URL template, "%ls" standing for the location code.
    std::string Template() const;
    size_t Requests() const { return server.Requests().size(); }

    veltra::testing::HttpTestServer server;

private:
    std::mutex m_lock;
    std::deque<veltra::testing::HttpResponse> m_answers;
};

}  // namespace weather_test
