// Base64Decode over any text: it never reads past count units or writes past
// capacity, leaves the bytes after its result alone, stops early only when
// out is full, and gives back what an encoder wrote, whatever noise lies
// between the units.
#include "corvane/Base64.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"

namespace {

constexpr char kSentinel = '\x5a';

std::u16string Encode(const std::vector<uint8_t>& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::u16string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (left > 1) group |= uint32_t(bytes[i + 1]) << 8;
        if (left > 2) group |= uint32_t(bytes[i + 2]);
        out.push_back(char16_t(kAlphabet[(group >> 18) & 63]));
        out.push_back(char16_t(kAlphabet[(group >> 12) & 63]));
        out.push_back(left > 1 ? char16_t(kAlphabet[(group >> 6) & 63]) : u'=');
        out.push_back(left > 2 ? char16_t(kAlphabet[group & 63]) : u'=');
    }
    return out;
}

// Decodes from a buffer exactly count units long (no terminator, so a read
// past it is caught) into one exactly capacity bytes long.
std::string Decode(const std::u16string& text, unsigned capacity) {
    auto units = std::make_unique<char16_t[]>(text.size() + (text.empty() ? 1 : 0));
    std::memcpy(units.get(), text.data(), text.size() * sizeof(char16_t));
    auto out = std::make_unique<char[]>(capacity + (capacity == 0 ? 1 : 0));
    std::memset(out.get(), kSentinel, capacity);
    const unsigned written = Base64Decode(units.get(), unsigned(text.size()), out.get(), capacity);
    FUZZ_CHECK(written <= capacity);
    for (unsigned i = written; i < capacity; ++i) FUZZ_CHECK(out[i] == kSentinel);
    return std::string(out.get(), written);
}

bool IsAlphabet(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'+' || unit == u'/' || unit == u'=';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool roundTrip = input.ConsumeBool();
    const unsigned capacity = input.ConsumeIntegralInRange<unsigned>(0, 4096);

    if (roundTrip) {
        // Bytes encoded, with noise that is not alphabet spliced in.
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange(1, 3000));
        if (bytes.empty()) return 0;
        const std::u16string clean = Encode(bytes);
        std::u16string noisy;
        for (char16_t unit : clean) {
            while (input.remaining_bytes() > 1 && input.ConsumeBool()) {
                const char16_t noise = input.ConsumeIntegral<char16_t>();
                if (!IsAlphabet(noise)) noisy.push_back(noise);
            }
            noisy.push_back(unit);
        }
        const std::string expected(bytes.begin(), bytes.end());
        FUZZ_CHECK(Decode(noisy, unsigned(bytes.size())) == expected);
        const unsigned room = std::min<unsigned>(capacity, unsigned(bytes.size()));
        FUZZ_CHECK(Decode(noisy, room) == expected.substr(0, room));
        return 0;
    }

    std::u16string text;
    while (input.remaining_bytes() >= 2) text.push_back(input.ConsumeIntegral<char16_t>());
    size_t alphabet = 0;
    for (char16_t unit : text) alphabet += IsAlphabet(unit);
    const std::string full = Decode(text, unsigned(3 * (alphabet / 4) + 3));
    FUZZ_CHECK(full.size() <= 3 * (alphabet / 4) + 2);
    // A smaller out gets the start of the same bytes.
    const std::string part = Decode(text, capacity);
    FUZZ_CHECK(part == full.substr(0, std::min<size_t>(capacity, full.size())));
    return 0;
}
