// The UTF-16 scanf family over any text and any format built from the
// conversions the system uses: every field written stays inside its own
// exactly sized buffer, fields after the count returned are left alone, and
// numbers printed by the wide printf scan back to themselves.
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/crt.h"

namespace {

// Each field is filled with this byte before the scan, so a byte that still holds it afterwards
// counts as untouched.
constexpr unsigned char kSentinel = 0xa5;
// Scan passes exactly this many pointers by hand, so a change here needs the same change in its
// call.
constexpr size_t kMaxFields = 8;

struct Conversion {
    const char16_t* modifier;
    char16_t conversion;
    size_t bytes;  // of the field; 0 for text, sized from width and input
};

constexpr Conversion kConversions[] = {
    {u"", u'd', sizeof(int)},
    {u"", u'i', sizeof(int)},
    {u"", u'u', sizeof(unsigned)},
    {u"", u'x', sizeof(unsigned)},
    {u"", u'X', sizeof(unsigned)},
    {u"", u'o', sizeof(unsigned)},
    {u"hh", u'd', 1},
    {u"h", u'd', 2},
    {u"l", u'd', 4},
    {u"ll", u'd', 8},
    {u"z", u'd', sizeof(ptrdiff_t)},
    {u"I64", u'd', 8},
    {u"h", u'u', 2},
    {u"ll", u'x', 8},
    {u"", u'f', sizeof(float)},
    {u"", u'e', sizeof(float)},
    {u"", u'g', sizeof(float)},
    {u"l", u'f', sizeof(double)},
    {u"L", u'f', sizeof(long double)},
    {u"", u'c', 0},
    {u"h", u'c', 0},
    {u"w", u'c', 0},
    {u"", u's', 0},
    {u"h", u's', 0},
    {u"l", u's', 0},
    {u"", u'q', 0},
};

constexpr const char16_t* kLiterals[] = {u" ", u",", u", ", u"x", u"%%", u":", u"-", u"\t", u"0"};

bool IsUnknown(char16_t conversion) {
    return conversion == u'q';
}

// The bytes a field of the conversion may take, for input of length units.
size_t FieldBytes(const Conversion& c, size_t width, size_t length) {
    if (c.bytes) return c.bytes;
    // Only text conversions get this far, so a leading "h" here means narrow characters, not a
    // short integer.
    const bool narrow = c.modifier[0] == u'h';
    // A %c field gets no terminator and is not capped by the input length: width 5 takes 10 bytes,
    // or 5 when narrow.
    if (c.conversion == u'c') return (width ? width : 1) * (narrow ? 1 : sizeof(char16_t));
    if (c.conversion == u's') {
        // Without a width, the whole input could land in the field. With width 5 and 3 units of
        // input, the field needs (3 + 1) * 2 = 8 bytes wide, or 3 * 3 + 1 = 10 narrow, as one
        // UTF-16 unit takes at most three bytes in UTF-8.
        const size_t units = width ? std::min(width, length) : length;
        return narrow ? 3 * units + 1 : (units + 1) * sizeof(char16_t);
    }
    // The unknown conversion still gets one byte, so that a write through its pointer shows.
    return 1;
}

// Takes at most kMaxFields fields. Slots without a field stay null, and the format must assign no
// more fields than were given; surplus variadic arguments are ignored.
int Scan(const char16_t* text, const std::u16string& format,
         std::vector<std::unique_ptr<uint8_t[]>>& fields) {
    void* p[kMaxFields] = {};
    for (size_t i = 0; i < fields.size(); ++i) p[i] = fields[i].get();
    return u16sscanf(text, format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Printed numbers read back: %d, %u, %x, %o and %lld.
void RoundTrip(FuzzedDataProvider& input) {
    const int count = input.ConsumeIntegralInRange(1, 4);
    std::u16string format, text;
    std::vector<int64_t> expected;
    std::vector<int> kinds;
    for (int i = 0; i < count; ++i) {
        const int kind = input.ConsumeIntegralInRange(0, 4);
        static constexpr const char16_t* kFormats[] = {u"%d", u"%u", u"%x", u"%o", u"%lld"};
        // The longest output is the lowest %lld value, 20 characters and a terminator.
        char16_t printed[64];
        int64_t value = 0;
        if (kind == 0) {
            value = input.ConsumeIntegral<int32_t>();
            u16snprintf(printed, 64, kFormats[kind], int(value));
        } else if (kind == 4) {
            value = input.ConsumeIntegral<int64_t>();
            u16snprintf(printed, 64, kFormats[kind], (long long)value);
        } else {
            // Kept unsigned, so 0xFFFFFFFF is expected as 4294967295 and not as -1, matching the
            // unsigned read below.
            value = input.ConsumeIntegral<uint32_t>();
            u16snprintf(printed, 64, kFormats[kind], unsigned(value));
        }
        // The separator goes into both strings, as 12 and 34 printed side by side would scan as
        // the single number 1234.
        if (i) {
            format += u", ";
            text += u", ";
        }
        format += kFormats[kind];
        text += printed;
        expected.push_back(value);
        kinds.push_back(kind);
    }
    std::vector<std::unique_ptr<uint8_t[]>> fields;
    // Eight bytes hold the widest kind, %lld; the others fill only the first four.
    for (int i = 0; i < count; ++i) fields.push_back(std::make_unique<uint8_t[]>(8));
    FUZZ_CHECK(Scan(text.c_str(), format, fields) == count);
    for (int i = 0; i < count; ++i) {
        int64_t got = 0;
        if (kinds[i] == 0) {
            int v;
            std::memcpy(&v, fields[i].get(), sizeof(v));
            got = v;
        } else if (kinds[i] == 4) {
            long long v;
            std::memcpy(&v, fields[i].get(), sizeof(v));
            got = v;
        } else {
            unsigned v;
            std::memcpy(&v, fields[i].get(), sizeof(v));
            got = v;
        }
        FUZZ_CHECK(got == expected[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        RoundTrip(input);
        return 0;
    }

    // The format: literals and up to kMaxFields assigning conversions.
    std::u16string format;
    // Suppressed conversions are left out, so an index here is also the index of the field and of
    // its pointer.
    std::vector<std::pair<const Conversion*, size_t>> assigning;  // conversion, width
    const int tokens = input.ConsumeIntegralInRange(1, 12);
    for (int t = 0; t < tokens; ++t) {
        if (input.ConsumeBool()) {
            format += input.PickValueInArray(kLiterals);
            continue;
        }
        const Conversion& c =
            kConversions[input.ConsumeIntegralInRange<size_t>(0, std::size(kConversions) - 1)];
        const bool suppress = input.ConsumeIntegralInRange(0, 7) == 0;
        // Skipped before anything is appended, so the format never assigns more fields than there
        // are pointers. Suppressed conversions may still follow.
        if (!suppress && assigning.size() == kMaxFields) continue;
        const size_t width = input.ConsumeBool() ? 0 : input.ConsumeIntegralInRange<size_t>(1, 40);
        format += u'%';
        if (suppress) format += u'*';
        if (width) format += Widen(std::to_string(width));
        format += c.modifier;
        format += c.conversion;
        if (!suppress) assigning.emplace_back(&c, width);
    }

    // The text, terminated, in a buffer of its own size.
    std::u16string text;
    while (input.remaining_bytes() >= 2) {
        const char16_t unit = input.ConsumeIntegral<char16_t>();
        // Zero units are dropped, since one inside the text would end the scan early and make
        // text.size() differ from the length scanned.
        if (unit) text.push_back(unit);
    }
    // With an allocation of exactly this size, a read beyond the terminator leaves the buffer,
    // where a memory checker can catch it.
    auto terminated = std::make_unique<char16_t[]>(text.size() + 1);
    std::memcpy(terminated.get(), text.data(), text.size() * sizeof(char16_t));
    terminated[text.size()] = 0;

    std::vector<std::unique_ptr<uint8_t[]>> fields;
    std::vector<size_t> sizes;
    for (const auto& [c, width] : assigning) {
        sizes.push_back(FieldBytes(*c, width, text.size()));
        fields.push_back(std::make_unique<uint8_t[]>(sizes.back()));
        std::memset(fields.back().get(), kSentinel, sizes.back());
    }

    const int result = Scan(terminated.get(), format, fields);
    // The scan gives -1 (EOF) when the input ends before the first conversion.
    FUZZ_CHECK(result >= -1 && result <= int(assigning.size()));
    // An unknown conversion ends the scan, so nothing after it is assigned.
    size_t known = 0;
    while (known < assigning.size() && !IsUnknown(assigning[known].first->conversion)) ++known;
    // For %d %q %u, known is 1, so at most one field may be reported.
    FUZZ_CHECK(result <= int(known));
    // A result of -1 counts as 0 here, so every field must then be untouched. The field whose
    // conversion failed is checked too, which rules out partial writes.
    for (size_t i = size_t(std::max(result, 0)); i < fields.size(); ++i) {
        for (size_t b = 0; b < sizes[i]; ++b) FUZZ_CHECK(fields[i][b] == kSentinel);
    }
    return 0;
}
