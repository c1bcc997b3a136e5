// The keys under which the contact store files its telephone numbers, so that
// the number look-up compares a wanted number only with the stored numbers
// that can match it instead of with every one.
//
// The phone-number library reads a number as its national significant
// number: the digits after it strips an international prefix, a country code
// and a national prefix or carrier code, and where a region's rule rewrites
// such a prefix, it keeps at least the last five digits as they stand. Two
// numbers match only when their national significant numbers are equal, so
// equal last digits, and for national numbers shorter than that, one number
// ending in the other's national number, are necessary for a match. Every
// candidate is then compared with the wanted number as the library reads
// the two (WantedNumber).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::poom {

// Digits of the tail: the fewest that a rewritten prefix leaves unchanged.
constexpr size_t kNumberTailLength = 5;

// The tail of a text whose digits the library may read other than as they
// stand (letters, extensions, characters beyond plain separators): such a
// number is a candidate for every look-up.
constexpr char kUnkeyedNumber[] = "*";

// The keys of a stored number.
struct StoredNumberKeys {
    // The last digits, last one first (all of them when fewer), or
    // kUnkeyedNumber.
    std::string tail;
    // For a number with a country code whose national significant number is
    // shorter than the tail: that number; empty otherwise.
    std::string shortNational;
};

StoredNumberKeys KeysOfStoredNumber(const std::string& number);

// A number with "+" that the library reads as its digits stand (see
// ReadPlainInternational): its country code and national number.
struct PlainInternational {
    int countryCode = 0;
    std::string national;
};

// True and the number's reading when the text is such a number, found from
// its digits and the library's tables without reading it.
bool ReadPlainInternational(const std::string& text, PlainInternational* read);

// The stored numbers that may match a wanted one.
struct NumberQuery {
    // The wanted text cannot be keyed: every stored number is a candidate.
    bool everyNumber = false;
    // Stored tails equal to it, and those starting with tailPrefix (when not
    // empty).
    std::string tail;
    std::string tailPrefix;
    // Stored short national numbers equal to one of these.
    std::vector<std::string> shortNationals;
};

// A wanted number read once for a look-up: its query, and what the library
// made of it, which each candidate is compared with. Texts are read once a
// process while remembered (and once more for each region a number without
// a country code is read in): comparing two then costs no parse of either.
// Two numbers without a country code are compared by the library itself,
// which alone reads them so. A wanted number without "+", or a plain
// international one, is read only when it has a candidate, and two plain
// international numbers are compared without reading either. Matches exactly
// where the library takes the two texts for the same number: equal, not
// merely one the end of the other.
class WantedNumber {
public:
    explicit WantedNumber(const std::string& text);
    ~WantedNumber();
    WantedNumber(const WantedNumber&) = delete;
    WantedNumber& operator=(const WantedNumber&) = delete;

    const NumberQuery& Query() const { return m_query; }
    bool Matches(const std::string& stored);

private:
    struct Read;
    // What the library reads in the wanted text, read on first need.
    const Read& Parsed();

    std::string m_text;
    NumberQuery m_query;
    // Set when the text is a plain international number.
    bool m_plain = false;
    PlainInternational m_plainReading;
    std::unique_ptr<Read> m_read;
};

// Sets the phone-number library up (its metadata, the regular expressions
// of the usual number forms) on a thread of its own, once a process; a
// look-up that comes before it is done waits for it.
void PrepareNumberLibrary();

}  // namespace platform::poom
