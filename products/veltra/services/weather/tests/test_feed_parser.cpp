/*
 * Passes feed text straight to ParseForecast, without server or download, and checks the resulting
 * values and log lines. Feed() and Day() build the XML, and the fixture keeps the last result and
 * collects the log. The tests separate three outcomes: a document that cannot be used throws, a
 * day lacking a needed node is dropped with a log line, and a missing optional value leaves 0 in a
 * day that is kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "support/FeedFixtures.h"
#include "veltra/services/weather/AccuWeatherDownloadThread.h"
#include "veltra/testing/RecordingLog.h"

namespace {

using Bstrlib::BString;
using namespace Veltra::Services::Weather;
using weather_test::Day;
using weather_test::Feed;

class FeedParser : public ::testing::Test {
protected:
    boost::intrusive_ptr<ForecastInfo> Parse(const std::string& text) {
        return AccuWeatherDownloadThread::ParseForecast(text, m_log.Log());
    }
    // The feed's one day, or null when it was left out.
    const ForecastPoint* OnlyDay(const std::string& day) {
        // The result is kept in a member because the returned pointer points into it. The next
        // call replaces m_parsed and leaves an earlier pointer dangling, so use one day before
        // asking for another.
        m_parsed = Parse(Feed(day));
        return m_parsed->forecast.empty() ? nullptr : &m_parsed->forecast.front();
    }
    // Compares the whole line, level digit included, so a change in the parser's wording fails
    // these tests.
    bool Logged(const std::string& line) const {
        return std::find(m_log.lines.begin(), m_log.lines.end(), line) != m_log.lines.end();
    }

    // Lines add up over several parses, so a loop that checks for a line per case has to clear
    // them first.
    veltra::testing::RecordingLog m_log{u"WeatherDownloadThread"};
    boost::intrusive_ptr<ForecastInfo> m_parsed;
};

TEST_F(FeedParser, ReadsTheConditionsNowAndEveryDay) {
    const auto info = Parse(weather_test::FullFeed());
    EXPECT_EQ(info->currentConditions.condition, 3);
    EXPECT_EQ(info->currentConditions.conditionString, BString(u"Partly Sunny"));
    EXPECT_EQ(info->currentConditions.temperatureC, 21);
    EXPECT_EQ(info->currentConditions.temperatureF, 70);
    // The parser does not set the update time; in a finished download it is valid, so it has to be
    // set outside the parser.
    EXPECT_FALSE(info->lastUpdate.IsValid());
    ASSERT_EQ(info->forecast.size(), 3u);

    const ForecastPoint& today = info->forecast[0];
    EXPECT_EQ(today.date, BString(u"5/1/2024"));
    EXPECT_EQ(today.type, static_cast<int>(ForecastType::Day));
    // For "Today" the type already says which day is meant, so the day of the week stays empty.
    EXPECT_EQ(today.dayOfWeek, BString(u""));
    EXPECT_EQ(today.condition, 12);
    EXPECT_EQ(today.conditionString, BString(u"Showers"));
    EXPECT_EQ(today.lowC, -3);
    EXPECT_EQ(today.lowF, 27);
    EXPECT_EQ(today.highC, 8);
    EXPECT_EQ(today.highF, 46);
    EXPECT_EQ(today.windDirection, static_cast<int>(CompassDirection::NorthNorthEast));
    EXPECT_EQ(today.windSpeedKPH, 20);
    EXPECT_EQ(today.windSpeedMPH, 12);
    EXPECT_EQ(today.UVIndex, 4);
    EXPECT_EQ(info->forecast[1].type, static_cast<int>(ForecastType::Night));
    EXPECT_EQ(info->forecast[1].windDirection, static_cast<int>(CompassDirection::SouthWest));
    const ForecastPoint& friday = info->forecast[2];
    EXPECT_EQ(friday.dayOfWeek, BString(u"Friday"));
    EXPECT_EQ(friday.condition, 18);
    // The accented letters check that condition text outside ASCII comes through parsing
    // unchanged.
    EXPECT_EQ(friday.conditionString, BString(u"Pluie l\u00E9g\u00E8re"));

    EXPECT_TRUE(Logged("0 Parsing XML"));
    EXPECT_TRUE(Logged("0 Parsed temp node - 21C 70F"));
    EXPECT_TRUE(Logged("0 Parsed wind direction: NNE"));
    EXPECT_TRUE(Logged("0 Finished parsing day."));
}

// Names are compared exactly, case included. The four relative names give Day or Night and no day
// of the week, while short names such as "Mon" give a 24-hour forecast with the full day name.
// Other text, even "Saturday" or "today", still yields a 24-hour day, named "Unknown".
TEST_F(FeedParser, NamesADayByItsName) {
    const struct {
        const char* name;
        ForecastType type;
        const char16_t* dayOfWeek;
    } cases[] = {
        {"Today", ForecastType::Day, u""},
        {"Tonight", ForecastType::Night, u""},
        {"Tomorrow", ForecastType::Day, u""},
        {"Tomorrow Night", ForecastType::Night, u""},
        {"Mon", ForecastType::TwentyFourHour, u"Monday"},
        {"Sat", ForecastType::TwentyFourHour, u"Saturday"},
        {"Sun", ForecastType::TwentyFourHour, u"Sunday"},
        {"Saturday", ForecastType::TwentyFourHour, u"Unknown"},
        {"today", ForecastType::TwentyFourHour, u"Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ForecastPoint* day = OnlyDay(Day(c.name));
        ASSERT_TRUE(day);
        EXPECT_EQ(day->type, static_cast<int>(c.type));
        EXPECT_EQ(day->dayOfWeek, BString(c.dayOfWeek));
    }
}

TEST_F(FeedParser, ReadsTheSixteenWindTexts) {
    // The position in this list is the expected numeric value: "N" is 0, "NE" is 4 and "NNE" is 8.
    // The forecast cache stores the direction as an integer, so reordering the values would change
    // the meaning of rows already stored.
    const char* const texts[] = {"N",   "E",   "S",   "W",   "NE",  "SE",  "SW",  "NW",
                                 "NNE", "ENE", "ESE", "SSE", "SSW", "WSW", "WNW", "NNW"};
    for (int direction = 0; direction < 16; ++direction) {
        const ForecastPoint* day = OnlyDay(Day("Today", texts[direction]));
        ASSERT_TRUE(day) << texts[direction];
        EXPECT_EQ(day->windDirection, direction) << texts[direction];
    }
    // A text it does not know keeps the day, with no direction read.
    for (const char* unknown : {"north", "nne", "X"}) {
        m_log.lines.clear();
        const ForecastPoint* day = OnlyDay(Day("Today", unknown));
        ASSERT_TRUE(day) << unknown;
        // 0 is also the value of "N", so the log line is what tells an unknown text from a north
        // wind.
        EXPECT_EQ(day->windDirection, 0) << unknown;
        EXPECT_TRUE(Logged(std::string("3 Unknown wind direction: ") + unknown));
    }
}

// A day without what the pages need is left out; one without its optional
// values is kept with 0 there, not the values of the day before it.
TEST_F(FeedParser, LeavesOutDaysThatLackWhatThePagesNeed) {
    const struct {
        // A plain name leaves out the whole node; "node@attribute" leaves out just that attribute.
        const char* omit;
        const char* line;
    } dropped[] = {
        {"date", "3 Could not find date node."},
        {"name", "3 Could not find name node."},
        {"condition", "3 Could not find condition node."},
        {"condition@icon", "3 No icon attribute for condition node."},
        {"winddir", "3 Could not find winddir node."},
        {"winddir@direction", "3 No direction attribute for winddir node."},
        {"windspd", "0 Could not find windspd node."},
    };
    for (const auto& c : dropped) {
        m_log.lines.clear();
        // The complete night in front shows that a faulty day costs only itself: one entry
        // remains, and it is the night.
        const auto info = Parse(Feed(Day("Tonight") + Day("Today", "E", c.omit)));
        ASSERT_EQ(info->forecast.size(), 1u) << c.omit;
        EXPECT_EQ(info->forecast[0].type, static_cast<int>(ForecastType::Night)) << c.omit;
        EXPECT_TRUE(Logged(c.line)) << c.omit;
    }

    // A windspd node without kph or mph is accepted, although the day is dropped when the whole
    // node is missing.
    const struct {
        const char* omit;
        // A pointer to member lets one loop check a different field in each case.
        int ForecastPoint::*field;
        const char* line;
    } kept[] = {
        {"low", &ForecastPoint::lowC, "0 No low node present."},
        {"low@f", &ForecastPoint::lowF,
         "2 No fahrenheit attribute -- this may be normal. If so, change this code."},
        {"high", &ForecastPoint::highF, "0 No high node present."},
        {"high@c", &ForecastPoint::highC,
         "2 No celsius attribute -- this may be normal. If so, change this code."},
        {"windspd@kph", &ForecastPoint::windSpeedKPH,
         "2 No kph attribute -- this may be normal. If so, change this code."},
        {"windspd@mph", &ForecastPoint::windSpeedMPH,
         "2 No mph attribute -- this may be normal. If so, change this code."},
        {"uvi", &ForecastPoint::UVIndex, "0 No uvi node present."},
    };
    for (const auto& c : kept) {
        m_log.lines.clear();
        const auto info = Parse(Feed(Day("Tonight") + Day("Today", "E", c.omit)));
        ASSERT_EQ(info->forecast.size(), 2u) << c.omit;
        // The day before must have a value other than 0 here; otherwise the next check could not
        // show that nothing was carried over from it.
        EXPECT_NE(info->forecast[0].*c.field, 0) << c.omit;
        EXPECT_EQ(info->forecast[1].*c.field, 0) << c.omit;
        // The icon shows that the rest of the day was read in spite of the gap.
        EXPECT_EQ(info->forecast[1].condition, 12) << c.omit;
        EXPECT_TRUE(Logged(c.line)) << c.omit;
    }
}

// Leading blanks are skipped, a sign is accepted and reading stops at the first character that is
// not a digit, so "+5kph" gives 5. Text without digits gives 0, and a number too large is held at
// 2147483647, the largest 32-bit int.
TEST_F(FeedParser, ReadsNumbersAsTheCLibraryDoes) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"7", 7}, {"  -12", -12}, {"+5kph", 5}, {"none", 0}, {"", 0}, {"99999999999", 2147483647},
    };
    for (const auto& c : cases) {
        std::string day = Day();
        const std::string uvi = "<uvi>4</uvi>";
        // This relies on Day() containing exactly "<uvi>4</uvi>". If that changes, find() returns
        // npos and replace() throws. The added blank also tests trailing space and turns the empty
        // case into a node holding one blank.
        day.replace(day.find(uvi), uvi.size(), std::string("<uvi>") + c.text + " </uvi>");
        const ForecastPoint* point = OnlyDay(day);
        ASSERT_TRUE(point) << c.text;
        EXPECT_EQ(point->UVIndex, c.value) << c.text;
    }
}

TEST_F(FeedParser, AFeedWithoutConditionsNowReadsThemEmpty) {
    // With false the feed has no current conditions, and that is accepted. A current node that is
    // present but empty is refused, as RefusesDocumentsItCannotUse shows.
    const auto info = Parse(Feed(Day(), false));
    EXPECT_EQ(info->currentConditions.conditionString, BString(u""));
    EXPECT_EQ(info->currentConditions.condition, 0);
    EXPECT_EQ(info->currentConditions.temperatureC, 0);
    EXPECT_EQ(info->forecast.size(), 1u);
}

TEST_F(FeedParser, RefusesDocumentsItCannotUse) {
    const std::string current =
        "<current><temp c=\"21\" f=\"70\"/><condition icon=\"3\">Partly Sunny</condition>";
    std::string noCondition = Feed(Day());
    // The search text stops before the closing tag of current, so the document stays well formed
    // and only the condition is missing.
    noCondition.replace(noCondition.find(current), current.size(), "<current><temp c=\"1\"/>");
    std::string noIcon = Feed(Day());
    // 9 is the length of the attribute with its leading blank, so exactly the attribute goes and
    // the node stays.
    noIcon.replace(noIcon.find(" icon=\"3\""), 9, "");
    const struct {
        std::string text;
        // Null means that the XML parser itself must refuse the text, whatever message it gives.
        const char* error;
    } cases[] = {
        {"", "Invalid parameters passed."},
        {"<weather><forecast>", nullptr},
        {"<?xml version=\"1.0\"?><report><forecast/></report>", "Could not find weather node."},
        {"<weather><current/></weather>", "Could not find condition node."},
        {"<weather><local/></weather>", "Could not find forecast node."},
        {noCondition, "Could not find condition node."},
        {noIcon, "No icon attribute for condition node."},
        {weather_test::DeepFeed(), nullptr},
    };
    for (const auto& c : cases) {
        // Cuts the trace to 80 characters, so that a long document does not flood the output.
        SCOPED_TRACE(c.text.substr(0, 80));
        try {
            Parse(c.text);
            // Reached only when nothing was thrown, which is a failure for each of these
            // documents.
            ADD_FAILURE() << "parsed";
        } catch (const rapidxml::parse_error& e) {
            // parse_error derives from std::exception, so its handler has to stand before the
            // general one.
            if (c.error) {
                EXPECT_STREQ(e.what(), c.error);
            }
        } catch (const std::exception& e) {
            // A case without a message must fail with a parse_error, so any other exception type
            // ends the test here.
            ASSERT_TRUE(c.error);
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

}  // namespace
