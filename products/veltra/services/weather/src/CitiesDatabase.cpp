/*
 * Looks up cities and countries in a read-only SQLite file and returns lists that hold row ids and
 * load a row's text when an item is first asked for. Open comes first: it puts the connection into
 * state shared by every instance, and until it succeeds the searches return empty lists. One path
 * builds a statement from a chain of conditions and binds their values; the others run fixed
 * statements, some of which rely on an accent-stripping function and a sort order registered on
 * the connection. The country list and the search within a country also work out the row at which
 * each initial letter starts.
 */
#include "veltra/services/weather/CitiesDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "corvane/RegistryKey.h"
#include "corvane/URL.h"
#include "corvane/sqlite3x.h"
#include "platform/debug_output.h"
#include "platform/locale_strings.h"
#include "platform/utf.h"

namespace Veltra::Services::Weather {

namespace {

using sqlite3x::command;
using sqlite3x::connection;
using sqlite3x::reader;
using Veltra::Services::Database::Operator;

// Relative on purpose: GetPath resolves it against the module's own URL, so the working directory
// plays no part.
constexpr char16_t kCataloguePath[] = u"ntq\\databases\\cities.db";
constexpr char16_t kSettingsKey[] = u"Software\\NTQ\\Veltra";
// The locale handed to the accent mapping, so that its result does not follow the user's settings.
// The sort collation uses the system default locale instead.
constexpr LCID kEnglish = 1033;
// The collation compares this many characters of each key.
constexpr int kSortKeyUnits = 255;
constexpr int kLetters = 26;

// Gives 1 or 0, because SQLite keeps tables and views in one namespace and a name cannot occur
// twice.
constexpr char16_t kCountriesTableCount[] =
    u"select count(*) from sqlite_master where type in ('table', 'view') and name = 'countries'";
// Takes three values: the country, which must match exactly, then the same pattern twice. Accents
// are stripped from cityName alone; state and the pattern are compared as they stand.
constexpr char16_t kSearchInCountry[] =
    u"SELECT id, cityName FROM cities WHERE country = ? AND (stripdiacritics(cityName) LIKE ? ESCAPE '\\' "
    u"OR state LIKE ? ESCAPE '\\');";
// The same search and parameters in the order of the "sort" collation. It can be prepared only on
// a connection that RegisterSqlHelpers has treated.
constexpr char16_t kSearchInCountrySorted[] =
    u"SELECT id, cityName FROM cities WHERE country = ? AND (stripdiacritics(cityName) LIKE ? ESCAPE '\\' "
    u"OR state LIKE ? ESCAPE '\\') order by cityName collate sort;";
constexpr char16_t kCountriesFromTable[] = u"SELECT id, country FROM countries;";
// The grouping leaves one row per country, with the id of some city in it. That id is enough,
// since kSelectCountryFromCities leads from it back to the same country.
constexpr char16_t kCountriesFromCities[] =
    u"SELECT id, country FROM cities GROUP BY country order by country collate sort;";
constexpr char16_t kSearchCountries[] =
    u"SELECT id FROM cities WHERE country LIKE ? ESCAPE '\\' GROUP BY country;";
// GetItem reads these columns by position, so a change of their order must be made there too.
constexpr char16_t kSelectCity[] = u"SELECT cityName,country,accuweatherCode,state FROM cities WHERE id = ?;";
constexpr char16_t kSelectCountryFromTable[] = u"SELECT country FROM countries WHERE id = ?;";
constexpr char16_t kSelectCountryFromCities[] = u"SELECT country FROM cities WHERE id = ?;";

// What every CitiesDatabase shares: the connection Open made, whether its
// catalogue has a countries table, and the cities found by code.
struct Catalogue {
    // Results hold their own reference, so a later Open does not close the connection under a list
    // still in use.
    std::shared_ptr<connection> database;
    // Decides which table the country ids come from, so it has to change together with the
    // connection.
    bool hasCountriesTable = false;
    // Holds codes that were found; a code without a city is not entered. Open empties it, as the
    // entries belong to the catalogue they were read from.
    std::map<BString, CitiesDatabase::City> codeCache;
};

// Built on the first call and kept until the program ends, so each CitiesDatabase sees the
// catalogue that the last Open installed.
Catalogue& Shared() {
    static Catalogue catalogue;
    return catalogue;
}

// The noreturn mark lets OperatorText end in a call to this without returning a value.
[[noreturn]] void Fail(const char* text) {
    throw std::runtime_error(text);
}

bool ReadSetting(const char16_t* name, DWORD& value) {
    RegistryKey key(HKEY_CURRENT_USER, kSettingsKey);
    return key.ReadDWORD(name, value);
}

// A value that cannot be read comes back as an empty string, which GetCountryList takes to mean
// that no focus is set.
BString ReadStringSetting(const char16_t* name) {
    RegistryKey key(HKEY_CURRENT_USER, kSettingsKey);
    BString value;
    return key.ReadString(name, value) ? value : BString();
}

// The prefix as a LIKE pattern that matches texts starting with it.
BString PrefixPattern(const BString& prefix) {
    std::u16string pattern;
    for (char16_t unit : prefix.View()) {
        // The backslash needs escaping as well, since the statements name it as their ESCAPE
        // character. The prefix 5%_a becomes 5\%\_a%, in which only the last percent sign is a
        // wildcard.
        if (unit == u'%' || unit == u'_' || unit == u'\\') pattern += u'\\';
        pattern += unit;
    }
    pattern += u'%';
    return BString(std::u16string_view(pattern));
}

// Each text holds exactly one placeholder, so Query can bind one value per condition in chain
// order. The ESCAPE clause of Like fits the patterns PrefixPattern makes.
const char16_t* OperatorText(Operator op) {
    switch (op) {
        case Operator::Equals:
            return u" == ?";
        case Operator::DoesNotEqual:
            return u" != ?";
        case Operator::Like:
            return u" LIKE ? ESCAPE '\\'";
        case Operator::LT:
            return u" < ?";
        case Operator::GT:
            return u" > ?";
        case Operator::LTE:
            return u" <= ?";
        case Operator::GTE:
            return u" >= ?";
    }
    Fail("Invalid operator.");
}

// The letter 'A' to 'Z' a name files under: its first character that is not
// ASCII punctuation or space, without diacritics; 0 for any other initial.
char16_t Initial(std::u16string_view name) {
    // Skips leading punctuation until a character decides. For 's-Hertogenbosch the apostrophe is
    // passed over and the s gives S; for 1st Street the digit is alphanumeric, so it decides at
    // once and the answer is 0.
    while (!name.empty()) {
        char32_t cp = 0;
        size_t used = platform::Utf16Sequence(name, cp);
        if (used == 0) return 0;
        // The range test has to come first, because isalnum is defined only for values that fit an
        // unsigned char, or EOF.
        if (cp < 0x80 && !std::isalnum(static_cast<int>(cp))) {
            name.remove_prefix(used);
            continue;
        }
        // Room for a surrogate pair and the closing zero. The zero is needed because the length -1
        // below tells LCMapString to read up to it; the count returned then includes it, so 1
        // means an empty result and 0 a failure.
        char16_t units[3] = {};
        std::memcpy(units, name.data(), used * sizeof(char16_t));
        char16_t stripped[8] = {};
        const int mapped = LCMapString(kEnglish, NORM_IGNORENONSPACE, units, -1, stripped, 8);
        // Moves on before the test below, whose continue would otherwise meet the same character
        // again.
        name.remove_prefix(used);
        // A lone combining mark maps to nothing: the next character decides.
        if (mapped <= 1) continue;
        char16_t letter = stripped[0];
        if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
        return letter >= u'A' && letter <= u'Z' ? letter : 0;
    }
    return 0;
}

// Builds 26 positions, one per letter. A letter without a name takes the position of the nearest
// earlier letter that has one, or 0 if there is none. Initials B, B, D give A, B and C the
// position 0 and D to Z the position 2. An empty list gives 26 zeros.
std::vector<int> LetterIndex(const std::vector<char16_t>& initials) {
    std::vector<int> first(kLetters, -1);
    for (size_t position = 0; position < initials.size(); ++position) {
        const char16_t letter = initials[position];
        // An initial must be 0 or 'A' to 'Z', as it is used as an offset here; 0 marks a name
        // without a letter and is passed over.
        if (letter && first[letter - u'A'] < 0) first[letter - u'A'] = static_cast<int>(position);
    }
    std::vector<int> index;
    index.reserve(kLetters);
    for (int position : first) index.push_back(position >= 0 ? position : index.empty() ? 0 : index.back());
    return index;
}

// Ids and the initials of their names, from a statement whose column 1 is
// the name.
struct Listing {
    // Held by shared pointer so that the result object can take over the list without copying it.
    std::shared_ptr<std::vector<int64_t>> ids = std::make_shared<std::vector<int64_t>>();
    std::vector<char16_t> initials;
    // Filled only on request; GetCountryList needs the names to find the focus country.
    std::vector<BString> names;
};

// Appends an id and an initial for every row, so both lists share positions and a letter index
// built from the initials points into the result's ids.
void ReadListing(command& select, Listing& out, bool keepNames) {
    reader rows = select.open_reader();
    while (rows.next()) {
        out.ids->push_back(rows.get_int64(0));
        const BString name = rows.get_string(1);
        out.initials.push_back(Initial(name.View()));
        if (keepNames) out.names.push_back(name);
    }
}

void StripDiacritics(sqlite3_context* context, int, sqlite3_value** arguments) {
    // The text is fetched before its size, because this call converts the value to UTF-16 and the
    // byte count has to be that of the converted form. Half the bytes gives the units.
    const auto* text = static_cast<const char16_t*>(sqlite3_value_text16le(arguments[0]));
    const int units = sqlite3_value_bytes16(arguments[0]) / 2;
    // SQL NULL becomes an empty string, not NULL, so a row without a name still matches the bare %
    // of an empty prefix.
    if (!text || units == 0) {
        sqlite3_result_text16le(context, u"", 0, SQLITE_STATIC);
        return;
    }
    char16_t buffer[512];
    int mapped = LCMapString(kEnglish, NORM_IGNORENONSPACE, text, units, buffer, 512);
    if (mapped > 0) {
        // The source length was given explicitly, so the mapped count has no closing zero in it.
        // SQLITE_TRANSIENT makes SQLite copy the text, which lies on this function's stack.
        sqlite3_result_text16le(context, buffer, 2 * mapped, SQLITE_TRANSIENT);
        return;
    }
    // A name longer than the buffer is mapped whole all the same.
    std::u16string longer;
    // A destination size of 0 asks for the length needed. If this or the second mapping fails,
    // mapped is still 0 and the result is an empty string.
    const int needed = LCMapString(kEnglish, NORM_IGNORENONSPACE, text, units, nullptr, 0);
    if (needed > 0) {
        longer.resize(static_cast<size_t>(needed));
        mapped = LCMapString(kEnglish, NORM_IGNORENONSPACE, text, units, longer.data(), needed);
    }
    if (mapped <= 0) {
        sqlite3_result_text16le(context, u"", 0, SQLITE_STATIC);
        return;
    }
    sqlite3_result_text16le(context, longer.data(), 2 * mapped, SQLITE_TRANSIENT);
}

// A key as the collation compares it: at most its first 255 units, none from
// a NUL on. Copied, since SQLite's text need not be aligned.
int CopySortKey(const void* key, int bytes, char16_t (&out)[kSortKeyUnits]) {
    const int units = std::min(bytes / 2, kSortKeyUnits);
    std::memcpy(out, key, static_cast<size_t>(units) * sizeof(char16_t));
    for (int i = 0; i < units; ++i)
        if (out[i] == 0) return i;
    return units;
}

// CompareString answers 1, 2 or 3 for less, equal and greater; taking off 2 gives the negative,
// zero or positive number SQLite expects. Names that agree in their first 255 units count as
// equal.
int CompareSortKeys(void*, int bytesA, const void* a, int bytesB, const void* b) {
    char16_t keyA[kSortKeyUnits], keyB[kSortKeyUnits];
    const int unitsA = CopySortKey(a, bytesA, keyA);
    const int unitsB = CopySortKey(b, bytesB, keyB);
    return CompareString(LOCALE_SYSTEM_DEFAULT, SORT_STRINGSORT, keyA, unitsA, keyB, unitsB) - 2;
}

}  // namespace

// Conditions, sort orders and limits.

void CitiesDatabase::Condition::SetCondition(const BString&, Operator, bool) {
    // Values are kept as text, and this type has no text form here, so the overload refuses every
    // call.
    Fail("Invalid condition value type");
}

// The number is written in decimal and passed to the text overload, so Query binds it as text like
// the other values.
void CitiesDatabase::Condition::SetCondition(const BString& field, Operator op, int value) {
    BString text;
    text.format(u"%i", value);
    SetCondition(field, op, text);
}

void CitiesDatabase::Condition::SetCondition(const BString&, Operator, boost::gregorian::date) {
    Fail("Invalid condition value type");
}

void CitiesDatabase::Condition::SetCondition(const BString& field, Operator op, const BString& value) {
    // Checked before anything is stored, so a refused call leaves the condition as it was.
    if (field.length() == 0 || value.length() == 0) Fail("Precondition failure.");
    m_Field = field;
    m_Operator = op;
    m_Value = value;
}

void CitiesDatabase::Condition::Join(Veltra::Services::Database::BooleanOperator op,
                                     boost::shared_ptr<Veltra::Services::Database::IWhereCondition> other) {
    // The cast gives null both for a null pointer and for a condition of another class, and either
    // is refused. A second join with the same operator replaces the first.
    auto next = boost::dynamic_pointer_cast<Condition>(other);
    if (!next) Fail("Invalid parameter");
    (op == Veltra::Services::Database::BooleanOperator::And ? m_And : m_Or) = next;
}

// The field name goes into the statement as text, so it must be a column name. Refusing bad ones
// here keeps them from ever reaching Query.
CitiesDatabase::SortOrder::SortOrder(const BString& field) : m_Field(field) {
    if (field.length() == 0) Fail("Invalid parameter");
    if (field == u"cityName") Fail("Don't sort by cityName, sort by id (due to localization).");
}

// Accepts an optional minus sign and 1 to 18 digits, a length that stays within 64 bits. A
// negative number counts as 0: SQLite takes a negative LIMIT to mean no limit, so "-5" yields no
// rows instead of all of them.
CitiesDatabase::Limit::Limit(const BString& text) : m_Text(text), m_Count(0) {
    const std::u16string_view digits = text.View();
    const size_t start = !digits.empty() && digits[0] == u'-' ? 1 : 0;
    if (digits.size() <= start || digits.size() - start > 18) Fail("Invalid parameter");
    for (size_t i = start; i < digits.size(); ++i) {
        if (digits[i] < u'0' || digits[i] > u'9') Fail("Invalid parameter");
        m_Count = m_Count * 10 + (digits[i] - u'0');
    }
    if (start) m_Count = 0;
}

// Results.

CitiesDatabase::ResultBase::ResultBase(std::shared_ptr<connection> connection,
                                       std::shared_ptr<const std::vector<int64_t>> ids,
                                       const char16_t* select, bool countryOnly)
    : m_Connection(std::move(connection)),
      m_Ids(std::move(ids)),
      m_Select(select),
      m_CountryOnly(countryOnly),
      m_RealizedItems(100) {}

CitiesDatabase::ResultBase::~ResultBase() = default;

int CitiesDatabase::ResultBase::GetCount() {
    if (!m_Ids) Fail("Precondition failure.");
    return static_cast<int>(m_Ids->size());
}

// The returned city belongs to this result and is valid as long as the result lives. Asking again
// for the same index gives the same pointer without touching the database.
CitiesDatabase::City* CitiesDatabase::ResultBase::GetItem(int index) {
    if (!m_Connection || !m_Ids) Fail("Precondition failure.");
    // The cast turns a negative index into a very large one, so a single comparison covers both
    // ends: -1 becomes 4294967295.
    if (static_cast<unsigned>(index) >= m_Ids->size()) Fail("Index out of bounds.");
    auto cached = m_RealizedItems.find(index);
    if (cached != m_RealizedItems.end()) return cached->second.get();

    // Prepared on the first miss and reused for later rows with another id bound, so a list that
    // is never read costs no second statement.
    if (!m_SelectCommand) m_SelectCommand = std::make_unique<command>(*m_Connection, m_Select);
    const int64_t id = (*m_Ids)[static_cast<size_t>(index)];
    m_SelectCommand->bind(1, static_cast<long long>(id));
    reader row = m_SelectCommand->open_reader();
    if (!row.next()) Fail("Invalid ID.");
    // The city is filled before it enters the map, so a read that throws leaves nothing half done
    // behind.
    auto city = std::make_unique<City>();
    city->id = id;
    // The country statements return a single column; the other fields of the city keep their
    // initial values.
    if (m_CountryOnly) {
        city->country = row.get_string(0);
    } else {
        city->cityName = row.get_string(0);
        city->country = row.get_string(1);
        city->accuweatherCode = row.get_string(2);
        city->state = row.get_string(3);
    }
    return m_RealizedItems.emplace(index, std::move(city)).first->second.get();
}

CitiesDatabase::QueryResult::QueryResult(std::shared_ptr<connection> connection,
                                         std::shared_ptr<const std::vector<int64_t>> ids)
    : ResultBase(std::move(connection), std::move(ids), kSelectCity, false) {}

// The flag must name the table the ids were read from, since an id of the countries table and one
// of the cities table do not stand for the same row.
CitiesDatabase::CountryQueryResult::CountryQueryResult(std::shared_ptr<connection> connection,
                                                       std::shared_ptr<const std::vector<int64_t>> ids,
                                                       bool fromCountriesTable)
    : ResultBase(std::move(connection), std::move(ids),
                 fromCountriesTable ? kSelectCountryFromTable : kSelectCountryFromCities, true) {}

// The catalogue.

CitiesDatabase::CitiesDatabase() {
    DWORD disabled = 0;
    if (ReadSetting(u"Weather_DisableRandomAccess", disabled)) m_RandomAccessDisabled = disabled != 0;
}

CitiesDatabase::~CitiesDatabase() = default;

BString CitiesDatabase::GetPath() {
    return corvane::URL::MakeAbsolute(corvane::URL::GetCurrentModuleUrl(), corvane::URL(kCataloguePath))
        .ToString(corvane::URLParts_Parameters);
}

// SQLite ties functions and collations to one connection, so each new connection needs this before
// a statement that uses them is prepared.
void CitiesDatabase::RegisterSqlHelpers(connection& c) {
    if (sqlite3_create_function_v2(c.db(), "stripdiacritics", 1, SQLITE_UTF16LE | SQLITE_DETERMINISTIC,
                                   nullptr, StripDiacritics, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_collation_v2(c.db(), "sort", SQLITE_UTF16LE, nullptr, CompareSortKeys, nullptr) !=
            SQLITE_OK) {
        throw sqlite3x::database_error(c);
    }
}

// Installs a catalogue in steps: drop the old one, open and equip a private connection, publish
// it, then try it out. A failure at any step leaves no connection shared and reaches the caller as
// an exception.
void CitiesDatabase::Open() {
    Catalogue& shared = Shared();
    // Whatever happens, nothing of an earlier catalogue stays.
    shared.database.reset();
    shared.codeCache.clear();
    shared.hasCountriesTable = false;

    auto opened = std::make_shared<connection>();
    opened->open_readonly(GetPath());
    RegisterSqlHelpers(*opened);
    command countries(*opened, kCountriesTableCount);
    const bool hasCountriesTable = countries.query_int64().value_or(0) == 1;

    shared.database = opened;
    shared.hasCountriesTable = hasCountriesTable;
    // Both calls read the shared connection, which is why it is published first. Their results are
    // dropped; they serve to run the listing statements once, so that a file lacking a needed
    // column fails here and not at a later search.
    try {
        GetCountryList();
        SearchCitiesInCountry(BString(), BString());
    } catch (...) {
        shared.database.reset();
        shared.hasCountriesTable = false;
        throw;
    }
}

// Field names are written into the statement, while condition values and the limit are bound. The
// result holds ids alone; GetItem fetches the rest.
boost::intrusive_ptr<CitiesDatabase::QueryResult> CitiesDatabase::Query(
    const boost::shared_ptr<Condition>& where, const boost::shared_ptr<SortOrder>& sort,
    const boost::shared_ptr<Limit>& limit) {
    BString statement(u"SELECT id FROM cities");
    std::vector<BString> values;
    if (where) {
        BString conditions;
        // Values are collected in the order their placeholders are written. If a condition has
        // both links, the And link is followed. No parentheses are added, so SQL's precedence
        // applies: a AND b OR c means (a AND b) OR c.
        for (const Condition* c = where.get(); c;) {
            conditions += c->GetField();
            conditions += OperatorText(c->GetOperator());
            values.push_back(c->GetValue());
            if (c->GetAnd()) {
                conditions += u" AND ";
                c = c->GetAnd().get();
            } else if (c->GetOr()) {
                conditions += u" OR ";
                c = c->GetOr().get();
            } else {
                c = nullptr;
            }
        }
        statement += u" WHERE ";
        statement += conditions;
    }
    if (sort) {
        if (sort->GetField() == u"sortOrder") Fail("Sort order should not be sortOrder");
        statement += u" ORDER BY ";
        statement += sort->GetField();
    }
    if (limit) {
        // The text itself is compared, so just "1" passes without a sort order, as GetCityFromCode
        // uses it.
        if (!sort && limit->GetText() != u"1")
            Fail("Don't use a limit without setting a sort order.. it causes undefined results.");
        statement += u" LIMIT ?";
    }

    auto ids = std::make_shared<std::vector<int64_t>>();
    const std::shared_ptr<connection> shared = Shared().database;
    // Without an open catalogue the result has an empty list and no connection: GetCount gives 0
    // and GetItem throws.
    if (!shared) return new QueryResult(nullptr, ids);
    OutputDebugString(statement + u"\n");
    command select(*shared, statement);
    // SQLite numbers parameters from 1. After the loop the counter stands at the placeholder of
    // LIMIT, the last one in the statement.
    int parameter = 1;
    for (const BString& value : values) select.bind(parameter++, value);
    if (limit) select.bind(parameter, static_cast<long long>(limit->GetCount()));
    reader rows = select.open_reader();
    while (rows.next()) ids->push_back(rows.get_int64(0));
    return new QueryResult(shared, ids);
}

boost::intrusive_ptr<CitiesDatabase::CountryQueryResult> CitiesDatabase::GetCountryList() {
    const Catalogue& catalogue = Shared();
    const std::shared_ptr<connection> shared = catalogue.database;
    const bool fromTable = catalogue.hasCountriesTable;
    Listing countries;
    if (shared) {
        command select(*shared, fromTable ? kCountriesFromTable : kCountriesFromCities);
        ReadListing(select, countries, true);
    }
    const BString focus = ReadStringSetting(u"Weather_Focus");
    if (focus.length() > 0) {
        // The first country with the configured name sets the focus; without a match m_FocusIndex
        // keeps the value it had.
        for (size_t position = 0; position < countries.names.size(); ++position) {
            if (countries.names[position] == focus) {
                m_FocusIndex = static_cast<int>(position);
                break;
            }
        }
    }
    // A built index has 26 entries even for an empty list, so an empty one means it has not been
    // built yet.
    if (!m_RandomAccessDisabled && m_CountryLetterIndex.empty()) InitCountryLetterIndex(countries.initials);
    return new CountryQueryResult(shared, countries.ids, fromTable);
}

// Reads the cities table even when a countries table exists, so the result is told that its ids
// are city ids.
boost::intrusive_ptr<CitiesDatabase::CountryQueryResult> CitiesDatabase::SearchCountries(
    const BString& prefix) {
    auto ids = std::make_shared<std::vector<int64_t>>();
    const std::shared_ptr<connection> shared = Shared().database;
    if (shared) {
        command select(*shared, kSearchCountries);
        select.bind(1, PrefixPattern(prefix));
        reader rows = select.open_reader();
        while (rows.next()) ids->push_back(rows.get_int64(0));
    }
    return new CountryQueryResult(shared, ids, false);
}

boost::intrusive_ptr<CitiesDatabase::QueryResult> CitiesDatabase::SearchCitiesInCountry(
    const BString& prefix, const BString& country) {
    DWORD unsorted = 0;
    // Only the value 1 turns sorting off; a missing setting or any other number leaves it on. It
    // is read again at each search.
    const bool sorted = !(ReadSetting(u"Weather_DisaleSort", unsorted) && unsorted == 1);
    Listing cities;
    const std::shared_ptr<connection> shared = Shared().database;
    if (shared) {
        command select(*shared, sorted ? kSearchInCountrySorted : kSearchInCountry);
        const BString pattern = PrefixPattern(prefix);
        select.bind(1, country);
        select.bind(2, pattern);
        select.bind(3, pattern);
        ReadListing(select, cities, false);
    }
    // The index describes the rows of this search and replaces the previous one. The empty country
    // that Open passes leaves it alone.
    if (!m_RandomAccessDisabled && country.length() > 0) InitCityLetterIndex(cities.initials);
    return new QueryResult(shared, cities.ids);
}

// For the prefix Par this yields WHERE cityName LIKE ? OR country LIKE ?, each with its ESCAPE
// clause, then ORDER BY id LIMIT ?. An empty prefix still gives the pattern %, so SetCondition
// accepts it; the sort by id meets Query's rule for limits.
boost::intrusive_ptr<CitiesDatabase::QueryResult> CitiesDatabase::SearchCities(const BString& prefix,
                                                                               int maximum) {
    const BString pattern = PrefixPattern(prefix);
    auto byName = boost::make_shared<Condition>();
    byName->SetCondition(u"cityName", Operator::Like, pattern);
    auto byCountry = boost::make_shared<Condition>();
    byCountry->SetCondition(u"country", Operator::Like, pattern);
    byName->Join(Veltra::Services::Database::BooleanOperator::Or, byCountry);
    BString count;
    count.format(u"%i", maximum);
    return Query(byName, boost::make_shared<SortOrder>(u"id"), boost::make_shared<Limit>(count));
}

// Returns a copy, so the caller's city outlives both the cache and the query result. An empty code
// throws in SetCondition.
CitiesDatabase::City CitiesDatabase::GetCityFromCode(const BString& code) {
    Catalogue& shared = Shared();
    const auto cached = shared.codeCache.find(code);
    if (cached != shared.codeCache.end()) return cached->second;
    auto byCode = boost::make_shared<Condition>();
    byCode->SetCondition(u"accuweatherCode", Operator::Equals, code);
    const auto found = Query(byCode, nullptr, boost::make_shared<Limit>(u"1"));
    // An unknown code gives a default city and is not remembered, so the next call asks the
    // database again.
    if (found->GetCount() != 1) return City();
    const City city = *found->GetItem(0);
    shared.codeCache.emplace(code, city);
    return city;
}

void CitiesDatabase::InitCityLetterIndex(const std::vector<char16_t>& initials) {
    m_CityLetterIndex = LetterIndex(initials);
}

void CitiesDatabase::InitCountryLetterIndex(const std::vector<char16_t>& initials) {
    m_CountryLetterIndex = LetterIndex(initials);
}

}  // namespace Veltra::Services::Weather
