// Phone numbers as the contact store matches them: a number taken as plain
// international is what the phone-number library reads in it, and the
// wanted number matches a stored one exactly when the library says the two
// are the same number.
#include "../platform/poom/src/number_key.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"

namespace {

using i18n::phonenumbers::PhoneNumberUtil;

// Stored numbers of the forms a phone keeps: international, national, with
// punctuation, short, with letters and extensions.
constexpr const char* kStored[] = {"+31 6 1234 5678",
                                   "06-12345678",
                                   "+44 7700 900123",
                                   "07700 900123",
                                   "+1 (425) 555-0100",
                                   "112",
                                   "+33 6 12 34 56 78 ext. 9",
                                   "+31 6 12 FLOWERS",
                                   "0031612345678",
                                   "+7 912 345 6789"};

bool LibraryMatches(const std::string& wanted, const std::string& stored) {
    const auto match = PhoneNumberUtil::GetInstance()->IsNumberMatchWithTwoStrings(wanted, stored);
    return match == PhoneNumberUtil::NSN_MATCH || match == PhoneNumberUtil::EXACT_MATCH;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    platform::poom::PlainInternational reading;
    if (platform::poom::ReadPlainInternational(text, &reading)) {
        i18n::phonenumbers::PhoneNumber parsed;
        FUZZ_CHECK(util.Parse(text, "ZZ", &parsed) == PhoneNumberUtil::NO_PARSING_ERROR);
        std::string national;
        util.GetNationalSignificantNumber(parsed, &national);
        FUZZ_CHECK(reading.countryCode == parsed.country_code());
        FUZZ_CHECK(reading.national == national);
        FUZZ_CHECK(!parsed.has_extension());
    }
    platform::poom::WantedNumber wanted(text);
    for (const char* stored : kStored) FUZZ_CHECK(wanted.Matches(stored) == LibraryMatches(text, stored));
    return 0;
}
