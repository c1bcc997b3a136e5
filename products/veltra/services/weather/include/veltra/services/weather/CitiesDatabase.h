// The read-only catalogue of cities and countries that the weather pages
// search: cities by name prefix, a country's cities in the locale's order,
// the countries, one city by its location code, and the letter indexes that
// let a long list jump to the first entry of a letter. The catalogue is the
// SQLite file "ntq\databases\cities.db" below the program's folder; every
// object works on one process-wide connection, which Open makes. Results
// hold row ids only and read a city when a list first asks for its position.
// UI thread only.
#pragma once

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "corvane/BString.h"
#include "nuvex/NotifyCollection.h"
#include "veltra/services/database/Query.h"

namespace sqlite3x {
class connection;
class command;
}  // namespace sqlite3x

namespace Veltra::Services::Weather {

using Bstrlib::BString;

class CitiesDatabase {
public:
    struct City {
        int64_t id = 0;
        BString cityName;
        BString state;
        BString country;
        // The key of the city's forecast in the weather feed.
        BString accuweatherCode;
        // The catalogue has no coordinates: both stay empty.
        BString latitude;
        BString longitude;

        // The script type of cities, filled when the weather script module
        // opens.
        static inline void* s_pvSwigType = nullptr;
    };

    // One condition on a column of the cities table, joined to at most one
    // further condition by AND (taken first) or OR. Values reach the
    // statement as bound parameters; a Like value is a pattern in which "\"
    // escapes "%", "_" and itself.
    class Condition : public Veltra::Services::Database::IWhereCondition {
    public:
        // Refused: "Invalid condition value type".
        void SetCondition(const BString& field, Veltra::Services::Database::Operator op, bool value) override;
        // Kept as its decimal text.
        void SetCondition(const BString& field, Veltra::Services::Database::Operator op, int value) override;
        // Refused: "Invalid condition value type".
        void SetCondition(const BString& field, Veltra::Services::Database::Operator op,
                          boost::gregorian::date value) override;
        // An empty field or value: "Precondition failure.".
        void SetCondition(const BString& field, Veltra::Services::Database::Operator op,
                          const BString& value) override;
        // A condition of another kind: "Invalid parameter".
        void Join(Veltra::Services::Database::BooleanOperator op,
                  boost::shared_ptr<Veltra::Services::Database::IWhereCondition> other) override;

        const BString& GetField() const { return m_Field; }
        Veltra::Services::Database::Operator GetOperator() const { return m_Operator; }
        const BString& GetValue() const { return m_Value; }
        const boost::shared_ptr<Condition>& GetAnd() const { return m_And; }
        const boost::shared_ptr<Condition>& GetOr() const { return m_Or; }

    private:
        BString m_Field;
        Veltra::Services::Database::Operator m_Operator = Veltra::Services::Database::Operator::Equals;
        BString m_Value;
        boost::shared_ptr<Condition> m_And;
        boost::shared_ptr<Condition> m_Or;
    };

    // The column a query is sorted by. An empty field is refused ("Invalid
    // parameter"), and so is "cityName", whose order depends on the locale.
    class SortOrder {
    public:
        explicit SortOrder(const BString& field);
        const BString& GetField() const { return m_Field; }

    private:
        BString m_Field;
    };

    // The most rows a query returns, as decimal text; a negative count gives
    // none. Empty or other text is refused ("Invalid parameter").
    class Limit {
    public:
        explicit Limit(const BString& text);
        const BString& GetText() const { return m_Text; }
        int64_t GetCount() const { return m_Count; }

    private:
        BString m_Text;
        int64_t m_Count;
    };

    // The rows of a query, realised one position at a time and kept until
    // the result goes. Reading a position at or past the count throws
    // "Index out of bounds."; a row gone from the file, "Invalid ID.".
    class ResultBase : public ICollection<City> {
    public:
        ~ResultBase() override;
        int GetCount() override;
        City* GetItem(int index) override;

    protected:
        // select reads the row of one bound id; countryOnly: its one column
        // is the country.
        ResultBase(std::shared_ptr<sqlite3x::connection> connection,
                   std::shared_ptr<const std::vector<int64_t>> ids, const char16_t* select, bool countryOnly);

    private:
        std::shared_ptr<sqlite3x::connection> m_Connection;
        std::shared_ptr<const std::vector<int64_t>> m_Ids;
        const char16_t* m_Select;
        bool m_CountryOnly;
        std::unique_ptr<sqlite3x::command> m_SelectCommand;
        std::unordered_map<int, std::unique_ptr<City>> m_RealizedItems;
    };

    // Cities, every field filled.
    class QueryResult final : public ResultBase {
    public:
        QueryResult(std::shared_ptr<sqlite3x::connection> connection,
                    std::shared_ptr<const std::vector<int64_t>> ids);
    };

    // Countries: items carry only their country, read from the countries
    // table when the result was made from it, else from the cities table.
    class CountryQueryResult final : public ResultBase {
    public:
        CountryQueryResult(std::shared_ptr<sqlite3x::connection> connection,
                           std::shared_ptr<const std::vector<int64_t>> ids, bool fromCountriesTable);
    };

    // The count a city search returns when the caller names none.
    static constexpr int kDefaultSearchCount = 15;

    // Reads "Weather_DisableRandomAccess"; opens nothing.
    CitiesDatabase();
    ~CitiesDatabase();
    CitiesDatabase(const CitiesDatabase&) = delete;
    CitiesDatabase& operator=(const CitiesDatabase&) = delete;

    // Opens the catalogue read-only as the process-wide connection, adds the
    // SQL helpers and warms it with a country list and an empty search.
    // Throws sqlite3x::database_error ("unable to open database" for a
    // missing file); the process then has no catalogue, and searches find
    // nothing, until an Open succeeds.
    void Open();
    // The catalogue's device path.
    static BString GetPath();
    // Adds "stripdiacritics" (the text without its nonspacing marks) and the
    // collation "sort" (the locale's string sort of the first 255
    // characters) to a connection.
    static void RegisterSqlHelpers(sqlite3x::connection& connection);

    // "SELECT id FROM cities" with the conditions, sort and limit (each may
    // be null); a limit needs a sort unless it is "1".
    boost::intrusive_ptr<QueryResult> Query(const boost::shared_ptr<Condition>& where,
                                            const boost::shared_ptr<SortOrder>& sort,
                                            const boost::shared_ptr<Limit>& limit);
    // Every country once: from the countries table when the catalogue has
    // one (in its order), else from the cities (in the locale's order).
    // Sets the focus index from "Weather_Focus" and, the first time, the
    // country letter index.
    boost::intrusive_ptr<CountryQueryResult> GetCountryList();
    // Countries of cities whose country starts with the prefix.
    boost::intrusive_ptr<CountryQueryResult> SearchCountries(const BString& prefix);
    // A country's cities whose name without diacritics or whose state starts
    // with the prefix, in the locale's order unless "Weather_DisaleSort" is
    // 1. For a named country, rebuilds the city letter index.
    boost::intrusive_ptr<QueryResult> SearchCitiesInCountry(const BString& prefix, const BString& country);
    // Cities whose name or country starts with the prefix, by id, at most
    // maximum of them (none for a negative count).
    boost::intrusive_ptr<QueryResult> SearchCities(const BString& prefix, int maximum = kDefaultSearchCount);
    // The city of a location code, kept for the process once found; a city
    // with every text empty when the catalogue has none.
    City GetCityFromCode(const BString& code);

    // Letter indexes: for 'A' to 'Z' the position of the first entry of the
    // last list whose initial, without diacritics, is that letter; a letter
    // without entries repeats the one before it (0 before the first). Empty
    // while random access is disabled or before the first list.
    const std::vector<int>& GetCityLetterIndex() const { return m_CityLetterIndex; }
    const std::vector<int>& GetCountryLetterIndex() const { return m_CountryLetterIndex; }
    // The position of the "Weather_Focus" country in the last country list
    // that held it; -1 before.
    int GetFocusIndex() const { return m_FocusIndex; }

private:
    void InitCityLetterIndex(const std::vector<char16_t>& initials);
    void InitCountryLetterIndex(const std::vector<char16_t>& initials);

    std::vector<int> m_CountryLetterIndex;
    std::vector<int> m_CityLetterIndex;
    int m_FocusIndex = -1;
    bool m_RandomAccessDisabled = false;
};

}  // namespace Veltra::Services::Weather
