#include "number_key.h"

#include <phonenumbers/phonemetadata.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace i18n::phonenumbers {
// The library's own metadata, as it reads it at set-up.
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace platform::poom {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

// Texts read at most, before they are all forgotten: more than a heavy
// user's contacts have numbers.
constexpr size_t kRememberedReadings = 32768;

// The library's set-up, run once a process on a thread of its own.
struct Preparation {
    std::mutex mutex;
    std::condition_variable finished;
    bool started = false;
    bool done = false;
    std::thread thread;
};

Preparation& ThePreparation() {
    static auto* preparation = new Preparation;  // outlives static destructors
    return *preparation;
}

void AwaitPreparation() {
    Preparation& preparation = ThePreparation();
    std::unique_lock<std::mutex> lock(preparation.mutex);
    preparation.finished.wait(lock, [&] { return !preparation.started || preparation.done; });
}

// The library, once its set-up is done where one was started.
const PhoneNumberUtil& Library() {
    AwaitPreparation();
    return *PhoneNumberUtil::GetInstance();
}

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

// Each country's pattern of national prefixes and carrier codes that the
// library strips from the start of a national number as it reads it, by
// region ("001/<code>" for a calling code of no region): the library's own
// metadata, read once a process.
const std::unordered_map<std::string, std::string>& NationalPrefixesForParsing() {
    static const auto* prefixes = [] {
        auto* map = new std::unordered_map<std::string, std::string>;
        i18n::phonenumbers::PhoneMetadataCollection collection;
        if (!collection.ParseFromArray(i18n::phonenumbers::metadata_get(),
                                       i18n::phonenumbers::metadata_size()))
            return map;
        for (const auto& metadata : collection.metadata()) {
            const std::string key =
                metadata.id() == "001" ? "001/" + std::to_string(metadata.country_code()) : metadata.id();
            (*map)[key] = metadata.national_prefix_for_parsing();
        }
        return map;
    }();
    return *prefixes;
}

// The longest country code, and the national numbers the library reads at
// most.
constexpr size_t kLongestCountryCode = 3;
constexpr size_t kLongestNational = 17;
constexpr size_t kLongestText = 250;

}  // namespace

// A "+" number the library reads as its digits stand, provably without
// reading it: "+" and plain digits, a country code it knows (the first one,
// two or three digits that are one, as the library takes them), then a
// national number of tail length up to the longest, not starting with 0,
// in a country whose national prefix is absent or plain digits it does not
// start with, so nothing is stripped. The library reads it as that code and
// that national number and nothing else; two such numbers are the same
// number exactly when codes and national numbers are equal (no extension,
// no leading zero, and a national number that is only the end of another's
// is not the same).
bool ReadPlainInternational(const std::string& text, PlainInternational* read) {
    if (text.size() > kLongestText) return false;
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos || text[first] != '+') return false;
    std::string digits;
    if (!PlainDigits(text, &digits)) return false;
    const PhoneNumberUtil& util = Library();
    for (size_t length = 1; length <= kLongestCountryCode && length < digits.size(); ++length) {
        if (digits[0] == '0') return false;
        const int code = std::stoi(digits.substr(0, length));
        std::string region;
        util.GetRegionCodeForCountryCode(code, &region);
        if (region == "ZZ") continue;
        std::string national = digits.substr(length);
        if (national.size() < kNumberTailLength || national.size() > kLongestNational || national[0] == '0')
            return false;
        const auto& prefixes = NationalPrefixesForParsing();
        const auto prefix = prefixes.find(region == "001" ? "001/" + std::to_string(code) : region);
        if (prefix == prefixes.end()) return false;
        const std::string& pattern = prefix->second;
        if (!pattern.empty() && (pattern.find_first_not_of("0123456789") != std::string::npos ||
                                 national.compare(0, pattern.size(), pattern) == 0))
            return false;
        read->countryCode = code;
        read->national = std::move(national);
        return true;
    }
    return false;
}

namespace {

// What the library reads in a text, in a region ("ZZ": none, the number's
// own country code), as it leaves a fresh number where it cannot read one.
struct Reading {
    PhoneNumberUtil::ErrorType error = PhoneNumberUtil::NO_PARSING_ERROR;
    PhoneNumber number;
};

std::shared_ptr<const Reading> ReadNumber(const PhoneNumberUtil& util, const std::string& text,
                                          const std::string& region) {
    auto reading = std::make_shared<Reading>();
    reading->error = util.Parse(text, region, &reading->number);
    return reading;
}

// The national significant number of a text read with its own country code;
// empty when it has none the library knows.
std::string NationalOf(const PhoneNumberUtil& util, const Reading& reading) {
    if (reading.error != PhoneNumberUtil::NO_PARSING_ERROR) return {};
    std::string national;
    util.GetNationalSignificantNumber(reading.number, &national);
    return national;
}

template <class Value>
class Remembered {
public:
    explicit Remembered(size_t most) : m_most(most) {}

    template <class Compute>
    Value Get(const std::string& key, Compute compute) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_answers.find(key);
            if (it != m_answers.end()) return it->second;
        }
        Value value = compute();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answers.size() >= m_most) m_answers.clear();
        m_answers.emplace(key, value);
        return value;
    }

private:
    const size_t m_most;
    std::mutex m_mutex;
    std::unordered_map<std::string, Value> m_answers;
};

// A text as the library reads it in the region, remembered: the contacts'
// numbers are read once a process, however many look-ups they are
// candidates of, and so is a number looked up again and again (the senders
// of a list of conversations, the calls of a log opened anew).
std::shared_ptr<const Reading> RememberedReading(const PhoneNumberUtil& util, const std::string& text,
                                                 const std::string& region) {
    static auto* remembered = new Remembered<std::shared_ptr<const Reading>>(kRememberedReadings);
    std::string key = region;
    key.push_back('\0');
    key += text;
    return remembered->Get(key, [&] { return ReadNumber(util, text, region); });
}

NumberQuery QueryOf(const PhoneNumberUtil& util, const std::string& number, PhoneNumberUtil::ErrorType error,
                    const PhoneNumber& parsed) {
    NumberQuery query;
    std::string digits;
    if (!PlainDigits(number, &digits)) {
        query.everyNumber = true;
        return query;
    }
    query.tail = ReversedTail(digits, kNumberTailLength);
    std::string national;
    if (error == PhoneNumberUtil::NO_PARSING_ERROR) util.GetNationalSignificantNumber(parsed, &national);
    if (!national.empty()) {
        // With its own country code the wanted number's national number is
        // what a match shares; a short one is the end of the other's digits.
        if (national.size() < kNumberTailLength) query.tailPrefix = ReversedTail(national, national.size());
    } else {
        // Without one it is read in the region of a stored number with a
        // country code, whose national number then ends its digits.
        for (size_t length = 1; length < kNumberTailLength && length <= digits.size(); ++length)
            query.shortNationals.push_back(digits.substr(digits.size() - length));
    }
    return query;
}

bool Same(PhoneNumberUtil::MatchType match) {
    // A number that is only the end of the other (SHORT_NSN_MATCH) is not
    // the same number.
    return match == PhoneNumberUtil::NSN_MATCH || match == PhoneNumberUtil::EXACT_MATCH;
}

// The usual forms of numbers, read and compared once so that the library's
// regular expressions for them are made before a look-up needs them, and
// the national prefixes read for the plain international numbers.
void PrepareOnThisThread() {
    pthread_setname_np(pthread_self(), "phone-numbers");
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    NationalPrefixesForParsing();
    const char* const forms[] = {"+31 6 1234 5678",    "06-1234 5678",  "0031 20 555 0100",
                                 "(425) 555-0100 x12", "1-800-FLOWERS", "112"};
    for (const char* form : forms) {
        const auto reading = ReadNumber(util, form, "ZZ");
        NationalOf(util, *reading);
        util.IsNumberMatchWithTwoStrings(form, "+31 6 1234 5678");
        util.IsNumberMatchWithTwoStrings(form, "020 555 0100");
    }
}

}  // namespace

StoredNumberKeys KeysOfStoredNumber(const std::string& number) {
    StoredNumberKeys keys;
    std::string digits;
    if (!PlainDigits(number, &digits)) {
        keys.tail = kUnkeyedNumber;
        return keys;
    }
    keys.tail = ReversedTail(digits, kNumberTailLength);
    // Its national number is as long as the tail at least.
    PlainInternational plain;
    if (ReadPlainInternational(number, &plain)) return keys;
    const PhoneNumberUtil& util = Library();
    const std::string national = NationalOf(util, *RememberedReading(util, number, "ZZ"));
    if (!national.empty() && national.size() < kNumberTailLength) keys.shortNational = national;
    return keys;
}

struct WantedNumber::Read {
    bool done = false;
    PhoneNumberUtil::ErrorType error = PhoneNumberUtil::NO_PARSING_ERROR;
    PhoneNumber number;
};

WantedNumber::WantedNumber(const std::string& text) : m_text(text), m_read(std::make_unique<Read>()) {
    std::string digits;
    const size_t first = text.find_first_not_of(' ');
    if (PlainDigits(text, &digits) && (first == std::string::npos || text[first] != '+')) {
        // Digits without a plus never carry a country code the library
        // reads without a region: the query needs no reading, and a number
        // with no candidate is never read at all.
        m_query.tail = ReversedTail(digits, kNumberTailLength);
        for (size_t length = 1; length < kNumberTailLength && length <= digits.size(); ++length)
            m_query.shortNationals.push_back(digits.substr(digits.size() - length));
        return;
    }
    if (ReadPlainInternational(text, &m_plainReading)) {
        // Its national number, the text's digits after the code, is no
        // shorter than the tail: the tail alone finds its candidates, and a
        // number with none is never read.
        m_plain = true;
        m_query.tail = ReversedTail(digits, kNumberTailLength);
        return;
    }
    const Read& read = Parsed();
    NumberQuery query = QueryOf(*PhoneNumberUtil::GetInstance(), text, read.error, read.number);
    m_query = std::move(query);
}

const WantedNumber::Read& WantedNumber::Parsed() {
    if (!m_read->done) {
        const auto reading = RememberedReading(Library(), m_text, "ZZ");
        m_read->error = reading->error;
        m_read->number = reading->number;
        m_read->done = true;
    }
    return *m_read;
}

WantedNumber::~WantedNumber() = default;

// As the library compares two texts (IsNumberMatchWithTwoStrings), each text
// read once: a number with a country code is compared with one without in
// the region of that code; two without, as they stand.
bool WantedNumber::Matches(const std::string& stored) {
    PlainInternational plain;
    if (m_plain && ReadPlainInternational(stored, &plain))
        return plain.countryCode == m_plainReading.countryCode && plain.national == m_plainReading.national;
    const Read& read = Parsed();
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    std::string region;
    if (read.error == PhoneNumberUtil::NO_PARSING_ERROR) {
        const auto own = RememberedReading(util, stored, "ZZ");
        if (own->error == PhoneNumberUtil::NO_PARSING_ERROR)
            return Same(util.IsNumberMatch(read.number, own->number));
        if (own->error != PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR) return false;
        util.GetRegionCodeForCountryCode(read.number.country_code(), &region);
        // Not a region's code: the library reads the other as it stands.
        if (region == "ZZ") return Same(util.IsNumberMatchWithOneString(read.number, stored));
        return Same(util.IsNumberMatch(read.number, RememberedReading(util, stored, region)->number));
    }
    if (read.error != PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR) return false;
    const auto own = RememberedReading(util, stored, "ZZ");
    if (own->error == PhoneNumberUtil::INVALID_COUNTRY_CODE_ERROR) {
        // Neither has a country code: as they stand, which the library
        // alone reads so; its answer is remembered for the pair.
        static auto* remembered = new Remembered<bool>(kRememberedReadings);
        std::string pair = m_text;
        pair.push_back('\0');
        pair += stored;
        return remembered->Get(pair, [&] { return Same(util.IsNumberMatchWithTwoStrings(m_text, stored)); });
    }
    if (own->error != PhoneNumberUtil::NO_PARSING_ERROR) return false;
    util.GetRegionCodeForCountryCode(own->number.country_code(), &region);
    if (region == "ZZ") return Same(util.IsNumberMatchWithOneString(own->number, m_text));
    return Same(util.IsNumberMatch(own->number, RememberedReading(util, m_text, region)->number));
}

void PrepareNumberLibrary() {
    Preparation& preparation = ThePreparation();
    {
        std::lock_guard<std::mutex> lock(preparation.mutex);
        if (preparation.started) return;
        preparation.started = true;
    }
    // A process forked meanwhile would hold the library's locks as the
    // thread left them, and no thread to finish the set-up: a fork waits
    // for it. A process that ends meanwhile waits for it too, before the
    // libraries it uses are taken down.
    pthread_atfork(&AwaitPreparation, nullptr, nullptr);
    std::atexit([] {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(ThePreparation().mutex);
            thread = std::move(ThePreparation().thread);
        }
        if (thread.joinable()) thread.join();
    });
    try {
        std::lock_guard<std::mutex> lock(preparation.mutex);
        preparation.thread = std::thread([] {
            PrepareOnThisThread();
            Preparation& done = ThePreparation();
            std::lock_guard<std::mutex> lock(done.mutex);
            done.done = true;
            done.finished.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the first look-up sets the library up.
        std::lock_guard<std::mutex> lock(preparation.mutex);
        preparation.done = true;
    }
}

}  // namespace platform::poom
