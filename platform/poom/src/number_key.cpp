#include "number_key.h"

#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace platform::poom {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Remembered answers at most, before they are all forgotten.
constexpr size_t kRememberedAnswers = 16384;

// The digits of a text that the library reads as they stand: ASCII digits,
// blanks, dashes, dots and brackets, after blanks and at most one plus. False
// for anything else, which may hold letters read as digits, an extension or
// a second number.
bool PlainDigits(const std::string& text, std::string* digits) {
    digits->clear();
    size_t i = text.find_first_not_of(' ');
    if (i != std::string::npos && text[i] == '+') ++i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits->push_back(c);
        else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')')
            return false;
    }
    return true;
}

std::string ReversedTail(const std::string& digits, size_t length) {
    const size_t start = digits.size() > length ? digits.size() - length : 0;
    return std::string(digits.rbegin(), digits.rbegin() + static_cast<std::ptrdiff_t>(digits.size() - start));
}

// The national significant number when the text parses with its own country
// code; empty when it has none the library knows.
std::string NationalWithCountryCode(const std::string& number) {
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    PhoneNumber parsed;
    if (util.Parse(number, "ZZ", &parsed) != PhoneNumberUtil::NO_PARSING_ERROR) return {};
    std::string national;
    util.GetNationalSignificantNumber(parsed, &national);
    return national;
}

template <class Value>
class Remembered {
public:
    template <class Compute>
    Value Get(const std::string& key, Compute compute) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_answers.find(key);
            if (it != m_answers.end()) return it->second;
        }
        Value value = compute();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answers.size() >= kRememberedAnswers) m_answers.clear();
        m_answers.emplace(key, value);
        return value;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, Value> m_answers;
};

}  // namespace

StoredNumberKeys KeysOfStoredNumber(const std::string& number) {
    StoredNumberKeys keys;
    std::string digits;
    if (!PlainDigits(number, &digits)) {
        keys.tail = kUnkeyedNumber;
        return keys;
    }
    keys.tail = ReversedTail(digits, kNumberTailLength);
    const std::string national = NationalWithCountryCode(number);
    if (!national.empty() && national.size() < kNumberTailLength) keys.shortNational = national;
    return keys;
}

NumberQuery QueryForWantedNumber(const std::string& number) {
    static auto* remembered = new Remembered<NumberQuery>;  // outlives static destructors
    return remembered->Get(number, [&] {
        NumberQuery query;
        std::string digits;
        if (!PlainDigits(number, &digits)) {
            query.everyNumber = true;
            return query;
        }
        query.tail = ReversedTail(digits, kNumberTailLength);
        const std::string national = NationalWithCountryCode(number);
        if (!national.empty()) {
            // With its own country code the wanted number's national number
            // is what a match shares; a short one is the end of the other's
            // digits.
            if (national.size() < kNumberTailLength)
                query.tailPrefix = ReversedTail(national, national.size());
        } else {
            // Without one it is read in the region of a stored number with a
            // country code, whose national number then ends its digits.
            for (size_t length = 1; length < kNumberTailLength && length <= digits.size(); ++length)
                query.shortNationals.push_back(digits.substr(digits.size() - length));
        }
        return query;
    });
}

bool IsNumberMatch(const std::string& wanted, const std::string& stored) {
    static auto* remembered = new Remembered<bool>;  // outlives static destructors
    std::string key = wanted;
    key.push_back('\0');
    key += stored;
    return remembered->Get(key, [&] {
        const auto match = PhoneNumberUtil::GetInstance()->IsNumberMatchWithTwoStrings(wanted, stored);
        // A number that is only the end of the other (SHORT_NSN_MATCH) is not
        // the same number.
        return match == PhoneNumberUtil::NSN_MATCH || match == PhoneNumberUtil::EXACT_MATCH;
    });
}

}  // namespace platform::poom
