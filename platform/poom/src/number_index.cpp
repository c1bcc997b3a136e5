// The telephone numbers and their look-up keys: the candidates of a wanted
// number found by the keys' indexes.
#include <algorithm>
#include <iterator>

#include "platform/utf.h"
#include "schema.h"
#include "statement.h"
#include "store.h"

namespace platform::poom {
namespace {

// The properties that hold telephone numbers.
constexpr CEPROPID kTelephoneNumbers[] = {0x0096001FU, 0x0099001FU, 0x0097001FU, 0x009A001FU,
                                          0x0098001FU, 0x00A0001FU, 0x00A1001FU, 0x009D001FU,
                                          0x009E001FU, 0x009F001FU, 0x009B001FU, 0x009C001FU};

bool IsTelephoneNumber(CEPROPID id) {
    return std::find(std::begin(kTelephoneNumbers), std::end(kTelephoneNumbers), id) !=
           std::end(kTelephoneNumbers);
}

// Within a contact, in the order the phone looks at its numbers.
void SortNumbers(std::vector<Store::Number>& numbers) {
    std::stable_sort(numbers.begin(), numbers.end(), [](const Store::Number& a, const Store::Number& b) {
        if (a.oid != b.oid) return a.oid < b.oid;
        auto rank = [](CEPROPID id) {
            return std::find(std::begin(kTelephoneNumbers), std::end(kTelephoneNumbers), id) -
                   std::begin(kTelephoneNumbers);
        };
        return rank(a.propid) < rank(b.propid);
    });
}

}  // namespace

void Store::BindNumberKeys(Statement& statement, int index, CEPROPID id, const std::u16string& text) {
    if (!IsTelephoneNumber(id)) {
        statement.BindNull(index).BindNull(index + 1);
        return;
    }
    const StoredNumberKeys keys = KeysOfStoredNumber(platform::Utf16ToUtf8(text));
    statement.Bind(index, keys.tail);
    if (keys.shortNational.empty())
        statement.BindNull(index + 1);
    else
        statement.Bind(index + 1, keys.shortNational);
}

void Store::CollectNumbers(Statement& select, std::vector<Number>* numbers) {
    while (select.Step())
        numbers->push_back(
            {static_cast<CEOID>(select.Int(0)), static_cast<CEPROPID>(select.Int(1)), select.Bytes(2)});
}

std::vector<Store::Number> Store::TelephoneNumbers() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Number> numbers;
    if (m_numberKeys) {
        // Only telephone numbers have look-up keys: the index of the keys
        // finds them without a walk across the other values.
        Statement select =
            Prepare("SELECT p.oid, p.propid, " PROPS_VALUE " FROM props p WHERE p.number_tail IS NOT NULL");
        CollectNumbers(select, &numbers);
    } else {
        SelectTelephoneNumbers(&numbers);
    }
    SortNumbers(numbers);
    return numbers;
}

void Store::SelectTelephoneNumbers(std::vector<Number>* numbers) {
    Statement select = Prepare("SELECT p.oid, p.propid, " PROPS_VALUE
                               " FROM props p WHERE p.propid IN (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                               "?10, ?11, ?12)");
    int index = 1;
    for (CEPROPID id : kTelephoneNumbers) select.Bind(index++, static_cast<int64_t>(id));
    CollectNumbers(select, numbers);
}

std::vector<Store::Number> Store::NumberCandidates(const NumberQuery& query) {
    // A store without look-up keys offers every number; the caller matches.
    if (query.everyNumber || !m_numberKeys) return TelephoneNumbers();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::vector<Number> numbers;
    {
        Statement select =
            Prepare("SELECT p.oid, p.propid, " PROPS_VALUE
                    " FROM props p WHERE p.number_tail = ?1 UNION ALL "
                    "SELECT p.oid, p.propid, " PROPS_VALUE " FROM props p WHERE p.number_tail = ?2");
        select.Bind(1, query.tail).Bind(2, std::string(kUnkeyedNumber));
        CollectNumbers(select, &numbers);
    }
    if (!query.tailPrefix.empty()) {
        // Tails are digits: every tail that starts with the prefix sorts
        // below the prefix followed by the character after '9'.
        Statement select = Prepare("SELECT p.oid, p.propid, " PROPS_VALUE
                                   " FROM props p WHERE p.number_tail >= ?1 AND p.number_tail < ?2");
        select.Bind(1, query.tailPrefix).Bind(2, query.tailPrefix + ":");
        CollectNumbers(select, &numbers);
    }
    for (const std::string& national : query.shortNationals) {
        Statement select =
            Prepare("SELECT p.oid, p.propid, " PROPS_VALUE " FROM props p WHERE p.number_short = ?1");
        select.Bind(1, national);
        CollectNumbers(select, &numbers);
    }
    SortNumbers(numbers);
    numbers.erase(
        std::unique(numbers.begin(), numbers.end(),
                    [](const Number& a, const Number& b) { return a.oid == b.oid && a.propid == b.propid; }),
        numbers.end());
    return numbers;
}

}  // namespace platform::poom
