// The weather feed's reader on a feed of the conditions now and 14 days,
// beside its floor, bare rapidxml parsing a copy of the same text and reading
// the same elements and attributes into plain numbers and text pointers:
// - BM_ParseForecast: the reader with its nesting guard, day-name and wind
//   tables and UTF-8 texts (no log, as when the weather log is off);
// - BM_ParseForecastFloor: the bare parse and lookups.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "veltra/services/weather/AccuWeatherDownloadThread.h"

namespace {

using Node = rapidxml::xml_node<char>;
using Veltra::Services::Weather::AccuWeatherDownloadThread;

// Built on the first call and kept for the life of the program, so both benchmarks read the same
// bytes and the reference stays valid.
const std::string& Feed() {
    static const std::string feed = [] {
        static const char* const names[] = {
            "Today", "Tonight", "Tomorrow", "Tomorrow Night", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun",
            "Mon",   "Tue",     "Wed"};
        std::string text =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<weather><local><city>Sydney</city></local>"
            "<current><temp c=\"21\" f=\"70\"/><condition icon=\"3\">Partly "
            "Sunny</condition></current><forecast>";
        for (const char* name : names) {
            // The days differ in name alone. The escapes are the two-byte UTF-8 forms of é and è;
            // a hex escape runs on through any hex digit, so a letter from a to f straight after
            // one would need the literal split.
            text +=
                std::string("<day><date>5/1/2024</date><name>") + name +
                "</name><condition icon=\"18\">Pluie l\xC3\xA9g\xC3\xA8re</condition><low c=\"-3\" f=\"27\"/>"
                "<high c=\"8\" f=\"46\"/><winddir direction=\"WNW\"/><windspd kph=\"20\" mph=\"12\"/>"
                "<uvi>4</uvi></day>";
        }
        return text + "</forecast></weather>";
    }();
    return feed;
}

void BM_ParseForecast(benchmark::State& state) {
    // Fetched before the loop, so that building the text is not timed.
    const std::string& feed = Feed();
    for (auto _ : state) {
        auto forecast = AccuWeatherDownloadThread::ParseForecast(feed, nullptr);
        benchmark::DoNotOptimize(forecast);
    }
}
BENCHMARK(BM_ParseForecast);

// The pointers lead into the parsed buffer, so a point is good only as long as that buffer, one
// iteration.
struct BarePoint {
    const char* date;
    const char* name;
    const char* condition;
    int icon, lowC, lowF, highC, highF, kph, mph, uvi;
    const char* direction;
};

// A null node or a missing attribute gives 0, as does text that is no number; "-3" gives -3.
int Attribute(const Node* node, const char* name) {
    const auto* attribute = node ? node->first_attribute(name) : nullptr;
    return attribute ? std::atoi(attribute->value()) : 0;
}

void BM_ParseForecastFloor(benchmark::State& state) {
    const std::string& feed = Feed();
    for (auto _ : state) {
        // rapidxml parses in place and writes terminators into the text, so each iteration needs a
        // fresh copy; making it is part of the measured time.
        std::vector<char> buffer(feed.begin(), feed.end());
        // The parser stops at a zero, which the copied range does not bring along.
        buffer.push_back('\0');
        rapidxml::xml_document<char> document;
        document.parse<rapidxml::parse_default>(buffer.data());
        // The lookups from here on are mostly dereferenced unchecked: they rely on the elements
        // Feed() writes.
        const Node* weather = document.first_node("weather");
        const Node* current = weather->first_node("current");
        const Node* temp = current->first_node("temp");
        const Node* now = current->first_node("condition");
        // With this feed 21 + 70 + 3 = 94.
        int sum = Attribute(temp, "c") + Attribute(temp, "f") + Attribute(now, "icon");
        benchmark::DoNotOptimize(now->value());
        std::vector<BarePoint> points;
        for (const Node* day = weather->first_node("forecast")->first_node("day"); day;
             day = day->next_sibling("day")) {
            const Node* condition = day->first_node("condition");
            const Node* low = day->first_node("low");
            const Node* high = day->first_node("high");
            const Node* wind = day->first_node("windspd");
            // The values follow the field order of BarePoint; two swapped ints would still
            // compile. Here each day gives 18, -3, 27, 8, 46, 20, 12, 4.
            points.push_back({day->first_node("date")->value(), day->first_node("name")->value(),
                              condition->value(), Attribute(condition, "icon"), Attribute(low, "c"),
                              Attribute(low, "f"), Attribute(high, "c"), Attribute(high, "f"),
                              Attribute(wind, "kph"), Attribute(wind, "mph"),
                              std::atoi(day->first_node("uvi")->value()),
                              day->first_node("winddir")->first_attribute("direction")->value()});
        }
        // Keeps the compiler from dropping lookups whose results nothing else uses.
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_ParseForecastFloor);

}  // namespace
