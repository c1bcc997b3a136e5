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
// candidate is then compared by the library itself.
#pragma once

#include <cstddef>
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

// Remembers its answers: a number looked up again costs no parse.
NumberQuery QueryForWantedNumber(const std::string& number);

// Whether the phone takes the two texts for the same number: the library
// finds them equal, not merely one the end of the other. Remembers its
// answers.
bool IsNumberMatch(const std::string& wanted, const std::string& stored);

}  // namespace platform::poom
