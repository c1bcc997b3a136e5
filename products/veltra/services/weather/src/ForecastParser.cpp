// The reader of the weather feed: a "weather" document with the conditions
// now ("current", optional) and a "forecast" of "day" elements. A day that
// lacks what the pages cannot do without (its date, name, condition, wind
// direction or wind speed) is left out; a value the feed leaves out reads 0.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <rapidxml/rapidxml.hpp>
#include <stdexcept>
#include <vector>

#include "corvane/XmlNesting.h"
#include "veltra/services/weather/AccuWeatherDownloadThread.h"

namespace Veltra::Services::Weather {

namespace {

using Node = rapidxml::xml_node<char>;
using Log::IScopedLog;
using LogPtr = boost::intrusive_ptr<IScopedLog>;

// Relates a day's name in the feed to the kind of forecast it stands for and the weekday shown;
// relative names such as Tonight have no weekday text.
struct DayName {
    const char* name;
    ForecastType type;
    const char16_t* dayOfWeek;
};

// Matched whole and with regard to case, so "Mon" is found but "Monday" and "mon" are not.
constexpr DayName kDayNames[] = {
    {"Today", ForecastType::Day, u""},
    {"Tonight", ForecastType::Night, u""},
    {"Tomorrow", ForecastType::Day, u""},
    {"Tomorrow Night", ForecastType::Night, u""},
    {"Mon", ForecastType::TwentyFourHour, u"Monday"},
    {"Tue", ForecastType::TwentyFourHour, u"Tuesday"},
    {"Wed", ForecastType::TwentyFourHour, u"Wednesday"},
    {"Thu", ForecastType::TwentyFourHour, u"Thursday"},
    {"Fri", ForecastType::TwentyFourHour, u"Friday"},
    {"Sat", ForecastType::TwentyFourHour, u"Saturday"},
    {"Sun", ForecastType::TwentyFourHour, u"Sunday"},
};

struct WindText {
    const char* text;
    CompassDirection direction;
};

// The sixteen compass points, matched exactly as ReadDay compares them. A new spelling in the feed
// needs an entry here, or the day keeps its initial wind direction.
constexpr WindText kWindTexts[] = {
    {"N", CompassDirection::North},
    {"E", CompassDirection::East},
    {"S", CompassDirection::South},
    {"W", CompassDirection::West},
    {"NE", CompassDirection::NorthEast},
    {"SE", CompassDirection::SouthEast},
    {"SW", CompassDirection::SouthWest},
    {"NW", CompassDirection::NorthWest},
    {"NNE", CompassDirection::NorthNorthEast},
    {"ENE", CompassDirection::EastNorthEast},
    {"ESE", CompassDirection::EastSouthEast},
    {"SSE", CompassDirection::SouthSouthEast},
    {"SSW", CompassDirection::SouthSouthWest},
    {"WSW", CompassDirection::WestSouthWest},
    {"WNW", CompassDirection::WestNorthWest},
    {"NNW", CompassDirection::NorthNorthWest},
};

// Leading blanks, a sign and the digits up to the first other character; no
// digits read 0, and a number past the range of int stops at its end.
int ReadInteger(const char* text) {
    // strtoll itself stops at the ends of long long, so the two tests below work for a number of
    // any length. "99999999999" gives 2147483647, "-5.7" gives -5 and "12km" gives 12.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

BString Text(const char* utf8) {
    return BString::__UTF8ToBString(utf8);
}

// Reads the attribute into the field when it is there; when it is not, the
// field keeps its 0 and the absence is logged.
void ReadAttribute(const LogPtr& log, const Node& node, const char* name, int& field, const char* missing) {
    // An attribute that is there but holds no number still sets the field, to 0, and is not logged
    // as missing.
    if (const auto* attribute = node.first_attribute(name)) {
        field = ReadInteger(attribute->value());
    } else {
        Log::Write(log, 2, missing);
    }
}

// A node's two temperatures, "c" and "f".
void ReadTemperatures(const LogPtr& log, const Node& node, int& celsius, int& fahrenheit) {
    // The two scales are read independently: one may be absent without affecting the other, and
    // neither is computed from the other.
    ReadAttribute(log, node, "c", celsius,
                  "No celsius attribute -- this may be normal. If so, change this code.");
    ReadAttribute(log, node, "f", fahrenheit,
                  "No fahrenheit attribute -- this may be normal. If so, change this code.");
}

// Stricter than ReadDay: a missing condition or icon throws and so ends the whole parse, where a
// day would merely be left out. A missing temperature is just logged.
void ReadCurrent(const LogPtr& log, const Node& current, CurrentConditions& now) {
    Log::Write(log, 0, "Parsing current conditions.");
    if (const Node* temp = current.first_node("temp")) {
        ReadTemperatures(log, *temp, now.temperatureC, now.temperatureF);
        Log::Write(log, 0, "Parsed temp node - ", now.temperatureC, "C ", now.temperatureF, "F");
    } else {
        Log::Write(log, 0, "No temp node present.");
    }
    const Node* condition = current.first_node("condition");
    if (!condition) {
        Log::Write(log, 3, "Could not find condition node.");
        // The second argument would be the place in the text; this error concerns an element that
        // is absent, so there is none to give.
        throw rapidxml::parse_error("Could not find condition node.", nullptr);
    }
    const auto* icon = condition->first_attribute("icon");
    if (!icon) {
        Log::Write(log, 3, "No icon attribute for condition node.");
        throw rapidxml::parse_error("No icon attribute for condition node.", nullptr);
    }
    // The number comes from the icon attribute and the wording from the element's own text.
    now.condition = ReadInteger(icon->value());
    now.conditionString = Text(condition->value());
    Log::Write(log, 0, "Parsed condition ", now.condition, " ", now.conditionString);
}

// One day, or false with the reason logged when the day is left out.
bool ReadDay(const LogPtr& log, const Node& day, ForecastPoint& point) {
    // The fields are filled as they are found, so on false the point may be half filled and the
    // caller must discard it.
    const Node* date = day.first_node("date");
    if (!date) {
        Log::Write(log, 3, "Could not find date node.");
        return false;
    }
    point.date = Text(date->value());
    Log::Write(log, 0, "Parsed date: ", point.date);

    const Node* name = day.first_node("name");
    if (!name) {
        Log::Write(log, 3, "Could not find name node.");
        return false;
    }
    // Set before the search so that a name outside the table still gives a usable day: "Holiday"
    // stays a 24-hour forecast with the weekday Unknown, while "Tonight" becomes a night with an
    // empty weekday.
    point.type = static_cast<int>(ForecastType::TwentyFourHour);
    point.dayOfWeek = u"Unknown";
    for (const DayName& known : kDayNames) {
        if (std::strcmp(name->value(), known.name) == 0) {
            point.type = static_cast<int>(known.type);
            point.dayOfWeek = known.dayOfWeek;
            break;
        }
    }
    Log::Write(log, 0, "Parsed name node: ", name->value());

    const Node* condition = day.first_node("condition");
    if (!condition) {
        Log::Write(log, 3, "Could not find condition node.");
        return false;
    }
    const auto* icon = condition->first_attribute("icon");
    if (!icon) {
        Log::Write(log, 3, "No icon attribute for condition node.");
        return false;
    }
    point.condition = ReadInteger(icon->value());
    point.conditionString = Text(condition->value());
    Log::Write(log, 0, "Parsed condition ", point.condition, " ", point.conditionString);

    // Low and high are optional. When an element is absent, its two temperatures keep their
    // initial values and the day still counts.
    if (const Node* low = day.first_node("low")) {
        ReadTemperatures(log, *low, point.lowC, point.lowF);
        Log::Write(log, 0, "Parsed low node - ", point.lowC, "C ", point.lowF, "F");
    } else {
        Log::Write(log, 0, "No low node present.");
    }
    if (const Node* high = day.first_node("high")) {
        ReadTemperatures(log, *high, point.highC, point.highF);
        Log::Write(log, 0, "Parsed high node - ", point.highC, "C ", point.highF, "F");
    } else {
        Log::Write(log, 0, "No high node present.");
    }

    const Node* winddir = day.first_node("winddir");
    if (!winddir) {
        Log::Write(log, 3, "Could not find winddir node.");
        return false;
    }
    const auto* direction = winddir->first_attribute("direction");
    if (!direction) {
        Log::Write(log, 3, "No direction attribute for winddir node.");
        return false;
    }
    // The element and its attribute are required, but a text outside the table is not a reason to
    // drop the day: it is logged, and windDirection keeps its initial value.
    bool known = false;
    for (const WindText& wind : kWindTexts) {
        if (std::strcmp(direction->value(), wind.text) == 0) {
            point.windDirection = static_cast<int>(wind.direction);
            known = true;
            break;
        }
    }
    if (known) {
        Log::Write(log, 0, "Parsed wind direction: ", direction->value());
    } else {
        Log::Write(log, 3, "Unknown wind direction: ", direction->value());
    }

    // The element must be there, although both its attributes may be missing; the speeds then stay
    // at their initial values.
    const Node* windspd = day.first_node("windspd");
    if (!windspd) {
        Log::Write(log, 0, "Could not find windspd node.");
        return false;
    }
    ReadAttribute(log, *windspd, "kph", point.windSpeedKPH,
                  "No kph attribute -- this may be normal. If so, change this code.");
    ReadAttribute(log, *windspd, "mph", point.windSpeedMPH,
                  "No mph attribute -- this may be normal. If so, change this code.");
    Log::Write(log, 0, "Parsed wind speed: ", point.windSpeedKPH, "kph ", point.windSpeedMPH, "mph");

    if (const Node* uvi = day.first_node("uvi")) {
        point.UVIndex = ReadInteger(uvi->value());
        Log::Write(log, 0, "Parsed UV Index: ", point.UVIndex);
    } else {
        Log::Write(log, 0, "No uvi node present.");
    }
    return true;
}

// Whether an element of the parsed document lies deeper than the readers
// take; walked without recursion, as deep as the document goes.
bool NestsTooDeeply(const rapidxml::xml_document<char>& document) {
    // Counts the steps down from the top level, so the root element has depth 0 and lies on level
    // 1. That is why depth + 1 is compared: with a limit of 2, a/b passes and a/b/c, at depth 2,
    // is refused.
    size_t depth = 0;
    for (const Node* node = document.first_node(); node;) {
        // Only elements are measured; a text node inside the deepest permitted element does not
        // count as a further level.
        if (node->type() == rapidxml::node_element && depth + 1 > corvane::kMaxXmlNesting) return true;
        if (const Node* child = node->first_node()) {
            ++depth;
            node = child;
            continue;
        }
        // With no child to enter, climbs until a node has a next sibling. Reaching the document
        // means that every node has been visited.
        while (node && !node->next_sibling()) {
            node = node->parent();
            // This test must come before the decrement: a top-level node has depth 0, and lowering
            // the unsigned counter would wrap it round.
            if (node == &document) return false;
            --depth;
        }
        if (node) node = node->next_sibling();
    }
    return false;
}

}  // namespace

// Turns the feed's text into a filled ForecastInfo. Empty text throws invalid_argument; a missing
// weather or forecast element, or nesting beyond the limit, throws parse_error. Days that cannot
// be used do not fail the call, so the forecast list may come back empty.
boost::intrusive_ptr<ForecastInfo> AccuWeatherDownloadThread::ParseForecast(std::string_view text,
                                                                            const LogPtr& log) {
    Log::Write(log, 0, "Parsing XML");
    if (text.empty()) throw std::invalid_argument("Invalid parameters passed.");

    // The parser writes into its text and needs it ended by a NUL.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    // The parsed nodes point into the buffer instead of copying its text, so the buffer has to
    // outlive the document and must not grow after the parse. Being declared first, it is
    // destroyed last.
    rapidxml::xml_document<char> document;
    // rapidxml descends into nested elements by recursion, so the stack it needs grows with the
    // depth of the document.
    const bool parsed = corvane::ParseXmlOnDeepEnoughStack(
        text, [&] { document.parse<rapidxml::parse_default>(buffer.data()); });
    // A large document parses without the nesting check: it is refused here.
    if (!parsed || NestsTooDeeply(document))
        throw rapidxml::parse_error("The document nests too deeply.", nullptr);

    const Node* weather = document.first_node("weather");
    if (!weather) throw rapidxml::parse_error("Could not find weather node.", nullptr);

    // Owned from the start, so an exception from the readers below frees it.
    boost::intrusive_ptr<ForecastInfo> info(new ForecastInfo);
    if (const Node* current = weather->first_node("current"))
        ReadCurrent(log, *current, info->currentConditions);

    const Node* forecast = weather->first_node("forecast");
    if (!forecast) throw rapidxml::parse_error("Could not find forecast node.", nullptr);
    // The name given to next_sibling passes over other elements between the days, and the days
    // keep the order of the feed.
    for (const Node* day = forecast->first_node("day"); day; day = day->next_sibling("day")) {
        Log::Write(log, 0, "Parsing new day.");
        // A fresh point for each day, so that values of an earlier or rejected day cannot show up
        // in the next.
        ForecastPoint point;
        if (!ReadDay(log, *day, point)) continue;
        Log::Write(log, 0, "Finished parsing day.");
        info->forecast.push_back(point);
    }
    return info;
}

}  // namespace Veltra::Services::Weather
