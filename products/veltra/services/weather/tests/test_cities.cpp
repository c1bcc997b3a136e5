/*
 * Tests the cities database against a small catalogue that is written afresh before each fixture
 * test. Setup clears the registry settings, writes the file and opens it through a temporary
 * object; the objects the tests make later search without opening anything, so the open catalogue
 * is shared between them. Results read their rows on demand, and tests change the file through a
 * second connection to tell what is kept from what is read again. Expected names, positions and
 * letter indexes follow from the rows and their ids, so an added or moved row changes numbers in
 * several tests.
 */
#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "corvane/PathUtils.h"
#include "corvane/RegistryKey.h"
#include "corvane/sqlite3x.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "veltra/services/weather/CitiesDatabase.h"

namespace {

using Bstrlib::BString;
using Veltra::Services::Weather::CitiesDatabase;
using City = CitiesDatabase::City;
using Veltra::Services::Database::Operator;

constexpr char16_t kCatalogue[] = u"\\Windows\\ntq\\databases\\cities.db";
constexpr char16_t kSettings[] = u"Software\\NTQ\\Veltra";
// The settings cleared around each test. One that a test sets but that is not listed here would
// leak into later tests. The strings are used as they stand: the sort test shows the last one
// taking effect under this spelling.
const char16_t* const kSettingNames[] = {u"Weather_DisableRandomAccess", u"Weather_Focus",
                                         u"Weather_DisaleSort"};

// The fields stand in the column order of the cities table, which the insert relies on because it
// binds by position.
struct Row {
    long long id;
    std::u16string name, country, code, state;
};

// A name longer than any fixed buffer, under an accented capital.
const std::u16string kLongName = u"\u00C9" + std::u16string(599, u'e');

// File order is id order; Bergen's id lies above 2^32, its low half that of Köln.
const std::vector<Row> kCities = {
    {1, u"Kusel", u"Germany", u"de-kusel", u"Rheinland-Pfalz"},
    {2, u"K\u00F6ln", u"Germany", u"de-koln", u"Nordrhein-Westfalen"},
    {3, u"Berlin", u"Germany", u"de-berlin", u"Berlin"},
    {4, u"Aachen", u"Germany", u"de-aachen", u"Nordrhein-Westfalen"},
    {5, u"\u00D6hringen", u"Germany", u"de-ohringen", u"Baden-W\u00FCrttemberg"},
    {6, u"Arvika", u"Sweden", u"se-arvika", u"V\u00E4rmland"},
    {7, u"\u00C5re", u"Sweden", u"se-are", u"J\u00E4mtland"},
    {8, u"\u00D6rebro", u"Sweden", u"se-orebro", u"\u00D6rebro"},
    {9, u"Abidjan", u"C\u00F4te d'Ivoire", u"ci-abidjan", u"Lagunes"},
    {10, u"Yamoussoukro", u"C\u00F4te d'Ivoire", u"ci-yamoussoukro", u"Lacs"},
    {11, u"\u00C9vry", u"France", u"fr-evry", u"\u00CEle-de-France"},
    {12, u"Paris", u"France", u"fr-paris", u"\u00CEle-de-France"},
    {13, u"L'Aquila", u"Italy", u"it-l'aquila", u"Abruzzo"},
    {14, u"Fort \"Old\" Town", u"United States", u"us-\"old\"", u""},
    {15, u"Nowhere", u"", u"xx-nowhere", u""},
    {16, u"Mariehamn", u"\u00C5land Islands", u"ax-mariehamn", u""},
    {17, kLongName, u"Longland", u"ll-long", u""},
    {0x100000002LL, u"Bergen", u"Norway", u"no-bergen", u"Vestland"},
};
// Not in any sort order.
const std::vector<std::u16string> kCountriesTable = {
    u"Sweden",        u"Germany", u"C\u00F4te d'Ivoire", u"France",   u"Italy",
    u"United States", u"Norway",  u"\u00C5land Islands", u"Longland",
};

// Runs one statement, binding the numbers first and then the texts, so the placeholders must come
// in that order. The insert into cities fits because its only number, the id, is the first column.
void Run(sqlite3x::connection& db, const char16_t* sql, const std::vector<BString>& texts,
         const std::vector<long long>& numbers = {}) {
    sqlite3x::command c(db, sql);
    // SQLite counts parameters from 1.
    int index = 1;
    for (long long n : numbers) c.bind(index++, n);
    for (const BString& t : texts) c.bind(index++, t);
    // The statement runs only when stepped, and one step completes an insert, update or delete.
    c.open_reader().next();
}

void WriteCatalogue(bool withCountries) {
    // An earlier test's file would already have the tables, and creating them again would fail.
    DeleteFile(kCatalogue);
    // A failed assertion leaves only this function; the caller goes on.
    ASSERT_TRUE(CreateDirectoryRecursive(kCatalogue));
    sqlite3x::connection db(kCatalogue);
    // Groups all the inserts, which take effect with the commit at the end.
    sqlite3x::transaction all(db);
    db.execute(
        u"CREATE TABLE cities (id INTEGER PRIMARY KEY, cityName TEXT, country TEXT, accuweatherCode TEXT, "
        u"state TEXT);");
    for (const Row& r : kCities)
        Run(db, u"INSERT INTO cities VALUES (?, ?, ?, ?, ?);",
            {BString(r.name), BString(r.country), BString(r.code), BString(r.state)}, {r.id});
    if (withCountries) {
        db.execute(u"CREATE TABLE countries (id INTEGER PRIMARY KEY, country TEXT);");
        // The ids are handed out in ascending order, so the table's file order is the order of the
        // list.
        for (const std::u16string& c : kCountriesTable)
            Run(db, u"INSERT INTO countries (country) VALUES (?);", {BString(c)});
    }
    all.commit();
}

// A writer beside the catalogue's read-only connection.
void Change(const char16_t* sql, const std::vector<BString>& texts = {}) {
    // The connection lives for this one call, so the change is committed and the file released
    // before the test reads again.
    sqlite3x::connection db(kCatalogue);
    Run(db, sql, texts);
}

// A literal 0 as the value would not compile, as it fits both this overload and the string one.
void SetSetting(const char16_t* name, DWORD value) {
    RegistryKey(HKEY_CURRENT_USER, kSettings).WriteDWORD(name, value);
}
void SetSetting(const char16_t* name, const char16_t* value) {
    RegistryKey(HKEY_CURRENT_USER, kSettings).WriteString(name, value);
}

// Reads each item in turn, which loads its row, and copies the chosen field, so the list stays
// valid after the result is gone.
std::vector<std::u16string> Field(ICollection<City>& result, BString City::*field) {
    std::vector<std::u16string> out;
    for (int i = 0; i < result.GetCount(); ++i) out.emplace_back((result.GetItem(i)->*field).View());
    return out;
}
std::vector<std::u16string> Names(ICollection<City>& result) {
    return Field(result, &City::cityName);
}
std::vector<std::u16string> Countries(ICollection<City>& result) {
    return Field(result, &City::country);
}

std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A text no expected error has, so a call that wrongly succeeds shows up in the comparison.
    return "(nothing thrown)";
}

class Cities : public ::testing::Test {
protected:
    void SetUp() override {
        // Also done before the test, in case a run that was cut short left settings behind.
        ClearSettings();
        WriteCatalogue(false);
        CitiesDatabase().Open();
    }
    void TearDown() override { ClearSettings(); }

    static void ClearSettings() {
        HKEY key = nullptr;
        // No key means that no setting was ever written, so there is nothing to clear.
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettings, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
        for (const char16_t* name : kSettingNames) RegDeleteValue(key, name);
        RegCloseKey(key);
    }
    // Swaps the catalogue in the middle of a test. The file has to be complete before Open, which
    // makes searches use it.
    static void Reopen(bool withCountries) {
        WriteCatalogue(withCountries);
        CitiesDatabase().Open();
    }
};

TEST_F(Cities, SearchByNameOrCountryPrefixBindsWhatItIsGiven) {
    CitiesDatabase db;
    const struct {
        std::u16string prefix;
        int count;  // -2: the default
        std::vector<std::u16string> names;
    } cases[] = {
        {u"Ber", -2, {u"Berlin", u"Bergen"}},
        {u"c", -2, {u"Abidjan", u"Yamoussoukro"}},
        {u"C\u00F4te d'Ivoire", -2, {u"Abidjan", u"Yamoussoukro"}},
        {u"Fort \"Old", -2, {u"Fort \"Old\" Town"}},
        {u"L'", -2, {u"L'Aquila"}},
        {u"a", 2, {u"Aachen", u"Arvika"}},
        {u"a", 0, {}},
        {u"a", -1, {}},
        {u"%", -2, {}},
        {u"_erlin", -2, {}},
        {u"\\", -2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(BString(c.prefix).ToUtf8()) + " " + std::to_string(c.count));
        // Leaves the count out of the call so that the default argument itself is tested; -1
        // cannot mark this, being a case of its own.
        auto found =
            c.count == -2 ? db.SearchCities(BString(c.prefix)) : db.SearchCities(BString(c.prefix), c.count);
        EXPECT_EQ(Names(*found), c.names);
    }
    // Holds only while the catalogue has at least as many rows as the default count.
    EXPECT_EQ(db.SearchCities(u"")->GetCount(), CitiesDatabase::kDefaultSearchCount);

    // Every field of a row whose id needs all 64 bits.
    auto bergen = db.SearchCities(u"Bergen");
    ASSERT_EQ(bergen->GetCount(), 1);
    const City& city = *bergen->GetItem(0);
    // Cut to 32 bits the id would be 2, and the item would be read from Köln's row.
    EXPECT_EQ(city.id, 0x100000002LL);
    EXPECT_EQ(city.cityName, BString(u"Bergen"));
    EXPECT_EQ(city.country, BString(u"Norway"));
    EXPECT_EQ(city.accuweatherCode, BString(u"no-bergen"));
    EXPECT_EQ(city.state, BString(u"Vestland"));
    // The table has no such columns, so both stay empty.
    EXPECT_EQ(city.latitude.length() + city.longitude.length(), 0);
}

TEST_F(Cities, ACountrysCitiesComeInTheLocalesOrderOrInFileOrder) {
    CitiesDatabase db;
    // Comparing character codes would put Kusel before Köln, since u has a lower code than ö. The
    // locale files ö with o, which also places Öhringen after Kusel.
    const std::vector<std::u16string> sorted = {u"Aachen", u"Berlin", u"K\u00F6ln", u"Kusel",
                                                u"\u00D6hringen"};
    EXPECT_EQ(Names(*db.SearchCitiesInCountry(u"", u"Germany")), sorted);
    // The prefix is tried against the name and the state, within one country that must match
    // whole. An empty country therefore finds only the row whose country is empty, not every city.
    const struct {
        std::u16string prefix, country;
        std::vector<std::u16string> names;
    } cases[] = {
        {u"ko", u"Germany", {u"K\u00F6ln"}},               // the name without its diacritics
        {u"nord", u"Germany", {u"Aachen", u"K\u00F6ln"}},  // or the state
        {u"%", u"Germany", {}},
        {u"", u"Sweden", {u"\u00C5re", u"Arvika", u"\u00D6rebro"}},
        {u"", u"C\u00F4te d'Ivoire", {u"Abidjan", u"Yamoussoukro"}},
        {u"", u"", {u"Nowhere"}},
        {u"", u"Atlantis", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Names(*db.SearchCitiesInCountry(BString(c.prefix), BString(c.country))), c.names);

    // A name of any length is stripped.
    auto longland = db.SearchCitiesInCountry(u"Ee", u"Longland");
    ASSERT_EQ(longland->GetCount(), 1);
    EXPECT_EQ(longland->GetItem(0)->cityName.length(), 600);

    // The same object obeys the setting at its next search, so it is not read just once when the
    // object is made.
    SetSetting(u"Weather_DisaleSort", 1);
    EXPECT_EQ(Names(*db.SearchCitiesInCountry(u"", u"Germany")),
              (std::vector<std::u16string>{u"Kusel", u"K\u00F6ln", u"Berlin", u"Aachen", u"\u00D6hringen"}));
    // A value of 2 sorts as if nothing were set, so the check is not simply for a non-zero value.
    SetSetting(u"Weather_DisaleSort", 2);
    EXPECT_EQ(Names(*db.SearchCitiesInCountry(u"", u"Germany")), sorted);
}

TEST_F(Cities, LetterIndexesPointAtEachLettersFirstEntryOfTheSortedList) {
    CitiesDatabase db;
    // The index does not exist until a search within a country builds it.
    EXPECT_TRUE(db.GetCityLetterIndex().empty());
    // There is one position for each letter from A to Z, and a letter without an entry repeats the
    // one before it. Germany sorts to Aachen 0, Berlin 1, Köln 2, Kusel 3, Öhringen 4: A gives 0,
    // B to J give 1, K to N give 2, and O to Z give 4.
    const struct {
        const char16_t* country;
        std::vector<int> index;
    } cases[] = {
        // Köln before Kusel; Öhringen files under O.
        {u"Germany", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}},
        // Åre before Arvika.
        {u"Sweden", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        // No 'A': 0 until Évry.
        {u"France", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {u"Atlantis", std::vector<int>(26, 0)},
    };
    for (const auto& c : cases) {
        db.SearchCitiesInCountry(u"", c.country);
        EXPECT_EQ(db.GetCityLetterIndex(), c.index);
    }
    // A search without a country leaves the index as it was.
    db.SearchCitiesInCountry(u"", u"");
    EXPECT_EQ(db.GetCityLetterIndex(), std::vector<int>(26, 0));

    // Countries: "" first, then Åland Islands under A.
    const std::vector<int> fromCities = {1, 1, 2, 2, 2, 3, 4, 4, 5, 5, 5, 6, 6,
                                         7, 7, 7, 7, 7, 8, 8, 9, 9, 9, 9, 9, 9};
    // The empty country takes position 0, so Åland Islands is at 1 and serves A and B, Côte
    // d'Ivoire at 2 serves C to E, and United States at 9 serves U to Z.
    db.GetCountryList();
    EXPECT_EQ(db.GetCountryLetterIndex(), fromCities);
    // Built once per object.
    Reopen(true);
    db.GetCountryList();
    EXPECT_EQ(db.GetCountryLetterIndex(), fromCities);
    // A new object builds its index from the countries table, which is listed unsorted, so the
    // positions do not rise with the letters: Åland Islands is last but one at 7, Germany is at 1
    // and Sweden at 0.
    CitiesDatabase fresh;
    fresh.GetCountryList();
    EXPECT_EQ(fresh.GetCountryLetterIndex(), (std::vector<int>{7, 7, 2, 2, 2, 3, 1, 1, 4, 4, 4, 8, 8,
                                                               6, 6, 6, 6, 6, 0, 0, 5, 5, 5, 5, 5, 5}));

    SetSetting(u"Weather_DisableRandomAccess", 1);
    // A new object is needed, since the ones above already hold their indexes.
    CitiesDatabase disabled;
    disabled.SearchCitiesInCountry(u"", u"Germany");
    disabled.GetCountryList();
    EXPECT_TRUE(disabled.GetCityLetterIndex().empty());
    EXPECT_TRUE(disabled.GetCountryLetterIndex().empty());
}

TEST_F(Cities, CountriesComeFromEitherTableWithTheirFocus) {
    const std::vector<std::u16string> sorted = {u"",
                                                u"\u00C5land Islands",
                                                u"C\u00F4te d'Ivoire",
                                                u"France",
                                                u"Germany",
                                                u"Italy",
                                                u"Longland",
                                                u"Norway",
                                                u"Sweden",
                                                u"United States"};
    {
        CitiesDatabase db;
        auto countries = db.GetCountryList();
        EXPECT_EQ(Countries(*countries), sorted);
        // Entries of the country list carry just the country; the summed lengths are 0 only if
        // both other fields are empty.
        EXPECT_EQ(countries->GetItem(4)->cityName.length() + countries->GetItem(4)->accuweatherCode.length(),
                  0);
        // -1 means that no country has the focus, as the setting is not there yet.
        EXPECT_EQ(db.GetFocusIndex(), -1);
        SetSetting(u"Weather_Focus", u"C\u00F4te d'Ivoire");
        // The focus is looked up while the list is built, so a changed setting counts only after
        // another call.
        db.GetCountryList();
        EXPECT_EQ(db.GetFocusIndex(), 2);
        SetSetting(u"Weather_Focus", u"Atlantis");
        db.GetCountryList();
        // A country that is not in the list leaves the earlier position in place and does not
        // reset it to -1.
        EXPECT_EQ(db.GetFocusIndex(), 2);
    }

    Reopen(true);
    CitiesDatabase db;
    SetSetting(u"Weather_Focus", u"Germany");
    // The list keeps the table's own order and has no empty entry, so Germany is at 1 here and not
    // at 4 as in the sorted list.
    EXPECT_EQ(Countries(*db.GetCountryList()), kCountriesTable);
    EXPECT_EQ(db.GetFocusIndex(), 1);
    // Country searches read the cities table whichever the catalogue has.
    EXPECT_EQ(Countries(*db.SearchCountries(u"s")), std::vector<std::u16string>{u"Sweden"});
    // Two cities share this country, yet it comes back once.
    EXPECT_EQ(Countries(*db.SearchCountries(u"C\u00F4te d'")),
              std::vector<std::u16string>{u"C\u00F4te d'Ivoire"});
    EXPECT_EQ(db.SearchCountries(u"_")->GetCount(), 0);
}

TEST_F(Cities, CityFromCodeIsKeptOnlyWhenFound) {
    CitiesDatabase db;
    EXPECT_EQ(db.GetCityFromCode(u"de-koln").cityName, BString(u"K\u00F6ln"));
    // Quotes in a code must match as plain characters and must not end the SQL text early.
    EXPECT_EQ(db.GetCityFromCode(u"us-\"old\"").cityName, BString(u"Fort \"Old\" Town"));
    EXPECT_EQ(db.GetCityFromCode(u"it-l'aquila").state, BString(u"Abruzzo"));
    Change(u"DELETE FROM cities WHERE accuweatherCode = 'de-koln';");
    // The row is gone from the file, so the answer comes from the first lookup.
    EXPECT_EQ(db.GetCityFromCode(u"de-koln").cityName, BString(u"K\u00F6ln"));

    const City none = db.GetCityFromCode(u"zz-new");
    EXPECT_EQ(
        none.cityName.length() + none.country.length() + none.accuweatherCode.length() + none.state.length(),
        0);
    // Had the failed lookup above been remembered, the new row would not be found.
    Change(u"INSERT INTO cities VALUES (99, 'Newtown', 'Nowhere', 'zz-new', '');");
    EXPECT_EQ(db.GetCityFromCode(u"zz-new").cityName, BString(u"Newtown"));
    EXPECT_EQ(ErrorText([&] { db.GetCityFromCode(u""); }), "Precondition failure.");
}

TEST_F(Cities, ItemsAreReadWhenFirstAskedForAndKept) {
    CitiesDatabase db;
    // Sorted positions are Aachen 0, Berlin 1, Köln 2, Kusel 3, Öhringen 4.
    auto germany = db.SearchCitiesInCountry(u"", u"Germany");
    // Made after the search but before the item is first asked for: the search fixes which rows
    // are found and their order, and the fields are read later.
    Change(u"UPDATE cities SET cityName = 'Koeln' WHERE id = 2;");
    City* koeln = germany->GetItem(2);
    EXPECT_EQ(koeln->cityName, BString(u"Koeln"));
    Change(u"UPDATE cities SET cityName = 'Cologne' WHERE id = 2;");
    // Asking again returns the same object, so a pointer to an item stays good and later changes
    // to the file do not show.
    EXPECT_EQ(germany->GetItem(2), koeln);
    EXPECT_EQ(koeln->cityName, BString(u"Koeln"));

    // Id 1 is Kusel at position 3, which has not been read yet. Its position stays in the result
    // and fails when asked for, while the item after it keeps its place.
    Change(u"DELETE FROM cities WHERE id = 1;");
    EXPECT_EQ(ErrorText([&] { germany->GetItem(3); }), "Invalid ID.");
    EXPECT_EQ(germany->GetItem(4)->cityName, BString(u"\u00D6hringen"));
}

TEST_F(Cities, RefusalsSayWhy) {
    CitiesDatabase db;
    // Builds a text condition. Empty fields and values are refused in SetCondition already, before
    // any query is run.
    auto condition = [](const char16_t* field, Operator op, const char16_t* value) {
        auto c = boost::make_shared<CitiesDatabase::Condition>();
        c->SetCondition(BString(field), op, BString(value));
        return c;
    };
    auto byName = condition(u"cityName", Operator::Equals, u"Berlin");
    auto berlin = db.SearchCities(u"Berlin");
    // The calls hold references to db, byName and berlin, and run only in the loop below.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"empty field", [&] { condition(u"", Operator::Equals, u"x"); }, "Precondition failure."},
        {"empty value", [&] { condition(u"cityName", Operator::Equals, u""); }, "Precondition failure."},
        {"boolean", [] { CitiesDatabase::Condition().SetCondition(u"id", Operator::Equals, true); },
         "Invalid condition value type"},
        {"date",
         [] {
             CitiesDatabase::Condition().SetCondition(u"id", Operator::Equals,
                                                      boost::gregorian::date(2020, 1, 1));
         },
         "Invalid condition value type"},
        {"operator", [&] { db.Query(condition(u"id", static_cast<Operator>(9), u"1"), nullptr, nullptr); },
         "Invalid operator."},
        {"sort by sortOrder",
         [&] { db.Query(byName, boost::make_shared<CitiesDatabase::SortOrder>(u"sortOrder"), nullptr); },
         "Sort order should not be sortOrder"},
        {"limit without sort",
         [&] { db.Query(byName, nullptr, boost::make_shared<CitiesDatabase::Limit>(u"2")); },
         "Don't use a limit without setting a sort order.. it causes undefined results."},
        {"empty sort", [] { CitiesDatabase::SortOrder(u""); }, "Invalid parameter"},
        {"sort by name", [] { CitiesDatabase::SortOrder(u"cityName"); },
         "Don't sort by cityName, sort by id (due to localization)."},
        {"empty limit", [] { CitiesDatabase::Limit(u""); }, "Invalid parameter"},
        {"limit text", [] { CitiesDatabase::Limit(u"1; DROP TABLE cities"); }, "Invalid parameter"},
        {"past the end", [&] { berlin->GetItem(1); }, "Index out of bounds."},
        {"negative", [&] { berlin->GetItem(-1); }, "Index out of bounds."},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorText(c.call), c.text) << c.name;

    // A limit of "1" needs no sort; conditions join by AND before OR.
    auto inGermany = condition(u"country", Operator::Equals, u"Germany");
    auto kusel = condition(u"cityName", Operator::Like, u"Kus%");
    inGermany->Join(Veltra::Services::Database::BooleanOperator::And, kusel);
    // Three German cities come before Berlin or after it in some order, but only Kusel also fits
    // the pattern.
    EXPECT_EQ(Names(*db.Query(inGermany, nullptr, boost::make_shared<CitiesDatabase::Limit>(u"1"))),
              std::vector<std::u16string>{u"Kusel"});
    // The text "17" is compared with the ids as a number; compared as text, ids 2 to 9 would pass
    // as well. Sorting by id gives Berlin 3, the long name 17, then Bergen.
    byName->Join(Veltra::Services::Database::BooleanOperator::Or, condition(u"id", Operator::GTE, u"17"));
    EXPECT_EQ(Names(*db.Query(byName, boost::make_shared<CitiesDatabase::SortOrder>(u"id"), nullptr)),
              (std::vector<std::u16string>{u"Berlin", kLongName, u"Bergen"}));
}

TEST_F(Cities, AMissingOrUnreadableCatalogueLeavesNothingToFind) {
    const struct {
        const char* name;
        const char* contents;  // null: no file
    } cases[] = {{"missing", nullptr}, {"not a database", "these are not the bytes of a database at all"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a good catalogue, so the failing Open follows one that worked.
        WriteCatalogue(false);
        CitiesDatabase db;
        db.Open();
        auto kept = db.SearchCities(u"Ber");
        DeleteFile(kCatalogue);
        if (c.contents) ASSERT_TRUE(platform::WriteDeviceFile(kCatalogue, c.contents));
        EXPECT_THROW(db.Open(), sqlite3x::database_error);
        // SQLite creates a missing file by default, so a failed Open must be shown not to leave an
        // empty catalogue behind.
        if (!c.contents) EXPECT_EQ(GetFileAttributes(kCatalogue), INVALID_FILE_ATTRIBUTES);
        // A result made before keeps the connection it was made on.
        EXPECT_EQ(kept->GetItem(1)->cityName, BString(u"Bergen"));

        // After the failed Open the searches give empty results and do not throw or fall back to
        // the earlier catalogue.
        EXPECT_EQ(db.SearchCities(u"")->GetCount(), 0);
        EXPECT_EQ(db.SearchCitiesInCountry(u"", u"Germany")->GetCount(), 0);
        EXPECT_EQ(db.GetCountryList()->GetCount(), 0);
        EXPECT_EQ(db.SearchCountries(u"")->GetCount(), 0);
        EXPECT_EQ(db.GetCityFromCode(u"de-koln").cityName.length(), 0);
        auto none = db.SearchCities(u"");
        // This result has no catalogue behind it and fails with another text than an index past
        // the end of a real one.
        EXPECT_EQ(ErrorText([&] { none->GetItem(0); }), "Precondition failure.");
    }
    // The missing file's text, and a file with no cities at all.
    DeleteFile(kCatalogue);
    EXPECT_EQ(ErrorText([] { CitiesDatabase().Open(); }), "unable to open database");
    {
        // Makes a valid database without a cities table. Open itself has to fail on it, not the
        // first search.
        sqlite3x::connection empty(kCatalogue);
        empty.execute(u"CREATE TABLE other (v);");
    }
    EXPECT_NE(ErrorText([] { CitiesDatabase().Open(); }).find("no such table"), std::string::npos);
    EXPECT_EQ(CitiesDatabase().SearchCities(u"")->GetCount(), 0);
}

TEST(CitiesSqlHelpers, StripDiacriticsAndTheLocaleSort) {
    // The helpers belong to one connection, so an in-memory database is enough and no catalogue is
    // opened.
    sqlite3x::connection db(u":memory:");
    CitiesDatabase::RegisterSqlHelpers(db);
    // Binds the values from parameter 1 on and returns the first column of the first row. It uses
    // EXPECT_TRUE because the asserting form returns no value and would not compile in a function
    // that has one.
    auto text = [&](const char16_t* sql, const std::vector<BString>& values) {
        sqlite3x::command c(db, sql);
        for (size_t i = 0; i < values.size(); ++i) c.bind(static_cast<int>(i + 1), values[i]);
        sqlite3x::reader row = c.open_reader();
        EXPECT_TRUE(row.next());
        return std::u16string(row.get_string(0).View());
    };
    EXPECT_EQ(text(u"SELECT stripdiacritics(?);", {BString(u"\u00C5re \u00D6rebro")}), u"Are Orebro");
    EXPECT_EQ(text(u"SELECT stripdiacritics(NULL);", {}), u"");
    EXPECT_EQ(text(u"SELECT stripdiacritics(?);", {BString(std::u16string(1000, u'\u00E9'))}),
              std::u16string(1000, u'e'));

    // The two texts made from this differ only in their 256th character, so the sort calls them
    // equal.
    const std::u16string shared(255, u'x');
    const struct {
        std::u16string a, b;
        const char16_t* order;
    } cases[] = {
        {u"K\u00F6ln", u"Kusel", u"-1"},      {u"\u00C5re", u"Arvika", u"-1"},
        {u"Oslo", u"\u00D6rebro", u"1"},      {u"Paris", u"Paris", u"0"},
        {shared + u"a", shared + u"b", u"0"},  // only the first 255 characters count
    };
    // The numbered parameters are used in both comparisons, so two bound values are enough. Örebro
    // comes before Oslo because, with ö taken as o, r precedes s.
    for (const auto& c : cases)
        EXPECT_EQ(
            text(
                u"SELECT CASE WHEN ?1 < ?2 COLLATE sort THEN -1 WHEN ?1 = ?2 COLLATE sort THEN 0 ELSE 1 END;",
                {BString(c.a), BString(c.b)}),
            c.order);
}

}  // namespace
