/*
 * Runs short Lua scripts against the weather module and compares values and error texts as
 * strings. Ok runs statements that must succeed, Eval gives an expression's value as text, and Run
 * gives the text of the error a script ends with. Script globals such as w, city and v carry state
 * from one call to the next within a test, so the order of the lines matters. Downloads finish
 * through a callback that sets a global, and PumpUntil waits for that global before the results
 * are read.
 */
#include <gtest/gtest.h>

#include <string>

#include "corvane/sqlite3x.h"
#include "platform/debug_output.h"
#include "support/WeatherScriptTest.h"
#include "veltra/services/weather/AccuWeatherForecastDatabase.h"

namespace weather_test {
namespace {

class WeatherModule : public WeatherScriptTest {};

TEST_F(WeatherModule, RequireRegistersClassesAndConstantsAsGlobals) {
    EXPECT_EQ(Eval("weather_svc_name"), "weather_svc");
    EXPECT_EQ(Eval("Condition_Fog"), "11");
    EXPECT_EQ(Eval("CompassDirection_WestNorthWest"), "14");
    EXPECT_EQ(Eval("ForecastType_TwentyFourHour"), "3");
    EXPECT_EQ(Eval("Condition_NightMostlyCloudyWithMoreFlurries"), "44");
    // Counting the globals by prefix makes the test fail when a constant is added or lost, which
    // the four spot checks above would miss.
    Ok("n = 0 for name in pairs(_G) do "
       "  if name:find('^ForecastType_') or name:find('^Condition_') or name:find('^CompassDirection_') then "
       "    n = n + 1 end end");
    EXPECT_EQ(Eval("n"), "60");
    // Scripts make services and generators; cities and forecasts come from
    // the service.
    EXPECT_EQ(Eval("type(AccuWeather)"), "function");
    EXPECT_EQ(Eval("type(LibraryGeneratorCity)"), "function");
    EXPECT_EQ(Eval("City"), "nil");
    EXPECT_EQ(Eval("ForecastInfo"), "nil");
}

TEST_F(WeatherModule, SearchesTheCatalogue) {
    Ok("w = AccuWeather(log, store)");
    EXPECT_EQ(Eval("w:SearchCities(''):GetCount()"), "15");
    EXPECT_EQ(Eval("w:SearchCities('', 3):GetCount()"), "3");
    Ok("found = w:SearchCities('Syd') sydney = found:GetItem(0)");
    EXPECT_EQ(Eval("found:GetCount()"), "1");
    EXPECT_EQ(Eval("swig_type(sydney)"), "Veltra::Services::CitiesDatabase::City *");
    // The joined text ends in a bar because the latitude is empty.
    EXPECT_EQ(Eval("sydney.cityName .. '|' .. sydney.state .. '|' .. sydney.country .. '|' .. "
                   "sydney.accuweatherCode .. '|' .. sydney.latitude"),
              "Sydney|New South Wales|Australia|au-sydney|");
    EXPECT_EQ(Eval("w:SearchCitiesInCountry('', 'Australia'):GetCount()"), "5");
    EXPECT_EQ(Eval("w:SearchCitiesInCountry('Mel', 'Australia', 7):GetItem(0).cityName"), "Melbourne");
    EXPECT_EQ(Eval("w:GetCountryList():GetCount()"), "15");
    EXPECT_EQ(Eval("w:SearchCountries('Aus'):GetCount()"), "2");
    EXPECT_EQ(Eval("w:SearchCountries('Aus'):GetItem(1).country"), "Austria");
    EXPECT_EQ(Eval("w:GetCityFromCode('au-perth').cityName"), "Perth");
    // An unknown code gives a city with empty fields, not nil or an error, so a script has to look
    // at a field to tell.
    EXPECT_EQ(Eval("w:GetCityFromCode('nowhere').cityName"), "");
    EXPECT_EQ(Eval("w:GetFocusIndex() == w.FocusIndex"), "true");
}

TEST_F(WeatherModule, LetterIndexesReadWholePositions) {
    Ok("w = AccuWeather(log, store)");
    EXPECT_EQ(Eval("w:GetCityLetterIndex(0)"), "0");  // no list yet
    Ok("w:SearchCitiesInCountry('', 'Australia') w:GetCountryList()");
    // Started after the lists are built, so it holds what the index reads themselves write.
    platform::DebugCapture capture;
    // Adelaide, Brisbane, Melbourne, Perth, Sydney: every letter from S on
    // points at Sydney.
    EXPECT_EQ(Eval("w:GetCityLetterIndex(25.5)"), "4");
    // 25.5 is cut to 25, the letter Z, and the trace shows the whole number.
    EXPECT_NE(capture.Text().find("\n[InitCityLetterIndex] - GetCityLetterIndex nLetterOrder: (25)\r\n"),
              std::string::npos)
        << capture.Text();
    // Letters count from A at 0, so 15 is P, and Perth stands at position 3 of the list.
    EXPECT_EQ(Eval("w:GetCityLetterIndex(15)"), "3");
    // Without this the trace of the earlier reads would still be there and the check for silence
    // below would fail.
    capture.Clear();
    EXPECT_EQ(Eval("w:GetCityLetterIndex(26)"), "0");
    EXPECT_EQ(Eval("w:GetCityLetterIndex(-1)"), "0");
    // Positions outside 0 to 25 give 0 without writing the trace line.
    EXPECT_EQ(capture.Text().find("nLetterOrder"), std::string::npos);
    EXPECT_EQ(Eval("w:GetCountryLetterIndex(1)"), "2");    // Brazil
    EXPECT_EQ(Eval("w:GetCountryLetterIndex(20)"), "13");  // United Kingdom
    EXPECT_EQ(Eval("w:GetCountryLetterIndex(26)"), "0");
}

TEST_F(WeatherModule, RefusesWrongArgumentsWithTheRuntimesErrors) {
    // The service, city and function are made once and shared by the calls below. Argument numbers
    // in the errors count the object before the colon as 1, so the nil in w:ClearCache(nil) is
    // argument 2. Written with a dot, the call passes its first argument by hand, which is how
    // argument 1 can be wrong.
    Ok("w = AccuWeather(log, store) city = w:GetCityFromCode('au-perth') f = function() end");
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"w:SearchCities()", "No matching function for overloaded 'AccuWeather_SearchCities'"},
        {"w:SearchCities('a', 1, 2)", "No matching function for overloaded 'AccuWeather_SearchCities'"},
        {"w:SearchCitiesInCountry('a')",
         "No matching function for overloaded 'AccuWeather_SearchCitiesInCountry'"},
        {"w:SearchCitiesInCountry('a', 'b', 1, 2)",
         "No matching function for overloaded 'AccuWeather_SearchCitiesInCountry'"},
        {"w.ClearCache(nil, city)", "Invalid argument 1"},
        {"w.ClearCache(city, city)", "Invalid argument 1"},
        {"w:ClearCache(nil)", "Invalid argument 2"},
        {"w:BeginGetForecast(w:SearchCities(''), false, f)", "Invalid argument 2"},
        {"w:GetForecast(5)", "Invalid argument 2"},
        {"AccuWeather(log, nil)", "Invalid argument 2"},
        {"AccuWeather(store, store)", "Invalid argument 1"},
        {"city.id = 5", "Invalid argument 2"},
        {"w:SearchCities(''):GetItem(15)", "index out of range"},
    };
    // The result of SearchCities('') holds 15 items counted from 0, so GetItem(15) in the last
    // case is the first index past the end.
    for (const auto& c : cases) EXPECT_EQ(Run(c.call), c.error) << c.call;
    EXPECT_NE(Run("w.FocusIndex = 1").find("immutable"), std::string::npos);
}

TEST_F(WeatherModule, CitiesAreAssignableAndTheirIdsAreValues) {
    Ok("w = AccuWeather(log, store) perth = w:GetCityFromCode('au-perth') "
       "sydney = w:SearchCities('Syd'):GetItem(0)");
    // The id reaches the script as an object wrapping a 64-bit integer, not as a script number,
    // which is why assigning 5 to it is refused.
    EXPECT_EQ(Eval("swig_type(perth.id)"), "__int64 *");
    Ok("id = sydney.id perth.id = id perth.cityName = 'Elsewhere' perth.latitude = '1.5'");
    // Reading the id gives a value of its own, so assigning one copies it.
    EXPECT_EQ(Eval("swig_equals(perth.id, sydney.id)"), "false");
    EXPECT_EQ(Eval("perth.cityName .. perth.latitude"), "Elsewhere1.5");
    // The city of a result is the result's: an assignment to it stays there.
    Ok("r = w:SearchCities('Syd') r:GetItem(0).state = 'changed'");
    EXPECT_EQ(Eval("r:GetItem(0).state"), "changed");
}

// A kept part keeps its owner: an item keeps its result, a forecast's city,
// conditions and points keep the forecast; copies are the script's own.
TEST_F(WeatherModule, PartsKeepTheirOwnersAndCopiesAreTheScripts) {
    Ok("w = AccuWeather(log, store) item = w:SearchCities('Mel'):GetItem(0)");
    // Nothing in the script but the item refers to the search result now, so a collection would
    // free it if the item did not hold it.
    Collect();
    EXPECT_EQ(Eval("item.cityName"), "Melbourne");

    // The callback stores its city in a global, so the city is used long after the callback has
    // returned.
    Ok("city = w:GetCityFromCode('se-stockholm') done = false "
       "w:ClearCache(city) w:BeginGetForecast(city, true, function(failed, c) kept = c done = true end)");
    // An assertion, as the rest reads a forecast that would not be there if the download never
    // finished.
    ASSERT_TRUE(PumpUntil("done"));
    Ok("info = w:GetForecast(city) points = info.forecast now = info.currentConditions at = info.city "
       "stamp = info.lastUpdate kept = kept");
    // Two reads of the forecast give the same object, unlike two reads of a city's id, which give
    // separate values.
    EXPECT_EQ(Eval("swig_equals(info.forecast, points)"), "true");
    EXPECT_EQ(Eval("swig_type(stamp)"), "Veltra::Services::Time *");
    EXPECT_EQ(Eval("stamp.IsValid"), "true");
    // Drops the script's own hold on the forecast before collecting, so only the parts taken from
    // it can keep it alive.
    Ok("info = nil");
    Collect();
    EXPECT_EQ(Eval("points:size()"), "3");
    EXPECT_EQ(Eval("now.temperatureF"), "70");
    EXPECT_EQ(Eval("at.cityName"), "Stockholm");
    EXPECT_EQ(Eval("kept.accuweatherCode"), "se-stockholm");
    // A city whose forecast was not asked for gives nil.
    EXPECT_EQ(Eval("w:GetForecast(w:GetCityFromCode('no-oslo'))"), "nil");
}

TEST_F(WeatherModule, TheVectorOfPointsCopiesInAndOut) {
    Ok("w = AccuWeather(log, store) city = w:GetCityFromCode('it-roma') done = false "
       "w:ClearCache(city) w:BeginGetForecast(city, true, function() done = true end)");
    ASSERT_TRUE(PumpUntil("done"));
    Ok("info = w:GetForecast(city) v = info.forecast first = v[0]");
    // The maximum size (82595524) does not fit a script number: the largest that does.
    EXPECT_EQ(Eval("v:size() .. ' ' .. tostring(v:empty()) .. ' ' .. v:max_size()"), "3 false 32767");
    EXPECT_EQ(
        Eval("first.type == ForecastType_Day and first.windDirection == CompassDirection_NorthNorthEast"),
        "true");
    EXPECT_EQ(Eval("v:back().dayOfWeek .. v:front().dayOfWeek"), "Friday");
    // A point read out is a copy; one written in is copied.
    Ok("first.UVIndex = 9");
    EXPECT_EQ(Eval("v[0].UVIndex"), "4");
    // The same point goes in twice, over index 1 and as a new index 3, and is then changed. Both
    // stored copies keep UV index 9 and the size is 4, hence "994".
    Ok("v[1] = first v:push_back(first) first.UVIndex = 1");
    EXPECT_EQ(Eval("v[1].UVIndex .. v[3].UVIndex .. v:size()"), "994");
    // Removes the pushed point, bringing the size back to 3. Asking the service again then shows
    // the edited text, so the script was working on the forecast the service holds.
    Ok("v:pop_back() info.currentConditions.conditionString = 'Fine'");
    EXPECT_EQ(Eval("w:GetForecast(city).forecast:size()"), "3");
    EXPECT_EQ(Eval("w:GetForecast(city).currentConditions.conditionString"), "Fine");
    EXPECT_EQ(Eval("v.nothing"), "nil");

    // With three points left, index 3 is the first past the end; -1 is refused too and does not
    // count from the back.
    EXPECT_EQ(Run("return v[3]"), "SWIG_IndexError:in vector::__getitem__()");
    EXPECT_EQ(Run("return v[-1]"), "SWIG_IndexError:in vector::__getitem__()");
    EXPECT_EQ(Run("v[3] = first"), "SWIG_IndexError:in vector::__setitem__()");
    // The vector is argument 1 and the index 2, so the value is argument 3.
    EXPECT_EQ(Run("v[0] = 5"), "Invalid argument 3");
    // Taking from an empty vector has to raise an error in the script, since in C++ it is
    // undefined behaviour.
    Ok("v:clear()");
    EXPECT_EQ(Eval("v:empty()"), "true");
    EXPECT_EQ(Run("v:pop_back()"), "SWIG_IndexError:in vector::pop_back()");
    EXPECT_EQ(Run("v:front()"), "SWIG_IndexError:in vector::front()");
    EXPECT_EQ(Run("v:back()"), "SWIG_IndexError:in vector::back()");
}

// What the cache throws reaches the script as an error with its text.
TEST_F(WeatherModule, CacheErrorsReachTheScriptAsErrors) {
    Ok("w = AccuWeather(log, store) city = w:GetCityFromCode('jp-tokyo')");
    sqlite3x::connection holder(Veltra::Services::Weather::AccuWeatherForecastDatabase::kPath);
    // The exclusive transaction on a second connection keeps the service from writing to its cache
    // file until the rollback. The same call then succeeds, so a failed clear leaves the service
    // usable.
    holder.execute(u"BEGIN EXCLUSIVE;");
    EXPECT_EQ(Run("w:ClearCache(city)"), "database is locked");
    holder.execute(u"ROLLBACK;");
    Ok("w:ClearCache(city)");
}

}  // namespace
}  // namespace weather_test
